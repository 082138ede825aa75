/*
 * Tests the lookup tables that stretch an input range over the full output range. StoreLevelPair
 * records a low and a high end for each of four entries, and CalcLevelLut turns them into three
 * colour tables and a grey one at the given bit depth. The ends are given on the 8-bit scale at
 * every depth.
 */
#include "imaging/level_range.h"

#include <gtest/gtest.h>

#include <memory>

namespace kov::imaging {
namespace {

TEST(LevelRange, DefaultsGiveTheIdentityAtEveryDepth) {
  auto t8 = std::make_unique<LevelTables<uint8_t>>();
  CalcLevelLut({}, 8, false, *t8);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t8->colour[1][i], i);
  auto t16 = std::make_unique<LevelTables<uint16_t>>();
  for (int bits : {12, 16}) {
    CalcLevelLut({}, bits, false, *t16);
    for (uint32_t i = 0; i <= SampleMax(bits); ++i) {
      ASSERT_EQ(t16->colour[0][i], i) << bits;
      ASSERT_EQ(t16->grey[i], i) << bits;
    }
  }
}

TEST(LevelRange, StretchesTheRangeOverTheOutputAtEightAndTwelveBits) {
  LevelRange range;
  for (int e = 0; e < 4; ++e) StoreLevelPair(range, e, 16, 235);
  auto t8 = std::make_unique<LevelTables<uint8_t>>();
  CalcLevelLut(range, 8, false, *t8);
  const auto& a = t8->colour[0];
  EXPECT_EQ(a[16], 0);
  EXPECT_EQ(a[17], 1);
  // (100 - 16) x 255 / 219 = 97.8, truncated to 97.
  EXPECT_EQ(a[100], 97);
  EXPECT_EQ(a[234], 253);
  for (int i = 235; i < 256; ++i) EXPECT_EQ(a[i], 255) << i;

  auto t16 = std::make_unique<LevelTables<uint16_t>>();
  CalcLevelLut(range, 12, false, *t16);
  const auto& b = t16->grey;
  EXPECT_EQ(b[256], 0);
  EXPECT_EQ(b[257], 1);
  // At 12 bits the low end becomes 16 x 16 = 256, but the slope stays 255 / 219. So 3760, which is
  // 16 x 235, gives 3504 x 255 / 219 = 4080, and the top is reached only at 3773.
  EXPECT_EQ(b[3760], 4080);
  EXPECT_EQ(b[3772], 4093);
  EXPECT_EQ(b[3773], 4095);
  EXPECT_EQ(b[4095], 4095);
}

TEST(LevelRange, ColourOrderDecidesWhichEntryFeedsTheRedAndBlueTables) {
  LevelRange range;
  // Each entry gets its own low end, so the low end of a table tells which entry fed it.
  const uint8_t lows[4] = {10, 20, 30, 40};
  for (int e = 0; e < 4; ++e) StoreLevelPair(range, e, lows[e], 200);
  auto t = std::make_unique<LevelTables<uint8_t>>();
  // A table's last zero entry is its low end.
  const auto low = [](const ValueTable<uint8_t>& table) {
    // With high 200 the slope is above 1, so the value just after the low end is already nonzero
    // and the scan stops exactly there.
    int i = 0;
    while (table[i + 1] == 0) ++i;
    return i;
  };
  // With the colour flag true, entry 2 feeds the first table and entry 0 the third.
  CalcLevelLut(range, 8, true, *t);
  EXPECT_EQ(low(t->colour[0]), 30);
  EXPECT_EQ(low(t->colour[1]), 20);
  EXPECT_EQ(low(t->colour[2]), 10);
  EXPECT_EQ(low(t->grey), 40);
  CalcLevelLut(range, 8, false, *t);
  EXPECT_EQ(low(t->colour[0]), 10);
  EXPECT_EQ(low(t->colour[2]), 30);
}

TEST(LevelRange, APairWithLowNotBelowHighIsStoredAsTheFullRange) {
  LevelRange range;
  // Equal ends would leave a range of width zero to divide by.
  StoreLevelPair(range, 2, 100, 100);
  EXPECT_EQ(range.low[2], 0);
  EXPECT_EQ(range.high[2], 255);
  StoreLevelPair(range, 1, 50, 60);
  EXPECT_EQ(range.low[1], 50);
  EXPECT_EQ(range.high[1], 60);
}

}  // namespace
}  // namespace kov::imaging
