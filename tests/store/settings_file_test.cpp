/*
 * Checks the INI and JSON file forms of the store with real files in the test folder. Saved
 * settings are reopened by a second Implcfg from the same string and compared both as values and
 * as exact text. The damage and failure tests share one rule: the file stays as it was until a
 * save succeeds, and a failed save does not count as done.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "store/implcfg.h"
#include "store/settings_text.h"
#include "store_fixture.h"

namespace kov::test {
namespace {

namespace fs = std::filesystem;

struct Form {
  const char* key;   // the store key of the open parameter string
  const char* text;  // the file that Gain and pgt make
};

// Values are strings in JSON as well: 300 is quoted, and the blob is an x followed by two
// lowercase hex digits per byte.
const Form kIniForm{"ini", "Gain=300\npgt=x01ab\n"};
const Form kJsonForm{"json", "{\n    \"Gain\": \"300\",\n    \"pgt\": \"x01ab\"\n}\n"};

TEST_F(StoreTest, SettingsFileRoundTripsInEachForm) {
  for (const Form& form : {kIniForm, kJsonForm}) {
    const std::string file = path(std::string("s.") + form.key);
    const std::string params = std::string(form.key) + "=" + file;
    FakeEeprom eeprom;
    Implcfg store(CooledModel(), params.c_str());
    store.putInt("Gain", 300);
    const uint8_t blob[] = {0x01, 0xAB};
    store.putBlob("pgt", blob, sizeof blob);

    EXPECT_EQ(store.save(eeprom), kOk) << form.key;
    // No limit keys: a file holds the tree as it stands.
    EXPECT_EQ(ReadFile(file), form.text) << form.key;
    EXPECT_EQ(store.save(eeprom), kFalse) << form.key;

    const Implcfg reopened(CooledModel(), params.c_str());
    EXPECT_EQ(reopened.getInt("Gain", 0), 300) << form.key;
    EXPECT_EQ(reopened.getBlob("pgt"), (std::vector<uint8_t>{0x01, 0xAB})) << form.key;
    EXPECT_TRUE(eeprom.reads.empty() && eeprom.writes.empty());
    fs::remove(file);
  }
  // The loop removes its own files, so anything still here would be a leftover of the save.
  EXPECT_EQ(FilesInFolder(), 0u);  // nothing left beside the files
}

TEST_F(StoreTest, DamagedSettingsFileGivesAnEmptyTreeAndWritesNothing) {
  // The rows are an unclosed section, a key given twice, no text, JSON that stops early, JSON with
  // text after it, and brackets nested 100000 deep, which could exhaust the stack of a recursive
  // parser.
  const std::vector<std::pair<const char*, std::string>> cases{
      {"ini", "[Camera\nGain=300\n"}, {"ini", "Gain=300\nGain=250\n"},          {"ini", ""},
      {"json", "{\"Gain\": "},        {"json", "{\"Gain\": \"300\"} trailing"}, {"json", std::string(100000, '[')},
  };
  FakeEeprom eeprom;
  for (const auto& [key, text] : cases) {
    const std::string file = path("s.cfg");
    WriteFile(file, text);
    Implcfg store(CooledModel(), (std::string(key) + "=" + file).c_str());
    EXPECT_TRUE(store.hasTree()) << text.substr(0, 40);
    EXPECT_EQ(TreeSize(store), 0u) << text.substr(0, 40);
    EXPECT_EQ(store.maxGamma, 180);
    // The empty tree counts as unchanged, so a save right after opening does not wipe the damaged
    // file.
    EXPECT_EQ(store.save(eeprom), kFalse) << text.substr(0, 40);
    EXPECT_EQ(ReadFile(file), text);
    // The first save writes once something was set.
    store.putInt("Gain", 1);
    EXPECT_EQ(store.save(eeprom), kOk);
  }
}

// A missing or empty file leaves the tree untouched, so Gain survives; text that fails to parse
// empties it. "Gain=" has the INI form but is not JSON.
TEST_F(StoreTest, CfgFileAnswersForTheFileAndKeepsTheTreeWhenThereIsNoText) {
  SettingsTree tree;
  tree.put("Gain", "1");
  EXPECT_EQ(CfgFile(path("missing.ini"), store::kIni, tree), kNotFound);
  WriteFile(path("empty.ini"), "");
  EXPECT_EQ(CfgFile(path("empty.ini"), store::kIni, tree), kBadFormat);
  EXPECT_EQ(tree.get<std::string>("Gain"), "1");
  EXPECT_EQ(CfgStr("Gain=", store::kJson, tree), kBadFormat);
  EXPECT_TRUE(tree.empty());
}

TEST_F(StoreTest, FailedFileSaveLeavesTheOldFileAndIsTriedAgain) {
  struct Failure {
    const char* key;
    const char* setting;
  };
  // A key with a value and children fits neither form; "[Gain" would not read back as INI.
  for (const Failure& f : {Failure{"ini", "Gain.Max"}, Failure{"json", "Gain.Max"}, Failure{"ini", "[Gain"}}) {
    const std::string file = path("s.cfg");
    const std::string params = std::string(f.key) + "=" + file;
    FakeEeprom eeprom;
    Implcfg store(PlainModel(), params.c_str());
    store.putInt("Gain", 300);
    ASSERT_EQ(store.save(eeprom), kOk);
    const std::string old = ReadFile(file);

    store.putInt(f.setting, 1);
    EXPECT_EQ(store.save(eeprom), kInvalidArg) << f.key << " " << f.setting;
    // The second attempt has to fail too; kFalse here would mean that the rejected tree had been
    // taken as saved.
    EXPECT_EQ(store.save(eeprom), kInvalidArg) << f.key << " " << f.setting;
    EXPECT_EQ(ReadFile(file), old);
    // One file means that no partly written copy was left next to it.
    EXPECT_EQ(FilesInFolder(), 1u);
    EXPECT_EQ(Implcfg(PlainModel(), params.c_str()).getInt("Gain", 0), 300);
    fs::remove(file);
  }
}

TEST_F(StoreTest, FileSaveIntoAMissingFolderSucceedsOnceTheFolderExists) {
  const std::string file = path("later/s.json");
  FakeEeprom eeprom;
  Implcfg store(PlainModel(), ("json=" + file).c_str());
  store.putInt("Gain", 300);
  // The save does not create the missing folder; it reports kInvalidArg and the settings stay in
  // memory for the next try.
  EXPECT_EQ(store.save(eeprom), kInvalidArg);
  EXPECT_EQ(store.save(eeprom), kInvalidArg);  // not taken as saved
  fs::create_directory(path("later"));
  EXPECT_EQ(store.save(eeprom), kOk);
  EXPECT_EQ(Implcfg(PlainModel(), ("json=" + file).c_str()).getInt("Gain", 0), 300);
}

TEST_F(StoreTest, FileSaveThroughALinkReplacesTheLinkedFile) {
  WriteFile(path("real.ini"), "Gain=100\n");
  fs::create_symlink(path("real.ini"), path("link.ini"));
  FakeEeprom eeprom;
  Implcfg store(PlainModel(), ("ini=" + path("link.ini")).c_str());
  store.putInt("Gain", 300);
  EXPECT_EQ(store.save(eeprom), kOk);
  // Replacing the path itself would turn the link into a regular file and leave real.ini at 100.
  EXPECT_TRUE(fs::is_symlink(path("link.ini")));
  EXPECT_EQ(ReadFile(path("real.ini")), "Gain=300\n");
}

}  // namespace
}  // namespace kov::test
