// The standalone deBayer: the bilinear demosaic with the blue-first colour order and
// bottom-up rows, the grey expansion and the packed 4:2:2 conversion.
#include "imaging/debayer.h"

#include <cstddef>

#include "imaging/yuv.h"

namespace kov::imaging {
namespace {

static_assert(kDeBayerColorIndex == ColorIndex{1, 0, 2, 1, 2, 1, 1, 0, 0, 1, 1, 2, 1, 2, 0, 1});

// The Bayer code that each recognised four-character code names; codes 0 and 3 are
// the transposed layouts that the library hands out for them.
uint8_t BayerCodeOf(uint32_t fourcc) {
  switch (fourcc) {
    case kFourCCRGGB: return 1;
    case kFourCCBGGR: return 2;
    case kFourCCGRBG: return 3;
    default: return 0;  // "GBRG" and every unrecognised code
  }
}

template <class T>
DemosaicOutput<T> BottomUp(void* dst, int32_t width, int32_t height, int spp, int outBits, int bitDepth) {
  const ptrdiff_t stride = static_cast<ptrdiff_t>(DeBayerPitch(width, outBits)) / static_cast<ptrdiff_t>(sizeof(T));
  return {ImageView<T>(static_cast<T*>(dst), width, height, spp, stride), false, bitDepth};
}

Status DemosaicToBytes(uint8_t code, int32_t width, int32_t height, const void* src, void* dst, uint8_t outBits) {
  if (outBits != 24 && outBits != 32) return kInvalidArg;
  const ImageView<const uint8_t> mosaic(static_cast<const uint8_t*>(src), width, height);
  DemosaicBilinear(code, kDeBayerColorIndex, mosaic, BottomUp<uint8_t>(dst, width, height, outBits / 8, outBits, 8));
  return kOk;
}

Status DemosaicToWords(uint8_t code, int32_t width, int32_t height, const void* src, void* dst, uint8_t inBits,
                       uint8_t outBits) {
  const ImageView<const uint16_t> mosaic(static_cast<const uint16_t*>(src), width, height);
  switch (outBits) {
    case 48:
    case 64:
      DemosaicBilinear(code, kDeBayerColorIndex, mosaic,
                       BottomUp<uint16_t>(dst, width, height, outBits / 16, outBits, inBits));
      return kOk;
    case 24:
    case 32: break;
    default: return kInvalidArg;
  }

  // Narrowing: the top 8 of inBits bits of each sample, in one pass. The fourth byte
  // of a 32-bit pixel becomes 0.
  const DemosaicOutput<uint8_t> out = BottomUp<uint8_t>(dst, width, height, outBits / 8, outBits, 8);
  DemosaicBilinearNarrow(code, kDeBayerColorIndex, mosaic, out, inBits);
  if (outBits == 32)
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* row = out.image.row(y);
      for (int32_t x = 0; x < width; ++x) row[static_cast<ptrdiff_t>(x) * 4 + 3] = 0;
    }
  return kOk;
}

// Each grey sample into the three colour samples of its pixel, and 0 into a fourth.
template <class In, class Out, class Convert>
void ExpandGrey(int32_t width, int32_t height, const void* src, void* dst, int spp, uint8_t outBits, Convert convert) {
  const ptrdiff_t pitch = static_cast<ptrdiff_t>(DeBayerPitch(width, outBits));
  const In* in = static_cast<const In*>(src);
  for (int32_t y = 0; y < height; ++y) {
    Out* out = reinterpret_cast<Out*>(static_cast<uint8_t*>(dst) + y * pitch);
    for (int32_t x = 0; x < width; ++x, ++in, out += spp) {
      const Out v = convert(*in);
      out[0] = out[1] = out[2] = v;
      if (spp == 4) out[3] = 0;
    }
  }
}

Status Grey(int32_t width, int32_t height, const void* src, void* dst, uint8_t inBits, uint8_t outBits) {
  if (inBits <= 8) {
    if (outBits != 24 && outBits != 32) return kInvalidArg;
    ExpandGrey<uint8_t, uint8_t>(width, height, src, dst, outBits / 8, outBits, [](uint8_t s) { return s; });
    return kOk;
  }
  if (inBits >= 16) return kInvalidArg;
  const int shift = inBits - 8;
  switch (outBits) {
    case 24:
    case 32:
      ExpandGrey<uint16_t, uint8_t>(width, height, src, dst, outBits / 8, outBits,
                                    [shift](uint16_t s) { return static_cast<uint8_t>(s >> shift); });
      return kOk;
    case 48:
    case 64:
      ExpandGrey<uint16_t, uint16_t>(width, height, src, dst, outBits / 16, outBits, [](uint16_t s) { return s; });
      return kOk;
    default: return kInvalidArg;
  }
}

}  // namespace

Status DeBayer(uint32_t fourcc, int32_t width, int32_t height, const void* src, void* dst, uint8_t inBits,
               uint8_t outBits) {
  if (!src || !dst) return kPointer;
  if (width < 1 || height < 1) return kInvalidArg;

  if (fourcc == kFourCCYuy2 || fourcc == kFourCCYuyv) {
    // Pairs of pixels: a lone pixel has no chroma partner and is not converted.
    if (static_cast<int64_t>(width) * height < 2) return kInvalidArg;
    Uyvy2Rgb24(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), width, height);
    return kOk;
  }
  if (fourcc == kFourCCMono || fourcc == kFourCCGrey) return Grey(width, height, src, dst, inBits, outBits);

  if (width < 4 || height < 4) return kInvalidArg;
  const uint8_t code = BayerCodeOf(fourcc);
  if (inBits == 8) return DemosaicToBytes(code, width, height, src, dst, outBits);
  if (inBits >= 9 && inBits <= 16) return DemosaicToWords(code, width, height, src, dst, inBits, outBits);
  return kInvalidArg;
}

}  // namespace kov::imaging
