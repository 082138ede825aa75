// White balance as a colour temperature and tint: the daylight locus in both
// directions, gains (256 = unity) to temperature and tint and back.
#pragma once

#include <array>
#include <cstdint>

namespace kov::pipeline {

inline constexpr int32_t kMinTemperature = 2000;  // K
inline constexpr int32_t kMaxTemperature = 15000;
inline constexpr int32_t kMinTint = 200;  // 1000 = no tint
inline constexpr int32_t kMaxTint = 2500;
inline constexpr int32_t kNeutralTemperature = 6503;
inline constexpr int32_t kNeutralTint = 1000;
inline constexpr int32_t kUnityGain = 256;

// Linear RGB of the light of a temperature on the daylight locus, scaled so that the
// largest of max(R, 0), G and B is 1.
struct LocusColor {
  double r, g, b;
};
LocusColor DaylightLocus(double temperature);

// The gains (red, green, blue; 256 = unity) that make light of this temperature and
// tint neutral. Both are clamped to their ranges first; 6503 K with tint 1000 is unity.
std::array<int32_t, 3> TempTintToGains(int32_t temperature, int32_t tint);

struct TempTint {
  int32_t temperature;
  int32_t tint;
};
// The temperature and tint whose light these gains neutralise, found by bisection on
// the locus. Both are always written; the result says whether both lie in range.
bool GainsToTempTint(int32_t red, int32_t green, int32_t blue, TempTint& out);

// A double truncated toward zero into 32 bits: beyond the range it saturates, and a
// value that is not a number gives 0.
int32_t TruncateToI32(double value);

}  // namespace kov::pipeline
