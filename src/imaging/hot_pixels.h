// Dynamic defect correction: isolated hot pixels (brighter than all their neighbours of
// the same colour by a threshold) and cold pixels (darker than all of them) become the
// median of those neighbours. Exists for uint8_t and uint16_t samples.
#pragma once

#include <cstdint>

#include "base/image_view.h"

namespace kov::imaging {

// Thresholds in percent, 0..100; 0 switches a test off.
struct DefectThresholds {
  uint32_t dead = 0;  // cold: every neighbour above p * 100 / dead
  uint32_t hot = 0;   // hot: every neighbour below p * hot / 100
};

// The neighbours of (x, y) are the samples two pixels away in each direction, the
// same colour on a Bayer mosaic. The outermost row and column never change. Pixels are
// tested in raster order on the frame as corrected so far.

// A raw frame of one sample per pixel.
template <class T>
void RemoveHotPixelsMono(DefectThresholds thresholds, ImageView<T> frame);

// An output image of 3 or 4 samples per pixel: samples 0, 1 and 2 each on their own;
// a fourth sample is not touched.
template <class T>
void RemoveHotPixelsRgb(DefectThresholds thresholds, ImageView<T> image);

}  // namespace kov::imaging
