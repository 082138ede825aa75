// Histograms of the output image for the application's histogram callback. Exists for
// uint8_t and uint16_t samples.
#pragma once

#include <cstdint>
#include <vector>

#include "base/image_view.h"

namespace kov::imaging {

// Called once per histogram with the counters (valid during the call only) and the
// flags: the bit depth in the low byte, kHistogramGrey for a single plane.
using HistogramCallbackFn = void (*)(const uint32_t* counts, uint32_t flags, void* ctx);

inline constexpr uint32_t kHistogramGrey = 0x8000;

// The counters of one histogram, made once for the pipeline's bit depth: three planes
// (red, green, blue) of 2^bitDepth counters each.
class HistogramCounts {
 public:
  explicit HistogramCounts(int bitDepth) : bitDepth_(bitDepth), counts_(size_t{3} << bitDepth) {}
  int bitDepth() const { return bitDepth_; }
  uint32_t* data() { return counts_.data(); }

 private:
  int bitDepth_;
  std::vector<uint32_t> counts_;
};

struct HistogramParams {
  bool grey = false;      // one plane of sample 0; else red, green and blue planes
  bool colorBgr = false;  // red is sample 2, blue sample 0
  HistogramCallbackFn callback = nullptr;
  void* ctx = nullptr;
};

// Counts every pixel of image (1, 3 or 4 samples per pixel) once and calls the
// callback. A sample at or above 2^bitDepth counts in the top bin.
template <class T>
void Histogram(const HistogramParams& params, ImageView<const T> image, HistogramCounts& counts);

}  // namespace kov::imaging
