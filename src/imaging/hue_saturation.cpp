/*
 * Turns hue and saturation into an RGB matrix, multiplies it by the colour matrix and expands the
 * result into fixed-point product tables. SetHsb clamps and stores new parameters and answers what
 * has to be rebuilt; CalcHsbMatrix does the matrix part and uses hue and saturation as given,
 * without clamping. Brightness does not enter the matrix.
 */
#include "imaging/hue_saturation.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "base/log.h"

namespace kov::imaging {

namespace {

// Value x 16384 toward zero, saturating at the 32-bit limits (NaN gives 0).
int32_t ToFixed(double value) {
  // 1.5 becomes 24576. The limits are tested before the cast because converting an out-of-range
  // double to an integer is undefined.
  const double scaled = std::trunc(value * (1 << kHsbFractionBits));
  if (std::isnan(scaled)) return 0;
  if (scaled >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (scaled <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(scaled);
}

}  // namespace

// Works back from the truncated integers, so the result matches what the tables apply: 0.3 is held
// as 4915 and comes back as about 0.299988.
std::array<double, 9> HsbMatrix::camera() const {
  std::array<double, 9> out{};
  for (size_t i = 0; i < out.size(); ++i) out[i] = fixed[i] / double(1 << kHsbFractionBits);
  return out;
}

template <class T>
HsbMatrix CalcHsbMatrix(const HsbParams& params, const std::array<double, 9>& colorMatrix, int bitDepth,
                        HsbTables<T>& tables) {
  const double h = params.hue * std::numbers::pi / 180;
  // Saturation 128 with hue 0 gives u = 1 and v = 0, which makes the matrix below the identity;
  // saturation 0 turns each row into 0.299, 0.587, 0.114, a grey image.
  const double s = params.saturation * (1.0 / 128);
  const double u = s * std::cos(h);
  const double v = s * std::sin(h);

  HsbMatrix out;
  out.hsb = {
      0.299 + 0.701 * u + 0.16774 * v,  0.587 - 0.587 * u + 0.329309 * v, 0.114 - 0.114 * u - 0.497049 * v,
      0.299 - 0.299 * u - 0.328113 * v, 0.587 + 0.413 * u + 0.035467 * v, 0.114 - 0.114 * u + 0.292646 * v,
      0.299 - 0.299 * u + 1.249547 * v, 0.587 - 0.587 * u - 1.046339 * v, 0.114 + 0.886 * u - 0.203207 * v,
  };
  const auto& m = out.hsb;
  // The depth is limited to the width of T so that the fill stays inside the table; 12 bits asked
  // of uint8_t tables count as 8.
  const int64_t count = int64_t{SampleMax(std::clamp(bitDepth, 1, int(8 * sizeof(T))))} + 1;
  for (int r = 0; r < 3; ++r) {
    for (int j = 0; j < 3; ++j) {
      const double p =
          m[3 * r] * colorMatrix[j] + m[3 * r + 1] * colorMatrix[3 + j] + m[3 * r + 2] * colorMatrix[6 + j];
      const int32_t fixed = ToFixed(p);
      out.fixed[3 * r + j] = fixed;
      auto& table = tables.product[3 * r + j];
      for (int64_t k = 0; k < count; ++k) table[static_cast<size_t>(k)] = int64_t{fixed} * k;
    }
  }
  return out;
}

template HsbMatrix CalcHsbMatrix(const HsbParams&, const std::array<double, 9>&, int, HsbTables<uint8_t>&);
template HsbMatrix CalcHsbMatrix(const HsbParams&, const std::array<double, 9>&, int, HsbTables<uint16_t>&);

HsbUpdate SetHsb(HsbParams& stored, const HsbParams& given, bool monochrome) {
  if (monochrome) return HsbUpdate::kNone;
  // Compares the values before clamping: hue 200 is stored as 180, so giving 200 again still
  // answers kMatrix.
  if (given.hue == stored.hue && given.saturation == stored.saturation && given.brightness == stored.brightness)
    return HsbUpdate::kNone;
  KOV_LOG(Debug, "%s: %d, %d, %d", "PL_SetHSB", given.hue, given.saturation, given.brightness);
  const int32_t before = stored.brightness;
  stored.hue = std::clamp(given.hue, -180, 180);
  stored.saturation = std::clamp(given.saturation, 0, 255);
  stored.brightness = std::clamp(given.brightness, -255, 255);
  // Compares after clamping, so brightness 300 over a stored 255 leaves the curve alone.
  return stored.brightness != before ? HsbUpdate::kMatrixAndCurve : HsbUpdate::kMatrix;
}

}  // namespace kov::imaging
