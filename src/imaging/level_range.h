// Level-range tables: each channel's interval [low, high] is stretched over the full
// output range by a per-value table.
#pragma once

#include <array>
#include <cstdint>

#include "imaging/value_table.h"

namespace kov::imaging {

// Eight-bit level pairs, entries 0..2 for the output samples 0..2 and entry 3 for
// grey. The setters store every pair with low < high (low >= high becomes 0, 255).
struct LevelRange {
  std::array<uint8_t, 4> low{0, 0, 0, 0};
  std::array<uint8_t, 4> high{255, 255, 255, 255};
};

// A pair as the setters store it.
constexpr void StoreLevelPair(LevelRange& range, int entry, uint8_t low, uint8_t high) {
  const bool valid = low < high;
  range.low[entry] = valid ? low : 0;
  range.high[entry] = valid ? high : 255;
}

// The level stage applies colour[0] to the red sample, colour[1] to green and
// colour[2] to blue; grey serves monochrome output.
template <class T>
struct LevelTables {
  std::array<ValueTable<T>, 3> colour{};
  ValueTable<T> grey{};
};

// The colour tables in output-sample order, for a stage that looks sample k up in
// table k: red's table goes to the red sample, which is sample 2 in B,G,R order.
template <class T>
std::array<const T*, 3> LevelTablesBySample(const LevelTables<T>& tables, bool colorBgr) {
  return {tables.colour[colorBgr ? 2 : 0].data(), tables.colour[1].data(), tables.colour[colorBgr ? 0 : 2].data()};
}

// Rebuilds the first 2^bitDepth entries of the four tables (bitDepth 8 for uint8_t,
// 9..16 for uint16_t). With colorBgr the red table takes entry 2 and the blue table
// entry 0, so that entries 0..2 act on output samples 0..2 in either order.
template <class T>
void CalcLevelLut(const LevelRange& range, int bitDepth, bool colorBgr, LevelTables<T>& tables);

}  // namespace kov::imaging
