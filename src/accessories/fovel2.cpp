// The second focuser: moves, the step counter, the settings mirrored in device
// registers, the thermometer, open and close, over HID register reports.
#include "accessories/fovel2.h"

#include "base/clock.h"
#include "base/log.h"
#include "store/implcfg.h"

namespace kov::accessories {
namespace {

// Registers of the second generation.
constexpr uint16_t kPosition = 1;
constexpr uint16_t kMotor = 2;  // write: 1 starts the prepared move, 0 stops
constexpr uint16_t kSteps = 3;
constexpr uint16_t kDirection = 4;
constexpr uint16_t kReserved = 5;
constexpr uint16_t kMoveFlag = 6;  // the flag of ids 13/14, with every move
constexpr uint16_t kMaxPosition = 8;
constexpr uint16_t kThermometer = 9;  // unsigned, hundredths of a degree
constexpr uint16_t kReverseWrite = 16;
constexpr uint16_t kReverseRead = 18;
constexpr uint16_t kSetting11 = 19;
constexpr uint16_t kSetting9 = 20;
constexpr uint16_t kFlag0Clear = 21;
constexpr uint16_t kSetting15 = 22;
constexpr uint16_t kMoving = 32;  // read: nonzero while moving; write 0 at close
constexpr uint16_t kFlag0 = 33;
constexpr uint16_t kSetting11Read = 34;
constexpr uint16_t kSetting9Read = 35;
constexpr uint16_t kSetting15Read = 36;
constexpr uint16_t kFlag13Read = 37;
constexpr uint16_t kCounter = 0xFF00;

// The value ends at byte 5 of the reply.
constexpr Status kReplyBytes = 6;

// The register a setter id writes its value to.
uint16_t RegisterOf(uint32_t id) {
  switch (id) {
    case fovel::kClearFlag0: return kFlag0Clear;
    case fovel::kSet9: return kSetting9;
    case fovel::kSet11: return kSetting11;
    case fovel::kSet15: return kSetting15;
    case fovel::kSetMaxPosition: return kMaxPosition;
    default: return 0;
  }
}

}  // namespace

Status HidRegisterRead(transport::CUsb& usb, uint16_t reg, uint16_t& value) {
  uint8_t reply[64] = {};
  const Status got = usb.bReadHid(reg, reply);
  if (Failed(got)) return got;
  if (got < kReplyBytes) return kFail;
  value = static_cast<uint16_t>(reply[4] << 8 | reply[5]);
  return kOk;
}

CFovel2::CFovel2(const char* id, Implcfg* cfg, const Model* model) : AccessoryUnit(id, cfg, model, 1) {}

CFovel2::~CFovel2() = default;

// --- Open and close ---

Status CFovel2::OpenDevice() {
  if (const Status s = bOpenUSB(false); Failed(s)) return s;
  closed_ = false;
  // A register that cannot be read leaves its field at the default.
  const auto read = [this](uint16_t reg, auto& field, bool flag) {
    uint16_t v = 0;
    if (Failed(HidRegisterRead(*this, reg, v))) return false;
    field = static_cast<std::remove_reference_t<decltype(field)>>(flag ? (v != 0 ? 1 : 0) : v);
    return true;
  };
  read(kFlag0, settings_.flag0, false);
  read(kMaxPosition, settings_.maxPosition, false);
  read(kSetting11Read, settings_.setting11, false);
  read(kSetting9Read, settings_.setting9, false);
  read(kSetting15Read, settings_.setting15, false);
  read(kReserved, settings_.reserved, false);
  const bool position = read(kPosition, settings_.position, false);
  read(kReverseRead, settings_.reverse, true);
  read(kFlag13Read, settings_.flag13, true);
  NormaliseFovel(settings_);
  // The counter is set again to what it reads; with no reading it is left alone
  // rather than cleared.
  if (!position) return kOk;
  return bWriteHid(kCounter, static_cast<uint16_t>(settings_.position));
}

void CFovel2::CloseUSB() {
  // The HID transport stays open through its close, so the write is sent once here.
  if (IsOpen() && !closed_) bWriteHid(kMoving, 0);
  closed_ = true;
  CUsb::CloseUSB();
}

// --- Commands ---

Status CFovel2::move(int32_t target) {
  if (target < 0 || target > settings_.maxPosition) {
    KOV_LOG(Debug, "%s: target position out of range", "SetNewPosition");
    return kInvalidArg;
  }
  // The motor starts only with a fresh position and every write of its move in place.
  uint16_t position = 0;
  if (const Status s = HidRegisterRead(*this, kPosition, position); Failed(s)) return s;
  settings_.position = position;
  if (target == settings_.position) return bWriteHid(kSteps, 0);
  const int32_t delta = target - settings_.position;
  const uint16_t direction = (delta < 0 ? 1 : 0) ^ settings_.reverse;
  const transport::RegPair sequence[] = {{kDirection, direction},
                                         {kSteps, static_cast<uint16_t>(delta < 0 ? -delta : delta)},
                                         {kMoveFlag, settings_.flag13},
                                         {kMotor, 1}};
  for (const transport::RegPair& p : sequence)
    if (const Status s = bWriteHid(p.reg, p.value); Failed(s)) return s;
  return kOk;
}

Status CFovel2::temperature(int32_t* out) {
  const uint64_t now = clock::NowMillis();
  if (!temperature_.fresh(now)) {
    uint16_t raw = 0;
    if (const Status s = HidRegisterRead(*this, kThermometer, raw); Failed(s)) return s;
    temperature_.keep(static_cast<int32_t>(static_cast<float>(raw) / 100.0f * 10.0f), now);
  }
  *out = temperature_.tenths;
  return kOk;
}

Status CFovel2::setStored(uint32_t id, int32_t value) {
  int32_t stored = 0;
  if (const Status s = FovelCheck(settings_, id, value, stored); s != kOk) return s;
  // The flag of ids 13/14 goes to the device with the next move; the others are
  // kept once the device has them.
  if (const uint16_t reg = RegisterOf(id); reg != 0)
    if (const Status s = bWriteHid(reg, static_cast<uint16_t>(stored)); Failed(s)) return s;
  FovelStore(settings_, id, stored);
  return kOk;
}

Status CFovel2::Fovel(uint32_t id, int32_t value, int32_t* out) {
  if (IsFovelGetter(id) && !out) return kFalse;
  if (IsFovelStoredReading(id)) return FovelStored(settings_, id, out);
  switch (id) {
    case fovel::kMove: return move(value);
    case fovel::kPosition: {
      if (!out) return kOk;
      uint16_t position = 0;
      if (const Status s = HidRegisterRead(*this, kPosition, position); Failed(s)) return s;
      settings_.position = position;
      *out = position;
      return kOk;
    }
    case fovel::kSetCounter: {
      if (value < 0 || value > settings_.maxPosition) return kInvalidArg;
      const Status s = bWriteHid(kCounter, static_cast<uint16_t>(value));
      if (Succeeded(s)) settings_.position = value;
      return s;
    }
    case fovel::kSetReverse: {
      const uint8_t reverse = value != 0 ? 1 : 0;
      const Status s = bWriteHid(kReverseWrite, reverse);
      if (Succeeded(s)) settings_.reverse = reverse;
      return s;
    }
    case fovel::kClearFlag0:
    case fovel::kSet9:
    case fovel::kSet11:
    case fovel::kSetFlag13:
    case fovel::kSet15:
    case fovel::kSetMaxPosition: return setStored(id, value);
    case fovel::kTemperature: return temperature(out);
    case fovel::kMoving: {
      uint16_t moving = 0;
      if (const Status s = HidRegisterRead(*this, kMoving, moving); Failed(s)) return s;
      *out = moving != 0 ? 1 : 0;
      return kOk;
    }
    case fovel::kStop: return bWriteHid(kMotor, 0);
    case fovel::kMinimumOf:
    case fovel::kMaximumOf:
    case fovel::kDefaultOf: return FovelLimit(id, value, out);
    default: return kInvalidArg;
  }
}

}  // namespace kov::accessories
