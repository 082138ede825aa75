/*
 * Checks the enum option table and the lookup by name that returns its rows. The first test fixes
 * the table's size and the positions of three rows; the second relies on position 8 to identify
 * what the lookup returns. The third reaches rows by name and compares their values in sequence.
 */
#include "settings/enum_options.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using kov::settings::EnumOptions;
using kov::settings::FindEnumOption;

TEST(EnumOptions, TableHoldsFiftyDistinctRows) {
  // Asserted, so that a table of another size ends the test before index 8 is read.
  ASSERT_EQ(EnumOptions().size(), 50u);
  EXPECT_STREQ(EnumOptions().front().name, "DeviceScanType");
  EXPECT_STREQ(EnumOptions()[8].name, "TriggerMode");
  EXPECT_STREQ(EnumOptions().back().name, "DFCStatus");
  std::set<std::string> names;
  unsigned indexed = 0;
  for (const auto& row : EnumOptions()) {
    names.insert(row.name);
    EXPECT_FALSE(row.values.empty()) << row.name;
    indexed += row.indexed;
  }
  EXPECT_EQ(names.size(), 50u);
  EXPECT_EQ(indexed, 15u);  // rows 35 to 48 and "DFCStatus"
}

TEST(EnumOptions, FindsWholeNamesIgnoringCase) {
  // Equal addresses show that the lookup returns the table's own row, not a copy.
  EXPECT_EQ(&FindEnumOption("triggermode"), &EnumOptions()[8]);
  EXPECT_EQ(&FindEnumOption("TRIGGERMODE"), &EnumOptions()[8]);
  // A miss still gives a readable row, with a null name and no values.
  EXPECT_EQ(FindEnumOption("TriggerMode0").name, nullptr);
  EXPECT_EQ(FindEnumOption("LineMode0").name, nullptr);  // the index applies to value names only
  EXPECT_EQ(FindEnumOption("").name, nullptr);
  EXPECT_TRUE(FindEnumOption("Unknown").values.empty());
}

TEST(EnumOptions, ValueListsKeepTheirOrderAndGaps) {
  const struct {
    const char* name;
    std::vector<int32_t> values;
    const char* lastLabel;
  } cases[] = {
      {"Flush", {1, 2, 3}, "Both"},
      {"ISP", {0, 1, -1}, "Disable"},
      {"Raw", {0, 1, -1}, "Raw2"},
      {"GPS", {0, 1, -1}, "Offline"},
      {"TestPattern", {0, 3, 5, 7, 9}, "ChromaticDiagonal"},
      {"ConversionGain", {0, 1, 2, 2}, "HDR"},
      {"OutputFormat", {0, 1, 2, 3, 4, 5, 256, 257}, "Raw2"},
      {"DemosaicStill", {0, 1, 2, 3, 4}, "EA"},
      {"PWMSource", {0, 1, 2}, "GPIO1"},
      {"ExpoEvtActiveMode", {0, 1}, "CommonExposureTime"},
  };
  for (const auto& c : cases) {
    const auto& row = FindEnumOption(c.name);
    std::vector<int32_t> values;
    for (const auto& v : row.values) values.push_back(v.value);
    // Order and repeats count: "ConversionGain" must give 2 twice, and "ISP" must end on -1.
    EXPECT_EQ(values, c.values) << c.name;
    EXPECT_STREQ(row.values.back().label, c.lastLabel) << c.name;
  }
  const auto& pseudo = FindEnumOption("PseudoColorEnable");
  ASSERT_EQ(pseudo.values.size(), 29u);
  EXPECT_EQ(pseudo.values.front().value, -1);
  // 23 is a position, not a value: counting up from -1 without gaps, it would hold 22.
  EXPECT_STREQ(pseudo.values[23].label, "TwilightShifted");
  EXPECT_EQ(pseudo.values.back().value, 27);
  EXPECT_TRUE(FindEnumOption("ToneMapping").has(2));
  EXPECT_FALSE(FindEnumOption("ToneMapping").has(3));
}

}  // namespace
