// The GPS block that a camera with a GPS receiver appends to its frame trailer: the
// UTC times of the exposure's start and end and the receiver's position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/frame_info.h"

namespace kov::models {

// The long trailer: the common 64 bytes, then the GPS block.
inline constexpr size_t kGpsTrailerBytes = 132;

// Fills the GPS fields of the frame information from a 132-byte trailer and sets
// kFrameGpsValid, unless the trailer says it holds no GPS data. Without a position
// (satellite bytes 21, 21) only the times are filled. Digits are byte values 0 to 9;
// the hemisphere and sign marks are ASCII.
void ReadGpsBlock(std::span<const uint8_t, kGpsTrailerBytes> trailer, FrameInfo& info);

// The receiver's altitude field (six bytes, the tail of a right-aligned text such as
// ",M,-12.5") in millimetres; 0 for a form it cannot take.
int32_t GpsAltitudeMm(std::span<const uint8_t, 6> field);

}  // namespace kov::models
