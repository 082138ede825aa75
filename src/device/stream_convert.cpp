/*
 * Settles the bit depth of a pull and copies the frame into the caller's buffer. CheckBits judges
 * the requested depth against the mode as narrowed for the pixel format, and CopyImage relies on
 * its outcome: it takes the effective mode and a depth other than 0. Layouts that match go over in
 * one block, others by row or by sample. CopyRaw handles unprocessed data, whose source rows carry
 * no padding. No state is kept between calls.
 */
#include "device/stream_convert.h"

#include <cstring>

#include "base/log.h"

namespace kov::device {

namespace {

bool EightBitFormat(uint8_t f) {
  // RAW8, YUV411, VUYY, YUV444, RGB888, GMCY8, UYVY
  return f == 0 || f == 5 || f == 6 || f == 7 || f == 8 || f == 9 || f == 11;
}

int ComponentsOfMode(uint8_t mode) {
  switch (mode) {
    case 0:
    case 1: return 3;
    case 2:
    case 5: return 4;
    default: return 1;
  }
}

bool WideMode(uint8_t mode) { return mode == 1 || mode == 4 || mode == 5; }

}  // namespace

// Formats of wider samples keep their mode. For RGB888, mode 5 (64 bits) becomes 2 (32 bits),
// while modes without a narrower partner pass unchanged.
uint8_t EffectiveMode(uint8_t mode, uint8_t pixelFormat) {
  if (!EightBitFormat(pixelFormat)) return mode;
  switch (mode) {
    case 1: return 0;
    case 4: return 3;
    case 5: return 2;
    default: return mode;
  }
}

uint16_t BitsOfMode(uint8_t mode) {
  static constexpr uint16_t kBits[6] = {24, 48, 32, 8, 16, 64};
  return mode < 6 ? kBits[mode] : 0;
}

uint32_t RawBytesPerPixel(uint8_t pixelFormat) {
  if (pixelFormat == 0 || pixelFormat == 9) return 1;
  if (pixelFormat == 7 || pixelFormat == 8) return 3;
  return 2;
}

Status CheckBits(uint8_t mode, uint8_t pixelFormat, int& bits) {
  const uint8_t e = EffectiveMode(mode, pixelFormat);
  // A depth of 0 is replaced through the reference, so the caller can pass the result on to the
  // copy. A mode above 5 has no depth of its own and is refused.
  if (bits == 0) {
    if (e > 5) {
      KOV_LOG(Error, "%s: invalidarg, e = %u", "CheckBits", e);
      return kInvalidArg;
    }
    bits = BitsOfMode(e);
    return kOk;
  }
  if (bits == 16 || bits == 48 || bits == 64) return kOk;
  if (bits == 8 || bits == 24 || bits == 32) {
    // Depths of 8 bits per sample need a source of 8-bit samples, because CopyImage narrows by a
    // plain cast that would keep just the low byte.
    if (e == 0 || e == 2 || e == 3) return kOk;
    KOV_LOG(Error, "%s: invalidarg, e = %u, bits = %d", "CheckBits", e, bits);
    return kInvalidArg;
  }
  KOV_LOG(Error, "%s: invalidarg, bits = %d", "CheckBits", bits);
  return kInvalidArg;
}

namespace {

// Reads component c of pixel x as a plain value (bytes or 16-bit samples).
inline uint32_t Sample(const uint8_t* row, uint8_t mode, uint32_t x, int c) {
  const int n = ComponentsOfMode(mode);
  // A component the source lacks is read from component 0.
  const int k = c < n ? c : 0;
  if (WideMode(mode)) {
    uint16_t v;
    std::memcpy(&v, row + (static_cast<size_t>(x) * n + k) * 2, 2);
    return v;
  }
  return row[static_cast<size_t>(x) * n + k];
}

}  // namespace

Status CopyImage(const uint8_t* src, uint8_t mode, uint32_t width, uint32_t height, uint8_t* dst, int bits,
                 int rowPitch) {
  const size_t rowBytes = (static_cast<size_t>(width) * bits) / 8;
  size_t pitch;
  // For 5 pixels of 24 bits a row is 15 bytes: a rowPitch of 0 gives 16, -1 gives 15, and 14 is
  // refused.
  if (rowPitch == 0) {
    pitch = Stride(width, bits);
  } else if (rowPitch == -1) {
    pitch = rowBytes;
  } else if (rowPitch < 0 || static_cast<size_t>(rowPitch) < rowBytes) {
    KOV_LOG(Error, "%s: bad, rowpitch = %d", "pullbuffer", rowPitch);
    return kInvalidArg;
  } else {
    pitch = static_cast<size_t>(rowPitch);
  }
  const size_t srcPitch = Stride(width, BitsOfMode(mode));
  const bool same = bits == BitsOfMode(mode);
  // The block copy includes the padding of the last row, so the destination must hold the full
  // pitch times the height.
  if (same && pitch == srcPitch) {
    std::memcpy(dst, src, srcPitch * height);
    return kOk;
  }
  // Components per output pixel: 48 and 64 bits give 3 and 4 of 16 bits, 24 and 32 give 3 and 4 of
  // 8 bits, and 8 and 16 give one.
  const int outComponents = bits / 16 >= 3 ? bits / 16 : (bits == 16 ? 1 : bits / 8);
  const bool wideOut = bits == 16 || bits == 48 || bits == 64;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + srcPitch * y;
    uint8_t* d = dst + pitch * y;
    if (same) {
      std::memcpy(d, s, rowBytes);
      continue;
    }
    for (uint32_t x = 0; x < width; ++x) {
      // The fourth component is written only when the source has one of its own
      // or the destination is 32 bits from rgb24.
      const int written = (outComponents == 4) ? (ComponentsOfMode(mode) == 4 && bits == 32 ? 4 : 3) : outComponents;
      for (int c = 0; c < written; ++c) {
        // A gray source repeats its one sample in each colour. Widening does not scale: 255 stays
        // 255 in 16 bits.
        const uint32_t v = Sample(s, mode, x, ComponentsOfMode(mode) == 1 ? 0 : c);
        if (wideOut) {
          const auto w = static_cast<uint16_t>(v);
          std::memcpy(d + (static_cast<size_t>(x) * outComponents + c) * 2, &w, 2);
        } else {
          d[static_cast<size_t>(x) * outComponents + c] = static_cast<uint8_t>(v);
        }
      }
      if (bits == 32 && mode == 0) d[static_cast<size_t>(x) * 4 + 3] = 0;
    }
  }
  return kOk;
}

// Unlike in CopyImage, a rowPitch of 0 means packed here, just as -1 does: 5 pixels of one byte
// take 5 bytes, not 8.
Status CopyRaw(const uint8_t* src, uint8_t pixelFormat, uint32_t width, uint32_t height, uint8_t* dst, int rowPitch) {
  const size_t rowBytes = static_cast<size_t>(width) * RawBytesPerPixel(pixelFormat);
  size_t pitch = rowBytes;
  if (rowPitch != 0 && rowPitch != -1) {
    if (rowPitch < 0 || static_cast<size_t>(rowPitch) < rowBytes) {
      KOV_LOG(Error, "%s: bad, rowpitch = %d", "pullbuffer", rowPitch);
      return kInvalidArg;
    }
    pitch = static_cast<size_t>(rowPitch);
  }
  if (pitch == rowBytes) {
    std::memcpy(dst, src, rowBytes * height);
    return kOk;
  }
  for (uint32_t y = 0; y < height; ++y) std::memcpy(dst + pitch * y, src + rowBytes * y, rowBytes);
  return kOk;
}

}  // namespace kov::device
