/*
 * Checks the PPG demosaic against a plain version that runs its passes one after another over the
 * whole frame. The reference fills the border, picks a green for the red and blue sites, then adds
 * red and blue at green sites, and last the missing colour at red and blue sites. Both
 * missing-colour passes go through RefHueTransit, which interpolates a colour along the greens.
 * Two further tests cover a flat frame and a steep 16-bit edge.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/demosaic.h"
#include "tests/imaging/demosaic_methods_testing.h"
#include "tests/imaging/simd_targets.h"

namespace kov::imaging::test {
namespace {

// Estimates a colour midway between v1 and v3, guided by the greens l1, l2, l3 along the same
// line. The result can leave the sample range in the second branch, so callers clamp it.
int RefHueTransit(int l1, int l2, int l3, int v1, int v3) {
  // Strictly rising or falling greens place the colour in proportion, and also ensure that l3 - l1
  // is not 0. Greens 10, 20, 40 with colours 100 and 160 give 100 + 60 * 10 / 30 = 120.
  if ((l1 < l2 && l2 < l3) || (l1 > l2 && l2 > l3))
    return v1 + static_cast<int>(static_cast<int64_t>(v3 - v1) * (l2 - l1) / (l3 - l1));
  // Otherwise the mean is corrected by the bend of the greens: 10, 30, 20 with 100 and 160 give
  // 130 + 30 / 4 = 137. The division truncates toward zero, which a right shift would not do for a
  // negative bend.
  return ((v1 + v3) >> 1) + (2 * l2 - l1 - l3) / 4;
}

// Border fill, then the three passes over the whole frame in turn, each reading the
// output as the earlier ones left it.
template <class T>
void ReferencePpg(const Mosaic<T>& m, Output<T>& out) {
  // Must come first: the later passes read output samples up to two pixels away, which reaches
  // into the frame.
  ReferenceBorderFill(m, out);
  const int maxv = out.maxv();
  auto G = [&](int y, int x) { return static_cast<int>(out.at(y, x, 1)); };
  auto O = [&](int y, int x, int c) { return static_cast<int>(out.at(y, x, c)); };
  for (int y = 2; y <= m.h - 3; ++y)
    for (int x = 2; x <= m.w - 3; ++x) {
      const int c0 = m.k(y, x);
      const int p = m.S(y, x);
      if (c0 == 1) {
        // The second and third passes take greens from the output, so green sites need theirs
        // stored now; their red and blue follow in the second pass.
        out.at(y, x, 1) = static_cast<T>(p);
        continue;
      }
      const int N1 = m.S(y - 1, x), N2 = m.S(y - 2, x), S1 = m.S(y + 1, x), S2 = m.S(y + 2, x);
      const int W1 = m.S(y, x - 1), W2 = m.S(y, x - 2), E1 = m.S(y, x + 1), E2 = m.S(y, x + 2);
      // Order is north, east, west, south, the same as in est. With N2 = 52, N1 = 100, p = 60 and
      // S1 = 104, north has gradient 2 * 8 + 4 = 20 and estimate (300 + 104 + 60 - 52) / 4 = 103.
      const int grad[4] = {2 * std::abs(N2 - p) + std::abs(N1 - S1), 2 * std::abs(E2 - p) + std::abs(W1 - E1),
                           2 * std::abs(W2 - p) + std::abs(W1 - E1), 2 * std::abs(S2 - p) + std::abs(N1 - S1)};
      const int est[4] = {(3 * N1 + S1 + p - N2) / 4, (3 * E1 + W1 + p - E2) / 4, (3 * W1 + E1 + p - W2) / 4,
                          (3 * S1 + N1 + p - S2) / 4};
      int best = 0;
      // The strict comparison lets the earlier direction win a tie, so the order of the arrays is
      // part of the result.
      for (int d = 1; d < 4; ++d)
        if (grad[d] < grad[best]) best = d;
      out.at(y, x, 1) = static_cast<T>(RefClamp(est[best], maxv));
      out.at(y, x, c0) = static_cast<T>(p);
    }
  // A separate loop, because a green site also needs the green of the pixel to its right and of
  // the one below, which a single scan would not have reached yet.
  for (int y = 2; y <= m.h - 3; ++y)
    for (int x = 2; x <= m.w - 3; ++x) {
      if (m.k(y, x) != 1) continue;
      // h is the colour of the row neighbours, v that of the column neighbours. Both are read
      // where they are the neighbour's own sample.
      const int h = m.k(y, x + 1);
      const int v = 2 - h;
      out.at(y, x, v) = static_cast<T>(
          RefClamp(RefHueTransit(G(y - 1, x), G(y, x), G(y + 1, x), O(y - 1, x, v), O(y + 1, x, v)), maxv));
      out.at(y, x, h) = static_cast<T>(
          RefClamp(RefHueTransit(G(y, x - 1), G(y, x), G(y, x + 1), O(y, x - 1, h), O(y, x + 1, h)), maxv));
    }
  for (int y = 2; y <= m.h - 3; ++y)
    for (int x = 2; x <= m.w - 3; ++x) {
      const int c0 = m.k(y, x);
      if (c0 == 1) continue;
      const int q = 2 - c0;
      const int P = O(y, x, c0), g = G(y, x);
      // Each diagonal sums the change in the missing colour, in the own colour two pixels out, and
      // in green. The smaller sum is the smoother direction; a tie takes north-east to south-west.
      const int dNE = std::abs(O(y - 1, x + 1, q) - O(y + 1, x - 1, q)) + std::abs(O(y - 2, x + 2, c0) - P) +
                      std::abs(P - O(y + 2, x - 2, c0)) + std::abs(G(y - 1, x + 1) - g) + std::abs(g - G(y + 1, x - 1));
      const int dNW = std::abs(O(y - 1, x - 1, q) - O(y + 1, x + 1, q)) + std::abs(O(y - 2, x - 2, c0) - P) +
                      std::abs(P - O(y + 2, x + 2, c0)) + std::abs(G(y - 1, x - 1) - g) + std::abs(g - G(y + 1, x + 1));
      const int value =
          dNE > dNW ? RefHueTransit(G(y - 1, x - 1), g, G(y + 1, x + 1), O(y - 1, x - 1, q), O(y + 1, x + 1, q))
                    : RefHueTransit(G(y - 1, x + 1), g, G(y + 1, x - 1), O(y - 1, x + 1, q), O(y + 1, x - 1, q));
      out.at(y, x, q) = static_cast<T>(RefClamp(value, maxv));
    }
}

template <class T>
void ExpectPpgMatchesReference() {
  for (const Case& c : MethodCases<T>()) ExpectMethodMatchesReference<T>(c, DemosaicPpg<T>, ReferencePpg<T>);
}

TEST(DemosaicPpg, MatchesThePlainAlgorithm8Bit) { ForEachSimdTarget(ExpectPpgMatchesReference<uint8_t>); }
TEST(DemosaicPpg, MatchesThePlainAlgorithm16Bit) { ForEachSimdTarget(ExpectPpgMatchesReference<uint16_t>); }

// All gradients 0: north wins in the first pass and the hue transit averages, so a
// flat frame stays flat, border included.
TEST(DemosaicPpg, FlatMosaicStaysFlat) {
  const int w = 9, h = 8;
  const std::vector<uint16_t> raw(static_cast<size_t>(w) * h, 3001);
  Output<uint16_t> out(w, h, 3, false, 12, 5);
  DemosaicPpg<uint16_t>(1, MakeColorIndex(false), ImageView<const uint16_t>(raw.data(), w, h), out.view());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out.at(y, x, c), 3001) << y << "," << x << "," << c;
}

// A full-range ramp and edge: the proportional hue transit multiplies two differences
// near 65535, past 32 bits.
TEST(DemosaicPpg, SixteenBitEdgeTakesTheExactProduct) {
  const int w = 8, h = 8;
  std::vector<uint16_t> raw(static_cast<size_t>(w) * h);
  // Each row reads 2, 3, 4, 5, 65529, 65528, 65527, 65526. The step of 65524 squared is
  // 4293394576, more than a signed 32-bit integer holds.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) raw[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(x < 4 ? 2 + x : 65533 - x);
  Output<uint16_t> ours(w, h, 3, true, 16, 3);
  Output<uint16_t> expected = ours;
  const ColorIndex table = MakeColorIndex(false);
  DemosaicPpg<uint16_t>(2, table, ImageView<const uint16_t>(raw.data(), w, h), ours.view());
  ReferencePpg<uint16_t>(Mosaic<uint16_t>{w, h, raw, table, 2}, expected);
  EXPECT_EQ(ours.data, expected.data);
}

}  // namespace
}  // namespace kov::imaging::test
