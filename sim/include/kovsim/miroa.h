// The simulated MiroA camera: a 3040 x 2048 sensor behind the family's bridge. It
// learns its frame from the registers it was sent, taken when a frame starts, and
// renders a scene (a gradient and a few stars) through its colour filter (RGGB; none
// on the mono models) at the exposure, gain, black level, window and sample width
// that the registers give:
//   bridge 0xA200 x 10 and 0xA400: the width and height sent; 0x0200 = 1: 2-byte
//   samples of 14 bits, little-endian, else 1 byte; 0x0A00: frames to send (0 none,
//   0xFFFF without end); 0x4000/0x5000: frame length in lines; 0x8000: line length
//   in ticks of 27 MHz; 0xA600/0xA800: the window origin in the binned read-out.
//   sensor 0x3034-0x3036: shutter line (exposure = frame length - shutter lines);
//   0x301F/0x3020: gain in tenths of a dB; 0x3015/0x3016: black level; 0x319C-0x31A3:
//   the window at full resolution; 0x3010 = 1: the 2 x 2 binned read-out; 0x3000 = 0:
//   out of standby, which a sensor reset (request 0x25) ends.
//   requests 0x8B and 0x8A stop and resume the frames, as does the legacy stream
//   state (request 0x01, 0 stops); 0x2A drops the frame being sent.
// Each frame is followed by a 4-byte trailer: the frame's number, little-endian.
// Frames come at the frame rate the registers give (frame length x line length),
// or as fast as they are read when KOVALINDER_SIM_PACE is 0. KOVALINDER_SIM_SCENE
// names a binary PPM (P6, 8 or 16 bits) that a camera made afterwards sees instead,
// tiled from the sensor's top left corner and without noise; its full value counts
// as a radiance of 1.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "kovsim/camera.h"
#include "kovsim/sensor_camera.h"

namespace kovsim {

// What the registers said when a frame started.
struct MiroAFrameSetup {
  uint32_t width = 0;  // pixels per row sent
  uint32_t height = 0;
  uint32_t x = 0;  // window origin, in pixels of the read-out resolution
  uint32_t y = 0;
  bool binned = false;
  bool wide = false;
  uint32_t lineLength = 0;   // 27 MHz ticks
  uint32_t frameLength = 0;  // lines
  uint32_t exposureLines = 0;
  int32_t gainCode = 0;     // tenths of a dB
  uint32_t blackLevel = 0;  // in output sample units
  uint32_t number = 0;      // frames made before this one
  double exposureMicros() const { return exposureLines * double(lineLength) / 27.0; }
  double framePeriodMicros() const { return frameLength * double(lineLength) / 27.0; }
  uint32_t bytesPerSample() const { return wide ? 2 : 1; }
  bool operator==(const MiroAFrameSetup&) const = default;
};

class SimMiroA : public SimCamera {
 public:
  static constexpr uint16_t kChipId = 0x230B;
  static constexpr uint32_t kSensorWidth = 3040;
  static constexpr uint32_t kSensorHeight = 2048;
  static constexpr uint32_t kTrailerBytes = 4;

  explicit SimMiroA(Identity identity);

  // The product ids of the MiroA cameras; mono models carry no colour filter, the
  // second board generation has a thermometer.
  static bool IsMiroA(uint16_t productId);
  bool mono() const;
  bool thermometer() const;

  // --- Inspection ---
  // The last value written to a sensor register since the last sensor reset.
  std::optional<uint16_t> sensor(uint16_t reg) const;
  bool standby() const;
  uint32_t framesMade() const;
  std::optional<MiroAFrameSetup> lastFrame() const;

  // The built-in scene's radiance at a point of the sensor at full resolution, for a
  // colour channel (0 red, 1 green, 2 blue; 3 the mono response); 1 fills half the
  // range at 10 ms and unity gain.
  static double Scene(double x, double y, int channel);
  // The sample that a pixel of a frame set up so would have without noise, in the
  // built-in scene.
  static uint32_t Expected(const MiroAFrameSetup& setup, uint32_t px, uint32_t py, bool mono);
  // Whether the camera sees a scene file.
  bool sceneFromFile() const;

  // --- Steering ---
  void setPaced(bool paced);
  void setNoise(bool noise);
  // Frames come this many microseconds apart, on a steady cadence, whatever the
  // registers say; 0 goes back to the registers' period.
  void setFramePeriod(double micros);
  void setTemperature(double celsius);
  // The next bridge write of that value to that register fails with the error.
  void failBridgeWrite(uint16_t reg, uint16_t value, int libusbError = LIBUSB_ERROR_IO);

  int control(const ControlSetup& setup, uint8_t* data) override;

 protected:
  int answerModel(const ControlSetup& setup, uint8_t* data) override;
  void onAnswered(const Request& request, int result) override;
  std::shared_ptr<const std::vector<uint8_t>> produceFrame() override;
  std::optional<std::chrono::steady_clock::time_point> frameDueLocked() const override;

 private:
  double radiance(double x, double y, int channel) const;

  MiroAFrameSetup latch() const;
  // The image without its trailer into `out`.
  void render(const MiroAFrameSetup& setup, uint8_t* out) const;
  uint16_t bridge(uint16_t reg) const;
  uint16_t sensorValue(uint16_t reg) const;
  void cancelFrame();

  std::map<uint16_t, uint16_t> bridge_;
  std::map<uint16_t, uint16_t> sensor_;
  bool standby_ = true;
  uint16_t streamState_ = 3;  // the legacy stream state: 0 stops
  bool stopped_ = false;      // a stream stop request came after the last start request
  uint32_t remaining_ = 0;    // frames still to send; kEndless without end
  uint32_t made_ = 0;
  std::optional<MiroAFrameSetup> pending_;
  std::chrono::steady_clock::time_point due_{};
  std::optional<MiroAFrameSetup> last_;
  bool paced_ = true;
  bool noise_ = true;
  double framePeriod_ = 0;
  std::shared_ptr<const ScenePicture> scene_;  // null: the built-in scene
  double celsius_ = 21.5;
  struct FailingWrite {
    uint16_t reg, value;
    int error;
  };
  std::optional<FailingWrite> failing_;
  PrerenderedFrames<MiroAFrameSetup> prerendered_;  // setups numbered 0
};

}  // namespace kovsim
