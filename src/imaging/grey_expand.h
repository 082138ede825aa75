// Grey expansion: for a monochrome sensor, the stage that first writes the output
// image, as the demosaic does for a colour one. Exists for uint8_t and uint16_t.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/image_view.h"
#include "imaging/demosaic.h"
#include "imaging/user_hooks.h"

namespace kov::imaging {

// What the expansion reads of the pipeline object.
struct GreyExpandParams {
  uint32_t still = 0;  // handed to the process hook only
  int32_t pixelFormat = 0;
  ProcessHook processHook;
  DemosaicHook demosaicHook;                        // when set, it writes the output instead of this stage
  const std::atomic<uint8_t>* interrupt = nullptr;  // as the demosaic's
};

// Tells the process hook (stage 68, "YYYY"), then either hands the frame to the
// demosaic hook or copies every grey sample of src, unchanged, into samples 0..2 of
// its output pixel (sample 0 alone with 1 sample per pixel; a fourth sample becomes
// 0). dst.image has src's size and 1, 3 or 4 samples per pixel; its row padding is
// not written. dst.bitDepth is what the demosaic hook is told. Nothing more is done
// once the interrupt reads raised.
template <class T>
void MonoToOutput(const GreyExpandParams& params, ImageView<const T> src, const DemosaicOutput<T>& dst);

}  // namespace kov::imaging
