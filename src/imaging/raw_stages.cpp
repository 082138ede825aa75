/*
 * Subtracts a black level from the samples of a Bayer mosaic, or sends them through lookup tables.
 * Both stages ask BayerColor for the colours of columns 0 and 1 in each row and alternate those
 * two along it. The black level runs in row kernels that Highway compiles for each target and
 * picks at run time, while the lookup is a scalar loop compiled once.
 */
#include "imaging/raw_stages.h"

#include <cassert>

#include "imaging/bayer.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/raw_stages.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace kov::imaging::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// One row: even columns lose `even`, odd columns `odd`, with a floor of 0.
template <class T>
void BlackLevelRow(const T* src, T* dst, int width, T even, T odd) {
  const hn::ScalableTag<T> d;
  const size_t lanes = hn::Lanes(d);
  // Lane counts above 1 are even, so every vector starts on an even column.
  T pattern[HWY_MAX_BYTES / sizeof(T)];
  for (size_t i = 0; i < lanes; ++i) pattern[i] = (i & 1) ? odd : even;
  const auto levels = hn::LoadU(d, pattern);
  const size_t n = static_cast<size_t>(width);
  size_t x = 0;
  // A vector of one lane cannot hold both levels, so the scalar loop then does the whole row. Each
  // vector is loaded before it is stored at the same columns, which lets dst be src.
  for (; lanes % 2 == 0 && x + lanes <= n; x += lanes)
    hn::StoreU(hn::SaturatedSub(hn::LoadU(d, src + x), levels), d, dst + x);
  // x is even on entry, so its lowest bit still tells the colour. With level 16, a sample of 10
  // becomes 0 and one of 20 becomes 4.
  for (; x < n; ++x) {
    const T level = (x & 1) ? odd : even;
    dst[x] = static_cast<T>(src[x] > level ? src[x] - level : 0);
  }
}

void BlackLevelRow8(const uint8_t* src, uint8_t* dst, int width, uint8_t even, uint8_t odd) {
  BlackLevelRow(src, dst, width, even, odd);
}
void BlackLevelRow16(const uint16_t* src, uint16_t* dst, int width, uint16_t even, uint16_t odd) {
  BlackLevelRow(src, dst, width, even, odd);
}

}  // namespace kov::imaging::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kov::imaging {

HWY_EXPORT(BlackLevelRow8);
HWY_EXPORT(BlackLevelRow16);

namespace {
// Overloads on the sample type let the RawBlackLevel template reach the matching dispatch table.
void BlackLevelRow(const uint8_t* src, uint8_t* dst, int width, uint8_t even, uint8_t odd) {
  HWY_DYNAMIC_DISPATCH(BlackLevelRow8)(src, dst, width, even, odd);
}
void BlackLevelRow(const uint16_t* src, uint16_t* dst, int width, uint16_t even, uint16_t odd) {
  HWY_DYNAMIC_DISPATCH(BlackLevelRow16)(src, dst, width, even, odd);
}
}  // namespace

template <class T>
void RawBlackLevel(uint32_t bayer, const std::array<T, 3>& levels, ImageView<const T> src, ImageView<T> dst) {
  assert(src.width() == dst.width() && src.height() == dst.height());
  const uint8_t code = RawStageBayer(bayer);
  for (int y = 0; y < src.height(); ++y)
    BlackLevelRow(src.row(y), dst.row(y), src.width(), levels[BayerColor(code, 0, y)], levels[BayerColor(code, 1, y)]);
}

template <class T>
void RawLut(uint32_t bayer, const std::array<const T*, 3>& tables, ImageView<T> frame) {
  const uint8_t code = RawStageBayer(bayer);
  const int width = frame.width();
  for (int y = 0; y < frame.height(); ++y) {
    T* row = frame.row(y);
    const T* even = tables[BayerColor(code, 0, y)];
    const T* odd = tables[BayerColor(code, 1, y)];
    int x = 0;
    for (; x + 1 < width; x += 2) {
      row[x] = even[row[x]];
      row[x + 1] = odd[row[x + 1]];
    }
    // An odd width leaves one last sample, whose column number is even.
    if (x < width) row[x] = even[row[x]];
  }
}

// The template bodies are in this file, so other files can link only to the sample types listed
// here.
template void RawBlackLevel(uint32_t, const std::array<uint8_t, 3>&, ImageView<const uint8_t>, ImageView<uint8_t>);
template void RawBlackLevel(uint32_t, const std::array<uint16_t, 3>&, ImageView<const uint16_t>, ImageView<uint16_t>);
template void RawLut(uint32_t, const std::array<const uint8_t*, 3>&, ImageView<uint8_t>);
template void RawLut(uint32_t, const std::array<const uint16_t*, 3>&, ImageView<uint16_t>);

}  // namespace kov::imaging
#endif  // HWY_ONCE
