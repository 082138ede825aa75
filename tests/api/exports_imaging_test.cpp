#include <gtest/gtest.h>

#include <vector>

#include "kovalinder.h"

namespace {

// Only the centred window of a fifth of each side has contrast: 0 and 255 in a
// checkerboard, so the variance is 127.5 squared when exactly that window is measured.
TEST(ImagingExports, ClarityFactorMeasuresTheCentredWindow) {
  const unsigned width = 100, height = 50;
  std::vector<unsigned char> image(width * height, 0);
  for (unsigned y = 20; y < 30; ++y)
    for (unsigned x = 40; x < 60; ++x) image[y * width + x] = (x + y) % 2 ? 255 : 0;
  EXPECT_EQ(Kovalinder_calc_ClarityFactor(image.data(), 8, width, height), 16256.25);
  EXPECT_EQ(Kovalinder_calc_ClarityFactorV2(image.data(), 8, width, height, 40, 20, 20, 10), 16256.25);
  EXPECT_LT(Kovalinder_calc_ClarityFactorV2(image.data(), 8, width, height, 39, 20, 20, 10), 16256.25);
  // A window under 2 pixels: images narrower or lower than 10 are refused.
  EXPECT_EQ(Kovalinder_calc_ClarityFactor(image.data(), 8, 9, 50), -1.0);
}

TEST(ImagingExports, AwbOnceRebalancesACallersImage) {
  // 2 x 1, blue, green, red; the row is padded to 8 bytes.
  unsigned char image[8] = {50, 100, 200, 50, 100, 200, 0xA5, 0xA5};
  EXPECT_EQ(DllAwbOnce(image, 2, 1, 0, 0, 2, 1, 8), 0);
  EXPECT_EQ(image[0], 200);
  EXPECT_EQ(image[1], 200);
  EXPECT_EQ(image[2], 200);
  EXPECT_EQ(image[6], 0xA5);
  EXPECT_EQ(DllAwbOnce(image, 2, 1, 0, 0, 2, 1, 8), 1);
  EXPECT_EQ(DllAwbOnce(nullptr, 2, 1, 0, 0, 2, 1, 8), static_cast<KovalinderStatus>(0x80004003));
}

}  // namespace
