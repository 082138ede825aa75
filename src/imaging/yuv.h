// Packed YUV 4:2:2 (studio swing, BT.601) to 24-bit colour by the library's YUV
// tables. Two pixels share one U and one V per 4-byte group.
#pragma once

#include <cstdint>

namespace kov::imaging {

// Group byte orders: UYVY is U, Y0, V, Y1; VUYY is V, U, Y1, Y0 (the first pixel's
// luma last).
enum class YuvOrder : uint8_t { kUyvy, kVuyy };

// Converts the width x height pixels of src (2 bytes each) into dst (3 bytes each,
// blue, green, red), as one run of pixels without padding or change of row order.
// src and dst do not overlap. Fewer than two pixels write nothing; with an odd count
// the last pixel is left unwritten.
void Uyvy2Rgb24(const uint8_t* src, uint8_t* dst, int width, int height);
void Vuyy2Rgb24(const uint8_t* src, uint8_t* dst, int width, int height);
void Yuv422ToBgr24(YuvOrder order, const uint8_t* src, uint8_t* dst, int width, int height);

}  // namespace kov::imaging
