#include "imaging/output_stage.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/demosaic.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imaging/output_stage.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

// Scalar forms, shared by every target: this file is read once per target.
#ifndef KOV_IMAGING_OUTPUT_STAGE_SCALAR
#define KOV_IMAGING_OUTPUT_STAGE_SCALAR
namespace kov::imaging {
namespace {

constexpr int kTurnTile = 64;  // square tiles keep both sides of a turn in the cache

// Swaps two pixels of `channels` samples.
template <class T>
void SwapPixels(T* a, T* b, int channels) {
  for (int c = 0; c < channels; ++c) std::swap(a[c], b[c]);
}

template <class T>
void MirrorRow(T* row, int width, int channels) {
  for (int j = 0; j < width / 2; ++j)
    SwapPixels(row + static_cast<ptrdiff_t>(j) * channels, row + static_cast<ptrdiff_t>(width - 1 - j) * channels,
               channels);
}

template <class T>
void FlipRows(ImageView<T> image) {
  const size_t samples = image.rowSamples();
  for (int i = 0; i < image.height() / 2; ++i)
    std::swap_ranges(image.row(i), image.row(i) + samples, image.row(image.height() - 1 - i));
}

// Each pixel becomes the palette's colour at its luma (or, for grey pixels, at its
// blue sample), the index limited to `top`; a fourth sample stays.
template <class T, class Palette>
void PseudoColor(const OutputStageParams& p, const Palette& palette, uint32_t top, ImageView<T> image) {
  const int channels = image.channels();
  if (channels < 2) return;
  const int red = p.colorBgr ? 2 : 0, blue = 2 - red;
  for (int y = 0; y < image.height(); ++y) {
    T* px = image.row(y);
    for (int x = 0; x < image.width(); ++x, px += channels) {
      uint32_t i;
      if (p.monochrome) {
        i = px[blue];
      } else {
        const double luma = p.lumaWeight[0][px[red]] + p.lumaWeight[1][px[1]] + p.lumaWeight[2][px[blue]];
        i = std::min(static_cast<uint32_t>(luma), top);
      }
      px[red] = palette.channel[0][i];
      px[1] = palette.channel[1][i];
      px[blue] = palette.channel[2][i];
    }
  }
}

template <class T>
void Negative(ImageView<T> image, uint32_t top) {
  const size_t samples = image.rowSamples();
  for (int y = 0; y < image.height(); ++y) {
    T* row = image.row(y);
    for (size_t i = 0; i < samples; ++i) row[i] = static_cast<T>(top - row[i]);
  }
}

// Copies pixel (x, y) of `src` to (y, width - 1 - x) of `dst` for 90 degrees, to
// (height - 1 - y, x) for 270: in rows of the turned image, (row, column) =
// (width - 1 - x, y) or (x, height - 1 - y). Covers the pixels of x0..x1 - 1 and
// y0..y1 - 1 that lie outside the square of x < xDone and y < yDone.
template <class T, int kChannels>
void TurnPixels(const T* src, ptrdiff_t srcStride, T* dst, ptrdiff_t dstStride, int width, int height, bool clockwise,
                int x0, int x1, int y0, int y1, int xDone, int yDone) {
  for (int x = x0; x < x1; ++x) {
    T* out = dst + static_cast<ptrdiff_t>(clockwise ? width - 1 - x : x) * dstStride;
    const T* in = src + static_cast<ptrdiff_t>(x) * kChannels;
    for (int y = x < xDone ? std::max(y0, yDone) : y0; y < y1; ++y)
      std::memcpy(out + static_cast<ptrdiff_t>(clockwise ? y : height - 1 - y) * kChannels, in + y * srcStride,
                  kChannels * sizeof(T));
  }
}

template <class T, int kChannels>
void TurnTiles(const T* src, ptrdiff_t srcStride, T* dst, ptrdiff_t dstStride, int width, int height, bool clockwise) {
  for (int y0 = 0; y0 < height; y0 += kTurnTile)
    for (int x0 = 0; x0 < width; x0 += kTurnTile)
      TurnPixels<T, kChannels>(src, srcStride, dst, dstStride, width, height, clockwise, x0,
                               std::min(x0 + kTurnTile, width), y0, std::min(y0 + kTurnTile, height), x0, y0);
}

}  // namespace
}  // namespace kov::imaging
#endif  // KOV_IMAGING_OUTPUT_STAGE_SCALAR

HWY_BEFORE_NAMESPACE();
namespace kov::imaging::HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// TurnTiles for rgb24, four by four pixels at a time: each source row of a block is
// widened to four 32-bit lanes, the 4 x 4 lanes are transposed, and each column is
// narrowed back to 12 bytes of a turned row. A block is stored as 16 bytes when the 4
// bytes past it fall on pixels of its turned row that are written later (the rows run
// with the turned row's columns), else as 12.
void TurnRgb8(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int width, int height,
              bool clockwise) {
#if HWY_TARGET == HWY_SCALAR
  TurnTiles<uint8_t, 3>(src, srcStride, dst, dstStride, width, height, clockwise);
#else
  const hn::Full128<uint8_t> d8;
  const hn::Full128<uint32_t> d32;
  const hn::Full128<uint64_t> d64;
  alignas(16) static constexpr uint8_t kWiden[16] = {0, 1, 2, 0, 3, 4, 5, 0, 6, 7, 8, 0, 9, 10, 11, 0};
  alignas(16) static constexpr uint8_t kNarrow[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0, 0, 0, 0};
  const auto widen = hn::Load(d8, kWiden);
  const auto narrow = hn::Load(d8, kNarrow);
  auto row = [&](const uint8_t* p) { return hn::BitCast(d32, hn::TableLookupBytes(hn::LoadU(d8, p), widen)); };
  auto store = [&](hn::Vec<decltype(d32)> column, uint8_t* p, bool wide) {
    const auto bytes = hn::TableLookupBytes(hn::BitCast(d8, column), narrow);
    if (wide) return hn::StoreU(bytes, d8, p);
    alignas(16) uint8_t part[16];
    hn::Store(bytes, d8, part);
    std::memcpy(p, part, 12);
  };

  // Within a turned row, columns grow with y for 90 degrees and shrink for 270, so the
  // blocks run with y or against it.
  auto tile = [&](int x0, int y0) {
    const int x1 = std::min(x0 + kTurnTile, width), y1 = std::min(y0 + kTurnTile, height);
    int xDone = x0;
    while (xDone + 4 <= x1 && xDone + 6 <= width) xDone += 4;  // 16-byte loads stay inside the row
    const int yDone = y0 + (y1 - y0) / 4 * 4;
    for (int x = x0; x < xDone; x += 4) {
      uint8_t* out[4];
      for (int k = 0; k < 4; ++k)
        out[k] = dst + static_cast<ptrdiff_t>(clockwise ? width - 1 - x - k : x + k) * dstStride;
      auto block = [&](int y) {
        const uint8_t* in = src + static_cast<ptrdiff_t>(y) * srcStride + 3 * x;
        auto r0 = row(in), r1 = row(in + srcStride), r2 = row(in + 2 * srcStride), r3 = row(in + 3 * srcStride);
        if (!clockwise) {  // no std::swap: scalable vectors have no size
          const auto t = r0;
          r0 = r3;
          r3 = t;
          const auto u = r1;
          r1 = r2;
          r2 = u;
        }
        const auto t0 = hn::BitCast(d64, hn::InterleaveLower(d32, r0, r1));
        const auto t1 = hn::BitCast(d64, hn::InterleaveLower(d32, r2, r3));
        const auto t2 = hn::BitCast(d64, hn::InterleaveUpper(d32, r0, r1));
        const auto t3 = hn::BitCast(d64, hn::InterleaveUpper(d32, r2, r3));
        const ptrdiff_t column = 3 * static_cast<ptrdiff_t>(clockwise ? y : height - 4 - y);
        const bool wide = clockwise ? y + 6 <= height : y >= 2;
        store(hn::BitCast(d32, hn::InterleaveLower(d64, t0, t1)), out[0] + column, wide);
        store(hn::BitCast(d32, hn::InterleaveUpper(d64, t0, t1)), out[1] + column, wide);
        store(hn::BitCast(d32, hn::InterleaveLower(d64, t2, t3)), out[2] + column, wide);
        store(hn::BitCast(d32, hn::InterleaveUpper(d64, t2, t3)), out[3] + column, wide);
      };
      if (clockwise)
        for (int y = y0; y < yDone; y += 4) block(y);
      else
        for (int y = yDone - 4; y >= y0; y -= 4) block(y);
    }
    TurnPixels<uint8_t, 3>(src, srcStride, dst, dstStride, width, height, clockwise, x0, x1, y0, y1, xDone, yDone);
  };
  // Tiles follow the same order, so that the bytes a wide store puts past a tile are
  // written again by a later tile.
  const int lastY0 = (height - 1) / kTurnTile * kTurnTile;
  for (int i = 0; i <= lastY0; i += kTurnTile)
    for (int x0 = 0; x0 < width; x0 += kTurnTile) tile(x0, clockwise ? i : lastY0 - i);
#endif
}

}  // namespace kov::imaging::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace kov::imaging {

HWY_EXPORT(TurnRgb8);

namespace {

template <class T>
bool Turn(ImageView<T>& image, uint8_t* scratch, size_t scratchBytes, bool clockwise) {
  if (image.empty()) return true;
  const int width = image.width(), height = image.height(), channels = image.channels();
  const ptrdiff_t stride = image.stride();
  const size_t bytes = static_cast<size_t>(stride) * height * sizeof(T);
  const ptrdiff_t turnedStride = OutputStride<T>(height, channels);
  if (bytes > scratchBytes || static_cast<size_t>(turnedStride) * width * sizeof(T) > scratchBytes) return false;
  std::memcpy(scratch, image.data(), bytes);
  const T* src = reinterpret_cast<const T*>(scratch);
  auto tiles = [&] {
    switch (channels) {
      case 1: return TurnTiles<T, 1>(src, stride, image.data(), turnedStride, width, height, clockwise);
      case 3: return TurnTiles<T, 3>(src, stride, image.data(), turnedStride, width, height, clockwise);
      default: return TurnTiles<T, 4>(src, stride, image.data(), turnedStride, width, height, clockwise);
    }
  };
  if constexpr (sizeof(T) == 1) {
    if (channels == 3)
      HWY_DYNAMIC_DISPATCH(TurnRgb8)(src, stride, image.data(), turnedStride, width, height, clockwise);
    else
      tiles();
  } else {
    tiles();
  }
  image = ImageView<T>(image.data(), height, width, channels, turnedStride);
  return true;
}

bool Interrupted(const OutputStageParams& p) { return p.interrupted && p.interrupted->load(std::memory_order_acquire); }

}  // namespace

RotationWorkspace::RotationWorkspace(uint32_t maxWidth, uint32_t maxHeight, int samplesPerPixel, int bytesPerSample) {
  auto frameBytes = [&](uint32_t w, uint32_t h) {
    const size_t rowBytes = ((static_cast<size_t>(w) * samplesPerPixel * bytesPerSample + 3) / 4) * 4;
    return rowBytes * h;
  };
  bytes_ = std::max(frameBytes(maxWidth, maxHeight), frameBytes(maxHeight, maxWidth));
}

uint8_t* RotationWorkspace::acquire() {
  if (!memory_) memory_.reset(new (std::nothrow) uint8_t[bytes_]);
  return memory_.get();
}

template <class T>
void FlipImage(uint8_t mirrorDirection, ImageView<T> image) {
  if (image.empty()) return;
  if (mirrorDirection & kMirrorRows)
    for (int y = 0; y < image.height(); ++y) MirrorRow(image.row(y), image.width(), image.channels());
  if (mirrorDirection & kFlipRows) FlipRows(image);
}

template <class T>
void Rotate180Image(ImageView<T> image) {
  if (image.empty()) return;
  const int width = image.width(), height = image.height(), channels = image.channels();
  for (int y = 0; y < height / 2; ++y) {
    T* top = image.row(y);
    T* bottom = image.row(height - 1 - y) + static_cast<ptrdiff_t>(width - 1) * channels;
    for (int x = 0; x < width; ++x)
      SwapPixels(top + static_cast<ptrdiff_t>(x) * channels, bottom - x * channels, channels);
  }
  if (height % 2) MirrorRow(image.row(height / 2), width, channels);
}

OutputStageResult OutputStage(const OutputStageParams& p, OutputImages& images, RotationWorkspace& workspace) {
  if (Interrupted(p)) return OutputStageResult::kInterrupted;
  FlipImage(p.mirrorDirection, images.image8);
  FlipImage(p.mirrorDirection, images.image16);

  if (p.pseudoColor) {
    if (Interrupted(p)) return OutputStageResult::kInterrupted;
    if (!images.image8.empty() && p.palette8) PseudoColor(p, *p.palette8, 255, images.image8);
    if (!images.image16.empty() && p.palette16) PseudoColor(p, *p.palette16, SampleMax(p.bitDepth), images.image16);
  }

  if (p.flagWord & kFlagNegative) {
    if (Interrupted(p)) return OutputStageResult::kInterrupted;
    Negative(images.image8, 255);
    Negative(images.image16, SampleMax(p.bitDepth));
  }

  const bool turn90 = p.flagWord & kFlagRotate90;
  const bool turn180 = !turn90 && (p.flagWord & kFlagRotate180);
  const bool turn270 = !turn90 && !turn180 && (p.flagWord & kFlagRotate270);
  if (!turn90 && !turn180 && !turn270) return OutputStageResult::kDone;
  if (Interrupted(p)) return OutputStageResult::kInterrupted;
  if (turn180) {
    Rotate180Image(images.image8);
    Rotate180Image(images.image16);
    return OutputStageResult::kDone;
  }
  uint8_t* scratch = workspace.acquire();
  if (!scratch) return OutputStageResult::kNoScratch;
  // A frame larger than the workspace was made for is left as it is, like one without scratch.
  const bool turned8 = Turn(images.image8, scratch, workspace.bytes(), turn90);
  const bool turned16 = Turn(images.image16, scratch, workspace.bytes(), turn90);
  return turned8 && turned16 ? OutputStageResult::kDone : OutputStageResult::kNoScratch;
}

template void FlipImage(uint8_t, ImageView<uint8_t>);
template void FlipImage(uint8_t, ImageView<uint16_t>);
template void Rotate180Image(ImageView<uint8_t>);
template void Rotate180Image(ImageView<uint16_t>);

}  // namespace kov::imaging
#endif  // HWY_ONCE
