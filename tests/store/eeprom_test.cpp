/*
 * Checks the EEPROM side of Implcfg against a FakeEeprom that records the address of reads and
 * writes and can be told to fail. The helpers call bzip2 directly and build the blocks here, so
 * the store's layout is compared with independently made bytes. The tests follow a store through
 * loading, changing and saving: which damage gives which status, when a save is skipped, and which
 * trees must not reach the device.
 */
#include <bzlib.h>
#include <gtest/gtest.h>

#include "store/eeprom_block.h"
#include "store/implcfg.h"
#include "store/settings_text.h"
#include "store_fixture.h"

namespace kov::test {
namespace {

// Least significant byte first, whatever the byte order of the host: 70000 is 0x11170 and becomes
// 70 11 01 00.
std::vector<uint8_t> Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// The length goes in as the capacity and comes back as the size used, hence the final resize. The
// extra 1024 bytes matter for short texts, which bzip2 makes longer. ASSERT cannot be used in a
// function that returns a value.
std::vector<uint8_t> Bzip2(const std::string& text) {
  std::vector<uint8_t> out(text.size() * 2 + 1024);
  unsigned length = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &length, const_cast<char*>(text.data()),
                                     static_cast<unsigned>(text.size()), 9, 0, 0),
            BZ_OK);
  out.resize(length);
  return out;
}

// A block as another writer would lay it out, with lengths of its choice.
std::vector<uint8_t> Block(const std::vector<uint8_t>& packed, uint32_t plainLength,
                           std::optional<uint32_t> packedLength = std::nullopt, const char* magic = "CFBZ") {
  std::vector<uint8_t> block(magic, magic + 4);
  // The packed length comes before the plain length. Leaving packedLength out gives the true size;
  // setting it makes a header that disagrees with the data.
  for (auto field : {Le32(packedLength.value_or(static_cast<uint32_t>(packed.size()))), Le32(plainLength)})
    block.insert(block.end(), field.begin(), field.end());
  block.insert(block.end(), packed.begin(), packed.end());
  return block;
}

std::vector<uint8_t> TextBlock(const std::string& text) {
  return Block(Bzip2(text), static_cast<uint32_t>(text.size()));
}

TEST_F(StoreTest, EepromBlockIsMagicLengthsAndBzip2OfTheIniText) {
  FakeEeprom eeprom;
  Implcfg store(CooledModel(), "eeprom=0x40");
  store.putInt("ExpoTime", 1000);
  store.putUchar("Mono", 1);
  // The test never sets TecFan; that line comes from the store for the cooled model, so it belongs
  // in the expected bytes too.
  const std::string text = "ExpoTime=1000\nMono=1\nTecFan=1\n";
  const std::vector<uint8_t> expected = TextBlock(text);

  // A successful save reports the size of the block, header included, rather than kOk.
  EXPECT_EQ(store.save(eeprom), static_cast<Status>(expected.size()));
  ASSERT_EQ(eeprom.writes, std::vector<uint32_t>{0x40});  // "0x40" is hexadecimal
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), eeprom.memory.begin() + 0x40));

  Implcfg loaded(CooledModel(), "eeprom=0x40");
  EXPECT_EQ(loaded.loadEEPROM(eeprom), kOk);
  EXPECT_EQ(eeprom.reads.front(), 0x40u);  // the load reads where the save wrote
  EXPECT_TRUE(TreeEqual(*loaded.copyTree(), *store.copyTree()));
  EXPECT_EQ(loaded.getInt("ExpoTime", 0), 1000);
}

TEST_F(StoreTest, LoadTakesTheLimitsAndOnlyAnEepromStoreLoads) {
  FakeEeprom eeprom;
  eeprom.place(0, TextBlock("MaxGamma=300\nMinTecTarget=-200\n"));
  Implcfg store(CooledModel(), "eeprom");
  EXPECT_EQ(store.loadEEPROM(eeprom), kOk);
  EXPECT_EQ(store.maxGamma, 300);
  EXPECT_EQ(store.minTecTarget, -200);

  Implcfg memoryOnly(CooledModel(), "fake");
  EXPECT_EQ(memoryOnly.loadEEPROM(eeprom), kFalse);
  EXPECT_EQ(memoryOnly.save(eeprom), kInvalidArg);
  EXPECT_EQ(eeprom.reads.size(), 2u);
  EXPECT_TRUE(eeprom.writes.empty());
}

// One row of the damage table. The defaults describe a blank device, read at address 0, whose
// failed load leaves the tree alone.
struct DamagedBlock {
  const char* what = "";
  std::vector<uint8_t> bytes{};
  Status expected = kOk;
  bool treeEmptied = false;
  uint32_t address = 0;
  std::optional<Status> readFailure{};
};

TEST_F(StoreTest, DamagedEepromBlockGivesItsStatusAndWritesNothing) {
  const std::string ini = "Gain=300\n";
  const std::vector<uint8_t> packed = Bzip2(ini);
  const uint32_t plain = static_cast<uint32_t>(ini.size());
  // 65516 leaves room for the 12 header bytes and 8 more before the end at 65536, so a packed
  // length of 100 gets only 8 bytes and the load returns 8.
  const uint32_t nearEnd = 0x10000 - 20;
  // A positive status here is a count of bytes, not success: 12 is the header alone, returned for
  // a packed length of 0 or 65536 and a plain length of 70000. Only the row with bad INI text
  // empties the tree, because there the block unpacks correctly and parsing is what fails.
  const std::vector<DamagedBlock> cases{
      {.what = "erased", .expected = kBadData},
      {.what = "wrong magic", .bytes = Block(packed, plain, std::nullopt, "CFBX"), .expected = kBadData},
      {.what = "header cut by the end",
       .bytes = {'C', 'F', 'B', 'Z', 9, 0},
       .expected = kBadData,
       .address = 0x10000 - 6},
      {.what = "packed length 0", .bytes = Block(packed, plain, 0), .expected = 12},
      {.what = "plain length 70000", .bytes = Block(packed, 70000), .expected = 12},
      {.what = "packed length 65536", .bytes = Block(packed, plain, 65536), .expected = 12},
      {.what = "packed data cut by the end", .bytes = Block({}, plain, 100), .expected = 8, .address = nearEnd},
      {.what = "not bzip2", .bytes = Block(std::vector<uint8_t>(packed.size(), 0x5A), plain), .expected = kBadFormat},
      {.what = "unpacks shorter", .bytes = Block(packed, plain + 1), .expected = kBadFormat},
      {.what = "unpacks longer", .bytes = Block(packed, plain - 1), .expected = kBadFormat},
      {.what = "text is not INI", .bytes = TextBlock("[Gain=300\n"), .expected = kBadFormat, .treeEmptied = true},
      {.what = "read fails", .expected = kDeviceFailure, .readFailure = kDeviceFailure},
  };
  for (const DamagedBlock& c : cases) {
    FakeEeprom eeprom;
    eeprom.place(c.address, c.bytes);
    eeprom.readFailure = c.readFailure;
    Implcfg store(CooledModel(), ("eeprom=" + std::to_string(c.address)).c_str());
    store.putInt("Keep", 1);
    EXPECT_EQ(store.loadEEPROM(eeprom), c.expected) << c.what;
    EXPECT_EQ(store.getInt("Keep", 0), c.treeEmptied ? 0 : 1) << c.what;
    EXPECT_EQ(store.getInt("Gain", 0), 0) << c.what;
    EXPECT_EQ(store.maxGamma, 180) << c.what;
    EXPECT_TRUE(eeprom.writes.empty()) << c.what;
  }
}

TEST_F(StoreTest, SaveSkipsOnlyWhatTheLastLoadOrSaveHolds) {
  FakeEeprom eeprom;
  Implcfg fresh(CooledModel(), "eeprom");
  EXPECT_EQ(fresh.loadEEPROM(eeprom), kBadData);
  // No block was loaded, so there is nothing to compare with: every save writes.
  EXPECT_GT(fresh.save(eeprom), 0);
  EXPECT_GT(fresh.save(eeprom), 0);
  EXPECT_EQ(eeprom.writes.size(), 2u);

  Implcfg loaded(CooledModel(), "eeprom");
  EXPECT_EQ(loaded.loadEEPROM(eeprom), kOk);
  // The loaded block already holds this tree, so nothing is written. After Gain changes one write
  // follows, and that save becomes the new basis for comparison.
  EXPECT_EQ(loaded.save(eeprom), kFalse);
  loaded.putInt("Gain", 250);
  EXPECT_GT(loaded.save(eeprom), 0);
  EXPECT_EQ(loaded.save(eeprom), kFalse);
  EXPECT_EQ(eeprom.writes.size(), 3u);
}

TEST_F(StoreTest, FailedEepromSaveIsTriedAgain) {
  struct Failure {
    const char* what;
    std::optional<Status> status;
    size_t limit;
    Status expected;
  };
  for (const Failure& f : {Failure{"short write", std::nullopt, 20, kFail},
                           Failure{"write fails", kDeviceFailure, SIZE_MAX, kDeviceFailure}}) {
    FakeEeprom eeprom;
    eeprom.place(0, TextBlock("Gain=100\n"));
    Implcfg store(PlainModel(), "eeprom");
    ASSERT_EQ(store.loadEEPROM(eeprom), kOk);
    store.putInt("Gain", 250);
    eeprom.writeFailure = f.status;
    // A limit of 20 covers the 12-byte header and 8 bytes of packed data, so the block would be
    // incomplete.
    eeprom.writeLimit = f.limit;
    EXPECT_EQ(store.save(eeprom), f.expected) << f.what;
    eeprom.writeFailure.reset();
    eeprom.writeLimit = SIZE_MAX;
    // No setting changes between the two saves, so this one writes only if the failed attempt was
    // not remembered as saved.
    EXPECT_GT(store.save(eeprom), 0) << f.what;
    EXPECT_EQ(store.save(eeprom), kFalse) << f.what;

    // A second store reads the device afresh; the first one holds 250 in memory whatever was
    // written.
    Implcfg reloaded(PlainModel(), "eeprom");
    EXPECT_EQ(reloaded.loadEEPROM(eeprom), kOk) << f.what;
    EXPECT_EQ(reloaded.getInt("Gain", 0), 250) << f.what;
  }
}

TEST_F(StoreTest, UnwritableTreeNeverReplacesAGoodBlock) {
  const std::vector<uint8_t> good = TextBlock("Gain=100\n");
  const std::vector<uint8_t> bigBlob(40000, 0xA5);  // 80001 characters of text
  // "[Gain" would start its line like an unclosed section header. "Gain.Max" is a path, so it puts
  // a child under Gain, which already has the value 100 from the loaded block.
  const std::vector<std::pair<const char*, std::function<void(Implcfg&)>>> cases{
      {"text above 65535 bytes", [&](Implcfg& s) { s.putBlob("pgt", bigBlob.data(), bigBlob.size()); }},
      {"text that would not read back", [](Implcfg& s) { s.putInt("[Gain", 1); }},
      {"value and children on one key", [](Implcfg& s) { s.putInt("Gain.Max", 1); }},
  };
  for (const auto& [what, change] : cases) {
    FakeEeprom eeprom;
    eeprom.place(0, good);
    Implcfg store(PlainModel(), "eeprom");
    ASSERT_EQ(store.loadEEPROM(eeprom), kOk);
    change(store);
    EXPECT_EQ(store.saveEEPROM(eeprom, Implcfg::kAddressFromLocation), kFail) << what;
    EXPECT_EQ(store.save(eeprom), kFail) << what;
    EXPECT_TRUE(eeprom.writes.empty()) << what;
  }
}

// The explicit address wins over the location; kAddressFromLocation falls back to "16", read as
// decimal.
TEST_F(StoreTest, SaveEepromTakesAnExplicitAddress) {
  FakeEeprom eeprom;
  Implcfg store(PlainModel(), "eeprom=16");
  store.putInt("Gain", 1);
  EXPECT_GT(store.saveEEPROM(eeprom, 0x200), 0);
  EXPECT_GT(store.saveEEPROM(eeprom, Implcfg::kAddressFromLocation), 0);
  EXPECT_EQ(eeprom.writes, (std::vector<uint32_t>{0x200, 16}));
}

}  // namespace
}  // namespace kov::test
