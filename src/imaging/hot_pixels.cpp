#include "imaging/hot_pixels.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace kov::imaging {
namespace {

// The median of at most 8 values, sorted in place by insertion.
template <class T>
T Median(T* values, int count) {
  for (int i = 1; i < count; ++i)
    for (int j = i; j > 0 && values[j - 1] > values[j]; --j) std::swap(values[j - 1], values[j]);
  if (count % 2) return values[count / 2];
  const T a = values[count / 2 - 1], b = values[count / 2];
  return static_cast<T>(a + (b - a) / 2);  // (a + b) >> 1 without leaving T
}

// The offsets of the neighbours inside the frame, answering how many there are.
int NeighbourOffsets(ptrdiff_t dx, ptrdiff_t dy, bool left, bool right, bool up, bool down, ptrdiff_t* offsets) {
  int count = 0;
  for (int j = -1; j <= 1; ++j) {
    if ((j < 0 && !up) || (j > 0 && !down)) continue;
    for (int i = -1; i <= 1; ++i)
      if (!((i < 0 && !left) || (i > 0 && !right) || (i == 0 && j == 0))) offsets[count++] = j * dy + i * dx;
  }
  return count;
}

// Replaces sample `at` by the median of its neighbours when every neighbour is
// brighter (n > p / dead%) or every one darker (n < hot% * p). With sane thresholds
// the first neighbour is neither, which settles most samples at one predictable test.
template <class T>
void CorrectSample(const DefectThresholds& t, T* at, const ptrdiff_t* offsets, int count) {
  if (count == 0) return;
  const double p = *at;
  const double lo = (t.hot * 0.01) * p;
  const double hi = t.dead ? p / (t.dead * 0.01) : 0;  // unused while the cold test is off
  const double first = at[offsets[0]];
  // A neighbour above hi is never below lo, as dead% and hot% are at most 1.
  const bool brighter = t.dead && first > hi;
  if (!brighter && !(t.hot && first < lo)) return;
  for (int k = 1; k < count; ++k) {
    const double n = at[offsets[k]];
    if (brighter ? !(n > hi) : !(n < lo)) return;
  }
  T neighbours[8];
  for (int k = 0; k < count; ++k) neighbours[k] = at[offsets[k]];
  *at = Median(neighbours, count);
}

template <class T>
void RemoveHotPixels(const DefectThresholds& t, ImageView<T> image, int channels) {
  const int width = image.width(), height = image.height();
  if ((t.dead == 0 && t.hot == 0) || height < 3 || width < 3 || !image.data()) return;
  const ptrdiff_t dx = 2 * static_cast<ptrdiff_t>(image.channels()), dy = 2 * image.stride();
  ptrdiff_t inner[8];
  NeighbourOffsets(dx, dy, true, true, true, true, inner);
  for (int y = 1; y < height - 1; ++y) {
    T* row = image.row(y);
    const bool up = y >= 2, down = y + 2 < height;
    for (int x = 1; x < width - 1; ++x) {
      const bool left = x >= 2, right = x + 2 < width;
      ptrdiff_t edge[8];
      const bool inside = left && right && up && down;
      const ptrdiff_t* offsets = inside ? inner : edge;
      const int count = inside ? 8 : NeighbourOffsets(dx, dy, left, right, up, down, edge);
      T* pixel = row + static_cast<ptrdiff_t>(x) * image.channels();
      for (int c = 0; c < channels; ++c) CorrectSample(t, pixel + c, offsets, count);
    }
  }
}

}  // namespace

template <class T>
void RemoveHotPixelsMono(DefectThresholds thresholds, ImageView<T> frame) {
  RemoveHotPixels(thresholds, frame, 1);
}

template <class T>
void RemoveHotPixelsRgb(DefectThresholds thresholds, ImageView<T> image) {
  RemoveHotPixels(thresholds, image, std::min(image.channels(), 3));
}

template void RemoveHotPixelsMono(DefectThresholds, ImageView<uint8_t>);
template void RemoveHotPixelsMono(DefectThresholds, ImageView<uint16_t>);
template void RemoveHotPixelsRgb(DefectThresholds, ImageView<uint8_t>);
template void RemoveHotPixelsRgb(DefectThresholds, ImageView<uint16_t>);

}  // namespace kov::imaging
