#include "accessories/filter_wheel.h"

#include <cstring>

#include "accessories/accessory_block.h"
#include "accessories/fovel.h"
#include "base/log.h"
#include "store/implcfg.h"
#include "transport/status_register.h"

namespace kov::accessories {
namespace {

// Registers of the wheel.
constexpr uint16_t kReport = 1;  // read: the slot, 0xFFFF while turning; write 1: reset
constexpr uint16_t kTurn = 2;    // turn to this slot
constexpr uint16_t kDirection = 3;
constexpr uint16_t kSlotCount = 4;
constexpr uint16_t kOpenValue6 = 6;  // 0x105 at open
constexpr uint16_t kOpenValue = 0x105;

constexpr uint32_t kCompressedLimit = 187;
constexpr uint32_t kLoggedMax = 192;

constexpr bool KnownCount(int32_t n) { return n == 5 || n == 7 || n == 8; }

}  // namespace

CFilterWheel::CFilterWheel(const char* id, Implcfg* cfg, const Model* model) : AccessoryUnit(id, cfg, model, 1) {}

CFilterWheel::~CFilterWheel() = default;

Status CFilterWheel::OpenDevice() {
  if (const Status s = bOpenUSB(false); Failed(s)) return s;
  const AccessoryCfgRecord block = LoadEEPROMCfg(*this);
  if (block.bytes.size() >= sizeof(int32_t) && block.type != 0) {
    int32_t count = 0;
    std::memcpy(&count, block.bytes.data(), sizeof count);
    if (KnownCount(count)) {
      KOV_LOG(Debug, "%s: %d", "SetSlot", count);
      slots_ = count;
      target_ = 0;
      AccessoryWrite(*this, kSlotCount, static_cast<uint16_t>(count));
    }
  }
  if (const Status s = AccessoryWrite(*this, kOpenValue6, kOpenValue); Failed(s)) return s;
  return reset();
}

// The wheel takes its reset twice.
Status CFilterWheel::reset() {
  KOV_LOG(Debug, "%s", "ResetFilter");
  target_ = 0;
  AccessoryWrite(*this, kReport, 1);
  return AccessoryWrite(*this, kReport, 1);
}

Status CFilterWheel::SetPosition(uint32_t arg) {
  if (arg == kReset) return reset();
  const auto slot = static_cast<uint8_t>(arg);
  const auto direction = static_cast<uint8_t>(arg >> 8 & 1);
  KOV_LOG(Debug, "%s: slot = %hhu, dir = %hhu", "SetPosition", slot, direction);
  if (slot >= slots_) return kInvalidArg;
  if (slot == target_) return kFalse;
  if (const Status s = AccessoryWrite(*this, kDirection, direction); Failed(s)) return s;
  if (const Status s = AccessoryWrite(*this, kTurn, slot); Failed(s)) return s;
  target_ = slot;
  return kOk;
}

int32_t CFilterWheel::GetPosition() {
  // The report's two bytes: the slot in the first, 0xFFFF while the wheel turns.
  uint16_t v = 0;
  if (const Status s = transport::ReadStatusRegister(*this, kReport, v); Failed(s)) return s;
  if (v == 0xFFFF) return -1;
  return (v >> 8) == target_ ? target_ : -1;
}

Status CFilterWheel::SetSlot(int32_t count) {
  KOV_LOG(Debug, "%s: %d", "SetSlot", count);
  if (count < 1) return kInvalidArg;
  slots_ = count;
  target_ = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&count);
  const Status saved = SaveEEPROMCfg(*this, std::span(bytes, sizeof count), kWheelRecord, kCompressedLimit, kLoggedMax);
  // The wheel takes the count even when it could not be kept for the next open.
  const Status written = AccessoryWrite(*this, kSlotCount, static_cast<uint16_t>(count));
  return Failed(saved) ? saved : written;
}

}  // namespace kov::accessories
