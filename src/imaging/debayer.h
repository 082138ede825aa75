// The standalone deBayer: a caller's raw Bayer, grey or packed 4:2:2 frame becomes a
// displayable blue-first image, with no camera or pipeline behind it.
#pragma once

#include <cstdint>

#include "base/status.h"
#include "imaging/demosaic.h"

namespace kov::imaging {

// Four-character codes that pick the path; every other code is a Bayer mosaic of code 0.
inline constexpr uint32_t kFourCCYuy2 = FourCC('Y', 'U', 'Y', '2');
inline constexpr uint32_t kFourCCYuyv = FourCC('Y', 'U', 'Y', 'V');
inline constexpr uint32_t kFourCCMono = FourCC('M', 'O', 'N', 'O');

// The deBayer places colours as the pipeline does for blue-first output, so a frame
// handed back with the code the library reported for it gets the same colours.
inline constexpr ColorIndex kDeBayerColorIndex = MakeColorIndex(true);

// Row pitch in bytes of an output image of outBits per pixel: padded to 4 bytes.
constexpr int64_t DeBayerPitch(int64_t width, int outBits) { return (width * outBits + 31) / 32 * 4; }

// Converts src (width x height samples; inBits 8, or 9..16 for 16-bit samples) into
// dst, outBits per pixel (24, 32, 48 or 64), rows padded by DeBayerPitch:
//   "YUY2", "YUYV"  packed 4:2:2 to 3 bytes per pixel, top-down, no padding;
//   "MONO", "YYYY"  grey expansion, top-down;
//   other codes     bilinear demosaic, bottom-up; 16-bit samples keep their range.
// Answers kOk when written; kPointer for a null pointer; kInvalidArg, writing nothing,
// for a size below 1, a frame too small for its path or an unsupported combination of
// bits. Nothing is allocated: 8-bit output of 16-bit samples is narrowed as it is made.
Status DeBayer(uint32_t fourcc, int32_t width, int32_t height, const void* src, void* dst, uint8_t inBits,
               uint8_t outBits);

}  // namespace kov::imaging
