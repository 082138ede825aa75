// What both focuser generations share above their registers: the 32-byte settings
// record with its limits and defaults, the ids of the command call and the
// normalising of a record taken from the device.
#pragma once

#include <cstdint>

#include "base/status.h"

namespace kov::accessories {

// The 32-byte settings record, as the first generation stores it.
struct FovelSettings {
  int32_t flag0 = 0;            // ids 7/8: only ever cleared
  int32_t maxPosition = 60000;  // ids 27/28
  int32_t setting11 = 1000;     // ids 11/12
  int32_t setting9 = 100;       // ids 9/10
  int32_t setting15 = 0;        // ids 15/16
  int32_t reserved = 100;       // no command reads or writes it
  int32_t position = 0;         // last known
  uint8_t reverse = 0;          // ids 5/6
  uint8_t flag13 = 0;           // ids 13/14
  uint8_t zero[2] = {0, 0};
  bool operator==(const FovelSettings&) const = default;
};
static_assert(sizeof(FovelSettings) == 32);

// Command ids of the focuser call.
namespace fovel {
inline constexpr uint32_t kMove = 1;
inline constexpr uint32_t kPosition = 2;
inline constexpr uint32_t kSetCounter = 3;
inline constexpr uint32_t kSetReverse = 5;
inline constexpr uint32_t kClearFlag0 = 7;
inline constexpr uint32_t kSet9 = 9;
inline constexpr uint32_t kSet11 = 11;
inline constexpr uint32_t kSetFlag13 = 13;
inline constexpr uint32_t kSet15 = 15;
inline constexpr uint32_t kTemperature = 20;
inline constexpr uint32_t kMoving = 22;
inline constexpr uint32_t kStop = 23;
inline constexpr uint32_t kSetMaxPosition = 27;
inline constexpr uint32_t kMinimumOf = 253;
inline constexpr uint32_t kMaximumOf = 254;
inline constexpr uint32_t kDefaultOf = 255;
}  // namespace fovel

inline constexpr int32_t kLargestFocuserPosition = 65000;
// A temperature reading is answered again for this long.
inline constexpr uint32_t kTemperatureCacheMillis = 2000;

// The last temperature reading, which stands for kTemperatureCacheMillis.
struct TemperatureCache {
  int32_t tenths = 0;  // tenths of a degree
  uint64_t at = 0;     // clock milliseconds of the reading
  bool valid = false;

  bool fresh(uint64_t now) const { return valid && now - at <= kTemperatureCacheMillis; }
  void keep(int32_t value, uint64_t now) {
    tenths = value;
    at = now;
    valid = true;
  }
};

// Whether an id only reads (a null output then answers 1).
bool IsFovelGetter(uint32_t id);
// Whether an id reads a stored setting (6, 8, 10, 12, 14, 16 and 28), which FovelStored answers.
bool IsFovelStoredReading(uint32_t id);
// The getters: the stored value of a setting's set or get id; 0x80070057 for others.
Status FovelStored(const FovelSettings& s, uint32_t id, int32_t* out);
// Ids 253 to 255: the minimum, maximum or default of the setting whose id is `settingId`.
Status FovelLimit(uint32_t which, int32_t settingId, int32_t* out);
// The range of the value of a setter id (7, 9, 11, 13, 15, 27), and its stored form.
// 0x80070057 for a value out of range (tested unsigned), 1 for the stored value, else
// 0 with `stored` the value to keep.
Status FovelCheck(const FovelSettings& s, uint32_t id, int32_t value, int32_t& stored);
// Keeps a checked value of a setter id in the record.
void FovelStore(FovelSettings& s, uint32_t id, int32_t stored);
// A record taken from the device: word 0 cleared, the settings clamped to their
// ranges, the reserved word 100 when below 100 and 1 otherwise.
void NormaliseFovel(FovelSettings& s);

}  // namespace kov::accessories
