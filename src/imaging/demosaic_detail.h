// Small pieces shared by the gradient-steered demosaic methods (PPG, VNG, AHD).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "imaging/demosaic.h"

namespace kov::imaging::detail {

inline int ClampSample(int v, int maxv) { return v < 0 ? 0 : v > maxv ? maxv : v; }

// The interior starts two pixels in from every edge; a method needs at least a 5 x 5
// frame to have one.
inline bool HasInterior(int width, int height) { return width >= 5 && height >= 5; }

// Within one row the greens sit on every other column: the parity of the first green
// column, and the colour index of the other sites of that row.
struct RowColours {
  int greenParity;  // x & 1 of the green sites
  int other;        // colour index (0 or 2) of the non-green sites
};

inline RowColours ColoursOfRow(const ColorIndex& table, uint8_t bayer, int y) {
  const bool greenFirst = ColorAt(table, bayer, 0, y) == kGreen;
  return RowColours{greenFirst ? 0 : 1, ColorAt(table, bayer, greenFirst ? 1 : 0, y)};
}

// First interior column (x >= 2) with the given parity.
inline int FirstInteriorColumn(int parity) { return 2 + (parity & 1); }

}  // namespace kov::imaging::detail
