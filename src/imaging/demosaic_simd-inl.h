// Lane helpers of the gradient-steered demosaics, compiled once per SIMD target by the
// files that include it after <hwy/foreach_target.h>. Samples are widened to 32-bit
// signed lanes; every operation is integer, so every target gives the same bits.
#if defined(KOV_IMAGING_DEMOSAIC_SIMD_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef KOV_IMAGING_DEMOSAIC_SIMD_INL_H_
#undef KOV_IMAGING_DEMOSAIC_SIMD_INL_H_
#else
#define KOV_IMAGING_DEMOSAIC_SIMD_INL_H_
#endif

#include <hwy/highway.h>

#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace kov::imaging::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DI = hn::ScalableTag<int32_t>;
using VI = hn::Vec<DI>;
template <class T>
using DT = hn::Rebind<T, DI>;

// Samples from p on, widened.
template <class T>
HWY_INLINE VI Raw(const T* p) {
  return hn::PromoteTo(DI(), hn::LoadU(DT<T>(), p));
}

template <class T>
HWY_INLINE void StoreNarrow(VI v, T* p) {
  hn::StoreU(hn::DemoteTo(DT<T>(), v), DT<T>(), p);
}

// IfThenElse by bit operations: GCC 12 fails to compile a masked blend of freshly
// widened 8-bit samples for AVX-512.
template <class M>
HWY_INLINE VI Select(M mask, VI yes, VI no) {
  return hn::Xor(no, hn::And(hn::Xor(yes, no), hn::VecFromMask(DI(), mask)));
}

HWY_INLINE VI Clamp(VI v, VI maxv) { return hn::Min(hn::Max(v, hn::Zero(DI())), maxv); }

// Signed division by 2 and by 4, toward zero.
HWY_INLINE VI Half(VI v) { return hn::ShiftRight<1>(hn::Add(v, hn::And(hn::ShiftRight<31>(v), hn::Set(DI(), 1)))); }
HWY_INLINE VI Quarter(VI v) { return hn::ShiftRight<2>(hn::Add(v, hn::And(hn::ShiftRight<31>(v), hn::Set(DI(), 3)))); }

// The lanes of the columns x, x + 1, ... whose parity is the greens' of the row.
HWY_INLINE hn::Mask<DI> GreenLanes(int x, int greenParity) {
  const DI di;
  return hn::Eq(hn::And(hn::Iota(di, x), hn::Set(di, 1)), hn::Set(di, greenParity));
}

// Calls f(x) for the starts of whole vectors over the interior columns 2 .. width - 3
// (width - 4 >= lanes); the last one is moved back to end at width - 3, so a few pixels
// are computed twice, with the same result.
template <class F>
HWY_INLINE void ForEachInteriorVector(int width, int lanes, F&& f) {
  for (int x = 2;; x += lanes) {
    if (x + lanes > width - 2) x = width - 2 - lanes;
    f(x);
    if (x + lanes >= width - 2) break;
  }
}

}  // namespace kov::imaging::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#endif  // include guard
