// The focus measure: the variance of the pixel intensity over a region of a caller's
// image. A larger value means more contrast in the region.
#pragma once

#include <cstdint>

namespace kov::imaging {

// bits per pixel selects the layout: 8 (grey bytes), 16 (grey 16-bit samples), 24 and
// 32 (blue, green, red bytes, the fourth ignored), 30, 33, 36, 42 and 48 (blue, green,
// red 16-bit samples), 64 (the same and a fourth ignored). Rows are padded to 4 bytes
// and run top to bottom. Answers the population variance of the region's integer
// intensities, or -1.0 for an unknown layout, a null image, a region under 2 x 2
// pixels or one that leaves the image.
double CalcClarityFactor(const void* image, int bits, uint32_t width, uint32_t height, uint32_t left, uint32_t top,
                         uint32_t regionWidth, uint32_t regionHeight);

}  // namespace kov::imaging
