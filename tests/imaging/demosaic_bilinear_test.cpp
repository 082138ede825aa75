/*
 * Checks the bilinear demosaic by running it and a plain scalar reference on the same random
 * mosaic and comparing whole output buffers. Frame owns the mosaic and a patterned output buffer;
 * a test copies that buffer before the run, lets the reference write into the copy, and expects
 * the two to be equal afterwards. The narrowing variant is compared with the 16-bit reference
 * shifted down to 8 bits. The last three tests need no reference: they use frames too small to
 * process, a flat frame and a few values worked out by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "imaging/demosaic.h"
#include "imaging/simd_targets.h"

namespace kov::imaging {
namespace {

// A mosaic and an output buffer whose padding and fourth samples hold a pattern, so
// that a write outside the three colour samples shows.
template <class T>
struct Frame {
  int width, height, spp;
  std::vector<T> raw;
  std::vector<T> out;
  ptrdiff_t stride;

  Frame(int w, int h, int samplesPerPixel) : width(w), height(h), spp(samplesPerPixel) {
    stride = OutputStride<T>(w, samplesPerPixel);
    raw.resize(static_cast<size_t>(w) * h);
    // The stride counts samples, not bytes. The one extra sample after the last row keeps its
    // pattern unless a write runs past the end of the image.
    out.resize(static_cast<size_t>(stride) * h + 1);
    // The step of 7 makes neighbouring samples differ (165, 172, 179, ...), so a stray copy from
    // the next sample shows as well as a stray constant.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<T>(0xA5 + i * 7);
  }
  ImageView<const T> src() const { return ImageView<const T>(raw.data(), width, height); }
  DemosaicOutput<T> dst(bool rowsInSourceOrder, int bitDepth) {
    return {ImageView<T>(out.data(), width, height, spp, stride), rowsInSourceOrder, bitDepth};
  }
};

// Straight from the algorithm: every frame pixel from its 3 x 3 neighbours, then the
// interior cells from their 2- and 4-sample averages.
template <class T>
void ReferenceBilinear(uint8_t bayer, const ColorIndex& ci, const std::vector<T>& raw, int w, int h, T* out,
                       ptrdiff_t stride, int spp, bool rowsInSourceOrder, int bitDepth) {
  // Widened to 32 bits so that sums stay exact: four 16-bit samples can reach 4 * 65535 = 262140.
  auto S = [&](int y, int x) -> uint32_t { return raw[static_cast<size_t>(y) * w + x]; };
  // Four entries per layout code, column parity before row parity. For code 1 at x 1, y 0 this
  // reads entry 4 + 2 + 0 = 6.
  auto k = [&](int y, int x) { return ci[bayer * 4 + (x & 1) * 2 + (y & 1)]; };
  auto Out = [&](int y, int x) { return out + (rowsInSourceOrder ? y : h - 1 - y) * stride + x * spp; };
  const uint32_t maxv = (1u << bitDepth) - 1;
  if (w < 4 || h < 4) return;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Only the two outermost rows and columns on each side pass. With a side of 4 that is the
      // whole image.
      if (!(y < 2 || y >= h - 2 || x < 2 || x >= w - 2)) continue;
      const int c0 = k(y, x);
      uint32_t sum[3] = {}, count[3] = {};
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int ny = y + dy, nx = x + dx;
          // Neighbours of the pixel's own colour are left out too, because that colour is taken
          // from the pixel itself and not averaged.
          if ((dy == 0 && dx == 0) || ny < 0 || nx < 0 || ny >= h || nx >= w || k(ny, nx) == c0) continue;
          sum[k(ny, nx)] += S(ny, nx);
          ++count[k(ny, nx)];
        }
      // Each count used here is at least 1: even a corner pixel sees a 2 x 2 block, which holds
      // all three colours. Only averages are clamped to maxv; the pixel's own sample is stored as
      // it is, even above the range.
      for (int m = 0; m < 3; ++m) Out(y, x)[m] = static_cast<T>(m == c0 ? S(y, x) : std::min(sum[m] / count[m], maxv));
    }
  if (w < 5 || h < 5) return;
  // Works in 2 x 2 cells starting at (2, 2). With an odd side the last cell reaches one pixel into
  // the frame and replaces the fill there: for w = 5 the cell covers columns 2 and 3, and column 3
  // was filled above. So the frame must be done first.
  for (int y = 2; y < h - 2; y += 2)
    for (int x = 2; x < w - 2; x += 2)
      for (int yy = y; yy < y + 2; ++yy)
        for (int xx = x; xx < x + 2; ++xx) {
          T* o = Out(yy, xx);
          const int c0 = k(yy, xx);
          if (c0 == 1) {
            o[1] = static_cast<T>((S(yy, xx) + S(yy - 1, xx - 1)) >> 1);
            // At a green site the left and right neighbours share one colour and the upper and
            // lower ones share the other, so each average has two samples.
            o[k(yy, xx + 1)] = static_cast<T>((S(yy, xx - 1) + S(yy, xx + 1)) >> 1);
            o[k(yy + 1, xx)] = static_cast<T>((S(yy - 1, xx) + S(yy + 1, xx)) >> 1);
          } else {
            o[c0] = static_cast<T>(S(yy, xx));
            o[1] = static_cast<T>((S(yy - 1, xx) + S(yy + 1, xx) + S(yy, xx - 1) + S(yy, xx + 1)) >> 2);
            // 2 - c0 swaps red and blue (0 and 2). At a red or blue site that colour sits on the
            // four diagonals.
            o[2 - c0] =
                static_cast<T>((S(yy - 1, xx - 1) + S(yy - 1, xx + 1) + S(yy + 1, xx - 1) + S(yy + 1, xx + 1)) >> 2);
          }
        }
}

template <class T>
void ExpectMatchesReference(int bitDepth, uint32_t sampleMax) {
  std::mt19937 rng(1234);
  // Starts at the smallest size that gets written and mixes odd and even sides, narrow tall frames
  // and long rows, so that vector loops meet different remainders.
  const std::pair<int, int> sizes[] = {{4, 4},  {5, 5},  {6, 5},   {5, 6},   {7, 9},   {8, 8},  {5, 41},
                                       {6, 17}, {7, 18}, {67, 13}, {130, 7}, {129, 6}, {300, 5}};
  for (auto [w, h] : sizes)
    for (int spp : {3, 4})
      for (uint8_t bayer = 0; bayer < 4; ++bayer)
        for (bool bgr : {false, true})
          for (bool inOrder : {false, true}) {
            SCOPED_TRACE(::testing::Message() << w << "x" << h << " spp " << spp << " code " << int(bayer) << " bgr "
                                              << bgr << " inOrder " << inOrder);
            Frame<T> f(w, h, spp);
            for (T& s : f.raw) s = static_cast<T>(rng() % (sampleMax + 1));
            const ColorIndex ci = MakeColorIndex(bgr);
            // Copied before either run, so both start from the same pattern and samples that
            // neither writes compare equal.
            std::vector<T> expected = f.out;
            ReferenceBilinear(bayer, ci, f.raw, w, h, expected.data(), f.stride, spp, inOrder, bitDepth);
            DemosaicBilinear<T>(bayer, ci, f.src(), f.dst(inOrder, bitDepth));
            ASSERT_EQ(f.out, expected);
          }
}

TEST(DemosaicBilinear, MatchesReferenceOnEveryTarget8Bit) {
  test::ForEachSimdTarget([] { ExpectMatchesReference<uint8_t>(8, 255); });
}

TEST(DemosaicBilinear, MatchesReferenceOnEveryTarget16Bit) {
  // 12-bit data with stray samples above 4095 exercises the border clamp; full 16-bit
  // data shows any sum that overflows the sample type.
  test::ForEachSimdTarget([] {
    ExpectMatchesReference<uint16_t>(12, 8191);
    ExpectMatchesReference<uint16_t>(16, 65535);
  });
}

TEST(DemosaicBilinear, NarrowedOutputIsTheWideResultShifted) {
  test::ForEachSimdTarget([] {
    std::mt19937 rng(99);
    for (int bitDepth : {9, 12, 16})
      for (auto [w, h] : {std::pair{4, 4}, {5, 5}, {7, 9}, {9, 37}, {67, 13}, {130, 6}})
        for (int spp : {3, 4})
          for (uint8_t bayer = 0; bayer < 4; ++bayer) {
            SCOPED_TRACE(::testing::Message()
                         << bitDepth << " bits " << w << "x" << h << " spp " << spp << " code " << int(bayer));
            // Samples up to twice the range: the border clamps, the low 8 bits wrap.
            Frame<uint16_t> wide(w, h, spp);
            Frame<uint8_t> narrow(w, h, spp);
            // Twice the range would be 131072 at 16 bits, hence the cap at 65536. At 12 bits the
            // samples run up to 8191.
            for (uint16_t& s : wide.raw) s = static_cast<uint16_t>(rng() % std::min(2u << bitDepth, 65536u));
            // The narrow frame lends only its output buffer; both sides read the mosaic of the
            // wide one.
            narrow.raw.clear();
            const ColorIndex ci = MakeColorIndex(true);
            std::vector<uint16_t> wideOut(wide.out.size());
            ReferenceBilinear(bayer, ci, wide.raw, w, h, wideOut.data(), w * spp, spp, false, bitDepth);
            std::vector<uint8_t> expected = narrow.out;
            // Both images are bottom-up, so rows are copied without flipping. The cast keeps the
            // low 8 bits: an own sample of 6000 at 12 bits gives 6000 >> 4 = 375, stored as 119.
            for (int y = 0; y < h; ++y)
              for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                  expected[y * narrow.stride + x * spp + c] =
                      static_cast<uint8_t>(wideOut[(y * w + x) * spp + c] >> (bitDepth - 8));
            // The view is declared with its own depth of 8, while the depth of the mosaic goes in
            // as the last argument.
            DemosaicBilinearNarrow(bayer, ci, wide.src(), narrow.dst(false, 8), bitDepth);
            ASSERT_EQ(narrow.out, expected);
          }
  });
}

TEST(DemosaicBilinear, FrameWithASideBelowFourIsLeftUntouched) {
  for (auto [w, h] : {std::pair{3, 3}, {3, 100}, {100, 3}}) {
    Frame<uint8_t> f(w, h, 3);
    const auto before = f.out;
    DemosaicBilinear<uint8_t>(1, MakeColorIndex(false), f.src(), f.dst(true, 8));
    EXPECT_EQ(f.out, before) << w << "x" << h;
  }
}

TEST(DemosaicBilinear, UniformMosaicGivesUniformImage) {
  Frame<uint16_t> f(37, 11, 3);
  // 3001 lies below the 12-bit maximum of 4095, so no clamp takes part, and averages of equal
  // samples are exact.
  std::fill(f.raw.begin(), f.raw.end(), uint16_t{3001});
  DemosaicBilinear<uint16_t>(3, MakeColorIndex(true), f.src(), f.dst(false, 12));
  for (int y = 0; y < f.height; ++y)
    for (int i = 0; i < f.width * 3; ++i) ASSERT_EQ(f.out[y * f.stride + i], 3001) << y << ", " << i;
}

TEST(DemosaicBilinear, CornerAndInteriorGreenFollowTheirNeighbours) {
  // Code 1 (R G / G B), R, G, B order: red at (0, 0), blue at (1, 1).
  Frame<uint8_t> f(6, 6, 3);
  // Each value names its place, row in the tens and column in the units, so the blue at (1, 1) is
  // 11.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) f.raw[y * 6 + x] = static_cast<uint8_t>(10 * y + x);
  f.raw[1] = 20;          // green right of the corner
  f.raw[6] = 31;          // green below it
  f.raw[2 * 6 + 3] = 13;  // green at (x 3, y 2); its upper-left green (2, 1) is 10 * 1 + 2 = 12
  DemosaicBilinear<uint8_t>(1, MakeColorIndex(false), f.src(), f.dst(true, 8));
  const uint8_t* corner = &f.out[0];
  EXPECT_EQ(corner[0], 0);              // own red
  EXPECT_EQ(corner[1], (20 + 31) / 2);  // the two orthogonal greens, truncated
  EXPECT_EQ(corner[2], 11);             // the one diagonal blue
  // Rows are in source order here, so row 2 of the output is source row 2; the pixel at x 3 starts
  // 3 * 3 samples in.
  const uint8_t* green = &f.out[2 * f.stride + 3 * 3];
  EXPECT_EQ(green[1], (13 + 12) / 2);  // averaged with the upper-left green, not its own 13
}

}  // namespace
}  // namespace kov::imaging
