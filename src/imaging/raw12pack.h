// Unpacking of 12-bit samples packed two to three bytes, in place, into one 16-bit
// sample per pixel in host byte order. The trailer that follows the packed data (at
// the next multiple of 16 bytes) is moved to follow the unpacked data.
#pragma once

#include <cstdint>

namespace kov::imaging {

// The bytes that the buffer must hold: the larger of the two layouts, plus the trailer.
uint64_t Raw12PackBufferBytes(int width, int height, uint32_t trailerLen);

// Group g of bytes b0, b1, b2 holds samples 2g = b0 | (b1 & 0x0F) << 8 and
// 2g + 1 = (b1 >> 4) | b2 << 4. width x height is even; nothing is done for a size
// below 1.
void UnpackRaw12Pack(uint8_t* buf, uint32_t trailerLen, int width, int height);

}  // namespace kov::imaging
