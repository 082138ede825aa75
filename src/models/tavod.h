// The TavoD cameras: one colour sensor of 5280 x 3956 pixels, whose registers are
// reached through the bridge's sensor port (bridge register 0x1000 | page := offset
// << 8 | value), behind two bridge generations.
//
// The first bridge (CTavoDC) takes one request per register, generates the frame
// timing itself (frame length and line length in 1/36 us are bridge registers) and
// starts, stops and triggers frames with a frame counter; a single exposure longer
// than 5 s takes its own sequence, which the next trigger ends.
//
// The V4 bridge (CTavoDCV4) takes most writes as one table of triples, buffers frames
// in its own memory, takes stills at another resolution and carries IO lines.
//
// Threads as in models/unit.h: register sequences run under sequenceMutex(); the
// steps that call back into the pipeline front (speed, exposure, gain) run outside it.
#pragma once

#include <atomic>
#include <cstdint>

#include "device/stream_host.h"
#include "models/unit.h"
#include "transport/io_lines.h"

namespace kov::models {

namespace tavod {
// The exposure that really applies now: the pipeline object's (the 8-bit one first),
// else the mode's shortest.
uint32_t RealExposure(pipeline::PlBase& pl);

// Where the two bridges differ in the operations they share.
struct BridgeForm {
  uint16_t temperature;            // register
  uint16_t tecTarget;              // register
  uint16_t lineLength;             // register
  const uint16_t (*fastLines)[4];  // line lengths on a USB3 link, by speed row and level
  BlockForm blocks;                // the transfer counts
};
}  // namespace tavod

// What both bridges' drivers do alike: the trigger-mode switch, the stream stop,
// version, black level, temperature and cooler target, the line length and the
// transfer counts, each with the bridge's own registers.
template <class Unit>
class TavoDUnit : public CameraUnit<Unit> {
 public:
  // A single exposure longer than this takes the long-exposure sequence.
  static constexpr uint32_t kLongExposureMicros = 5000000;

  TavoDUnit(const char* id, Implcfg* cfg, const Model* model, const UnitTraits& traits, const tavod::BridgeForm& form)
      : CameraUnit<Unit>(id, cfg, model, traits), form_(form) {}

  // Stops or frees the frame counter for the new mode and clears the bridge's path.
  Status OnTriggerMode(uint8_t previous) override;
  Status bSetTecTarget(int32_t target) override;
  Status bSetBlackLevel(uint16_t level) override;
  Status bGetTemperature(int16_t* tenths) override;
  // Read from the board on every call.
  Status GetDeviceVersion(uint16_t* version) override;

 protected:
  Status streamStop();
  // A trigger of one frame whose exposure takes the long sequence; it asks the
  // pipeline, so it is called before the sequence takes the device.
  bool longSingleExposure(uint16_t count);
  // Under sequenceMutex(): the line length of a speed level from the link's table,
  // doubled for wide samples, kept and written.
  Status writeLineLength(uint16_t level, bool wide, bool fast);
  // The transfer counts of a region.
  BlockCount blocks(uint32_t width, uint32_t height, bool wide) const {
    return CountBlocks(width, height, wide, form_.blocks);
  }

 private:
  const tavod::BridgeForm& form_;
};

class CTavoDC : public TavoDUnit<CTavoDC> {
 public:
  CTavoDC(const char* id, Implcfg* cfg, const Model* model);
  ~CTavoDC() override;

  // --- Device operations ---
  Status bSetExpoTime(uint32_t micros) override;
  Status bSetExpoGain(uint16_t percent) override;
  Status bSetSpeed(uint16_t level) override;
  Status bReconfigure(bool wide) override;
  Status bTrigger(uint16_t count) override;
  Status bSetTEC(uint32_t on) override;
  Status bSetConversionGain(uint8_t value) override;
  Status bFlush() override;
  Status bSetDdrRealtime(uint8_t flag) override;

  // --- Unit operations ---
  // Sensor window, bridge crop and transfer counts, the video run, then the speed
  // step again, which re-sends the line length and the exposure; answers the speed step.
  Status bSetModeRoi(uint16_t width, uint16_t height, uint16_t x, uint16_t y);
  Status WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y) { return bSetModeRoi(width, height, x, y); }
  Status AfterOpen() { return kOk; }
  Status SensorStart();
  Status SensorStop();

  uint16_t frameHeight();
  bool longExposurePending() const { return longPending_.load(); }

 private:
  Status sensorWrite(uint16_t reg, uint32_t value) { return WriteSensorReg8(reg, static_cast<uint8_t>(value)); }

  // The region last programmed, in pixels of the current resolution (sequenceMutex()).
  uint16_t regionWidth_, regionHeight_, regionX_ = 0, regionY_ = 0;
  uint16_t frameHeight_;  // sequenceMutex()
  std::atomic<bool> longPending_{false};
};

// The V4 bridge's driver, with the camera's IO lines.
class CTavoDCV4 : public TavoDUnit<CTavoDCV4>, public transport::CIoUsb {
 public:
  // Register ticks of the IO lines per microsecond.
  static constexpr double kIoClock = 49.005;

  CTavoDCV4(const char* id, Implcfg* cfg, const Model* model);
  ~CTavoDCV4() override;

  // --- Device operations ---
  uint64_t GetCaps() override;
  Status bSetExpoTime(uint32_t micros) override;
  Status bSetExpoGain(uint16_t percent) override;
  Status bSetSpeed(uint16_t level) override;
  Status bPreStart() override;
  // The wide flag is not read: the stored pixel format decides.
  Status bReconfigure(bool wide) override;
  Status bTrigger(uint16_t count) override;
  Status bSetHeat(uint16_t level) override;
  Status bSetTEC(uint32_t on) override;
  Status bSetFan(uint16_t on) override;
  Status bSetConversionGain(uint8_t value) override;
  Status bSetDdrRealtime(uint8_t flag) override;
  transport::CIo* IoLines() override { return this; }
  // The alignment rounds the bottom of the tallest rows up past the frame's, so the
  // largest transfer is taller than the largest resolution.
  size_t LargestFrameBytes() override;

  // --- Unit operations ---
  Status bSetModeRoi(uint16_t width, uint16_t height, uint16_t x, uint16_t y);
  Status WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y) { return bSetModeRoi(width, height, x, y); }
  // The mode table of the current resolution, the full frame, then exposure and gain.
  Status bSetSensorMode();
  Status AfterOpen();
  Status SensorStart();
  Status SensorStop();
  // Still capture at another resolution: the handle calls it on entering the still
  // and again with the stream's resolution on leaving it.
  Status SwitchStill(uint32_t still, bool enter, bool raw);

  uint16_t deviceVersion() const { return deviceVersion_; }
  uint16_t bufferFrames();
  uint32_t regionWidth();
  uint32_t frameHeight();

 private:
  // The conversion-gain table of the current setting, at the resolutions that have one.
  Status writeConversionGain(bool high);

  uint16_t deviceVersion_ = 0;
  uint32_t regionWidth_;       // sequenceMutex()
  uint32_t frameHeight_;       // sequenceMutex()
  uint16_t bufferFrames_ = 0;  // sequenceMutex()
};

}  // namespace kov::models
