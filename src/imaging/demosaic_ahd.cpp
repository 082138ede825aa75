// Adaptive homogeneity-directed demosaic: two full candidates, one interpolated along
// rows and one along columns, compared by how many neighbours lie within a luma and
// chroma tolerance in each; the more homogeneous one over the 3 x 3 block wins, and a
// median of the colour differences, in place and in raster order, removes fringes.
//
// The steps run a few rows apart in one sweep (green and colour candidates, luma and
// chroma, homogeneity, selection, refinement), so the work images are rings of rows.
// The ring one pixel outside the interior, which the steps read but do not compute,
// holds the border fill's pixels and their luma and chroma, seeded on every call.
//
// In the refinement only the left neighbour of a pixel depends on the pixel before it
// in raster order. The other seven colour differences are ranked ahead in SIMD lanes:
// with k0 <= ... <= k6 those seven and u the left neighbour's, the middle pair of all
// eight sums to k3 + clamp(u, k2, k4), so the serial part is a few operations a pixel.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/demosaic_ahd.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "imaging/demosaic.h"
#include "imaging/demosaic_ahd.h"
#include "imaging/demosaic_detail.h"
#include "imaging/demosaic_simd-inl.h"

#ifndef KOV_IMAGING_DEMOSAIC_AHD_SHARED
#define KOV_IMAGING_DEMOSAIC_AHD_SHARED
namespace kov::imaging {

// Luma (l), blue (b) and red (r) chroma rows of one candidate: the pixel's row and
// the rows above and below, each pointing at the same column.
template <class T>
struct YccRows {
  const T *upL, *upB, *upR, *l, *b, *r, *downL, *downB, *downR;
};

}  // namespace kov::imaging
#endif

HWY_BEFORE_NAMESPACE();
namespace kov::imaging::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

template <class V>
HWY_INLINE void SortPair(V& a, V& b) {
  const V lo = hn::Min(a, b);
  b = hn::Max(a, b);
  a = lo;
}

// For columns x0 .. x1 (whole vectors, possibly past x1) of one colour difference:
// the 3rd, 4th and 5th smallest of the seven neighbours that precede or follow the
// pixel in raster order independently of it (the row above, the right one, the row
// below), and the three orthogonal ones among them (above, right, below) in order.
void RankKnownNeighbours(const int32_t* up, const int32_t* mid, const int32_t* down, int x0, int x1, int32_t* k2,
                         int32_t* k3, int32_t* k4, int32_t* o0, int32_t* o1, int32_t* o2) {
  const hn::ScalableTag<int32_t> d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  for (int x = x0; x <= x1; x += lanes) {
    auto v0 = hn::LoadU(d, up + x - 1), v1 = hn::LoadU(d, up + x), v2 = hn::LoadU(d, up + x + 1);
    auto v3 = hn::LoadU(d, mid + x + 1);
    auto v4 = hn::LoadU(d, down + x - 1), v5 = hn::LoadU(d, down + x), v6 = hn::LoadU(d, down + x + 1);
    auto a = v1, b = v3, c = v5;
    SortPair(a, b), SortPair(b, c), SortPair(a, b);
    hn::StoreU(a, d, o0 + x), hn::StoreU(b, d, o1 + x), hn::StoreU(c, d, o2 + x);
    // A sorting network for seven values.
    SortPair(v0, v6), SortPair(v2, v3), SortPair(v4, v5);
    SortPair(v0, v2), SortPair(v1, v4), SortPair(v3, v6);
    SortPair(v0, v1), SortPair(v2, v5), SortPair(v3, v4);
    SortPair(v1, v2), SortPair(v4, v6);
    SortPair(v2, v3), SortPair(v4, v5);
    SortPair(v1, v2), SortPair(v3, v4);
    hn::StoreU(v2, d, k2 + x), hn::StoreU(v3, d, k3 + x), hn::StoreU(v4, d, k4 + x);
  }
}

// Wide lanes hold doubles; the narrower integer vectors have as many lanes.
using DF = hn::ScalableTag<double>;
using DFI = hn::Rebind<int32_t, DF>;

template <class T>
HWY_INLINE hn::Vec<DFI> LoadSamples(const T* p) {
  return hn::PromoteTo(DFI(), hn::LoadU(hn::Rebind<T, DF>(), p));
}

template <class T>
HWY_INLINE void StoreSamples(hn::Vec<DFI> v, size_t n, T* p) {
  const hn::Rebind<T, DF> dt;
  hn::BlendedStore(hn::DemoteTo(dt, v), hn::FirstN(dt, n), dt, p);
}

HWY_INLINE hn::Vec<DF> ToDouble(hn::Vec<DFI> v) { return hn::PromoteTo(DF(), v); }

// Luma, blue- and red-difference chroma of count pixels, in double precision with the
// terms added in the order of the scalar form; truncated, then clamped to 0 .. maxv.
template <class T>
void YccRowT(const T* red, const T* green, const T* blue, int count, int kq, int maxv, T* yOut, T* cbOut, T* crOut) {
  const DF df;
  const DFI di;
  const size_t lanes = hn::Lanes(df);
  const auto lo = hn::Zero(di), hi = hn::Set(di, maxv);
  const auto yOff = hn::Set(df, 16.0 * kq), cOff = hn::Set(df, 128.0 * kq);
  auto narrow = [&](hn::Vec<DF> v) { return hn::Min(hn::Max(hn::DemoteTo(di, hn::Trunc(v)), lo), hi); };
  for (size_t i = 0; i < static_cast<size_t>(count); i += lanes) {
    const size_t n = std::min(lanes, static_cast<size_t>(count) - i);
    const auto r = ToDouble(LoadSamples(red + i)), g = ToDouble(LoadSamples(green + i));
    const auto b = ToDouble(LoadSamples(blue + i));
    const auto y = hn::Add(
        hn::Add(hn::Add(hn::Mul(hn::Set(df, 0.2567882352941176), r), hn::Mul(hn::Set(df, 0.5041294117647058), g)),
                hn::Mul(hn::Set(df, 0.09790588235294118), b)),
        yOff);
    const auto cb = hn::Add(
        hn::Add(hn::Sub(hn::Mul(hn::Set(df, -0.1482235294117647), r), hn::Mul(hn::Set(df, 0.2909921568627451), g)),
                hn::Mul(hn::Set(df, 0.4392156862745098), b)),
        cOff);
    const auto cr = hn::Add(
        hn::Sub(hn::Sub(hn::Mul(hn::Set(df, 0.4392156862745098), r), hn::Mul(hn::Set(df, 0.36778823529411764), g)),
                hn::Mul(hn::Set(df, 0.07142745098039215), b)),
        cOff);
    StoreSamples(narrow(y), n, yOut + i);
    StoreSamples(narrow(cb), n, cbOut + i);
    StoreSamples(narrow(cr), n, crOut + i);
  }
}

void YccRow8(const uint8_t* r, const uint8_t* g, const uint8_t* b, int count, int kq, int maxv, uint8_t* y, uint8_t* cb,
             uint8_t* cr) {
  YccRowT(r, g, b, count, kq, maxv, y, cb, cr);
}
void YccRow16(const uint16_t* r, const uint16_t* g, const uint16_t* b, int count, int kq, int maxv, uint16_t* y,
              uint16_t* cb, uint16_t* cr) {
  YccRowT(r, g, b, count, kq, maxv, y, cb, cr);
}

// Homogeneity counts of count pixels starting at the row pointers' column 0: the
// tolerances from the row-wise candidate's row neighbours and the column-wise one's
// column neighbours, then per candidate the neighbours within both. All values are
// small integers, exact in doubles; so are the squares, and the square root of one
// below 2^53 floors to the integer root.
template <class T>
void HomogeneityRowT(const YccRows<T>& h, const YccRows<T>& v, int count, uint8_t* homoH, uint8_t* homoV) {
  const DF df;
  const DFI di;
  const size_t lanes = hn::Lanes(df);
  const hn::Rebind<uint8_t, DF> d8;
  const auto one = hn::Set(df, 1.0);
  for (size_t i = 0; i < static_cast<size_t>(count); i += lanes) {
    const size_t n = std::min(lanes, static_cast<size_t>(count) - i);
    // Per candidate, the neighbours below (0), right (1), left (2) and above (3): luma
    // step l and chroma distance c. (Separate variables: scalable vectors cannot be
    // array elements.)
    using V = hn::Vec<DF>;
    auto measure = [&](const YccRows<T>& y, V& l0, V& l1, V& l2, V& l3, V& c0, V& c1, V& c2, V& c3) {
      const auto yl = LoadSamples(y.l + i), yb = LoadSamples(y.b + i), yr = LoadSamples(y.r + i);
      auto step = [&](const T* l) { return ToDouble(hn::Abs(hn::Sub(LoadSamples(l), yl))); };
      auto distance = [&](const T* b, const T* r) {
        const auto db = ToDouble(hn::Sub(LoadSamples(b), yb)), dr = ToDouble(hn::Sub(LoadSamples(r), yr));
        return hn::Add(hn::Mul(db, db), hn::Mul(dr, dr));
      };
      l0 = step(y.downL + i), l1 = step(y.l + i + 1), l2 = step(y.l + i - 1), l3 = step(y.upL + i);
      c0 = distance(y.downB + i, y.downR + i), c1 = distance(y.b + i + 1, y.r + i + 1);
      c2 = distance(y.b + i - 1, y.r + i - 1), c3 = distance(y.upB + i, y.upR + i);
    };
    V hl0 = one, hl1 = one, hl2 = one, hl3 = one, hc0 = one, hc1 = one, hc2 = one, hc3 = one;
    V vl0 = one, vl1 = one, vl2 = one, vl3 = one, vc0 = one, vc1 = one, vc2 = one, vc3 = one;
    measure(h, hl0, hl1, hl2, hl3, hc0, hc1, hc2, hc3);
    measure(v, vl0, vl1, vl2, vl3, vc0, vc1, vc2, vc3);
    const auto lumaEps = hn::Min(hn::Max(hl1, hl2), hn::Max(vl3, vl0));
    const auto chromaEps = hn::Floor(hn::Sqrt(hn::Min(hn::Max(vc3, vc0), hn::Max(hc1, hc2))));
    const auto chromaLimit = hn::Mul(chromaEps, chromaEps);
    auto store = [&](V l0, V l1, V l2, V l3, V c0, V c1, V c2, V c3, uint8_t* out) {
      auto within = [&](V l, V c) {
        return hn::IfThenElseZero(hn::And(hn::Le(l, lumaEps), hn::Le(c, chromaLimit)), one);
      };
      const V total =
          hn::Add(hn::Add(one, hn::Add(within(l0, c0), within(l1, c1))), hn::Add(within(l2, c2), within(l3, c3)));
      hn::BlendedStore(hn::DemoteTo(d8, hn::DemoteTo(di, total)), hn::FirstN(d8, n), d8, out + i);
    };
    store(hl0, hl1, hl2, hl3, hc0, hc1, hc2, hc3, homoH);
    store(vl0, vl1, vl2, vl3, vc0, vc1, vc2, vc3, homoV);
  }
}

void HomogeneityRow8(const YccRows<uint8_t>& h, const YccRows<uint8_t>& v, int count, uint8_t* homoH, uint8_t* homoV) {
  HomogeneityRowT(h, v, count, homoH, homoV);
}
void HomogeneityRow16(const YccRows<uint16_t>& h, const YccRows<uint16_t>& v, int count, uint8_t* homoH,
                      uint8_t* homoV) {
  HomogeneityRowT(h, v, count, homoH, homoV);
}

int CandidateLanes() { return static_cast<int>(hn::Lanes(DI())); }

// The green candidates of a row from the raw rows s[0..4] (y - 2 .. y + 2): at red and
// blue sites along the row (gh) and along the column (gv), at green sites the sample.
template <class T>
void GreenCandidatesT(const T* const* s, T* gh, T* gv, int width, int greenParity, int maxv) {
  const DI di;
  const VI vmax = hn::Set(di, maxv);
  ForEachInteriorVector(width, static_cast<int>(hn::Lanes(di)), [&](int x) {
    const VI p = Raw(s[2] + x);
    const VI half = hn::ShiftRight<1>(p);
    auto estimate = [&](VI near1, VI far1, VI near2, VI far2) {
      return Clamp(hn::Add(hn::Sub(hn::Add(hn::Sub(hn::ShiftRight<1>(near1), hn::ShiftRight<2>(far1)), half),
                                   hn::ShiftRight<2>(far2)),
                           hn::ShiftRight<1>(near2)),
                   vmax);
    };
    const auto green = GreenLanes(x, greenParity);
    StoreNarrow(Select(green, p, estimate(Raw(s[2] + x - 1), Raw(s[2] + x - 2), Raw(s[2] + x + 1), Raw(s[2] + x + 2))),
                gh + x);
    StoreNarrow(Select(green, p, estimate(Raw(s[1] + x), Raw(s[0] + x), Raw(s[3] + x), Raw(s[4] + x))), gv + x);
  });
}

// Red and blue of one candidate for a row, from the raw rows s[0..2] (y - 1 .. y + 1)
// and the candidate's greens g[0..2] of the same rows. At green sites `own` takes the
// row neighbours' colour and `other` the column neighbours'; at red and blue sites
// `own` keeps the sample and `other` takes the diagonal colour.
template <class T>
void ColourCandidatesT(const T* const* s, const T* const* g, T* own, T* other, int width, int greenParity, int maxv) {
  const DI di;
  const VI vmax = hn::Set(di, maxv);
  ForEachInteriorVector(width, static_cast<int>(hn::Lanes(di)), [&](int x) {
    const VI g0 = Raw(g[1] + x);
    auto diff = [&](int row, int dx) { return hn::Sub(Raw(s[row] + x + dx), Raw(g[row] + x + dx)); };
    const VI alongRow = Clamp(hn::Add(hn::Add(g0, Half(diff(1, -1))), Half(diff(1, 1))), vmax);
    const VI alongColumn = Clamp(hn::Add(hn::Add(g0, Half(diff(0, 0))), Half(diff(2, 0))), vmax);
    const VI diagonal =
        Clamp(hn::Add(hn::Add(hn::Add(g0, Quarter(diff(0, -1))), hn::Add(Quarter(diff(0, 1)), Quarter(diff(2, -1)))),
                      Quarter(diff(2, 1))),
              vmax);
    const auto green = GreenLanes(x, greenParity);
    StoreNarrow(Select(green, alongRow, Raw(s[1] + x)), own + x);
    StoreNarrow(Select(green, alongColumn, diagonal), other + x);
  });
}

// The candidate whose homogeneity counts over the 3 x 3 block are larger (ties: the
// column-wise one, v) into the output row and its colour differences to green:
// d2 = sample 2 - sample 1, d0 = sample 0 - sample 1.
template <class T>
void SelectCandidatesT(const uint8_t* const* hh, const uint8_t* const* hv, const T* const* candH, const T* const* candV,
                       T* out, int ch, int32_t* d2, int32_t* d0, int width) {
  const DI di;
  const DT<T> dt;
  ForEachInteriorVector(width, static_cast<int>(hn::Lanes(di)), [&](int x) {
    auto block = [&](const uint8_t* const* rows) {
      VI sum = hn::Zero(di);
      for (int r = 0; r < 3; ++r)
        sum = hn::Add(sum, hn::Add(hn::Add(Raw(rows[r] + x - 1), Raw(rows[r] + x)), Raw(rows[r] + x + 1)));
      return sum;
    };
    const auto rows = hn::Lt(block(hv), block(hh));  // else the column-wise candidate
    const VI v0 = Select(rows, Raw(candH[0] + x), Raw(candV[0] + x));
    const VI v1 = Select(rows, Raw(candH[1] + x), Raw(candV[1] + x));
    const VI v2 = Select(rows, Raw(candH[2] + x), Raw(candV[2] + x));
    hn::StoreU(hn::Sub(v2, v1), di, d2 + x);
    hn::StoreU(hn::Sub(v0, v1), di, d0 + x);
    T* px = out + x * ch;
    if (ch == 3) {
      hn::StoreInterleaved3(hn::DemoteTo(dt, v0), hn::DemoteTo(dt, v1), hn::DemoteTo(dt, v2), dt, px);
    } else {
      auto s0 = hn::Zero(dt), s1 = s0, s2 = s0, s3 = s0;
      hn::LoadInterleaved4(dt, px, s0, s1, s2, s3);
      hn::StoreInterleaved4(hn::DemoteTo(dt, v0), hn::DemoteTo(dt, v1), hn::DemoteTo(dt, v2), s3, dt, px);
    }
  });
}

void GreenCandidates8(const uint8_t* const* s, uint8_t* gh, uint8_t* gv, int width, int greenParity, int maxv) {
  GreenCandidatesT(s, gh, gv, width, greenParity, maxv);
}
void GreenCandidates16(const uint16_t* const* s, uint16_t* gh, uint16_t* gv, int width, int greenParity, int maxv) {
  GreenCandidatesT(s, gh, gv, width, greenParity, maxv);
}
void ColourCandidates8(const uint8_t* const* s, const uint8_t* const* g, uint8_t* own, uint8_t* other, int width,
                       int greenParity, int maxv) {
  ColourCandidatesT(s, g, own, other, width, greenParity, maxv);
}
void ColourCandidates16(const uint16_t* const* s, const uint16_t* const* g, uint16_t* own, uint16_t* other, int width,
                        int greenParity, int maxv) {
  ColourCandidatesT(s, g, own, other, width, greenParity, maxv);
}
void SelectCandidates8(const uint8_t* const* hh, const uint8_t* const* hv, const uint8_t* const* candH,
                       const uint8_t* const* candV, uint8_t* out, int ch, int32_t* d2, int32_t* d0, int width) {
  SelectCandidatesT(hh, hv, candH, candV, out, ch, d2, d0, width);
}
void SelectCandidates16(const uint8_t* const* hh, const uint8_t* const* hv, const uint16_t* const* candH,
                        const uint16_t* const* candV, uint16_t* out, int ch, int32_t* d2, int32_t* d0, int width) {
  SelectCandidatesT(hh, hv, candH, candV, out, ch, d2, d0, width);
}

}  // namespace kov::imaging::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kov::imaging {

HWY_EXPORT(RankKnownNeighbours);
HWY_EXPORT(YccRow8);
HWY_EXPORT(YccRow16);
HWY_EXPORT(HomogeneityRow8);
HWY_EXPORT(HomogeneityRow16);
HWY_EXPORT(CandidateLanes);
HWY_EXPORT(GreenCandidates8);
HWY_EXPORT(GreenCandidates16);
HWY_EXPORT(ColourCandidates8);
HWY_EXPORT(ColourCandidates16);
HWY_EXPORT(SelectCandidates8);
HWY_EXPORT(SelectCandidates16);

template <class T>
bool AhdWorkspace<T>::Acquire() {
  if (block_) return true;
  if (maxWidth_ < 1 || maxHeight_ < 1) return false;
  // Candidates and their luma/chroma: 2 images x 2 directions x kRing rows x 3 planes.
  const size_t planes = size_t{2} * 2 * kRing * 3;
  const size_t counts = size_t{2} * kRing;  // homogeneity bytes per column
  const size_t total = planes * Stride() + (counts * Stride() + sizeof(T) - 1) / sizeof(T);
  // Zeroed once, so that vectors running past a row's end read defined values.
  scratch_.reset(new (std::nothrow) int32_t[static_cast<size_t>(kScratchRows) * Stride()]());
  block_.reset(scratch_ ? new (std::nothrow) T[total]() : nullptr);
  if (!block_) return false;
  samples_ = block_.get();
  homogeneity_ = reinterpret_cast<uint8_t*>(samples_ + planes * Stride());
  return true;
}

template class AhdWorkspace<uint8_t>;
template class AhdWorkspace<uint16_t>;

namespace {

using detail::ClampSample;

// The SIMD rows, by sample type.
void YccRow(const uint8_t* r, const uint8_t* g, const uint8_t* b, int count, int kq, int maxv, uint8_t* y, uint8_t* cb,
            uint8_t* cr) {
  HWY_DYNAMIC_DISPATCH(YccRow8)(r, g, b, count, kq, maxv, y, cb, cr);
}
void YccRow(const uint16_t* r, const uint16_t* g, const uint16_t* b, int count, int kq, int maxv, uint16_t* y,
            uint16_t* cb, uint16_t* cr) {
  HWY_DYNAMIC_DISPATCH(YccRow16)(r, g, b, count, kq, maxv, y, cb, cr);
}
void Homogeneity(const YccRows<uint8_t>& h, const YccRows<uint8_t>& v, int count, uint8_t* homoH, uint8_t* homoV) {
  HWY_DYNAMIC_DISPATCH(HomogeneityRow8)(h, v, count, homoH, homoV);
}
void Homogeneity(const YccRows<uint16_t>& h, const YccRows<uint16_t>& v, int count, uint8_t* homoH, uint8_t* homoV) {
  HWY_DYNAMIC_DISPATCH(HomogeneityRow16)(h, v, count, homoH, homoV);
}

void GreenCandidates(const uint8_t* const* s, uint8_t* gh, uint8_t* gv, int width, int greenParity, int maxv) {
  HWY_DYNAMIC_DISPATCH(GreenCandidates8)(s, gh, gv, width, greenParity, maxv);
}
void GreenCandidates(const uint16_t* const* s, uint16_t* gh, uint16_t* gv, int width, int greenParity, int maxv) {
  HWY_DYNAMIC_DISPATCH(GreenCandidates16)(s, gh, gv, width, greenParity, maxv);
}
void ColourCandidates(const uint8_t* const* s, const uint8_t* const* g, uint8_t* own, uint8_t* other, int width,
                      int greenParity, int maxv) {
  HWY_DYNAMIC_DISPATCH(ColourCandidates8)(s, g, own, other, width, greenParity, maxv);
}
void ColourCandidates(const uint16_t* const* s, const uint16_t* const* g, uint16_t* own, uint16_t* other, int width,
                      int greenParity, int maxv) {
  HWY_DYNAMIC_DISPATCH(ColourCandidates16)(s, g, own, other, width, greenParity, maxv);
}
void SelectCandidates(const uint8_t* const* hh, const uint8_t* const* hv, const uint8_t* const* candH,
                      const uint8_t* const* candV, uint8_t* out, int ch, int32_t* d2, int32_t* d0, int width) {
  HWY_DYNAMIC_DISPATCH(SelectCandidates8)(hh, hv, candH, candV, out, ch, d2, d0, width);
}
void SelectCandidates(const uint8_t* const* hh, const uint8_t* const* hv, const uint16_t* const* candH,
                      const uint16_t* const* candV, uint16_t* out, int ch, int32_t* d2, int32_t* d0, int width) {
  HWY_DYNAMIC_DISPATCH(SelectCandidates16)(hh, hv, candH, candV, out, ch, d2, d0, width);
}

constexpr int kRows = 0;     // the candidate interpolated along rows
constexpr int kColumns = 1;  // along columns

// Studio-range luma and chroma, scaled to the sample range, in double precision with
// the terms added in this order.
struct Ycc {
  int y, cb, cr;
};

inline int YccSample(double v, int maxv) {
  const int i = static_cast<int>(v);  // toward zero
  return i < 0 ? 0 : i > maxv ? maxv : i;
}

inline Ycc RgbToYcc(int r, int g, int b, int kq, int maxv) {
  const double y = 0.2567882352941176 * r + 0.5041294117647058 * g + 0.09790588235294118 * b + 16.0 * kq;
  const double cb = -0.1482235294117647 * r - 0.2909921568627451 * g + 0.4392156862745098 * b + 128.0 * kq;
  const double cr = 0.4392156862745098 * r - 0.36778823529411764 * g - 0.07142745098039215 * b + 128.0 * kq;
  return Ycc{YccSample(y, maxv), YccSample(cb, maxv), YccSample(cr, maxv)};
}

template <class T>
class Ahd {
 public:
  Ahd(uint8_t bayer, const ColorIndex& table, ImageView<const T> src, const DemosaicOutput<T>& dst, AhdWorkspace<T>& ws)
      : bayer_(bayer),
        table_(table),
        src_(src),
        dst_(dst),
        ws_(ws),
        w_(src.width()),
        h_(src.height()),
        ch_(dst.image.channels()),
        maxv_(dst.maxValue()),
        kq_(dst.maxValue() / 255),
        red_(RedSample(table)),
        vectors_(src.width() - 4 >= HWY_DYNAMIC_DISPATCH(CandidateLanes)()) {}

  // Step t computes the green candidates of row t and, behind it, the colour candidates
  // of row t - 1, the homogeneity of t - 2, the selection of t - 3 and the refinement of
  // t - 4: each reads only rows that the earlier steps have finished.
  void Run() {
    const int first = 2, last = h_ - 3;
    for (int t = 1; t <= h_ + 1; ++t) {
      if (t == first - 1 || t == last + 1)
        SeedRow(t);
      else if (t >= first && t <= last)
        GreenRow(t);
      if (const int r = t - 1; r >= first && r <= last) ColourRow(r);
      if (const int r = t - 2; r == first - 1 || r == last + 1)
        ClearHomogeneity(r);
      else if (r >= first && r <= last)
        HomogeneityRow(r);
      if (const int r = t - 3; r >= first && r <= last) SelectRow(r);
      if (const int r = t - 4; r >= first && r <= last) RefineRow(r);
    }
  }

 private:
  static int Slot(int y) { return y & (AhdWorkspace<T>::kRing - 1); }
  const T* S(int y) const { return src_.row(y); }

  // Candidates and luma/chroma at (y, x) from the border fill's pixel.
  void Seed(int y, int x) {
    const T* px = dst_.row(y) + x * ch_;
    const Ycc ycc = RgbToYcc(px[red_], px[1], px[2 - red_], kq_, maxv_);
    const int s = Slot(y);
    for (int dir = kRows; dir <= kColumns; ++dir) {
      for (int m = 0; m < 3; ++m) ws_.Candidate(dir, s, m)[x] = px[m];
      ws_.Ycc(dir, s, 0)[x] = static_cast<T>(ycc.y);
      ws_.Ycc(dir, s, 1)[x] = static_cast<T>(ycc.cb);
      ws_.Ycc(dir, s, 2)[x] = static_cast<T>(ycc.cr);
    }
  }

  // A frame row: its candidates and colour differences are the border fill's.
  void SeedRow(int y) {
    const T* out = dst_.row(y);
    for (int x = 1; x <= w_ - 2; ++x) {
      Seed(y, x);
      for (int c = 0; c < 2; ++c) Selected(c, y)[x] = out[x * ch_ + kDifference[c]] - out[x * ch_ + 1];
    }
  }

  // Green along the row and along the column at red and blue sites.
  void GreenRow(int y) {
    Seed(y, 1);
    Seed(y, w_ - 2);
    const detail::RowColours rc = detail::ColoursOfRow(table_, bayer_, y);
    const int s = Slot(y);
    T* gh = ws_.Candidate(kRows, s, 1);
    T* gv = ws_.Candidate(kColumns, s, 1);
    const T* n2 = S(y - 2);
    const T* n1 = S(y - 1);
    const T* s0 = S(y);
    const T* s1 = S(y + 1);
    const T* s2 = S(y + 2);
    if (vectors_) {
      const T* rows[5] = {n2, n1, s0, s1, s2};
      return GreenCandidates(rows, gh, gv, w_, rc.greenParity, maxv_);
    }
    for (int x = detail::FirstInteriorColumn(rc.greenParity); x <= w_ - 3; x += 2) gh[x] = gv[x] = s0[x];
    for (int x = detail::FirstInteriorColumn(rc.greenParity ^ 1); x <= w_ - 3; x += 2) {
      const int half = s0[x] >> 1;
      gh[x] = static_cast<T>(
          ClampSample((s0[x - 1] >> 1) - (s0[x - 2] >> 2) + half + (s0[x + 1] >> 1) - (s0[x + 2] >> 2), maxv_));
      gv[x] = static_cast<T>(ClampSample((n1[x] >> 1) - (n2[x] >> 2) + half + (s1[x] >> 1) - (s2[x] >> 2), maxv_));
    }
  }

  // Red and blue of both candidates from the colour differences to their greens, then
  // their luma and chroma.
  void ColourRow(int y) {
    const detail::RowColours rc = detail::ColoursOfRow(table_, bayer_, y);
    const T* n1 = S(y - 1);
    const T* s0 = S(y);
    const T* s1 = S(y + 1);
    const int own = rc.other;  // at green sites: the colour of the row neighbours
    for (int dir = kRows; dir <= kColumns; ++dir) {
      T* const x0 = ws_.Candidate(dir, Slot(y), 0);
      T* const x1 = ws_.Candidate(dir, Slot(y), 1);
      T* const x2 = ws_.Candidate(dir, Slot(y), 2);
      T* const plane[3] = {x0, x1, x2};
      const T* up = ws_.Candidate(dir, Slot(y - 1), 1);
      const T* down = ws_.Candidate(dir, Slot(y + 1), 1);
      T* rowSide = plane[own];
      T* columnSide = plane[2 - own];
      if (vectors_) {
        const T* raw[3] = {n1, s0, s1};
        const T* greens[3] = {up, x1, down};
        ColourCandidates(raw, greens, plane[own], plane[2 - own], w_, rc.greenParity, maxv_);
      }
      for (int x = detail::FirstInteriorColumn(rc.greenParity); !vectors_ && x <= w_ - 3; x += 2) {
        const int g = x1[x];
        rowSide[x] = static_cast<T>(ClampSample(g + (s0[x - 1] - x1[x - 1]) / 2 + (s0[x + 1] - x1[x + 1]) / 2, maxv_));
        columnSide[x] = static_cast<T>(ClampSample(g + (n1[x] - up[x]) / 2 + (s1[x] - down[x]) / 2, maxv_));
      }
      T* third = plane[2 - own];
      T* self = plane[own];
      for (int x = detail::FirstInteriorColumn(rc.greenParity ^ 1); !vectors_ && x <= w_ - 3; x += 2) {
        const int g = x1[x];
        third[x] = static_cast<T>(ClampSample(g + (n1[x - 1] - up[x - 1]) / 4 + (n1[x + 1] - up[x + 1]) / 4 +
                                                  (s1[x - 1] - down[x - 1]) / 4 + (s1[x + 1] - down[x + 1]) / 4,
                                              maxv_));
        self[x] = s0[x];
      }
      const int count = w_ - 4;
      T* const ycc[3] = {ws_.Ycc(dir, Slot(y), 0) + 2, ws_.Ycc(dir, Slot(y), 1) + 2, ws_.Ycc(dir, Slot(y), 2) + 2};
      YccRow(plane[red_] + 2, x1 + 2, plane[2 - red_] + 2, count, kq_, maxv_, ycc[0], ycc[1], ycc[2]);
    }
  }

  void ClearHomogeneity(int y) {
    std::fill_n(ws_.Homogeneity(kRows, Slot(y)), w_, uint8_t{0});
    std::fill_n(ws_.Homogeneity(kColumns, Slot(y)), w_, uint8_t{0});
  }

  // Tolerances from the row-wise candidate's row neighbours and the column-wise
  // candidate's column neighbours, then the count of neighbours within them.
  void HomogeneityRow(int y) {
    auto rows = [&](int dir) {
      auto at = [&](int row, int m) -> const T* { return ws_.Ycc(dir, Slot(row), m) + 2; };
      return YccRows<T>{at(y - 1, 0), at(y - 1, 1), at(y - 1, 2), at(y, 0),    at(y, 1),
                        at(y, 2),     at(y + 1, 0), at(y + 1, 1), at(y + 1, 2)};
    };
    uint8_t* homoH = ws_.Homogeneity(kRows, Slot(y));
    uint8_t* homoV = ws_.Homogeneity(kColumns, Slot(y));
    homoH[0] = homoH[1] = homoH[w_ - 2] = homoH[w_ - 1] = 0;
    homoV[0] = homoV[1] = homoV[w_ - 2] = homoV[w_ - 1] = 0;
    Homogeneity(rows(kRows), rows(kColumns), w_ - 4, homoH + 2, homoV + 2);
  }

  // The candidate more homogeneous over the 3 x 3 block; ties go to the column-wise one.
  void SelectRow(int y) {
    const uint8_t* hh[3] = {ws_.Homogeneity(kRows, Slot(y - 1)), ws_.Homogeneity(kRows, Slot(y)),
                            ws_.Homogeneity(kRows, Slot(y + 1))};
    const uint8_t* hv[3] = {ws_.Homogeneity(kColumns, Slot(y - 1)), ws_.Homogeneity(kColumns, Slot(y)),
                            ws_.Homogeneity(kColumns, Slot(y + 1))};
    const int s = Slot(y);
    const T* cand[2][3] = {
        {ws_.Candidate(kRows, s, 0), ws_.Candidate(kRows, s, 1), ws_.Candidate(kRows, s, 2)},
        {ws_.Candidate(kColumns, s, 0), ws_.Candidate(kColumns, s, 1), ws_.Candidate(kColumns, s, 2)}};
    T* out = dst_.row(y);
    int32_t* const diff[2] = {Selected(0, y), Selected(1, y)};
    for (const int x : {1, w_ - 2})
      for (int c = 0; c < 2; ++c) diff[c][x] = out[x * ch_ + kDifference[c]] - out[x * ch_ + 1];
    if (vectors_) return SelectCandidates(hh, hv, cand[kRows], cand[kColumns], out, ch_, diff[0], diff[1], w_);
    auto column = [](const uint8_t* const* rows, int x) { return rows[0][x] + rows[1][x] + rows[2][x]; };
    int hPrev = column(hh, 1), hCur = column(hh, 2);
    int vPrev = column(hv, 1), vCur = column(hv, 2);
    for (int x = 2; x <= w_ - 3; ++x) {
      const int hNext = column(hh, x + 1), vNext = column(hv, x + 1);
      const int pick = vPrev + vCur + vNext >= hPrev + hCur + hNext ? kColumns : kRows;
      T* px = out + x * ch_;
      const int g = px[1] = cand[pick][1][x];
      diff[0][x] = (px[2] = cand[pick][2][x]) - g;
      diff[1][x] = (px[0] = cand[pick][0][x]) - g;
      hPrev = hCur, hCur = hNext, vPrev = vCur, vCur = vNext;
    }
  }

  // Medians of the colour differences around each pixel, on the output in place: the
  // row above and the pixel to the left are already refined when a pixel is reached.
  void RefineRow(int y) {
    int32_t* stats[2][6];
    int u[2];
    for (int c = 0; c < 2; ++c) {
      const int32_t* up = y - 1 == 1 ? Selected(c, y - 1) : Refined(c, y - 1);
      const int32_t* mid = Selected(c, y);
      for (int j = 0; j < 6; ++j) stats[c][j] = ws_.Scratch(kStatRows + c * 6 + j);
      HWY_DYNAMIC_DISPATCH(RankKnownNeighbours)
      (up, mid, Selected(c, y + 1), 2, w_ - 3, stats[c][0], stats[c][1], stats[c][2], stats[c][3], stats[c][4],
       stats[c][5]);
      int32_t* refined = Refined(c, y);
      refined[1] = mid[1], refined[w_ - 2] = mid[w_ - 2];
      u[c] = mid[1];
    }
    int32_t* const refined[2] = {Refined(0, y), Refined(1, y)};
    T* px = dst_.row(y) + 2 * ch_;
    for (int x = 2; x <= w_ - 3; ++x, px += ch_) {
      const int g = px[1];
      int s[2], sum = 0;
      for (int c = 0; c < 2; ++c) {
        int32_t* const* k = stats[c];
        // Median of eight: (k3 + clamp(u, k2, k4)) / 2. Median of the four orthogonal
        // differences taken the other way round, green minus colour: the negated
        // middle pair of the three ranked ones and u.
        s[c] = ClampSample(g + (k[1][x] + std::clamp(u[c], k[0][x], k[2][x])) / 2, maxv_);
        sum += s[c] - (k[4][x] + std::clamp(u[c], k[3][x], k[5][x])) / 2;
      }
      const int green = ClampSample(sum / 2, maxv_);
      px[kDifference[0]] = static_cast<T>(s[0]);
      px[kDifference[1]] = static_cast<T>(s[1]);
      px[1] = static_cast<T>(green);
      for (int c = 0; c < 2; ++c) refined[c][x] = u[c] = s[c] - green;
    }
  }

  // Colour differences (sample kDifference[c] minus green) of the selected pixels, by
  // row, and of the refined ones, for the two rows in flight.
  static constexpr int kDifference[2] = {2, 0};
  static constexpr int kSelectedRows = 8;
  static constexpr int kRefinedRows = 2 * kSelectedRows;
  static constexpr int kStatRows = kRefinedRows + 4;
  int32_t* Selected(int c, int y) const { return ws_.Scratch(c * kSelectedRows + (y & (kSelectedRows - 1))); }
  int32_t* Refined(int c, int y) const { return ws_.Scratch(kRefinedRows + c * 2 + (y & 1)); }
  static_assert(kStatRows + 2 * 6 <= AhdWorkspace<T>::kScratchRows);

  const uint8_t bayer_;
  const ColorIndex& table_;
  const ImageView<const T> src_;
  const DemosaicOutput<T>& dst_;
  AhdWorkspace<T>& ws_;
  const int w_, h_, ch_, maxv_, kq_, red_;
  const bool vectors_;  // rows wide enough for whole vectors; narrower ones run the scalar forms
};

}  // namespace

template <class T>
bool DemosaicAhd(uint8_t bayer, const ColorIndex& colorIndex, ImageView<const T> src, const DemosaicOutput<T>& dst,
                 AhdWorkspace<T>& workspace) {
  if (!workspace.Acquire() || !workspace.Fits(src.width(), src.height())) return false;
  DemosaicBorderFill(bayer, colorIndex, src, dst);
  if (detail::HasInterior(src.width(), src.height())) Ahd<T>(bayer, colorIndex, src, dst, workspace).Run();
  return true;
}

template bool DemosaicAhd<uint8_t>(uint8_t, const ColorIndex&, ImageView<const uint8_t>, const DemosaicOutput<uint8_t>&,
                                   AhdWorkspace<uint8_t>&);
template bool DemosaicAhd<uint16_t>(uint8_t, const ColorIndex&, ImageView<const uint16_t>,
                                    const DemosaicOutput<uint16_t>&, AhdWorkspace<uint16_t>&);

}  // namespace kov::imaging
#endif  // HWY_ONCE
