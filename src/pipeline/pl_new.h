// What the creation and the start-up of the pipeline object share: the bits of the
// device's capability word they test and the names and widths of the pixel formats.
#pragma once

#include <cstdint>

#include "base/pixel_format.h"
#include "transport/device_caps.h"

namespace kov::pipeline {

// Bits of the device's capability word (Cam::GetCaps).
namespace device_caps = transport::device_caps;

inline const char* FormatName(uint8_t format) {
  const PixelFormatInfo* f = FindPixelFormat(format);
  return f ? f->name : "bad";
}
inline uint8_t FormatBits(uint8_t format) {
  const PixelFormatInfo* f = FindPixelFormat(format);
  return f ? f->bits : 8;
}

}  // namespace kov::pipeline
