// The still chain: one captured still frame into the caller's output image, in one
// pass on the calling thread. It runs the stages of the video bodies over the whole
// frame, in its own order, with no stripe workers.
#pragma once

#include <cstdint>

#include "pipeline/pl_engine.h"

namespace kov::pipeline {

class PlBase;

// Turns raw (width x height samples, one per pixel, rows without padding; RGB input is
// already in the output buffer and raw is then that buffer) into output, laid out for
// outputBits: 24 "rgb24", 32 "rgb32", 8 "gray8" (8-bit samples) or 48 "rgb48", 64
// "rgb64", 16 "gray16" (16-bit samples; the 16-bit object only). raw is changed in
// place. Rows padded to 4 bytes, bottom-up unless the object keeps source order.
// False when the still is to be dropped: an output size the object cannot make, no
// memory for the working image or the rotation ("oom"), or an interrupt.
// The object holds everything the chain reads; front is accepted for callers that pass
// the pipeline front and is not used.
template <class T>
bool StillChain(PLEngine<T>& engine, T* raw, uint8_t* output, uint32_t outputBits, int32_t width, int32_t height,
                const PlBase* front = nullptr);

}  // namespace kov::pipeline
