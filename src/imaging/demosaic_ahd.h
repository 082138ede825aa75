// The work memory of the AHD demosaic. The method streams through the frame a few
// rows at a time, so its memory grows with the width only; the caller makes one
// workspace for the model's largest frame and keeps it.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/demosaic.h"

namespace kov::imaging {

template <class T>
class AhdWorkspace {
 public:
  // Rows of each work image kept at once: the method runs its steps a few rows apart.
  static constexpr int kRing = 4;

  // For frames up to maxWidth x maxHeight. Nothing is obtained until the first call.
  AhdWorkspace(int maxWidth, int maxHeight) : maxWidth_(maxWidth), maxHeight_(maxHeight) {}

  int maxWidth() const { return maxWidth_; }
  int maxHeight() const { return maxHeight_; }

  bool Fits(int width, int height) const { return width <= maxWidth_ && height <= maxHeight_; }

  // Obtains the buffers once; false without memory. Later calls only report.
  bool Acquire();

  // Row `slot` (0 .. kRing - 1) of the row-wise (0) or column-wise (1) candidate:
  // plane m holds output sample m, maxWidth samples each.
  T* Candidate(int dir, int slot, int m) const { return Plane(kCandidate, dir, slot, m); }
  // Luma (plane 0), blue-difference (1) and red-difference (2) chroma of a candidate.
  T* Ycc(int dir, int slot, int m) const { return Plane(kYcc, dir, slot, m); }
  // Homogeneity counts, one per pixel.
  uint8_t* Homogeneity(int dir, int slot) const {
    return homogeneity_ + (static_cast<size_t>(dir) * kRing + static_cast<size_t>(slot)) * Stride();
  }
  // Rows of 32-bit values for the refinement.
  static constexpr int kScratchRows = 32;
  int32_t* Scratch(int row) const { return scratch_.get() + static_cast<size_t>(row) * Stride(); }

  // Every row is padded by more than a vector's width, so that whole vectors may run
  // past the last column.
  static constexpr size_t kPad = 64;
  size_t Stride() const { return Width() + kPad; }

 private:
  enum Image { kCandidate = 0, kYcc = 1 };
  size_t Width() const { return static_cast<size_t>(maxWidth_ > 0 ? maxWidth_ : 0); }
  T* Plane(Image image, int dir, int slot, int m) const {
    const size_t index =
        ((static_cast<size_t>(image) * 2 + static_cast<size_t>(dir)) * kRing + static_cast<size_t>(slot)) * 3 +
        static_cast<size_t>(m);
    return samples_ + index * Stride();
  }

  int maxWidth_;
  int maxHeight_;
  std::unique_ptr<T[]> block_;
  std::unique_ptr<int32_t[]> scratch_;
  T* samples_ = nullptr;
  uint8_t* homogeneity_ = nullptr;
};

extern template class AhdWorkspace<uint8_t>;
extern template class AhdWorkspace<uint16_t>;

}  // namespace kov::imaging
