// The simulated SefaA cameras.
#include "kovsim/sefaa.h"

#include <algorithm>
#include <cmath>

#include "kovsim/families.h"

namespace kovsim {
namespace {

constexpr uint8_t kFpgaWrite = 0x0B;
constexpr uint8_t kTableWrite = 0x0D;
constexpr uint8_t kBulkPairs = 0xDA;
constexpr uint8_t kHwBulk = 0x22;
constexpr uint16_t kTripleFpga = 0x02BA;

constexpr uint16_t kSensorPage0 = 0x1000;
constexpr uint16_t kSensorPageLast = 0x100A;

constexpr uint16_t kChipRegister = 0xFFFF;
constexpr uint16_t kRun = 0xEE00;
constexpr uint16_t kWideFlag = 0x0200;

// The registers that differ between the boards.
struct Map {
  // Width and startX count groups of four pixels, tecTarget and temperature are signed tenths of a
  // degree, and frameHigh with frameLow form one 32-bit line count.
  uint16_t frameCount, width, height, startX, resolution, lineLength, frameHigh, frameLow, lowNoise, temperature,
      tecPower, tecTarget, version;
  // The constructor seeds the version register with this; setVersion() can replace it later.
  uint16_t versionValue;
};
constexpr Map kFirst{.frameCount = 0x0A00,
                     .width = 0xA200,
                     .height = 0xA400,
                     .startX = 0xA600,
                     .resolution = 0x2000,
                     .lineLength = 0x8000,
                     .frameHigh = 0x4000,
                     .frameLow = 0x5000,
                     .lowNoise = 0xDF00,
                     .temperature = 0x8800,
                     .tecPower = 0x4700,
                     .tecTarget = 0x4800,
                     .version = 0xFEFF,
                     .versionValue = 0x0130};
// The same address can mean different things on the two boards: 0x0A00 is the frame count in
// kFirst but startX here, and 0x4000 is frameHigh there but the thermometer here. Code must
// therefore pick the map by v4_ before it interprets a register.
constexpr Map kV4{.frameCount = 0x0100,
                  .width = 0x0800,
                  .height = 0x0900,
                  .startX = 0x0A00,
                  .resolution = 0x0400,
                  .lineLength = 0x0700,
                  .frameHigh = 0x0500,
                  .frameLow = 0x0600,
                  .lowNoise = 0x1FDF,
                  .temperature = 0x4000,
                  .tecPower = 0x4200,
                  .tecTarget = 0x4300,
                  .version = 0xFE00,
                  .versionValue = 0x0420};
constexpr uint16_t kTecVoltage = 0x4600;  // V4: the cooler's voltage
constexpr uint16_t kTecVoltageValue = 0x0180;

// Sensor registers, page << 8 | register.
constexpr uint16_t kStandby = 0x0000;  // bit 0
// Together a 14-bit row: eight low bits, then six from the second register.
constexpr uint16_t kVStart0 = 0x0022, kVStart1 = 0x0023;
// Together a 15-bit value that counts pairs of lines, so plan() doubles it.
constexpr uint16_t kShs0 = 0x0005, kShs1 = 0x0006;
constexpr uint16_t kGain0 = 0x003D, kGain1 = 0x003E;

// Where a window starts, per resolution: the bridge's column offset and the sensor's
// row offset.
constexpr uint32_t kColumnOffset[] = {8, 12, 10};
// Given in sensor rows, so plan() subtracts it before dividing by the bin factor.
constexpr uint32_t kRowOffset[] = {59, 61, 63};

// Clocks per microsecond, so a clock count divided by it is a time in microseconds.
constexpr double kClockMHz = 72;
constexpr double kAmbient = 21.5;
constexpr double kCoolingStep = 0.2;  // degC per request answered
constexpr uint32_t kTrailer = 68;
constexpr uint32_t kWideBits = 14;

constexpr uint16_t kFirstProducts[] = {0x12E4, 0x12E5};
constexpr uint16_t kV4Products[] = {0x15D1, 0x15D2};

bool IsV4(uint16_t id) {
  return std::find(std::begin(kV4Products), std::end(kV4Products), id) != std::end(kV4Products);
}

}  // namespace

// The base is built before v4_ exists, so the product ID is tested separately to choose the frame
// count register.
SimSefaA::SimSefaA(const Identity& identity)
    : SimSensorCamera(identity, IsV4(identity.descriptor.idProduct) ? kV4.frameCount : kFirst.frameCount),
      v4_(IsV4(identity.descriptor.idProduct)) {
  const Map& m = v4_ ? kV4 : kFirst;
  setRegister(kChipRegister, kChipId);
  setRegister(m.version, m.versionValue);
  if (v4_) setRegister(kTecVoltage, kTecVoltageValue);
  // The thermometer is a register that the camera keeps up to date, not a fixed answer.
  std::lock_guard lock(mutex_);
  // Fills the temperature register once, so a read before any other request already finds a value.
  // The method works on shared state without locking, hence the guard above.
  moveTemperature();
}

bool SimSefaA::IsSefaA(uint16_t productId) {
  return IsV4(productId) ||
         std::find(std::begin(kFirstProducts), std::end(kFirstProducts), productId) != std::end(kFirstProducts);
}

void SimSefaA::setVersion(uint16_t version) { setRegister(v4_ ? kV4.version : kFirst.version, version); }
void SimSefaA::setChipId(uint16_t id) { setRegister(kChipRegister, id); }

// Bridge registers 0x1000 to 0x100A are windows onto sensor pages 0 to 10. The value's high byte
// is the register within the page and its low byte the data: 0x3D12 written to 0x1000 stores 0x12
// at sensor register 0x003D. Other addresses are ignored here.
void SimSefaA::bridgeWrite(uint16_t reg, uint16_t value) {
  if (reg < kSensorPage0 || reg > kSensorPageLast) return;
  const auto page = static_cast<uint16_t>(reg - kSensorPage0);
  sensor_[static_cast<uint16_t>(page << 8 | value >> 8)] = value & 0xFF;
}

// Needs mutex_ held. It moves the sensor one fixed step towards the cooler's target, or towards
// room temperature when the cooler is off.
void SimSefaA::moveTemperature() {
  const Map& m = v4_ ? kV4 : kFirst;
  const bool cooling = fpga(m.tecPower) == 1;
  // The signed cast keeps targets below zero: 0xFF9C is -100, which is -10.0 degrees.
  const double target = cooling ? static_cast<int16_t>(fpga(m.tecTarget)) / 10.0 : kAmbient;
  // Within one step the target is taken exactly; otherwise the value would swing around it.
  if (std::fabs(target - celsius_) <= kCoolingStep)
    celsius_ = target;
  else
    celsius_ += target > celsius_ ? kCoolingStep : -kCoolingStep;
  storeRegister(m.temperature, static_cast<uint16_t>(static_cast<int16_t>(std::lround(celsius_ * 10))));
}

// Runs at the end of the base's onAnswered(), which has already handled the codes common to all
// models. Only successful outgoing writes change registers here.
void SimSefaA::onModelAnswered(const Request& r, int result) {
  if (result >= 0 && !r.in) {
    const auto word = [&r](size_t i) { return static_cast<uint16_t>(r.data[i] | r.data[i + 1] << 8); };
    switch (r.code) {
      case kFpgaWrite:
      case kTableWrite: bridgeWrite(r.index, r.value); break;
      // Each pair is both stored as a bridge register and offered to the sensor pages. A
      // first-board frame count is also replayed through the base as a single write, which calls
      // this method again; 0x0A00 lies outside the sensor pages, so that inner call only adds a
      // temperature step.
      case kBulkPairs:
        // (register, value) pairs, little-endian.
        for (size_t i = 0; i + 4 <= r.data.size(); i += 4) {
          const uint16_t reg = word(i), value = word(i + 2);
          storeRegister(reg, value);
          bridgeWrite(reg, value);
          // A frame count in the bulk counts as the single write would.
          if (!v4_ && reg == kFirst.frameCount)
            SimSensorCamera::onAnswered(Request{.code = kFpgaWrite, .value = value, .index = reg}, 0);
        }
        break;
      case kHwBulk:
        // The base took the bridge registers; the sensor pages are the board's own.
        for (size_t i = 0; i + 6 <= r.data.size(); i += 6)
          if (word(i) == kTripleFpga) bridgeWrite(word(i + 2), word(i + 4));
        break;
      default: break;
    }
  }
  // Outside the check on result, so failed requests and reads advance the temperature as well.
  moveTemperature();
}

// Builds the next frame's description from the current registers, or nothing while the camera is
// not running or its window is empty.
std::optional<SimSensorCamera::FramePlan> SimSefaA::plan() {
  const Map& m = v4_ ? kV4 : kFirst;
  // A sensor register never written reads as 0, so a sensor whose standby bit was never set counts
  // as awake.
  if (fpga(kRun) != 1 || (sensorValue(kStandby) & 1) != 0) return std::nullopt;
  // The clamp also keeps the index inside the two three-entry offset tables.
  const uint32_t resolution = std::min<uint32_t>(fpga(m.resolution), 2);
  const bool wide = fpga(kWideFlag) == 1;
  FramePlan p;
  SceneFrame& s = p.scene;
  s.width = uint32_t{fpga(m.width)} * 4;
  s.height = fpga(m.height);
  if (s.width == 0 || s.height == 0) return std::nullopt;
  s.bin = resolution + 1;
  s.bits = wide ? kWideBits : 8;
  s.bytesPerSample = wide ? 2 : 1;
  s.bayer = BayerOrder::RGGB;

  // The window's place in read-out pixels.
  const uint32_t v = sensorValue(kVStart0) | (sensorValue(kVStart1) & 0x3F) << 8;
  // With resolution 1 and a start row of 261 this gives (261 - 61) / 2 = 100. Starts at or before
  // the offset become 0, because the unsigned subtraction would wrap.
  s.y = v > kRowOffset[resolution] ? (v - kRowOffset[resolution]) / (resolution + 1) : 0;
  const uint32_t start = uint32_t{fpga(m.startX)} * 4;
  s.x = start > kColumnOffset[resolution] ? start - kColumnOffset[resolution] : 0;

  // Exposure: the frame's lines less the shutter start's, in lines of the line length.
  const double clock = fpga(m.lowNoise) == 1 ? kClockMHz / 2 : kClockMHz;
  const double lineLength = fpga(m.lineLength);
  const uint32_t frame = uint32_t{fpga(m.frameHigh)} << 16 | fpga(m.frameLow);
  const uint32_t shutter = (sensorValue(kShs0) | (sensorValue(kShs1) & 0x7F) << 8) * 2;
  // A shutter start at or past the frame's end still leaves one line of exposure.
  const uint32_t lines = frame > shutter ? frame - shutter : 1;
  // With 720 clocks a line, 1000 frame lines, a shutter start of 200 lines and the full clock, the
  // exposure is 800 * 720 / 72 = 8000 microseconds and the period 10000.
  s.exposureMicros = lines * lineLength / clock;
  p.periodMicros = frame * lineLength / clock;
  const uint32_t code = sensorValue(kGain0) | (sensorValue(kGain1) & 0x0F) << 8;
  // Code 0 is a gain of 1 and code 2730 gives 4095 / 1365 = 3. The lower bound of 1 avoids a
  // division by zero at code 4095.
  s.gain = 4095.0 / std::max(1.0, 4095.0 - code);
  p.trailerBytes = kTrailer;
  return p;
}

// The identity is moved from only after the ID matches, so on a null result the caller still has
// it intact.
std::shared_ptr<SimCamera> MakeSefaACamera(uint16_t productId, Identity& identity) {
  if (!SimSefaA::IsSefaA(productId)) return nullptr;
  return std::make_shared<SimSefaA>(std::move(identity));
}

}  // namespace kovsim
