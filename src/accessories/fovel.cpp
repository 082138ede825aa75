// The first focuser: moves, the step counter, the settings record and its limits,
// the temperature from the NTC input or the digital thermometer, open and close.
#include "accessories/fovel.h"

#include <array>
#include <cstring>

#include "accessories/accessory_block.h"
#include "base/clock.h"
#include "base/log.h"
#include "store/implcfg.h"
#include "transport/status_register.h"

namespace kov::accessories {
namespace {

// Registers.
constexpr uint16_t kThermometerSelect = 0;  // read: 0 the digital thermometer
constexpr uint16_t kPosition = 1;
constexpr uint16_t kMotor = 2;  // read: nonzero while moving; write: 1 start, 0 stop
constexpr uint16_t kSteps = 3;
constexpr uint16_t kDirection = 4;
constexpr uint16_t kOpenValue5 = 5;  // 80 at open
constexpr uint16_t kMoveFlag = 6;    // the flag of ids 13/14
constexpr uint16_t kMoveValue7 = 7;  // 100 with every move
constexpr uint16_t kMaxPosition = 8;
constexpr uint16_t kDigital = 9;  // read: the thermometer; write: 20 at open
constexpr uint16_t kNtc = 16;     // read: the NTC input; write: the reverse flag
constexpr uint16_t kCounter = 0xFF00;
constexpr uint16_t kOpenValueFF01 = 0xFF01;

// Readings from here on fall back to the digital thermometer. The limit also keeps the divisor
// 4095 - adc at 21 or more, so it cannot reach zero.
constexpr uint16_t kNtcOpen = 4075;  // ADC values from here on: no NTC
constexpr uint32_t kCompressedLimit = 123;
constexpr uint32_t kLoggedMax = 128;

// Resistance in kilo-ohms per whole degree from -30 to 80 degC.
constexpr std::array<float, 111> kNtcTable = {
    175.2876f, 165.0387f, 155.433f, 146.4552f, 138.0481f, 130.2341f, 122.8624f, 115.9736f, 109.5123f, 103.3623f,
    97.6037f,  92.0947f,  86.9305f, 82.0877f,  77.5442f,  73.2798f,  69.2759f,  65.5149f,  61.9809f,  58.6587f,
    55.5345f,  52.5954f,  49.8294f, 47.2253f,  44.7727f,  42.462f,   40.2841f,  38.2307f,  36.294f,   34.4668f,
    32.7421f,  31.1138f,  29.5759f, 28.1229f,  26.7496f,  25.4513f,  24.2234f,  23.0618f,  21.9625f,  20.9218f,
    19.9364f,  19.0029f,  18.1184f, 17.28f,    16.4852f,  15.7313f,  15.0161f,  14.3375f,  13.6932f,  13.0815f,
    12.5005f,  11.9485f,  11.4239f, 10.9252f,  10.451f,   10.0f,     9.5709f,   9.1626f,   8.7738f,   8.4037f,
    8.0512f,   7.7154f,   7.3954f,  7.0904f,   6.7996f,   6.5223f,   6.2577f,   6.0053f,   5.7645f,   5.5345f,
    5.315f,    5.1053f,   4.905f,   4.7136f,   4.5307f,   4.3558f,   4.1887f,   4.0287f,   3.8758f,   3.7294f,
    3.5893f,   3.4553f,   3.3269f,  3.2039f,   3.0862f,   2.9733f,   2.8652f,   2.7616f,   2.6622f,   2.5669f,
    2.4755f,   2.3879f,   2.3038f,  2.2231f,   2.1456f,   2.0712f,   1.9998f,   1.9312f,   1.8653f,   1.8019f,
    1.7411f,   1.6826f,   1.6264f,  1.5723f,   1.5203f,   1.4703f,   1.4222f,   1.3759f,   1.3313f,   1.2884f,
    1.2471f};

}  // namespace

Status AccessoryRead(transport::CUsb& usb, uint16_t reg, uint16_t& value) {
  return transport::ReadStatusRegister(usb, reg, value);
}

Status AccessoryWrite(transport::CUsb& usb, uint16_t reg, uint16_t value) {
  const transport::RegPair one[] = {{reg, value}};
  return usb.RegisterTableWrite(one);
}

CFovel::CFovel(const char* id, Implcfg* cfg, const Model* model) : AccessoryUnit(id, cfg, model, 1) {}

CFovel::~CFovel() = default;

// --- Open and close ---

Status CFovel::OpenDevice() {
  if (const Status s = bOpenUSB(false); Failed(s)) return s;
  const AccessoryCfgRecord block = LoadEEPROMCfg(*this);
  // A block that is too short or of a lower type leaves the defaults in settings_, and open goes
  // on with them.
  if (block.bytes.size() >= sizeof(FovelSettings) && block.type >= kFocuserRecord) {
    std::memcpy(&settings_, block.bytes.data(), sizeof settings_);
    NormaliseFovel(settings_);
  }
  // Taken after normalising, so clamped values alone do not count as a change at close.
  saved_ = settings_;
  // The results of these five writes are dropped; only the counter write decides what open
  // returns.
  AccessoryWrite(*this, kOpenValue5, 80);
  AccessoryWrite(*this, kDigital, 20);
  AccessoryWrite(*this, kOpenValueFF01, 0);
  AccessoryWrite(*this, kNtc, settings_.reverse);
  AccessoryWrite(*this, kMaxPosition, static_cast<uint16_t>(settings_.maxPosition));
  // The device's counter goes on from the last saved position.
  const Status counter = AccessoryWrite(*this, kCounter, static_cast<uint16_t>(settings_.position));
  if (Succeeded(counter)) readPosition();
  return counter;
}

// The position read and the save both need the transport, so they come before the base close. A
// good save makes saved_ match again; a failed one is logged, leaves the two different and does
// not stop the close.
void CFovel::CloseUSB() {
  if (IsOpen()) {
    // The position is read again, so that a move since the last reading is kept.
    readPosition();
    // The position takes part in the comparison, so a move alone is enough to cause a save.
    if (!(settings_ == saved_)) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(&settings_);
      if (const Status s =
              SaveEEPROMCfg(*this, std::span(bytes, sizeof settings_), kFocuserRecord, kCompressedLimit, kLoggedMax);
          Failed(s))
        KOV_LOG(Error, "%s: save, 0x%08x", "CloseUSB", static_cast<unsigned>(s));
      else
        saved_ = settings_;
    }
  }
  CUsb::CloseUSB();
}

// On a failed read settings_.position keeps its earlier value. move() refreshes through here
// because its step count is relative to that field.
Status CFovel::readPosition() {
  uint16_t v = 0;
  if (const Status s = AccessoryRead(*this, kPosition, v); Failed(s)) return s;
  settings_.position = v;
  return kOk;
}

// --- Commands ---

Status CFovel::move(int32_t target) {
  if (target < 0 || target > settings_.maxPosition) {
    KOV_LOG(Debug, "%s: target position out of range", "SetNewPosition");
    return kInvalidArg;
  }
  // The motor starts only with a fresh position and every write of its move in place.
  if (const Status s = readPosition(); Failed(s)) return s;
  if (target == settings_.position) return AccessoryWrite(*this, kMotor, 0);
  const int32_t delta = target - settings_.position;
  // The reverse flag flips the direction, not the count. From 5000 to 4200 delta is -800, which
  // gives direction 1 and 800 steps; with reverse set, 1 ^ 1 gives direction 0 and still 800
  // steps.
  const uint16_t direction = (delta < 0 ? 1 : 0) ^ settings_.reverse;
  // The motor start has to stay last. flag13 reaches the device only here, as setStored just keeps
  // it in the record.
  const transport::RegPair sequence[] = {{kDirection, direction},
                                         {kSteps, static_cast<uint16_t>(delta < 0 ? -delta : delta)},
                                         {kMoveValue7, 100},
                                         {kMoveFlag, settings_.flag13},
                                         {kMotor, 1}};
  for (const transport::RegPair& p : sequence)
    if (const Status s = AccessoryWrite(*this, p.reg, p.value); Failed(s)) return s;
  return kOk;
}

// Tries the cached value, then the NTC input if it is selected and connected, else the digital
// thermometer. Only a finished reading is cached, so after a failure the next call asks the device
// again.
Status CFovel::temperature(int32_t* out) {
  const uint64_t now = clock::NowMillis();
  if (temperature_.fresh(now)) {
    *out = temperature_.tenths;
    return kOk;
  }
  float t;
  uint16_t select = 0;
  uint16_t adc = 0;
  // A failed select read is not reported; it counts as the digital thermometer.
  bool ntc = Succeeded(AccessoryRead(*this, kThermometerSelect, select)) && select != 0;
  if (ntc) {
    if (const Status s = AccessoryRead(*this, kNtc, adc); Failed(s)) return s;
    ntc = adc < kNtcOpen;
  }
  if (ntc) {
    // Gives the resistance in the table's kilo-ohms: an adc of 2048 makes 20480 / 2047, about
    // 10.005.
    const float r = (static_cast<float>(adc) * 10.0f) / static_cast<float>(4095 - adc);
    // The table falls as the temperature rises, so a resistance above its first entry is colder
    // than -30 and is held there; one below the last entry is held at 80.
    if (r > kNtcTable.front()) {
      t = -30.0f;
    } else if (r < kNtcTable.back()) {
      t = 80.0f;
    } else {
      t = 80.0f;
      for (size_t i = 0; i + 1 < kNtcTable.size(); ++i)
        if (kNtcTable[i] >= r && r >= kNtcTable[i + 1]) {
          // Interpolates linearly between whole degrees. 10.005 lies between entries 54 (10.451)
          // and 55 (10.0), a fraction of about 0.989, so t is 0.989 + 54 - 30, about 24.99.
          t = (kNtcTable[i] - r) / (kNtcTable[i] - kNtcTable[i + 1]) + static_cast<float>(i) - 30.0f;
          break;
        }
    }
  } else {
    uint16_t raw = 0;
    if (const Status s = AccessoryRead(*this, kDigital, raw); Failed(s)) return s;
    // The top 11 bits are a two's complement count of 0.125 degrees: raw 6400 gives 200, or 25.0;
    // raw 59136 gives 1848, which is 200 below 2048, or -25.0.
    const uint32_t d = raw >> 5;
    t = d <= 1023 ? static_cast<float>(d) * 0.125f : static_cast<float>(2048 - d) * -0.125f;
  }
  // The cast cuts toward zero: 24.99 degrees becomes 249 tenths and -0.125 becomes -1.
  const auto v = static_cast<int32_t>(t * 10.0f);
  temperature_.keep(v, now);
  *out = v;
  return kOk;
}

Status CFovel::setStored(uint32_t id, int32_t value) {
  int32_t stored = 0;
  // FovelCheck answers 1 for a value that is already stored. Comparing with kOk instead of using
  // Failed hands that 1 to the caller and skips the write.
  if (const Status s = FovelCheck(settings_, id, value, stored); s != kOk) return s;
  // The maximum position is kept only once the device has it.
  if (id == fovel::kSetMaxPosition)
    if (const Status s = AccessoryWrite(*this, kMaxPosition, static_cast<uint16_t>(stored)); Failed(s)) return s;
  // Apart from the maximum position, the value goes no further than the record here; CloseUSB
  // saves it to the EEPROM.
  FovelStore(settings_, id, stored);
  return kOk;
}

Status CFovel::Fovel(uint32_t id, int32_t value, int32_t* out) {
  if (IsFovelGetter(id) && !out) return kFalse;
  if (IsFovelStoredReading(id)) return FovelStored(settings_, id, out);
  switch (id) {
    case 1: return move(value);
    case 2: {
      if (!out) return kOk;
      if (const Status s = readPosition(); Failed(s)) return s;
      *out = settings_.position;
      return kOk;
    }
    case 3: {
      if (value < 0 || value > settings_.maxPosition) return kInvalidArg;
      if (const Status s = AccessoryWrite(*this, kCounter, static_cast<uint16_t>(value)); Failed(s)) return s;
      // Read back so that the record holds the device's own count after the change.
      return readPosition();
    }
    case 5: {
      const uint8_t reverse = value != 0 ? 1 : 0;
      const Status s = AccessoryWrite(*this, kNtc, reverse);
      // move() derives its direction from this field, so it changes only once the device has
      // accepted the flag.
      if (Succeeded(s)) settings_.reverse = reverse;
      return s;
    }
    case 7:
    case 9:
    case 11:
    case 13:
    case 15:
    case 27: return setStored(id, value);
    case 20: return temperature(out);
    case 22: {
      uint16_t moving = 0;
      if (const Status s = AccessoryRead(*this, kMotor, moving); Failed(s)) return s;
      *out = moving != 0 ? 1 : 0;
      return kOk;
    }
    case 23: {
      if (const Status s = AccessoryWrite(*this, kSteps, 0); Failed(s)) return s;
      return AccessoryWrite(*this, kMotor, 0);
    }
    case 253:
    case 254:
    case 255: return FovelLimit(id, value, out);
    default: return kInvalidArg;
  }
}

}  // namespace kov::accessories
