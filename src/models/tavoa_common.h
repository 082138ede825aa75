// What both TavoA bridge generations share: the sensor's line lengths, its gain code,
// its window registers, its black level and temperature, and the conversion-gain step.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "base/log.h"
#include "base/status.h"
#include "models/family_common.h"
#include "models/tavoa.h"
#include "models/unit.h"

namespace kov::models::tavoa {

// The second colour camera's windows on the new bridge, which the V4 bridge takes too.
inline constexpr TavoAWindow kColourV2New0{48, 88, 4, 1, 2808, 4, 8, 54, 46, 4, 6, 0x10};
inline constexpr TavoAWindow kColourV2New1{48, 80, 4, 0, 2160, 4, 8, 24, 16, 4, 7, 10};

using models::FastLink;

// The sensor's line length in clock ticks by link, resolution, speed level and
// sample width, in the mono camera's row order; `swapped` exchanges the rows of
// resolutions 0 and 1, as the colour cameras have them. Levels from 3 on take 736.
inline uint32_t LineLength(bool fast, uint8_t resolution, uint16_t level, bool wide, bool swapped) {
  struct Row {
    uint16_t narrow[3], wide[3];
  };
  static constexpr Row kSlow[4] = {{{25500, 16800, 12900}, {42000, 33600, 25800}},
                                   {{39600, 19800, 12000}, {63000, 39600, 24000}},
                                   {{12000, 6000, 3300}, {18000, 12000, 6600}},
                                   {{3200, 1920, 1500}, {6400, 3840, 3000}}};
  static constexpr Row kFast[4] = {{{2480, 1650, 1320}, {4960, 3300, 2640}},
                                   {{3900, 1950, 1200}, {7800, 3900, 2400}},
                                   {{2400, 1200, 720}, {2400, 1200, 720}},
                                   {{1620, 810, 520}, {1620, 810, 520}}};
  if (level >= 3) return 736;
  uint8_t r = resolution > 3 ? 3 : resolution;
  if (swapped && r < 2) r ^= 1;
  const Row& row = (fast ? kFast : kSlow)[r];
  return wide ? row.wide[level] : row.narrow[level];
}

// The sensor's gain code of a linear gain: 2048 - 2048 / g, toward zero. A gain of
// nothing has no code; it is sent as the smallest gain.
inline int32_t GainCode(double g) {
  if (!(g >= 0.01)) g = 0.01;
  return static_cast<int32_t>(2048.0 - 2048.0 / g);
}

// The 17 rows of the sensor's read-out window for a region of W x H at (X, Y).
// `yHighMask` keeps the bits of the first row's high byte that the bridge takes.
inline std::array<transport::RegPair, 17> SensorWindow(const TavoAWindow& w, uint32_t width, uint32_t height,
                                                       uint32_t x, uint32_t y, uint16_t yHighMask) {
  const uint32_t xs = x + w.xo;
  const uint32_t xe = width + x + w.xo + w.xw;
  const uint32_t ys = y / w.ysDivisor + w.ysOffset;
  const auto blank = static_cast<uint32_t>((int32_t(w.fullHeight) - int32_t(height)) / w.d);
  const uint32_t ha = height + w.a, hb = height + w.b;
  const auto u = [](uint32_t v) { return static_cast<uint16_t>(v); };
  return {{{0x3034, 0},
           {0x3035, 1},
           {0x3036, u(xs & 0xFF)},
           {0x3037, u(xs >> 8 & 0x3F)},
           {0x3038, u(xe & 0xFF)},
           {0x3039, u(xe >> 8 & 0x3F)},
           {0x30DD, 1},
           {0x30E0, u(ys & 0xFF)},
           {0x30E1, u(ys >> 8 & yHighMask)},
           {0x30DE, u(blank & 0xFF)},
           {0x30DF, u(blank >> 8 & 0x3F)},
           {0x30E2, 0},
           {0x312F, w.p},
           {0x3130, u(ha & 0xFF)},
           {0x3131, u(ha >> 8 & 0x1F)},
           {0x3132, u(hb & 0xFF)},
           {0x3133, u(hb >> 8 & 0x1F)}}};
}

// The black-level register: a sixteenth of the level for wide samples, else four
// times it, kept to 8 bits.
inline uint16_t BlackRegister(uint16_t level, bool wide) {
  return static_cast<uint16_t>((wide ? level / 16u : level * 4u) & 0xFF);
}

// The thermometer's coldest count: the device scales its reading by a tenth.
inline constexpr int16_t kColdestReading = kScaledColdest;

// The sensor temperature from its raw reading in 0.1 degC.
inline Status Temperature(uint16_t raw, int16_t* tenths) { return TenthsOfReading(raw, kColdestReading, tenths); }

// One sensor register through the sensor request.
inline Status SensorWrite(transport::CUsb& usb, uint16_t reg, uint16_t value) {
  const transport::RegPair one[] = {{reg, value}};
  return usb.WriteSensorTable(one);
}

// The gain the pipeline object holds now (unity without one).
inline uint16_t CurrentGain(pipeline::PlBase& pl) {
  if (const auto e = pl.engine8) {
    std::lock_guard lock(e->paramLock);
    return e->curGain;
  }
  if (const auto e = pl.engine16) {
    std::lock_guard lock(e->paramLock);
    return e->curGain;
  }
  return 100;
}

// The conversion gain switch, then the gain again, which the switch doubles on the
// colour sensors: unexpected without a pipeline object.
template <class Unit>
Status SetConversionGain(Unit& unit, uint8_t value) {
  SensorWrite(unit, 0x3092, value != 0 ? 1 : 0);
  KOV_LOG(Debug, "%s", "CallExpoGain");
  if (!unit.engine8 && !unit.engine16) return kUnexpected;
  return unit.ExpoGain(CurrentGain(unit), true);
}

}  // namespace kov::models::tavoa
