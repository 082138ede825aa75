#include "imaging/raw12pack.h"

#include <algorithm>
#include <cstring>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/raw12pack.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kov::imaging::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Unpacks groups [0, groups) from the last to the first. A vector's groups are all
// loaded before any of their samples is stored, and every store lands at or beyond
// 4 g >= 3 g, past the bytes of the groups still to be read.
void UnpackGroups(uint8_t* buf, size_t groups) {
  const hn::ScalableTag<uint16_t> d16;
  const hn::Rebind<uint8_t, decltype(d16)> d8;
  const size_t lanes = hn::Lanes(d16);
  size_t g = groups;
  for (; g % lanes != 0; --g) {
    const uint8_t* p = buf + 3 * (g - 1);
    const uint16_t b0 = p[0], b1 = p[1], b2 = p[2];
    const uint16_t s[2] = {static_cast<uint16_t>(b0 | (b1 & 0x0F) << 8), static_cast<uint16_t>(b1 >> 4 | b2 << 4)};
    std::memcpy(buf + 4 * (g - 1), s, sizeof s);
  }
  const auto low = hn::Set(d16, 0x0F);
  for (; g != 0; g -= lanes) {
    const size_t first = g - lanes;
    hn::Vec<decltype(d8)> b0, b1, b2;
    hn::LoadInterleaved3(d8, buf + 3 * first, b0, b1, b2);
    const auto w0 = hn::PromoteTo(d16, b0);
    const auto w1 = hn::PromoteTo(d16, b1);
    const auto w2 = hn::PromoteTo(d16, b2);
    const auto even = hn::Or(w0, hn::ShiftLeft<8>(hn::And(w1, low)));
    const auto odd = hn::Or(hn::ShiftRight<4>(w1), hn::ShiftLeft<4>(w2));
    hn::StoreInterleaved2(even, odd, d16, reinterpret_cast<uint16_t*>(buf + 4 * first));
  }
}

}  // namespace kov::imaging::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kov::imaging {

HWY_EXPORT(UnpackGroups);

namespace {
uint64_t PackedEnd(uint64_t n) { return (3 * n / 2 + 15) & ~uint64_t{15}; }
}  // namespace

uint64_t Raw12PackBufferBytes(int width, int height, uint32_t trailerLen) {
  if (width < 1 || height < 1) return trailerLen;
  const uint64_t n = uint64_t(width) * uint64_t(height);
  return std::max(PackedEnd(n), 2 * n) + trailerLen;
}

void UnpackRaw12Pack(uint8_t* buf, uint32_t trailerLen, int width, int height) {
  if (!buf || width < 1 || height < 1) return;
  const uint64_t n = uint64_t(width) * uint64_t(height);
  if (trailerLen != 0) std::memmove(buf + 2 * n, buf + PackedEnd(n), trailerLen);
  HWY_DYNAMIC_DISPATCH(UnpackGroups)(buf, static_cast<size_t>(n / 2));
}

}  // namespace kov::imaging
#endif  // HWY_ONCE
