// Lookup tables of the colour conversions: BT.601 luma weights and the video-range
// YCbCr to RGB terms. Constant data, complete before any code of the library runs.
#pragma once

#include <array>
#include <cstdint>

namespace kov::imaging {

// Luma of an 8-bit RGB pixel: LumaTableR[r] + LumaTableG[g] + LumaTableB[b]. Each entry
// is truncated, so white gives 254.
extern const std::array<uint8_t, 256> LumaTableR;  // trunc(i * 0.299)
extern const std::array<uint8_t, 256> LumaTableG;  // trunc(i * 0.587)
extern const std::array<uint8_t, 256> LumaTableB;  // trunc(i * 0.114)

// Terms of the YCbCr to RGB conversion, single-precision products truncated toward zero.
extern const std::array<int32_t, 256> YuvTableY;   // (i - 16) * 1.164
extern const std::array<int32_t, 256> YuvTableUG;  // (i - 128) * 0.391
extern const std::array<int32_t, 256> YuvTableVG;  // (i - 128) * 0.813
extern const std::array<int32_t, 256> YuvTableVR;  // (i - 128) * 1.596
extern const std::array<int32_t, 256> YuvTableUB;  // (i - 128) * 2.018

}  // namespace kov::imaging
