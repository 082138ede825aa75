/*
 * Checks how an Implcfg is set up from its open parameter string and the process-wide Config(). A
 * parameterised test compares the public fields with a table of strings while the store is
 * switched off; the later tests look at whether a tree exists, which source selects the store, and
 * when process-wide values are read. Flags and Config() entries have to be set before
 * construction, because the constructor takes them.
 */
#include <gtest/gtest.h>

#include "store/implcfg.h"
#include "store_fixture.h"

namespace kov::test {
namespace {

// Each default is the value a plain model gets from a null string, so a row names just the fields
// its string changes. A row with params alone claims that the string changes nothing.
struct ParamCase {
  const char* params;
  char type = store::kNone;
  const char* location = "";
  const char* preset = "";
  int wbTempTint = 1;
  int autoExpo = 1;
  int tecFan = 1;
  int god = 0;
  int disableAf = 0;
  int hflip = 0;
  int vflip = 0;
  uint32_t usbBlockSize = 100;
  int32_t cpuLatency = 0;
};

class OpenParams : public StoreTest, public ::testing::WithParamInterface<ParamCase> {};

TEST_P(OpenParams, SetTheFieldsOfTheirKeys) {
  SetFlags(flag::kNoStore);  // the fields only: no file is read
  const ParamCase& c = GetParam();
  const Implcfg store(PlainModel(), c.params);
  EXPECT_EQ(store.storeType, c.type);
  EXPECT_EQ(store.location, c.location);
  EXPECT_EQ(store.presetName, c.preset);
  EXPECT_EQ(store.wbTempTint, c.wbTempTint);
  EXPECT_EQ(store.autoExpo, c.autoExpo);
  EXPECT_EQ(store.tecFan, c.tecFan);
  EXPECT_EQ(store.god, c.god);
  EXPECT_EQ(store.disableAf, c.disableAf);
  EXPECT_EQ(store.hflip, c.hflip);
  EXPECT_EQ(store.vflip, c.vflip);
  EXPECT_EQ(store.usbBlockSize, c.usbBlockSize);
  EXPECT_EQ(store.cpuLatency, c.cpuLatency);
  EXPECT_FALSE(store.hasTree());
}

// Pairs are split at ';' and a later valid value replaces an earlier one. In "ini=a.ini;json" the
// second key has no value, so it changes the type to 'j' and leaves "a.ini" as the location.
// "eeprom=1=2" has two '=' and "Eeprom=0" differs in case, so neither selects a store. Numbers are
// read up to the first character that does not fit: " 0x" gives 0, "-3ms" gives -3, and
// 99999999999 is held at INT32_MAX.
INSTANTIATE_TEST_SUITE_P(
    Grammar, OpenParams,
    ::testing::Values(ParamCase{.params = nullptr}, ParamCase{.params = ""}, ParamCase{.params = ";;;"},
                      // Flags take any value, even 0, but need one.
                      ParamCase{.params = ";vflip=0", .vflip = 1}, ParamCase{.params = ";vflip"},
                      ParamCase{.params = "god=;disableaf=x;hflip=1", .god = 1, .disableAf = 1, .hflip = 1},
                      ParamCase{.params = "god"},
                      // Store keys: a value sets the location, none keeps it.
                      ParamCase{.params = "ini", .type = 'i'},
                      ParamCase{.params = "ini=a.ini;json", .type = 'j', .location = "a.ini"},
                      ParamCase{.params = "eeprom=0x40;fake", .type = 'f', .location = "0x40"},
                      ParamCase{.params = "Eeprom=0"}, ParamCase{.params = "eeprom=1=2"},
                      ParamCase{.params = "preset=Night", .preset = "Night"},
                      ParamCase{.params = "preset=Night;preset=", .preset = ""},
                      // Values compare exactly.
                      ParamCase{.params = "wb=rgb", .wbTempTint = 0}, ParamCase{.params = "wb=RGB"},
                      ParamCase{.params = "wb=rgb;wb=temptint"}, ParamCase{.params = "ae=false", .autoExpo = 0},
                      ParamCase{.params = "ae=TRUE", .autoExpo = 0}, ParamCase{.params = "ae=0;ae=2"},
                      ParamCase{.params = "tecfan= 0x", .tecFan = 0}, ParamCase{.params = "tecfan=0;tecfan=-1"},
                      // Block size: 10 to 1000 percent, truncated, else unchanged.
                      ParamCase{.params = "usbblocksize=9"}, ParamCase{.params = "usbblocksize=1001"},
                      ParamCase{.params = "usbblocksize=12.9", .usbBlockSize = 12},
                      ParamCase{.params = "usbblocksize=1000", .usbBlockSize = 1000},
                      ParamCase{.params = "usbblocksize=-50"}, ParamCase{.params = "usbblocksize=abc"},
                      ParamCase{.params = "cpulatency=-3ms", .cpuLatency = -3},
                      ParamCase{.params = "cpulatency=99999999999", .cpuLatency = INT32_MAX},
                      ParamCase{.params = "unknown=1;=5;ae=0", .autoExpo = 0}));

TEST_F(StoreTest, WithoutAStoreReadsGiveDefaultsAndWritesAreDropped) {
  FakeEeprom eeprom;
  // The last two select a file form without naming a file, which leaves the store without a tree,
  // as with no selection at all.
  for (const char* params : {static_cast<const char*>(nullptr), "", ";ini", "json="}) {
    Implcfg store(PlainModel(), params);
    EXPECT_FALSE(store.hasTree()) << params;
    store.putInt("Gain", 300);
    EXPECT_EQ(store.getInt("Gain", 100), 100);
    EXPECT_EQ(store.save(eeprom), kInvalidArg);
  }
}

// The flag overrides both the string and the process-wide EEPROM setting, but other keys in the
// string still apply: wb=rgb gives 0.
TEST_F(StoreTest, SwitchedOffStoreHasNoTreeWhateverIsSelected) {
  SetFlags(flag::kNoStore);
  Config().CfgEEPROM = true;
  const Implcfg store(PlainModel(), "fake;wb=rgb");
  EXPECT_FALSE(store.hasTree());
  EXPECT_EQ(store.wbTempTint, 0);
}

TEST_F(StoreTest, ProcessWideSettingsSelectTheStoreWhenTheStringDoesNot) {
  Config().CfgEEPROM = true;
  Config().AddrEEPROM = 0x40;
  const Implcfg atAddress(PlainModel(), ";wb=rgb");
  EXPECT_EQ(atAddress.storeType, 'e');
  // The numeric address is turned into decimal text, so 0x40 becomes "64".
  EXPECT_EQ(atAddress.location, "64");
  EXPECT_TRUE(atAddress.hasTree());

  Config().AddrEEPROM = 0;
  EXPECT_EQ(Implcfg(PlainModel(), nullptr).location, "");
  // CfgEEPROM is still true here, so 'f' shows that the string has priority.
  EXPECT_EQ(Implcfg(PlainModel(), "fake").storeType, 'f');

  // An INI file named for the model in the folder, read at once.
  Config().CfgEEPROM = false;
  Config().CfgIni = path("");
  WriteFile(path("Test Plain.ini"), "Gain=250\n");
  const Implcfg fromFolder(PlainModel(), nullptr);
  EXPECT_EQ(fromFolder.storeType, 'i');
  EXPECT_EQ(fromFolder.location, path("Test Plain.ini"));
  EXPECT_EQ(fromFolder.getInt("Gain", 0), 250);
}

TEST_F(StoreTest, ProcessWideValuesAreTakenAtConstruction) {
  Config().TempTint = false;
  Config().TecFan = false;
  Config().MaxGamma = 300;
  Config().MinTecTarget = -2731;  // below absolute zero: unset
  Config().MaxTecTarget = -2730;
  const Implcfg store(CooledModel(), nullptr);
  // Changed after construction; the store keeps 300 because it holds its own copy.
  Config().MaxGamma = 200;
  EXPECT_EQ(store.wbTempTint, 0);
  EXPECT_EQ(store.tecFan, 0);
  EXPECT_EQ(store.maxGamma, 300);
  // -2731 is replaced by the unset mark, while -2730, one step higher, is kept.
  EXPECT_EQ(store.minTecTarget, kTecTargetUnset);
  EXPECT_EQ(store.maxTecTarget, -2730);
}

}  // namespace
}  // namespace kov::test
