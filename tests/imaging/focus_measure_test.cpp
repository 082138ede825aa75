/*
 * Tests CalcClarityFactor, the variance of pixel intensity over a rectangle of an image whose rows
 * are padded to four bytes. Random bytes go both to the function and to a slow two-pass reference,
 * and the results must be equal to the last bit, so the reference fixes the order of additions and
 * divisions as well as the formula. Hand-computed regions, layouts that share one pixel format and
 * refused arguments, answered with -1, complete the set.
 */
#include "imaging/focus_measure.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/color_tables.h"
#include "imaging/simd_targets.h"

namespace kov::imaging {
namespace {

size_t PixelBytes(int bits) {
  // Depths not named here, such as 30, 33, 36, 42 and 48, take 6 bytes: three 16-bit samples.
  return bits == 8 ? 1 : bits == 16 ? 2 : bits == 24 ? 3 : bits == 32 ? 4 : bits == 64 ? 8 : 6;
}
// Rounds a row up to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, so the stride is
// 16.
size_t Stride(int bits, uint32_t width) { return (width * PixelBytes(bits) + 3) / 4 * 4; }

uint16_t At16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Straight from the algorithm: two passes in double precision in raster order.
double Reference(const std::vector<uint8_t>& img, int bits, uint32_t width, uint32_t left, uint32_t top, uint32_t w,
                 uint32_t h) {
  const auto intensity = [&](uint32_t x, uint32_t y) -> double {
    const uint8_t* p = img.data() + y * Stride(bits, width) + x * PixelBytes(bits);
    if (bits == 8) return p[0];
    if (bits == 16) return At16(p);
    // Samples lie in blue, green, red order; a fourth byte at 32 bits is ignored.
    if (bits == 24 || bits == 32) return LumaTableR[p[2]] + LumaTableG[p[1]] + LumaTableB[p[0]];
    // The cast drops the fraction of the 16-bit luma before it enters the sum.
    return double(static_cast<int64_t>(0.299 * At16(p + 4) + 0.587 * At16(p + 2) + 0.114 * At16(p)));
  };
  double sum = 0;
  for (uint32_t y = top; y < top + h; ++y)
    for (uint32_t x = left; x < left + w; ++x) sum += intensity(x, y);
  // Dividing by w and then by h can round differently from one division by w * h, which the exact
  // comparison would notice.
  const double mean = (sum / w) / h;
  double squares = 0;
  for (uint32_t y = top; y < top + h; ++y)
    for (uint32_t x = left; x < left + w; ++x) squares += (intensity(x, y) - mean) * (intensity(x, y) - mean);
  return (squares / w) / h;
}

TEST(FocusMeasure, EqualsTheReferenceForEveryLayout) {
  uint32_t seed = 3;
  for (int bits : {8, 16, 24, 32, 30, 33, 36, 42, 48, 64}) {
    for (const auto& s : test::kOddSizes) {
      if (s.width < 2 || s.height < 2) continue;
      SCOPED_TRACE(testing::Message() << bits << " bits, " << s.width << " x " << s.height);
      const auto img = test::RandomSamples<uint8_t>(Stride(bits, s.width) * s.height, 255, seed++);
      // Wider images leave out a column at each side: width 5 gives left 1 and w 3. Width 2 keeps
      // both columns, so w never falls below 2.
      const uint32_t left = s.width > 3 ? 1 : 0;
      const uint32_t w = s.width - left - (s.width > 4 ? 1 : 0);
      EXPECT_EQ(CalcClarityFactor(img.data(), bits, s.width, s.height, left, 0, w, s.height),
                Reference(img, bits, s.width, left, 0, w, s.height));
    }
  }
}

TEST(FocusMeasure, VarianceOfKnownRegions) {
  const std::vector<uint8_t> uniform(64, 77);
  EXPECT_EQ(CalcClarityFactor(uniform.data(), 8, 8, 8, 0, 0, 8, 8), 0.0);
  const std::vector<uint8_t> grey{0, 0, 0, 0, 255, 255, 0, 0};  // 2 x 2, rows padded to 4
  // The mean of 0, 0, 255, 255 is 127.5, and each pixel deviates by 127.5, whose square is
  // 16256.25.
  EXPECT_EQ(CalcClarityFactor(grey.data(), 8, 2, 2, 0, 0, 2, 2), 16256.25);
  // White counts 254 through the byte tables. Width 5: the second row starts at byte 16.
  std::vector<uint8_t> bgr(32, 0);
  std::memset(bgr.data(), 255, 15);
  EXPECT_EQ(CalcClarityFactor(bgr.data(), 24, 5, 2, 0, 0, 5, 2), 127.0 * 127.0);
}

TEST(FocusMeasure, ThreeSixteenBitLayoutsReadAlike) {
  const auto img = test::RandomSamples<uint8_t>(Stride(48, 9) * 7, 255, 5);
  const double v = CalcClarityFactor(img.data(), 48, 9, 7, 0, 0, 9, 7);
  for (int bits : {30, 33, 36, 42}) EXPECT_EQ(CalcClarityFactor(img.data(), bits, 9, 7, 0, 0, 9, 7), v);
}

TEST(FocusMeasure, RefusesWhatDescribesNoRegionOfTheImage) {
  const std::vector<uint8_t> img(100 * 10, 1);
  EXPECT_EQ(CalcClarityFactor(img.data(), 12, 100, 10, 0, 0, 10, 10), -1.0);
  EXPECT_EQ(CalcClarityFactor(img.data(), 7, 100, 10, 0, 0, 10, 10), -1.0);
  EXPECT_EQ(CalcClarityFactor(nullptr, 8, 100, 10, 0, 0, 10, 10), -1.0);
  EXPECT_EQ(CalcClarityFactor(img.data(), 8, 100, 10, 0, 0, 1, 10), -1.0);
  EXPECT_EQ(CalcClarityFactor(img.data(), 8, 100, 10, 0, 0, 10, 1), -1.0);
  // 91 + 10 passes the width of 100, while 90 + 10 just fits.
  EXPECT_EQ(CalcClarityFactor(img.data(), 8, 100, 10, 91, 0, 10, 10), -1.0);
  EXPECT_EQ(CalcClarityFactor(img.data(), 8, 100, 10, 90, 0, 10, 10), 0.0);
  EXPECT_EQ(CalcClarityFactor(img.data(), 8, 100, 10, 0, 1, 10, 10), -1.0);
  // Sums that would wrap in 32 bits are still refused.
  EXPECT_EQ(CalcClarityFactor(img.data(), 8, 100, 10, 0xFFFFFFF0u, 0, 0x20, 10), -1.0);
}

}  // namespace
}  // namespace kov::imaging
