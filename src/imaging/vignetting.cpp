/*
 * Computes the radius and gain tables for vignetting correction. SetVignet stores clamped
 * parameters, then rebuilds both tables in memory that the caller supplies through spans. Radii
 * index the gain table, so both must be built for the same frame size.
 */
#include "imaging/vignetting.h"

#include <algorithm>
#include <cmath>

namespace kov::imaging {

int VignetMaxRadius(int width, int height) {
  if (width < 0 || height < 0) return 0;
  const double w = width * 0.5;
  const double h = height * 0.5;
  // A 1920 x 1080 frame gives 1101.45, hence 1101.
  return static_cast<int>(std::sqrt(w * w + h * h) + 0.5);
}

VignetParams ClampVignet(const VignetParams& stored, double amount, double midPoint) {
  VignetParams out = stored;
  if (!std::isnan(amount)) out.amount = std::clamp(amount, -100.0, 100.0);
  if (!std::isnan(midPoint)) out.midPoint = std::clamp(midPoint, 0.0, 0.25);
  return out;
}

void BuildVignetRadius(std::span<int32_t> radius, int width, int height) {
  const size_t count = VignetRadiusCount(width, height);
  // A table that is too short is left untouched.
  if (count == 0 || radius.size() < count) return;
  const int64_t cx = width / 2;
  const int64_t cy = height / 2;
  size_t i = 0;
  for (int64_t row = 0; row < height; ++row) {
    const int64_t dy = cy - row;
    for (int64_t col = 0; col < width; ++col) {
      const int64_t dx = cx - col;
      // Truncation here, against rounding in VignetMaxRadius, keeps each radius within the gain
      // table.
      radius[i++] = static_cast<int32_t>(std::sqrt(double(dx * dx + dy * dy)));
    }
  }
}

void BuildVignetGain(std::span<double> gain, int width, int height, const VignetParams& params) {
  const int maxRadius = VignetMaxRadius(width, height);
  if (maxRadius < 1) return;
  const size_t count = std::min(gain.size(), size_t(maxRadius) + 1);
  const double r0 = params.midPoint * maxRadius;
  for (size_t r = 0; r < count; ++r) {
    const double t = std::max(double(r) - r0, 0.0) / maxRadius;
    // At the largest radius, amount 0.5 and midPoint 0.125 give t = 0.875, k4 = 0.673 and a gain
    // of 1.485.
    const double k = std::cos(params.amount * t);
    const double k4 = k * k * k * k;
    gain[r] = params.amount >= 0 ? 1 / k4 : k4;
  }
}

void SetVignet(VignetState& state, double amount, double midPoint, int width, int height) {
  // Stored even while the correction is off, so the next build uses them.
  state.params = ClampVignet(state.params, amount, midPoint);
  if (!state.enabled || state.radius.empty() || state.gain.empty()) return;
  BuildVignetRadius(state.radius, width, height);
  BuildVignetGain(state.gain, width, height, state.params);
}

}  // namespace kov::imaging
