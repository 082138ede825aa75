#include "accessories/focuser_record.h"

namespace kov::accessories {
namespace {

// The limit records, by the layout of the settings record.
constexpr FovelSettings kMinimum{.flag0 = 0,
                                 .maxPosition = 0,
                                 .setting11 = 0,
                                 .setting9 = 0,
                                 .setting15 = 0,
                                 .reserved = 100,
                                 .position = 0,
                                 .reverse = 0,
                                 .flag13 = 0};
// The maxima of the three flags are 0, as the device's own limit record has them.
constexpr FovelSettings kMaximum{.flag0 = 0,
                                 .maxPosition = kLargestFocuserPosition,
                                 .setting11 = 5000,
                                 .setting9 = 1000,
                                 .setting15 = 255,
                                 .reserved = 1,
                                 .position = 0,
                                 .reverse = 0,
                                 .flag13 = 0};
constexpr FovelSettings kDefault{};

// The setter id of a setting (either id of its pair), or 0.
uint32_t SettingOf(int32_t id) {
  switch (id) {
    case 5:
    case 6: return 5;
    case 7:
    case 8: return 7;
    case 9:
    case 10: return 9;
    case 11:
    case 12: return 11;
    case 13:
    case 14: return 13;
    case 15:
    case 16: return 15;
    case 27:
    case 28: return 27;
    default: return 0;
  }
}

int32_t Field(const FovelSettings& s, uint32_t setting) {
  switch (setting) {
    case 5: return s.reverse;
    case 7: return s.flag0;
    case 9: return s.setting9;
    case 11: return s.setting11;
    case 13: return s.flag13;
    case 15: return s.setting15;
    case 27: return s.maxPosition;
    default: return 0;
  }
}

int32_t Clamp(int32_t v, int32_t hi) { return v < 0 ? 0 : v > hi ? hi : v; }

}  // namespace

bool IsFovelStoredReading(uint32_t id) {
  switch (id) {
    case 6:
    case 8:
    case 10:
    case 12:
    case 14:
    case 16:
    case 28: return true;
    default: return false;
  }
}

bool IsFovelGetter(uint32_t id) {
  if (IsFovelStoredReading(id)) return true;
  switch (id) {
    case fovel::kTemperature:
    case fovel::kMoving:
    case fovel::kMinimumOf:
    case fovel::kMaximumOf:
    case fovel::kDefaultOf: return true;
    default: return false;
  }
}

Status FovelStored(const FovelSettings& s, uint32_t id, int32_t* out) {
  const uint32_t setting = SettingOf(static_cast<int32_t>(id));
  if (setting == 0) return kInvalidArg;
  *out = Field(s, setting);
  return kOk;
}

Status FovelLimit(uint32_t which, int32_t settingId, int32_t* out) {
  const uint32_t setting = SettingOf(settingId);
  if (setting == 0) return kInvalidArg;
  const FovelSettings& record = which == fovel::kMinimumOf   ? kMinimum
                                : which == fovel::kMaximumOf ? kMaximum
                                                             : kDefault;
  *out = Field(record, setting);
  return kOk;
}

Status FovelCheck(const FovelSettings& s, uint32_t id, int32_t value, int32_t& stored) {
  const auto u = static_cast<uint32_t>(value);
  uint32_t hi = 0;
  stored = value;
  switch (id) {
    case fovel::kClearFlag0: hi = 0; break;
    case fovel::kSet9: hi = 1000; break;
    case fovel::kSet11: hi = 5000; break;
    case fovel::kSetFlag13:
      hi = 1;
      stored = value != 0 ? 1 : 0;
      break;
    case fovel::kSet15: hi = 255; break;
    case fovel::kSetMaxPosition: hi = kLargestFocuserPosition; break;
    default: return kInvalidArg;
  }
  if (u > hi) return kInvalidArg;
  return Field(s, id) == stored ? kFalse : kOk;
}

void FovelStore(FovelSettings& s, uint32_t id, int32_t stored) {
  switch (id) {
    case fovel::kClearFlag0: s.flag0 = stored; break;
    case fovel::kSet9: s.setting9 = stored; break;
    case fovel::kSet11: s.setting11 = stored; break;
    case fovel::kSetFlag13: s.flag13 = static_cast<uint8_t>(stored); break;
    case fovel::kSet15: s.setting15 = stored; break;
    case fovel::kSetMaxPosition: s.maxPosition = stored; break;
    default: break;
  }
}

void NormaliseFovel(FovelSettings& s) {
  s.flag0 = 0;
  s.maxPosition = Clamp(s.maxPosition, kLargestFocuserPosition);
  s.setting9 = Clamp(s.setting9, 1000);
  s.setting11 = Clamp(s.setting11, 5000);
  s.setting15 = Clamp(s.setting15, 255);
  s.reserved = s.reserved < 100 ? 100 : 1;
}

}  // namespace kov::accessories
