// The MiroB camera: one mono 1920 x 1080 model on the sensor-port transport, with two
// board generations told apart by the bridge version read at open. Below 0x300 the
// sensor is written directly through its own request; from 0x300 on through the
// bridge's sensor pages, and the bridge counts exposure at 27 MHz instead of 66.5.
// Frames come on endpoint 0x82 without a trailer; the second generation sends wide
// samples with their bits rotated, which the frame read turns back.
#pragma once

#include <cstdint>
#include <span>

#include "models/unit.h"
#include "transport/sony.h"

namespace kov::models {

class CMiroBM : public CameraUnit<CMiroBM, transport::CCmos> {
 public:
  // The bridge version from which the sensor is reached through the bridge.
  static constexpr uint16_t kSecondGeneration = 0x300;

  CMiroBM(const char* id, Implcfg* cfg, const Model* model);
  ~CMiroBM() override;

  uint16_t bridgeVersion() const { return bridgeVersion_; }

  // --- Device operations ---
  Status bSetExpoTime(uint32_t micros) override;
  Status bSetExpoGain(uint16_t percent) override;
  Status bSetSpeed(uint16_t level) override;
  Status bReconfigure(bool wide) override;
  Status OnTriggerMode(uint8_t previous) override;
  Status bTrigger(uint16_t count) override;
  transport::Region RoiAlign(const transport::Region& region) override;
  size_t LargestFrameBytes() override;
  Status bSetConversionGain(uint8_t value) override;
  Status bSetBlackLevel(uint16_t value) override;
  Status bFlush() override;
  Status bSetDdrRealtime(uint8_t value) override;
  Status bST4Guide(uint32_t direction, uint32_t duration) override;
  Status GetDeviceVersion(uint16_t* version) override;

  // --- Unit operations ---
  // Opens the transport, reads the bridge version (product 0x1368 only) and waits for
  // the generation's chip id; hides the common open, whose poll this camera has not.
  Status OpenDevice();
  // The frame read; on the second generation wide samples are rotated back.
  int ReadFrame(pipeline::FrontBuffer* buffer, uint32_t width, uint32_t height, const std::atomic<bool>* running);
  Status WriteMode(uint16_t width, uint16_t height, uint16_t x, uint16_t y);
  Status SensorStart();
  Status SensorStop();
  Status AfterOpen() { return kOk; }

 private:
  bool secondGeneration() const { return bridgeVersion_ >= kSecondGeneration; }
  // One bridge register through the table request.
  Status bridgeWrite(uint16_t reg, uint16_t value);
  // One sensor register in the generation's form.
  Status sensorWrite(uint16_t reg, uint16_t value);
  // A table of sensor registers in the generation's form; 0xFFFF pauses.
  Status sensorTable(std::span<const transport::RegPair> pairs);
  // The unscrambled bridge read: the big-endian value, or a failure.
  Status bridgeRead(uint16_t reg, uint16_t& value, bool& statusGood);
  Status checkChipIdV1();
  Status checkChipIdV2();
  // The sample-mode request of the second generation.
  Status sampleMode(uint16_t value, uint16_t index);

  uint16_t bridgeVersion_ = 0;
  uint32_t windowWidth_ = 1920;   // sequenceMutex()
  uint32_t windowHeight_ = 1080;  // sequenceMutex()
};

// The second generation's bridge form of a sensor register write: the page register
// and the value word.
transport::RegPair MiroBBridgeForm(uint16_t reg, uint16_t value);

}  // namespace kov::models
