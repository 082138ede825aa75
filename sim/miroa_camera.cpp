/*
 * Imitates a USB camera at the level of its control requests and renders the frames its registers
 * describe. Answered writes land in two register maps, one for the bridge and one for the sensor,
 * and nothing is computed from them until produceFrame() takes a snapshot through latch(). That
 * snapshot waits for its due time, is then rendered from the scene and gets its frame number
 * appended. Frames come only while the sensor is out of standby, the stream is not stopped, the
 * stream state is nonzero and the frame count is not used up. The setters and getters lock mutex_
 * around the state they share with this path.
 */
#include "kovsim/miroa.h"

#include "kovsim/families.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace kovsim {
namespace {

constexpr uint8_t kFpgaWrite = 0x0B;
constexpr uint8_t kTableWrite = 0x0D;
constexpr uint8_t kSensorWrite = 0x26;
constexpr uint8_t kLegacyStream = 0x01;
constexpr uint8_t kStreamStart = 0x8A;
constexpr uint8_t kStreamStop = 0x8B;
constexpr uint8_t kFlush = 0x2A;
constexpr uint8_t kSensorReset = 0x25;
constexpr uint8_t kTemperature = 0x28;

// Bridge registers.
constexpr uint16_t kReadoutMode = 0x0200;
constexpr uint16_t kFrameCount = 0x0A00;
constexpr uint16_t kFrameLengthHigh = 0x4000;
constexpr uint16_t kFrameLengthLow = 0x5000;
constexpr uint16_t kLineLength = 0x8000;
constexpr uint16_t kWindowWidth = 0xA200;
constexpr uint16_t kWindowHeight = 0xA400;
constexpr uint16_t kWindowX = 0xA600;
constexpr uint16_t kWindowY = 0xA800;
constexpr uint16_t kVersion = 0xFEFF;
constexpr uint16_t kChipIdReg = 0xFFFF;

// Sensor registers.
constexpr uint16_t kStandby = 0x3000;
constexpr uint16_t kBinning = 0x3010;
constexpr uint16_t kBlackLow = 0x3015;
constexpr uint16_t kBlackHigh = 0x3016;
constexpr uint16_t kGainLow = 0x301F;
constexpr uint16_t kGainHigh = 0x3020;
constexpr uint16_t kShutter0 = 0x3034;
constexpr uint16_t kShutter1 = 0x3035;
constexpr uint16_t kShutter2 = 0x3036;
constexpr uint16_t kWindowX0 = 0x319C;
constexpr uint16_t kWindowX1 = 0x319D;
constexpr uint16_t kWindowY0 = 0x31A0;
constexpr uint16_t kWindowY1 = 0x31A1;

// A frame count of this value is not counted down, so the stream runs until a request ends it.
constexpr uint16_t kEndless = 0xFFFF;
constexpr uint32_t kFullScale8 = 255;
constexpr uint32_t kFullScale14 = 16383;
constexpr double kNoiseFraction = 0.003;  // of the full scale, either way

// The colour channel of a pixel of the RGGB filter, or the mono response.
int ChannelAt(uint32_t x, uint32_t y, bool mono) {
  // Channels are 0 red, 1 green, 2 blue and 3 mono. Callers pass the position in the frame, not on
  // the sensor, so the first pixel is red whatever the window's origin.
  if (mono) return 3;
  if ((y & 1) == 0) return (x & 1) == 0 ? 0 : 1;
  return (x & 1) == 0 ? 1 : 2;
}

// Scrambles a key into 64 well spread bits without keeping state, so the same frame number and
// pixel give the same noise on every run.
uint64_t Mix(uint64_t v) {
  v += 0x9E3779B97F4A7C15ull;
  v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
  v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
  return v ^ (v >> 31);
}

// Everything of a frame's setup that turns radiance into a sample.
struct Exposure {
  double scale;  // samples per unit of radiance
  double black;
  double fullScale;
};

// The gain code counts tenths of a decibel: 0 is gain 1, 200 is 20 dB or gain 10. At 10000
// microseconds and code 0, a radiance of 1 adds half the full scale, 127.5 in 8 bits.
Exposure ExposureOf(const MiroAFrameSetup& s) {
  const double fullScale = s.wide ? kFullScale14 : kFullScale8;
  const double gain = std::pow(10.0, s.gainCode / 200.0);
  return {s.exposureMicros() / 10000.0 * gain * 0.5 * fullScale, double(s.blackLevel), fullScale};
}

// Where a pixel of the frame lies on the sensor at full resolution.
void SensorPoint(const MiroAFrameSetup& s, uint32_t px, uint32_t py, double& x, double& y) {
  // The origin is counted in binned pixels too, so the sum is doubled: origin 100 and pixel 5 lie
  // at 210 on the sensor.
  const uint32_t factor = s.binned ? 2 : 1;
  x = double(s.x + px) * factor;
  y = double(s.y + py) * factor;
}

}  // namespace

SimMiroA::SimMiroA(Identity identity) : SimCamera(std::move(identity)), paced_(PacedByEnvironment()) {
  setRegister(kChipIdReg, kChipId);
  setRegister(kVersion, 0x0102);
  // May be null; radiance() then takes the built-in scene.
  scene_ = ScenePictureFromEnvironment();
}

bool SimMiroA::sceneFromFile() const {
  std::lock_guard lock(mutex_);
  return scene_ != nullptr;
}

double SimMiroA::radiance(double x, double y, int channel) const {
  return scene_ ? scene_->radiance(x, y, channel) : SceneRadiance(x, y, channel);
}

bool SimMiroA::IsMiroA(uint16_t productId) {
  switch (productId) {
    case 0x115A:
    case 0x115B:
    case 0x115C:
    case 0x115D:
    case 0x11CA:
    case 0x11CB:
    case 0x11CC:
    case 0x11CD: return true;
    default: return false;
  }
}

bool SimMiroA::mono() const {
  const uint16_t p = productId();
  return p == 0x115C || p == 0x115D || p == 0x11CC || p == 0x11CD;
}

bool SimMiroA::thermometer() const { return productId() >= 0x11CA && productId() <= 0x11CD; }

double SimMiroA::Scene(double x, double y, int channel) { return SceneRadiance(x, y, channel); }

// The sample render() gives without noise and without a loaded picture. Noise moves a value by up
// to 0.765 in 8 bits before rounding, so switch it off with setNoise() to compare pixels for
// equality.
uint32_t SimMiroA::Expected(const MiroAFrameSetup& setup, uint32_t px, uint32_t py, bool mono) {
  const Exposure e = ExposureOf(setup);
  double x, y;
  SensorPoint(setup, px, py, x, y);
  const double v = e.black + Scene(x, y, ChannelAt(px, py, mono)) * e.scale;
  return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, e.fullScale)));
}

// A register that is not in the map reads as 0. For the window size this means that no frame is
// planned.
uint16_t SimMiroA::bridge(uint16_t reg) const {
  const auto it = bridge_.find(reg);
  return it == bridge_.end() ? 0 : it->second;
}

uint16_t SimMiroA::sensorValue(uint16_t reg) const {
  const auto it = sensor_.find(reg);
  return it == sensor_.end() ? 0 : it->second;
}

// --- Requests ---

int SimMiroA::control(const ControlSetup& setup, uint8_t* data) {
  if (setup.request == kFpgaWrite) {
    const uint16_t k = key();
    std::lock_guard lock(mutex_);
    // Index and value arrive masked with the key, so they are unmasked before the comparison. A
    // match returns before the base class sees the request, and disarms the failure, so repeating
    // the same write gets through.
    if (failing_ && failing_->reg == (setup.index ^ k) && failing_->value == (setup.value ^ k)) {
      const int error = failing_->error;
      failing_.reset();
      return error;
    }
  }
  return SimCamera::control(setup, data);
}

int SimMiroA::answerModel(const ControlSetup& setup, uint8_t* data) {
  if (setup.request == kSensorReset && !setup.in()) {
    // The sensor forgets its registers and waits in standby.
    sensor_.clear();
    // produceFrame() makes nothing until a write of 0 to the standby register clears this.
    standby_ = true;
    cancelFrame();
    return 0;
  }
  if (setup.request == kTemperature && setup.in() && thermometer() && setup.length >= 2) {
    // The temperature goes out in eighths of a degree in the top 11 bits, high byte first. 25.5
    // degrees is 204 eighths, shifted to 0x1980, so the bytes are 0x19 and 0x80. The cast to
    // unsigned before the shift keeps the two's complement bits of a negative value: -1 degree
    // gives 0xFF00.
    const auto eighths = static_cast<int16_t>(std::lround(celsius_ * 8));
    const auto word = static_cast<uint16_t>(static_cast<uint16_t>(eighths) << 5);
    data[0] = static_cast<uint8_t>(word >> 8);
    data[1] = static_cast<uint8_t>(word);
    return 2;
  }
  // A stalled control transfer is how a USB device refuses a request.
  return LIBUSB_ERROR_PIPE;
}

void SimMiroA::onAnswered(const Request& r, int result) {
  // A failed request must leave the registers and the stream as they were.
  if (result < 0) return;
  switch (r.code) {
    case kFpgaWrite:
    case kTableWrite:
      bridge_[r.index] = r.value;
      // Writing the count also arms the stream with that many frames, and 0 throws away a frame
      // already planned.
      if (r.index == kFrameCount) {
        remaining_ = r.value;
        if (r.value == 0) cancelFrame();
      }
      break;
    case kSensorWrite:
      sensor_[r.index] = r.value;
      if (r.index == kStandby) standby_ = r.value != 0;
      break;
    case kLegacyStream:
      if (r.in) break;
      streamState_ = r.value;
      if (r.value == 0) {
        cancelFrame();
        dropFramesLocked();
      }
      break;
    case kFlush:
      // A flush closes none of the gates, so with the stream running the next produceFrame() plans
      // a new frame from the current registers.
      cancelFrame();
      dropFramesLocked();
      break;
    // Lifts only the stop. The stream state and the remaining count are gates of their own and
    // must be nonzero as well.
    case kStreamStart: stopped_ = false; break;
    case kStreamStop:
      stopped_ = true;
      cancelFrame();
      dropFramesLocked();
      break;
    default: break;
  }
}

void SimMiroA::cancelFrame() { pending_.reset(); }

// --- Frames ---

MiroAFrameSetup SimMiroA::latch() const {
  // Copies everything a frame depends on, so that register writes made while it waits take effect
  // from the next frame on.
  MiroAFrameSetup s;
  s.binned = sensorValue(kBinning) == 1;
  s.wide = bridge(kReadoutMode) == 1;
  // The width register counts tens of pixels: 194 means 1940.
  s.width = uint32_t{bridge(kWindowWidth)} * 10;
  s.height = bridge(kWindowHeight);
  if (s.binned) {
    // The bridge crops the binned read-out; its origin carries an offset of its own.
    s.x = bridge(kWindowX) >= 2 ? (bridge(kWindowX) - 2u) * 10 : 0;
    // Values below the offset give 0 instead of wrapping around. With binning, a window register
    // pair of 12 and 20 gives the origin 100, 5.
    s.y = bridge(kWindowY) >= 15 ? bridge(kWindowY) - 15u : 0;
  } else {
    // Unbinned, the origin comes from the sensor's own registers, low byte first, and 10 columns
    // are taken off.
    const uint32_t sx = sensorValue(kWindowX0) | uint32_t{sensorValue(kWindowX1)} << 8;
    s.x = sx >= 10 ? sx - 10 : 0;
    s.y = sensorValue(kWindowY0) | uint32_t{sensorValue(kWindowY1)} << 8;
  }
  s.lineLength = bridge(kLineLength);
  s.frameLength = uint32_t{bridge(kFrameLengthHigh)} << 16 | bridge(kFrameLengthLow);
  const uint32_t shutter =
      sensorValue(kShutter0) | uint32_t{sensorValue(kShutter1)} << 8 | uint32_t{sensorValue(kShutter2) & 1u} << 16;
  // The shutter is the line where exposure starts, so a frame of 1125 lines with shutter 125
  // exposes 1000. A shutter at or past the frame's end leaves one line, as the unsigned difference
  // would wrap.
  s.exposureLines = s.frameLength > shutter ? s.frameLength - shutter : 1;
  const uint32_t code9 = sensorValue(kGainLow) | uint32_t{sensorValue(kGainHigh) & 1u} << 8;
  // Nine bits in two's complement: 0x1F6 is 502, less 512 is -10, or -1 dB.
  s.gainCode = code9 & 0x100 ? static_cast<int32_t>(code9) - 512 : static_cast<int32_t>(code9);
  // The sensor's black-level register counts in units that depend on the read-out.
  const uint32_t b = sensorValue(kBlackLow) | uint32_t{sensorValue(kBlackHigh) & 0xFu} << 8;
  // A register value of 80 becomes 80 in a wide frame and 320 when that is binned, 20 in an 8-bit
  // frame and 5 when that is binned.
  s.blackLevel = s.wide ? (s.binned ? b << 2 : b) : (s.binned ? b >> 4 : b >> 2);
  s.number = made_;
  return s;
}

void SimMiroA::render(const MiroAFrameSetup& s, uint8_t* out) const {
  const Exposure e = ExposureOf(s);
  const bool isMono = mono();
  const uint32_t bytes = s.bytesPerSample();
  // A loaded picture is shown without added noise.
  const double noise = noise_ && !scene_ ? kNoiseFraction * e.fullScale : 0;
  for (uint32_t py = 0; py < s.height; ++py) {
    for (uint32_t px = 0; px < s.width; ++px) {
      double x, y;
      SensorPoint(s, px, py, x, y);
      double v = e.black + radiance(x, y, ChannelAt(px, py, isMono)) * e.scale;
      if (noise > 0) {
        // Row and column take 20 bits apiece below the frame number, so pixels of one frame do not
        // share a key while both sizes stay under 2^20.
        const uint64_t h = Mix(uint64_t{s.number} << 40 ^ uint64_t{py} << 20 ^ px);
        // The top 53 bits fit a double exactly and give a fraction from 0 up to 1, stretched here
        // to the range from -1 to 1.
        v += noise * (double(h >> 11) / double(1ull << 53) * 2 - 1);
      }
      // Clamping comes before the cast, so dark noise cannot wrap to a bright sample and stars
      // saturate.
      const auto sample = static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, e.fullScale)));
      *out++ = static_cast<uint8_t>(sample);
      if (bytes == 2) *out++ = static_cast<uint8_t>(sample >> 8);
    }
  }
}

// Plans a frame and delivers it once it is due, which may take several calls; null means nothing
// to deliver yet. A closed gate drops the plan, so a restarted stream does not begin with an old
// setup.
std::shared_ptr<const std::vector<uint8_t>> SimMiroA::produceFrame() {
  if (standby_ || stopped_ || streamState_ == 0 || remaining_ == 0) {
    pending_.reset();
    return nullptr;
  }
  const auto now = std::chrono::steady_clock::now();
  if (!pending_) {
    MiroAFrameSetup s = latch();
    if (s.width == 0 || s.height == 0) return nullptr;
    pending_ = s;
    const double period = std::max(1000.0, framePeriod_ > 0 ? framePeriod_ : s.framePeriodMicros());
    // A period set by setFramePeriod() counts from the last due time, so the rate does not drift
    // with late calls. Either period is at least 1000 microseconds.
    due_ = NextFrameDue(due_, now, period, framePeriod_ > 0);
  }
  // Without pacing, the call that plans a frame also delivers it.
  if (paced_ && now < due_) return nullptr;
  MiroAFrameSetup s = *pending_;
  pending_.reset();
  if (remaining_ != kEndless) --remaining_;
  ++made_;
  last_ = s;
  const size_t image = size_t{s.width} * s.height * s.bytesPerSample();
  MiroAFrameSetup setup = s;
  // The lookup gets the setup with its number cleared and the number separately, so that frames
  // which differ in nothing else look alike.
  setup.number = 0;
  bool fresh = true;
  std::shared_ptr<std::vector<uint8_t>> frame = prerendered_.slot(setup, s.number, image + kTrailerBytes, fresh);
  if (!frame) frame = std::make_shared<std::vector<uint8_t>>(image + kTrailerBytes);
  if (fresh) render(s, frame->data());
  // Written even when the image is reused, so the trailer carries this frame's own number, lowest
  // byte first.
  for (uint32_t i = 0; i < kTrailerBytes; ++i) (*frame)[image + i] = static_cast<uint8_t>(s.number >> (8 * i));
  return frame;
}

// Tests the same gates as produceFrame(), and the two must change together, or a due time would be
// given for a frame that is not coming. It takes no lock itself.
std::optional<std::chrono::steady_clock::time_point> SimMiroA::frameDueLocked() const {
  // A frame is planned once it may come; without one, only a request can start it.
  if (standby_ || stopped_ || streamState_ == 0 || remaining_ == 0 || !pending_) return std::nullopt;
  return paced_ ? due_ : std::chrono::steady_clock::now();
}

// --- Inspection and steering ---

std::optional<uint16_t> SimMiroA::sensor(uint16_t reg) const {
  // Tells a register that was not written since the last reset from one that holds 0, which
  // sensorValue() cannot.
  std::lock_guard lock(mutex_);
  const auto it = sensor_.find(reg);
  if (it == sensor_.end()) return std::nullopt;
  return it->second;
}

bool SimMiroA::standby() const {
  std::lock_guard lock(mutex_);
  return standby_;
}

uint32_t SimMiroA::framesMade() const {
  std::lock_guard lock(mutex_);
  return made_;
}

std::optional<MiroAFrameSetup> SimMiroA::lastFrame() const {
  std::lock_guard lock(mutex_);
  return last_;
}

void SimMiroA::setPaced(bool paced) {
  {
    std::lock_guard lock(mutex_);
    paced_ = paced;
  }
  // Signalled after the lock is released. An unpaced frame is due at once, so whoever waits for
  // the old due time has to look again.
  signalData();
}

void SimMiroA::setFramePeriod(double micros) {
  {
    std::lock_guard lock(mutex_);
    // Zero or less returns to the period the registers give. A frame already planned keeps its due
    // time.
    framePeriod_ = micros;
  }
  signalData();
}

void SimMiroA::setNoise(bool noise) {
  std::lock_guard lock(mutex_);
  noise_ = noise;
}

void SimMiroA::failBridgeWrite(uint16_t reg, uint16_t value, int libusbError) {
  std::lock_guard lock(mutex_);
  // Holds a single failure, so a second call replaces the first. Register and value are given
  // unmasked.
  failing_ = FailingWrite{reg, value, libusbError};
}

void SimMiroA::setTemperature(double celsius) {
  std::lock_guard lock(mutex_);
  celsius_ = celsius;
}

std::shared_ptr<SimCamera> MakeMiroACamera(uint16_t productId, Identity& identity) {
  // The identity is moved from only after the product matches, so a caller that gets null still
  // has it.
  if (!SimMiroA::IsMiroA(productId)) return nullptr;
  return std::make_shared<SimMiroA>(std::move(identity));
}

}  // namespace kovsim
