#include "imaging/hot_pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imaging/demosaic.h"
#include "simd_targets.h"

namespace kov::imaging {
namespace {

// Straight from the definition: every neighbour counted, then the median rule.
template <class T>
void Reference(std::vector<T>& s, int width, int height, ptrdiff_t stride, int spp, int channels, unsigned dead,
               unsigned hot) {
  if ((dead == 0 && hot == 0) || height < 3) return;
  for (int y = 1; y <= height - 2; ++y)
    for (int x = 1; x <= width - 2; ++x)
      for (int c = 0; c < channels; ++c) {
        T& p = s[static_cast<size_t>(y * stride + x * spp + c)];
        std::vector<T> n;
        for (int dy : {-2, 0, 2})
          for (int dx : {-2, 0, 2})
            if ((dx || dy) && x + dx >= 0 && x + dx < width && y + dy >= 0 && y + dy < height)
              n.push_back(s[static_cast<size_t>((y + dy) * stride + (x + dx) * spp + c)]);
        const double pv = p, lo = (hot * 0.01) * pv, hi = pv / (dead * 0.01);
        size_t brighter = 0, darker = 0;
        for (T v : n) {
          if (dead && v > hi)
            ++brighter;
          else if (hot && v < lo)
            ++darker;
        }
        if (n.empty() || (brighter != n.size() && darker != n.size())) continue;
        std::sort(n.begin(), n.end());
        const size_t m = n.size() / 2;
        p = n.size() % 2 ? n[m] : static_cast<T>((uint32_t{n[m - 1]} + n[m]) >> 1);
      }
}

// A smooth field with sparse bright and dark outliers, some of them side by side.
template <class T>
std::vector<T> SpeckledField(size_t count, uint32_t maxValue, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<T> s(count);
  for (T& v : s) {
    const uint32_t roll = random() % 16;
    v = static_cast<T>(roll == 0 ? maxValue - random() % 8 : roll == 1 ? random() % 4 : maxValue / 3 + random() % 9);
  }
  return s;
}

template <class T>
void CheckAgainstReference(uint32_t maxValue) {
  const std::vector<DefectThresholds> thresholds{{0, 0}, {100, 0}, {0, 100}, {50, 50}, {10, 90}, {100, 100}};
  for (const auto& [width, height] : test::kOddSizes)
    for (const DefectThresholds& t : thresholds)
      for (int spp : {1, 3, 4}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height << " spp " << spp << " dead " << t.dead << " hot "
                                        << t.hot);
        const ptrdiff_t stride = spp == 1 ? width : OutputStride<T>(width, spp);
        auto frame = SpeckledField<T>(static_cast<size_t>(stride) * height, maxValue, width * 13 + spp + t.dead);
        auto expected = frame;
        Reference(expected, width, height, stride, spp, std::min(spp, 3), t.dead, t.hot);
        ImageView<T> view(frame.data(), width, height, spp, stride);
        if (spp == 1)
          RemoveHotPixelsMono<T>(t, view);
        else
          RemoveHotPixelsRgb<T>(t, view);
        ASSERT_EQ(frame, expected);
      }
}

TEST(RemoveHotPixels, EqualsTheDefinitionInRasterOrder) {
  CheckAgainstReference<uint8_t>(255);
  CheckAgainstReference<uint16_t>(4095);
  CheckAgainstReference<uint16_t>(65535);
}

std::vector<uint8_t> Corrected(std::vector<uint8_t> frame, int width, DefectThresholds t) {
  RemoveHotPixelsMono<uint8_t>(t, ImageView<uint8_t>(frame.data(), width, static_cast<int>(frame.size()) / width));
  return frame;
}

TEST(RemoveHotPixels, ReplacesOnlyPixelsBeyondEveryNeighbour) {
  // 8 x 6 field of 10 with 100 at (3, 3) and 40 at (5, 3); hot 50: the first becomes
  // 10, and the second, tested against the corrected first (10 < 20), becomes 10 too.
  std::vector<uint8_t> field(48, 10);
  field[3 * 8 + 3] = 100;
  field[3 * 8 + 5] = 40;
  EXPECT_EQ(Corrected(field, 8, {.hot = 50}), std::vector<uint8_t>(48, 10));

  // Two equal hot pixels two apart protect each other.
  std::vector<uint8_t> pair(48, 10);
  pair[3 * 8 + 2] = pair[3 * 8 + 4] = 200;
  EXPECT_EQ(Corrected(pair, 8, {.hot = 50}), pair);

  // A black pixel in a field of 10 with dead 10: every neighbour exceeds 0.
  std::vector<uint8_t> cold(25, 10);
  cold[12] = 0;
  EXPECT_EQ(Corrected(cold, 5, {.dead = 10}), std::vector<uint8_t>(25, 10));

  // A field just above half a bright pixel keeps it.
  std::vector<uint8_t> near(25, 51);
  near[12] = 100;
  EXPECT_EQ(Corrected(near, 5, {.hot = 50}), near);

  // The border never changes, however hot.
  std::vector<uint8_t> border(25, 10);
  border[0] = border[4] = border[20] = border[24] = border[2] = 250;
  EXPECT_EQ(Corrected(border, 5, {.dead = 100, .hot = 100}), border);
}

TEST(RemoveHotPixels, TakesTheMedianOfTheNeighboursInside) {
  // (1, 1) of a 5 x 5 frame has the neighbours (3, 1), (1, 3) and (3, 3) alone.
  std::vector<uint8_t> corner(25, 0);
  corner[6] = 200;
  corner[1 * 5 + 3] = 30, corner[3 * 5 + 1] = 10, corner[3 * 5 + 3] = 20;
  EXPECT_EQ(Corrected(corner, 5, {.hot = 100})[6], 20);

  // Eight neighbours 10, 10, 10, 11, 12, 12, 12, 12: (11 + 12) >> 1 = 11.
  std::vector<uint8_t> centre(25, 0);
  const int offsets[8] = {0, 2, 4, 10, 14, 20, 22, 24};
  const uint8_t values[8] = {10, 12, 10, 11, 12, 12, 10, 12};
  for (int k = 0; k < 8; ++k) centre[offsets[k]] = values[k];
  centre[12] = 90;
  EXPECT_EQ(Corrected(centre, 5, {.hot = 100})[12], 11);
}

TEST(RemoveHotPixels, CorrectsEachColourSampleOnItsOwn) {
  // 5 x 5 rgb32 of (20, 30, 40, 7) with a hot red sample in the middle.
  std::vector<uint16_t> image(100);
  for (size_t i = 0; i < 100; i += 4) image[i] = 20, image[i + 1] = 30, image[i + 2] = 40, image[i + 3] = 7;
  image[12 * 4] = 900;
  image[12 * 4 + 3] = 999;
  RemoveHotPixelsRgb<uint16_t>({.hot = 50}, ImageView<uint16_t>(image.data(), 5, 5, 4, 20));
  EXPECT_EQ(std::vector<uint16_t>(image.begin() + 48, image.begin() + 52), (std::vector<uint16_t>{20, 30, 40, 999}));
}

}  // namespace
}  // namespace kov::imaging
