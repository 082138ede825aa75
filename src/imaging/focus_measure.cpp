/*
 * Computes the population variance of integer pixel intensities over a rectangle in two passes,
 * one for the mean and one for the squared deviations. CalcClarityFactor turns the bit count into
 * a layout and a pixel size, checks the rectangle, and runs the Variance instance for that layout,
 * so the pixel loops carry no run-time layout test. Nothing is kept between calls, and the image
 * is only read.
 */
#include "imaging/focus_measure.h"

#include <cstddef>
#include <cstring>

#include "imaging/color_tables.h"

namespace kov::imaging {

namespace {

enum class Layout { kGrey8, kGrey16, kBgr8, kBgr16 };

// pixelBytes is the step from pixel to pixel and may exceed what Intensity reads: 32-bit images
// share kBgr8 with 24-bit ones but step 4 bytes, passing over the fourth.
struct Format {
  Layout layout;
  size_t pixelBytes;
};

bool FormatOf(int bits, Format& out) {
  switch (bits) {
    case 8: out = {Layout::kGrey8, 1}; return true;
    case 16: out = {Layout::kGrey16, 2}; return true;
    case 24: out = {Layout::kBgr8, 3}; return true;
    case 32: out = {Layout::kBgr8, 4}; return true;
    case 30:
    case 33:
    case 36:
    case 42:
    case 48: out = {Layout::kBgr16, 6}; return true;
    case 64: out = {Layout::kBgr16, 8}; return true;
    default: return false;
  }
}

// The copy allows p to have any alignment; the sample is taken in the machine's own byte order.
uint16_t Sample16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The integer intensity of the pixel at p.
template <Layout L>
uint32_t Intensity(const uint8_t* p) {
  if constexpr (L == Layout::kGrey8) {
    return p[0];
  } else if constexpr (L == Layout::kGrey16) {
    return Sample16(p);
  } else if constexpr (L == Layout::kBgr8) {
    return uint32_t{LumaTableR[p[2]]} + LumaTableG[p[1]] + LumaTableB[p[0]];
  } else {
    // The cast drops the fraction: red 10 with green and blue 0 gives 2.99, which becomes 2. Both
    // passes of Variance therefore see the same integers.
    return static_cast<uint32_t>(0.299 * Sample16(p + 4) + 0.587 * Sample16(p + 2) + 0.114 * Sample16(p));
  }
}

struct Region {
  const uint8_t* first;  // top-left pixel
  size_t stride;         // bytes
  size_t pixelBytes;
  uint32_t width, height;
};

template <Layout L>
double Variance(const Region& r) {
  // Integer intensities add exactly in 64 bits, so this sum equals the one in double
  // precision taken pixel by pixel.
  uint64_t total = 0;
  for (uint32_t y = 0; y < r.height; ++y) {
    const uint8_t* p = r.first + y * r.stride;
    for (uint32_t x = 0; x < r.width; ++x, p += r.pixelBytes) total += Intensity<L>(p);
  }
  // Dividing twice avoids the 32-bit product width * height, which would wrap to 0 for 65536 x
  // 65536.
  const double mean = (double(total) / r.width) / r.height;
  // The squares are added one after the other in raster order: that order fixes the
  // result's last bits, so it is kept whatever the processor.
  double squares = 0;
  for (uint32_t y = 0; y < r.height; ++y) {
    const uint8_t* p = r.first + y * r.stride;
    for (uint32_t x = 0; x < r.width; ++x, p += r.pixelBytes) {
      const double d = double(Intensity<L>(p)) - mean;
      squares += d * d;
    }
  }
  return (squares / r.width) / r.height;
}

}  // namespace

double CalcClarityFactor(const void* image, int bits, uint32_t width, uint32_t height, uint32_t left, uint32_t top,
                         uint32_t regionWidth, uint32_t regionHeight) {
  Format format{};
  if (!FormatOf(bits, format)) return -1.0;
  // The sums are made in 64 bits so that a huge offset cannot wrap past the test: top 4294967295
  // plus 2 rows gives 4294967297, not 1.
  if (uint64_t{top} + regionHeight > height || uint64_t{left} + regionWidth > width || !image || regionWidth < 2 ||
      regionHeight < 2)
    return -1.0;
  // The stride comes from the whole image's width, not the region's, rounded up to 4: five 24-bit
  // pixels take 15 bytes, so rows lie 16 apart.
  const size_t stride = (size_t{width} * format.pixelBytes + 3) & ~size_t{3};
  const Region region{static_cast<const uint8_t*>(image) + top * stride + left * format.pixelBytes, stride,
                      format.pixelBytes, regionWidth, regionHeight};
  switch (format.layout) {
    case Layout::kGrey8: return Variance<Layout::kGrey8>(region);
    case Layout::kGrey16: return Variance<Layout::kGrey16>(region);
    case Layout::kBgr8: return Variance<Layout::kBgr8>(region);
    case Layout::kBgr16: return Variance<Layout::kBgr16>(region);
  }
  return -1.0;
}

}  // namespace kov::imaging
