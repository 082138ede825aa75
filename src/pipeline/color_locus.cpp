/*
 * Converts between white balance gains and a temperature with tint, using one model of daylight
 * colour for both directions. DaylightLocus gives the RGB of a temperature; the gains are its
 * reciprocals, and the way back searches for the temperature whose blue to red ratio fits. No
 * state is kept.
 */
#include "pipeline/color_locus.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kov::pipeline {

int32_t TruncateToI32(double value) {
  // The range tests must precede the cast, which is undefined for values that do not fit. In
  // range, -1.9 gives -1.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

LocusColor DaylightLocus(double t) {
  const double t2 = t * t;
  const double t3 = t2 * t;
  // Chromaticity x of the locus in three segments, then y from x.
  double x;
  if (t <= 4000)
    x = 2.7475e8 / t3 - 985980 / t2 + 1174.44 / t + 0.145986;
  else if (t <= 7000)
    x = -4.607e9 / t3 + 2.9678e6 / t2 + 99.11 / t + 0.244063;
  else
    x = -2.0064e9 / t3 + 1.9018e6 / t2 + 247.48 / t + 0.23704;
  const double y = 2.87 * x - 3 * x * x - 0.275;
  const double cx = x / y;  // XYZ with Y = 1
  const double cz = (1 - x - y) / y;
  const double r = 3.24071 * cx - 1.53726 - 0.498571 * cz;
  const double g = -0.969258 * cx + 1.87599 + 0.0415557 * cz;
  const double b = 0.0556352 * cx - 0.203996 + 1.05707 * cz;
  double n = std::max(r, 0.0);
  if (g > n) n = g;
  if (b > n) n = b;
  return {r / n, g / n, b / n};
}

std::array<int32_t, 3> TempTintToGains(int32_t temperature, int32_t tint) {
  if (temperature == kNeutralTemperature && tint == kNeutralTint) return {kUnityGain, kUnityGain, kUnityGain};
  const auto c = DaylightLocus(std::clamp(temperature, kMinTemperature, kMaxTemperature));
  // Tint scales only green: 1000 gives a factor of 1, and 2000 doubles the green gain.
  const double tintFactor = std::clamp(tint, kMinTint, kMaxTint) * 0.001;
  return {TruncateToI32(256 / c.r), TruncateToI32(256 / (c.g / tintFactor)), TruncateToI32(256 / c.b)};
}

bool GainsToTempTint(int32_t red, int32_t green, int32_t blue, TempTint& out) {
  if (red == green && green == blue) {
    out = {kNeutralTemperature, kNeutralTint};
    return true;
  }
  const double r = 256.0 / red;
  const double g = 256.0 / green;
  const double b = 256.0 / blue;
  const double m = std::min({r, g, b});
  const double kR = r / m;
  const double kG = g / m;
  const double kB = b / m;

  double lo = kMinTemperature;
  double hi = kMaxTemperature;
  double t = 8500;
  LocusColor c{};
  do {
    c = DaylightLocus(t);
    // Light on the locus turns bluer as the temperature rises, so too much blue against red moves
    // the upper end down. The first probe, 8500, is the middle of the range, and the 13000 K span
    // falls below 10 K after 11 rounds.
    if (kR * c.b > kB * c.r)
      hi = t;
    else
      lo = t;
    t = (lo + hi) / 2;
  } while (hi - lo > 10);

  // The tint comes from the last temperature evaluated, not from the final midpoint.
  out.temperature = TruncateToI32(t);
  // This undoes the tint factor of TempTintToGains: red cancels the common scale, and what is left
  // of green is the factor.
  out.tint = TruncateToI32((kR * c.g) / (kG * c.r) * 1000);
  return out.temperature >= kMinTemperature && out.temperature <= kMaxTemperature && out.tint >= kMinTint &&
         out.tint <= kMaxTint;
}

}  // namespace kov::pipeline
