// The sensor register tables of the TavoA cameras: (register, value) pairs of the
// sensor, the same sensor on both bridge generations. The first generation sends
// them as pairs, the V4 bridge as sensor entries of its triple tables.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>

#include "models/unit.h"
#include "transport/cusb.h"

namespace kov::models::tavoa {

using transport::kPauseRegister;
using transport::RegPair;

// A copy of a table with some of its registers given other values.
template <size_t N>
constexpr std::array<RegPair, N> With(std::array<RegPair, N> table, std::initializer_list<RegPair> changes) {
  for (const RegPair& c : changes)
    for (RegPair& p : table)
      if (p.reg == c.reg) p.value = c.value;
  return table;
}

// The first M rows of a table.
template <size_t M, size_t N>
constexpr std::array<RegPair, M> Head(const std::array<RegPair, N>& table) {
  static_assert(M <= N);
  std::array<RegPair, M> out{};
  for (size_t i = 0; i < M; ++i) out[i] = table[i];
  return out;
}

// The clocking set-up before the mode (11 rows).
inline constexpr std::array<RegPair, 11> kTableA{{{0x31E8, 0x20},
                                                  {0x31E9, 0x01},
                                                  {0x3122, 0x02},
                                                  {0x3129, 0x90},
                                                  {0x312A, 0x02},
                                                  {0x311F, 0x00},
                                                  {0x3123, 0x00},
                                                  {0x3124, 0x00},
                                                  {0x3125, 0x01},
                                                  {0x3127, 0x02},
                                                  {0x312D, 0x02}}};

// The sensor's own initialisation, registers 0x3047 to 0x3C01: 145 rows, of which
// only the first eight are known here (PARTIAL: 8 of 145 rows).
inline constexpr RegPair kTableBPairs[] = {
    {0x3047, 0x01}, {0x304E, 0x0B}, {0x304F, 0x24}, {0x3062, 0x25},
    {0x3064, 0x78}, {0x3065, 0x33}, {0x3067, 0x71}, {0x3088, 0x75},
};
inline constexpr RegisterTable kTableB{kTableBPairs, 145};

// The mono camera's form: the same 145 rows and 82 more, 0x371C to 0x3EFC, of which
// only the first and the last are known (PARTIAL: 10 of 227 rows).
inline constexpr RegPair kTableBMonoPairs[] = {
    {0x3047, 0x01}, {0x304E, 0x0B}, {0x304F, 0x24}, {0x3062, 0x25}, {0x3064, 0x78},
    {0x3065, 0x33}, {0x3067, 0x71}, {0x3088, 0x75}, {0x371C, 0x02}, {0x3EFC, 0x10},
};
inline constexpr RegisterTable kTableBMono{kTableBMonoPairs, 227};

static_assert(kTableB.partial() && kTableBMono.partial());

// The closing sequence of the first generation: out of standby, then streaming
// (0x3033 = 0x20), with the pauses the sensor needs.
inline constexpr RegPair kClosing[] = {
    {kPauseRegister, 20}, {0x3000, 0x02}, {0x35E5, 0x92}, {0x35E5, 0x9A},        {0x3000, 0x00},
    {kPauseRegister, 10}, {0x3033, 0x20}, {0x3017, 0xA8}, {kPauseRegister, 100},
};

// --- Mode tables ---

// The mono camera's full resolution.
inline constexpr std::array<RegPair, 31> kM0{{
    {0x3004, 0x1C}, {0x3005, 0x06}, {0x3006, 0x00}, {0x3007, 0xA7}, {0x3047, 0x01}, {0x304E, 0x0B}, {0x304F, 0x2A},
    {0x3052, 0xEE}, {0x3062, 0x25}, {0x3064, 0x78}, {0x3065, 0x33}, {0x3066, 0x64}, {0x3067, 0x71}, {0x3081, 0x00},
    {0x3084, 0x00}, {0x3085, 0x00}, {0x3086, 0x00}, {0x3087, 0x00}, {0x3088, 0x75}, {0x308A, 0x09}, {0x308C, 0x61},
    {0x30E5, 0x00}, {0x30EF, 0x01}, {0x31F5, 0x01}, {0x3352, 0x50}, {0x3356, 0x4F}, {0x353D, 0x10}, {0x357F, 0x0C},
    {0x3580, 0x0A}, {0x3581, 0x08}, {0x3583, 0x72},
}};

// The 2 x 2 read-out (4128 x 2808) with 8-bit samples.
inline constexpr std::array<RegPair, 24> kM1{{
    {0x3004, 0x00}, {0x3005, 0x06}, {0x3006, 0x00}, {0x3007, 0xA0}, {0x3030, 0x77}, {0x3068, 0x1A},
    {0x3069, 0x00}, {0x3080, 0x01}, {0x3081, 0x01}, {0x30A8, 0x02}, {0x357F, 0x0C}, {0x3580, 0x0A},
    {0x3581, 0x08}, {0x3583, 0x72}, {0x3600, 0x7D}, {0x3601, 0x00}, {0x3846, 0x00}, {0x3847, 0x00},
    {0x384A, 0x00}, {0x384B, 0x00}, {0x3E7E, 0x00}, {0x3E7F, 0x08}, {0x3ED0, 0x60}, {0x3ED1, 0x10},
}};

// The same with wide samples.
inline constexpr auto kM1W = With(kM1, {{0x3005, 0x0B},
                                        {0x3068, 0x44},
                                        {0x3080, 0x00},
                                        {0x30A8, 0x03},
                                        {0x357F, 0x0A},
                                        {0x3580, 0x09},
                                        {0x3581, 0x07},
                                        {0x3583, 0x51},
                                        {0x3600, 0x90}});

// The first colour camera's two largest resolutions.
inline constexpr auto kC0 = With(Head<20>(kM1), {{0x3006, 0x02}});
inline constexpr auto kC1 = With(Head<20>(kM1), {{0x3004, 0x01}});

// 2048 x 1080.
inline constexpr std::array<RegPair, 32> kM2{{
    {0x3004, 0x0A}, {0x3005, 0x26}, {0x3006, 0x00}, {0x3007, 0xA1}, {0x3030, 0x33}, {0x3034, 0x00}, {0x3035, 0x01},
    {0x3036, 0x30}, {0x3037, 0x00}, {0x3038, 0x80}, {0x3039, 0x10}, {0x30E2, 0x03}, {0x312F, 0x04}, {0x3130, 0x4C},
    {0x3131, 0x04}, {0x3132, 0x48}, {0x3133, 0x04}, {0x3068, 0x1A}, {0x3069, 0x00}, {0x3080, 0x00}, {0x3081, 0x00},
    {0x30A8, 0x02}, {0x357F, 0x0C}, {0x3580, 0x0A}, {0x3581, 0x08}, {0x3583, 0x72}, {0x3600, 0x90}, {0x3601, 0x00},
    {0x3846, 0x00}, {0x3847, 0x00}, {0x384A, 0x00}, {0x384B, 0x00},
}};

// 1360 x 720.
inline constexpr auto kM3 = With(kM2, {{0x3004, 0x4F},
                                       {0x3005, 0x35},
                                       {0x3007, 0xA0},
                                       {0x3030, 0x77},
                                       {0x30E2, 0x05},
                                       {0x3130, 0xE4},
                                       {0x3131, 0x02},
                                       {0x3132, 0xE0},
                                       {0x3133, 0x02},
                                       {0x3068, 0x44},
                                       {0x3081, 0x01},
                                       {0x3581, 0x0A},
                                       {0x3583, 0x75}});

// --- The V4 bridge's forms ---

// Its second resolution: the 2 x 2 read-out cut to 4096 x 2160.
inline constexpr auto kV4Mode1 = With(kM1, {{0x3004, 0x1A}, {0x3080, 0x00}, {0x3600, 0x90}});

// Rows the V4 bridge adds to the two smallest modes.
inline constexpr std::array<RegPair, 4> kV4ModeTail{{{0x3E7E, 0x00}, {0x3E7F, 0x08}, {0x3ED0, 0x60}, {0x3ED1, 0x10}}};
inline constexpr RegPair kV4WindowOff{0x30DD, 0x00};

// The start after table A.
inline constexpr std::array<RegPair, 7> kV4Start{
    {{0x3000, 0x12}, {0x3A43, 0x00}, {0x310B, 0x00}, {0x3008, 0x00}, {0x3019, 0x00}, {0x3042, 0x00}, {0x3043, 0x00}}};

}  // namespace kov::models::tavoa
