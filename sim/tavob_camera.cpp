// The simulated TavoB cameras.
#include "kovsim/tavob.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kovsim/families.h"

namespace kovsim {
namespace {

constexpr uint8_t kRegisterRead = 0x0A;
constexpr uint8_t kFpgaWrite = 0x0B;
constexpr uint8_t kPlainTableWrite = 0x0D;  // a bridge write sent unscrambled

constexpr uint16_t kReadoutWide = 0x0200;
constexpr uint16_t kFrameCount = 0x0A00;
constexpr uint16_t kPortLowFirst = 0x1000;   // 0x10LL: the sensor register's low byte
constexpr uint16_t kPortHighFirst = 0x1100;  // 0x11HH: its high byte; the write takes effect
constexpr uint16_t kResolution = 0x2000;
constexpr uint16_t kTecTarget = 0x2600;
constexpr uint16_t kTecOn = 0x2700;
constexpr uint16_t kFrameLengthHigh = 0x4000;
constexpr uint16_t kFrameLengthLowFirst = 0x5000;
constexpr uint16_t kFrameLengthLowV3 = 0x4100;
constexpr uint16_t kLineLengthFirst = 0x8000;
constexpr uint16_t kLineLengthV3 = 0x4200;
// V3 cameras send nothing unless this is 1.
constexpr uint16_t kTransferGate = 0x5200;
// Low byte: full 512-byte blocks in a line. High byte: what is left over, in units of 8 bytes.
constexpr uint16_t kLineBlocks = 0x5A00;
constexpr uint16_t kBlocksLow = 0x5C00;
constexpr uint16_t kBlocksHigh = 0x5E00;
constexpr uint16_t kTemperature = 0x6000;
constexpr uint16_t kWindowWidth = 0xA200;
constexpr uint16_t kWindowRows = 0xA400;
constexpr uint16_t kWindowX = 0xA600;
constexpr uint16_t kWindowY = 0xA800;
constexpr uint16_t kFooter = 0xE200;
constexpr uint16_t kFooterWide = 0xE400;
constexpr uint16_t kVersion = 0xFEFF;
constexpr uint16_t kChipIdReg = 0xFFFF;

constexpr uint16_t kShutter = 0x57;
constexpr uint16_t kGain = 0x52;
constexpr uint16_t kBlack = 0x1CC;
constexpr uint16_t kFirstRow = 0x2DC;
constexpr uint16_t kExposureStart = 0x05;
// Writing this to kExposureStart through the port arms a long window.
constexpr uint16_t kExposureStartValue = 0x1000;

constexpr double kAmbient = 21.5;
// 64 gain steps make 6 dB, close to a doubling.
constexpr double kGainStepDb = 0.09375;

constexpr uint16_t kMonoProducts[] = {0x106D, 0x1076, 0x11F6, 0x11F7};
constexpr uint16_t kColourProducts[] = {0x106B, 0x1075, 0x11EA, 0x11EB};
// A subset of the two lists above; an ID added only here would not be recognised by IsTavoB().
constexpr uint16_t kV3Products[] = {0x11F6, 0x11F7, 0x11EA, 0x11EB};

// The parameter's type fixes the length at four, so a list of another length does not compile.
bool In(const uint16_t (&list)[4], uint16_t id) {
  return std::find(std::begin(list), std::end(list), id) != std::end(list);
}

}  // namespace

SimTavoB::SimTavoB(Identity identity)
    : SimSensorCamera(std::move(identity), kFrameCount), version_(In(kV3Products, productId()) ? 0x0310 : 0x0120) {
  setRegister(kChipIdReg, kChipId);
  setRegister(kVersion, version_);
}

bool SimTavoB::IsTavoB(uint16_t productId) { return In(kMonoProducts, productId) || In(kColourProducts, productId); }
bool SimTavoB::v3() const { return In(kV3Products, productId()); }
bool SimTavoB::mono() const { return In(kMonoProducts, productId()); }

// version_ also decides the length of a V3 trailer, so this changes the layout of frames planned
// afterwards as well as the version the host reads.
void SimTavoB::setDeviceVersion(uint16_t version) {
  {
    std::lock_guard lock(mutex_);
    version_ = version;
  }
  setRegister(kVersion, version);
}

uint16_t SimTavoB::deviceVersion() const {
  std::lock_guard lock(mutex_);
  return version_;
}

bool SimTavoB::lastFrameLong() const {
  std::lock_guard lock(mutex_);
  return lastLong_;
}

// A running cooler takes the sensor a quarter of the way to its target at every
// reading, else it drifts back to the room's.
uint16_t SimTavoB::readTemperature() {
  std::lock_guard lock(mutex_);
  // The target is in signed tenths: 0xFFCE is -50, meaning -5.0 degrees.
  const double target = fpga(kTecOn) == 1 ? static_cast<int16_t>(fpga(kTecTarget)) / 10.0 : kAmbient;
  celsius_ += (target - celsius_) * 0.25;
  return static_cast<uint16_t>(static_cast<int16_t>(std::lround(celsius_ * 10)));
}

// Refreshes the registers whose answers depend on the moment, then leaves the request to the base.
int SimTavoB::control(const ControlSetup& setup, uint8_t* data) {
  if (setup.request == kRegisterRead && setup.in()) {
    const auto reg = static_cast<uint16_t>(setup.index ^ key());
    if (reg == kTemperature) setRegister(kTemperature, readTemperature());
    // The footer is copied under the lock and stored after its release. Both footer registers
    // return the value that plan() last computed.
    if (reg == kFooter || reg == kFooterWide) {
      uint16_t footer;
      {
        std::lock_guard lock(mutex_);
        footer = footer_;
      }
      setRegister(reg, footer);
    }
  }
  if (setup.request == kPlainTableWrite && !setup.in() && handshaken()) {
    // This family's firmware takes request 0x0D with its register and value as they
    // are, where the common firmware descrambles them: scramble them for it.
    ControlSetup plain = setup;
    // The base applies the key once more, and two equal exclusive ors cancel, so it ends up with
    // the values the host sent. Before the handshake the request passes unchanged.
    plain.index = static_cast<uint16_t>(setup.index ^ key());
    plain.value = static_cast<uint16_t>(setup.value ^ key());
    return SimSensorCamera::control(plain, data);
  }
  return SimSensorCamera::control(setup, data);
}

// Sensor writes come through a port in two bridge writes that must carry the same value. Only
// request 0x0B is looked at, so other writes do not reach the port.
void SimTavoB::onModelAnswered(const Request& r, int result) {
  if (result < 0 || r.code != kFpgaWrite) return;
  // A new frame count withdraws an earlier arming, so the exposure start has to come after it.
  if (r.index == kFrameCount) armed_ = false;
  // Writing a value to 0x10DC and then the same value to 0x1102 sets sensor register 0x02DC. The
  // first half alone changes nothing in the sensor, and a second half with a different value is
  // ignored.
  if ((r.index & 0xFF00) == kPortLowFirst) {
    portPending_ = true;
    portLow_ = r.index & 0xFF;
    portValue_ = r.value;
  } else if ((r.index & 0xFF00) == kPortHighFirst && portPending_ && r.value == portValue_) {
    portPending_ = false;
    const auto reg = static_cast<uint16_t>((r.index & 0xFF) << 8 | portLow_);
    sensor_[reg] = r.value;
    if (reg == kExposureStart && r.value == kExposureStartValue) armed_ = true;
  }
}

// The window's first row tells a long window from a normal one: at resolution 0 it is 8 on V3 and
// 12 on the first cameras, at the other resolutions 1 and 3.
bool SimTavoB::longWindow() const {
  const uint16_t y = fpga(kWindowY);
  if (fpga(kResolution) == 0) return y == (v3() ? 8 : 12);
  return y == (v3() ? 1 : 3);
}

// Footer of a frame whose image starts on time; plan() subtracts the late rows from it. Sample
// width matters only at resolution 0, where V3 gives 17 for wide samples and 15 for narrow ones.
uint32_t SimTavoB::expectedFooter() const {
  const bool wide = fpga(kReadoutWide) == 1;
  switch (fpga(kResolution)) {
    case 0: return v3() ? (wide ? 17 : 15) : (wide ? 20 : 18);
    case 1: return v3() ? 17 : 18;
    default: return v3() ? 15 : 16;
  }
}

bool SimTavoB::flowing() const {
  if (!SimSensorCamera::flowing()) return false;
  if (v3() && fpga(kTransferGate) != 1) return false;
  return !longWindow() || armed_;
}

// Besides returning the plan it sets lateRows_, footer_ and lastLong_, which finishImage(),
// writeTrailer() and the footer registers use afterwards.
std::optional<SimSensorCamera::FramePlan> SimTavoB::plan() {
  const bool isV3 = v3();
  const uint32_t resolution = fpga(kResolution);
  const bool wide = fpga(kReadoutWide) == 1;
  const uint32_t unit = isV3 ? 4 : resolution == 0 ? 8 : 6;
  const uint32_t rows = fpga(kWindowRows);
  // The row count includes the extra rows, so a count no larger than those leaves no image and
  // would wrap in the subtraction below.
  if (rows <= kExtraRows || fpga(kWindowWidth) == 0) return std::nullopt;
  FramePlan p;
  SceneFrame& f = p.scene;
  f.width = uint32_t{fpga(kWindowWidth)} * unit;
  f.height = rows - kExtraRows;
  f.bin = resolution == 0 ? 1 : resolution + 1;
  f.bits = wide ? 12 : 8;
  f.bytesPerSample = wide ? 2 : 1;
  f.mono = mono();
  f.bayer = BayerOrder::RGGB;
  const bool isLong = longWindow();
  if (resolution == 0 && !wide) {
    const uint32_t xOffset = isV3 ? 13 : 10;
    const uint32_t topOffset = isV3 && !isLong ? 35 : 34;
    const uint32_t wx = fpga(kWindowX), top = sensorValue(kFirstRow);
    // On V3 a window start of 113 gives (113 - 13) * 4 = 400.
    f.x = wx >= xOffset ? (wx - xOffset) * unit : 0;
    f.y = top >= topOffset ? top - topOffset : 0;
  }
  if (isV3) {
    // The transfer counts its blocks: a count that does not fit the window sends nothing.
    const uint32_t lineBytes = f.width * f.bytesPerSample;
    const uint16_t perLine = fpga(kLineBlocks);
    // Rounded up, so a partly filled last block counts as a whole one.
    const uint32_t blocks = (lineBytes + 511) / 512;
    const uint32_t total = uint32_t{fpga(kBlocksHigh)} << 16 | fpga(kBlocksLow);
    // A line of 1000 bytes needs the register 0x3D01: one block of 512 plus 61 * 8 = 488. It takes
    // two blocks, so the total must be twice the row count, extra rows included.
    if ((perLine & 0xFF) * 512u + (perLine >> 8) * 8u != lineBytes || total != rows * blocks) return std::nullopt;
  }
  const double ticks = isV3 ? 54.0 : 53.539;
  const uint32_t lineLength = fpga(isV3 ? kLineLengthV3 : kLineLengthFirst);
  const uint32_t frameLength =
      uint32_t{fpga(kFrameLengthHigh)} << 16 | fpga(isV3 ? kFrameLengthLowV3 : kFrameLengthLowFirst);
  const uint32_t shutter = sensorValue(kShutter);
  // A shutter at or beyond the frame length still exposes one line.
  const uint32_t lines = frameLength > shutter ? frameLength - shutter : 1;
  // On V3, 800 exposed lines of 540 ticks last 800 * 540 / 54 = 8000 microseconds.
  f.exposureMicros = lines * double(lineLength) / ticks;
  // The gain code that stands for a gain of exactly 1; lower codes attenuate.
  const double unity = resolution == 0 && wide ? (isV3 ? 256 : 288) : 160;
  f.gain = std::pow(10.0, (sensorValue(kGain) - unity) * kGainStepDb / 20.0);
  const uint32_t black = sensorValue(kBlack);
  f.blackLevel = wide ? (resolution == 0 ? black : black * 4) : black / 4;
  p.periodMicros = frameLength * double(lineLength) / ticks;
  p.extraRows = kExtraRows;
  // The constructor's V3 version 0x0310 is 784, which gives the long trailer. Versions below 768
  // give 20 bytes, in which the base writes only the frame number.
  p.trailerBytes = isV3 ? (version_ >= 768 ? 68 : 20) : 4;
  p.ticksPerMicro = 118.8;
  lateRows_ = isLong ? (isV3 ? kLateRowsV3 : kLateRowsFirst) : 0;
  footer_ = static_cast<uint16_t>(expectedFooter() - lateRows_);
  lastLong_ = isLong;
  armed_ = false;
  return p;
}

// Shifts the rendered image down by the late rows and blanks the gap. The shifted rows run into
// the extra rows that follow the image, so lateRows_ must not exceed the plan's extraRows or the
// copy would reach the trailer.
void SimTavoB::finishImage(const FramePlan& p, uint8_t* image) {
  if (lateRows_ == 0) return;
  // The image starts late: the rows before it carry nothing.
  const size_t row = size_t{p.scene.width} * p.scene.bytesPerSample;
  // Source and destination overlap, which memmove allows and memcpy does not.
  std::memmove(image + row * lateRows_, image, row * p.scene.height);
  std::memset(image, 0, row * lateRows_);
}

// The base must run first because it fills the whole trailer. On the first cameras the footer then
// replaces byte 0, which held the low byte of the frame number.
void SimTavoB::writeTrailer(const FramePlan& p, uint8_t* trailer, uint32_t bytes) {
  SimSensorCamera::writeTrailer(p, trailer, bytes);
  if (!v3() && bytes > 0) trailer[0] = static_cast<uint8_t>(footer_);
}

// Takes over the identity only for a known product; otherwise the caller keeps it.
std::shared_ptr<SimCamera> MakeTavoBCamera(uint16_t productId, Identity& identity) {
  if (!SimTavoB::IsTavoB(productId)) return nullptr;
  return std::make_shared<SimTavoB>(std::move(identity));
}

}  // namespace kovsim
