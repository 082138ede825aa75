// docs/options.md is made from the option table, the named features, their gates,
// limits and labels. This test makes it again and fails when the file differs; with
// KOVALINDER_WRITE_DOCS=1 in the environment it writes the file instead.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/text.h"
#include "settings/enum_options.h"
#include "settings/feature_table.h"
#include "settings/option_names.h"
#include "settings/option_table.h"

namespace kov::settings {
namespace {

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

const char* PutText(PutForm f) {
  switch (f) {
    case PutForm::Invalid: return "no";
    case PutForm::NotImpl: return "not implemented";
    case PutForm::Switch: return "switch";
    case PutForm::Handler:
    case PutForm::Device: return "yes";
  }
  return "";
}
const char* GetText(GetForm f) {
  switch (f) {
    case GetForm::Invalid: return "no";
    case GetForm::Switch: return "switch";
    case GetForm::Handler:
    case GetForm::Device: return "yes";
  }
  return "";
}

// "[min, max], default d" from the published limits, or the switch's 0 and 1.
std::string Range(const char* name) {
  int32_t low = 0, high = 0, def = 0;
  const bool hasLow = FindOptionLimit(std::string(name) + "Min", &low) == kOk;
  const bool hasHigh = FindOptionLimit(std::string(name) + "Max", &high) == kOk;
  const bool hasDef = FindOptionLimit(std::string(name) + "Def", &def) == kOk;
  std::string out;
  if (hasLow || hasHigh)
    out = "[" + (hasLow ? std::to_string(low) : std::string("-")) + ", " +
          (hasHigh ? std::to_string(high) : std::string("-")) + "]";
  if (hasDef) out += (out.empty() ? "default " : ", default ") + std::to_string(def);
  return out;
}

std::string Labels(const char* name) {
  const EnumOption& option = FindEnumOption(name);
  if (!option.name) return IsBoolOption(name) ? "Off, On" : "";
  std::string out;
  for (const EnumValue& v : option.values) out += (out.empty() ? "" : ", ") + std::to_string(v.value) + " " + v.label;
  return out;
}

// The gate of the reading side that a name passes, as text.
std::string Needs(const char* name) {
  for (const FeatureGate& gate : FeatureGates()) {
    const bool match = gate.test == GateTest::Exact ? EqualsIgnoreCase(name, gate.name)
                                                    : MatchOptionName(gate.name, name, false) != NameMatch::None;
    if (match) return gate.note ? gate.note : "";
  }
  return "";
}

std::string NamesOf(uint32_t code) {
  std::string out;
  for (const FeatureRow& row : FeatureRows())
    if (row.putCode == code || row.getCode == code) out += (out.empty() ? "" : ", ") + std::string(row.name);
  return out;
}

std::string Make() {
  std::ostringstream o;
  o << "# Options and named features\n\n"
    << "Made from the library's tables; `tests/settings/names_docs_test.cpp` checks that this file\n"
    << "and the tables agree (run it with `KOVALINDER_WRITE_DOCS=1` to write it again).\n\n"
    << "## Option codes\n\n"
    << "`Kovalinder_put_Option` and `Kovalinder_get_Option`. Codes of a class word carry an index in\n"
    << "their low 24 bits.\n\n"
    << "| code | setter | named feature | set | read |\n|---|---|---|---|---|\n";
  auto codeRow = [&](uint32_t code) {
    const OptionRow* row = FindOptionRow(code);
    if (!row) return;
    o << "| " << Hex(code) << " | " << (row->setter ? row->setter : "") << " | " << NamesOf(code) << " | "
      << PutText(row->put) << " | " << GetText(row->get) << " |\n";
  };
  for (uint32_t c = 1; c <= 151; ++c) codeRow(c);
  for (uint32_t c = 0x1001; c <= 0x1011; ++c) codeRow(c);
  for (uint32_t c : {0x01000000u, 0x02000000u, 0x04000000u, 0x10000000u, 0x20000000u, 0x40000000u, 0x80000015u})
    codeRow(c);
  o << "\n## Named features\n\n"
    << "`Kovalinder_put_Int`, `Kovalinder_get_Int`, `Kovalinder_put_Str` (a value word) and\n"
    << "`Kovalinder_get_StrPtr` (the label of the current value). Names compare with A to Z folded.\n"
    << "An index is written as digits after the name; without digits the selector is used.\n"
    << "A name followed by Min, Max or Def reads the limit given under range.\n\n"
    << "| name | code | set | read | range | values | needs |\n|---|---|---|---|---|---|---|\n";
  for (const FeatureRow& row : FeatureRows()) {
    std::string name = row.name;
    if (row.alias) name += " (also " + std::string(row.alias) + ")";
    if (row.index == FeatureIndex::Selector) name += " + index";
    if (row.index == FeatureIndex::Digits) name += " + index (0)";
    const uint32_t code = row.putCode ? row.putCode : row.getCode;
    o << "| " << name << " | " << (code ? Hex(code) : "") << " | "
      << (row.settable() ? "yes"
          : row.readOnly ? "read-only"
                         : "no")
      << " | " << (row.readable() ? "yes" : "no") << " | " << Range(row.name) << " | " << Labels(row.name) << " | "
      << Needs(row.name) << " |\n";
  }
  o << "\nSet and read say that the library takes a name, not that every device has it. The\n"
    << "needs column names the capability that a gate asks for; a device without it answers\n"
    << "0x80004001. FilterWheelSpeed has no gate and answers 0x80004001 on every device, the\n"
    << "filter wheel too: no present device has a speed setting. A default under range is the\n"
    << "Def limit that an application may offer; DynamicDefectDead and DynamicDefectHot start at 0\n"
    << "(no hot- or cold-pixel removal) until they are set.\n"
    << "\nThe IO-control names (\"LineMode\", \"TriggerSource\", ...) set and read the line in\n"
    << "\"LineSelector\" or the line written after them; their values are checked against the\n"
    << "labels below, or else their published limits.\n\n## Value labels\n\n| option | values |\n|---|---|\n";
  for (const EnumOption& option : EnumOptions())
    o << "| " << option.name << (option.indexed ? " + line" : "") << " | " << Labels(option.name) << " |\n";
  return o.str();
}

TEST(OptionsDoc, MatchesTheTables) {
  const std::filesystem::path path = std::filesystem::path(KOVALINDER_SOURCE_DIR) / "docs" / "options.md";
  const std::string made = Make();
  if (const char* write = std::getenv("KOVALINDER_WRITE_DOCS"); write && *write == '1') {
    std::ofstream(path, std::ios::binary) << made;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path << " is missing";
  std::stringstream stored;
  stored << in.rdbuf();
  EXPECT_EQ(stored.str(), made) << path << " differs from the tables; run with KOVALINDER_WRITE_DOCS=1";
}

}  // namespace
}  // namespace kov::settings
