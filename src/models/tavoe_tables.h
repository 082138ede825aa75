// The sensor mode tables of the TavoE cameras: writes to the sensor's register pages
// through the bridge (register 0x1000 + page, value register << 8 | data). Both board
// generations send the same six tables, the first as single writes, the V4 board as
// hardware bulk triples.
//
// The sensor's own set-up has 125 writes in this page order: page 0 (26 writes),
// page 1 (2), page 2 (1), page 4 (8), page 5 (42), page 6 (31), page 7 (1), page 10
// (14). Only 55 of them are known here (rows 1-6, 16-18, 21-26, 29, 39-43, 45, 47, 48,
// 65-73, 79, 81-86, 99-101, 103, 105, 107-110 and 112-117); they are sent in their
// order and nothing stands in for the others, so every table is shorter than the
// camera's own (PARTIAL: 55 of 125 rows).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "models/unit.h"
#include "transport/cusb.h"

namespace kov::models::tavoe {

using transport::RegPair;

// The readouts: the 8-bit and wide-sample readouts of the full resolution, each with
// and without low noise, and the two binned resolutions.
enum class ModeTable : uint8_t { Eight, EightLowNoise, Index1, Index2, Wide, WideLowNoise };

// One known row of the set-up with its data byte in each readout.
struct SensorRow {
  uint8_t row;  // from 1, in the sensor's order
  uint8_t page;
  uint8_t reg;
  uint8_t eight, eightLowNoise, index1, index2, wide, wideLowNoise;
};

// Most rows are the same in every readout but the wide ones.
constexpr SensorRow Row(uint8_t row, uint8_t page, uint8_t reg, uint8_t base, uint8_t wide, uint8_t wideLowNoise) {
  return {row, page, reg, base, base, base, base, wide, wideLowNoise};
}

inline constexpr SensorRow kRows[] = {
    // Page 0.
    {1, 0, 0x01, 0x00, 0x01, 0x05, 0x07, 0x00, 0x01},
    Row(2, 0, 0x02, 0x54, 0x80, 0x80),
    Row(3, 0, 0x0E, 0x18, 0x18, 0x18),
    Row(4, 0, 0x27, 0x06, 0x06, 0x06),
    Row(5, 0, 0x28, 0x00, 0x00, 0x00),
    {6, 0, 0x2A, 0x0A, 0x0A, 0x04, 0x04, 0x0A, 0x0A},
    Row(16, 0, 0x69, 0x00, 0x30, 0x30),
    Row(17, 0, 0x6C, 0x22, 0xE6, 0xE6),
    Row(18, 0, 0x6D, 0x01, 0x00, 0x00),
    Row(21, 0, 0xD6, 0x53, 0x58, 0x58),
    Row(22, 0, 0xD8, 0x53, 0x58, 0x58),
    Row(23, 0, 0xDB, 0x5A, 0x60, 0x60),
    Row(24, 0, 0xDD, 0x5A, 0x60, 0x60),
    Row(25, 0, 0xDF, 0x00, 0x01, 0x01),
    Row(26, 0, 0xE2, 0x88, 0x22, 0x22),
    // Page 2.
    {29, 2, 0xD3, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01},
    // Page 5.
    Row(39, 5, 0x0F, 0x59, 0x5A, 0x5A),
    Row(40, 5, 0x12, 0xBF, 0x70, 0x70),
    Row(41, 5, 0x13, 0xBF, 0x70, 0x70),
    Row(42, 5, 0x14, 0xBF, 0x70, 0x70),
    Row(43, 5, 0x15, 0x00, 0x01, 0x01),
    Row(45, 5, 0x17, 0x50, 0x5A, 0x5A),
    Row(47, 5, 0x1F, 0x5F, 0x69, 0x69),
    Row(48, 5, 0x53, 0x7B, 0x85, 0x85),
    Row(65, 5, 0x74, 0x0F, 0x02, 0x02),
    Row(66, 5, 0x75, 0x0F, 0x02, 0x02),
    Row(67, 5, 0x76, 0x0F, 0x02, 0x02),
    Row(68, 5, 0x77, 0x0F, 0x02, 0x02),
    Row(69, 5, 0x81, 0x04, 0x00, 0x00),
    Row(70, 5, 0x82, 0x24, 0x16, 0x16),
    Row(71, 5, 0x83, 0x24, 0x16, 0x16),
    Row(72, 5, 0x84, 0x24, 0x16, 0x16),
    Row(73, 5, 0x85, 0x24, 0x16, 0x16),
    Row(79, 5, 0x9A, 0x04, 0x00, 0x00),
    // Page 6.
    Row(81, 6, 0x03, 0x4B, 0x50, 0x50),
    Row(82, 6, 0x05, 0x4B, 0x50, 0x50),
    Row(83, 6, 0x2A, 0x81, 0x8B, 0x8B),
    Row(84, 6, 0x2C, 0x52, 0x34, 0x34),
    Row(85, 6, 0x30, 0x7F, 0x89, 0x89),
    Row(86, 6, 0x32, 0x52, 0x34, 0x34),
    Row(99, 6, 0x46, 0x7B, 0x85, 0x85),
    Row(100, 6, 0x4A, 0x7B, 0x85, 0x85),
    Row(101, 6, 0x6D, 0x00, 0x11, 0x11),
    Row(103, 6, 0x70, 0x00, 0x11, 0x11),
    Row(105, 6, 0x73, 0x00, 0x11, 0x11),
    Row(107, 6, 0x76, 0x00, 0x11, 0x11),
    Row(108, 6, 0x77, 0x11, 0x11, 0x33),
    Row(109, 6, 0x7E, 0x04, 0x00, 0x00),
    Row(110, 6, 0x8A, 0x88, 0x22, 0x22),
    // Page 10.
    Row(112, 10, 0x2F, 0x95, 0x8F, 0x95),
    Row(113, 10, 0x30, 0x00, 0x01, 0x00),
    Row(114, 10, 0x31, 0x95, 0x8F, 0x95),
    Row(115, 10, 0x32, 0x00, 0x01, 0x00),
    Row(116, 10, 0x36, 0x95, 0x8F, 0x95),
    Row(117, 10, 0x37, 0x00, 0x01, 0x00),
};
inline constexpr size_t kKnownRows = std::size(kRows);
inline constexpr uint32_t kSensorRows = 125;  // the sensor's own set-up

constexpr uint8_t DataOf(const SensorRow& r, ModeTable t) {
  switch (t) {
    case ModeTable::Eight: return r.eight;
    case ModeTable::EightLowNoise: return r.eightLowNoise;
    case ModeTable::Index1: return r.index1;
    case ModeTable::Index2: return r.index2;
    case ModeTable::Wide: return r.wide;
    case ModeTable::WideLowNoise: return r.wideLowNoise;
  }
  return r.eight;
}

constexpr RegPair Write(const SensorRow& r, ModeTable t) {
  return {static_cast<uint16_t>(0x1000 + r.page), static_cast<uint16_t>(r.reg << 8 | DataOf(r, t))};
}

// A table's known rows as bridge writes. The first generation's binned table at
// index 2 leads with the resolution write once more (the bridge register 0x2000).
template <ModeTable T, bool ResolutionLead>
constexpr auto Build() {
  constexpr size_t lead = ResolutionLead ? 1 : 0;
  std::array<RegPair, kKnownRows + lead> out{};
  if constexpr (ResolutionLead) out[0] = {0x2000, 2};
  for (size_t i = 0; i < kKnownRows; ++i) out[lead + i] = Write(kRows[i], T);
  return out;
}

inline constexpr auto kEightPairs = Build<ModeTable::Eight, false>();
inline constexpr auto kEightLowNoisePairs = Build<ModeTable::EightLowNoise, false>();
inline constexpr auto kIndex1Pairs = Build<ModeTable::Index1, false>();
inline constexpr auto kIndex2Pairs = Build<ModeTable::Index2, false>();
inline constexpr auto kIndex2FirstGenPairs = Build<ModeTable::Index2, true>();
inline constexpr auto kWidePairs = Build<ModeTable::Wide, false>();
inline constexpr auto kWideLowNoisePairs = Build<ModeTable::WideLowNoise, false>();

inline constexpr RegisterTable kEight{kEightPairs, kSensorRows};
inline constexpr RegisterTable kEightLowNoise{kEightLowNoisePairs, kSensorRows};
inline constexpr RegisterTable kIndex1{kIndex1Pairs, kSensorRows};
inline constexpr RegisterTable kIndex2{kIndex2Pairs, kSensorRows};
inline constexpr RegisterTable kIndex2FirstGen{kIndex2FirstGenPairs, kSensorRows + 1};
inline constexpr RegisterTable kWide{kWidePairs, kSensorRows};
inline constexpr RegisterTable kWideLowNoise{kWideLowNoisePairs, kSensorRows};

static_assert(kEight.partial() && kIndex2FirstGen.partial());
static_assert(kEightPairs[0].reg == 0x1000 && kEightPairs[0].value == 0x0100 && kEightPairs[1].value == 0x0254);
static_assert(kIndex2FirstGenPairs[1].value == 0x0107 && kWideLowNoisePairs[kKnownRows - 6].value == 0x2F95);

}  // namespace kov::models::tavoe
