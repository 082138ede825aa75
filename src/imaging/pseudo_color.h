// Pseudo-colour palettes: a grey value per pixel becomes three palette entries. The
// choice is 0 (off), 1..27 (a stock colour map) or -1 (a gradient between two colours
// that the application gave).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "imaging/value_table.h"

namespace kov::imaging {

inline constexpr int kPseudoCustom = -1;
inline constexpr int kPseudoOff = 0;
inline constexpr int kPseudoMapCount = 27;

// A colour the application gave: red in bits 0..7, green 8..15, blue 16..23, and
// bit 31 once it was set.
inline constexpr uint32_t kPseudoColorGiven = 0x80000000;

using ColorStop = std::array<float, 3>;  // red, green, blue in [0, 1]

struct ColorMap {
  const char* name;
  std::span<const ColorStop> stops;  // at evenly spaced palette positions
};

// The stock map for choice 1..27.
const ColorMap& StockColorMap(int choice);

// Red, green and blue palettes.
struct Palette8 {
  std::array<std::array<uint8_t, 256>, 3> channel{};
};
struct Palette16 {
  std::array<ValueTable<uint16_t>, 3> channel{};  // first 2^bitDepth entries used
};

struct PseudoParams {
  int choice = kPseudoOff;
  uint32_t start = 0;  // gradient colours as above
  uint32_t end = 0;
  uint8_t outSamplesPerPixel = 3;
  uint8_t bitDepth = 8;  // of the 16-bit palettes
};

// Builds the palettes of the choice: the 8-bit ones always, the 16-bit ones too when
// `wide` is given. Answers whether pseudo colour is in force; when not, the palettes
// keep their contents.
bool CalcPseudoColor(const PseudoParams& params, Palette8& palette, Palette16* wide);

void GradientPalette(const std::array<double, 3>& start, const std::array<double, 3>& end, Palette8& palette);
void StopPalette8(std::span<const ColorStop> stops, Palette8& palette);
// `count` entries (2..65536) scaled to maxValue.
void StopPalette16(std::span<const ColorStop> stops, size_t count, uint16_t maxValue, Palette16& palette);

}  // namespace kov::imaging
