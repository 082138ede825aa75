// The GPS block of the long frame trailer.
#include "models/gps_trailer.h"

#include <algorithm>
#include <limits>

#include "pipeline/gps_time.h"

namespace kov::models {
namespace {

// Offsets in the trailer.
constexpr size_t kUtcStart = 64;
constexpr size_t kUtcEnd = 79;
constexpr size_t kSatellites = 94;  // tens, units
constexpr size_t kLongitude = 96;   // three degree digits, seven minute digits, 'W' or east
constexpr size_t kLatitude = 107;   // two degree digits, seven minute digits, 'S' or north
constexpr size_t kPresent = 117;
constexpr size_t kAltitude = 118;

// Both satellite digits at 21: the receiver has no position.
constexpr uint8_t kNoPosition = 21;

// A run of digits, most significant first. Bytes are taken as they come and the sum
// is 64 bits wide, so that a corrupt block cannot overflow it.
int64_t Digits(const uint8_t* p, size_t n) {
  int64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v * 10 + p[i];
  return v;
}

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Degrees and minutes x 100000 as millionths of a degree, negative for the given mark.
int32_t Coordinate(const uint8_t* p, size_t degreeDigits, uint8_t negativeMark) {
  const int64_t degrees = Digits(p, degreeDigits);
  const int64_t minutes = Digits(p + degreeDigits, 7);  // mm.mmmmm
  const int64_t millionths = degrees * 1'000'000 + minutes / 6;
  return ClampToInt32(p[degreeDigits + 7] == negativeMark ? -millionths : millionths);
}

bool IsDigit(uint8_t b) { return b <= 9; }

}  // namespace

int32_t GpsAltitudeMm(std::span<const uint8_t, 6> f) {
  // How many leading bytes are filler, and whether a minus follows it: the digits
  // then run up to the point at byte 4, and the tenths digit is byte 5.
  size_t lead = 0;
  bool negative = false;
  if (f[0] == 'M' && f[1] == ',') {
    lead = 2;
  } else if (f[0] == ',' && f[1] == 'M' && f[2] == ',') {
    lead = 3;
  } else if (f[0] == ',') {
    lead = 1;
  }
  if (f[lead] == '-' && lead < 3) {
    negative = true;
    ++lead;
  }
  if (lead >= 4) return 0;
  for (size_t i = lead; i < 4; ++i)
    if (!IsDigit(f[i])) return 0;
  if (!IsDigit(f[5])) return 0;
  const int64_t mm = Digits(f.data() + lead, 4 - lead) * 1000 + int64_t{f[5]} * 100;
  return static_cast<int32_t>(negative ? -mm : mm);
}

void ReadGpsBlock(std::span<const uint8_t, kGpsTrailerBytes> t, FrameInfo& info) {
  if (t[kPresent] == 0) return;
  info.utcstart = pipeline::GpsTimeToNs(t.subspan<kUtcStart, pipeline::kGpsTimeBytes>());
  info.utcend = pipeline::GpsTimeToNs(t.subspan<kUtcEnd, pipeline::kGpsTimeBytes>());
  if (t[kSatellites] == kNoPosition && t[kSatellites + 1] == kNoPosition) {
    info.flag |= kFrameGpsValid;
    return;
  }
  info.longitude = Coordinate(t.data() + kLongitude, 3, 'W');
  info.latitude = Coordinate(t.data() + kLatitude, 2, 'S');
  info.altitude = GpsAltitudeMm(t.subspan<kAltitude, 6>());
  info.satellite = static_cast<uint16_t>(t[kSatellites] * 10 + t[kSatellites + 1]);
  info.flag |= kFrameGpsValid;
}

}  // namespace kov::models
