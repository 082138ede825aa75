// Flat-field gains and dark samples applied to 16-bit samples in one pass.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kov::imaging {

// out[i] = max(min((gain[i] * in[i]) >> 12, maxSample) - dark[i], 0) for n samples:
// gains count 4096 as unity, maxSample is at most 65535. in and out may be the same.
void FlatThenDarkRow(const uint16_t* in, const uint32_t* gain, const uint16_t* dark, uint16_t* out, size_t n,
                     uint32_t maxSample);

}  // namespace kov::imaging
