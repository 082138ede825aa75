// The output stage: the last steps on an output image, in place and in this order:
// mirror and flip, pseudo colour, negative, one rotation by 90, 180 or 270 degrees.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/image_view.h"
#include "imaging/pseudo_color.h"

namespace kov::imaging {

// Bits of the pipeline's mirror setting.
inline constexpr uint8_t kMirrorRows = 0x01;  // each row left to right
inline constexpr uint8_t kFlipRows = 0x02;    // the rows top to bottom

// Bits of the pipeline's flag word that the stage reads.
inline constexpr uint32_t kFlagNegative = 1u << 0;
inline constexpr uint32_t kFlagRotate90 = 1u << 3;
inline constexpr uint32_t kFlagRotate180 = 1u << 4;
inline constexpr uint32_t kFlagRotate270 = 1u << 5;

// Scratch for the rotations by 90 and 270 degrees, made once for the largest frame of
// the model; its memory is obtained on the first such rotation and kept.
class RotationWorkspace {
 public:
  // Room for a frame of up to maxWidth x maxHeight pixels of `samplesPerPixel` samples
  // of `bytesPerSample` bytes, in either orientation, in the padded output layout.
  RotationWorkspace(uint32_t maxWidth, uint32_t maxHeight, int samplesPerPixel, int bytesPerSample);

  // The scratch memory, or null when it cannot be obtained (tried again next time).
  uint8_t* acquire();
  size_t bytes() const { return bytes_; }

 private:
  size_t bytes_;
  std::unique_ptr<uint8_t[]> memory_;
};

// What the stage reads of the pipeline object.
struct OutputStageParams {
  uint8_t mirrorDirection = 0;  // kMirrorRows, kFlipRows
  uint32_t flagWord = 0;        // kFlagNegative, kFlagRotate*
  bool pseudoColor = false;
  bool colorBgr = false;    // samples B, G, R rather than R, G, B
  bool monochrome = false;  // the three colour samples of each pixel are equal
  int bitDepth = 8;         // largest sample of a 16-bit image: 2^bitDepth - 1
  // Per-value luma contributions of red, green and blue (256 entries in an 8-bit
  // pipeline, 65536 in a 16-bit one), read for pseudo colour of colour images.
  const double* lumaWeight[3] = {nullptr, nullptr, nullptr};
  const Palette8* palette8 = nullptr;    // for an 8-bit image
  const Palette16* palette16 = nullptr;  // for a 16-bit image
  // Set by the handle while it interrupts the pipeline; tested before each step.
  const std::atomic<bool>* interrupted = nullptr;
};

// The images of one frame, each empty when absent. Both have the same width and
// height, 1, 3 or 4 samples per pixel and rows padded to 4 bytes (OutputStride). A
// rotation by 90 or 270 degrees replaces each view by the turned one in the same
// memory: height pixels wide, width rows high, with the stride of the new width; the
// caller's buffer holds both layouts.
struct OutputImages {
  ImageView<uint8_t> image8{};
  ImageView<uint16_t> image16{};
};

enum class OutputStageResult {
  kDone,
  kInterrupted,  // stopped before a step; the finished steps stay applied
  kNoScratch,    // the rotation by 90 or 270 degrees was skipped: no scratch memory
};

OutputStageResult OutputStage(const OutputStageParams& params, OutputImages& images, RotationWorkspace& workspace);

// The stage's kernels, for 8-bit and 16-bit images.
// Mirror (kMirrorRows: pixel j and width - 1 - j swap) then flip (kFlipRows: row i and
// height - 1 - i swap).
template <class T>
void FlipImage(uint8_t mirrorDirection, ImageView<T> image);
// The pixel at (x, y) swaps with the one at (width - 1 - x, height - 1 - y).
template <class T>
void Rotate180Image(ImageView<T> image);

}  // namespace kov::imaging
