// The simulated TavoA cameras.
#include "kovsim/tavoa.h"

#include <algorithm>
#include <cmath>

#include "kovsim/families.h"

namespace kovsim {
namespace {

constexpr uint8_t kRegisterRead = 0x0A;
constexpr uint8_t kFpgaWrite = 0x0B;
constexpr uint8_t kHardwareReset = 0x25;
constexpr uint8_t kBulkPairs = 0xDA;

// First generation.
constexpr uint16_t kSampleWidth = 0x0200;
// Modes 0 to 3, larger values counting as 3; planFirst() swaps 0 and 1 for the mono camera.
constexpr uint16_t kModeCode = 0x2000;
// Counts groups of 4 pixels on the new bridge and 8 on the old.
constexpr uint16_t kCropWidth = 0xA200;
constexpr uint16_t kCropHeight = 0xA400;
constexpr uint16_t kCropX = 0xA600;
constexpr uint16_t kCropY = 0xA800;
constexpr uint16_t kTemperature1 = 0x6000;
constexpr uint16_t kTecTarget1 = 0x2600;
constexpr uint16_t kTecState1 = 0x2700;
// A register the first generation never writes: it has no frame counter and runs
// without end while its sensor streams.
constexpr uint16_t kNoCounter = 0xFFFE;

// V4 bridge.
constexpr uint16_t kCounterV4 = 0x0100;
constexpr uint16_t kModeV4 = 0x0400;
constexpr uint16_t kFrameLengthHigh = 0x0500;
constexpr uint16_t kFrameLengthLow = 0x0600;
constexpr uint16_t kLineLengthV4 = 0x0700;
constexpr uint16_t kCropWidthV4 = 0x0800;
constexpr uint16_t kCropHeightV4 = 0x0900;
constexpr uint16_t kCropXV4 = 0x0A00;
constexpr uint16_t kCropYV4 = 0x0B00;
constexpr uint16_t kTemperatureV4 = 0x4000;
constexpr uint16_t kTecOnV4 = 0x4200;
constexpr uint16_t kTecTargetV4 = 0x4300;
constexpr uint16_t kChipIdV4 = 0xFF00;

constexpr uint16_t kVersionReg = 0xFEFF;
constexpr uint16_t kChipId1 = 0xFFFF;

// Sensor registers.
constexpr uint16_t kShutterLow = 0x302C;
constexpr uint16_t kShutterHigh = 0x302D;
// Read in two ways: the first generation compares it with 0xE7, while V4 takes its low byte plus
// one as a multiplier of the frame length.
constexpr uint16_t kLongMode = 0x300E;
// The first of three consecutive registers that hold a 20-bit value, low byte first.
constexpr uint16_t kFrameLength0 = 0x30A9;
constexpr uint16_t kGainLow = 0x300A;
constexpr uint16_t kGainHigh = 0x300B;
// The low two bits are a power of two, for an extra gain of 1, 2, 4 or 8.
constexpr uint16_t kAnalogStep = 0x3012;
constexpr uint16_t kLineLow = 0x3084;
constexpr uint16_t kLineHigh = 0x3085;
constexpr uint16_t kBlack = 0x3042;
constexpr uint16_t kStreaming = 0x3033;
constexpr uint16_t kWindowXLow = 0x3036;
constexpr uint16_t kWindowXHigh = 0x3037;
constexpr uint16_t kWindowYLow = 0x30E0;
constexpr uint16_t kWindowYHigh = 0x30E1;

constexpr uint16_t kStreamOn = 0x20;
constexpr uint32_t kWideBits = 14;
constexpr double kAmbient = 21.5;

// Frame the scene: read-out pixels per sensor pixel by resolution.
constexpr uint32_t kMonoBin[] = {1, 2, 4, 6};
// Colour cameras already bin by 2 at resolution 0, so their first two resolutions share a factor.
constexpr uint32_t kColourBin[] = {2, 2, 4, 6};

// Each sensor register contributes one byte, though the map stores 16 bits: low 0x34 and high 0x12
// give 0x1234.
uint32_t SensorWord(uint16_t low, uint16_t high) { return (low & 0xFFu) | (high & 0xFFu) << 8; }

}  // namespace

// An unknown product gives no kind, which MakeTavoACamera() turns into a null camera.
std::optional<SimTavoA::Kind> SimTavoA::KindOf(uint16_t productId) {
  switch (productId) {
    case 0x12CF:
    case 0x12D0: return Kind::Mono;
    case 0x11FD:
    case 0x11FE: return Kind::Colour;
    case 0x121A:
    case 0x121B: return Kind::ColourV2;
    case 0x143F:
    case 0x1440: return Kind::MonoV4;
    case 0x1433:
    case 0x1434: return Kind::ColourV4;
    default: return std::nullopt;
  }
}

// The base receives its counter register from the kind argument, because kind_ is not yet
// initialised at that point.
SimTavoA::SimTavoA(Identity identity, Kind kind)
    : SimSensorCamera(std::move(identity), kind == Kind::MonoV4 || kind == Kind::ColourV4 ? kCounterV4 : kNoCounter),
      kind_(kind),
      version_(v4() ? 1300 : 1100) {
  setRegister(v4() ? kChipIdV4 : kChipId1, kChipId);
  setRegister(kVersionReg, version_);
  if (!v4()) {
    // Without a counter the frames never run out.
    Request endless;
    // Imitates a write to the counter register that the base was given, so its normal path sets
    // the frames left to kEndless. onAnswered() does not lock, so the guard is taken here.
    endless.code = kFpgaWrite;
    endless.index = kNoCounter;
    endless.value = kEndless;
    std::lock_guard lock(mutex_);
    onAnswered(endless, 0);
  }
}

// Both copies must change together: version_ steers newBridge(), and the register is what the host
// reads.
void SimTavoA::setDeviceVersion(uint16_t version) {
  {
    std::lock_guard lock(mutex_);
    version_ = version;
  }
  setRegister(kVersionReg, version);
}

uint16_t SimTavoA::deviceVersion() const {
  std::lock_guard lock(mutex_);
  return version_;
}

// The initial version of 1100 already counts as new for these two kinds. Setting a version below
// 1024 switches them to the old bridge's width unit, window offsets and trailer. Kind::Colour
// never has the new bridge.
bool SimTavoA::newBridge() const { return (kind_ == Kind::Mono || kind_ == Kind::ColourV2) && version_ >= 1024; }

// The temperature a reading finds: a running cooler takes the sensor a quarter of
// the way to its target at every reading, else it drifts back to the room's.
uint16_t SimTavoA::readTemperature() {
  std::lock_guard lock(mutex_);
  // The cooler's switch and target sit at different addresses on the two generations.
  const bool on = fpga(v4() ? kTecOnV4 : kTecState1) == 1;
  const double target = on ? static_cast<int16_t>(fpga(v4() ? kTecTargetV4 : kTecTarget1)) / 10.0 : kAmbient;
  // From 21.5 degrees towards a target of 1.5 the first reading gives 16.5, returned as 165, and
  // the next 12.75.
  celsius_ += (target - celsius_) * 0.25;
  return static_cast<uint16_t>(static_cast<int16_t>(std::lround(celsius_ * 10)));
}

// A temperature read first refreshes the register, then lets the base answer it, so the host gets
// the value computed for this very request.
int SimTavoA::control(const ControlSetup& setup, uint8_t* data) {
  if (setup.request == kRegisterRead && setup.in()) {
    // The index arrives combined with key() by exclusive or; applying the key again recovers the
    // register.
    const auto reg = static_cast<uint16_t>(setup.index ^ key());
    const uint16_t temperatureReg = v4() ? kTemperatureV4 : kTemperature1;
    // readTemperature() has released mutex_ by the time setRegister() runs.
    if (reg == temperatureReg) setRegister(temperatureReg, readTemperature());
  }
  return SimSensorCamera::control(setup, data);
}

int SimTavoA::answerModel(const ControlSetup& setup, uint8_t* data) {
  (void)data;
  // A reset forgets every sensor value, including the streaming flag, so a first-generation camera
  // stops flowing until that flag is written again. The count of frames left is not touched.
  if (setup.request == kHardwareReset && !setup.in()) {
    sensor_.clear();
    cancelFrame();
    return 0;
  }
  return LIBUSB_ERROR_PIPE;
}

// Unlike on the SefaA cameras, these pairs address sensor registers directly and are not stored as
// bridge registers. Fewer than four bytes left at the end are ignored.
void SimTavoA::onModelAnswered(const Request& r, int result) {
  if (result < 0 || r.in || r.code != kBulkPairs) return;
  for (size_t i = 0; i + 4 <= r.data.size(); i += 4)
    sensor_[static_cast<uint16_t>(r.data[i] | r.data[i + 1] << 8)] =
        static_cast<uint16_t>(r.data[i + 2] | r.data[i + 3] << 8);
}

// The first generation also needs its sensor switched to streaming; V4 relies on the base's
// switches and the frame counter.
bool SimTavoA::flowing() const {
  if (!SimSensorCamera::flowing()) return false;
  return v4() || sensorValue(kStreaming) == kStreamOn;
}

std::optional<SimSensorCamera::FramePlan> SimTavoA::plan() { return v4() ? planV4() : planFirst(); }

// Reads the first generation's registers into a frame plan. An empty window is not refused here;
// produceFrame() discards a plan of zero width or height.
std::optional<SimSensorCamera::FramePlan> SimTavoA::planFirst() {
  FramePlan p;
  SceneFrame& f = p.scene;
  const bool isNew = newBridge();
  const uint32_t k = isNew ? 4 : 8;
  // The mono camera numbers its two largest modes the other way round.
  const uint16_t code = fpga(kModeCode);
  uint32_t resolution = code;
  // The exclusive or swaps codes 0 and 1 and the condition leaves higher codes alone.
  if (kind_ == Kind::Mono && code < 2) resolution = code ^ 1;
  // Keeps the index within the four-entry bin tables.
  resolution = std::min<uint32_t>(resolution, 3);
  f.width = uint32_t{fpga(kCropWidth)} * k;
  f.height = fpga(kCropHeight);
  // The two largest resolutions take the window's place from the sensor, the smaller ones from the
  // bridge's crop registers.
  if (resolution < 2) {
    const bool mono0 = kind_ == Kind::Mono && resolution == 0;
    const uint32_t xo = mono0 ? 96 : 48;
    const uint32_t xs = sensorValue(kWindowXLow) | uint32_t{sensorValue(kWindowXHigh) & 0x3Fu} << 8;
    const uint32_t ys = sensorValue(kWindowYLow) | uint32_t{sensorValue(kWindowYHigh)} << 8;
    // The new bridge's windows start one sensor row group later at the mono camera's
    // second resolution and the second colour camera's first.
    const bool late =
        isNew && ((kind_ == Kind::Mono && resolution == 1) || (kind_ == Kind::ColourV2 && resolution == 0));
    const uint32_t first = late ? 1 : 0;
    f.x = xs > xo ? xs - xo : 0;
    // A late window with a start of 101 lies at (101 - 1) * 4 = 400. Starts at or below the first
    // row give 0 instead of wrapping.
    f.y = ys > first ? (ys - first) * (mono0 ? 8 : 4) : 0;
  } else {
    // A crop start of 54 on the new bridge gives (54 - 4) * 4 = 200.
    f.x = fpga(kCropX) > 4 ? (fpga(kCropX) - 4u) * k : 0;
    f.y = fpga(kCropY) > 10 ? fpga(kCropY) - 10u : 0;
  }
  f.bin = (mono() ? kMonoBin : kColourBin)[resolution];
  const bool wide = fpga(kSampleWidth) == 1;
  f.bits = wide ? kWideBits : 8;
  f.bytesPerSample = wide ? 2 : 1;
  f.mono = mono();
  f.bayer = BayerOrder::RGGB;
  // Exposure in lines of the sensor's line length at 60 MHz.
  const uint32_t lineLength = std::max<uint32_t>(SensorWord(sensorValue(kLineLow), sensorValue(kLineHigh)), 1);
  const uint32_t shutter = SensorWord(sensorValue(kShutterLow), sensorValue(kShutterHigh));
  const uint32_t frameLength = SensorWord(sensorValue(kFrameLength0), sensorValue(kFrameLength0 + 1)) |
                               uint32_t{sensorValue(kFrameLength0 + 2) & 0xFu} << 16;
  // In long mode the frame length counts thousands of lines and the shutter register is ignored,
  // so the exposure fills the whole frame.
  const bool longMode = sensorValue(kLongMode) == 0xE7;
  const double frameLines = longMode ? frameLength * 1000.0 : frameLength;
  const double lines = longMode ? frameLines : (frameLength > shutter ? frameLength - shutter : 1);
  // With 600 clocks a line, a frame of 2000 lines and a shutter of 500, the exposure is 1500 * 600
  // / 60 = 15000 microseconds and the period 20000.
  f.exposureMicros = lines * lineLength / 60.0;
  p.periodMicros = frameLines * lineLength / 60.0;
  const uint32_t gainCode = (sensorValue(kGainLow) & 0xFFu) | (sensorValue(kGainHigh) & 7u) << 8;
  // Code 1024 gives a gain of 2, and an analog step of 1 doubles that to 4. The code stops at
  // 2047, so the divisor is at least 1.
  f.gain = 2048.0 / (2048.0 - std::min<uint32_t>(gainCode, 2047)) * double(1u << (sensorValue(kAnalogStep) & 3));
  const uint32_t black = sensorValue(kBlack) & 0xFF;
  // The black level follows the sample scale: a register of 40 becomes 640 in 14 bits and 10 in 8
  // bits, the same factor of 64 that separates the two depths.
  f.blackLevel = wide ? black * 16 : black / 4;
  // 68 bytes selects the base's long layout with its counter; 12 bytes carries only the frame
  // number.
  p.trailerBytes = kind_ != Kind::Colour && isNew ? 68 : 12;
  p.ticksPerMicro = 100;
  return p;
}

// Same outline as planFirst(), but the width unit is fixed at 4 and frame length and line length
// come from the bridge instead of the sensor.
std::optional<SimSensorCamera::FramePlan> SimTavoA::planV4() {
  FramePlan p;
  SceneFrame& f = p.scene;
  const uint32_t resolution = std::min<uint32_t>(fpga(kModeV4), 3);
  f.width = uint32_t{fpga(kCropWidthV4)} * 4;
  f.height = fpga(kCropHeightV4);
  if (resolution < 2) {
    const uint32_t xs = sensorValue(kWindowXLow) | uint32_t{sensorValue(kWindowXHigh) & 0x3Fu} << 8;
    const uint32_t ys = sensorValue(kWindowYLow) | uint32_t{sensorValue(kWindowYHigh) & 0x3Fu} << 8;
    // At resolution 0 the window's start register is one higher than at resolution 1 for the same
    // place.
    const uint32_t first = resolution == 0 ? 1 : 0;
    f.x = xs > 48 ? xs - 48 : 0;
    f.y = ys > first ? (ys - first) * 4 : 0;
  } else {
    f.x = fpga(kCropXV4) > 4 ? (fpga(kCropXV4) - 4u) * 4 : 0;
    f.y = fpga(kCropYV4) > 10 ? fpga(kCropYV4) - 10u : 0;
  }
  f.bin = (mono() ? kMonoBin : kColourBin)[resolution];
  const bool wide = fpga(kSampleWidth) == 1;
  f.bits = wide ? kWideBits : 8;
  f.bytesPerSample = wide ? 2 : 1;
  f.mono = mono();
  f.bayer = BayerOrder::RGGB;
  // The bridge counts the frame length (in steps of divider + 1) and the line time.
  const uint32_t lineLength = std::max<uint32_t>(fpga(kLineLengthV4), 1);
  // 64 bits are needed because a 32-bit length is multiplied by up to 256. A length of 1000 with a
  // long mode of 3 becomes 4000 lines, while the shutter is subtracted unscaled.
  const uint64_t frameLength =
      (uint64_t{fpga(kFrameLengthHigh)} << 16 | fpga(kFrameLengthLow)) * ((sensorValue(kLongMode) & 0xFFu) + 1);
  const uint32_t shutter = SensorWord(sensorValue(kShutterLow), sensorValue(kShutterHigh));
  const double lines = frameLength > shutter ? double(frameLength - shutter) : 1.0;
  f.exposureMicros = lines * lineLength / 48.0;
  // 4000 lines of 480 clocks last 40000 microseconds.
  p.periodMicros = double(frameLength) * lineLength / 48.0;
  const uint32_t gainCode = (sensorValue(kGainLow) & 0xFFu) | (sensorValue(kGainHigh) & 7u) << 8;
  f.gain = 2048.0 / (2048.0 - std::min<uint32_t>(gainCode, 2047));
  const uint32_t black = sensorValue(kBlack) & 0xFF;
  f.blackLevel = wide ? black * 16 : black / 4;
  p.trailerBytes = 68;
  p.ticksPerMicro = 180;
  return p;
}

// Leaves the identity untouched when the product is not one of these cameras.
std::shared_ptr<SimCamera> MakeTavoACamera(uint16_t productId, Identity& identity) {
  const std::optional<SimTavoA::Kind> kind = SimTavoA::KindOf(productId);
  if (!kind) return nullptr;
  return std::make_shared<SimTavoA>(std::move(identity), *kind);
}

}  // namespace kovsim
