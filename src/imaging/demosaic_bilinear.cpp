// Bilinear demosaic and the border fill that every demosaic method starts with.
//
// The interior runs in SIMD lanes, one source row at a time: every lane computes all
// the averages that a pixel of either phase could need, and the lane's column parity
// picks the ones its colour uses. Everything is integer, so each target gives the
// same bits.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/demosaic_bilinear.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>

#include "imaging/demosaic.h"

#ifndef KOV_IMAGING_DEMOSAIC_BILINEAR_SHARED
#define KOV_IMAGING_DEMOSAIC_BILINEAR_SHARED
namespace kov::imaging {

// How computed samples become output samples: unchanged, or, for 8-bit output of
// wider samples, the low 8 bits of the sample shifted right.
template <class In, class Out>
struct Narrowing {
  int shift = 0;
  Out operator()(uint32_t v) const {
    if constexpr (sizeof(Out) == sizeof(In))
      return static_cast<Out>(v);
    else
      return static_cast<Out>(v >> shift);
  }
};

// End (exclusive) of the rows or columns that interior cells cover: cells start at
// even positions from 2 below size - 2, so with an odd size the last cell reaches
// size - 2.
constexpr int InteriorEnd(int size) { return 2 + 2 * ((size - 3) / 2); }

}  // namespace kov::imaging
#endif

HWY_BEFORE_NAMESPACE();
namespace kov::imaging::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// ceil((a + b) / 2) in the lane type. Highway's SVE targets without SVE2 compute
// (a + b + 1) >> 1 in the lane, which wraps for large samples; there the average is
// formed without the carry-out.
template <class V>
HWY_INLINE V RoundingAverage(V a, V b) {
#if HWY_TARGET == HWY_SVE || HWY_TARGET == HWY_SVE_256
  return hn::Sub(hn::Or(a, b), hn::ShiftRight<1>(hn::Xor(a, b)));
#else
  return hn::AverageRound(a, b);
#endif
}

// The vector interior works on complemented samples (~s, the type's maximum less s):
// the rounding average of two complements is the complement of the average rounded
// down, so floor((a + b) / 2) costs one instruction, and each result is complemented
// back once.
template <class V>
HWY_INLINE V HalfSumOfComplements(V na, V nb) {
  return RoundingAverage(na, nb);
}

// The complement of floor((a + b + c + d) / 4), from the complements nab and ncd of
// floor((a + b) / 2) and floor((c + d) / 2) and the low bits that those dropped
// (xab = a ^ b, xcd = c ^ d): the dropped halves add one more exactly when both were
// set and ab + cd is odd.
template <class V>
HWY_INLINE V QuarterSumOfComplements(V nab, V ncd, V xab, V xcd) {
  const V one = hn::Set(hn::DFromV<V>(), 1);
  const V carry = hn::And(hn::And(xab, xcd), hn::And(hn::Xor(nab, ncd), one));
  return hn::Sub(RoundingAverage(nab, ncd), carry);
}

// Scalar form of one interior pixel, for the row ends that a whole vector cannot reach.
template <class In, class Out>
HWY_INLINE void InteriorPixel(const In* up, const In* cur, const In* down, int x, bool green, uint8_t rowColor,
                              Narrowing<In, Out> narrow, Out* out) {
  const uint32_t u = up[x], d = down[x], l = cur[x - 1], r = cur[x + 1];
  const uint8_t other = static_cast<uint8_t>(2 - rowColor);
  if (green) {
    out[1] = narrow((cur[x] + uint32_t{up[x - 1]}) >> 1);
    out[rowColor] = narrow((l + r) >> 1);
    out[other] = narrow((u + d) >> 1);
  } else {
    out[rowColor] = narrow(cur[x]);
    out[1] = narrow((u + d + l + r) >> 2);
    out[other] = narrow((uint32_t{up[x - 1]} + up[x + 1] + down[x - 1] + down[x + 1]) >> 2);
  }
}

// Stores three colour vectors as interleaved pixels of spp samples from p, keeping a
// fourth sample as it was.
template <class D, class V = hn::Vec<D>, class T = hn::TFromD<D>>
HWY_INLINE void StorePixels(D d, V s0, V s1, V s2, int spp, T* HWY_RESTRICT p) {
  if (spp == 3) {
    hn::StoreInterleaved3(s0, s1, s2, d, p);
  } else {
    V k0, k1, k2, k3;
    hn::LoadInterleaved4(d, p, k0, k1, k2, k3);
    hn::StoreInterleaved4(s0, s1, s2, k3, d, p);
  }
}

// The three output samples s0, s1, s2 of one vector of interior pixels from column x
// (even). greenLane marks the lanes of green sites; rowColor is the index (0 or 2) of
// the row's non-green colour. Results come back through references, since scalable
// vectors may not be members of a struct.
template <class D, class M, class In = hn::TFromD<D>, class V = hn::Vec<D>>
HWY_INLINE void InteriorColours(D d, M greenLane, const In* HWY_RESTRICT up, const In* HWY_RESTRICT cur,
                                const In* HWY_RESTRICT down, int x, uint8_t rowColor, V& s0, V& s1, V& s2) {
  const V c = hn::Not(hn::LoadU(d, cur + x));
  const V l = hn::Not(hn::LoadU(d, cur + x - 1)), r = hn::Not(hn::LoadU(d, cur + x + 1));
  const V u = hn::Not(hn::LoadU(d, up + x)), dn = hn::Not(hn::LoadU(d, down + x));
  const V ul = hn::Not(hn::LoadU(d, up + x - 1)), ur = hn::Not(hn::LoadU(d, up + x + 1));
  const V dl = hn::Not(hn::LoadU(d, down + x - 1)), dr = hn::Not(hn::LoadU(d, down + x + 1));

  const V horizontal = HalfSumOfComplements(l, r);
  const V vertical = HalfSumOfComplements(u, dn);
  const V cross = QuarterSumOfComplements(vertical, horizontal, hn::Xor(u, dn), hn::Xor(l, r));
  const V diagonal = QuarterSumOfComplements(HalfSumOfComplements(ul, ur), HalfSumOfComplements(dl, dr),
                                             hn::Xor(ul, ur), hn::Xor(dl, dr));
  const V greenWithDiagonal = HalfSumOfComplements(c, ul);

  // At a green site the row's colour sits left and right, the other one above and below.
  const V own = hn::Not(hn::IfThenElse(greenLane, horizontal, c));
  const V green = hn::Not(hn::IfThenElse(greenLane, greenWithDiagonal, cross));
  const V other = hn::Not(hn::IfThenElse(greenLane, vertical, diagonal));
  s0 = rowColor == 0 ? own : other;
  s1 = green;
  s2 = rowColor == 0 ? other : own;
}

// Columns of one step: a vector, or two vectors of wide samples that narrow into one.
template <class In, class Out>
constexpr int StepVectors() {
  return sizeof(In) / sizeof(Out);  // NOLINT(bugprone-sizeof-expression): In and Out may be one type
}

// One step of interior pixels from column x (even).
template <class D, class M, class Out, class In = hn::TFromD<D>>
HWY_INLINE void InteriorStep(D d, M greenLane, const In* HWY_RESTRICT up, const In* HWY_RESTRICT cur,
                             const In* HWY_RESTRICT down, int x, uint8_t rowColor, Narrowing<In, Out> narrow,
                             Out* HWY_RESTRICT out, int spp) {
  Out* p = out + static_cast<ptrdiff_t>(x) * spp;
  hn::Vec<D> a0, a1, a2;
  InteriorColours(d, greenLane, up, cur, down, x, rowColor, a0, a1, a2);
  if constexpr (sizeof(Out) == sizeof(In)) {
    StorePixels(d, a0, a1, a2, spp, p);
  } else {
#if HWY_TARGET == HWY_SCALAR
    // One lane has no column parity: the scalar target never takes a vector step.
    (void)narrow;
    HWY_ASSERT(false);
#else
    // The low byte of each shifted sample is the result: keep the even bytes.
    hn::Vec<D> b0, b1, b2;
    InteriorColours(d, greenLane, up, cur, down, x + static_cast<int>(hn::Lanes(d)), rowColor, b0, b1, b2);
    const hn::Repartition<Out, D> dOut;
    auto cut = [&](hn::Vec<D> lo, hn::Vec<D> hi) {
      return hn::ConcatEven(dOut, hn::BitCast(dOut, hn::ShiftRightSame(hi, narrow.shift)),
                            hn::BitCast(dOut, hn::ShiftRightSame(lo, narrow.shift)));
    };
    StorePixels(dOut, cut(a0, b0), cut(a1, b1), cut(a2, b2), spp, p);
#endif
  }
}

// Source row y, columns [2, xEnd); evenGreen says whether the row's even columns are green.
template <class In, class Out>
void InteriorRow(const In* HWY_RESTRICT up, const In* HWY_RESTRICT cur, const In* HWY_RESTRICT down, int xEnd,
                 uint8_t rowColor, bool evenGreen, Narrowing<In, Out> narrow, Out* HWY_RESTRICT out, int spp) {
  const hn::ScalableTag<In> d;
  const int n = static_cast<int>(hn::Lanes(d));
  const int step = n * StepVectors<In, Out>();
  // Vectors start at even columns, so lane parity is column parity.
  const auto oddLane = hn::MaskFromVec(hn::OddEven(hn::Set(d, static_cast<In>(~In{0})), hn::Zero(d)));
  const auto greenLane = evenGreen ? hn::Not(oddLane) : oddLane;

  int x = 2;
  // A one-lane vector has no column parity to use: the scalar target goes pixel by pixel.
  if (n >= 2) {
    for (; x + step <= xEnd; x += step) InteriorStep(d, greenLane, up, cur, down, x, rowColor, narrow, out, spp);
    if (x == xEnd) return;
    // The last step may overlap the one before: it writes the same values again, and
    // its start stays even because n is.
    if (xEnd - step >= 2) {
      InteriorStep(d, greenLane, up, cur, down, xEnd - step, rowColor, narrow, out, spp);
      return;
    }
  }
  for (; x < xEnd; ++x) {
    const bool green = ((x & 1) == 0) == evenGreen;
    InteriorPixel(up, cur, down, x, green, rowColor, narrow, out + static_cast<ptrdiff_t>(x) * spp);
  }
}

// Interior source rows [y0, y1) (clipped to the interior cells).
template <class In, class Out>
void BilinearInterior(uint8_t bayer, const ColorIndex& colorIndex, ImageView<const In> src,
                      const DemosaicOutput<Out>& dst, int shift, int y0, int y1) {
  const int width = src.width(), height = src.height();
  if (width < 5 || height < 5) return;
  const int xEnd = InteriorEnd(width);
  const int spp = dst.image.channels();
  for (int y = std::max(y0, 2); y < std::min(y1, InteriorEnd(height)); ++y) {
    const bool evenGreen = ColorAt(colorIndex, bayer, 0, y) == 1;
    const uint8_t rowColor = ColorAt(colorIndex, bayer, evenGreen ? 1 : 0, y);
    InteriorRow<In, Out>(src.row(y - 1), src.row(y), src.row(y + 1), xEnd, rowColor, evenGreen, {shift}, dst.row(y),
                         spp);
  }
}

void BilinearInterior8(uint8_t bayer, const ColorIndex& colorIndex, ImageView<const uint8_t> src,
                       const DemosaicOutput<uint8_t>& dst, int shift, int y0, int y1) {
  BilinearInterior<uint8_t, uint8_t>(bayer, colorIndex, src, dst, shift, y0, y1);
}
void BilinearInterior16(uint8_t bayer, const ColorIndex& colorIndex, ImageView<const uint16_t> src,
                        const DemosaicOutput<uint16_t>& dst, int shift, int y0, int y1) {
  BilinearInterior<uint16_t, uint16_t>(bayer, colorIndex, src, dst, shift, y0, y1);
}
void BilinearInterior16To8(uint8_t bayer, const ColorIndex& colorIndex, ImageView<const uint16_t> src,
                           const DemosaicOutput<uint8_t>& dst, int shift, int y0, int y1) {
  BilinearInterior<uint16_t, uint8_t>(bayer, colorIndex, src, dst, shift, y0, y1);
}

}  // namespace kov::imaging::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kov::imaging {
HWY_EXPORT(BilinearInterior8);
HWY_EXPORT(BilinearInterior16);
HWY_EXPORT(BilinearInterior16To8);

namespace {

// sum / count, rounded down, for the counts 1..4 of a neighbourhood: without a
// division instruction, which would dominate the border.
inline uint32_t DivideBySmall(uint32_t sum, uint32_t count) {
  switch (count) {
    case 1: return sum;
    case 2: return sum >> 1;
    case 3: return sum / 3;
    case 4: return sum >> 2;
    default: return sum / count;
  }
}

// The border fill over samples of type In, written through narrow as samples of type
// Out; estimates are clamped to maxv before they are narrowed.
template <class In, class Out>
void BorderFill(uint8_t bayer, const ColorIndex& colorIndex, ImageView<const In> src, const DemosaicOutput<Out>& dst,
                uint32_t maxv, Narrowing<In, Out> narrow, int y0, int y1) {
  const int width = src.width(), height = src.height();
  if (width < 4 || height < 4) return;
  assert(dst.image.width() == width && dst.image.height() == height);
  const int spp = dst.image.channels();

  // In a Bayer mosaic a green site has one other colour left and right and the other
  // above and below, and a red or blue site has green on its four sides and the
  // opposite colour on its diagonals; a neighbour outside the image is left out of the
  // average.
  auto fill = [&](int x, int y) {
    const bool hasUp = y > 0, hasDown = y<height - 1, hasLeft = x> 0, hasRight = x < width - 1;
    const In* cur = src.row(y);
    const In* up = hasUp ? src.row(y - 1) : cur;
    const In* down = hasDown ? src.row(y + 1) : cur;
    auto at = [&](bool inside, const In* row, int nx) { return inside ? uint32_t{row[nx]} : 0u; };
    const uint32_t vertical = at(hasUp, up, x) + at(hasDown, down, x);
    const uint32_t horizontal = at(hasLeft, cur, x - 1) + at(hasRight, cur, x + 1);
    const uint32_t rows = uint32_t{hasUp} + hasDown, columns = uint32_t{hasLeft} + hasRight;

    const uint8_t own = ColorAt(colorIndex, bayer, x, y);
    Out* out = dst.row(y) + static_cast<ptrdiff_t>(x) * spp;
    out[own] = narrow(cur[x]);
    if (own == 1) {
      const uint8_t sideColor = ColorAt(colorIndex, bayer, x + 1, y);
      out[sideColor] = narrow(std::min(DivideBySmall(horizontal, columns), maxv));
      out[2 - sideColor] = narrow(std::min(DivideBySmall(vertical, rows), maxv));
    } else {
      const uint32_t diagonal = at(hasUp && hasLeft, up, x - 1) + at(hasUp && hasRight, up, x + 1) +
                                at(hasDown && hasLeft, down, x - 1) + at(hasDown && hasRight, down, x + 1);
      out[1] = narrow(std::min(DivideBySmall(vertical + horizontal, rows + columns), maxv));
      out[2 - own] = narrow(std::min(DivideBySmall(diagonal, rows * columns), maxv));
    }
  };

  for (int y = y0; y < y1; ++y) {
    if (y < 2 || y >= height - 2) {
      for (int x = 0; x < width; ++x) fill(x, y);
    } else {
      for (int x : {0, 1, width - 2, width - 1}) fill(x, y);
    }
  }
}

// Border and interior band by band, so that the border columns of a row are filled
// while its lines are in the cache. The interior comes after the border in each band,
// as it replaces border values with an odd side.
template <class In, class Out, class Interior>
void Bilinear(uint8_t bayer, const ColorIndex& colorIndex, ImageView<const In> src, const DemosaicOutput<Out>& dst,
              uint32_t maxv, Narrowing<In, Out> narrow, Interior interior) {
  constexpr int kBand = 16;
  const int height = src.height();
  for (int y = 0; y < height; y += kBand) {
    const int end = std::min(y + kBand, height);
    BorderFill(bayer, colorIndex, src, dst, maxv, narrow, y, end);
    interior(y, end);
  }
}

}  // namespace

template <class T>
void DemosaicBorderFill(uint8_t bayer, const ColorIndex& colorIndex, ImageView<const T> src,
                        const DemosaicOutput<T>& dst) {
  BorderFill<T, T>(bayer, colorIndex, src, dst, dst.maxValue(), {}, 0, src.height());
}

template <class T>
void DemosaicBilinear(uint8_t bayer, const ColorIndex& colorIndex, ImageView<const T> src,
                      const DemosaicOutput<T>& dst) {
  Bilinear<T, T>(bayer, colorIndex, src, dst, dst.maxValue(), {}, [&](int y0, int y1) {
    if constexpr (sizeof(T) == 1)
      HWY_DYNAMIC_DISPATCH(BilinearInterior8)(bayer, colorIndex, src, dst, 0, y0, y1);
    else
      HWY_DYNAMIC_DISPATCH(BilinearInterior16)(bayer, colorIndex, src, dst, 0, y0, y1);
  });
}

void DemosaicBilinearNarrow(uint8_t bayer, const ColorIndex& colorIndex, ImageView<const uint16_t> src,
                            const DemosaicOutput<uint8_t>& dst, int srcBitDepth) {
  assert(srcBitDepth >= 8 && srcBitDepth <= 16);
  const int shift = srcBitDepth - 8;
  Bilinear<uint16_t, uint8_t>(bayer, colorIndex, src, dst, (1u << srcBitDepth) - 1, {shift}, [&](int y0, int y1) {
    HWY_DYNAMIC_DISPATCH(BilinearInterior16To8)(bayer, colorIndex, src, dst, shift, y0, y1);
  });
}

template void DemosaicBorderFill<uint8_t>(uint8_t, const ColorIndex&, ImageView<const uint8_t>,
                                          const DemosaicOutput<uint8_t>&);
template void DemosaicBorderFill<uint16_t>(uint8_t, const ColorIndex&, ImageView<const uint16_t>,
                                           const DemosaicOutput<uint16_t>&);
template void DemosaicBilinear<uint8_t>(uint8_t, const ColorIndex&, ImageView<const uint8_t>,
                                        const DemosaicOutput<uint8_t>&);
template void DemosaicBilinear<uint16_t>(uint8_t, const ColorIndex&, ImageView<const uint16_t>,
                                         const DemosaicOutput<uint16_t>&);

}  // namespace kov::imaging
#endif  // HWY_ONCE
