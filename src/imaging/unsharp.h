// Unsharp mask: each sample of the output image moves away from its Gaussian-blurred
// value by a strength in percent, optionally only where the difference exceeds a
// threshold. Exists for uint8_t and uint16_t samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/image_view.h"

namespace kov::imaging {

struct UnsharpParams {
  int32_t strength = 0;    // percent, 0..500; below 1 the stage is off
  int32_t radius = 2;      // 1..10: the blur kernel has 2 * radius + 1 taps
  uint32_t threshold = 0;  // only |difference| > threshold is sharpened; 0 sharpens all
  bool grey = false;       // "gray8" or "gray16": sample 0 alone, else samples 0..2
  int bitDepth = 8;        // samples range over 0 .. 2^bitDepth - 1
};

inline constexpr int kUnsharpMaxRadius = 10;

// Rows of the horizontally blurred image, made once for the model's widest frame; the
// memory is obtained on the first call with a strength of at least 1 and kept.
template <class T>
class UnsharpWorkspace {
 public:
  UnsharpWorkspace(uint32_t maxWidth, int samplesPerPixel)
      : rowSamples_(static_cast<size_t>(maxWidth) * static_cast<size_t>(samplesPerPixel)) {}

  // kRows rows of rowSamples() samples, or null when the memory cannot be obtained
  // (tried again next time).
  T* acquire();
  size_t rowSamples() const { return rowSamples_; }
  bool hasMemory() const { return memory_ != nullptr; }
  static constexpr int kRows = 2 * kUnsharpMaxRadius + 1;

 private:
  size_t rowSamples_;
  std::unique_ptr<T[]> memory_;
};

// Sharpens image in place; a fourth sample of a pixel and the row padding are not
// touched. Answers false, with the image unchanged, when the workspace has no memory
// or is too narrow for the image.
template <class T>
bool UnsharpMask(const UnsharpParams& params, ImageView<T> image, UnsharpWorkspace<T>& workspace);

}  // namespace kov::imaging
