// The simulated TavoD cameras: a colour 5280 x 3956 sensor behind the first bridge
// (products 0x1258 and 0x1259: single writes) or the V4 bridge (0x1473 and 0x1474:
// bulk triples of request 0x22 as well). Each learns its frame from the registers,
// taken when a frame starts:
//   first bridge: width 0xA200 x 4, height 0xA400, first column 0xA600 x 4 less the
//   crop's origin, frames 0x0A00, line length 0x8000, frame length 0x4000/0x5000,
//   mode 0x2000 (0 unbinned, 2, 3, 4 the binned resolutions); chip id 0x1258 at 0xFFFF.
//   V4 bridge: width 0x0800 x 4, height 0x0900, first column 0x0A00 x 4 less the
//   crop's origin, frames 0x0100, line length 0x0700, frame length 0x0500/0x0600,
//   resolution 0x0400; chip id 0x269A at 0xFF00, feature level (request 0x10) 0x40.
//   both: wide samples 0x0200 = 1, running after 0xEE00 = 1.
//   sensor (bridge 0x1000 + page := offset << 8 | value, register page << 8 | offset):
//   0x0200 bit 0 standby, first row 0x020E/0x020F (51 + y x the row factor), shutter
//   0x0207/0x0208 (exposure = frame length - shutter lines of the line length in
//   1/36 us), gain code 0x0275/0x0276 (gain = 4095 / (4095 - code)), black level
//   0x024A/0x024B (16ths of an 8-bit step, plus 8).
// Wide samples have 12 bits in 16, little-endian; else 1 byte; the filter is RGGB. A frame
// ends with the 68-byte trailer (frame number at 48, a 100 MHz counter at 56).
// Temperature: 0.1 degC at 0x6000 (first bridge) or 0x4000 (V4); with the cooler on
// (0x2700 or 0x4200 = 1) it moves towards the target (0x2600 or 0x4300).
#pragma once

#include <cstdint>
#include <optional>

#include "kovsim/sensor_camera.h"

namespace kovsim {

class SimTavoD : public SimSensorCamera {
 public:
  static constexpr uint16_t kChipId = 0x1258;
  static constexpr uint16_t kChipIdV4 = 0x269A;
  static constexpr uint16_t kVersion = 0x0120;
  static constexpr uint8_t kFeatureLevel = 0x40;

  explicit SimTavoD(const Identity& identity);

  static bool IsTavoD(uint16_t productId);
  bool v4() const { return v4_; }

 protected:
  int answerModel(const ControlSetup& setup, uint8_t* data) override;
  std::optional<FramePlan> plan() override;
  void onModelAnswered(const Request& request, int result) override;

 private:
  void bridgeWrite(uint16_t reg, uint16_t value);
  void moveTemperature();

  const bool v4_;
};

}  // namespace kovsim
