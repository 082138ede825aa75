// Tone curves: the fixed curve stored in the library (tone mapping 1), the computed
// filmic curve with sRGB encoding (tone mapping 2), the application's own curve, and
// the choice of the table that the tone stage reads.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "imaging/value_table.h"

namespace kov::imaging {

// Bits of the pipeline's flag word that select the tone mapping; with both set the
// fixed curve wins.
inline constexpr uint32_t kToneFixedFlag = 0x80;
inline constexpr uint32_t kToneFilmicFlag = 0x100;

// The fixed curve for 8-bit samples.
extern const std::array<uint8_t, 256> kFixedToneTable8;
// The fixed curve for 16-bit samples: 65536 entries, monotone, built on first use.
// Its entries at 257 i, shifted right by 8, are the 8-bit curve.
const ValueTable<uint16_t>& FixedToneTable16();

// The computed curve of maxValue + 1 entries (maxValue 255 or 2^bits - 1).
void FilmicToneCurve(std::span<uint8_t> table);
void FilmicToneCurve(std::span<uint16_t> table);

// What the tone tables are built from: the pipeline's bit depth, its flag word and
// the application's 16-bit curve (65536 entries, or null).
struct ToneInputs {
  uint8_t bitDepth = 8;
  uint32_t flagWord = 0;
  const uint16_t* curve16 = nullptr;
};

// The tables that the tone stage may read besides the application's and the fixed ones.
struct ToneTables {
  ValueTable<uint8_t> map8{};
  ValueTable<uint16_t> map16{};
};

// Rebuilds the tables that the inputs call for; the others keep their contents.
void CalcToneMapLut(const ToneInputs& in, ToneTables& tables);

// The table that the tone stage applies, or null for no stage.
const uint8_t* ToneTable8(const uint8_t* curve8, uint32_t flagWord, const ToneTables& tables);
const uint16_t* ToneTable16(const ToneInputs& in, const ToneTables& tables);

}  // namespace kov::imaging
