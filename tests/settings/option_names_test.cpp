/*
 * Checks the text side of the options: finding a limit from a name with a Min, Max or Def ending,
 * matching such names, telling on/off options by name, and turning value words into numbers. The
 * lookups need only text and, where they give a number, a place to put it, so no device or handle
 * is built here. Letter case makes no difference in any of the four. The two table tests compare
 * the answer and the output variable for each row, so a new case is one more row.
 */
#include "settings/option_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kov::settings::FindOptionLimit;
using kov::settings::IsBoolOption;
using kov::settings::MatchOptionName;
using kov::settings::NameMatch;
using kov::settings::ParseValueName;

constexpr kov::Status kNotImpl = static_cast<kov::Status>(0x80004001);
constexpr kov::Status kInvalidArg = static_cast<kov::Status>(0x80070057);

// A known option without the asked limit differs from an unknown name: BitDepthMax gives 1,
// BitDepthDef and plain BitDepth are not implemented, and Nothing is an invalid argument.
TEST(OptionLimits, AnswersByTableSwitchAndEnumeration) {
  const struct {
    const char* query;
    kov::Status status;
    int32_t value;
  } cases[] = {
      {"TempDef", 0, 6503},
      {"tempdef", 0, 6503},
      {"HueMin", 0, -180},
      {"PWMFreqMax", 0, 2147483647},
      {"OutputCounterValueMax", 0, 65535},
      {"AEDampGainMin", 0, 0},
      {"AEDampGainMax", 0, 1000},
      {"AEDampGainDef", 0, 0},
      {"GainMax", kInvalidArg, 0},
      {"BitDepthMax", 0, 1},
      {"BitDepthMin", 0, 0},
      {"BitDepth", kNotImpl, 0},
      {"BitDepthDef", kNotImpl, 0},
      {"lineinvertermax", 0, 1},
      {"TriggerModeMin", 0, 0},
      {"TriggerModeMax", 0, 4},
      {"TriggerModeDef", kNotImpl, 0},
      {"TriggerMode", kNotImpl, 0},
      {"FlushMin", 0, 1},
      {"PseudoColorEnableMin", 0, -1},
      {"PseudoColorEnableMax", 0, 27},
      {"TestPatternMax", 0, 9},
      {"OutputFormatMax", 0, 257},
      {"BinningModeMin", 0, 0},
      {"BinningModeMax", 0, 2},
      {"LineMode3Max", kInvalidArg, 0},
      {"Nothing", kInvalidArg, 0},
      {"", kInvalidArg, 0},
  };
  for (const auto& c : cases) {
    // No row expects this number, so a lookup that writes its output and then fails is caught by
    // the second check.
    int32_t value = -12345;
    EXPECT_EQ(FindOptionLimit(c.query, &value), c.status) << c.query;
    EXPECT_EQ(value, c.status == 0 ? c.value : -12345) << c.query;
  }
}

TEST(OptionLimits, MatchesNamesWithSuffixesAndLineNumbers) {
  EXPECT_EQ(MatchOptionName("Gain", "gain", false), NameMatch::Name);
  EXPECT_EQ(MatchOptionName("Gain", "GainMIN", false), NameMatch::Min);
  EXPECT_EQ(MatchOptionName("Gain", "GainMax", false), NameMatch::Max);
  EXPECT_EQ(MatchOptionName("Gain", "GainDef", false), NameMatch::Def);
  EXPECT_EQ(MatchOptionName("Gain", "GainMinimum", false), NameMatch::None);
  EXPECT_EQ(MatchOptionName("Gain", "Gai", false), NameMatch::None);
  // The first argument may carry a line number that the second lacks.
  EXPECT_EQ(MatchOptionName("LineMode12", "LineMode", true), NameMatch::Name);
  EXPECT_EQ(MatchOptionName("LineMode12", "LineMode", false), NameMatch::None);
  EXPECT_EQ(MatchOptionName("LineMode1x", "LineMode", true), NameMatch::None);
  // The line number may be extra only on the first argument; swapping the two gives no match.
  EXPECT_EQ(MatchOptionName("LineMode", "LineMode1", true), NameMatch::None);
  // A name this long shows that matching does not depend on a short fixed length.
  const std::string longName(10000, 'a');
  EXPECT_EQ(MatchOptionName(longName + "7", longName, true), NameMatch::Name);
}

TEST(OptionLimits, SwitchesByName) {
  EXPECT_TRUE(IsBoolOption("Chrome"));
  EXPECT_TRUE(IsBoolOption("colormatix"));
  EXPECT_TRUE(IsBoolOption("lineinverter"));
  EXPECT_TRUE(IsBoolOption("LineInverter12"));
  EXPECT_TRUE(IsBoolOption("OutputPause0"));
  // The ending must be digits to the last character, so 12 passes and 1a does not; Chrome takes no
  // number at all.
  EXPECT_FALSE(IsBoolOption("LineInverter1a"));
  EXPECT_FALSE(IsBoolOption("Chrome1"));
  EXPECT_FALSE(IsBoolOption("TriggerMode"));
  EXPECT_FALSE(IsBoolOption(""));
}

// A word counts only for a feature that knows it: On is 1 for Chrome but refused for ToneMapping,
// and Disable is -1 for ISP. A line number is accepted after LineMode, not after TriggerMode.
TEST(ValueNames, WordsBecomeNumbersForTheirFeature) {
  const struct {
    const char* feature;
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"PixelFormat", "raw12pack", true, 12}, {"pixelformat", "RAW14PACK", true, 20},
      {"PixelFormat", "Enable", false, 0},    {"Chrome", "ON", true, 1},
      {"Chrome", "false", true, 0},           {"LineInverter2", "Yes", true, 1},
      {"Chrome", "Maybe", false, 0},          {"TriggerMode", "external", true, 2},
      {"TriggerMode2", "Soft", false, 0},     {"LineMode3", "Output", true, 1},
      {"LineMode", "Output", true, 1},        {"ConversionGain", "HDR", true, 2},
      {"ConversionGain", "MCG", true, 2},     {"ISP", "Disable", true, -1},
      {"ToneMapping", "On", false, 0},        {"Unknown", "On", false, 0},
  };
  for (const auto& c : cases) {
    int32_t value = -12345;
    EXPECT_EQ(ParseValueName(c.feature, c.text, &value), c.ok) << c.feature << " " << c.text;
    EXPECT_EQ(value, c.ok ? c.value : -12345) << c.feature << " " << c.text;
  }
}

}  // namespace
