// The simulated TavoA cameras: one sensor behind two bridge generations. Both learn
// their frame from the registers they were sent, taken when a frame starts, and
// render the scene through the colour filter (none on the mono models).
//
// First generation (product ids 0x12CF/0x12D0 mono, 0x11FD/0x11FE and 0x121A/0x121B
// colour): the bridge crop 0xA200 (width in units of 4 pixels on a new bridge, a
// device version of 1024 or more on the mono and the second colour camera, else 8)
// and 0xA400 (height); 0x0200 = 1 wide samples (14 bits in two bytes, little-endian);
// 0x2000 the mode code. Sensor 0x302C/0x302D shutter, 0x30A9-0x30AB frame length,
// 0x300E = 0xE7 its long mode (thousands of lines), 0x3084/0x3085 line length in
// ticks of 60 MHz, 0x300A/0x300B gain code (gain 2048 / (2048 - code)), 0x3012 the
// analog step (x 2 each), 0x3042 black level. Frames flow while sensor register
// 0x3033 is 0x20 and the legacy stream state is not 0; there is no frame counter.
// The trailer has 12 bytes on an old bridge and on the first colour camera, else 68
// with a counter of 100 ticks per microsecond.
//
// V4 bridge (0x143F/0x1440 mono, 0x1433/0x1434 colour): 0x0800 x 4 and 0x0900 the
// crop, 0x0100 the frame counter (0 none, 0xFFFF without end, n frames), 0x0200 = 1
// wide samples, 0x0400 the mode, 0x0500/0x0600 the frame length that the bridge
// counts (times sensor 0x300E + 1), 0x0700 the line length in 1/48 us; the sensor's
// shutter, gain and black level as above. A 68-byte trailer with a counter of 180
// ticks per microsecond ends every frame.
//
// The first generation's bulk pairs (request 0xDA) are sensor registers; the V4
// reset (request 0x25) makes the sensor forget its registers.
// Both answer their chip id (0x294A at 0xFFFF, on V4 at 0xFF00), their device version
// at 0xFEFF and their temperature (0x6000, on V4 0x4000, in 0.1 degC), which the
// cooler moves towards its target (0x2600 / 0x4300) while it runs (0x2700 / 0x4200 = 1).
#pragma once

#include <cstdint>
#include <optional>

#include "kovsim/sensor_camera.h"

namespace kovsim {

class SimTavoA : public SimSensorCamera {
 public:
  static constexpr uint16_t kChipId = 0x294A;

  enum class Kind : uint8_t { Mono, Colour, ColourV2, MonoV4, ColourV4 };
  // The kind of a TavoA product id, or nothing for any other.
  static std::optional<Kind> KindOf(uint16_t productId);

  SimTavoA(Identity identity, Kind kind);

  Kind kind() const { return kind_; }
  bool v4() const { return kind_ == Kind::MonoV4 || kind_ == Kind::ColourV4; }
  bool mono() const { return kind_ == Kind::Mono || kind_ == Kind::MonoV4; }
  // The device version that reads answer from now on.
  void setDeviceVersion(uint16_t version);
  uint16_t deviceVersion() const;

  int control(const ControlSetup& setup, uint8_t* data) override;

 protected:
  std::optional<FramePlan> plan() override;
  bool flowing() const override;
  int answerModel(const ControlSetup& setup, uint8_t* data) override;
  void onModelAnswered(const Request& request, int result) override;

 private:
  bool newBridge() const;
  std::optional<FramePlan> planFirst();
  std::optional<FramePlan> planV4();
  uint16_t readTemperature();

  const Kind kind_;
  uint16_t version_;  // mutex_
};

}  // namespace kovsim
