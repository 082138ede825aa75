// Demosaicing: the raw Bayer mosaic of a frame becomes its colour output image.
//
// `Demosaic` is the one entry: it tells the application's process hook, lets the
// application's demosaic hook take the job over, or runs one of four built-in methods.
// Every method begins with `DemosaicBorderFill` for the two-pixel frame around the
// image and then computes the interior. All of them exist for uint8_t and uint16_t
// samples (explicitly instantiated beside their definitions).
#pragma once

#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "base/image_view.h"
#include "imaging/bayer.h"
#include "imaging/user_hooks.h"

namespace kov::imaging {

// Output sample (0, 1 or 2) that receives the colour of each mosaic position, entry
// [code * 4 + (x & 1) * 2 + (y & 1)]. Green is always 1; it alone fixes whether a
// method writes R, G, B or B, G, R.
using ColorIndex = std::array<uint8_t, 16>;

constexpr ColorIndex MakeColorIndex(bool bgr) {
  ColorIndex table{};
  for (uint8_t code = 0; code < kBayerCodes; ++code)
    for (int x = 0; x < 2; ++x)
      for (int y = 0; y < 2; ++y) {
        const Channel c = BayerColor(code, x, y);
        table[code * 4 + x * 2 + y] = c == kGreen ? 1 : (c == kRed) == bgr ? 2 : 0;
      }
  return table;
}

// The colour index of source position (x, y).
constexpr uint8_t ColorAt(const ColorIndex& table, uint8_t bayer, int x, int y) {
  return table[(bayer & 3) * 4 + (x & 1) * 2 + (y & 1)];
}

// The output sample that holds red (0 for R, G, B order, 2 for B, G, R).
constexpr uint8_t RedSample(const ColorIndex& table) { return ColorAt(table, 1, 0, 0); }

// Built-in methods, by the method code of the options and saved keys.
enum class DemosaicMethod : uint8_t { kBilinear = 0, kVng = 1, kPpg = 2, kAhd = 3, kEa = 4 };

// The colour output image a method writes.
template <class T>
struct DemosaicOutput {
  // width x height pixels of 3 or 4 samples; only samples 0..2 are written: a
  // fourth sample and the row padding keep their values.
  ImageView<T> image;
  // Clear: source row y lands in output row height - 1 - y (the image is stored
  // bottom-up), for every pixel that any method writes.
  bool rowsInSourceOrder = true;
  // Samples range over 0 .. 2^bitDepth - 1.
  int bitDepth = 8 * sizeof(T);

  T maxValue() const { return static_cast<T>((1u << bitDepth) - 1u); }
  // The output row that holds source row y.
  T* row(int y) const { return image.row(rowsInSourceOrder ? y : image.height() - 1 - y); }
};

// Row stride of an output image, in samples: rows padded to a multiple of 4 bytes.
template <class T>
constexpr ptrdiff_t OutputStride(int width, int samplesPerPixel) {
  const ptrdiff_t bytes =
      (static_cast<ptrdiff_t>(width) * samplesPerPixel * static_cast<ptrdiff_t>(sizeof(T)) + 3) & ~ptrdiff_t{3};
  return bytes / static_cast<ptrdiff_t>(sizeof(T));
}

// In every function below `src` is the raw mosaic (one sample per pixel) and
// `dst.image` has the same width and height; `bayer` is 0..3.

// Fills the frame pixels (rows 0, 1, height - 2, height - 1 and columns 0, 1,
// width - 2, width - 1) from the raw samples of their 3 x 3 neighbourhood that lie in
// the image. Writes nothing when a side is below 4.
template <class T>
void DemosaicBorderFill(uint8_t bayer, const ColorIndex& colorIndex, ImageView<const T> src,
                        const DemosaicOutput<T>& dst);

// Border fill, then 2- and 4-sample averages over 2 x 2 cells of the interior.
template <class T>
void DemosaicBilinear(uint8_t bayer, const ColorIndex& colorIndex, ImageView<const T> src,
                      const DemosaicOutput<T>& dst);

// The bilinear demosaic of 16-bit samples of srcBitDepth bits (8..16) into 8-bit
// output: each result, clamped where the method clamps, keeps the low 8 bits of
// (value >> (srcBitDepth - 8)).
void DemosaicBilinearNarrow(uint8_t bayer, const ColorIndex& colorIndex, ImageView<const uint16_t> src,
                            const DemosaicOutput<uint8_t>& dst, int srcBitDepth);

// Border fill, then interpolation along the directions of small gradient.
template <class T>
void DemosaicVng(uint8_t bayer, const ColorIndex& colorIndex, ImageView<const T> src, const DemosaicOutput<T>& dst);

// Border fill, then patterned pixel grouping.
template <class T>
void DemosaicPpg(uint8_t bayer, const ColorIndex& colorIndex, ImageView<const T> src, const DemosaicOutput<T>& dst);

// Work images of the AHD method, defined beside it. The pipeline object owns one,
// made for the model's largest frame; its buffers are obtained on the first AHD call
// and kept.
template <class T>
class AhdWorkspace;

// Border fill, then the choice between row-wise and column-wise candidates by
// homogeneity. Answers false, having written nothing, when the workspace cannot
// obtain its buffers or the frame is larger than it was made for.
template <class T>
bool DemosaicAhd(uint8_t bayer, const ColorIndex& colorIndex, ImageView<const T> src, const DemosaicOutput<T>& dst,
                 AhdWorkspace<T>& workspace);

// What `Demosaic` reads of the pipeline object.
template <class T>
struct DemosaicParams {
  uint32_t still = 0;  // handed to the process hook only
  uint8_t bayer = 0;   // 0..3 for a mosaic; any other value hands the demosaic hook "YYYY"
  const ColorIndex* colorIndex = nullptr;
  uint8_t method = 0;  // DemosaicMethod; unknown codes run the bilinear method
  int32_t pixelFormat = 0;
  ProcessHook processHook;
  DemosaicHook demosaicHook;
  // Read before each hook: once raised (the frame is being dropped), nothing more is
  // called or written.
  const std::atomic<uint8_t>* interrupt = nullptr;
  AhdWorkspace<T>* ahd = nullptr;  // null, or without memory: AHD runs as bilinear
};

inline bool Interrupted(const std::atomic<uint8_t>* interrupt) {
  return interrupt && interrupt->load(std::memory_order_acquire) != 0;
}

// The four-character code handed to the demosaic hook for a Bayer code.
constexpr uint32_t DemosaicHookFourCC(uint8_t bayer) { return bayer < kBayerCodes ? kBayerFourCC[bayer] : kFourCCGrey; }

// Demosaics one whole frame on the calling thread. An exception that escapes an
// application hook ends the process.
template <class T>
void Demosaic(const DemosaicParams<T>& params, ImageView<const T> src, const DemosaicOutput<T>& dst) noexcept;

}  // namespace kov::imaging
