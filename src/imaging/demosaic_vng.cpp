// Variable number of gradients: at every site eight directional gradients over the
// 5 x 5 neighbourhood, a threshold from the smallest and the largest, and colour
// differences averaged over the directions at or below it, so that directions
// crossing an edge drop out.
//
// Both passes compute on raw samples alone (the second pass's neighbourhood is the
// sites' own colours, which the first pass and the border fill copy unchanged), so
// each row is finished in one visit. In SIMD lanes every pixel computes the formulas
// of both kinds of site and its column parity picks; the division by the number of
// directions is exact in single precision (differences below 2^20, counts up to 8).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/demosaic_vng.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstdint>
#include <cstdlib>

#include "imaging/demosaic.h"
#include "imaging/demosaic_detail.h"
#include "imaging/demosaic_simd-inl.h"

HWY_BEFORE_NAMESPACE();
namespace kov::imaging::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

int VngLanes() { return static_cast<int>(hn::Lanes(DI())); }

// One row from the raw rows s[0..4] (y - 2 .. y + 2). Samples: 1 is green; `own` is the
// colour of the row's other sites and, at its green sites, of the row neighbours.
template <class T>
void VngRowT(const T* const* s, T* out, int ch, int width, int greenParity, int own, int maxv) {
  const DI di;
  const hn::Rebind<float, DI> df;
  const DT<T> dt;
  const VI vmax = hn::Set(di, maxv);
  ForEachInteriorVector(width, static_cast<int>(hn::Lanes(di)), [&](int x) {
    auto P = [&](int dy, int dx) { return Raw(s[2 + dy] + x + dx); };
    auto ad = [](VI a, VI b) { return hn::Abs(hn::Sub(a, b)); };
    auto half = [&](VI a, VI b) { return hn::ShiftRight<1>(ad(a, b)); };
    auto avg2 = [](VI a, VI b) { return hn::ShiftRight<1>(hn::Add(a, b)); };
    auto avg4 = [](VI a, VI b, VI c, VI d) { return hn::ShiftRight<2>(hn::Add(hn::Add(a, b), hn::Add(c, d))); };
    auto sum = [](VI a, VI b, VI c, VI d) { return hn::Add(hn::Add(a, b), hn::Add(c, d)); };
    const auto green = GreenLanes(x, greenParity);

    const VI p0 = P(0, 0);
    const VI n1 = P(-1, 0), s1 = P(1, 0), w1 = P(0, -1), e1 = P(0, 1);
    const VI nw = P(-1, -1), ne = P(-1, 1), sw = P(1, -1), se = P(1, 1);
    const VI n2 = P(-2, 0), s2 = P(2, 0), w2 = P(0, -2), e2 = P(0, 2);
    const VI n2w = P(-2, -1), n2e = P(-2, 1), s2w = P(2, -1), s2e = P(2, 1);
    const VI nw2 = P(-1, -2), ne2 = P(-1, 2), sw2 = P(1, -2), se2 = P(1, 2);
    const VI n2w2 = P(-2, -2), n2e2 = P(-2, 2), s2w2 = P(2, -2), s2e2 = P(2, 2);

    // The gradients north, east, west, south, north-east, south-east, north-west,
    // south-west. (Separate variables: scalable vectors cannot be array elements.)
    const VI ns = ad(n1, s1), nsLeft = half(nw, sw), nsRight = half(ne, se);
    const VI ew = ad(e1, w1), ewUp = half(ne, nw), ewDown = half(se, sw);
    const VI g0 = hn::Add(sum(ns, ad(n2, p0), nsLeft, nsRight), hn::Add(half(n2w, w1), half(n2e, e1)));
    const VI g1 = hn::Add(sum(ew, ad(e2, p0), ewUp, ewDown), hn::Add(half(ne2, n1), half(se2, s1)));
    const VI g2 = hn::Add(sum(ew, ad(w2, p0), ewDown, ewUp), hn::Add(half(sw2, s1), half(nw2, n1)));
    const VI g3 = hn::Add(sum(ns, ad(s2, p0), nsRight, nsLeft), hn::Add(half(s2e, e1), half(s2w, w1)));
    const VI diagNE = ad(ne, sw), diagNW = ad(nw, se);
    // Diagonals: at green sites four full terms, elsewhere two full and four halves.
    const VI g4 =
        Select(green, sum(diagNE, ad(n2e2, p0), ad(n2e, w1), ad(ne2, s1)),
               hn::Add(sum(diagNE, ad(n2e2, p0), half(n1, w1), half(s1, e1)), hn::Add(half(n2e, n1), half(ne2, e1))));
    const VI g5 =
        Select(green, sum(diagNW, ad(s2e2, p0), ad(s2e, w1), ad(se2, n1)),
               hn::Add(sum(diagNW, ad(s2e2, p0), half(e1, n1), half(s1, w1)), hn::Add(half(se2, e1), half(s2e, s1))));
    const VI g6 =
        Select(green, sum(diagNW, ad(n2w2, p0), ad(n2w, e1), ad(nw2, s1)),
               hn::Add(sum(diagNW, ad(n2w2, p0), half(w1, s1), half(n1, e1)), hn::Add(half(nw2, w1), half(n2w, n1))));
    const VI g7 =
        Select(green, sum(diagNE, ad(s2w2, p0), ad(s2w, e1), ad(sw2, n1)),
               hn::Add(sum(diagNE, ad(s2w2, p0), half(w1, n1), half(e1, s1)), hn::Add(half(s2w, s1), half(sw2, w1))));
    const VI lo = hn::Min(hn::Min(hn::Min(g0, g1), hn::Min(g2, g3)), hn::Min(hn::Min(g4, g5), hn::Min(g6, g7)));
    const VI hi = hn::Max(hn::Max(hn::Max(g0, g1), hn::Max(g2, g3)), hn::Max(hn::Max(g4, g5), hn::Max(g6, g7)));
    const VI threshold = hn::Add(lo, hn::ShiftRight<1>(hi));

    // A direction at or below the threshold adds its three contributions: at green sites
    // (column colour a, green g, row colour b), elsewhere (third colour a, green g, own
    // colour b).
    VI sa = hn::Zero(di), sg = sa, sb = sa, count = sa;
    auto take = [&](VI gd, VI greenA, VI greenG, VI greenB, VI otherA, VI otherG, VI otherB) {
      const VI taken = hn::VecFromMask(di, hn::Not(hn::Gt(gd, threshold)));
      sa = hn::Add(sa, hn::And(taken, Select(green, greenA, otherA)));
      sg = hn::Add(sg, hn::And(taken, Select(green, greenG, otherG)));
      sb = hn::Add(sb, hn::And(taken, Select(green, greenB, otherB)));
      count = hn::Sub(count, taken);
    };
    take(g0, n1, avg2(p0, n2), avg4(e1, w1, n2e, n2w), avg2(ne, nw), n1, avg2(p0, n2));
    take(g1, avg4(s1, n1, ne2, se2), avg2(e2, p0), e1, avg2(se, ne), e1, avg2(e2, p0));
    take(g2, avg4(s1, n1, sw2, nw2), avg2(w2, p0), w1, avg2(sw, nw), w1, avg2(w2, p0));
    take(g3, s1, avg2(s2, p0), avg4(s2e, e1, w1, s2w), avg2(se, sw), s1, avg2(s2, p0));
    take(g4, avg2(ne2, n1), ne, avg2(e1, n2e), ne, avg4(n2e, n1, e1, ne2), avg2(n2e2, p0));
    take(g5, avg2(se2, s1), se, avg2(s2e, e1), se, avg4(e1, s1, se2, s2e), avg2(s2e2, p0));
    take(g6, avg2(nw2, n1), nw, avg2(w1, n2w), nw, avg4(n2w, n1, w1, nw2), avg2(n2w2, p0));
    take(g7, avg2(sw2, s1), sw, avg2(s2w, w1), sw, avg4(w1, s1, sw2, s2w), avg2(s2w2, p0));
    const auto n = hn::ConvertTo(df, count);
    auto estimate = [&](VI plus, VI minus) {
      const auto step = hn::Trunc(hn::Div(hn::ConvertTo(df, hn::Sub(plus, minus)), n));
      return Clamp(hn::Add(p0, hn::ConvertTo(di, step)), vmax);
    };
    // Green sites: column colour from a - g, row colour from b - g. Elsewhere: the
    // third colour from a - b, green from g - b.
    const VI across = estimate(sa, Select(green, sg, sb));
    const VI ownSample = Select(green, estimate(sb, sg), p0);
    const VI greenSample = Select(green, p0, estimate(sg, sb));
    T* px = out + x * ch;
    const auto o1 = hn::DemoteTo(dt, greenSample);
    const auto ownNarrow = hn::DemoteTo(dt, ownSample), acrossNarrow = hn::DemoteTo(dt, across);
    const auto o0 = own == 0 ? ownNarrow : acrossNarrow;
    const auto o2 = own == 0 ? acrossNarrow : ownNarrow;
    if (ch == 3) {
      hn::StoreInterleaved3(o0, o1, o2, dt, px);
    } else {
      auto k0 = hn::Zero(dt), k1 = k0, k2 = k0, k3 = k0;  // only the fourth sample is kept
      hn::LoadInterleaved4(dt, px, k0, k1, k2, k3);
      hn::StoreInterleaved4(o0, o1, o2, k3, dt, px);
    }
  });
}

void VngRow8(const uint8_t* const* s, uint8_t* out, int ch, int width, int greenParity, int own, int maxv) {
  VngRowT(s, out, ch, width, greenParity, own, maxv);
}
void VngRow16(const uint16_t* const* s, uint16_t* out, int ch, int width, int greenParity, int own, int maxv) {
  VngRowT(s, out, ch, width, greenParity, own, maxv);
}

}  // namespace kov::imaging::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kov::imaging {

HWY_EXPORT(VngLanes);
HWY_EXPORT(VngRow8);
HWY_EXPORT(VngRow16);

namespace {

void VngRowVectors(const uint8_t* const* s, uint8_t* out, int ch, int width, int greenParity, int own, int maxv) {
  HWY_DYNAMIC_DISPATCH(VngRow8)(s, out, ch, width, greenParity, own, maxv);
}
void VngRowVectors(const uint16_t* const* s, uint16_t* out, int ch, int width, int greenParity, int own, int maxv) {
  HWY_DYNAMIC_DISPATCH(VngRow16)(s, out, ch, width, greenParity, own, maxv);
}

using detail::ClampSample;

// The 5 x 5 neighbourhood of the site in column x; rows r[0..4] are source rows y - 2 .. y + 2.
template <class T>
struct Window {
  const T* const* r;
  int x;
  int operator()(int dy, int dx) const { return r[2 + dy][x + dx]; }
};

inline int Half(int a, int b) { return std::abs(a - b) >> 1; }

struct Sums {
  int a = 0, g = 0, b = 0, n = 0;
  void Add(bool take, int da, int dg, int db) {
    const int m = -static_cast<int>(take);
    a += da & m, g += dg & m, b += db & m, n += take;
  }
};

// The straight gradients, alike at green and other sites: north, east, west, south.
template <class W>
inline void StraightGradients(const W& P, int p0, int* g) {
  const int ns = std::abs(P(-1, 0) - P(1, 0));
  const int nsLeft = Half(P(-1, -1), P(1, -1));
  const int nsRight = Half(P(-1, 1), P(1, 1));
  const int ew = std::abs(P(0, 1) - P(0, -1));
  const int ewUp = Half(P(-1, 1), P(-1, -1));
  const int ewDown = Half(P(1, 1), P(1, -1));
  g[0] = ns + std::abs(P(-2, 0) - p0) + nsLeft + nsRight + Half(P(-2, -1), P(0, -1)) + Half(P(-2, 1), P(0, 1));
  g[1] = ew + std::abs(P(0, 2) - p0) + ewUp + ewDown + Half(P(-1, 2), P(-1, 0)) + Half(P(1, 2), P(1, 0));
  g[2] = ew + std::abs(P(0, -2) - p0) + ewDown + ewUp + Half(P(1, -2), P(1, 0)) + Half(P(-1, -2), P(-1, 0));
  g[3] = ns + std::abs(P(2, 0) - p0) + nsRight + nsLeft + Half(P(2, 1), P(0, 1)) + Half(P(2, -1), P(0, -1));
}

inline int Threshold(const int* g) {
  int lo = g[0], hi = g[0];
  for (int d = 1; d < 8; ++d) lo = g[d] < lo ? g[d] : lo, hi = g[d] > hi ? g[d] : hi;
  return lo + hi / 2;
}

// A red or blue site: its own colour X, green and the third colour Y.
template <class W>
inline void OtherSite(const W& P, int maxv, int& third, int& green) {
  const int p0 = P(0, 0);
  int g[8];
  StraightGradients(P, p0, g);
  const int diagNE = std::abs(P(-1, 1) - P(1, -1));
  const int diagNW = std::abs(P(-1, -1) - P(1, 1));
  g[4] = diagNE + std::abs(P(-2, 2) - p0) + Half(P(-1, 0), P(0, -1)) + Half(P(1, 0), P(0, 1)) +
         Half(P(-2, 1), P(-1, 0)) + Half(P(-1, 2), P(0, 1));
  g[5] = diagNW + std::abs(P(2, 2) - p0) + Half(P(0, 1), P(-1, 0)) + Half(P(1, 0), P(0, -1)) + Half(P(1, 2), P(0, 1)) +
         Half(P(2, 1), P(1, 0));
  g[6] = diagNW + std::abs(P(-2, -2) - p0) + Half(P(0, -1), P(1, 0)) + Half(P(-1, 0), P(0, 1)) +
         Half(P(-1, -2), P(0, -1)) + Half(P(-2, -1), P(-1, 0));
  g[7] = diagNE + std::abs(P(2, -2) - p0) + Half(P(0, -1), P(-1, 0)) + Half(P(0, 1), P(1, 0)) +
         Half(P(2, -1), P(1, 0)) + Half(P(1, -2), P(0, -1));
  const int t = Threshold(g);
  Sums s;  // a: third colour, g: green, b: own colour
  s.Add(g[0] <= t, (P(-1, 1) + P(-1, -1)) >> 1, P(-1, 0), (p0 + P(-2, 0)) >> 1);
  s.Add(g[1] <= t, (P(1, 1) + P(-1, 1)) >> 1, P(0, 1), (P(0, 2) + p0) >> 1);
  s.Add(g[2] <= t, (P(1, -1) + P(-1, -1)) >> 1, P(0, -1), (P(0, -2) + p0) >> 1);
  s.Add(g[3] <= t, (P(1, 1) + P(1, -1)) >> 1, P(1, 0), (P(2, 0) + p0) >> 1);
  s.Add(g[4] <= t, P(-1, 1), (P(-2, 1) + P(-1, 0) + P(0, 1) + P(-1, 2)) >> 2, (P(-2, 2) + p0) >> 1);
  s.Add(g[5] <= t, P(1, 1), (P(0, 1) + P(1, 0) + P(1, 2) + P(2, 1)) >> 2, (P(2, 2) + p0) >> 1);
  s.Add(g[6] <= t, P(-1, -1), (P(-2, -1) + P(-1, 0) + P(0, -1) + P(-1, -2)) >> 2, (P(-2, -2) + p0) >> 1);
  s.Add(g[7] <= t, P(1, -1), (P(0, -1) + P(1, 0) + P(1, -2) + P(2, -1)) >> 2, (P(2, -2) + p0) >> 1);
  third = ClampSample(p0 + (s.a - s.b) / s.n, maxv);
  green = ClampSample(p0 + (s.g - s.b) / s.n, maxv);
}

// A green site: the colours of its column (v) and of its row (h) neighbours.
template <class W>
inline void GreenSite(const W& P, int maxv, int& vertical, int& horizontal) {
  const int p0 = P(0, 0);
  int g[8];
  StraightGradients(P, p0, g);
  const int diagNE = std::abs(P(-1, 1) - P(1, -1));
  const int diagNW = std::abs(P(-1, -1) - P(1, 1));
  g[4] = diagNE + std::abs(P(-2, 2) - p0) + std::abs(P(-2, 1) - P(0, -1)) + std::abs(P(-1, 2) - P(1, 0));
  g[5] = diagNW + std::abs(P(2, 2) - p0) + std::abs(P(2, 1) - P(0, -1)) + std::abs(P(1, 2) - P(-1, 0));
  g[6] = diagNW + std::abs(P(-2, -2) - p0) + std::abs(P(-2, -1) - P(0, 1)) + std::abs(P(-1, -2) - P(1, 0));
  g[7] = diagNE + std::abs(P(2, -2) - p0) + std::abs(P(2, -1) - P(0, 1)) + std::abs(P(1, -2) - P(-1, 0));
  const int t = Threshold(g);
  Sums s;  // a: column colour, g: green, b: row colour
  s.Add(g[0] <= t, P(-1, 0), (p0 + P(-2, 0)) >> 1, (P(0, 1) + P(0, -1) + P(-2, 1) + P(-2, -1)) >> 2);
  s.Add(g[1] <= t, (P(1, 0) + P(-1, 0) + P(-1, 2) + P(1, 2)) >> 2, (P(0, 2) + p0) >> 1, P(0, 1));
  s.Add(g[2] <= t, (P(1, 0) + P(-1, 0) + P(1, -2) + P(-1, -2)) >> 2, (P(0, -2) + p0) >> 1, P(0, -1));
  s.Add(g[3] <= t, P(1, 0), (P(2, 0) + p0) >> 1, (P(2, 1) + P(0, 1) + P(0, -1) + P(2, -1)) >> 2);
  s.Add(g[4] <= t, (P(-1, 2) + P(-1, 0)) >> 1, P(-1, 1), (P(0, 1) + P(-2, 1)) >> 1);
  s.Add(g[5] <= t, (P(1, 2) + P(1, 0)) >> 1, P(1, 1), (P(2, 1) + P(0, 1)) >> 1);
  s.Add(g[6] <= t, (P(-1, -2) + P(-1, 0)) >> 1, P(-1, -1), (P(0, -1) + P(-2, -1)) >> 1);
  s.Add(g[7] <= t, (P(1, -2) + P(1, 0)) >> 1, P(1, -1), (P(2, -1) + P(0, -1)) >> 1);
  vertical = ClampSample(p0 + (s.a - s.g) / s.n, maxv);
  horizontal = ClampSample(p0 + (s.b - s.g) / s.n, maxv);
}

template <class T>
void VngRow(const detail::RowColours& rc, const T* const* rows, T* out, int width, int ch, int maxv) {
  const int own = rc.other;
  for (int x = detail::FirstInteriorColumn(rc.greenParity ^ 1); x <= width - 3; x += 2) {
    int third, green;
    OtherSite(Window<T>{rows, x}, maxv, third, green);
    T* px = out + x * ch;
    px[2 - own] = static_cast<T>(third);
    px[1] = static_cast<T>(green);
    px[own] = rows[2][x];
  }
  // At green sites the row neighbours carry the colour `own`, the column neighbours 2 - own.
  for (int x = detail::FirstInteriorColumn(rc.greenParity); x <= width - 3; x += 2) {
    int vertical, horizontal;
    GreenSite(Window<T>{rows, x}, maxv, vertical, horizontal);
    T* px = out + x * ch;
    px[2 - own] = static_cast<T>(vertical);
    px[own] = static_cast<T>(horizontal);
    px[1] = rows[2][x];
  }
}

}  // namespace

template <class T>
void DemosaicVng(uint8_t bayer, const ColorIndex& colorIndex, ImageView<const T> src, const DemosaicOutput<T>& dst) {
  DemosaicBorderFill(bayer, colorIndex, src, dst);
  const int w = src.width(), h = src.height();
  if (!detail::HasInterior(w, h)) return;
  const int ch = dst.image.channels();
  const int maxv = dst.maxValue();
  // Rows too narrow for a whole vector take the scalar form.
  const bool vectors = w - 4 >= HWY_DYNAMIC_DISPATCH(VngLanes)();
  for (int y = 2; y <= h - 3; ++y) {
    const T* rows[5] = {src.row(y - 2), src.row(y - 1), src.row(y), src.row(y + 1), src.row(y + 2)};
    const detail::RowColours rc = detail::ColoursOfRow(colorIndex, bayer, y);
    if (vectors)
      VngRowVectors(rows, dst.row(y), ch, w, rc.greenParity, rc.other, maxv);
    else
      VngRow(rc, rows, dst.row(y), w, ch, maxv);
  }
}

template void DemosaicVng<uint8_t>(uint8_t, const ColorIndex&, ImageView<const uint8_t>,
                                   const DemosaicOutput<uint8_t>&);
template void DemosaicVng<uint16_t>(uint8_t, const ColorIndex&, ImageView<const uint16_t>,
                                    const DemosaicOutput<uint16_t>&);

}  // namespace kov::imaging
#endif  // HWY_ONCE
