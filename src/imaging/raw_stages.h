// Stages on the raw Bayer mosaic before demosaicing: a black level and a lookup
// table per colour. Both exist for uint8_t and uint16_t samples.
#pragma once

#include <array>
#include <cstdint>

#include "base/image_view.h"

namespace kov::imaging {

// The raw stages read codes 0..3 as the mosaic's layout; any other code as code 0.
constexpr uint8_t RawStageBayer(uint32_t bayer) { return bayer < 4 ? static_cast<uint8_t>(bayer) : 0; }

// dst = max(src, level) - level with the level of each pixel's colour (red, green,
// blue). src and dst have the same size; they are the same frame or do not overlap.
template <class T>
void RawBlackLevel(uint32_t bayer, const std::array<T, 3>& levels, ImageView<const T> src, ImageView<T> dst);

// Every sample becomes tables[colour][sample], in place. Each table has an entry for
// every value of T (256 or 65536), so no look-up leaves its table.
template <class T>
void RawLut(uint32_t bayer, const std::array<const T*, 3>& tables, ImageView<T> frame);

}  // namespace kov::imaging
