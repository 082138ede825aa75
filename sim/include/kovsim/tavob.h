// The simulated TavoB cameras: a 4640 x 3506 sensor (12-bit samples) behind the first
// bridge board or the V3 board, mono or colour (RGGB). A camera learns its frame
// from the registers it was sent, latched when a frame starts:
//   bridge 0xA200: the width sent, in units of 8 pixels at full resolution and 6 in
//   the binned ones (0x2000 the resolution: 0 full, 1 and 2 binned 2 x 2 and 3 x 3) on
//   the first board, 4 on the V3 board; 0xA400: the image rows plus the 20 rows sent
//   after the image; 0xA600: the left edge (x / unit + 10, V3 + 13) at full resolution;
//   0x0200 = 1: 2-byte samples of 12 bits, little-endian; 0x0A00: frames to send (0
//   none, 0xFFFF without end); 0x4000 with 0x5000 (V3 0x4100): frame length in lines;
//   0x8000 (V3 0x4200): line length in ticks of 53.539 (V3 54) per microsecond;
//   V3: 0x5200 = 1 lets frames through, and 0x5A00, 0x5C00 and 0x5E00 must count the
//   transfer blocks of the window, else no frame comes.
//   sensor (through the bridge's sensor port, 0x10LL then 0x11HH): 0x57 the shutter
//   line (exposure = frame length - shutter lines); 0x52 the gain in 0.09375 dB steps
//   with unity at 160 (at full resolution with wide samples 288, V3 256); 0x1CC the
//   black level; 0x2DC the first row (y + 34, V3 + 35).
// A long exposure (0xA800 at its long-exposure value) sends a frame only after the
// sensor's exposure start (0x05 := 0x1000) that followed the last frame-count write,
// and its image starts 3 rows late (V3: 5 rows), which the footer tells: the first
// trailer byte on the first board, register 0xE200 (0xE400 with wide samples at full
// resolution) on the V3 board, each the expected count less the late rows.
// Request 0x0D is a bridge write that comes unscrambled, unlike the common firmware's.
// Trailer: 4 bytes on the first board; on the V3 board 20 bytes, or 68 (frame number
// and a 118.8 MHz counter) from device version 768. Register 0x6000 reads the sensor
// temperature in 0.1 degC; the cooler (0x2700 = 1) takes it towards 0x2600.
#pragma once

#include <cstdint>

#include "kovsim/sensor_camera.h"

namespace kovsim {

class SimTavoB : public SimSensorCamera {
 public:
  static constexpr uint16_t kChipId = 0x1200;
  static constexpr uint32_t kExtraRows = 20;
  static constexpr uint32_t kLateRowsFirst = 3;
  static constexpr uint32_t kLateRowsV3 = 5;

  explicit SimTavoB(Identity identity);

  static bool IsTavoB(uint16_t productId);
  bool v3() const;
  bool mono() const;
  // The version register's value (V3: 768 and above send the long trailer).
  void setDeviceVersion(uint16_t version);
  uint16_t deviceVersion() const;
  // Whether the last frame was a long exposure's.
  bool lastFrameLong() const;

  int control(const ControlSetup& setup, uint8_t* data) override;

 protected:
  std::optional<FramePlan> plan() override;
  void writeTrailer(const FramePlan& plan, uint8_t* trailer, uint32_t bytes) override;
  void finishImage(const FramePlan& plan, uint8_t* image) override;
  bool flowing() const override;
  void onModelAnswered(const Request& request, int result) override;

 private:
  bool longWindow() const;
  uint32_t expectedFooter() const;
  uint16_t readTemperature();

  uint16_t version_;
  // The bridge's sensor port: the low half of a write waits for its high half.
  bool portPending_ = false;
  uint16_t portLow_ = 0;
  uint16_t portValue_ = 0;
  bool armed_ = false;  // an exposure start came since the last frame-count write
  bool lastLong_ = false;
  uint32_t lateRows_ = 0;  // of the frame being made
  uint16_t footer_ = 0;
};

}  // namespace kovsim
