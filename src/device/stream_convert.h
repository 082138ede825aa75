// Copying a finished frame into the application's buffer in the bit depth and row
// distance it asks for, and the checks of those two values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/status.h"

namespace kov::device {

// Output mode for the pixel format: 16-bit modes narrow for formats of 8-bit samples.
uint8_t EffectiveMode(uint8_t mode, uint8_t pixelFormat);
uint16_t BitsOfMode(uint8_t mode);  // 24, 48, 32, 8, 16, 64; 0 above 5
// Row bytes padded to 4 for `width` pixels of `bits`.
constexpr size_t Stride(uint32_t width, uint32_t bits) { return (static_cast<size_t>(width) * bits + 31) / 32 * 4; }
// Bytes per pixel of raw data of a format.
uint32_t RawBytesPerPixel(uint8_t pixelFormat);

// Checks `bits` against the mode (0 becomes the mode's own depth).
Status CheckBits(uint8_t mode, uint8_t pixelFormat, int& bits);

// The processed image `src` (rows padded to 4, effective `mode`) into `dst` at `bits`.
// `rowPitch` 0: rows padded to 4; -1: packed; else the row distance, at least a row.
Status CopyImage(const uint8_t* src, uint8_t mode, uint32_t width, uint32_t height, uint8_t* dst, int bits,
                 int rowPitch);
// Raw data, packed rows of `width` x bytes per pixel.
Status CopyRaw(const uint8_t* src, uint8_t pixelFormat, uint32_t width, uint32_t height, uint8_t* dst, int rowPitch);

}  // namespace kov::device
