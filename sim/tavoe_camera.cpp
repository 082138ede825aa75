// The simulated TavoE cameras.
#include "kovsim/tavoe.h"

#include <algorithm>
#include <cmath>

#include "kovsim/families.h"

namespace kovsim {
namespace {

constexpr uint8_t kFpgaWrite = 0x0B;
constexpr uint8_t kTableWrite = 0x0D;
// Carries any number of register and value pairs as data, four bytes for each pair.
constexpr uint8_t kBulkPairs = 0xDA;
constexpr uint8_t kHwBulk = 0x22;
constexpr uint16_t kTripleFpga = 0x02BA;

// Windows onto the sensor's pages, as many as the sensor has register pages in use here: 0x1000 is
// page 0 and 0x100A page 10.
constexpr uint16_t kSensorPage0 = 0x1000;
constexpr uint16_t kSensorPageLast = 0x100A;

constexpr uint16_t kRun = 0xEE00;
constexpr uint16_t kWideFlag = 0x0200;
constexpr uint16_t kVersion = 0xFEFF;
constexpr uint16_t kGpsProbe = 0x6F00;
constexpr uint16_t kNoGps = 0x9999;

// The registers that differ between the boards.
struct Map {
  uint16_t chipId, frameCount, width, height, startX, resolution, lineLength, frameHigh, frameLow, temperature,
      tecPower, tecTarget;
  // Unlike its neighbours a value and not an address: what the kVersion register reads until
  // setVersion() replaces it.
  uint16_t version;
};
constexpr Map kFirst{.chipId = 0xFFFF,
                     .frameCount = 0x0A00,
                     .width = 0xA200,
                     .height = 0xA400,
                     .startX = 0xA600,
                     .resolution = 0x2000,
                     .lineLength = 0x8000,
                     .frameHigh = 0x4000,
                     .frameLow = 0x5000,
                     .temperature = 0x8800,
                     .tecPower = 0x4700,
                     .tecTarget = 0x4800,
                     .version = 0x0110};
constexpr Map kV4{.chipId = 0xFF00,
                  .frameCount = 0x0100,
                  .width = 0x0800,
                  .height = 0x0900,
                  .startX = 0x0A00,
                  .resolution = 0x0400,
                  .lineLength = 0x0700,
                  .frameHigh = 0x0500,
                  .frameLow = 0x0600,
                  .temperature = 0x4000,
                  .tecPower = 0x4200,
                  .tecTarget = 0x4300,
                  .version = 0x0520};

// Sensor registers, page << 8 | register.
constexpr uint16_t kStandby = 0x0000;  // bit 0
constexpr uint16_t kMode = 0x0001;     // bit 0: one-line shutter steps at full resolution
constexpr uint16_t kVStart0 = 0x0008, kVStart1 = 0x0009;
constexpr uint16_t kShs0 = 0x0018, kShs1 = 0x0019;
constexpr uint16_t kGain0 = 0x0030, kGain1 = 0x0031;
constexpr uint16_t kCropX0 = 0x00A8, kCropX1 = 0x00A9;

constexpr double kClockMHz = 72;
constexpr double kAmbient = 21.5;
constexpr double kCoolingStep = 0.2;  // degC per request answered

constexpr uint32_t kShortTrailer = 68;
constexpr uint32_t kGpsTrailer = 132;

// What sets one product apart: which Map it uses, whether it has a colour filter and whether it
// can append GPS data.
struct Product {
  uint16_t id;
  bool v4, mono, gps;
};
// A product needs a row here to be accepted by IsTavoE(). The constructor takes its flags from the
// same row.
constexpr Product kProducts[] = {
    {0x12BF, false, true, false},  {0x12C0, false, true, false}, {0x12B7, false, false, false},
    {0x12B8, false, false, false}, {0x1428, true, true, false},  {0x1429, true, true, false},
    {0x1647, true, true, true},    {0x1648, true, true, true},   {0x13DA, true, false, false},
    {0x13DB, true, false, false},
};

Product Find(uint16_t id) {
  for (const Product& p : kProducts)
    if (p.id == id) return p;
  // An unknown id gets the first board, in colour and without GPS. This hides a missing row, so
  // ask IsTavoE() whether the id belongs to the family.
  return {id, false, false, false};
}

void Put16(uint8_t* at, uint16_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}

// A time record: year, month and day as tens and units digits, then hour, minute and
// second bytes and the three sub-second u16 fields.
void PutTime(uint8_t* at, const uint16_t t[9]) {
  // Only the last two digits of the year fit: 2024 gives 2 and 4. The record fills 15 bytes: six
  // digits, three plain bytes and three words.
  at[0] = static_cast<uint8_t>(t[0] / 10 % 10);
  at[1] = static_cast<uint8_t>(t[0] % 10);
  at[2] = static_cast<uint8_t>(t[1] / 10);
  at[3] = static_cast<uint8_t>(t[1] % 10);
  at[4] = static_cast<uint8_t>(t[2] / 10);
  at[5] = static_cast<uint8_t>(t[2] % 10);
  at[6] = static_cast<uint8_t>(t[3]);
  at[7] = static_cast<uint8_t>(t[4]);
  at[8] = static_cast<uint8_t>(t[5]);
  Put16(at + 9, t[6]);
  Put16(at + 11, t[7]);
  Put16(at + 13, t[8]);
}

// The start plus an exposure, carried up to the hours (a fix near midnight is not
// simulated).
void AddMicros(uint16_t t[9], uint64_t micros) {
  // t[6] holds milliseconds and t[7] microseconds. Adding 1500 to 999 ms and 800 us gives 1300 us,
  // so 300 stays and one is carried; 999 + 1 + 1 = 1001 ms then leaves 1 and carries a second.
  // t[8] is left as it was.
  uint64_t us = uint64_t{t[7]} + micros % 1000;
  uint64_t ms = uint64_t{t[6]} + micros / 1000 + us / 1000;
  t[7] = static_cast<uint16_t>(us % 1000);
  uint64_t s = t[5] + ms / 1000;
  t[6] = static_cast<uint16_t>(ms % 1000);
  uint64_t m = t[4] + s / 60;
  t[5] = static_cast<uint16_t>(s % 60);
  // The hour wraps at 24 and the date fields stay unchanged.
  t[3] = static_cast<uint16_t>((t[3] + m / 60) % 24);
  t[4] = static_cast<uint16_t>(m % 60);
}

}  // namespace

// The base needs its frame counter register before v4_ exists, hence the separate lookup for each
// initializer.
SimTavoE::SimTavoE(const Identity& identity)
    : SimSensorCamera(identity, Find(identity.descriptor.idProduct).v4 ? kV4.frameCount : kFirst.frameCount),
      v4_(Find(identity.descriptor.idProduct).v4),
      mono_(Find(identity.descriptor.idProduct).mono),
      gpsModel_(Find(identity.descriptor.idProduct).gps) {
  const Map& m = v4_ ? kV4 : kFirst;
  setRegister(m.chipId, kChipId);
  setRegister(kVersion, m.version);
  // The register and plan() both start from gpsWord_, so what the host reads agrees with the
  // trailer it gets.
  if (gpsModel_) setRegister(kGpsProbe, gpsWord_);
  // The thermometer is a register that the camera keeps up to date, not a fixed answer.
  std::lock_guard lock(mutex_);
  moveTemperature();
}

bool SimTavoE::IsTavoE(uint16_t productId) {
  return std::any_of(std::begin(kProducts), std::end(kProducts),
                     [productId](const Product& p) { return p.id == productId; });
}

void SimTavoE::setVersion(uint16_t version) { setRegister(kVersion, version); }

// The word decides both what the probe register reads and whether frames carry the long trailer.
// On a product without GPS plan() disregards it.
void SimTavoE::setGpsWord(uint16_t word) {
  {
    // The inner braces release the lock before setRegister(), which the constructor also calls
    // without holding it.
    std::lock_guard lock(mutex_);
    gpsWord_ = word;
  }
  setRegister(kGpsProbe, word);
}

// writeTrailer() reads the fix for each long trailer, so a new one shows in trailers written from
// then on.
void SimTavoE::setGpsFix(const SimGpsFix& fix) {
  std::lock_guard lock(mutex_);
  fix_ = fix;
}

void SimTavoE::sensorPageWrite(uint16_t reg, uint16_t value) {
  const auto page = static_cast<uint16_t>(reg - kSensorPage0);
  // The page and the value's high byte form the key. Writing 0x1834 to 0x1000 stores 0x34 under
  // 0x0018, the low shutter byte.
  sensor_[static_cast<uint16_t>(page << 8 | value >> 8)] = value & 0xFF;
}

void SimTavoE::bridgeWrite(uint16_t reg, uint16_t value) {
  if (reg >= kSensorPage0 && reg <= kSensorPageLast) sensorPageWrite(reg, value);
}

// The caller holds mutex_, as the constructor does. Each call moves the reading by at most
// kCoolingStep, towards the target when the cooler is on and towards ambient when it is off.
void SimTavoE::moveTemperature() {
  const Map& m = v4_ ? kV4 : kFirst;
  const bool cooling = fpga(m.tecPower) == 1;
  const double target = cooling ? static_cast<int16_t>(fpga(m.tecTarget)) / 10.0 : kAmbient;
  // Landing on the target within the last step stops the reading from swinging around it.
  if (std::fabs(target - celsius_) <= kCoolingStep)
    celsius_ = target;
  else
    celsius_ += target > celsius_ ? kCoolingStep : -kCoolingStep;
  // Stored in tenths: 21.5 becomes 215. The signed cast keeps readings below zero as two's
  // complement.
  storeRegister(m.temperature, static_cast<uint16_t>(static_cast<int16_t>(std::lround(celsius_ * 10))));
}

void SimTavoE::onModelAnswered(const Request& r, int result) {
  // A failed write must leave the sensor as it was, and a read carries nothing to store.
  if (result >= 0 && !r.in) {
    const auto word = [&r](size_t i) { return static_cast<uint16_t>(r.data[i] | r.data[i + 1] << 8); };
    switch (r.code) {
      case kFpgaWrite:
      case kTableWrite: bridgeWrite(r.index, r.value); break;
      case kBulkPairs:
        // (register, value) pairs, little-endian.
        for (size_t i = 0; i + 4 <= r.data.size(); i += 4) {
          // Four whole bytes are required for each pair, so an incomplete pair at the end is
          // ignored.
          const uint16_t reg = word(i), value = word(i + 2);
          // The pair goes into the bridge registers here and, if it addresses a sensor page, into
          // the sensor as well. The frame counter is then passed to the base as a made-up single
          // write.
          storeRegister(reg, value);
          bridgeWrite(reg, value);
          // A frame count in the bulk counts as the single write would.
          if (reg == kFirst.frameCount)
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
  // Runs for every request that reaches this point, reads and failures included, so the
  // temperature moves with the host's traffic and not with time.
  moveTemperature();
}

std::optional<SimSensorCamera::FramePlan> SimTavoE::plan() {
  const Map& m = v4_ ? kV4 : kFirst;
  // Frames need the run register at exactly 1 and the sensor out of standby.
  if (fpga(kRun) != 1 || (sensorValue(kStandby) & 1) != 0) return std::nullopt;
  // Codes 0, 1 and 2 stand for binning by 1, 2 and 3. A larger code counts as 2.
  const uint32_t resolution = std::min<uint32_t>(fpga(m.resolution), 2);
  const bool wide = fpga(kWideFlag) == 1;
  FramePlan p;
  SceneFrame& s = p.scene;
  s.width = uint32_t{fpga(m.width)} * 4;
  s.height = fpga(m.height);
  s.bin = resolution + 1;
  s.bits = wide ? 16 : 8;
  s.bytesPerSample = wide ? 2 : 1;
  s.mono = mono_;
  s.bayer = BayerOrder::RGGB;

  // The window's place in read-out pixels.
  const uint32_t v = sensorValue(kVStart0) | (sensorValue(kVStart1) & 0x3F) << 8;
  // The start register counts sensor rows from a fixed offset. With resolution 2 and a start of
  // 327, the window begins at (327 - 27) / 3 = 100. A start at or before the offset gives 0, as
  // the unsigned difference would wrap.
  const uint32_t rowOffset = resolution == 2 ? 27 : 25, rowScale = resolution + 1;
  s.y = v > rowOffset ? (v - rowOffset) / rowScale : 0;
  const uint32_t start = uint32_t{fpga(m.startX)} * 4;
  uint32_t columnOffset = resolution == 1 ? 32 : 24;
  // Colour products on the V4 board have smaller column offsets, so this replaces the value chosen
  // above.
  if (v4_ && !mono_) columnOffset = resolution == 1 ? 12 : 8;
  // Here the column comes from the sensor's own crop registers, in steps of 16 pixels with bit 12
  // in the second one: 0x05 and 0x01 give 80 + 4096 = 4176.
  if (v4_ && resolution == 0)
    s.x = (sensorValue(kCropX0) << 4) | (sensorValue(kCropX1) & 1) << 12;
  else
    s.x = start > columnOffset ? start - columnOffset : 0;

  // Exposure: the frame's lines less the shutter start's, in lines of the 72 MHz
  // line length.
  const double lineLength = fpga(m.lineLength);
  const uint32_t frame = uint32_t{fpga(m.frameHigh)} << 16 | fpga(m.frameLow);
  const bool oneLine = resolution == 1 || (resolution == 0 && (sensorValue(kMode) & 1) != 0);
  // The register counts single lines in the one-line modes and pairs of lines otherwise, so 100
  // means 100 or 200 lines.
  const uint32_t shutter = (sensorValue(kShs0) | (sensorValue(kShs1) & 0x7F) << 8) * (oneLine ? 1 : 2);
  // A shutter start at or past the frame's end still exposes one line. Frame 2250, shutter 200 and
  // line length 720 give 2050 * 720 / 72 = 20500 microseconds in a period of 22500.
  const uint32_t lines = frame > shutter ? frame - shutter : 1;
  s.exposureMicros = lines * lineLength / kClockMHz;
  p.periodMicros = frame * lineLength / kClockMHz;
  const uint32_t code = sensorValue(kGain0) | (sensorValue(kGain1) & 0x0F) << 8;
  // Code 2730 gives 4095 / 1365 = 3. The floor of 1 keeps code 4095 from dividing by zero.
  s.gain = 4095.0 / std::max(1.0, 4095.0 - code);

  // Both 0 and kNoGps mean that no receiver is fitted, even on a product that could have one.
  const bool gps = gpsModel_ && gpsWord_ != 0 && gpsWord_ != kNoGps;
  p.trailerBytes = gps ? kGpsTrailer : kShortTrailer;
  return p;
}

void SimTavoE::writeTrailer(const FramePlan& plan, uint8_t* trailer, uint32_t bytes) {
  // The base goes first, because the GPS block starts at byte 64 and would be overwritten where
  // the two overlap.
  SimSensorCamera::writeTrailer(plan, trailer, bytes);
  if (bytes < kGpsTrailer) return;
  uint8_t* g = trailer + 64;
  // A copy, since AddMicros() changes the time in place and fix_ must keep the start for later
  // frames.
  uint16_t t[9];
  std::copy(std::begin(fix_.start), std::end(fix_.start), t);
  PutTime(g, t);
  AddMicros(t, static_cast<uint64_t>(plan.scene.exposureMicros));
  // The end of the exposure, right behind the 15 bytes of the start record.
  PutTime(g + 15, t);
  if (fix_.position) {
    g[30] = static_cast<uint8_t>(fix_.satellites / 10);
    g[31] = static_cast<uint8_t>(fix_.satellites % 10);
  } else {
    // No satellite count can give this pair, as its second byte would be a digit from 0 to 9.
    g[30] = g[31] = 21;
  }
  // The places are fixed: longitude has ten bytes before the east flag at 42, latitude nine before
  // the north flag at 52. A longer array would run into its neighbour.
  std::copy(std::begin(fix_.longitude), std::end(fix_.longitude), g + 32);
  g[42] = static_cast<uint8_t>(fix_.east);
  std::copy(std::begin(fix_.latitude), std::end(fix_.latitude), g + 43);
  g[52] = static_cast<uint8_t>(fix_.north);
  g[53] = fix_.present ? 1 : 0;
  std::copy(std::begin(fix_.altitude), std::end(fix_.altitude), g + 54);
}

// Null means that the id belongs to another family; identity is then unchanged.
std::shared_ptr<SimCamera> MakeTavoECamera(uint16_t productId, Identity& identity) {
  if (!SimTavoE::IsTavoE(productId)) return nullptr;
  return std::make_shared<SimTavoE>(std::move(identity));
}

}  // namespace kovsim
