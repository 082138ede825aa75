// The simulated TavoD cameras.
#include "kovsim/tavod.h"

#include <algorithm>
#include <cmath>

#include "kovsim/families.h"

namespace kovsim {
namespace {

// Request codes. The two single writes carry register and value in the setup packet, the bulk form
// carries them as data.
constexpr uint8_t kFpgaWrite = 0x0B;
constexpr uint8_t kTableWrite = 0x0D;
constexpr uint8_t kHwBulk = 0x22;
constexpr uint8_t kFeatureRequest = 0x10;
constexpr uint16_t kTripleFpga = 0x02BA;

// Bridge registers in this range are windows onto the sensor, one for each page: the register less
// 0x1000 is the page number.
constexpr uint16_t kSensorPage0 = 0x1000;
constexpr uint16_t kSensorPageLast = 0x1005;

constexpr uint16_t kRun = 0xEE00;
constexpr uint16_t kWideFlag = 0x0200;
constexpr uint16_t kVersionReg = 0xFEFF;
constexpr uint16_t kOpenVersionReg = 0xFE00;

// The registers that differ between the bridges.
struct Map {
  // One table for each bridge, so that the rest of the code reads registers through a Map and
  // needs few branches on v4_. chipId is the value that chipReg reads, the others are register
  // addresses.
  uint16_t chipReg, chipId, frameCount, width, height, startX, mode, lineLength, frameHigh, frameLow, temperature,
      tecOn, tecTarget;
};
constexpr Map kFirst{.chipReg = 0xFFFF,
                     .chipId = SimTavoD::kChipId,
                     .frameCount = 0x0A00,
                     .width = 0xA200,
                     .height = 0xA400,
                     .startX = 0xA600,
                     .mode = 0x2000,
                     .lineLength = 0x8000,
                     .frameHigh = 0x4000,
                     .frameLow = 0x5000,
                     .temperature = 0x6000,
                     .tecOn = 0x2700,
                     .tecTarget = 0x2600};
constexpr Map kV4{.chipReg = 0xFF00,
                  .chipId = SimTavoD::kChipIdV4,
                  .frameCount = 0x0100,
                  .width = 0x0800,
                  .height = 0x0900,
                  .startX = 0x0A00,
                  .mode = 0x0400,
                  .lineLength = 0x0700,
                  .frameHigh = 0x0500,
                  .frameLow = 0x0600,
                  .temperature = 0x4000,
                  .tecOn = 0x4200,
                  .tecTarget = 0x4300};

// Sensor registers.
constexpr uint16_t kStandby = 0x0200;  // bit 0
constexpr uint16_t kShutter0 = 0x0207, kShutter1 = 0x0208;
constexpr uint16_t kFirstRow0 = 0x020E, kFirstRow1 = 0x020F;
constexpr uint16_t kBlack0 = 0x024A, kBlack1 = 0x024B;
constexpr uint16_t kGain0 = 0x0275, kGain1 = 0x0276;
constexpr uint32_t kFirstRow = 51;

constexpr double kTicksPerMicro = 36;
constexpr double kAmbient = 21.5;
constexpr double kCoolingStep = 0.2;  // degC per request answered
constexpr uint32_t kTrailer = 68;
constexpr double kCounterMHz = 100;

// Per resolution: pixels binned into one, and the crop's column origin on each bridge.
struct Mode {
  // Pixels merged along each axis. It also divides the row offset in plan().
  uint32_t bin;
  uint32_t origin, originV4;
};
// Indexed by the mode register. The first two entries are both unbinned and differ only in the
// column origin.
constexpr Mode kModes[5] = {{1, 72, 72}, {1, 732, 732}, {2, 36, 36}, {3, 24, 28}, {9, 8, 12}};

bool V4Product(uint16_t id) { return id == 0x1473 || id == 0x1474; }

}  // namespace

// The base is built before v4_, so the product id is tested a second time here instead of reading
// the member.
SimTavoD::SimTavoD(const Identity& identity)
    : SimSensorCamera(identity, V4Product(identity.descriptor.idProduct) ? kV4.frameCount : kFirst.frameCount),
      v4_(V4Product(identity.descriptor.idProduct)) {
  const Map& m = v4_ ? kV4 : kFirst;
  setRegister(m.chipReg, m.chipId);
  setRegister(kVersionReg, kVersion);
  if (v4_) setRegister(kOpenVersionReg, kVersion);
  // Taken after the setRegister calls, so that it covers just moveTemperature(), which changes
  // celsius_ and stores the first reading.
  std::lock_guard lock(mutex_);
  moveTemperature();
}

bool SimTavoD::IsTavoD(uint16_t id) { return id == 0x1258 || id == 0x1259 || V4Product(id); }

int SimTavoD::answerModel(const ControlSetup& setup, uint8_t* data) {
  // One byte is written, so a request with no room for it falls through to the stall below, as
  // does every other request here.
  if (v4_ && setup.in() && setup.request == kFeatureRequest && setup.length >= 1) {
    data[0] = kFeatureLevel;
    return 1;
  }
  return LIBUSB_ERROR_PIPE;
}

void SimTavoD::bridgeWrite(uint16_t reg, uint16_t value) {
  if (reg < kSensorPage0 || reg > kSensorPageLast) return;
  // The value's high byte is the register in the page and its low byte the data. Writing 0x0E33 to
  // 0x1002 stores 0x33 under 0x020E, the low byte of the first row.
  sensor_[static_cast<uint16_t>((reg - kSensorPage0) << 8 | value >> 8)] = value & 0xFF;
}

void SimTavoD::moveTemperature() {
  const Map& m = v4_ ? kV4 : kFirst;
  const bool cooling = fpga(m.tecOn) == 1;
  // The target is signed, in tenths of a degree: 0xFF9C is -100, so -10.0.
  const double target = cooling ? static_cast<int16_t>(fpga(m.tecTarget)) / 10.0 : kAmbient;
  // Within one step the value lands on the target. Stepping on would make it swing around the
  // target for good.
  if (std::fabs(target - celsius_) <= kCoolingStep)
    celsius_ = target;
  else
    celsius_ += target > celsius_ ? kCoolingStep : -kCoolingStep;
  // Rounded to tenths and passed through int16_t, so that a reading below zero keeps its two's
  // complement bits.
  storeRegister(m.temperature, static_cast<uint16_t>(static_cast<int16_t>(std::lround(celsius_ * 10))));
}

void SimTavoD::onModelAnswered(const Request& r, int result) {
  if (result >= 0 && !r.in) {
    // Little-endian. The bulk loop below runs only while six whole bytes remain, so word(i + 4)
    // stays inside the data and a cut-off last triple is ignored.
    const auto word = [&r](size_t i) { return static_cast<uint16_t>(r.data[i] | r.data[i + 1] << 8); };
    if (r.code == kFpgaWrite || r.code == kTableWrite) bridgeWrite(r.index, r.value);
    // The base took the bridge registers of a triple table; the sensor port is the board's own.
    if (r.code == kHwBulk && v4_)
      for (size_t i = 0; i + 6 <= r.data.size(); i += 6)
        if (word(i) == kTripleFpga) bridgeWrite(word(i + 2), word(i + 4));
  }
  // Reads and failed requests count too, so a host that merely polls sees progress. From 21.5 to
  // -10.0 takes 158 requests.
  moveTemperature();
}

std::optional<SimSensorCamera::FramePlan> SimTavoD::plan() {
  const Map& m = v4_ ? kV4 : kFirst;
  // The standby register must have been written at least once. A sensor that nobody has set up
  // does not count as awake.
  if (fpga(kRun) != 1 || !sensor_.count(kStandby) || (sensorValue(kStandby) & 1) != 0) return std::nullopt;
  // The first bridge's mode code is 0 for both unbinned resolutions; their crops
  // differ in the column origin only, which counts from the sensor's edge either way.
  const uint32_t index = std::min<uint32_t>(fpga(m.mode), 4);
  // On the first bridge code 1 is folded into entry 0. The clamp to 4 above keeps a larger code
  // inside kModes.
  const Mode& mode = kModes[v4_ ? index : index == 1 ? 0 : index];
  const bool wide = fpga(kWideFlag) == 1;
  FramePlan p;
  SceneFrame& s = p.scene;
  // The register counts groups of four pixels: 1560 means 6240.
  s.width = uint32_t{fpga(m.width)} * 4;
  s.height = fpga(m.height);
  s.bin = mode.bin;
  s.bits = wide ? 12 : 8;
  s.bytesPerSample = wide ? 2 : 1;
  s.bayer = BayerOrder::RGGB;
  const uint32_t start = uint32_t{fpga(m.startX)} * 4;
  const uint32_t origin = v4_ ? mode.originV4 : mode.origin;
  // Both are unsigned, so a start left of the origin has to become 0 and not wrap. In mode 2 a
  // register of 20 gives 80 - 36 = 44.
  s.x = start > origin ? start - origin : 0;
  const uint32_t row = sensorValue(kFirstRow0) | (sensorValue(kFirstRow1) & 0x0F) << 8;
  // Sensor rows become binned rows: row 151 with bin 2 gives (151 - 51) / 2 = 50.
  s.y = row > kFirstRow ? (row - kFirstRow) / mode.bin : 0;

  const double lineLength = fpga(m.lineLength);
  const uint32_t frame = uint32_t{fpga(m.frameHigh)} << 16 | fpga(m.frameLow);
  const uint32_t shutter = sensorValue(kShutter0) | (sensorValue(kShutter1) & (v4_ ? 0xFF : 0x0F)) << 8;
  // The shutter register holds the line where exposure starts, so a larger value means a shorter
  // exposure, with one line as the least. Frame 3000, shutter 1000 and line length 720 give 2000 *
  // 720 / 36 = 40000 microseconds.
  const uint32_t lines = frame > shutter ? frame - shutter : 1;
  s.exposureMicros = lines * lineLength / kTicksPerMicro;
  p.periodMicros = frame * lineLength / kTicksPerMicro;
  const uint32_t code = sensorValue(kGain0) | (sensorValue(kGain1) & 0x0F) << 8;
  // Code 0 is gain 1 and code 3276 is 4095 / 819 = 5. The floor of 1 avoids a division by zero at
  // code 4095.
  s.gain = 4095.0 / std::max(1.0, 4095.0 - code);
  const uint32_t black = sensorValue(kBlack0) | (sensorValue(kBlack1) & 7) << 8;
  // The register is on the 12-bit scale, so 8-bit frames drop four bits: 240 becomes 15.
  s.blackLevel = wide ? black : black >> 4;
  p.trailerBytes = kTrailer;
  p.ticksPerMicro = kCounterMHz;
  return p;
}

// Returns null for a product id that IsTavoD() rejects and leaves identity untouched in that case.
std::shared_ptr<SimCamera> MakeTavoDCamera(uint16_t productId, Identity& identity) {
  if (!SimTavoD::IsTavoD(productId)) return nullptr;
  return std::make_shared<SimTavoD>(std::move(identity));
}

}  // namespace kovsim
