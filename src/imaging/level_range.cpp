/*
 * Fills look-up tables that map each level interval onto the output range. CalcLevelLut limits the
 * depth to what T can hold, then has StretchTable build the grey table from entry 3 and the colour
 * tables from entries 0 to 2.
 */
#include "imaging/level_range.h"

#include <algorithm>

namespace kov::imaging {

namespace {

template <class T>
void StretchTable(uint8_t low, uint8_t high, int bitDepth, ValueTable<T>& table) {
  const int shift = bitDepth - 8;
  const int64_t maxValue = SampleMax(bitDepth);
  const int64_t start = int64_t{low} << shift;
  // Pairs are stored with low < high; a bad pair stretches nothing rather than divide by 0.
  const double span = high > low ? double(high - low) : 255.0;
  for (int64_t i = 0; i <= maxValue; ++i) {
    // With 8 bits, low 50 and high 200, value 110 gives 60 * 255 / 150 = 102; values up to 50 give
    // 0.
    const double v = double(std::max<int64_t>(i - start, 0)) * 255 / span;
    table[static_cast<size_t>(i)] = static_cast<T>(v > double(maxValue) ? maxValue : (v < 0 ? 0 : int64_t(v)));
  }
}

}  // namespace

template <class T>
void CalcLevelLut(const LevelRange& range, int bitDepth, bool colorBgr, LevelTables<T>& tables) {
  // A depth of at least 8 keeps StretchTable's shift from going negative.
  bitDepth = std::clamp(bitDepth, 8, int(8 * sizeof(T)));
  StretchTable(range.low[3], range.high[3], bitDepth, tables.grey);
  for (int c = 0; c < 3; ++c) {
    const int entry = colorBgr ? 2 - c : c;
    StretchTable(range.low[entry], range.high[entry], bitDepth, tables.colour[c]);
  }
}

template void CalcLevelLut(const LevelRange&, int, bool, LevelTables<uint8_t>&);
template void CalcLevelLut(const LevelRange&, int, bool, LevelTables<uint16_t>&);

}  // namespace kov::imaging
