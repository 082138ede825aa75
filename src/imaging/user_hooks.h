// The application's hooks into frame processing: plain function pointers with a
// context, called synchronously on the thread that processes the frame. Their results
// are ignored; a null function means no hook.
#pragma once

#include <cstdint>

namespace kov::imaging {

// Stage codes handed to the process hook.
inline constexpr int32_t kStageOutputWritten = 68;  // the output image is about to be first written
inline constexpr int32_t kStageStillEntry = 70;     // a still enters its processing chain

// Told before a stage reads the raw frame; fourcc is always "YYYY".
using ProcessHookFn = int32_t (*)(int32_t stage, uint32_t still, uint32_t fourcc, int32_t width, int32_t height,
                                  const void* src, int32_t pixelFormat, void* ctx);
struct ProcessHook {
  ProcessHookFn fn = nullptr;
  void* ctx = nullptr;
};

// Takes the whole demosaic over: fills dst in the output layout from the mosaic src.
using DemosaicHookFn = int32_t (*)(uint32_t fourcc, int32_t width, int32_t height, const void* src, void* dst,
                                   int32_t bitDepth, void* ctx);
struct DemosaicHook {
  DemosaicHookFn fn = nullptr;
  void* ctx = nullptr;
};

}  // namespace kov::imaging
