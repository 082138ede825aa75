// The sensor register sequences of the MiroA cameras: (register, value) pairs sent one
// by one through the sensor port, register 0xFFFF being a pause in milliseconds. All
// four models take the same sequences.
#pragma once

#include <cstdint>

#include "models/unit.h"
#include "transport/cusb.h"

namespace kov::models::miroa {

using transport::kPauseRegister;
using transport::RegPair;

// The initialisation after a sensor reset: two blocks of 39 and 47 registers, each
// followed by a 5 ms pause. Only the leading and trailing rows of each block are
// known; the middle rows of both blocks are missing here, so this sequence is
// shorter than the camera's own (PARTIAL: 23 of 88 rows).
inline constexpr RegPair kInitPairs[] = {
    // First block, registers 0x3011 to 0x33B9: its first ten rows ...
    {0x3011, 0x00},
    {0x301B, 0x00},
    {0x3037, 0x08},
    {0x3038, 0x00},
    {0x3039, 0x00},
    {0x30AD, 0x49},
    {0x30AF, 0x54},
    {0x30B0, 0x33},
    {0x30B3, 0x0A},
    {0x30C4, 0x30},
    // ... and its last three.
    {0x33B4, 0xFE},
    {0x33B5, 0x06},
    {0x33B9, 0x00},
    {kPauseRegister, 5},
    // Second block, registers 0x310C to 0x33DA: its first three rows ...
    {0x310C, 0x01},
    {0x33BE, 0x21},
    {0x33BF, 0x21},
    // ... and its last five.
    {0x33D6, 0x10},
    {0x33D7, 0x0F},
    {0x33D8, 0x0E},
    {0x33D9, 0x0C},
    {0x33DA, 0x06},
    {kPauseRegister, 5},
};
inline constexpr RegisterTable kInit{kInitPairs, 88};

inline constexpr RegPair kCommonPairs[] = {
    {0x3007, 0x01}, {0x3004, 0x00}, {0x3059, 0x02}, {0x3066, 0x06},
    {0x301B, 0x1E}, {0x3015, 0x00}, {0x3016, 0x00}, {0x3018, 0x00},
};
inline constexpr RegisterTable kCommon{kCommonPairs, 8};

// The read-out of the full resolution and of the 2 x 2 binned one.
inline constexpr RegPair kFullPairs[] = {{0x300E, 0x00}, {0x300F, 0x00}, {0x3010, 0x00}, {0x3101, 0x30}};
inline constexpr RegisterTable kFull{kFullPairs, 4};

inline constexpr RegPair kBinnedPairs[] = {{0x300E, 0x23}, {0x300F, 0x00}, {0x3010, 0x01},
                                           {0x300D, 0x05}, {0x3059, 0x02}, {0x3101, 0x30}};
inline constexpr RegisterTable kBinned{kBinnedPairs, 6};

static_assert(kInit.partial() && !kCommon.partial() && !kFull.partial() && !kBinned.partial());

}  // namespace kov::models::miroa
