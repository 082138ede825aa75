/*
 * Counts sample values per channel in the caller's counters and passes them to the callback before
 * returning. Histogram clears the planes it will use, then picks the counting loop by the grey
 * flag and the samples per pixel. The counters are reused from call to call, so two calls must not
 * share one HistogramCounts at the same time.
 */
#include "imaging/histogram.h"

#include <algorithm>
#include <cstring>

namespace kov::imaging {

namespace {

// The planes stay in red, green, blue order whatever the sample order; red is 0 or 2, which makes
// blue the other one.
template <class T, int kSpp>
void CountColour(ImageView<const T> image, uint32_t top, int red, uint32_t* counts, size_t bins) {
  const int blue = 2 - red;
  uint32_t* reds = counts;
  uint32_t* greens = counts + bins;
  uint32_t* blues = counts + 2 * bins;
  for (int y = 0; y < image.height(); ++y) {
    const T* px = image.row(y);
    for (int x = 0; x < image.width(); ++x, px += kSpp) {
      // The limit keeps a sample in its own plane: at 12 bits, 5000 counts in red bin 4095 rather
      // than in green bin 904.
      ++reds[std::min<uint32_t>(px[red], top)];
      ++greens[std::min<uint32_t>(px[1], top)];
      ++blues[std::min<uint32_t>(px[blue], top)];
    }
  }
}

template <class T>
void CountGrey(ImageView<const T> image, uint32_t top, uint32_t* counts) {
  const int spp = image.channels();
  for (int y = 0; y < image.height(); ++y) {
    const T* px = image.row(y);
    for (int x = 0; x < image.width(); ++x, px += spp) ++counts[std::min<uint32_t>(*px, top)];
  }
}

}  // namespace

template <class T>
void Histogram(const HistogramParams& params, ImageView<const T> image, HistogramCounts& counts) {
  const int bitDepth = counts.bitDepth();
  const uint32_t top = (uint32_t{1} << bitDepth) - 1;  // the mended bound: higher samples count here
  const size_t bins = size_t{1} << bitDepth;
  uint32_t* c = counts.data();
  // In grey mode just the first plane is cleared; the other two keep their earlier contents.
  std::memset(c, 0, bins * (params.grey ? 1 : 3) * sizeof(uint32_t));
  const int red = params.colorBgr ? 2 : 0;
  if (params.grey)
    CountGrey(image, top, c);
  else if (image.channels() == 3)
    CountColour<T, 3>(image, top, red, c, bins);
  else if (image.channels() >= 4)
    CountColour<T, 4>(image, top, red, c, bins);
  if (params.callback)
    params.callback(c, static_cast<uint32_t>(bitDepth) | (params.grey ? kHistogramGrey : 0), params.ctx);
}

template void Histogram(const HistogramParams&, ImageView<const uint8_t>, HistogramCounts&);
template void Histogram(const HistogramParams&, ImageView<const uint16_t>, HistogramCounts&);

}  // namespace kov::imaging
