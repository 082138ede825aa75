#include "imaging/flat_dark.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/flat_dark.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

// Scalar form, shared by every target: this file is read once per target.
#ifndef KOV_IMAGING_FLAT_DARK_SCALAR
#define KOV_IMAGING_FLAT_DARK_SCALAR
namespace kov::imaging {
namespace {

constexpr int kUnityShift = 12;

void FlatThenDarkScalar(const uint16_t* in, const uint32_t* gain, const uint16_t* dark, uint16_t* out, size_t n,
                        uint64_t maxSample) {
  for (size_t i = 0; i < n; ++i) {
    uint64_t p = (uint64_t{gain[i]} * in[i]) >> kUnityShift;
    if (p > maxSample) p = maxSample;
    out[i] = static_cast<uint16_t>(p > dark[i] ? p - dark[i] : 0);
  }
}

}  // namespace
}  // namespace kov::imaging
#endif  // KOV_IMAGING_FLAT_DARK_SCALAR

HWY_BEFORE_NAMESPACE();
namespace kov::imaging::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// As many samples as whole vectors allow; answers how many are done. The 48-bit
// product is taken in 32-bit lanes as two 16 x 16 bit halves:
// (g * v) >> 12 = ((g >> 16) * v << 4) + (((g & 0xFFFF) * v) >> 12), exactly, since the
// high half's product is a multiple of 2^16. When (g >> 16) * v reaches 2^16 the
// result is at least 2^20, above every top value, so that half is limited to 2^16
// first and the sum still clamps to the top value.
size_t FlatThenDarkVector(const uint16_t* in, const uint32_t* gain, const uint16_t* dark, uint16_t* out, size_t n,
                          uint32_t maxSample) {
#if HWY_TARGET == HWY_SCALAR
  (void)in, (void)gain, (void)dark, (void)out, (void)n, (void)maxSample;
  return 0;
#else
  const hn::ScalableTag<uint32_t> d32;
  const hn::RebindToSigned<decltype(d32)> di32;
  const hn::Rebind<uint16_t, decltype(d32)> d16;
  const size_t lanes = hn::Lanes(d32);
  if (n < lanes) return 0;
  const auto low = hn::Set(d32, 0xFFFFu);
  const auto highLimit = hn::Set(d32, 0x10000u);
  const auto top = hn::Set(d32, maxSample);
  size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    const auto v = hn::PromoteTo(d32, hn::LoadU(d16, in + i));
    const auto g = hn::LoadU(d32, gain + i);
    const auto high = hn::ShiftLeft<4>(hn::Min(hn::Mul(hn::ShiftRight<16>(g), v), highLimit));
    const auto lowPart = hn::ShiftRight<kUnityShift>(hn::Mul(hn::And(g, low), v));
    const auto flat = hn::Min(hn::Add(high, lowPart), top);
    const auto narrowed = hn::DemoteTo(d16, hn::BitCast(di32, flat));  // at most 65535: exact
    hn::StoreU(hn::SaturatedSub(narrowed, hn::LoadU(d16, dark + i)), d16, out + i);
  }
  return i;
#endif
}

}  // namespace kov::imaging::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kov::imaging {

HWY_EXPORT(FlatThenDarkVector);

void FlatThenDarkRow(const uint16_t* in, const uint32_t* gain, const uint16_t* dark, uint16_t* out, size_t n,
                     uint32_t maxSample) {
  const size_t done = HWY_DYNAMIC_DISPATCH(FlatThenDarkVector)(in, gain, dark, out, n, maxSample);
  FlatThenDarkScalar(in + done, gain + done, dark + done, out + done, n - done, maxSample);
}

}  // namespace kov::imaging
#endif  // HWY_ONCE
