// Bayer mosaics: the four layouts of a 2 x 2 cell, by code, and the four-character
// codes that the library hands out for them.
#pragma once

#include <array>
#include <cstdint>

namespace kov::imaging {

enum Channel : uint8_t { kRed = 0, kGreen = 1, kBlue = 2 };

// Codes 0..3, first row then second row of every cell:
//   0 = G R / B G, 1 = R G / G B, 2 = B G / G R, 3 = G B / R G.
// Any other code means no mosaic (4 marks frames that arrive as RGB).
inline constexpr int kBayerCodes = 4;
inline constexpr uint8_t kNoMosaic = 4;

inline constexpr std::array<std::array<uint8_t, 4>, kBayerCodes> kBayerCells{{
    {kGreen, kRed, kBlue, kGreen},
    {kRed, kGreen, kGreen, kBlue},
    {kBlue, kGreen, kGreen, kRed},
    {kGreen, kBlue, kRed, kGreen},
}};

// The colour of pixel (x, y) of a mosaic with the given code (0..3).
constexpr Channel BayerColor(uint8_t code, int x, int y) {
  return static_cast<Channel>(kBayerCells[code & 3][((y & 1) << 1) | (x & 1)]);
}

// Four-character codes, first character in the lowest byte. Codes 1 and 2 spell their
// layout; 0 and 3 are handed out transposed ("GBRG" for G R / B G), as callers expect.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
inline constexpr uint32_t kFourCCGBRG = FourCC('G', 'B', 'R', 'G');  // code 0
inline constexpr uint32_t kFourCCRGGB = FourCC('R', 'G', 'G', 'B');  // code 1
inline constexpr uint32_t kFourCCBGGR = FourCC('B', 'G', 'G', 'R');  // code 2
inline constexpr uint32_t kFourCCGRBG = FourCC('G', 'R', 'B', 'G');  // code 3
inline constexpr uint32_t kFourCCGrey = FourCC('Y', 'Y', 'Y', 'Y');  // grey data, no mosaic

inline constexpr std::array<uint32_t, kBayerCodes> kBayerFourCC{kFourCCGBRG, kFourCCRGGB, kFourCCBGGR, kFourCCGRBG};

}  // namespace kov::imaging
