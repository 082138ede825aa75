// The two kinds of frame buffer that the stream moves: a front buffer holds one raw
// frame as the camera sent it, a back buffer one processed image for the application.
// The stream owns their memory; the pipeline fills and reads them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/frame_info.h"

namespace kov::pipeline {

struct PixelRect {
  uint32_t left;
  uint32_t top;
  uint32_t right;
  uint32_t bottom;
  constexpr uint32_t width() const { return right - left; }
  constexpr uint32_t height() const { return bottom - top; }
};

struct FrontBuffer {
  uint8_t pixelFormat = 0;  // 0..20
  uint8_t roi = 0;          // the delivered region is smaller than the resolution
  uint8_t window = 0;       // the sensor's readout window is smaller than the resolution
  uint8_t still = 0;        // the buffer holds a still frame
  uint8_t status = 0;
  uint8_t skip = 0;           // high nibble of the device's bin/skip byte
  uint8_t bin = 0;            // low nibble
  uint8_t softBinMethod = 0;  // 0, 64 or 128
  uint8_t softBinFactor = 1;  // 1 = off, 2..8
  PixelRect roiRect{};
  PixelRect windowRect{};
  uint8_t* data = nullptr;      // the frame's first sample
  uint8_t* baseData = nullptr;  // the start of the block
  size_t capacity = 0;          // bytes from baseData
  uint32_t trailerBytes = 0;    // set by the unit's frame read before the frame size is computed
  FrameInfo info{};
};

struct BackBuffer {
  uint8_t* data = nullptr;  // the application's layout: rows top-down unless it asked otherwise
  size_t capacity = 0;
  uint8_t* data16 = nullptr;  // the 16-bit output of wide stills, or null
  size_t capacity16 = 0;
  uint32_t bytes = 0;  // bytes written
  FrameInfo info{};
  FrontBuffer* source = nullptr;  // a still's raw frame, which the pipeline fills
};

}  // namespace kov::pipeline
