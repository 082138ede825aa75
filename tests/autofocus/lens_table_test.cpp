/*
 * Checks the lens table as data, then the two lookups that read it. One pass over the table pins
 * its size, order and totals, so a row added or dropped by mistake changes a count. The lookups
 * use known ids: a lens is found by its id, and a row is then chosen within that lens by focal
 * length.
 */
#include "autofocus/lens_table.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using kov::autofocus::FindLens;
using kov::autofocus::FindLensRow;
using kov::autofocus::LensTable;

TEST(LensTable, HoldsEveryLensAndFocalLength) {
  ASSERT_EQ(LensTable().size(), 24u);
  EXPECT_EQ(LensTable().front().id, 50);
  EXPECT_EQ(LensTable().back().id, 43718);
  std::set<uint16_t> ids;
  size_t rows = 0, calibrated = 0;
  for (const auto& lens : LensTable()) {
    ids.insert(lens.id);
    EXPECT_NE(lens.name, nullptr);
    // A nonzero extra[0] and the presence of rows must go together; either one without the other
    // fails.
    EXPECT_EQ(lens.extra[0] != 0, !lens.rows.empty()) << lens.id;
    for (size_t i = 0; i < lens.rows.size(); ++i) {
      // The row lookup takes the first row long enough, which is the nearest one only while
      // lengths rise strictly.
      if (i > 0) {
        EXPECT_LT(lens.rows[i - 1].focalLength, lens.rows[i].focalLength) << lens.id;
      }
      calibrated += lens.rows[i].calibrated;
      // Rows never measured carry no made-up figures.
      if (!lens.rows[i].calibrated) {
        for (double c : lens.rows[i].coefficients) EXPECT_EQ(c, 0.0);
      }
    }
    rows += lens.rows.size();
  }
  EXPECT_EQ(ids.size(), 24u);
  EXPECT_EQ(rows, 84u);
  EXPECT_EQ(calibrated, 3u);
  EXPECT_EQ(sizeof(kov::autofocus::LensRow), 64u);
}

TEST(LensTable, LooksUpLensesById) {
  ASSERT_NE(FindLens(4146), nullptr);
  EXPECT_STREQ(FindLens(4146)->name, "Canon EF-S 18-55mm f/3.5-5.6 IS STM");
  EXPECT_EQ(FindLens(4146)->rows.size(), 34u);
  EXPECT_EQ(FindLens(4146)->extra[1], 183);
  EXPECT_EQ(FindLens(0), nullptr);
  EXPECT_EQ(FindLens(1), nullptr);
}

TEST(LensTable, TakesTheFirstRowAtLeastAsLongAsTheFocalLength) {
  // In this lens 21 moves up to the row for 22, while 136 is past the last row, 135, and finds
  // none.
  const auto& zoom = *FindLens(36912);
  const struct {
    uint32_t focal;
    int expected;  // 0: no row
  } cases[] = {{0, 18}, {18, 18}, {21, 22}, {22, 22}, {134, 135}, {135, 135}, {136, 0}};
  for (const auto& c : cases) {
    const auto* row = FindLensRow(zoom, c.focal);
    EXPECT_EQ(row != nullptr ? row->focalLength : 0, c.expected) << c.focal;
  }
  EXPECT_EQ(FindLensRow(*FindLens(50), 18), nullptr);  // no rows at all

  const auto* measured = FindLensRow(zoom, 18);
  ASSERT_TRUE(measured->calibrated);
  EXPECT_DOUBLE_EQ(measured->coefficients[0], -2.546950e-10);
  EXPECT_DOUBLE_EQ(measured->coefficients[6], -4412.700);
  // The lookup does not pass over an unmeasured row to reach a measured one, so callers have to
  // look at calibrated themselves.
  EXPECT_FALSE(FindLensRow(zoom, 19)->calibrated);
  EXPECT_DOUBLE_EQ(FindLensRow(*FindLens(241), 50)->coefficients[3], 0.1014881);
}

}  // namespace
