/*
 * Checks how Implcfg turns stored texts into typed values and back. Texts reach a store through a
 * JSON or INI file in the fixture's folder, or through its own put calls, and the results are
 * compared as typed reads or as the raw text that Value takes from the tree. Further tests cover
 * the limit fields, which depend on the model, and puts from one thread while another saves.
 */
#include <gtest/gtest.h>

#include <functional>
#include <locale>
#include <thread>

#include "store/implcfg.h"
#include "store_fixture.h"

namespace kov::test {
namespace {

// A JSON store keeps texts exactly, blanks included, so it can hold any value text.
std::string JsonWith(const std::string& text) {
  // The text goes in unescaped, so it must hold no quote or backslash. It stands under both keys
  // because getPseudoEnable takes no key.
  return "{\"k\": \"" + text + "\", \"PseudoEnable\": \"" + text + "\"}";
}

// The 64-bit result lets 4294967295 and -1 share one column.
struct ReadCase {
  const char* text;
  std::function<int64_t(const Implcfg&)> read;
  int64_t expected;
};

TEST_F(StoreTest, TypedReadsConvertWholeTextsAndCountTheRestAsAbsent) {
  // Two rules meet here. A text that does not convert whole, or does not fit the type, gives the
  // default: 300 is no uchar, so 15. A value that fits the type but not the range is clamped: 7
  // becomes 10. The default itself is not clamped: the absent key gives 500 despite the range 0 to
  // 100.
  const std::vector<ReadCase> cases{
      {" 42 ", [](const Implcfg& s) { return s.getInt("k", -1); }, 42},
      {"42x", [](const Implcfg& s) { return s.getInt("k", -1); }, -1},
      {"", [](const Implcfg& s) { return s.getInt("k", -1); }, -1},
      {"4294967295", [](const Implcfg& s) { return s.getUint("k", 0); }, 4294967295},
      {"4294967295", [](const Implcfg& s) { return s.getInt("k", -1); }, -1},
      {"255", [](const Implcfg& s) { return s.getUchar("k", 9); }, 255},
      {"300", [](const Implcfg& s) { return s.getUchar("k", 9); }, 9},
      {"300", [](const Implcfg& s) { return s.getUcharRange("k", 15, 10, 20); }, 15},
      {"7", [](const Implcfg& s) { return s.getUcharRange("k", 15, 10, 20); }, 10},
      {"-5", [](const Implcfg& s) { return s.getIntRange("k", 50, 0, 100); }, 0},
      {"150", [](const Implcfg& s) { return s.getIntRange("k", 50, 0, 100); }, 100},
      {"70000", [](const Implcfg& s) { return s.getUshortRange("k", 5, 0, 60000); }, 5},
      {"65535", [](const Implcfg& s) { return s.getUshortRange("k", 5, 0, 60000); }, 60000},
      {"1", [](const Implcfg& s) { return s.getUintRange("absent", 500, 0, 100); }, 500},
      {"-5", [](const Implcfg& s) { return s.getPseudoEnable(); }, -1},
      {"40", [](const Implcfg& s) { return s.getPseudoEnable(); }, 27},
      {"off", [](const Implcfg& s) { return s.getPseudoEnable(); }, 0},
  };
  for (const ReadCase& c : cases) {
    WriteFile(path("s.json"), JsonWith(c.text));
    const Implcfg store(PlainModel(), ("json=" + path("s.json")).c_str());
    EXPECT_EQ(c.read(store), c.expected) << '"' << c.text << '"';
  }
}

TEST_F(StoreTest, TryGetIntLeavesItsOutputWhenAbsent) {
  Implcfg store(PlainModel(), "fake");
  int32_t out = 7;
  EXPECT_FALSE(store.tryGetInt("Gain", out));
  EXPECT_EQ(out, 7);
  store.putInt("Gain", -300);
  EXPECT_TRUE(store.tryGetInt("Gain", out));
  EXPECT_EQ(out, -300);
}

TEST_F(StoreTest, WritesAreDecimalWhateverTheApplicationsLocale) {
  struct Grouping : std::numpunct<char> {
    // One byte of value 3, not the digit: groups of three, so a stream using this locale would
    // write -1.234.567.
    std::string do_grouping() const override { return "\3"; }
    char do_thousands_sep() const override { return '.'; }
  };
  // The locale owns the facet and deletes it with its last copy.
  const std::locale before = std::locale::global(std::locale(std::locale::classic(), new Grouping));
  Implcfg store(PlainModel(), "fake");
  store.putInt("Int", -1234567);
  store.putUint("Uint", 4000000000u);
  store.putUchar("Uchar", 200);  // a number, not a character
  store.putUshort("Ushort", 65535);
  std::locale::global(before);
  EXPECT_EQ(Value(store, "Int"), "-1234567");
  EXPECT_EQ(Value(store, "Uint"), "4000000000");
  EXPECT_EQ(Value(store, "Uchar"), "200");
  EXPECT_EQ(Value(store, "Ushort"), "65535");
  EXPECT_EQ(store.getInt("Int", 0), -1234567);
}

TEST_F(StoreTest, BlobsAreMarkedHexText) {
  Implcfg store(PlainModel(), "fake");
  const uint8_t bytes[] = {0x01, 0xAB};
  store.putBlob("pgt", bytes, sizeof bytes);
  EXPECT_EQ(Value(store, "pgt"), "x01ab");
  EXPECT_EQ(store.getBlob("pgt"), (std::vector<uint8_t>{0x01, 0xAB}));
  // Null data counts as no bytes whatever the length says, leaving only the marker.
  store.putBlob("none", nullptr, 4);
  EXPECT_EQ(Value(store, "none"), "x");
  EXPECT_TRUE(store.getBlob("none").empty());

  // The marker is optional on reading, and capitals are accepted. An odd number of digits or a
  // character that is not hex voids the whole blob, not just its tail.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> texts{
      {"01AB", {0x01, 0xAB}}, {"x1ab", {}}, {"1ab", {}}, {"x0g", {}}, {"", {}}};
  for (const auto& [text, expected] : texts) {
    WriteFile(path("s.json"), JsonWith(text));
    const Implcfg fromText(PlainModel(), ("json=" + path("s.json")).c_str());
    EXPECT_EQ(fromText.getBlob("k"), expected) << text;
  }
}

TEST_F(StoreTest, LimitKeysReachTheFieldsOnlyOnCooledModels) {
  // The two lowest values probe the boundary: -2731 ends up as unset, while -2730 is kept.
  WriteFile(path("s.ini"), "MinTecTarget=-2731\nMaxTecTarget=-2730\nDefTecTarget=50\nTecFan=0\nMaxGamma=250\n");
  const std::string params = "ini=" + path("s.ini");
  const Implcfg cooled(CooledModel(), params.c_str());
  EXPECT_EQ(cooled.minTecTarget, kTecTargetUnset);
  EXPECT_EQ(cooled.maxTecTarget, -2730);
  EXPECT_EQ(cooled.defTecTarget, 50);
  EXPECT_EQ(cooled.tecFan, 0);
  EXPECT_EQ(cooled.maxGamma, 250);

  const Implcfg plain(PlainModel(), params.c_str());
  EXPECT_EQ(plain.maxTecTarget, kTecTargetUnset);
  EXPECT_EQ(plain.defTecTarget, kTecTargetUnset);
  EXPECT_EQ(plain.tecFan, 1);
  EXPECT_EQ(plain.maxGamma, 250);
}

TEST_F(StoreTest, PreSaveWritesOnlyLimitsThatAreSet) {
  Implcfg store(CooledModel(), "fake");
  // Stale entries, put in the tree without changing the fields. PreSaveCfgLimits goes by the
  // fields, so it must remove both: one limit is unset, the other at its default.
  store.putInt("MaxGamma", 400);
  store.putInt("MinTecTarget", -100);
  store.minTecTarget = kTecTargetUnset;
  store.maxTecTarget = 300;
  store.tecFan = 0;
  store.PreSaveCfgLimits();
  EXPECT_EQ(Value(store, "MinTecTarget"), std::nullopt);
  EXPECT_EQ(Value(store, "MaxTecTarget"), "300");
  EXPECT_EQ(Value(store, "DefTecTarget"), std::nullopt);
  EXPECT_EQ(Value(store, "TecFan"), "0");
  EXPECT_EQ(Value(store, "MaxGamma"), std::nullopt);  // the default 180 is not stored

  store.maxGamma = 250;
  store.PreSaveCfgLimits();
  EXPECT_EQ(Value(store, "MaxGamma"), "250");

  Implcfg plain(PlainModel(), "fake");
  plain.PreSaveCfgLimits();
  EXPECT_EQ(TreeSize(plain), 0u);
}

TEST_F(StoreTest, RecordsFromAFrameThreadWhileAnotherThreadSaves) {
  Implcfg store(CooledModel(), "eeprom");
  FakeEeprom eeprom;
  std::thread frames([&] {
    for (int i = 0; i < 2000; ++i) store.putInt(i % 2 ? "FrameCount" : "Exposure", i);
  });
  // EXPECT, not ASSERT: leaving the test before the join would destroy a running thread object and
  // end the process.
  for (int i = 0; i < 50; ++i) EXPECT_GT(store.save(eeprom), 0);
  frames.join();
  // Even rounds write Exposure, so the last of 2000 leaves 1998; a lower number would mean that a
  // save lost a put.
  EXPECT_EQ(store.getInt("Exposure", 0), 1998);
}

}  // namespace
}  // namespace kov::test
