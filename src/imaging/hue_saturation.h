// Hue and saturation as one 3 x 3 map in RGB, multiplied with the colour matrix, held
// in fixed point with 14 fraction bits and expanded into nine product tables so that
// the colour stage needs only look-ups and additions.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "imaging/value_table.h"

namespace kov::imaging {

inline constexpr int kHsbFractionBits = 14;

struct HsbParams {
  int32_t hue = 0;           // degrees, -180..180
  int32_t saturation = 128;  // 0..255, 128 neutral
  int32_t brightness = 0;    // -255..255; a parameter of the curve table, kept here
};

// The nine tables, table 3 r + j holding P[r][j] x k at index k. The products are
// 64-bit: a coefficient above 2.0 (hue 90 with saturation 255) times a 16-bit sample
// does not fit 32 bits, nor does the sum of three of them.
template <class T>
struct HsbTables {
  std::array<std::array<int64_t, kValueCount<T>>, 9> product{};
};

struct HsbMatrix {
  std::array<double, 9> hsb{};           // M, row-major, rows and columns red, green, blue
  std::array<int32_t, 9> fixed{};        // P = M x W in fixed point
  std::array<double, 9> camera() const;  // P / 16384, for a camera's own colour matrix
};

// Builds M and P from the parameters and the colour matrix W (row-major; the identity
// when off), and the first 2^bitDepth entries of each table.
template <class T>
HsbMatrix CalcHsbMatrix(const HsbParams& params, const std::array<double, 9>& colorMatrix, int bitDepth,
                        HsbTables<T>& tables);

// Output channel `row` (0 red, 1 green, 2 blue) of the pixel (red, green, blue).
template <class T>
inline T HsbChannel(const HsbTables<T>& tables, int row, T red, T green, T blue, int64_t maxValue) {
  const int64_t sum =
      tables.product[3 * row][red] + tables.product[3 * row + 1][green] + tables.product[3 * row + 2][blue];
  return static_cast<T>(std::clamp<int64_t>(sum >> kHsbFractionBits, 0, maxValue));
}

// What a change of the three parameters calls for.
enum class HsbUpdate : uint8_t {
  kNone,            // unchanged, or a monochrome sensor
  kMatrix,          // rebuild the matrix
  kMatrixAndCurve,  // and the curve table, since the brightness changed
};

// Stores the given triple into `stored`, clamped, unless the sensor is monochrome or
// nothing changed; logs the triple as given.
HsbUpdate SetHsb(HsbParams& stored, const HsbParams& given, bool monochrome);

}  // namespace kov::imaging
