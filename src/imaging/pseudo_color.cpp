/*
 * Fills lookup tables that turn a grey value into red, green and blue, either from a list of
 * colour stops or from a straight blend of two colours. CalcPseudoColor checks the parameters,
 * then sends a custom choice to Gradient and a stock choice through StockColorMap to Interpolate.
 * The stock stops come from formulas, knots, byte keys and included tables; they are built
 * together on first use and shared from then on. The palettes belong to the caller, and a refused
 * request leaves them unwritten.
 */
#include "imaging/pseudo_color.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace kov::imaging {

namespace {

#include "imaging/published_colormaps.inc"

using Stops = std::vector<ColorStop>;
using Channel = std::function<double(double t)>;

double Clamp01(double x) { return std::min(std::max(x, 0.0), 1.0); }

// A map of n stops whose channels are functions of t = j / (n - 1).
Stops FromFormula(int n, const Channel& red, const Channel& green, const Channel& blue) {
  // n must be at least 2, because t divides by n - 1. With n = 11, stop 2 has t = 0.2 and stop 10
  // has t = 1.
  Stops stops(n);
  for (int j = 0; j < n; ++j) {
    const double t = double(j) / (n - 1);
    stops[j] = {float(red(t)), float(green(t)), float(blue(t))};
  }
  return stops;
}

struct Knot {
  int stop;
  double value;
};

// Straight lines between knots, by stop index.
double Between(const std::vector<Knot>& knots, double j) {
  // The first segment whose right end reaches j is used, so knots must rise by stop. For the red
  // of Bone, j = 24 lies between knots 0 and 47 and gives 0.652778 * 24 / 47 = 0.333.
  for (size_t k = 0; k + 1 < knots.size(); ++k) {
    if (j <= knots[k + 1].stop) {
      const double span = knots[k + 1].stop - knots[k].stop;
      return knots[k].value + (knots[k + 1].value - knots[k].value) * (j - knots[k].stop) / span;
    }
  }
  return knots.back().value;
}

Stops FromKnots(int n, const std::vector<Knot>& red, const std::vector<Knot>& green, const std::vector<Knot>& blue,
                bool squareRoot = false) {
  Stops stops(n);
  const auto value = [&](const std::vector<Knot>& knots, int j) {
    const double v = Between(knots, j);
    // The root is taken after the interpolation, so the channel curves between its knots. In Pink,
    // red at stop 23 is sqrt(46 / 81) = 0.754.
    return float(squareRoot ? std::sqrt(v) : v);
  };
  for (int j = 0; j < n; ++j) stops[j] = {value(red, j), value(green, j), value(blue, j)};
  return stops;
}

struct ByteKnot {
  int stop;
  std::array<int, 3> rgb;
};

// Colours that are multiples of 1/255, on straight lines between key colours,
// rounded to the nearest byte.
std::vector<std::array<int, 3>> ByteLines(int n, const std::vector<ByteKnot>& keys) {
  std::vector<std::array<int, 3>> out(n);
  for (size_t k = 0; k + 1 < keys.size(); ++k) {
    const ByteKnot& a = keys[k];
    const ByteKnot& b = keys[k + 1];
    // Both ends are included, so a key shared by two segments is written twice with the same
    // colour. The keys must run from stop 0 to n - 1: uncovered stops would stay black, and a key
    // beyond would write past the end. In Spot, pair 1 has red 64 + 146 / 15 = 73.7, stored as 74.
    for (int j = a.stop; j <= b.stop; ++j)
      for (int c = 0; c < 3; ++c)
        out[j][c] = int(std::lround(a.rgb[c] + double(b.rgb[c] - a.rgb[c]) * (j - a.stop) / (b.stop - a.stop)));
  }
  return out;
}

ColorStop FromBytes(const std::array<int, 3>& rgb) {
  return {float(rgb[0] / 255.0), float(rgb[1] / 255.0), float(rgb[2] / 255.0)};
}

// From stop 1 on, stops 2i + 1 and 2i + 2 are one colour; the lines run over those pairs.
Stops SpotStops() {
  const auto pairs = ByteLines(127, {{0, {64, 64, 64}},
                                     {15, {210, 0, 135}},
                                     {31, {0, 0, 205}},
                                     {47, {0, 210, 255}},
                                     {63, {0, 205, 0}},
                                     {79, {211, 248, 0}},
                                     {84, {255, 255, 0}},
                                     {95, {255, 187, 0}},
                                     {111, {255, 104, 0}},
                                     {126, {255, 0, 0}}});
  Stops stops(256);
  stops[0] = FromBytes({63, 67, 77});
  // Pairs 0 to 126 fill stops 1 to 254, the last pair going to 253 and 254. Stops 0 and 255 get
  // colours of their own.
  for (int p = 0; p < 127; ++p) stops[2 * p + 1] = stops[2 * p + 2] = FromBytes(pairs[p]);
  stops[255] = FromBytes({255, 255, 255});
  return stops;
}

Stops SpectrumStops() {
  const auto colours = ByteLines(256, {{0, {0, 0, 0}},
                                       {32, {0, 1, 232}},
                                       {64, {0, 201, 255}},
                                       {96, {0, 255, 83}},
                                       {128, {137, 255, 0}},
                                       {160, {255, 148, 0}},
                                       {192, {255, 0, 73}},
                                       {224, {255, 40, 254}},
                                       {255, {255, 255, 255}}});
  Stops stops(256);
  for (int j = 0; j < 256; ++j) stops[j] = FromBytes(colours[j]);
  return stops;
}

template <size_t N>
Stops Published(const float (&table)[N][3]) {
  Stops stops(N);
  for (size_t j = 0; j < N; ++j) stops[j] = {table[j][0], table[j][1], table[j][2]};
  return stops;
}

Stops TwilightShifted() {
  const Stops twilight = Published(kTwilight);
  Stops stops(510);
  // Reads the 510 colours backwards from the middle: j = 0 takes entry 254 and j = 254 entry 0,
  // then j = 255 wraps to entry 509 and j = 509 ends at entry 255.
  for (int j = 0; j < 510; ++j) stops[j] = twilight[509 - ((j + 255) % 510)];
  return stops;
}

Stops Parula() {
  return {{0.2078f, 0.1647f, 0.5294f}, {0.0118f, 0.3882f, 0.8824f}, {0.0784f, 0.5216f, 0.8314f},
          {0.0235f, 0.6549f, 0.7765f}, {0.2196f, 0.7255f, 0.6196f}, {0.5725f, 0.749f, 0.451f},
          {0.851f, 0.7294f, 0.3373f},  {0.9882f, 0.8078f, 0.1804f}, {0.9765f, 0.9843f, 0.0549f}};
}

Stops Ramp(int channel) {
  Stops stops(2, ColorStop{0, 0, 0});
  stops[1][channel] = 1;
  return stops;
}

// Each span in maps points into the vector of the same index in stops, so the vectors must not be
// resized or replaced once the maps are made. A copy of the struct would still point into the
// original.
struct StockMaps {
  std::array<Stops, kPseudoMapCount> stops;
  std::array<ColorMap, kPseudoMapCount> maps;
};

std::unique_ptr<StockMaps> BuildStockMaps() {
  const auto one = [](double) { return 1.0; };
  const auto zero = [](double) { return 0.0; };
  const auto rising = [](double t) { return t; };
  auto s = std::make_unique<StockMaps>();
  // Entry k serves choice k + 1 and takes its name from entry k of kNames, so the two lists must
  // keep the same order. The number of stops may differ by map, since Interpolate spreads them
  // evenly over the palette. The clamped formulas make peaks with sloping sides: for Jet at t =
  // 0.5, red is 1.5 - |2 - 3| = 0.5, green is 1.5 cut to 1, and blue is 0.5.
  s->stops = {
      SpotStops(),
      FromFormula(64, one, rising, [](double t) { return 1 - t; }),
      FromFormula(
          64, rising, [](double t) { return 0.5 + t / 2; }, [](double) { return 0.4; }),
      FromFormula(64, one, rising, zero),
      FromFormula(11, zero, rising, [](double t) { return 1 - t / 2; }),
      FromKnots(64, {{0, 0}, {47, 0.652778}, {48, 0.672619}, {63, 1}},
                {{0, 0}, {23, 0.319444}, {24, 0.335317}, {47, 0.776455}, {48, 0.791667}, {63, 1}},
                {{0, 0}, {23, 0.441138}, {24, 0.458333}, {63, 1}}),
      FromFormula(
          256, [](double t) { return Clamp01(1.5 - std::fabs(4 * t - 3)); },
          [](double t) { return Clamp01(1.5 - std::fabs(4 * t - 2)); },
          [](double t) { return Clamp01(1.5 - std::fabs(4 * t - 1)); }),
      FromKnots(64, {{0, 1}, {25, 1}, {26, 59 / 63.0}, {37, 4 / 63.0}, {38, 0}, {50, 0}, {51, 2 / 63.0}, {63, 2 / 3.0}},
                {{0, 0}, {25, 125 / 126.0}, {26, 1}, {37, 1}, {38, 62 / 63.0}, {50, 2 / 63.0}, {51, 0}, {63, 0}},
                {{0, 0}, {37, 0}, {38, 1 / 63.0}, {50, 61 / 63.0}, {51, 1}, {63, 1}}),
      FromFormula(
          64, [](double t) { return Clamp01(3 * t - 2); }, rising, [](double t) { return Clamp01(1.5 * t - 0.5); }),
      FromFormula(
          64, [](double t) { return Clamp01(3 * t - 2); }, [](double t) { return Clamp01(1.5 * t - 0.5); }, rising),
      FromFormula(
          64, rising, [](double t) { return 1 - t; }, one),
      FromFormula(
          64, [](double t) { return Clamp01(std::fabs(6 * t - 3) - 1); },
          [](double t) { return Clamp01(2 - std::fabs(6 * t - 2)); },
          [](double t) { return Clamp01(2 - std::fabs(6 * t - 4)); }),
      FromKnots(64, {{0, 0}, {23, 46 / 81.0}, {24, 37 / 63.0}, {63, 1}},
                {{0, 0}, {23, 46 / 189.0}, {24, 7 / 27.0}, {47, 67 / 81.0}, {48, 53 / 63.0}, {63, 1}},
                {{0, 0}, {47, 94 / 189.0}, {48, 11 / 21.0}, {63, 1}}, true),
      FromFormula(
          64, [](double t) { return Clamp01(2.5 * t); }, [](double t) { return Clamp01(2.5 * t - 1); },
          [](double t) { return Clamp01(5 * t - 4); }),
      Parula(),
      Published(kMagma),
      Published(kInferno),
      Published(kPlasma),
      Published(kViridis),
      Published(kCividis),
      Published(kTwilight),
      TwilightShifted(),
      Published(kTurbo),
      Ramp(0),
      Ramp(1),
      Ramp(2),
      SpectrumStops(),
  };
  static constexpr std::array<const char*, kPseudoMapCount> kNames{
      "Spot",    "Spring",  "Summer",   "Autumn",    "Winter", "Bone",   "Jet",   "Rainbow", "Deepgreen",
      "Ocean",   "Cool",    "Hsv",      "Pink",      "Hot",    "Parula", "Magma", "Inferno", "Plasma",
      "Viridis", "Cividis", "Twilight", "Twshifted", "Turbo",  "Red",    "Green", "Blue",    "Spectrum"};
  // This has to follow the assignment above, which replaces the vectors that the spans point into.
  for (int k = 0; k < kPseudoMapCount; ++k) s->maps[k] = {kNames[k], s->stops[k]};
  return s;
}

// Linear interpolation of the stops onto `count` entries, in single precision.
template <class Store>
void Interpolate(std::span<const ColorStop> stops, size_t count, float maxValue, Store&& store) {
  const int n = int(stops.size());
  // Fewer than two stops or entries give no usable step, so nothing is stored and the palette
  // keeps its contents.
  if (n < 2 || count < 2) return;
  const float step = float(count - 1) / float(n - 1);
  // j is the stop at or before entry i. It only moves forward and halts at n - 2, so that stop j +
  // 1 exists. With 11 stops on 256 entries the step is 25.5, and entry 51 starts segment 2 with d
  // = 0.
  int j = 0;
  for (size_t i = 0; i < count; ++i) {
    const float x = float(i);
    while (j + 1 <= n - 2 && step * float(j + 1) <= x) ++j;
    const float d = x - step * float(j);
    for (int c = 0; c < 3; ++c) {
      const float a = stops[j][c];
      const float b = stops[j + 1][c];
      const float v = (a + (b - a) * d / step) * maxValue;
      // The clamp keeps the value in the range that the callbacks can cast to their integer type.
      // They cut off the fraction: in Winter, blue 0.9 at entry 51 is about 229.5 and becomes 229.
      store(c, i, v < 0 ? 0.0f : (v > maxValue ? maxValue : v));
    }
  }
}

template <class T>
void Gradient(const std::array<double, 3>& start, const std::array<double, 3>& end, size_t count,
              std::array<T*, 3> out) {
  // The largest index is also the largest sample value, and count must be at least 2 for the
  // division. A start of 0.2 gives entry 0 the value 51 with 256 entries, and 204.6 rounded to 205
  // with 1024.
  const double maxValue = double(count - 1);
  for (size_t i = 0; i < count; ++i) {
    const double t = double(i) / maxValue;
    for (int c = 0; c < 3; ++c) out[c][i] = static_cast<T>(std::round(((1 - t) * start[c] + t * end[c]) * maxValue));
  }
}

std::array<double, 3> Colour(uint32_t value) {
  return {(value & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, ((value >> 16) & 0xFF) / 255.0};
}

}  // namespace

const ColorMap& StockColorMap(int choice) {
  // Built by the first call, with concurrent first callers waiting for it, and kept until the
  // program ends, so returned references stay valid. An out-of-range choice is clamped: 0 gives
  // map 1 and 40 gives map 27.
  static const std::unique_ptr<StockMaps> maps = BuildStockMaps();
  return maps->maps[std::clamp(choice, 1, kPseudoMapCount) - 1];
}

void GradientPalette(const std::array<double, 3>& start, const std::array<double, 3>& end, Palette8& palette) {
  Gradient<uint8_t>(start, end, 256, {palette.channel[0].data(), palette.channel[1].data(), palette.channel[2].data()});
}

void StopPalette8(std::span<const ColorStop> stops, Palette8& palette) {
  Interpolate(stops, 256, 255.0f, [&](int c, size_t i, float v) { palette.channel[c][i] = static_cast<uint8_t>(v); });
}

void StopPalette16(std::span<const ColorStop> stops, size_t count, uint16_t maxValue, Palette16& palette) {
  count = std::min(count, kValueCount<uint16_t>);
  Interpolate(stops, count, float(maxValue),
              [&](int c, size_t i, float v) { palette.channel[c][i] = static_cast<uint16_t>(v); });
}

bool CalcPseudoColor(const PseudoParams& params, Palette8& palette, Palette16* wide) {
  if (params.outSamplesPerPixel < 2) return false;
  // The clamp keeps count between 2 and 65536, so the division in Gradient is defined and count -
  // 1 fits uint16_t. A depth of 10 gives 1024 entries with values up to 1023.
  const int bits = std::clamp<int>(params.bitDepth, 1, 16);
  const size_t count = size_t{1} << bits;
  if (params.choice == kPseudoCustom) {
    if (!(params.start & kPseudoColorGiven) || !(params.end & kPseudoColorGiven)) return false;
    const auto start = Colour(params.start);
    const auto end = Colour(params.end);
    GradientPalette(start, end, palette);
    if (wide)
      Gradient<uint16_t>(start, end, count,
                         {wide->channel[0].data(), wide->channel[1].data(), wide->channel[2].data()});
    return true;
  }
  // kPseudoOff is refused here along with unknown numbers, so the clamp in StockColorMap has no
  // effect on this path.
  if (params.choice < 1 || params.choice > kPseudoMapCount) return false;
  const ColorMap& map = StockColorMap(params.choice);
  StopPalette8(map.stops, palette);
  if (wide) StopPalette16(map.stops, count, static_cast<uint16_t>(count - 1), *wide);
  return true;
}

}  // namespace kov::imaging
