#include "autofocus/lens_table.h"

namespace kov::autofocus {
namespace {

// A focal length whose coefficients were never measured.
constexpr LensRow Uncalibrated(uint16_t focalLength) { return {.focalLength = focalLength}; }

constexpr LensRow Calibrated(uint16_t focalLength, std::array<double, 7> coefficients) {
  return {.focalLength = focalLength, .calibrated = true, .coefficients = coefficients};
}

template <size_t N>
constexpr std::array<LensRow, N> Rows(const uint16_t (&focalLengths)[N], LensRow first) {
  std::array<LensRow, N> rows{};
  rows[0] = first;
  for (size_t i = 1; i < N; ++i) rows[i] = Uncalibrated(focalLengths[i]);
  return rows;
}

constexpr uint16_t kFocal241[] = {50};
constexpr uint16_t kFocal4146[] = {18, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35,
                                   37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 55};
constexpr uint16_t kFocal36912[] = {18,  19,  20,  22,  24,  27,  29,  35,  42,  50,  56,  59,  62,  64,  67, 69,  71,
                                    72,  74,  76,  78,  79,  81,  85,  88,  89,  91,  92,  93,  96,  97,  98, 100, 102,
                                    103, 104, 108, 109, 112, 113, 114, 115, 116, 119, 121, 122, 128, 132, 135};
static_assert(std::size(kFocal241) + std::size(kFocal4146) + std::size(kFocal36912) == 84);

// Only the first row of each lens has measured coefficients.
constexpr auto kRows241 = Rows(
    kFocal241, Calibrated(50, {-1.340665e-09, 1.285261e-06, -5.001453e-04, 0.1014881, -11.45070, 703.1916, -15843.59}));
constexpr auto kRows4146 =
    Rows(kFocal4146,
         Calibrated(18, {-3.541970e-09, 2.330500e-06, -6.156550e-04, 0.08361260, -6.193750, 242.6230, -3048.230}));
constexpr auto kRows36912 =
    Rows(kFocal36912,
         Calibrated(18, {-2.546950e-10, 2.635580e-07, -1.110770e-04, 0.02458110, -3.070990, 216.6210, -4412.700}));

constexpr LensEntry kLenses[] = {
    {.id = 50, .name = "Canon EF-S 18-200mm f/3.5-5.6 IS"},
    {.id = 127, .name = "Tamron 18-200mm f/3.5-6.3 Di II VC (B018)"},
    {.id = 172, .name = "Sigma 150-600mm f/5-6.3 DG OS HSM|S"},
    {.id = 237, .name = "Canon EF 24-105mm f/4L IS USM"},
    {.id = 239, .name = "Canon EF 85mm f/1.2L II USM"},
    {.id = 241, .extra = {45, 255}, .name = "Canon EF 50mm f/1.2L USM", .rows = kRows241},
    {.id = 250, .name = "Canon EF 24mm f/1.4L II USM"},
    {.id = 254, .name = "Canon EF 100mm f/2.8L Macro IS USM"},
    {.id = 488, .name = "Canon EF-S 15-85mm f/3.5-5.6 IS USM"},
    {.id = 495, .name = "Canon EF 24-70mm f/2.8L II USM"},
    {.id = 503, .name = "Canon EF 24mm f/2.8 IS USM"},
    {.id = 504, .name = "Canon EF 24-70mm f/4L IS USM"},
    {.id = 507, .name = "Canon EF 16-35mm f/4L IS USM"},
    {.id = 747, .name = "Canon EF 100-400mm f/4.5-5.6L IS II USM"},
    {.id = 750, .name = "Canon EF 35mm f/1.4L II USM"},
    {.id = 751, .name = "Canon EF 16-35mm f/2.8L III USM"},
    {.id = 4143, .name = "Tamron 18-200mm f/3.5-6.3 Di III VC (A14)"},
    {.id = 4146, .extra = {26, 183}, .name = "Canon EF-S 18-55mm f/3.5-5.6 IS STM", .rows = kRows4146},
    {.id = 4150, .name = "Canon EF-S 10-18mm f/4.5-5.6 IS STM"},
    {.id = 4156, .name = "Canon EF 50mm f/1.8 STM"},
    {.id = 4158, .name = "Canon EF-S 18-55mm f/4-5.6 IS STM"},
    {.id = 36912, .extra = {40, 272}, .name = "Canon EF-S 18-135mm f/3.5-5.6 IS USM", .rows = kRows36912},
    {.id = 43700, .name = "Canon EF 35mm f/1.4L USM"},
    {.id = 43718, .name = "Canon EF 50mm f/1.4 USM"},
};
static_assert(std::size(kLenses) == 24);

}  // namespace

std::span<const LensEntry> LensTable() { return kLenses; }

const LensEntry* FindLens(uint32_t id) {
  if (id == 0) return nullptr;  // 0 ends the table: no lens has it
  for (const LensEntry& entry : kLenses)
    if (entry.id == id) return &entry;
  return nullptr;
}

const LensRow* FindLensRow(const LensEntry& entry, uint32_t focalLength) {
  for (const LensRow& row : entry.rows)
    if (row.focalLength >= focalLength) return &row;
  return nullptr;
}

}  // namespace kov::autofocus
