// One-shot white balance of an RGB image that the caller holds: the grey world of a
// rectangle gives three gains that raise the red and blue means to the green one
// without lowering any channel; every pixel is then rewritten through three tables.
#pragma once

#include <cstdint>

#include "base/status.h"

namespace kov::imaging {

// The image: blue, green, red per pixel, 8-bit samples for bits <= 8 and 16-bit ones
// with `bits` significant bits for 9..16; rows padded to 4 bytes and stored bottom-up.
// The rectangle [left, right) x [top, bottom) counts rows from the top and is clipped
// to the image. Answers 0 when rebalanced; 1 when the image is left as it is (also for
// a size below 1); 0x80004003 for a null image; 0x80070057 for bits above 16;
// 0x8007000E without memory for the tables.
Status AwbOnce(void* image, int width, int height, int left, int top, int right, int bottom, int bits);

}  // namespace kov::imaging
