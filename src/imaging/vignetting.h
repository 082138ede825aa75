// Vignetting correction tables: a radius per pixel, from the frame centre, and a gain
// per integer radius. The correction multiplies each pixel's luma by gain[radius].
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kov::imaging {

struct VignetParams {
  double amount = 0.0;      // radians; >= 0 brightens towards the corners, < 0 darkens
  double midPoint = 0.125;  // fraction of the half-diagonal inside which the gain is 1
};

// The half-diagonal in pixels, rounded: the largest radius that the radius table holds.
int VignetMaxRadius(int width, int height);
// Entries of the gain table: one for every radius 0..VignetMaxRadius.
inline size_t VignetGainCount(int width, int height) { return size_t(VignetMaxRadius(width, height)) + 1; }
// Entries of the radius table.
inline size_t VignetRadiusCount(int width, int height) {
  return width > 0 && height > 0 ? size_t(width) * size_t(height) : 0;
}

// amount into [-100, 100] and midpoint into [0, 0.25]; a value that is not a number
// keeps the stored one.
VignetParams ClampVignet(const VignetParams& stored, double amount, double midPoint);

// Row-major radius of every pixel of a width x height frame (VignetRadiusCount entries).
void BuildVignetRadius(std::span<int32_t> radius, int width, int height);
// Gain of every radius 0..VignetMaxRadius (VignetGainCount entries).
void BuildVignetGain(std::span<double> gain, int width, int height, const VignetParams& params);

// The tables of one pipeline: absent (empty) until the correction is first switched on.
struct VignetState {
  bool enabled = false;
  VignetParams params;
  std::span<int32_t> radius;
  std::span<double> gain;
};

// Stores the clamped parameters and, while the correction is on and both tables are
// present, rebuilds both for the frame size.
void SetVignet(VignetState& state, double amount, double midPoint, int width, int height);

}  // namespace kov::imaging
