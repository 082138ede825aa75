#include "pipeline/color_locus.h"

#include <gtest/gtest.h>

namespace kov::pipeline {
namespace {

TEST(ColorLocus, GainsToTempTintFindsTheLocusPoint) {
  struct Case {
    int32_t r, g, b, temperature, tint;
  };
  for (const Case c : {Case{256, 256, 256, 6503, 1000}, Case{300, 256, 200, 8826, 997}, Case{200, 256, 300, 5202, 1097},
                       Case{256, 300, 256, 6503, 1172}}) {
    TempTint out{};
    EXPECT_TRUE(GainsToTempTint(c.r, c.g, c.b, out)) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(out.temperature, c.temperature) << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(out.tint, c.tint) << c.r << "," << c.g << "," << c.b;
  }
}

TEST(ColorLocus, OutOfRangeGainsAreReportedButWritten) {
  TempTint out{-1, -1};
  // The search keeps the temperature in range; a strong green cast puts the tint below it.
  EXPECT_FALSE(GainsToTempTint(256, 40, 256, out));
  EXPECT_LT(out.tint, kMinTint);
  EXPECT_NE(out.temperature, -1);
  EXPECT_NE(out.tint, -1);
  // A zero gain divides to infinity; the result saturates instead of being undefined.
  EXPECT_FALSE(GainsToTempTint(0, 256, 256, out));
}

TEST(ColorLocus, TempTintToGainsClampsItsArguments) {
  EXPECT_EQ(TempTintToGains(6503, 1000), (std::array<int32_t, 3>{256, 256, 256}));
  EXPECT_EQ(TempTintToGains(1000, 1000), TempTintToGains(2000, 1000));
  EXPECT_EQ(TempTintToGains(5000, 100), TempTintToGains(5000, 200));
  EXPECT_EQ(TempTintToGains(99999, 9999), TempTintToGains(15000, 2500));
  // Near the neutral point the gains are near unity, and a warmer light needs more blue.
  const auto g = TempTintToGains(6502, 1000);
  for (int32_t v : g) EXPECT_NEAR(v, 256, 3);
  const auto warm = TempTintToGains(3000, 1000);
  EXPECT_GT(warm[2], warm[0]);
}

// Both directions share the locus: the gains of a point convert back to that point.
TEST(ColorLocus, BothDirectionsAgree) {
  for (int32_t t : {2500, 4000, 5500, 7000, 9000, 12000}) {
    const auto gains = TempTintToGains(t, 1000);
    TempTint out{};
    ASSERT_TRUE(GainsToTempTint(gains[0], gains[1], gains[2], out)) << t;
    EXPECT_NEAR(out.temperature, t, 0.02 * t) << t;
    EXPECT_NEAR(out.tint, 1000, 20) << t;
  }
}

}  // namespace
}  // namespace kov::pipeline
