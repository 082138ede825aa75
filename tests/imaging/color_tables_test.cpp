/*
 * Pins chosen entries of the luma and YUV lookup tables, whose values are products cut to whole
 * numbers, so that a change to a weight or to the rounding shows up.
 */
#include "imaging/color_tables.h"

#include <gtest/gtest.h>

namespace {

using namespace kov::imaging;

TEST(ColorTables, LumaWeightsTruncate) {
  // The weights are cut one by one: 76.245, 149.685 and 29.07 lose their fractions before the sum,
  // hence 254.
  EXPECT_EQ(LumaTableR[255] + LumaTableG[255] + LumaTableB[255], 254);  // white is not 255
  EXPECT_EQ(LumaTableR[255], 76);
  EXPECT_EQ(LumaTableG[255], 149);
  EXPECT_EQ(LumaTableB[255], 29);
  EXPECT_EQ(LumaTableR[0] + LumaTableG[0] + LumaTableB[0], 0);
  EXPECT_EQ(LumaTableB[9], 1);  // 9 x 0.114 = 1.026
  EXPECT_EQ(LumaTableB[8], 0);
}

TEST(ColorTables, YuvTermsAtTheEdgesAndTheMiddle) {
  const struct {
    // Held by reference, so the checks read the real tables. Y terms run from -18 to 278, so a sum
    // of terms needs clamping before it fits a byte.
    const std::array<int32_t, 256>& table;
    const char* name;
    int32_t at0, at127, at128, at255;
  } cases[] = {
      {YuvTableY, "Y", -18, 129, 130, 278}, {YuvTableUG, "UG", -50, 0, 0, 49},    {YuvTableVG, "VG", -104, 0, 0, 103},
      {YuvTableVR, "VR", -204, -1, 0, 202}, {YuvTableUB, "UB", -258, -2, 0, 256},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.table[0], c.at0) << c.name;
    EXPECT_EQ(c.table[127], c.at127) << c.name;
    EXPECT_EQ(c.table[128], c.at128) << c.name;
    EXPECT_EQ(c.table[255], c.at255) << c.name;
  }
  EXPECT_EQ(YuvTableY[235], 254);
  EXPECT_EQ(YuvTableY[16], 0);
}

// Truncation toward zero makes every chroma table odd about 128.
TEST(ColorTables, ChromaTermsAreOddAboutTheMiddle) {
  for (const auto* table : {&YuvTableUG, &YuvTableVG, &YuvTableVR, &YuvTableUB})
    for (int d = 1; d < 128; ++d) EXPECT_EQ((*table)[128 + d], -(*table)[128 - d]) << d;
}

}  // namespace
