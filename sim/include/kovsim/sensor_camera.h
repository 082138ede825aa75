// The parts that every simulated camera with a sensor shares: the scene it looks
// at, the way a frame's registers turn that scene into samples, and a camera base
// that learns its frame from the registers it was sent, latched when a frame
// starts, paces the frames at the period the registers give and appends the
// family's trailer.
//
// The scene: a gradient and a few coloured stars over a 3040 x 2048 field, tiled
// beyond it, or the binary PPM that KOVALINDER_SIM_SCENE names (P6, 8 or 16 bits;
// its full value counts as a radiance of 1; no noise then). A radiance of 1 fills
// half the range of the samples at 10 ms and unity gain.
//
// Frames come at the period the family reports, or as fast as they are read when
// KOVALINDER_SIM_PACE is 0. KOVALINDER_SIM_PRERENDER=n renders the first n frames of
// a setup once and hands them out in turn while the setup stays (each with its own
// noise and a fresh trailer), so that a frame then costs the camera one copy.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "kovsim/camera.h"

namespace kovsim {

// The colour filter's first two rows, from the sensor's top left pixel.
enum class BayerOrder : uint8_t { RGGB, GRBG, GBRG, BGGR };

// Everything of a frame's setup that turns the scene into samples.
struct SceneFrame {
  uint32_t width = 0;   // samples per row sent
  uint32_t height = 0;  // image rows sent
  uint32_t x = 0;       // the first sample's place, in read-out pixels from the sensor's top left
  uint32_t y = 0;
  uint32_t bin = 1;             // one read-out pixel covers bin x bin sensor pixels
  uint32_t bits = 8;            // significant bits of a sample, 8 to 16
  uint32_t bytesPerSample = 1;  // 1, or 2 little-endian
  bool msbAligned = false;      // a wide sample's bits sit at the top of its 16
  double exposureMicros = 10000;
  double gain = 1.0;        // a linear factor
  uint32_t blackLevel = 0;  // added, in units of the significant bits
  bool mono = false;        // no colour filter
  BayerOrder bayer = BayerOrder::RGGB;
  bool noise = true;
  uint32_t number = 0;  // the frame's number; seeds the noise

  size_t imageBytes() const { return size_t{width} * height * bytesPerSample; }
  bool operator==(const SceneFrame&) const = default;
};

// A picture that stands in for the built-in scene: radiance per channel, rows from
// the top, tiled from the sensor's top left corner.
struct ScenePicture {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<float> rgb;
  double radiance(double x, double y, int channel) const;
};
// A binary PPM as a picture, or null when the file is none.
std::shared_ptr<const ScenePicture> LoadScenePicture(const char* path);
// The picture that KOVALINDER_SIM_SCENE names now (read once per path), or null: the
// built-in scene.
std::shared_ptr<const ScenePicture> ScenePictureFromEnvironment();

// The built-in scene's radiance at a point of the sensor, in sensor pixels at full
// resolution, for a channel (0 red, 1 green, 2 blue, 3 the mono response).
double SceneRadiance(double x, double y, int channel);
// The channel of a read-out pixel under a frame's colour filter (3 when mono).
int SceneChannel(const SceneFrame& frame, uint32_t px, uint32_t py);
// The sample of a frame's pixel in the built-in scene, without noise, in units of
// the significant bits (before msbAligned shifts it).
uint32_t ExpectedSample(const SceneFrame& frame, uint32_t px, uint32_t py);
// The frame's samples, row by row from the top: imageBytes() bytes into `out`. A
// picture, when given, stands in for the built-in scene, without noise.
void RenderScene(const SceneFrame& frame, const ScenePicture* picture, uint8_t* out);
// Whether KOVALINDER_SIM_PACE asks for paced frames (the default).
bool PacedByEnvironment();
// When the next frame is due: a fixed period keeps its cadence from the last frame
// due while the host keeps up, as a free-running sensor does; else the period
// counts from now.
std::chrono::steady_clock::time_point NextFrameDue(std::chrono::steady_clock::time_point lastDue,
                                                   std::chrono::steady_clock::time_point now, double periodMicros,
                                                   bool steady);
// The frames of a setup that KOVALINDER_SIM_PRERENDER asks to render beforehand; 0
// (the default) renders every frame.
uint32_t PrerenderedByEnvironment();

// The frames rendered beforehand for the setup in use; `Setup` compares equal when
// two frames would be rendered alike but for their number. Another setup drops them.
template <class Setup>
class PrerenderedFrames {
 public:
  PrerenderedFrames() : slots_(PrerenderedByEnvironment()) {}

  // The buffer of frame `number` of the setup, `bytes` long; `fresh` when it still
  // has to be rendered. Null when frames are not rendered beforehand.
  std::shared_ptr<std::vector<uint8_t>> slot(const Setup& setup, uint32_t number, size_t bytes, bool& fresh) {
    if (slots_.empty()) return nullptr;
    if (!(setup == setup_)) {
      setup_ = setup;
      for (auto& s : slots_) s.reset();
    }
    auto& s = slots_[number % slots_.size()];
    fresh = !s || s->size() != bytes;
    if (fresh) s = std::make_shared<std::vector<uint8_t>>(bytes);
    return s;
  }

 private:
  Setup setup_{};
  std::vector<std::shared_ptr<std::vector<uint8_t>>> slots_;
};

// A camera that renders the scene from its registers. A family derives from it,
// says in `plan` what its registers describe and, where it differs, how its
// trailer reads and when its frames flow.
//
// What the base does with requests (all under mutex_): FPGA writes land in
// `written` as the common firmware keeps them; sensor writes (request 0x26) in
// `sensor`; the bulk triples of request 0x22 are taken apart, selector 0x02BA into
// the FPGA registers (as `written` shows them), 0x0120 into the sensor registers, 0xFFFF a pause. A write of
// the frame-count register (0 stops, 0xFFFF without end, n frames) sets how many
// frames come; the flush (0x2A), the stream stop (0x8B) and the legacy stream state
// 0 (request 0x01) drop the frame in progress; 0x8A resumes after 0x8B.
class SimSensorCamera : public SimCamera {
 public:
  static constexpr uint16_t kEndless = 0xFFFF;

  SimSensorCamera(Identity identity, uint16_t frameCountRegister);

  // --- Inspection ---
  // The last value written to a sensor register.
  std::optional<uint16_t> sensor(uint16_t reg) const;
  uint32_t framesMade() const;
  // The setup of the last frame sent.
  std::optional<SceneFrame> lastFrame() const;
  // Whether the camera sees a scene file instead of the built-in scene.
  bool sceneFromFile() const;

  // --- Steering ---
  void setPaced(bool paced);
  void setNoise(bool noise);
  // Frames come this many microseconds apart, on a steady cadence, whatever the
  // registers say; 0 goes back to the registers' period.
  void setFramePeriod(double micros);
  // The sensor's temperature now; a family with a cooler moves it towards its target.
  void setTemperature(double celsius);
  double temperature() const;

 protected:
  // What the registers describe when a frame starts.
  struct FramePlan {
    SceneFrame scene;
    double periodMicros = 100000;  // from this frame's start to the next one's
    uint32_t trailerBytes = 0;
    uint32_t extraRows = 0;      // rows of width samples sent after the image, before the trailer (zero)
    double ticksPerMicro = 180;  // of the default trailer's counter
  };
  // The frame that the registers describe now, or nothing while they describe none.
  // Called under mutex_ when a frame starts.
  virtual std::optional<FramePlan> plan() = 0;
  // Fills the trailer of a frame. The default: zeros, the frame number as a u32 at
  // 48 and a u64 counter of the plan's ticks per microsecond since the camera was made at 56,
  // when the trailer is 68 bytes or longer; else the frame number little-endian over
  // the first bytes.
  virtual void writeTrailer(const FramePlan& plan, uint8_t* trailer, uint32_t bytes);
  // Turns the rendered samples into the camera's own wire form, where that differs
  // (the default leaves them).
  virtual void finishImage(const FramePlan& plan, uint8_t* image) { (void)plan, (void)image; }
  // Whether frames flow, apart from the frame count. The default: the legacy stream
  // state is not 0 and no stream stop came after the last resume.
  virtual bool flowing() const;
  // A request of the family's own, after the base took what it knows.
  virtual void onModelAnswered(const Request& request, int result) { (void)request, (void)result; }

  // Register values as the camera holds them (0 when never written).
  uint16_t fpga(uint16_t reg) const;
  uint16_t sensorValue(uint16_t reg) const;
  // Drops the frame in progress.
  void cancelFrame();
  // Frames still to come: kEndless without end.
  uint32_t remaining() const { return remaining_; }

  void onAnswered(const Request& request, int result) final;
  std::shared_ptr<const std::vector<uint8_t>> produceFrame() override;
  std::optional<std::chrono::steady_clock::time_point> frameDueLocked() const override;

  std::map<uint16_t, uint16_t> sensor_;  // mutex_
  double celsius_ = 21.5;                // mutex_: the sensor's temperature

 private:
  void takeTriples(const std::vector<uint8_t>& data);
  void fpgaWritten(uint16_t reg, uint16_t value);

  const uint16_t frameCountRegister_;
  uint16_t streamState_ = 3;
  bool stopped_ = false;
  uint32_t remaining_ = 0;
  uint32_t made_ = 0;
  std::optional<FramePlan> pending_;
  std::chrono::steady_clock::time_point due_{};
  std::optional<SceneFrame> last_;
  bool paced_;
  bool noise_ = true;
  double framePeriod_ = 0;
  std::chrono::steady_clock::time_point born_;
  std::shared_ptr<const ScenePicture> picture_;  // the scene file named when the camera was made
  struct RenderedSetup {
    SceneFrame scene;  // numbered 0
    uint32_t trailerBytes = 0, extraRows = 0;
    bool operator==(const RenderedSetup&) const = default;
  };
  PrerenderedFrames<RenderedSetup> prerendered_;
};

}  // namespace kovsim
