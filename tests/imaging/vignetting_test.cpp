/*
 * Checks the lens-shading tables on frames small or regular enough to work out by hand. The radius
 * table gives a pixel its rounded distance from the centre, and that distance is the index into
 * the gain table. The caller allocates both with the matching count functions, and SetVignet fills
 * them through views held in the state. Entries prefilled with -1 show whether a call wrote to a
 * table.
 */
#include "imaging/vignetting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace kov::imaging {
namespace {

// The amount is held to -100..100 and the midpoint to 0..0.25, each on its own. NaN compares false
// with everything, so plain range checks would let it through.
TEST(Vignetting, ParametersAreClampedAndNotANumberKeepsTheStoredValue) {
  const VignetParams stored{0.5, 0.1};
  EXPECT_EQ(ClampVignet(stored, 150, 0.3).amount, 100);
  EXPECT_EQ(ClampVignet(stored, -150, 0.3).midPoint, 0.25);
  EXPECT_EQ(ClampVignet(stored, -150, -0.1).amount, -100);
  EXPECT_EQ(ClampVignet(stored, 1, -0.1).midPoint, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const VignetParams kept = ClampVignet(stored, nan, nan);
  EXPECT_EQ(kept.amount, 0.5);
  EXPECT_EQ(kept.midPoint, 0.1);
}

TEST(Vignetting, RadiusTableOfSmallFrame) {
  // 5 x 3: the centre is pixel (2, 1); the half-diagonal rounds to 3.
  EXPECT_EQ(VignetMaxRadius(5, 3), 3);
  std::vector<int32_t> radius(VignetRadiusCount(5, 3));
  BuildVignetRadius(radius, 5, 3);
  EXPECT_EQ(radius[1 * 5 + 2], 0);
  // From (2, 1) to (0, 0) is sqrt(5) = 2.24, stored as 2.
  EXPECT_EQ(radius[0], 2);
  EXPECT_EQ(radius[1 * 5 + 4], 2);
  EXPECT_EQ(radius[2 * 5 + 0], 2);
}

TEST(Vignetting, EveryRadiusHasAGainIncludingTheCornerOne) {
  // At 640 x 480 the top-left pixel lies exactly at the half-diagonal.
  const int w = 640, h = 480;
  ASSERT_EQ(VignetMaxRadius(w, h), 400);
  std::vector<int32_t> radius(VignetRadiusCount(w, h));
  std::vector<double> gain(VignetGainCount(w, h), -1.0);
  // Radius 400 must itself be a valid index, hence 401 entries.
  ASSERT_EQ(gain.size(), 401u);
  BuildVignetRadius(radius, w, h);
  // The amount is 60 degrees in radians. Radius 200 is half of 400, so its angle is 30 degrees and
  // the gain 1 / cos^4 = 1 / 0.5625; a negative amount gives the reciprocal.
  BuildVignetGain(gain, w, h, {100 * std::numbers::pi / 180 * 0.6, 0});
  EXPECT_EQ(radius[320 + 240 * w], 0);
  EXPECT_EQ(radius[0], 400);
  for (int32_t r : radius) ASSERT_LT(size_t(r), gain.size());
  for (double g : gain) ASSERT_GE(g, 1.0);
  EXPECT_NEAR(gain[200], 1.0 / std::pow(std::cos(std::numbers::pi / 6), 4), 1e-12);
  EXPECT_NEAR(gain[200], 1.7778, 1e-4);
  BuildVignetGain(gain, w, h, {-100 * std::numbers::pi / 180 * 0.6, 0});
  EXPECT_NEAR(gain[200], 0.5625, 1e-12);
}

TEST(Vignetting, GainIsOneInsideTheMidpointAndEverywhereWithoutAmount) {
  std::vector<double> gain(VignetGainCount(640, 480));
  BuildVignetGain(gain, 640, 480, {1.0, 0.25});
  // The midpoint is a fraction of the largest radius: 0.25 * 400 = 100, itself still at gain 1.
  for (int r = 0; r <= 100; ++r) ASSERT_EQ(gain[r], 1.0) << r;
  EXPECT_GT(gain[101], 1.0);
  BuildVignetGain(gain, 640, 480, {0.0, 0.0});
  for (double g : gain) ASSERT_EQ(g, 1.0);
}

TEST(Vignetting, SetVignetRebuildsOnlyWhileOnWithBothTables) {
  std::vector<int32_t> radius(VignetRadiusCount(5, 3), -1);
  std::vector<double> gain(VignetGainCount(5, 3), -1.0);
  VignetState state{.enabled = false, .params = {}, .radius = radius, .gain = gain};
  // While off, the parameters are stored but neither table is touched.
  SetVignet(state, 1.0, 0.0, 5, 3);
  EXPECT_EQ(state.params.amount, 1.0);
  EXPECT_EQ(radius[0], -1);
  EXPECT_EQ(gain[0], -1.0);

  state.enabled = true;
  state.radius = {};
  SetVignet(state, 1.0, 0.0, 5, 3);
  EXPECT_EQ(gain[0], -1.0);

  state.radius = radius;
  SetVignet(state, 1.0, 0.0, 5, 3);
  EXPECT_EQ(radius[0], 2);
  EXPECT_EQ(gain[0], 1.0);
  EXPECT_GT(gain[3], 1.0);

  // A 0 x 0 frame builds nothing.
  gain.assign(gain.size(), -1.0);
  SetVignet(state, 1.0, 0.0, 0, 0);
  EXPECT_EQ(gain[0], -1.0);
}

}  // namespace
}  // namespace kov::imaging
