// The simulated SefaA cameras: a colour 6064 x 4040 sensor behind the bridge of the
// TavoE family, on the first board (single writes, (register, value) bulks of
// request 0xDA) or on the V4 board (bulk triples of request 0x22). Each learns its
// frame from the registers, taken when a frame starts:
//   first board: width 0xA200 x 4, height 0xA400, first column 0xA600 x 4, frames
//   0x0A00, line length 0x8000, frame length 0x4000/0x5000, resolution 0x2000, low
//   noise 0xDF00 = 1; version at 0xFEFF.
//   V4 board: width 0x0800 x 4, height 0x0900, first column 0x0A00 x 4, frames 0x0100,
//   line length 0x0700, frame length 0x0500/0x0600, resolution 0x0400, low noise
//   0x1FDF = 1; version at 0xFE00, cooler voltage at 0x4600.
//   both: wide samples 0x0200 = 1, running after 0xEE00 = 1, chip id 0x1291 at 0xFFFF.
//   sensor (bridge 0x1000 + page, value register << 8 | data): shutter start in
//   two-line steps at page 0 0x05/0x06, gain code at page 0 0x3D/0x3E, standby at
//   page 0 0x00 bit 0, the window's first row at page 0 0x22/0x23.
// The line clock is 72 MHz, 36 with low noise. Wide samples are 14 bits in 16,
// little-endian; else 1 byte. The scene is seen through an RGGB filter. A frame ends
// with the 68-byte trailer (frame number at 48, a 180 MHz counter at 56).
// Temperature: 0.1 degC at 0x8800 (first board) or 0x4000 (V4); with the cooler on it
// moves towards the target (0x4800 or 0x4300, 0.1 degC).
#pragma once

#include <cstdint>
#include <optional>

#include "kovsim/sensor_camera.h"

namespace kovsim {

class SimSefaA : public SimSensorCamera {
 public:
  static constexpr uint16_t kChipId = 0x1291;
  static constexpr uint32_t kSensorWidth = 6064;
  static constexpr uint32_t kSensorHeight = 4040;

  explicit SimSefaA(const Identity& identity);

  static bool IsSefaA(uint16_t productId);
  bool v4() const { return v4_; }

  // --- Steering ---
  // The board version answered at 0xFEFF (first board) or 0xFE00 (V4).
  void setVersion(uint16_t version);
  // The board id answered at 0xFFFF.
  void setChipId(uint16_t id);

 protected:
  std::optional<FramePlan> plan() override;
  void onModelAnswered(const Request& request, int result) override;

 private:
  void bridgeWrite(uint16_t reg, uint16_t value);
  void moveTemperature();

  const bool v4_;
};

}  // namespace kovsim
