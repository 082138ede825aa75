// Patterned pixel grouping: green first at red and blue sites along the direction of
// least gradient, then red and blue at green sites by hue transit along the row and
// the column, last the missing colour of red and blue sites along the calmer diagonal.
//
// Every later step reads only raw samples and the green estimates of the first, so
// the three passes run row by row, one row behind the green pass. In SIMD lanes every
// pixel of a row computes the formulas of both kinds of site and its column parity
// picks; the hue transit divides in double precision, which is exact here: the
// quotient of integers below 2^32 and 2^17 never rounds across an integer.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/demosaic_ppg.cpp"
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

int PpgLanes() { return static_cast<int>(hn::Lanes(DI())); }

// trunc(a * b / c) of integers below 2^16 in magnitude (c non-zero), in doubles.
HWY_INLINE VI ScaledQuotient(VI a, VI b, VI c) {
#if HWY_TARGET == HWY_SCALAR
  const hn::Rebind<double, DI> df;
  auto d = [&](VI v) { return hn::PromoteTo(df, v); };
  return hn::DemoteTo(DI(), hn::Trunc(hn::Div(hn::Mul(d(a), d(b)), d(c))));
#else
  const hn::Half<DI> dh;
  const hn::Rebind<double, decltype(dh)> df;
  auto half = [&](hn::Vec<decltype(dh)> x, hn::Vec<decltype(dh)> y, hn::Vec<decltype(dh)> z) {
    auto d = [&](hn::Vec<decltype(dh)> v) { return hn::PromoteTo(df, v); };
    return hn::DemoteTo(dh, hn::Trunc(hn::Div(hn::Mul(d(x), d(y)), d(z))));
  };
  return hn::Combine(DI(), half(hn::UpperHalf(dh, a), hn::UpperHalf(dh, b), hn::UpperHalf(dh, c)),
                     half(hn::LowerHalf(dh, a), hn::LowerHalf(dh, b), hn::LowerHalf(dh, c)));
#endif
}

HWY_INLINE VI HueTransit(VI l1, VI l2, VI l3, VI v1, VI v3) {
  const DI di;
  const auto rising = hn::And(hn::Lt(l1, l2), hn::Lt(l2, l3));
  const auto falling = hn::And(hn::Gt(l1, l2), hn::Gt(l2, l3));
  const auto monotone = hn::Or(rising, falling);
  const VI span = hn::IfThenElse(monotone, hn::Sub(l3, l1), hn::Set(di, 1));
  const VI step = ScaledQuotient(hn::Sub(v3, v1), hn::Sub(l2, l1), span);
  const VI average = hn::Add(hn::ShiftRight<1>(hn::Add(v1, v3)), Quarter(hn::Sub(hn::Sub(hn::Add(l2, l2), l1), l3)));
  return hn::IfThenElse(monotone, hn::Add(v1, step), average);
}

// Samples 0..3 of the pixels from column x on; with three samples, s3 is left as it is.
// (Vectors are separate variables: scalable vectors cannot be array elements.)
template <class T, class V>
HWY_INLINE void LoadPixels(const T* row, int x, int ch, V& s0, V& s1, V& s2, V& s3) {
  if (ch == 3)
    hn::LoadInterleaved3(DT<T>(), row + x * 3, s0, s1, s2);
  else
    hn::LoadInterleaved4(DT<T>(), row + x * 4, s0, s1, s2, s3);
}

template <class T, class V>
HWY_INLINE void StorePixels(V s0, V s1, V s2, V s3, T* row, int x, int ch) {
  if (ch == 3)
    hn::StoreInterleaved3(s0, s1, s2, DT<T>(), row + x * 3);
  else
    hn::StoreInterleaved4(s0, s1, s2, s3, DT<T>(), row + x * 4);
}

template <class T>
HWY_INLINE VI Green(const T* row, int x, int ch) {
  auto s0 = hn::Zero(DT<T>()), s1 = s0, s2 = s0, s3 = s0;
  LoadPixels(row, x, ch, s0, s1, s2, s3);
  return hn::PromoteTo(DI(), s1);
}

// Pass 1 for row y: green at every interior pixel, written to the output's sample 1.
template <class T>
void GreenRowT(const T* const* s, T* out, int ch, int width, int greenParity, int maxv) {
  const DI di;
  const DT<T> dt;
  const VI vmax = hn::Set(di, maxv);
  ForEachInteriorVector(width, static_cast<int>(hn::Lanes(di)), [&](int x) {
    const VI p = Raw(s[2] + x);
    const VI n1 = Raw(s[1] + x), n2 = Raw(s[0] + x), s1 = Raw(s[3] + x), s2 = Raw(s[4] + x);
    const VI w1 = Raw(s[2] + x - 1), w2 = Raw(s[2] + x - 2), e1 = Raw(s[2] + x + 1), e2 = Raw(s[2] + x + 2);
    const VI vertical = hn::Abs(hn::Sub(n1, s1)), horizontal = hn::Abs(hn::Sub(w1, e1));
    const VI three = hn::Set(di, 3);
    auto estimate = [&](VI near1, VI far1, VI near2) {  // 3 * near1 + far1 + p - near2
      return hn::Sub(hn::Add(hn::Add(hn::Mul(three, near1), far1), p), near2);
    };
    auto gradient = [&](VI far, VI across) {
      return hn::Add(hn::Add(hn::Abs(hn::Sub(far, p)), hn::Abs(hn::Sub(far, p))), across);
    };
    VI best = gradient(n2, vertical), value = estimate(n1, s1, n2);
    const VI dE = gradient(e2, horizontal), dW = gradient(w2, horizontal), dS = gradient(s2, vertical);
    auto take = [&](VI d, VI v) {
      const auto better = hn::Lt(d, best);
      best = hn::IfThenElse(better, d, best);
      value = hn::IfThenElse(better, v, value);
    };
    take(dE, estimate(e1, w1, e2));
    take(dW, estimate(w1, e1, w2));
    take(dS, estimate(s1, n1, s2));
    const auto green = GreenLanes(x, greenParity);
    const VI g = Select(green, p, Clamp(Quarter(value), vmax));
    auto o0 = hn::Zero(dt), o1 = o0, o2 = o0, o3 = o0;
    LoadPixels(out, x, ch, o0, o1, o2, o3);
    StorePixels(o0, hn::DemoteTo(dt, g), o2, o3, out, x, ch);
  });
}

// Passes 2 and 3 for row y. The samples of a row: 1 is green; `own` is the colour of
// its other sites, which at green sites is the colour of the row neighbours; 2 - own is
// the colour of the column neighbours at green sites and the missing one elsewhere.
template <class T>
void ColourRowT(const T* const* s, const T* up, T* out, const T* down, int ch, int width, int greenParity, int own,
                int maxv) {
  const DI di;
  const DT<T> dt;
  const VI vmax = hn::Set(di, maxv);
  ForEachInteriorVector(width, static_cast<int>(hn::Lanes(di)), [&](int x) {
    const VI p = Raw(s[2] + x);
    const VI gUl = Green(up, x - 1, ch), gU = Green(up, x, ch), gUr = Green(up, x + 1, ch);
    const VI gDl = Green(down, x - 1, ch), gD = Green(down, x, ch), gDr = Green(down, x + 1, ch);
    auto o0 = hn::Zero(dt), o1 = o0, o2 = o0, o3 = o0;
    LoadPixels(out, x, ch, o0, o1, o2, o3);
    const VI g = hn::PromoteTo(di, o1);
    const VI gL = Green(out, x - 1, ch), gR = Green(out, x + 1, ch);
    const VI n1 = Raw(s[1] + x), s1 = Raw(s[3] + x);
    const VI n1l = Raw(s[1] + x - 1), n1r = Raw(s[1] + x + 1), s1l = Raw(s[3] + x - 1), s1r = Raw(s[3] + x + 1);
    const VI n2l = Raw(s[0] + x - 2), n2r = Raw(s[0] + x + 2), s2l = Raw(s[4] + x - 2), s2r = Raw(s[4] + x + 2);
    // Red and blue sites: the calmer diagonal; ties go north-east.
    auto ad = [](VI a, VI b) { return hn::Abs(hn::Sub(a, b)); };
    const VI dNE = hn::Add(hn::Add(hn::Add(ad(n1r, s1l), ad(n2r, p)), hn::Add(ad(p, s2l), ad(gUr, g))), ad(g, gDl));
    const VI dNW = hn::Add(hn::Add(hn::Add(ad(n1l, s1r), ad(n2l, p)), hn::Add(ad(p, s2r), ad(gUl, g))), ad(g, gDr));
    const auto nw = hn::Gt(dNE, dNW);
    const auto green = GreenLanes(x, greenParity);
    // One hue transit for sample 2 - own: along the column at green sites, along the
    // chosen diagonal elsewhere.
    auto pick = [&](VI column, VI northWest, VI northEast) {
      return Select(green, column, Select(nw, northWest, northEast));
    };
    const VI across =
        Clamp(HueTransit(pick(gU, gUl, gUr), g, pick(gD, gDr, gDl), pick(n1, n1l, n1r), pick(s1, s1r, s1l)), vmax);
    const VI along = Clamp(HueTransit(gL, g, gR, Raw(s[2] + x - 1), Raw(s[2] + x + 1)), vmax);
    const auto ownSample = hn::DemoteTo(dt, Select(green, along, p));
    const auto otherSample = hn::DemoteTo(dt, across);
    if (own == 0)
      StorePixels(ownSample, o1, otherSample, o3, out, x, ch);
    else
      StorePixels(otherSample, o1, ownSample, o3, out, x, ch);
  });
}

void GreenRow8(const uint8_t* const* s, uint8_t* out, int ch, int width, int greenParity, int maxv) {
  GreenRowT(s, out, ch, width, greenParity, maxv);
}
void GreenRow16(const uint16_t* const* s, uint16_t* out, int ch, int width, int greenParity, int maxv) {
  GreenRowT(s, out, ch, width, greenParity, maxv);
}
void ColourRow8(const uint8_t* const* s, const uint8_t* up, uint8_t* out, const uint8_t* down, int ch, int width,
                int greenParity, int own, int maxv) {
  ColourRowT(s, up, out, down, ch, width, greenParity, own, maxv);
}
void ColourRow16(const uint16_t* const* s, const uint16_t* up, uint16_t* out, const uint16_t* down, int ch, int width,
                 int greenParity, int own, int maxv) {
  ColourRowT(s, up, out, down, ch, width, greenParity, own, maxv);
}

}  // namespace kov::imaging::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kov::imaging {

HWY_EXPORT(PpgLanes);
HWY_EXPORT(GreenRow8);
HWY_EXPORT(GreenRow16);
HWY_EXPORT(ColourRow8);
HWY_EXPORT(ColourRow16);

namespace {

void GreenRow(const uint8_t* const* s, uint8_t* out, int ch, int width, int greenParity, int maxv) {
  HWY_DYNAMIC_DISPATCH(GreenRow8)(s, out, ch, width, greenParity, maxv);
}
void GreenRow(const uint16_t* const* s, uint16_t* out, int ch, int width, int greenParity, int maxv) {
  HWY_DYNAMIC_DISPATCH(GreenRow16)(s, out, ch, width, greenParity, maxv);
}
void ColourRow(const uint8_t* const* s, const uint8_t* up, uint8_t* out, const uint8_t* down, int ch, int width,
               int greenParity, int own, int maxv) {
  HWY_DYNAMIC_DISPATCH(ColourRow8)(s, up, out, down, ch, width, greenParity, own, maxv);
}
void ColourRow(const uint16_t* const* s, const uint16_t* up, uint16_t* out, const uint16_t* down, int ch, int width,
               int greenParity, int own, int maxv) {
  HWY_DYNAMIC_DISPATCH(ColourRow16)(s, up, out, down, ch, width, greenParity, own, maxv);
}

using detail::ClampSample;

// Colour-difference interpolation of V between two positions, guided by the green
// slope l1 -> l2 -> l3. The product can reach 2^32 on 16-bit data, hence 64 bits.
inline int HueTransit(int l1, int l2, int l3, int v1, int v3) {
  if ((l1 < l2 && l2 < l3) || (l1 > l2 && l2 > l3))
    return v1 + static_cast<int>(static_cast<int64_t>(v3 - v1) * (l2 - l1) / (l3 - l1));
  return ((v1 + v3) >> 1) + (2 * l2 - l1 - l3) / 4;
}

template <class T>
class Ppg {
 public:
  Ppg(uint8_t bayer, const ColorIndex& table, ImageView<const T> src, const DemosaicOutput<T>& dst)
      : bayer_(bayer),
        table_(table),
        src_(src),
        dst_(dst),
        w_(src.width()),
        h_(src.height()),
        ch_(dst.image.channels()),
        maxv_(dst.maxValue()) {}

  // Pass 1 runs one row ahead: the later passes of row y read greens of rows y +- 1.
  // Rows too narrow for a whole vector take the scalar form.
  void Run() {
    const bool vectors = w_ - 4 >= HWY_DYNAMIC_DISPATCH(PpgLanes)();
    auto green = [&](int y) {
      if (!vectors) return GreenRowScalar(y);
      const T* s[5] = {S(y - 2), S(y - 1), S(y), S(y + 1), S(y + 2)};
      GreenRow(s, dst_.row(y), ch_, w_, detail::ColoursOfRow(table_, bayer_, y).greenParity, maxv_);
    };
    green(2);
    for (int y = 2; y <= h_ - 3; ++y) {
      if (y + 1 <= h_ - 3) green(y + 1);
      if (!vectors) {
        ColourRowScalar(y);
        continue;
      }
      const T* s[5] = {S(y - 2), S(y - 1), S(y), S(y + 1), S(y + 2)};
      const detail::RowColours rc = detail::ColoursOfRow(table_, bayer_, y);
      ColourRow(s, dst_.row(y - 1), dst_.row(y), dst_.row(y + 1), ch_, w_, rc.greenParity, rc.other, maxv_);
    }
  }

 private:
  const T* S(int y) const { return src_.row(y); }

  // Pass 1: green at every interior pixel.
  void GreenRowScalar(int y) {
    const detail::RowColours rc = detail::ColoursOfRow(table_, bayer_, y);
    const T* n2 = S(y - 2);
    const T* n1 = S(y - 1);
    const T* s0 = S(y);
    const T* s1 = S(y + 1);
    const T* s2 = S(y + 2);
    T* out = dst_.row(y);
    for (int x = detail::FirstInteriorColumn(rc.greenParity); x <= w_ - 3; x += 2) out[x * ch_ + 1] = s0[x];
    for (int x = detail::FirstInteriorColumn(rc.greenParity ^ 1); x <= w_ - 3; x += 2) {
      const int p = s0[x];
      const int N1 = n1[x], N2 = n2[x], S1 = s1[x], S2 = s2[x];
      const int W1 = s0[x - 1], W2 = s0[x - 2], E1 = s0[x + 1], E2 = s0[x + 2];
      const int vertical = std::abs(N1 - S1);
      const int horizontal = std::abs(W1 - E1);
      int best = 2 * std::abs(N2 - p) + vertical;
      int estimate = 3 * N1 + S1 + p - N2;
      const int dE = 2 * std::abs(E2 - p) + horizontal;
      if (dE < best) best = dE, estimate = 3 * E1 + W1 + p - E2;
      const int dW = 2 * std::abs(W2 - p) + horizontal;
      if (dW < best) best = dW, estimate = 3 * W1 + E1 + p - W2;
      const int dS = 2 * std::abs(S2 - p) + vertical;
      if (dS < best) estimate = 3 * S1 + N1 + p - S2;
      T* px = out + x * ch_;
      px[1] = static_cast<T>(ClampSample(estimate / 4, maxv_));
      px[rc.other] = static_cast<T>(p);
    }
  }

  // Passes 2 and 3 for one row; they write samples that no pass reads.
  void ColourRowScalar(int y) {
    const detail::RowColours rc = detail::ColoursOfRow(table_, bayer_, y);
    const T* n2 = S(y - 2);
    const T* n1 = S(y - 1);
    const T* s0 = S(y);
    const T* s1 = S(y + 1);
    const T* s2 = S(y + 2);
    const T* gUp = dst_.row(y - 1) + 1;
    const T* gDown = dst_.row(y + 1) + 1;
    T* out = dst_.row(y);
    const int ch = ch_;

    // Pass 2 at green sites: h is the colour of the row neighbours, 2 - h of the column's.
    const int hIdx = rc.other;
    const int vIdx = 2 - hIdx;
    for (int x = detail::FirstInteriorColumn(rc.greenParity); x <= w_ - 3; x += 2) {
      T* px = out + x * ch;
      const int g = px[1];
      px[vIdx] = static_cast<T>(ClampSample(HueTransit(gUp[x * ch], g, gDown[x * ch], n1[x], s1[x]), maxv_));
      px[hIdx] = static_cast<T>(ClampSample(HueTransit(px[1 - ch], g, px[1 + ch], s0[x - 1], s0[x + 1]), maxv_));
    }

    // Pass 3 at red and blue sites: the diagonal neighbours carry the missing colour q.
    const int q = 2 - rc.other;
    for (int x = detail::FirstInteriorColumn(rc.greenParity ^ 1); x <= w_ - 3; x += 2) {
      T* px = out + x * ch;
      const int p = s0[x];
      const int g = px[1];
      const int gNE = gUp[(x + 1) * ch], gSW = gDown[(x - 1) * ch];
      const int gNW = gUp[(x - 1) * ch], gSE = gDown[(x + 1) * ch];
      const int qNE = n1[x + 1], qSW = s1[x - 1], qNW = n1[x - 1], qSE = s1[x + 1];
      const int dNE = std::abs(qNE - qSW) + std::abs(n2[x + 2] - p) + std::abs(p - s2[x - 2]) + std::abs(gNE - g) +
                      std::abs(g - gSW);
      const int dNW = std::abs(qNW - qSE) + std::abs(n2[x - 2] - p) + std::abs(p - s2[x + 2]) + std::abs(gNW - g) +
                      std::abs(g - gSE);
      const int v = dNE > dNW ? HueTransit(gNW, g, gSE, qNW, qSE) : HueTransit(gNE, g, gSW, qNE, qSW);
      px[q] = static_cast<T>(ClampSample(v, maxv_));
    }
  }

  const uint8_t bayer_;
  const ColorIndex& table_;
  const ImageView<const T> src_;
  const DemosaicOutput<T>& dst_;
  const int w_, h_, ch_, maxv_;
};

}  // namespace

template <class T>
void DemosaicPpg(uint8_t bayer, const ColorIndex& colorIndex, ImageView<const T> src, const DemosaicOutput<T>& dst) {
  DemosaicBorderFill(bayer, colorIndex, src, dst);
  if (!detail::HasInterior(src.width(), src.height())) return;
  Ppg<T>(bayer, colorIndex, src, dst).Run();
}

template void DemosaicPpg<uint8_t>(uint8_t, const ColorIndex&, ImageView<const uint8_t>,
                                   const DemosaicOutput<uint8_t>&);
template void DemosaicPpg<uint16_t>(uint8_t, const ColorIndex&, ImageView<const uint16_t>,
                                    const DemosaicOutput<uint16_t>&);

}  // namespace kov::imaging
#endif  // HWY_ONCE
