/*
 * Compares the 4:2:2 to BGR conversion with fixed colours and with a scalar reference built on the
 * same lookup tables. Four source bytes hold two pixels that share one U and one V, and become six
 * output bytes. Buffers prefilled with 0xEE expose writes past the last whole pair. Since the
 * reference reads the tables too, only the fixed colours would reveal a wrong table entry.
 */
#include "imaging/yuv.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "imaging/color_tables.h"
#include "imaging/simd_targets.h"

namespace kov::imaging {
namespace {

using Bgr = std::array<int, 3>;

int Clamp(int v) { return v < 0 ? 0 : (v >= 255 ? 255 : v); }

// Straight from the algorithm: pixel pairs in order, by the tables.
void Reference(YuvOrder order, const uint8_t* src, uint8_t* dst, long n) {
  // The pairs ignore row ends, and the division drops an odd last pixel.
  for (long pair = 0; pair < n / 2; ++pair) {
    const uint8_t* g = src + 4 * pair;
    const bool vuyy = order == YuvOrder::kVuyy;
    const int u = vuyy ? g[1] : g[0];
    const int v = vuyy ? g[0] : g[2];
    // UYVY stores U Y0 V Y1, while VUYY stores V U Y1 Y0, so the second order has its lumas
    // reversed.
    const int y[2] = {vuyy ? g[3] : g[1], vuyy ? g[2] : g[3]};
    for (int k = 0; k < 2; ++k) {
      const int l = YuvTableY[y[k]];
      uint8_t* out = dst + 6 * pair + 3 * k;
      out[0] = static_cast<uint8_t>(Clamp(l + YuvTableUB[u]));
      out[1] = static_cast<uint8_t>(Clamp(l - YuvTableVG[v] - YuvTableUG[u]));
      out[2] = static_cast<uint8_t>(Clamp(l + YuvTableVR[v]));
    }
  }
}

// Treats the bytes as a single row: 4 bytes make a width of 2 and 6 output bytes.
std::vector<Bgr> Convert(YuvOrder order, std::vector<uint8_t> src) {
  std::vector<uint8_t> dst(src.size() / 2 * 3);
  Yuv422ToBgr24(order, src.data(), dst.data(), int(src.size() / 2), 1);
  std::vector<Bgr> px;
  for (size_t i = 0; i < dst.size(); i += 3) px.push_back({dst[i], dst[i + 1], dst[i + 2]});
  return px;
}

// Luma 16 maps to 0 and 235 to 254; lumas outside that range, such as 0 and 255, must saturate
// rather than wrap.
TEST(Yuv, ConvertsStudioSwingToBlueGreenRed) {
  const struct {
    std::vector<uint8_t> uyvy;
    std::vector<Bgr> bgr;
  } cases[] = {
      {{128, 16, 128, 235}, {{0, 0, 0}, {254, 254, 254}}},     {{128, 255, 128, 0}, {{255, 255, 255}, {0, 0, 0}}},
      {{128, 100, 255, 200}, {{97, 0, 255}, {214, 111, 255}}}, {{240, 41, 110, 41}, {{255, 0, 1}, {255, 0, 1}}},
      {{90, 81, 240, 81}, {{0, 0, 253}, {0, 0, 253}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Convert(YuvOrder::kUyvy, c.uyvy), c.bgr);
  // The same components in the other order; the first pixel's luma is the last byte.
  EXPECT_EQ(Convert(YuvOrder::kVuyy, {255, 128, 200, 100}), (std::vector<Bgr>{{97, 0, 255}, {214, 111, 255}}));
}

TEST(Yuv, WritesPairsOfPixelsWithoutPaddingAndNoLonePixel) {
  const auto src = test::RandomSamples<uint8_t>(20, 255, 7);
  std::vector<uint8_t> dst(40, 0xEE);
  // With an odd width the fifth pixel of the first row shares its chroma with the first pixel of
  // the second, so all 10 pixels form 5 pairs.
  Uyvy2Rgb24(src.data(), dst.data(), 5, 2);  // 30 bytes, no gap after the fifth pixel
  std::vector<uint8_t> expected(40, 0xEE);
  Reference(YuvOrder::kUyvy, src.data(), expected.data(), 10);
  EXPECT_EQ(dst, expected);

  dst.assign(40, 0xEE);
  Vuyy2Rgb24(src.data(), dst.data(), 3, 1);  // the third pixel has no partner
  // Byte 6 is where the third pixel would begin.
  EXPECT_EQ(dst[6], 0xEE);
  dst.assign(40, 0xEE);
  // No pair, a negative width and a null source must each leave the output alone.
  Uyvy2Rgb24(src.data(), dst.data(), 1, 1);
  Uyvy2Rgb24(src.data(), dst.data(), -4, 2);
  Uyvy2Rgb24(nullptr, dst.data(), 4, 2);
  EXPECT_EQ(dst, std::vector<uint8_t>(40, 0xEE));
}

TEST(Yuv, EqualsTheReferenceOnEveryTarget) {
  std::vector<test::Size> sizes(test::kOddSizes);
  sizes.push_back({640, 3});
  sizes.push_back({97, 31});
  test::ForEachSimdTarget([&] {
    // Restarting the seed here gives each target the same samples.
    uint32_t seed = 11;
    for (const YuvOrder order : {YuvOrder::kUyvy, YuvOrder::kVuyy}) {
      for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
        const long n = long(s.width) * s.height;
        const auto src = test::RandomSamples<uint8_t>(2 * n, 255, seed++);
        // The 8 spare bytes catch a vector store that runs past the end.
        std::vector<uint8_t> dst(3 * n + 8, 0xEE), expected(3 * n + 8, 0xEE);
        Yuv422ToBgr24(order, src.data(), dst.data(), s.width, s.height);
        Reference(order, src.data(), expected.data(), n);
        ASSERT_EQ(dst, expected);
      }
    }
  });
}

}  // namespace
}  // namespace kov::imaging
