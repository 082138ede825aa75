/*
 * Checks DemosaicAhd against a plain version of the algorithm that works on whole frames, one step
 * after the other. ReferenceAhd builds a horizontal and a vertical candidate image, picks one for
 * each pixel by how uniform its surroundings are, then smooths the colour differences with
 * medians. ExpectAhdMatchesReference runs both over the shared cases with a single workspace, so
 * that stale contents would show. The results must agree exactly, so the rounding and the order of
 * the steps in the reference are part of what is tested.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/demosaic.h"
#include "imaging/demosaic_ahd.h"
#include "tests/imaging/demosaic_methods_testing.h"
#include "tests/imaging/simd_targets.h"

namespace kov::imaging::test {
namespace {

struct Ycc3 {
  int v[3];
};

Ycc3 RefYcc(int r, int g, int b, int maxv) {
  // Scales the 8-bit offsets to the depth in whole steps: 4095 / 255 is 16, so at 12 bits the luma
  // offset is 256 and the chroma offset 2048.
  const int kq = maxv / 255;
  const double y = 0.2567882352941176 * r + 0.5041294117647058 * g + 0.09790588235294118 * b + 16 * kq;
  const double cb = -0.1482235294117647 * r - 0.2909921568627451 * g + 0.4392156862745098 * b + 128 * kq;
  const double cr = 0.4392156862745098 * r - 0.36778823529411764 * g - 0.07142745098039215 * b + 128 * kq;
  auto conv = [&](double d) {
    // The fraction is cut before the clamp, so results are rounded toward zero, not to the
    // nearest.
    const double t = std::trunc(d);
    return t < 0 ? 0 : t > maxv ? maxv : static_cast<int>(t);
  };
  return Ycc3{{conv(y), conv(cb), conv(cr)}};
}

// Expects an even count of at least 2, here 8 or 4, and averages the two middle values. The
// division cuts toward zero: -2, -1, 0, 5 gives (-1 + 0) / 2 = 0.
int RefMedian(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The whole-frame steps one after the other, with whole-frame work images whose ring
// one pixel outside the interior holds the border fill's pixels and their luma and chroma.
template <class T>
void ReferenceAhd(const Mosaic<T>& m, Output<T>& out) {
  ReferenceBorderFill(m, out);
  // The interior runs from 2 to w - 3 and from 2 to h - 3, so below 5 it is empty and the border
  // fill is the whole result.
  if (m.w < 5 || m.h < 5) return;
  const int w = m.w, h = m.h, maxv = out.maxv();
  // Red and blue are samples 0 and 2 in either order and green is sample 1, so 2 minus one gives
  // the other.
  const int red = RedSample(m.table), blue = 2 - red;
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<std::array<int, 3>> img[2] = {std::vector<std::array<int, 3>>(n), std::vector<std::array<int, 3>>(n)};
  std::vector<Ycc3> ycc[2] = {std::vector<Ycc3>(n), std::vector<Ycc3>(n)};
  auto at = [&](int y, int x) { return static_cast<size_t>(y) * w + x; };
  // The steps below look one pixel past the interior, for green, luma and chroma. Both candidates
  // get the same values there, so the ring itself favours neither direction.
  auto ring = [&](int y, int x) { return !m.interior(y, x) && y >= 1 && y <= h - 2 && x >= 1 && x <= w - 2; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (ring(y, x))
        for (int d = 0; d < 2; ++d) {
          for (int c = 0; c < 3; ++c) img[d][at(y, x)][c] = out.at(y, x, c);
          ycc[d][at(y, x)] = RefYcc(out.at(y, x, red), out.at(y, x, 1), out.at(y, x, blue), maxv);
        }
  // Green candidates.
  for (int y = 2; y <= h - 3; ++y)
    for (int x = 2; x <= w - 3; ++x) {
      const int p = m.S(y, x);
      // At a green site both candidates take the sample as it is; the directions differ only at
      // red and blue sites.
      if (m.k(y, x) == 1) {
        img[0][at(y, x)][1] = img[1][at(y, x)][1] = p;
        continue;
      }
      // Image 0 interpolates along the row and image 1 along the column. Each term is shifted on
      // its own and loses its own fraction: a flat 4002 gives 2001 - 1000 + 2001 + 2001 - 1000 =
      // 4003, which one division at the end would not.
      img[0][at(y, x)][1] = RefClamp(
          (m.S(y, x - 1) >> 1) - (m.S(y, x - 2) >> 2) + (p >> 1) + (m.S(y, x + 1) >> 1) - (m.S(y, x + 2) >> 2), maxv);
      img[1][at(y, x)][1] = RefClamp(
          (m.S(y - 1, x) >> 1) - (m.S(y - 2, x) >> 2) + (p >> 1) + (m.S(y + 1, x) >> 1) - (m.S(y + 2, x) >> 2), maxv);
    }
  // Red and blue candidates.
  for (int d = 0; d < 2; ++d)
    for (int y = 2; y <= h - 3; ++y)
      for (int x = 2; x <= w - 3; ++x) {
        auto& X = img[d];
        const int g = X[at(y, x)][1];
        // The difference between a raw sample and the candidate green at its site. It reads only
        // green, which has to be complete by now and is not changed in this loop, so the image can
        // be updated in place.
        auto diff = [&](int yy, int xx) { return m.S(yy, xx) - X[at(yy, xx)][1]; };
        if (m.k(y, x) == 1) {
          // The row neighbours of a green site carry one of red and blue and the column neighbours
          // the other. Here / 2 cuts toward zero, unlike the shifts above: -3 / 2 is -1, while -3
          // >> 1 is -2.
          const int hh = m.k(y, x + 1), vv = 2 - hh;
          X[at(y, x)][hh] = RefClamp(g + diff(y, x - 1) / 2 + diff(y, x + 1) / 2, maxv);
          X[at(y, x)][vv] = RefClamp(g + diff(y - 1, x) / 2 + diff(y + 1, x) / 2, maxv);
        } else {
          // A red or blue site keeps its own sample; the opposite colour sits on its four
          // diagonals.
          const int c0 = m.k(y, x);
          X[at(y, x)][2 - c0] = RefClamp(
              g + diff(y - 1, x - 1) / 4 + diff(y - 1, x + 1) / 4 + diff(y + 1, x - 1) / 4 + diff(y + 1, x + 1) / 4,
              maxv);
          X[at(y, x)][c0] = m.S(y, x);
        }
      }
  for (int d = 0; d < 2; ++d)
    for (int y = 2; y <= h - 3; ++y)
      for (int x = 2; x <= w - 3; ++x) {
        const auto& px = img[d][at(y, x)];
        ycc[d][at(y, x)] = RefYcc(px[red], px[1], px[blue], maxv);
      }
  auto dc = [&](int d, size_t a, size_t b) {
    const int64_t e1 = ycc[d][a].v[1] - ycc[d][b].v[1], e2 = ycc[d][a].v[2] - ycc[d][b].v[2];
    return e1 * e1 + e2 * e2;
  };
  auto dl = [&](int d, size_t a, size_t b) { return std::abs(ycc[d][a].v[0] - ycc[d][b].v[0]); };
  std::vector<int> homo[2] = {std::vector<int>(n, 0), std::vector<int>(n, 0)};
  for (int y = 2; y <= h - 3; ++y)
    for (int x = 2; x <= w - 3; ++x) {
      const size_t i = at(y, x);
      // Each candidate is measured along its own direction, row neighbours in image 0 and column
      // neighbours in image 1, and the smaller of the two maxima becomes the limit for both.
      const int lumaEps = std::min(std::max(dl(0, at(y, x + 1), i), dl(0, at(y, x - 1), i)),
                                   std::max(dl(1, at(y - 1, x), i), dl(1, at(y + 1, x), i)));
      const int64_t sq = std::min(std::max(dc(1, at(y - 1, x), i), dc(1, at(y + 1, x), i)),
                                  std::max(dc(0, at(y, x + 1), i), dc(0, at(y, x - 1), i)));
      // Takes the whole-number square root and squares it again below, which tightens the limit:
      // sq = 10 gives 3, so a squared distance of 10 fails against 9.
      int64_t chromaEps = 0;
      while ((chromaEps + 1) * (chromaEps + 1) <= sq) ++chromaEps;
      for (int d = 0; d < 2; ++d) {
        // The pixel counts itself, so a score runs from 1 to 5. The ring keeps its initial 0 and
        // adds nothing to the sums below.
        homo[d][i] = 1;
        for (const size_t nb : {at(y + 1, x), at(y, x + 1), at(y, x - 1), at(y - 1, x)})
          homo[d][i] += dl(d, nb, i) <= lumaEps && dc(d, nb, i) <= chromaEps * chromaEps;
      }
    }
  for (int y = 2; y <= h - 3; ++y)
    for (int x = 2; x <= w - 3; ++x) {
      int s[2] = {0, 0};
      for (int d = 0; d < 2; ++d)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) s[d] += homo[d][at(y + dy, x + dx)];
      // A tie goes to the vertical candidate.
      const int pick = s[1] >= s[0] ? 1 : 0;
      for (int c = 0; c < 3; ++c) out.at(y, x, c) = static_cast<T>(img[pick][at(y, x)][c]);
    }
  // This pass works in place in reading order: the neighbours above and to the left are already
  // smoothed, the others are not. Another order, or reading from a copy, would change the result.
  for (int y = 2; y <= h - 3; ++y)
    for (int x = 2; x <= w - 3; ++x) {
      auto O = [&](int yy, int xx, int c) { return static_cast<int>(out.at(yy, xx, c)); };
      std::vector<int> d2, d0, e2, e0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (dy == 0 && dx == 0) continue;
          d2.push_back(O(y + dy, x + dx, 2) - O(y + dy, x + dx, 1));
          d0.push_back(O(y + dy, x + dx, 0) - O(y + dy, x + dx, 1));
          // Red and blue use the differences of all eight neighbours, green only those of the four
          // direct ones.
          if (dy == 0 || dx == 0) {
            e2.push_back(O(y + dy, x + dx, 1) - O(y + dy, x + dx, 2));
            e0.push_back(O(y + dy, x + dx, 1) - O(y + dy, x + dx, 0));
          }
        }
      const int g = O(y, x, 1);
      const int s2 = RefClamp(g + RefMedian(d2), maxv);
      const int s0 = RefClamp(g + RefMedian(d0), maxv);
      out.at(y, x, 2) = static_cast<T>(s2);
      out.at(y, x, 0) = static_cast<T>(s0);
      // Green comes last, as the mean of two estimates, each a new colour plus its median
      // difference; it depends on s2 and s0, not on the old red and blue.
      out.at(y, x, 1) = static_cast<T>(RefClamp((s2 + s0 + RefMedian(e2) + RefMedian(e0)) / 2, maxv));
    }
}

// One workspace serves every frame, largest first, as the pipeline object's does: what
// an earlier frame left in it must not reach a later one.
template <class T>
void ExpectAhdMatchesReference() {
  std::vector<Case> cases = MethodCases<T>();
  std::stable_sort(cases.begin(), cases.end(),
                   [](const Case& a, const Case& b) { return a.width * a.height > b.width * b.height; });
  // The largest area need not have the greatest width or height, so each maximum is taken on its
  // own.
  int maxWidth = 0, maxHeight = 0;
  for (const Case& c : cases) maxWidth = std::max(maxWidth, c.width), maxHeight = std::max(maxHeight, c.height);
  AhdWorkspace<T> workspace(maxWidth, maxHeight);
  for (const Case& c : cases) {
    bool answered = false;
    ExpectMethodMatchesReference<T>(
        c,
        [&](uint8_t bayer, const ColorIndex& table, ImageView<const T> src, const DemosaicOutput<T>& dst) {
          // The return value is kept because false means that the frame was refused, which the
          // comparison alone would not say plainly.
          answered = DemosaicAhd<T>(bayer, table, src, dst, workspace);
        },
        ReferenceAhd<T>);
    ASSERT_TRUE(answered);
  }
}

TEST(DemosaicAhd, MatchesThePlainAlgorithm8Bit) { ForEachSimdTarget(ExpectAhdMatchesReference<uint8_t>); }
TEST(DemosaicAhd, MatchesThePlainAlgorithm16Bit) { ForEachSimdTarget(ExpectAhdMatchesReference<uint16_t>); }

// With the border fill's values on the ring, a flat frame whose value is a multiple of 4
// stays flat through every step.
TEST(DemosaicAhd, FlatMosaicStaysFlat) {
  const int w = 10, h = 7;
  // 4000 passes the shifts without loss, 2000 - 1000 + 2000 + 2000 - 1000 = 4000, whereas 4001
  // would come out as 4000.
  const std::vector<uint16_t> raw(static_cast<size_t>(w) * h, 4000);
  Output<uint16_t> out(w, h, 3, false, 12, 4);
  AhdWorkspace<uint16_t> workspace(w, h);
  ASSERT_TRUE(DemosaicAhd<uint16_t>(0, MakeColorIndex(false), ImageView<const uint16_t>(raw.data(), w, h), out.view(),
                                    workspace));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out.at(y, x, c), 4000) << y << "," << x << "," << c;
}

// A frame larger than the workspace was made for, in either direction, is refused with
// nothing written, so that the caller can fall back.
TEST(DemosaicAhd, FrameLargerThanTheWorkspaceWritesNothing) {
  AhdWorkspace<uint8_t> workspace(8, 8);
  // Each frame exceeds the 8 x 8 workspace by one in a single direction, so both limits are tested
  // separately.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{9, 8}, {8, 9}}) {
    const std::vector<uint8_t> raw = MakeMosaic<uint8_t>(w, h, 8, Pattern::kNoise, 3);
    Output<uint8_t> out(w, h, 3, true, 8, 6);
    const std::vector<uint8_t> before = out.data;
    EXPECT_FALSE(DemosaicAhd<uint8_t>(1, MakeColorIndex(false), ImageView<const uint8_t>(raw.data(), w, h), out.view(),
                                      workspace));
    EXPECT_EQ(out.data, before);
  }
}

}  // namespace
}  // namespace kov::imaging::test
