/*
 * Converts packed 4:2:2 groups of four bytes into two BGR pixels of six bytes each, using Highway,
 * which compiles the code between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE once per target.
 * The public functions turn the picture into a count of groups and dispatch to the build that
 * suits the running CPU. Convert handles a vector of groups at a time and gives the remainder to
 * the table code, so both routes have to yield the same bytes.
 */
#include "imaging/yuv.h"

#include <cstring>

#include "imaging/color_tables.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each target, so it has to change with the file's
// name or place.
#define HWY_TARGET_INCLUDE "imaging/yuv.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kov::imaging::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One group of two pixels by the tables.
inline void GroupByTables(uint8_t u, uint8_t v, uint8_t y0, uint8_t y1, uint8_t* out) {
  const auto clamp = [](int32_t x) { return static_cast<uint8_t>(x < 0 ? 0 : (x >= 255 ? 255 : x)); };
  const int32_t ub = YuvTableUB[u];
  const int32_t uvg = YuvTableVG[v] + YuvTableUG[u];
  const int32_t vr = YuvTableVR[v];
  const int32_t l0 = YuvTableY[y0];
  const int32_t l1 = YuvTableY[y1];
  const uint8_t px[6] = {clamp(l0 + ub), clamp(l0 - uvg), clamp(l0 + vr),
                         clamp(l1 + ub), clamp(l1 - uvg), clamp(l1 + vr)};
  std::memcpy(out, px, sizeof px);
}

// A vector of groups: the tables' entries are single-precision products truncated
// toward zero, so the lanes compute the same products instead of looking them up.
template <bool kVuyy>
void Convert(const uint8_t* src, uint8_t* dst, size_t groups) {
  const hn::ScalableTag<int32_t> d32;
  const hn::RebindToUnsigned<decltype(d32)> du32;
  const hn::RebindToFloat<decltype(d32)> df;
  const hn::Rebind<uint16_t, decltype(d32)> d16;
  const size_t lanes = hn::Lanes(d32);
  const auto byteMask = hn::Set(du32, 0xFF);
  const auto zero = hn::Zero(d32);
  const auto top = hn::Set(d32, 255);
  // Each product is truncated before the sums are formed, as in the tables. With u and v at 129,
  // 0.813 and 0.391 both become 0; truncating their sum 1.204 instead would give 1.
  const auto entry = [&](hn::Vec<decltype(du32)> byte, int32_t offset, float coefficient) {
    const auto centred = hn::Sub(hn::BitCast(d32, byte), hn::Set(d32, offset));
    return hn::ConvertTo(d32, hn::Mul(hn::ConvertTo(df, centred), hn::Set(df, coefficient)));
  };
  const auto clamp = [&](hn::Vec<decltype(d32)> x) { return hn::Min(hn::Max(x, zero), top); };

  size_t g = 0;
  // A vector is taken only when all its groups lie within the count: 19 groups on 8 lanes go as
  // two vectors, and the last 3 go through the tables.
  for (; g + lanes <= groups; g += lanes) {
    // Groups as little-endian words: byte 0 in the low bits.
    const auto w = hn::LoadU(du32, reinterpret_cast<const uint32_t*>(src + 4 * g));
    const auto b0 = hn::And(w, byteMask);
    const auto b1 = hn::And(hn::ShiftRight<8>(w), byteMask);
    const auto b2 = hn::And(hn::ShiftRight<16>(w), byteMask);
    // The lanes are unsigned, so the shift brings in zeros and needs no mask.
    const auto b3 = hn::ShiftRight<24>(w);
    const auto u = kVuyy ? b1 : b0;
    const auto v = kVuyy ? b0 : b2;
    const auto y0 = kVuyy ? b3 : b1;
    const auto y1 = kVuyy ? b2 : b3;

    const auto ub = entry(u, 128, 2.018f);
    const auto uvg = hn::Add(entry(v, 128, 0.813f), entry(u, 128, 0.391f));
    const auto vr = entry(v, 128, 1.596f);
    const auto l0 = entry(y0, 16, 1.164f);
    const auto l1 = entry(y1, 16, 1.164f);

    // Output bytes of a group, as three 16-bit words: B0 G0, R0 B1, G1 R1.
    const auto word = [&](hn::Vec<decltype(d32)> low, hn::Vec<decltype(d32)> high) {
      // Both halves are clamped to 0..255 before they are joined, so the word fits 16 bits and
      // DemoteTo's saturation changes nothing.
      return hn::DemoteTo(d16, hn::Or(clamp(low), hn::ShiftLeft<8>(clamp(high))));
    };
    const auto first = word(hn::Add(l0, ub), hn::Sub(l0, uvg));
    const auto second = word(hn::Add(l0, vr), hn::Add(l1, ub));
    const auto third = word(hn::Sub(l1, uvg), hn::Add(l1, vr));
    hn::StoreInterleaved3(first, second, third, d16, reinterpret_cast<uint16_t*>(dst + 6 * g));
  }
  for (; g < groups; ++g) {
    const uint8_t* p = src + 4 * g;
    if (kVuyy)
      GroupByTables(p[1], p[0], p[3], p[2], dst + 6 * g);
    else
      GroupByTables(p[0], p[2], p[1], p[3], dst + 6 * g);
  }
}

void UyvyGroups(const uint8_t* src, uint8_t* dst, size_t groups) { Convert<false>(src, dst, groups); }
void VuyyGroups(const uint8_t* src, uint8_t* dst, size_t groups) { Convert<true>(src, dst, groups); }

}  // namespace kov::imaging::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kov::imaging {

HWY_EXPORT(UyvyGroups);
HWY_EXPORT(VuyyGroups);

void Yuv422ToBgr24(YuvOrder order, const uint8_t* src, uint8_t* dst, int width, int height) {
  if (!src || !dst || width < 1 || height < 1) return;
  // The product is taken in 64 bits because two ints can overflow 32. With an odd width a group
  // spans two rows: 5 x 3 pixels make 7 groups, and the third holds the end of row 0 and the start
  // of row 1.
  const size_t groups = static_cast<size_t>(uint64_t(width) * uint64_t(height) / 2);
  if (order == YuvOrder::kVuyy)
    HWY_DYNAMIC_DISPATCH(VuyyGroups)(src, dst, groups);
  else
    HWY_DYNAMIC_DISPATCH(UyvyGroups)(src, dst, groups);
}

void Uyvy2Rgb24(const uint8_t* src, uint8_t* dst, int width, int height) {
  Yuv422ToBgr24(YuvOrder::kUyvy, src, dst, width, height);
}
void Vuyy2Rgb24(const uint8_t* src, uint8_t* dst, int width, int height) {
  Yuv422ToBgr24(YuvOrder::kVuyy, src, dst, width, height);
}

}  // namespace kov::imaging
#endif  // HWY_ONCE
