/*
 * Exercises the stock colour maps and the palettes that CalcPseudoColor derives from a choice, a
 * bit depth and, for a custom gradient, two packed colours. Some tests read a map's stops directly
 * through StockColorMap and compare them as bytes; others build palettes and read single entries
 * back. The 8-bit palette is passed by reference and the 16-bit one as a pointer, null where a
 * test has no use for it. A false result means pseudo colour is off, and the tests then look for
 * palette contents that stayed put.
 */
#include "imaging/pseudo_color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace kov::imaging {
namespace {

std::array<int, 3> Entry(const Palette8& p, int i) { return {p.channel[0][i], p.channel[1][i], p.channel[2][i]}; }

// Rounds to the nearest byte, so a stop stored as a float slightly below its byte value still
// compares equal. The stock palettes below are not rounded this way.
std::array<int, 3> Bytes(const ColorStop& s) {
  return {int(std::lround(s[0] * 255)), int(std::lround(s[1] * 255)), int(std::lround(s[2] * 255))};
}

TEST(PseudoColor, EveryStockMapHasItsNameAndStopCount) {
  // Sized by kPseudoMapCount, so a map added without a row here leaves a null name, and the name
  // comparison fails.
  const struct {
    const char* name;
    size_t stops;
  } expected[kPseudoMapCount] = {
      {"Spot", 256},    {"Spring", 64},   {"Summer", 64},    {"Autumn", 64},     {"Winter", 11},   {"Bone", 64},
      {"Jet", 256},     {"Rainbow", 64},  {"Deepgreen", 64}, {"Ocean", 64},      {"Cool", 64},     {"Hsv", 64},
      {"Pink", 64},     {"Hot", 64},      {"Parula", 9},     {"Magma", 256},     {"Inferno", 256}, {"Plasma", 256},
      {"Viridis", 256}, {"Cividis", 256}, {"Twilight", 510}, {"Twshifted", 510}, {"Turbo", 256},   {"Red", 2},
      {"Green", 2},     {"Blue", 2},      {"Spectrum", 256}};
  // Choices count from 1, so choice k is described by row k - 1.
  for (int k = 1; k <= kPseudoMapCount; ++k) {
    const ColorMap& map = StockColorMap(k);
    EXPECT_STREQ(map.name, expected[k - 1].name);
    EXPECT_EQ(map.stops.size(), expected[k - 1].stops) << map.name;
    for (const ColorStop& s : map.stops)
      for (float v : s) ASSERT_TRUE(v >= 0 && v <= 1) << map.name;
  }
}

TEST(PseudoColor, PalettesOfStockMaps) {
  auto p = std::make_unique<Palette8>();
  // A failed ASSERT_TRUE leaves just this lambda, so the test goes on to read whatever the palette
  // held. The same palette serves all the builds, which makes each one overwrite the last.
  const auto build = [&](int choice) { ASSERT_TRUE(CalcPseudoColor({.choice = choice}, *p, nullptr)); };

  build(24);  // Red
  // Two stops are stretched over 256 entries, and entry i must come out as exactly i. A product
  // that lands slightly below i and is then cut down would show as i - 1.
  for (int i = 0; i < 256; ++i) ASSERT_EQ(Entry(*p, i), (std::array<int, 3>{i, 0, 0})) << i;
  build(2);  // Spring
  for (int i = 0; i < 256; ++i) ASSERT_EQ(Entry(*p, i)[0], 255) << i;
  for (int i = 0; i < 256; ++i) ASSERT_EQ(Entry(*p, i)[1], i) << i;
  build(7);  // Jet
  EXPECT_EQ(Entry(*p, 0)[0], 0);
  // Stock palettes are cut down, not rounded: a stop of 0.5 gives 127.5 and so 127, where rounding
  // would give 128.
  EXPECT_EQ(Entry(*p, 255)[0], 127);
  EXPECT_EQ(Entry(*p, 0)[2], 127);
  build(1);  // Spot
  EXPECT_EQ(Entry(*p, 0), (std::array<int, 3>{63, 67, 77}));
  EXPECT_EQ(Entry(*p, 255), (std::array<int, 3>{255, 255, 255}));
  build(19);  // Viridis, from the published table
  EXPECT_EQ(Entry(*p, 0), (std::array<int, 3>{68, 1, 84}));
  // The published last blue is about 0.1439, which times 255 is 36.7, stored as 36.
  EXPECT_EQ(Entry(*p, 255), (std::array<int, 3>{253, 231, 36}));
}

TEST(PseudoColor, StoredMapsRunThroughTheirGivenColours) {
  const auto spot = StockColorMap(1).stops;
  // Stops 1 to 254 come in equal pairs: i = 0 compares stops 1 and 2, i = 126 compares 253 and
  // 254. Stops 0 and 255 stand outside the pairs.
  for (int i = 0; i < 127; ++i) ASSERT_EQ(spot[2 * i + 1], spot[2 * i + 2]) << i;
  EXPECT_EQ(Bytes(spot[1]), (std::array<int, 3>{64, 64, 64}));
  EXPECT_EQ(Bytes(spot[32]), (std::array<int, 3>{210, 0, 135}));
  EXPECT_EQ(Bytes(spot[64]), (std::array<int, 3>{0, 0, 205}));
  EXPECT_EQ(Bytes(spot[96]), (std::array<int, 3>{0, 210, 255}));
  EXPECT_EQ(Bytes(spot[128]), (std::array<int, 3>{0, 205, 0}));
  EXPECT_EQ(Bytes(spot[160]), (std::array<int, 3>{211, 248, 0}));
  EXPECT_EQ(Bytes(spot[169]), (std::array<int, 3>{255, 255, 0}));
  EXPECT_EQ(Bytes(spot[192]), (std::array<int, 3>{255, 187, 0}));
  EXPECT_EQ(Bytes(spot[224]), (std::array<int, 3>{255, 104, 0}));
  EXPECT_EQ(Bytes(spot[254]), (std::array<int, 3>{255, 0, 0}));

  const auto spectrum = StockColorMap(27).stops;
  EXPECT_EQ(Bytes(spectrum[0]), (std::array<int, 3>{0, 0, 0}));
  EXPECT_EQ(Bytes(spectrum[32]), (std::array<int, 3>{0, 1, 232}));
  EXPECT_EQ(Bytes(spectrum[128]), (std::array<int, 3>{137, 255, 0}));
  EXPECT_EQ(Bytes(spectrum[224]), (std::array<int, 3>{255, 40, 254}));
  EXPECT_EQ(Bytes(spectrum[255]), (std::array<int, 3>{255, 255, 255}));
  // Stop 16 lies midway between stops 0 and 32: blue is 232 / 2 = 116, and green, halfway from 0
  // to 1, rounds up to 1.
  EXPECT_EQ(Bytes(spectrum[16]), (std::array<int, 3>{0, 1, 116}));  // halfway along a line

  const auto twilight = StockColorMap(21).stops;
  const auto shifted = StockColorMap(22).stops;
  // The shifted map is the twilight one read backwards from its middle: j = 0 takes stop 254, j =
  // 254 takes stop 0, j = 255 wraps to stop 509 and j = 509 ends at stop 255.
  for (int j = 0; j < 510; ++j) ASSERT_EQ(shifted[j], twilight[509 - ((j + 255) % 510)]) << j;
}

TEST(PseudoColor, GradientBetweenTheApplicationsColours) {
  auto p = std::make_unique<Palette8>();
  auto wide = std::make_unique<Palette16>();
  // Each colour packs red in the low byte, then green, then blue, with a flag that marks it as
  // given. The start is therefore 16, 32, 48 and the end 240, 128, 0.
  PseudoParams params{.choice = kPseudoCustom,
                      .start = 0x10 | 0x20 << 8 | 0x30 << 16 | kPseudoColorGiven,
                      .end = 0xF0 | 0x80 << 8 | kPseudoColorGiven,
                      .bitDepth = 12};
  ASSERT_TRUE(CalcPseudoColor(params, *p, wide.get()));
  EXPECT_EQ(Entry(*p, 0), (std::array<int, 3>{16, 32, 48}));
  // Gradient entries are rounded, unlike the stock ones: blue at 128 is 48 - 48 * 128 / 255 =
  // 23.9, expected as 24.
  EXPECT_EQ(Entry(*p, 128), (std::array<int, 3>{128, 80, 24}));
  EXPECT_EQ(Entry(*p, 255), (std::array<int, 3>{240, 128, 0}));
  // 16 / 255 * 4095 is 256.9, so this expects 257; scaling without rounding would give 256.
  EXPECT_EQ(wide->channel[0][0], std::lround(16 / 255.0 * 4095));
  EXPECT_EQ(wide->channel[0][4095], std::lround(240 / 255.0 * 4095));

  // A colour not given leaves pseudo colour off and the palettes as they were.
  params.end &= ~kPseudoColorGiven;
  // The start colour changes too, so a palette wrongly rebuilt before the refusal would show 255
  // in the red of entry 0.
  params.start = 0xFF | kPseudoColorGiven;
  EXPECT_FALSE(CalcPseudoColor(params, *p, wide.get()));
  EXPECT_EQ(Entry(*p, 0), (std::array<int, 3>{16, 32, 48}));
}

TEST(PseudoColor, OffForGreyOutputAndForNoChoice) {
  auto p = std::make_unique<Palette8>();
  EXPECT_FALSE(CalcPseudoColor({.choice = 24, .outSamplesPerPixel = 1}, *p, nullptr));
  // The palette starts zeroed, and the Red map would put 255 here, so 0 shows that nothing was
  // written.
  EXPECT_EQ(Entry(*p, 255)[0], 0);
  EXPECT_FALSE(CalcPseudoColor({.choice = kPseudoOff}, *p, nullptr));
  EXPECT_FALSE(CalcPseudoColor({.choice = 28}, *p, nullptr));
}

TEST(PseudoColor, SixteenBitPalettesSpanTheBitDepth) {
  auto p = std::make_unique<Palette8>();
  auto wide = std::make_unique<Palette16>();
  ASSERT_TRUE(CalcPseudoColor({.choice = 24, .bitDepth = 12}, *p, wide.get()));
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(wide->channel[0][i], i) << i;
  EXPECT_EQ(wide->channel[1][4095], 0);
  EXPECT_EQ(Entry(*p, 255)[0], 255);
  ASSERT_TRUE(CalcPseudoColor({.choice = 16, .bitDepth = 16}, *p, wide.get()));
  for (int c = 0; c < 3; ++c) {
    // The expected value repeats the float multiplication and the cut to an integer, since a
    // double product or rounding could differ by one.
    EXPECT_EQ(wide->channel[c][0], static_cast<uint16_t>(StockColorMap(16).stops[0][c] * 65535.0f));
    EXPECT_EQ(wide->channel[c][65535], static_cast<uint16_t>(StockColorMap(16).stops[255][c] * 65535.0f));
  }
}

}  // namespace
}  // namespace kov::imaging
