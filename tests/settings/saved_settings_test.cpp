// The stored settings: what a stop writes into the settings store, what the next open
// brings back (clamped to the model), the settings sources and the export, over a
// test-only model and a recording device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/log.h"
#include "device/handle_fixture.h"
#include "settings/config_sources.h"
#include "settings/option_table.h"
#include "settings/saved_settings.h"
#include "store/eeprom_block.h"
#include "store/implcfg.h"

namespace kov::settings {
namespace {

using kov::testing::MakeColorModel;

// Single bits of the device's capability word. A test joins the ones it needs and hands them to
// Rig.
constexpr uint64_t kDevLowPower = uint64_t{1} << 12, kDevReadout = uint64_t{1} << 13, kDevHdr = uint64_t{1} << 14,
                   kDevLdc = uint64_t{1} << 36;

// A unit whose capability word and lanes are set before the first open reads them.
class SavedUnit : public device::testing::TestUnit {
 public:
  // NewUsb makes the unit itself, so a test can't pass it more arguments. The static next values
  // carry them in, and they have to be set before the handle is made. A read status is only put in
  // place when it is a failure; otherwise the fixture's own answer stands.
  SavedUnit(const char* id, Implcfg* cfg, const Model* model) : TestUnit(id, cfg, model) {
    caps = nextCaps;
    lanes = nextLanes;
    withIo = nextIo;
    if (Failed(nextEepromRead)) statuses["bRdEEPROM"] = nextEepromRead;
    binnings = nextBinnings;
    binningMethods = nextMethods;
  }
  // With 3 as the second number the valid lanes are 0, 1 and 2.
  std::pair<uint32_t, uint32_t> GetLaneRange() override { return {1, lanes}; }
  // With an image set, the EEPROM holds it wherever the store reads first; reads past
  // its end come back short.
  Status bRdEEPROM(uint32_t address, uint8_t* data, uint32_t length) override {
    if (eepromImage.empty()) return TestUnit::bRdEEPROM(address, data, length);
    if (!imageBase) imageBase = address;
    // The address of the first read becomes the start of the image. A later read below it wraps to
    // a very large offset in this unsigned subtraction, which the next line treats as past the
    // end.
    const size_t at = address - *imageBase;
    // With an image of 100 bytes, a read of 16 at offset 90 copies and answers 10, and one at
    // offset 100 or later answers 0. The std::min in the copy keeps the iterator inside the vector
    // in that second case too.
    const size_t n = at < eepromImage.size() ? std::min<size_t>(length, eepromImage.size() - at) : 0;
    std::copy_n(eepromImage.begin() + static_cast<std::ptrdiff_t>(std::min(at, eepromImage.size())), n, data);
    return static_cast<Status>(n);
  }
  std::vector<uint8_t> eepromImage;
  std::optional<uint32_t> imageBase;
  uint32_t lanes = 0;
  // These outlive a single test. Rig sets the capability word and the lanes each time; a test that
  // changes one of the others has to put it back, or the next handle takes it over.
  static inline uint64_t nextCaps = 0;
  static inline uint32_t nextLanes = 0;
  static inline Status nextEepromRead = kOk;
  static inline bool nextIo = false;
  static inline std::vector<std::string> nextBinnings, nextMethods;
};

// Gives the optional settings a range, so they apply and have limits to be clamped to. The clamp
// cases further down get their 3 for "Fan", 10 for "Heat" and -300 for "TECTarget" from here.
Model FeatureModel() {
  using C = Capability;
  Model m = MakeColorModel(Bits(
      {C::Fan, C::Cooler, C::Heater, C::LightSource, C::BlackLevel, C::HighFullWell, C::BinSkip, C::PreciseFrameRate}));
  m.info.maxFanSpeed = 3;
  m.heaterMax = 10;
  m.lightSourceMax = 5;
  m.tecTarget = {.min = -300, .max = 300, .def = 0};
  return m;
}

std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() / (std::string("kov-saved-") + name)).string();
}

// A handle as a factory builds it, with the settings installed.
struct Rig {
  explicit Rig(const Model& m, const std::string& params, uint64_t caps = 0, uint32_t lanes = 0) : model(m) {
    InstallOptionTable();
    // Both statics come before NewUsb, since the unit's constructor reads them.
    SavedUnit::nextCaps = caps;
    SavedUnit::nextLanes = lanes;
    handle = static_cast<device::ImplUsb<SavedUnit>*>(
        device::NewUsb<SavedUnit>("tp-1-1", new Implcfg(model, params.c_str()), model));
  }
  ~Rig() {
    if (handle) handle->close();
  }
  device::BaseImpl& base() { return *handle; }
  pipeline::PlBase& pl() { return *handle; }
  SavedUnit& unit() { return *handle; }
  Implcfg& cfg() { return *base().cfg(); }

  Model model;
  device::ImplUsb<SavedUnit>* handle = nullptr;
};

TEST(SavedSettings, DeviceSettingsWrittenAtStopComeBackInTheNextOpen) {
  for (const char* form : {"ini", "json"}) {
    SCOPED_TRACE(form);
    const std::string path = TempPath(std::string("roundtrip.").append(form).c_str());
    // With no file from an earlier run, the values found in the second open can only come from the
    // first handle below.
    std::filesystem::remove(path);
    const std::string params = std::string(form) + "=" + path;
    const Model model = FeatureModel();
    const uint64_t caps = kDevLowPower | kDevReadout | kDevLdc;
    {
      Rig a(model, params, caps);
      pipeline::PlBase& pl = a.pl();
      // The fields are written directly, without their setters. Each value is inside its limit in
      // the model, so the next open has no reason to clamp it, and a difference means that the
      // value was lost on the way.
      pl.speed = 2, pl.binSkip = 1, pl.fanSpeed = 3, pl.coolerOn = 1, pl.tecTarget = -120, pl.heater = 7;
      pl.lightSource = 4, pl.blackLevel = 20, pl.modelSwitch = 0, pl.deviceSwitch = 1, pl.lowPowerMode = 1;
      pl.readoutMode = 1, pl.outputKind = 3, pl.precise = 1234, pl.bandwidth = 80;
      a.unit().digitalBinning = 0x83;
      a.cfg().raw = 1;
      // The order matters: the stream is stopped, flushCfg puts the current settings into the
      // store object, and save writes that object to the file. The braces close this handle before
      // the second one opens the same path.
      a.base().stop(false);
      a.base().flushCfg();
      ASSERT_EQ(a.cfg().save(a.base()), kOk);
    }
    Rig b(model, params, caps);
    const pipeline::PlBase& pl = b.pl();
    EXPECT_EQ(pl.speed, 2);
    EXPECT_EQ(pl.binSkip, 1u);
    EXPECT_EQ(pl.fanSpeed, 3);
    EXPECT_EQ(pl.coolerOn, 1u);
    EXPECT_EQ(pl.tecTarget, -120);
    EXPECT_EQ(pl.heater, 7);
    EXPECT_EQ(pl.lightSource, 4);
    EXPECT_EQ(pl.blackLevel, 20);
    EXPECT_EQ(pl.modelSwitch, 0);
    EXPECT_EQ(pl.deviceSwitch, 1);
    EXPECT_EQ(pl.lowPowerMode, 1);
    EXPECT_EQ(pl.readoutMode, 1);
    EXPECT_EQ(pl.outputKind, 3);
    EXPECT_EQ(pl.precise, 1234u);
    EXPECT_EQ(pl.bandwidth, 80);
    EXPECT_EQ(b.unit().digitalBinning, 0x83) << "a method byte the setter takes comes back unchanged";
    EXPECT_EQ(b.cfg().raw, 1);
    // A field with the right value isn't enough for this setting: the recorded call shows that the
    // device was told during the open.
    EXPECT_TRUE(b.unit().called("bSetReadoutMode")) << "the readout mode is handed to the device at once";
    std::filesystem::remove(path);
  }
}

TEST(SavedSettings, ThePresetNamedAtOpenIsAppliedLast) {
  const std::string path = TempPath("preset.ini");
  std::filesystem::remove(path);
  // If the getter fails, the answer stays -1, which is none of the values expected below.
  auto hue = [](Rig& r) {
    int value = -1;
    r.handle->get_Hue(&value);
    return value;
  };
  {
    Rig a(FeatureModel(), "ini=" + path);
    // The hue is 33 when the preset is taken and 10 when the settings are flushed, so the value
    // found after an open tells which of the two was applied last.
    ASSERT_EQ(a.handle->put_Hue(33), kOk);
    ASSERT_EQ(a.base().PresetAdd("night"), kOk);
    ASSERT_EQ(a.handle->put_Hue(10), kOk);
    a.base().flushCfg();
    ASSERT_EQ(a.cfg().save(a.base()), kOk);
  }
  // Each open starts from the same file: a close saves what the preset changed.
  const std::string saved = path + ".saved";
  std::filesystem::copy_file(path, saved, std::filesystem::copy_options::overwrite_existing);
  auto opened = [&](const char* preset) {
    std::filesystem::copy_file(saved, path, std::filesystem::copy_options::overwrite_existing);
    Rig r(FeatureModel(), "ini=" + path + ";preset=" + preset);
    return hue(r);
  };
  EXPECT_EQ(opened("night"), 33) << "the preset wins over the stored key";
  EXPECT_EQ(opened("Night"), 10) << "an unknown name leaves the stored settings";
  // The word for the factory preset is taken in capitals, unlike a preset's own name, where
  // "Night" did not find "night".
  EXPECT_EQ(opened("FACTORY"), 0);
  std::filesystem::remove(path);
  std::filesystem::remove(saved);
}

TEST(SavedSettings, IoLineSettingsComeBackAndGodKeepsTheTriggerSourceOutOfTheLoop) {
  const std::string path = TempPath("io.ini");
  Model model = FeatureModel();
  model.info.ioLineCount = 2;
  auto calls = [&](const char* extra) {
    { std::ofstream(path) << "Io0x14=2\nIo0x4=1\nIo1x4=1\nIo1x10=1\n"; }
    // The flag is only on while the handle is made, because the unit copies it in its constructor.
    // Turned off again here, it doesn't reach handles made later.
    SavedUnit::nextIo = true;
    Rig r(model, "ini=" + path + extra);
    SavedUnit::nextIo = false;
    // The list is copied before the Rig closes, so nothing the close does is in it.
    return r.unit().io.calls;
  };
  const auto count = [](const std::vector<std::string>& list, const std::string& call) {
    return std::count(list.begin(), list.end(), call);
  };
  for (const char* extra : {"", ";god=1"}) {
    SCOPED_TRACE(extra);
    const std::vector<std::string> io = calls(extra);
    ASSERT_FALSE(io.empty());
    EXPECT_EQ(io.front(), "keep=2") << "the trigger source first, kept without a register write";
    EXPECT_EQ(count(io, "keep=2"), 1);
    // "*extra" is not zero only in the round with god=1. There the trigger source is still kept,
    // as the first call shows, but no write of it follows among the line settings.
    EXPECT_EQ(count(io, "0/14=2"), *extra ? 0 : 1);
    EXPECT_EQ(count(io, "0/4=1"), 1);
    EXPECT_EQ(count(io, "1/4=1"), 1);
    // rfind with position 0 tests for a prefix, so this counts a restore of 1/10 with any value.
    // The file does hold Io1x10=1, which makes the zero a decision of the restore.
    EXPECT_EQ(std::count_if(io.begin(), io.end(), [](const std::string& c) { return c.rfind("1/10=", 0) == 0; }), 0)
        << "a setting that exists once is not restored for line 1";
  }
  std::filesystem::remove(path);
}

TEST(SavedSettings, AMonoModelStoresOnlyTheGreenBlackBalance) {
  Rig r(kov::testing::MakeMonoModel(), "fake");
  r.base().flushCfg();
  // The black balance is stored per pixel format: the key is "BBG" or "BBR" followed by the
  // format's number.
  const unsigned format = r.pl().pixelFormat;
  int32_t value = 0;
  EXPECT_TRUE(r.cfg().tryGetInt(("BBG" + std::to_string(format)).c_str(), value));
  EXPECT_FALSE(r.cfg().tryGetInt(("BBR" + std::to_string(format)).c_str(), value));
  EXPECT_FALSE(r.cfg().tryGetInt("VideoDemosaic", value));
  // This key and the next show that the flush did write settings, so the two absent keys above
  // don't come from an empty store.
  EXPECT_TRUE(r.cfg().tryGetInt("FrameRate", value));
  EXPECT_TRUE(r.cfg().tryGetInt("RGB", value));
}

TEST(SavedSettings, StoredValuesAreClampedToTheModel) {
  struct Case {
    const char* key;
    const char* stored;
    int64_t expected;
  };
  // Numbers in the file are decimal: "130" is 0x82 and "69" is 0x45, both kept with their high
  // bits. Two rules differ from those for preset records: a Binning of 9 falls back to 1 here and
  // not to 8, and a lane past the end becomes the last one, 2, and not the first.
  const Case cases[] = {
      {"TECTarget", "-400", -300},  // below the model's minimum
      {"Fan", "9", 3},
      {"Heat", "99", 10},
      {"BlackLevel", "600", 496},  // the 12-bit limit
      {"HdrThreshold", "5000", 4094},
      {"UsmRadius", "0", 1},
      {"Lane", "7", 2},  // lanes 0 to 2 of three
      {"Binning", "130", 0x82},
      {"Binning", "69", 0x45},
      {"Binning", "9", 1},
      {"Binning", "4", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
    const std::string path = TempPath("clamp.ini");
    { std::ofstream(path) << c.key << "=" << c.stored << "\n"; }
    // The HDR bit and the three lanes are there for the "HdrThreshold" and "Lane" cases; without
    // them those two settings would have nothing to clamp against.
    Rig r(FeatureModel(), "ini=" + path, kDevHdr, 3);
    const SavedRow* row = FindSavedRow(c.key);
    ASSERT_NE(row, nullptr);
    SavedContext ctx(r.base());
    // Reads the live setting through the row, not the text in the store, so it shows what the open
    // applied.
    EXPECT_EQ(row->get(ctx), c.expected);
    std::filesystem::remove(path);
  }
}

TEST(SavedSettings, TheRestoredHardwareBinningIsLoggedWithItsLabels) {
  const std::string ini = TempPath("binning.ini"), logPath = TempPath("binning.log");
  { std::ofstream(ini) << "BinValue=1\nBinMethod=1\n"; }
  // The flags belong to the whole process, so they are put back once the log is closed.
  const uint32_t savedFlags = Flags();
  SetFlags(flag::kLogDebug);
  ASSERT_EQ(log::OpenFile(logPath.c_str()), kOk);
  SavedUnit::nextBinnings = {"1x1", "2x2"};
  // Two opens with the same file: one unit names its binning methods, the other has none. Index 1
  // is the second label in each list, "2x2" and "Average".
  for (const std::vector<std::string>& methods : {std::vector<std::string>{"Sum", "Average"}, {}}) {
    SavedUnit::nextMethods = methods;
    Rig r(FeatureModel(), "ini=" + ini);
  }
  SavedUnit::nextBinnings.clear();
  SavedUnit::nextMethods.clear();
  // Closed before the file is read, so that both lines are in it.
  log::Close();
  SetFlags(savedFlags);
  std::ifstream in(logPath);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("PlbFirstOpen2: bin = 1(2x2), 1(Average)"), std::string::npos) << text;
  // The line break right after "(2x2)" is what tells the second open's line from the first, which
  // goes on with the method.
  EXPECT_NE(text.find("PlbFirstOpen2: bin = 1(2x2)\n"), std::string::npos);
  std::filesystem::remove(ini);
  std::filesystem::remove(logPath);
}

TEST(SavedSettings, NoAutomaticSaveAfterAFailedOpenOrAnUnreadableEeprom) {
  // What a close saves, on a handle whose open or EEPROM read went as given.
  auto savesAtClose = [](Status open, Status eepromRead) {
    device::testing::TestUnit::nextOpenResult = open;
    SavedUnit::nextEepromRead = eepromRead;
    Rig r(FeatureModel(), "eeprom=0");
    // Both results are put back as soon as the handle exists; it has already used them by then.
    device::testing::TestUnit::nextOpenResult = kOk;
    SavedUnit::nextEepromRead = kOk;
    // Drops the calls made during the open, so a write found afterwards comes from saveSettings.
    r.unit().clear();
    r.base().saveSettings();
    return r.unit().called("bWrEEPROM");
  };
  EXPECT_TRUE(savesAtClose(kOk, kOk)) << "a block with no settings yet is written";
  EXPECT_FALSE(savesAtClose(kDeviceFailure, kOk));
  EXPECT_FALSE(savesAtClose(kOk, kDeviceFailure));
}

TEST(ConfigSources, ADamagedFileKeepsTheOldStoreAndAMissingOneGivesANewStore) {
  const std::string good = TempPath("good.ini"), bad = TempPath("bad.json"), missing = TempPath("missing.ini");
  std::filesystem::remove(missing);
  {
    std::ofstream(good) << "FrameRate=2\n";
    std::ofstream(bad) << "{ \"FrameRate\": ";
  }
  Rig r(FeatureModel(), "ini=" + good);
  ASSERT_EQ(r.pl().speed, 2);
  // Comparing addresses shows whether a load keeps the store object. The same pointer is used
  // after the failed load and after the good one.
  Implcfg* before = &r.cfg();
  EXPECT_EQ(r.base().Load(bad.c_str()), kBadFormat);
  EXPECT_EQ(&r.cfg(), before);
  EXPECT_EQ(r.cfg().getUint("FrameRate", 0), 2u);

  EXPECT_EQ(r.base().Load(("  " + missing + " ").c_str()), kOk) << "blanks around a path are not part of it";
  // The store object stays for the handle's life; its content is the new file's.
  EXPECT_EQ(&r.cfg(), before);
  // The new store is named after the path without its blanks and starts empty, so "FrameRate"
  // gives the default of 0 and not the 2 of the old file.
  EXPECT_EQ(r.cfg().location, missing);
  EXPECT_EQ(r.cfg().getUint("FrameRate", 0), 0u);
  // An ending that names no known kind of source is refused.
  EXPECT_EQ(r.base().Load("settings.txt"), kInvalidArg);
  std::filesystem::remove(good);
  std::filesystem::remove(bad);
}

TEST(ConfigSources, ADamagedEepromBlockKeepsTheOldStore) {
  std::vector<uint8_t> good;
  ASSERT_EQ(PackCfgBlock("FrameRate=2\n", good), kOk);
  // Overwrites the four bytes at offset 4, the packed length in the block's header, and leaves the
  // rest of the block alone. The case below passes 0.
  auto lengths = [](std::vector<uint8_t> b, uint32_t packed) {
    std::memcpy(b.data() + 4, &packed, 4);
    return b;
  };
  std::vector<uint8_t> magic = good, body = good;
  magic[3] = 'X';
  // The header stays whole and only the body is overwritten, so the checks on magic and lengths
  // pass and the unpacking fails. That is why this case gives kBadFormat where the other damaged
  // blocks give kBadData.
  for (size_t i = kCfgBlockHeaderBytes; i < body.size(); ++i) body[i] = 0x5A;
  struct Case {
    const char* what;
    std::vector<uint8_t> image;
    Status answer;
  };
  const Case cases[] = {
      {"wrong magic", magic, kBadData},
      {"lengths out of range", lengths(good, 0), kBadData},
      {"short read", std::vector<uint8_t>(good.begin(), good.end() - 3), kBadData},
      {"not packed text", body, kBadFormat},
      {"good", good, kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r(FeatureModel(), "fake");
    // The store holds 1 and the good image 2, so the value afterwards tells which of them is in
    // force.
    r.cfg().putUint("FrameRate", 1);
    Implcfg* before = &r.cfg();
    // The image is set after the open, so only the Load below gets to read it.
    r.unit().eepromImage = c.image;
    EXPECT_EQ(r.base().Load("eeprom"), c.answer);
    EXPECT_EQ(&r.cfg(), before);
    if (c.answer == kOk) {
      EXPECT_EQ(r.cfg().storeType, store::kEeprom);
      EXPECT_EQ(r.pl().speed, 2);
    } else {
      EXPECT_EQ(r.cfg().getUint("FrameRate", 0), 1u);
    }
  }
}

TEST(ConfigSources, FactoryAndPresetSourcesKeepTheStore) {
  Rig r(FeatureModel(), "fake");
  Implcfg* store = &r.cfg();
  EXPECT_EQ(r.base().Load("FACTORY"), kOk);
  // The preset doesn't exist yet, so the name is refused; the same request is taken once it has
  // been added. The word "preset" itself may be in capitals.
  EXPECT_EQ(r.base().Load("preset=day"), kInvalidArg);
  ASSERT_EQ(r.base().PresetAdd("day"), kOk);
  EXPECT_EQ(r.base().Load("PRESET=day"), kOk);
  EXPECT_EQ(r.base().Load("preset=Day"), kInvalidArg) << "preset names compare with their case";
  EXPECT_EQ(&r.cfg(), store);
}

TEST(ConfigSources, APathIsTakenLiterally) {
  // A ";" or "=" in a path names that file, never another key of the open parameters.
  const std::string dir = TempPath("dir;json=x");
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/a=b.ini";
  { std::ofstream(path) << "FrameRate=3\n"; }
  Rig r(FeatureModel(), "fake");
  ASSERT_EQ(r.base().Load(path.c_str()), kOk);
  EXPECT_EQ(r.cfg().storeType, store::kIni);
  EXPECT_EQ(r.cfg().location, path);
  EXPECT_EQ(r.pl().speed, 3);
  std::filesystem::remove_all(dir);
}

TEST(ConfigSources, ExportWritesTheCurrentSettingsWhereAsked) {
  // The ending decides the format whatever its case: ".JSON" gives JSON text, and a name without
  // an ending gives key=value lines.
  const std::string json = TempPath("export.JSON"), ini = TempPath("export");
  Rig r(FeatureModel(), "fake");
  // Set in the field and not flushed, so finding 2 in the files shows that an export collects the
  // current settings itself.
  r.pl().speed = 2;
  EXPECT_EQ(r.base().export_Cfg(nullptr), kPointer);
  EXPECT_EQ(r.base().export_Cfg(""), kInvalidArg);
  ASSERT_EQ(r.base().export_Cfg(json.c_str()), kOk);
  ASSERT_EQ(r.base().export_Cfg(ini.c_str()), kOk);
  std::ifstream j(json), i(ini);
  const std::string jsonText((std::istreambuf_iterator<char>(j)), {}), iniText((std::istreambuf_iterator<char>(i)), {});
  EXPECT_NE(jsonText.find("\"FrameRate\": \"2\""), std::string::npos) << jsonText;
  EXPECT_NE(iniText.find("FrameRate=2"), std::string::npos) << iniText;
  EXPECT_EQ(r.cfg().storeType, store::kMemory) << "an export leaves the store where it was";

  // A file store has no EEPROM address: "*" writes at the application's address 0.
  r.unit().clear();
  r.base().export_Cfg("*");
  ASSERT_TRUE(r.unit().called("bWrEEPROM"));
  // The comma in the prefix closes the address, so only address 0 matches and not another number
  // that begins with 0.
  EXPECT_EQ(r.unit().callsOf("bWrEEPROM")[0].rfind("bWrEEPROM(0,", 0), 0u) << r.unit().callsOf("bWrEEPROM")[0];
  // An address is 32 bits: a longer one is refused, never wrapped onto another.
  r.unit().clear();
  // Cut to 32 bits, this would become 0x100, the very address that is valid further down, so a
  // wrapped write would look like a good one. The list of calls is checked for that reason, and
  // not the answer alone.
  EXPECT_EQ(r.base().export_Cfg("0x100000100"), kInvalidArg);
  EXPECT_EQ(r.base().export_Cfg("0x1FFFFFFFF"), kInvalidArg);
  EXPECT_FALSE(r.unit().called("bWrEEPROM"));
  r.base().export_Cfg("0x100");
  ASSERT_TRUE(r.unit().called("bWrEEPROM"));
  // 0x100 is written in hexadecimal and recorded as decimal 256.
  EXPECT_EQ(r.unit().callsOf("bWrEEPROM")[0].rfind("bWrEEPROM(256,", 0), 0u) << r.unit().callsOf("bWrEEPROM")[0];
  std::filesystem::remove(json);
  std::filesystem::remove(ini);
}

}  // namespace
}  // namespace kov::settings
