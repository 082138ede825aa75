#include "imaging/awb_caller.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace kov::imaging {

namespace {

constexpr size_t RowBytes(int width, size_t sampleBytes) { return (size_t(width) * 3 * sampleBytes + 3) & ~size_t{3}; }

struct Gains {
  double red, green, blue;
};

// The grey world of the rectangle, as factors of at least 1; false when the image
// is to be left as it is.
template <class T>
bool Measure(const uint8_t* image, int width, int height, int left, int top, int right, int bottom, Gains& out) {
  const int x0 = std::max(left, 0);
  const int y0 = std::max(top, 0);
  const int x1 = std::min(right, width);
  const int y1 = std::min(bottom, height);
  const size_t rowBytes = RowBytes(width, sizeof(T));
  double sum[3] = {0, 0, 0};
  double count = 0;
  for (int y = y0; y < y1 && x1 > x0; ++y) {
    const T* row = reinterpret_cast<const T*>(image + size_t(height - 1 - y) * rowBytes);
    for (int x = x0; x < x1; ++x)
      for (int c = 0; c < 3; ++c) sum[c] += row[size_t(x) * 3 + c];
    count += x1 - x0;
  }
  const double blue = sum[0] / count;
  const double green = sum[1] / count;
  const double red = sum[2] / count;
  constexpr double kEpsilon = 1.1920928955078125e-07;
  const double redDivisor = red > kEpsilon ? red : 1e-10;
  const double blueDivisor = blue > kEpsilon ? blue : 1e-10;
  const double redQuotient = std::trunc(256 * green / redDivisor);
  const double blueQuotient = std::trunc(256 * green / blueDivisor);
  constexpr double kIntMin = std::numeric_limits<int32_t>::min();
  constexpr double kIntMax = std::numeric_limits<int32_t>::max();
  // NaN fails both comparisons.
  if (!(redQuotient >= kIntMin && redQuotient <= kIntMax) || !(blueQuotient >= kIntMin && blueQuotient <= kIntMax))
    return false;
  const int32_t redGain = static_cast<int32_t>(redQuotient);
  const int32_t blueGain = static_cast<int32_t>(blueQuotient);
  if (redGain < 1 || blueGain < 1 || (redGain == 256 && blueGain == 256)) return false;
  const double m = std::min({redGain, 256, blueGain});
  out = {redGain / m, 256 / m, blueGain / m};
  return true;
}

// Rewrites every sample of every row through its channel's table (blue, green, red).
// A sample above the table's last entry takes that entry.
template <class T>
void Apply(uint8_t* image, int width, int height, const std::array<const T*, 3>& tables, uint32_t maxValue) {
  const size_t rowBytes = RowBytes(width, sizeof(T));
  for (int y = 0; y < height; ++y) {
    T* row = reinterpret_cast<T*>(image + size_t(y) * rowBytes);
    for (size_t i = 0; i < size_t(width) * 3; i += 3)
      for (int c = 0; c < 3; ++c) row[i + c] = tables[c][std::min<uint32_t>(row[i + c], maxValue)];
  }
}

}  // namespace

Status AwbOnce(void* image, int width, int height, int left, int top, int right, int bottom, int bits) {
  if (width < 1 || height < 1) return kFalse;
  if (!image) return kPointer;
  if (bits > 16) return kInvalidArg;
  auto* bytes = static_cast<uint8_t*>(image);
  Gains g{};
  if (bits <= 8) {
    if (!Measure<uint8_t>(bytes, width, height, left, top, right, bottom, g)) return kFalse;
    std::array<std::array<uint8_t, 256>, 3> tables;
    const double factor[3] = {g.blue, g.green, g.red};
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) tables[c][i] = static_cast<uint8_t>(std::min(factor[c] * i, 255.0));
    Apply<uint8_t>(bytes, width, height, {tables[0].data(), tables[1].data(), tables[2].data()}, 255);
    return kOk;
  }
  if (!Measure<uint16_t>(bytes, width, height, left, top, right, bottom, g)) return kFalse;
  const uint32_t maxValue = 65535u >> (16 - bits);
  std::vector<uint16_t> tables;
  try {
    tables.resize(3 * (size_t(maxValue) + 1));
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  const double factor[3] = {g.blue, g.green, g.red};
  for (int c = 0; c < 3; ++c) {
    uint16_t* table = tables.data() + size_t(c) * (maxValue + 1);
    for (uint32_t i = 0; i <= maxValue; ++i) {
      const double v = factor[c] * i;
      table[i] = static_cast<uint16_t>(v > maxValue ? maxValue : v);
    }
  }
  const size_t n = size_t(maxValue) + 1;
  Apply<uint16_t>(bytes, width, height, {tables.data(), tables.data() + n, tables.data() + 2 * n}, maxValue);
  return kOk;
}

}  // namespace kov::imaging
