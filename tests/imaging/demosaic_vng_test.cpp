/*
 * Checks the VNG demosaic against a reference driven by tables. For each of eight directions,
 * Directions() lists the sample pairs whose differences form a gradient and the positions whose
 * averages estimate the three colours. ReferenceVng fills the border, handles the red and blue
 * sites from the raw mosaic, then the green sites from the output. At each site it keeps the
 * directions with a small gradient and adds their mean colour differences to the site's own
 * sample. A flat frame is tested separately.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "imaging/demosaic.h"
#include "tests/imaging/demosaic_methods_testing.h"
#include "tests/imaging/simd_targets.h"

namespace kov::imaging::test {
namespace {

// The method's tables as data: positions are (dy, dx) from the site.
struct Pos {
  int dy, dx;
};
// One part of a gradient: the absolute difference of two positions that carry the same colour,
// halved if asked.
struct Term {
  Pos a, b;
  bool half;  // |a - b| >> 1
};
// An average of 1, 2 or 4 positions.
struct Avg {
  std::vector<Pos> at;
};
// Everything the method needs for one direction. The "other" members serve red and blue sites,
// where the third colour is the one of red and blue that the site lacks. The "green" members serve
// green sites, where red and blue are told apart by lying in the site's column or its row.
struct Direction {
  std::vector<Term> otherGradient;  // at red and blue sites
  std::vector<Term> greenGradient;  // at green sites
  Avg otherThird, otherGreen, otherOwn;
  Avg greenColumn, greenGreen, greenRow;
};

constexpr Pos C{0, 0};

Term F(Pos a, Pos b) { return Term{a, b, false}; }
Term H(Pos a, Pos b) { return Term{a, b, true}; }

// North, east, west, south, north-east, south-east, north-west, south-west.
const std::vector<Direction>& Directions() {
  // Built once, on the first call, and shared by later calls.
  static const std::vector<Direction> d = [] {
    std::vector<Direction> v(8);
    // The straight gradients are alike at both kinds of site.
    v[0].otherGradient = {F({-1, 0}, {1, 0}), F({-2, 0}, C),        H({-1, -1}, {1, -1}),
                          H({-1, 1}, {1, 1}), H({-2, -1}, {0, -1}), H({-2, 1}, {0, 1})};
    // Two full differences and four halved ones weigh as much as four full ones. The other tables
    // add up to the same weight, so the eight sums can be compared with each other.
    v[1].otherGradient = {F({0, 1}, {0, -1}), F({0, 2}, C),        H({-1, 1}, {-1, -1}),
                          H({1, 1}, {1, -1}), H({-1, 2}, {-1, 0}), H({1, 2}, {1, 0})};
    v[2].otherGradient = {F({0, -1}, {0, 1}),   F({0, -2}, C),      H({1, -1}, {1, 1}),
                          H({-1, -1}, {-1, 1}), H({1, -2}, {1, 0}), H({-1, -2}, {-1, 0})};
    v[3].otherGradient = {F({1, 0}, {-1, 0}),   F({2, 0}, C),      H({1, 1}, {-1, 1}),
                          H({1, -1}, {-1, -1}), H({2, 1}, {0, 1}), H({2, -1}, {0, -1})};
    for (int i = 0; i < 4; ++i) v[i].greenGradient = v[i].otherGradient;
    // The halved pairs here are greens that touch diagonally, such as north with west. Around a
    // green site those same positions would pair red with blue.
    v[4].otherGradient = {F({-1, 1}, {1, -1}), F({-2, 2}, C),       H({-1, 0}, {0, -1}),
                          H({1, 0}, {0, 1}),   H({-2, 1}, {-1, 0}), H({-1, 2}, {0, 1})};
    v[5].otherGradient = {F({1, 1}, {-1, -1}), F({2, 2}, C),      H({0, 1}, {-1, 0}),
                          H({1, 0}, {0, -1}),  H({1, 2}, {0, 1}), H({2, 1}, {1, 0})};
    v[6].otherGradient = {F({-1, -1}, {1, 1}), F({-2, -2}, C),       H({0, -1}, {1, 0}),
                          H({-1, 0}, {0, 1}),  H({-1, -2}, {0, -1}), H({-2, -1}, {-1, 0})};
    v[7].otherGradient = {F({1, -1}, {-1, 1}), F({2, -2}, C),      H({0, -1}, {-1, 0}),
                          H({0, 1}, {1, 0}),   H({2, -1}, {1, 0}), H({1, -2}, {0, -1})};
    // For that reason green sites have diagonal tables of their own, with four full differences
    // between positions an even number of rows and columns apart, which have the same colour in
    // the mosaic.
    v[4].greenGradient = {F({-1, 1}, {1, -1}), F({-2, 2}, C), F({-2, 1}, {0, -1}), F({-1, 2}, {1, 0})};
    v[5].greenGradient = {F({1, 1}, {-1, -1}), F({2, 2}, C), F({2, 1}, {0, -1}), F({1, 2}, {-1, 0})};
    v[6].greenGradient = {F({-1, -1}, {1, 1}), F({-2, -2}, C), F({-2, -1}, {0, 1}), F({-1, -2}, {1, 0})};
    v[7].greenGradient = {F({1, -1}, {-1, 1}), F({2, -2}, C), F({2, -1}, {0, 1}), F({1, -2}, {-1, 0})};

    v[0].otherThird = {{{-1, 1}, {-1, -1}}}, v[0].otherGreen = {{{-1, 0}}}, v[0].otherOwn = {{C, {-2, 0}}};
    v[1].otherThird = {{{1, 1}, {-1, 1}}}, v[1].otherGreen = {{{0, 1}}}, v[1].otherOwn = {{{0, 2}, C}};
    v[2].otherThird = {{{1, -1}, {-1, -1}}}, v[2].otherGreen = {{{0, -1}}}, v[2].otherOwn = {{{0, -2}, C}};
    v[3].otherThird = {{{1, 1}, {1, -1}}}, v[3].otherGreen = {{{1, 0}}}, v[3].otherOwn = {{{2, 0}, C}};
    // On a diagonal the third colour is a single sample, and the green is the mean of the four
    // greens around that sample.
    v[4].otherThird = {{{-1, 1}}}, v[4].otherGreen = {{{-2, 1}, {-1, 0}, {0, 1}, {-1, 2}}},
    v[4].otherOwn = {{{-2, 2}, C}};
    v[5].otherThird = {{{1, 1}}}, v[5].otherGreen = {{{0, 1}, {1, 0}, {1, 2}, {2, 1}}}, v[5].otherOwn = {{{2, 2}, C}};
    v[6].otherThird = {{{-1, -1}}}, v[6].otherGreen = {{{-2, -1}, {-1, 0}, {0, -1}, {-1, -2}}},
    v[6].otherOwn = {{{-2, -2}, C}};
    v[7].otherThird = {{{1, -1}}}, v[7].otherGreen = {{{0, -1}, {1, 0}, {1, -2}, {2, -1}}},
    v[7].otherOwn = {{{2, -2}, C}};

    // Looking north from a green site, the column colour is the sample just above. The row colour
    // comes from the site's own row and the row two above, so that it is centred on the same
    // place.
    v[0].greenColumn = {{{-1, 0}}}, v[0].greenGreen = {{C, {-2, 0}}},
    v[0].greenRow = {{{0, 1}, {0, -1}, {-2, 1}, {-2, -1}}};
    v[1].greenColumn = {{{1, 0}, {-1, 0}, {-1, 2}, {1, 2}}}, v[1].greenGreen = {{{0, 2}, C}},
    v[1].greenRow = {{{0, 1}}};
    v[2].greenColumn = {{{1, 0}, {-1, 0}, {1, -2}, {-1, -2}}}, v[2].greenGreen = {{{0, -2}, C}},
    v[2].greenRow = {{{0, -1}}};
    v[3].greenColumn = {{{1, 0}}}, v[3].greenGreen = {{{2, 0}, C}},
    v[3].greenRow = {{{2, 1}, {0, 1}, {0, -1}, {2, -1}}};
    v[4].greenColumn = {{{-1, 2}, {-1, 0}}}, v[4].greenGreen = {{{-1, 1}}}, v[4].greenRow = {{{0, 1}, {-2, 1}}};
    v[5].greenColumn = {{{1, 2}, {1, 0}}}, v[5].greenGreen = {{{1, 1}}}, v[5].greenRow = {{{2, 1}, {0, 1}}};
    v[6].greenColumn = {{{-1, -2}, {-1, 0}}}, v[6].greenGreen = {{{-1, -1}}}, v[6].greenRow = {{{0, -1}, {-2, -1}}};
    v[7].greenColumn = {{{1, -2}, {1, 0}}}, v[7].greenGreen = {{{1, -1}}}, v[7].greenRow = {{{2, -1}, {0, -1}}};
    return v;
  }();
  return d;
}

// Border fill; pass 1 on the raw mosaic; pass 2 on the own-colour output samples.
template <class T>
void ReferenceVng(const Mosaic<T>& m, Output<T>& out) {
  // The second pass reads output samples up to two pixels away, so the frame has to hold its
  // values before that.
  ReferenceBorderFill(m, out);
  if (m.w * m.h < 1) return;
  const int maxv = out.maxv();
  // The order matters: the second pass reads the own-colour samples that the fill and the first
  // pass stored. Run first, it would pick up the noise the buffer starts with.
  for (int pass = 1; pass <= 2; ++pass)
    for (int i = 0; i < m.w * m.h; ++i) {
      const int y = i / m.w, x = i % m.w;
      if (!m.interior(y, x)) continue;
      const int k = m.k(y, x);
      // A green site only stores its own sample in the first pass; red and blue are added in the
      // second.
      if (pass == 1 && k == 1) {
        out.at(y, x, 1) = static_cast<T>(m.S(y, x));
        continue;
      }
      // Leaves red and blue sites to the first pass and green sites to the second.
      if ((pass == 1) != (k != 1)) continue;
      // Offsets reach at most 2, and interior sites are at least 2 from each edge, so the reads
      // stay inside the image.
      auto P = [&](Pos p) {
        return pass == 1 ? m.S(y + p.dy, x + p.dx)
                         : static_cast<int>(out.at(y + p.dy, x + p.dx, m.k(y + p.dy, x + p.dx)));
      };
      auto avg = [&](const Avg& a) {
        int sum = 0;
        for (const Pos& p : a.at) sum += P(p);
        // Averages hold 1, 2 or 4 positions. The sums are not negative, so the shifts divide and
        // round down.
        return a.at.size() == 1 ? sum : a.at.size() == 2 ? sum >> 1 : sum >> 2;
      };
      int g[8];
      for (int d = 0; d < 8; ++d) {
        g[d] = 0;
        for (const Term& t : k == 1 ? Directions()[d].greenGradient : Directions()[d].otherGradient) {
          const int diff = std::abs(P(t.a) - P(t.b));
          // Each difference is halved before it is added: two differences of 5 contribute 2 + 2 =
          // 4, not 5. Halving the sum instead would give different gradients.
          g[d] += t.half ? diff >> 1 : diff;
        }
      }
      // With a smallest gradient of 10 and a largest of 40 the threshold is 10 + 20 = 30. It is
      // never below the smallest gradient, so at least one direction is taken and n is not 0 in
      // the divisions below.
      const int T0 = *std::min_element(g, g + 8) + *std::max_element(g, g + 8) / 2;
      int s1 = 0, s2 = 0, s3 = 0, n = 0;
      for (int d = 0; d < 8; ++d) {
        if (g[d] > T0) continue;
        const Direction& dir = Directions()[d];
        s1 += avg(k == 1 ? dir.greenColumn : dir.otherThird);
        s2 += avg(k == 1 ? dir.greenGreen : dir.otherGreen);
        s3 += avg(k == 1 ? dir.greenRow : dir.otherOwn);
        ++n;
      }
      const int p0 = P(C);
      if (k != 1) {
        // Works with colour differences, not with the averages themselves. With p0 = 100, s1 =
        // 250, s3 = 210 and n = 2 the result is 100 + 40 / 2 = 120. A negative difference
        // truncates toward zero, and the clamp catches results outside the range.
        out.at(y, x, 2 - k) = static_cast<T>(RefClamp(p0 + (s1 - s3) / n, maxv));
        out.at(y, x, 1) = static_cast<T>(RefClamp(p0 + (s2 - s3) / n, maxv));
        // Stored without a clamp, so a sample above the range stays as it was in the mosaic.
        out.at(y, x, k) = static_cast<T>(p0);
      } else {
        const int h = m.k(y, x + 1);
        if (h != 0 && h != 2) continue;
        // s1 belongs to the column colour and s3 to the row colour; both are measured against s2,
        // the average green.
        out.at(y, x, 2 - h) = static_cast<T>(RefClamp(p0 + (s1 - s2) / n, maxv));
        out.at(y, x, h) = static_cast<T>(RefClamp(p0 + (s3 - s2) / n, maxv));
      }
    }
}

template <class T>
void ExpectVngMatchesReference() {
  for (const Case& c : MethodCases<T>()) ExpectMethodMatchesReference<T>(c, DemosaicVng<T>, ReferenceVng<T>);
}

TEST(DemosaicVng, MatchesThePlainAlgorithm8Bit) { ForEachSimdTarget(ExpectVngMatchesReference<uint8_t>); }
TEST(DemosaicVng, MatchesThePlainAlgorithm16Bit) { ForEachSimdTarget(ExpectVngMatchesReference<uint16_t>); }

// All gradients 0: every direction is taken and the frame stays flat.
TEST(DemosaicVng, FlatMosaicStaysFlat) {
  const int w = 7, h = 9;
  const std::vector<uint8_t> raw(static_cast<size_t>(w) * h, 77);
  Output<uint8_t> out(w, h, 4, true, 8, 2);
  // Kept to show that the fourth sample of each pixel still has its initial noise.
  const std::vector<uint8_t> before = out.data;
  DemosaicVng<uint8_t>(3, MakeColorIndex(true), ImageView<const uint8_t>(raw.data(), w, h), out.view());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      for (int c = 0; c < 3; ++c) ASSERT_EQ(out.at(y, x, c), 77) << y << "," << x << "," << c;
      // Rows are in source order in this test, so row y of the copy is source row y.
      ASSERT_EQ(out.at(y, x, 3), before[static_cast<size_t>(y) * out.stride + x * 4 + 3]);
    }
}

}  // namespace
}  // namespace kov::imaging::test
