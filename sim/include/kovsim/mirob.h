// The simulated MiroB camera: a mono 1920 x 1080 sensor with a port of its own
// (product 0x10FF, first bridge generation) or behind the bridge's sensor pages
// (product 0x1368, bridge version 0x0301 at 0xFEFF). It learns its frame from:
//   first generation: bridge 0x8200 and 0x8400 the width and height sent, 0x0200 = 1
//   wide samples; sensor registers written with request 0x0B;
//   second generation: bridge 0xA200 x 4 and 0xA400, the sample-mode request 0x22
//   (value 1, index 1: wide); sensor register 0x3000 + (p - 2) x 0x100 + rr := d
//   written as bridge 0x1000 + p := rr << 8 | d;
//   both: 0x0A00 frames to send, 0x4000/0x5000 the frame length in lines, 0x8000 the
//   line length (66.5 or 27 ticks per microsecond), sensor 0x3020-0x3022 the shutter
//   (exposure = frame length - 1 - shutter lines), 0x3014 the gain in 0.3 dB steps,
//   0x300A/0x300B the black level (sixteenths of an 8-bit step), 0x303C-0x3043 the
//   window (y + 8, height, x + 12, width), 0x3000 = 0 out of standby.
// Wide samples have 12 bits; the second generation sends each one rotated right by
// 4 bits, which the host turns back. Frames go out on endpoint 0x82 without a
// trailer. The chip id answers request 10 at sensor register 0x301E (0xB200) on the
// first generation, the bridge read 0x0C at 0xFFFF (0x327A) on the second.
#pragma once

#include "kovsim/sensor_camera.h"

namespace kovsim {

class SimMiroB : public SimSensorCamera {
 public:
  static constexpr uint16_t kFirstGenerationProduct = 0x10FF;
  static constexpr uint16_t kSecondGenerationProduct = 0x1368;
  static constexpr uint16_t kBridgeVersion = 0x0301;

  // The one camera of the second endpoint kind.
  uint8_t frameEndpoint() const override { return 0x82; }

  explicit SimMiroB(Identity identity);

  bool secondGeneration() const { return productId() == kSecondGenerationProduct; }

 protected:
  int answerModel(const ControlSetup& setup, uint8_t* data) override;
  void onModelAnswered(const Request& request, int result) override;
  std::optional<FramePlan> plan() override;
  void finishImage(const FramePlan& plan, uint8_t* image) override;

 private:
  bool wideMode_ = false;  // the second generation's sample-mode request
};

}  // namespace kovsim
