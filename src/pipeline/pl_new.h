// What the creation and the start-up of the pipeline object share: the bits of the
// device's capability word they test and the names and widths of the pixel formats.
#pragma once

#include <cstdint>

#include "base/pixel_format.h"

namespace kov::pipeline {

// Bits of the device's capability word (Cam::GetCaps).
namespace device_caps {
inline constexpr uint64_t kNoIdentityGamma = 1ull << 2;  // the camera needs no identity gamma
inline constexpr uint64_t kCameraSharpening = 1ull << 3;
inline constexpr uint64_t kTailLight = 1ull << 4;
inline constexpr uint64_t kDenoise = 1ull << 5;
inline constexpr uint64_t kExpoBoth = 1ull << 7;  // exposure and gain in one call; AE percent
inline constexpr uint64_t kAntiShutter = 1ull << 8;
inline constexpr uint64_t kGlobalReset = 1ull << 10;
inline constexpr uint64_t kReadoutMode = 1ull << 13;
inline constexpr uint64_t kHdr = 1ull << 14;
inline constexpr uint64_t kDefectHw = 1ull << 16;
inline constexpr uint64_t kCameraBlackBalance = 1ull << 17;
inline constexpr uint64_t kBit21 = 1ull << 21;
inline constexpr uint64_t kZeroOffset = 1ull << 22;  // the camera removes the zero offset itself
inline constexpr uint64_t kShutterTrigger = 1ull << 25;
inline constexpr uint64_t kDynamicDefect = 1ull << 33;
inline constexpr uint64_t kHardwareAe = 1ull << 34;
}  // namespace device_caps

inline const char* FormatName(uint8_t format) {
  const PixelFormatInfo* f = FindPixelFormat(format);
  return f ? f->name : "bad";
}
inline uint8_t FormatBits(uint8_t format) {
  const PixelFormatInfo* f = FindPixelFormat(format);
  return f ? f->bits : 8;
}

}  // namespace kov::pipeline
