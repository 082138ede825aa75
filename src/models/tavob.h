// The TavoB cameras: a 4640 x 3506 sensor with 12-bit samples behind one of two
// bridge boards, the first board or the V3 board, each as a mono and a colour model.
// Exposure counts lines of the line length; gain is the sensor's 0.09375 dB step;
// the bridge crops the full resolution in steps of 24 pixels and reads the binned
// resolutions whole; every frame carries 20 rows more than the image. Exposures
// above 5 s run in the long-exposure mode: the sensor is held at a short exposure
// while the long one is armed, and after each frame the image may start a few rows
// late, which the frame's footer tells.
//
// Threads: setters and the sequences run on the caller's thread, the frame read on
// the grab thread. The register writes of a step run under the transport's request
// mutex; the steps that call into the pipeline front (the speed step, the gain and
// exposure pushes) run outside it. The long-exposure flag is atomic; the region
// fields and the line length are kept under the request mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "models/tavob_tables.h"
#include "models/unit.h"

namespace kov::models {

// What the four models do differently.
struct TavoBVariant {
  const char* modelCode;
  const tavob::Board* board;
  bool v3;
  // The V3 colour model's reload goes on to its second write after a failed first.
  bool reloadGoesOn;
};

// The row of a model code, or null for a model that is no TavoB.
const TavoBVariant* FindTavoBVariant(const char* modelCode);

class CTavoB : public CameraUnit<CTavoB> {
 public:
  // An exposure above this runs as a long exposure.
  static constexpr uint32_t kLongExposureMicros = 5'000'000;
  static constexpr uint16_t kRun = 0xFFFF;
  // The largest transfer of one frame: full resolution, wide samples, the 20 rows
  // after the image and the longest trailer.
  static constexpr size_t kLargestTransfer = size_t{4640} * 3526 * 2 + 68;

  // The model must be one of the TavoB records.
  CTavoB(const char* id, Implcfg* cfg, const Model* model);
  ~CTavoB() override;

  const TavoBVariant& variant() const { return variant_; }
  bool longExposure() const { return longExposure_.load(); }

  // --- Device operations ---
  uint64_t GetCaps() override;
  Status bSetExpoTime(uint32_t micros) override;
  Status bSetExpoGain(uint16_t percent) override;
  Status bSetSpeed(uint16_t level) override;
  Status bSetBlackLevel(uint16_t level) override;
  Status bSetTEC(uint32_t on) override;
  Status bSetTecTarget(int32_t target) override;
  Status bGetTemperature(int16_t* tenths) override;
  Status GetDeviceVersion(uint16_t* version) override;
  Status bReconfigure(bool wide) override;
  Status OnTriggerMode(uint8_t previous) override;
  Status bTrigger(uint16_t count) override;
  Status bFlush() override;
  Status bSetDdrRealtime(uint8_t flag) override;
  Status bReload() override;
  transport::Region RoiAlign(const transport::Region& region) override;
  Status RoiFromRect(const transport::Region& region) override;
  size_t LargestFrameBytes() override { return kLargestTransfer; }

  // --- Unit operations ---
  // Programs the window of the current resolution and sample width, then the speed
  // step (which re-sends the line length and the exposure): the first failure.
  Status WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y);
  Status AfterOpen();
  Status SensorStart();
  Status SensorStop();
  // One frame with its trailer: 1 a frame, 0 none, negative failure.
  int ReadFrame(pipeline::FrontBuffer* buffer, uint32_t width, uint32_t height, const std::atomic<bool>* running);

 private:
  struct RegionFields {
    uint16_t width, height, x, y;
  };

  bool wide() const { return WideSamples(*this); }
  bool fastLink() const;
  // The exposure the pipeline asks for now (the shortest one without a pipeline).
  uint32_t currentExposure();
  // The pipeline's gain sent again, and the black level for the current format.
  Status gainRepush();
  Status blackLevelPush();
  RegionFields regionFields();
  uint16_t lineLengthNow();
  // What a window reads: pixels of a line and the lines sent.
  struct ReadOut {
    uint32_t width, lines;
  };
  // The bridge window of the current resolution for the region; `forLong` takes the
  // long-exposure settings (and stops at a failure). Answers the first failure.
  Status writeWindow(const RegionFields& r, bool forLong, ReadOut& read);
  // The V3 transfer block counts for a line of `width` pixels and `lines` lines.
  Status writeBlockCounts(uint32_t width, uint32_t lines, bool stopAtFailure);
  void followReadOut(const RegionFields& r);
  Status writeRunPrepare();

  // The sensor handed to the run command, then the gain and black level sent again.
  Status handOverSensor();
  // A long exposure's arming: the sensor handed over, the arming exposure, the long
  // line length, the gates closed and the exposure held, the board's `gate` table,
  // then the asked exposure and the speed step for it.
  Status armLongExposure(uint32_t micros, uint8_t res, bool w, std::span<const transport::RegPair> gate);
  // Its start: the board's `timing` table, one frame triggered, the start table.
  Status startLongExposure(std::span<const transport::RegPair> timing);
  Status triggerFirst(uint16_t count);
  Status triggerV3(uint16_t count);
  // The run or stop command's steps: 65535 or 0.
  Status runOrStop(uint16_t count);
  Status startFirst();
  Status startV3();
  Status reconfigureFirst(bool wideNow);
  Status reconfigureV3(bool wideNow);
  // Rows the image starts late after a long exposure's frame; `n` is the image bytes.
  int footerRows(const pipeline::FrontBuffer& buffer, uint32_t n);

  const TavoBVariant& variant_;
  const tavob::Board& board_;
  std::atomic<uint8_t> longExposure_{0};
  RegionFields region_{4640, 3506, 0, 0};  // sequenceMutex()
  uint16_t version_ = 0;                   // read at open on the V3 board
};

}  // namespace kov::models
