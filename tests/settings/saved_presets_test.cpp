// Presets: the stored blob and its checks, the preset interface, the named commands
// that import and export the list, and records fitted to the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "device/handle_fixture.h"
#include "settings/option_table.h"
#include "settings/preset.h"
#include "settings/preset_record.h"
#include "settings/saved_settings.h"
#include "store/implcfg.h"
#include "store/preset_blob.h"

namespace kov::settings {
namespace {

using kov::testing::MakeColorModel;
using store::PresetRecordBytes;
using store::PresetRecords;

// The fill goes over the whole record first and the name field is cleared after it, so the copied
// name ends in a zero whatever the fill is. strcpy checks no length: the name has to be shorter
// than kPresetNameBytes.
PresetRecordBytes Named(const char* name, uint8_t fill = 0) {
  PresetRecordBytes r{};
  r.fill(fill);
  std::memset(r.data(), 0, store::kPresetNameBytes);
  std::strcpy(reinterpret_cast<char*>(r.data()), name);
  return r;
}

// A path that can't be opened gives an empty vector and no error, so callers check the size before
// they index into the bytes.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PresetBlob, RecordsComeBackByteForByteAndAnEmptyListIsEightyFourBytes) {
  const PresetRecords two = {Named("one", 0x01), Named("two", 0x02)};
  const std::vector<uint8_t> blob = store::BuildPresetBlob("Cam", two);
  // 84 bytes of header and two records of 400 bytes: 84 + 2 * 400 = 884.
  ASSERT_EQ(blob.size(), 884u);
  // The list starts with another record in it, so the comparison below also shows that a read
  // replaces the list and does not append to it.
  PresetRecords back = {Named("old")};
  ASSERT_EQ(store::ReadPresetBlob(blob, "Cam", back), 0);
  EXPECT_EQ(back, two);

  const std::vector<uint8_t> empty = store::BuildPresetBlob("Cam", {});
  ASSERT_EQ(empty.size(), 84u);
  EXPECT_EQ(store::ReadPresetBlob(empty, "Cam", back), 0);
  EXPECT_TRUE(back.empty());
  // The common CRC-32 of the text "123456789".
  const char* check = "123456789";
  EXPECT_EQ(store::Crc32({reinterpret_cast<const uint8_t*>(check), 9}), 0xCBF43926u);
}

TEST(PresetBlob, ADamagedBlobOrOneOfAnotherCameraLeavesTheListAlone) {
  // The name the blob is built for has three parts that are compared one by one: the model, the
  // variant in parentheses and the suffix from the "@" on. The cases below change one part at a
  // time to get one answer each.
  const std::vector<uint8_t> good = store::BuildPresetBlob("Cam(USB2.0)@WBRGB", {Named("a")});
  struct Case {
    const char* what;
    std::vector<uint8_t> blob;
    const char* expected;
    int answer;
  };
  // One copy for each kind of damage: a flipped bit in the last byte, a flipped bit in the first
  // byte, one byte too many, and 83 bytes, which is one less than the smallest blob of 84.
  std::vector<uint8_t> crc = good, magic = good, size = good, shortBlob(good.begin(), good.begin() + 83);
  crc.back() ^= 1;
  magic[0] ^= 1;
  size.push_back(0);
  // Damage of any of the four kinds answers -5. With an intact blob the first differing part
  // decides: "Cat" for "Cam" gives -6, USB3.0 for USB2.0 gives -7, a suffix on one side only gives
  // -3, and two different suffixes give -8. A name without parentheses counts as another model, so
  // it gives -6 and not -7.
  const Case cases[] = {
      {"crc", crc, "Cam(USB2.0)@WBRGB", -5},    {"magic", magic, "Cam(USB2.0)@WBRGB", -5},
      {"size", size, "Cam(USB2.0)@WBRGB", -5},  {"short", shortBlob, "Cam(USB2.0)@WBRGB", -5},
      {"model", good, "Cat(USB2.0)@WBRGB", -6}, {"variant", good, "Cam(USB3.0)@WBRGB", -7},
      {"no variant", good, "Cam@WBRGB", -6},    {"white balance mode", good, "Cam(USB2.0)", -3},
      {"suffix", good, "Cam(USB2.0)@WBX", -8},  {"same", good, "Cam(USB2.0)@WBRGB", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh list for each case, so a read that clears or fills it before its checks are done
    // shows up against the single "kept" record.
    PresetRecords list = {Named("kept")};
    EXPECT_EQ(store::ReadPresetBlob(c.blob, c.expected, list), c.answer);
    if (c.answer != 0) {
      EXPECT_EQ(list, PresetRecords{Named("kept")});
    }
  }
}

TEST(PresetBlob, DampingAboveOneThousandAndOverlongNamesAreMendedOnRead) {
  PresetRecordBytes r = Named("x");
  std::memset(r.data(), 'n', store::kPresetNameBytes);  // no terminator in the field
  // One value on each side of the limit: 1500 is above 1000 and is put to 0, not cut down to 1000,
  // while exactly 1000 stays.
  const uint16_t timeDamp = 1500, gainDamp = 1000;
  std::memcpy(r.data() + 218, &timeDamp, 2);
  std::memcpy(r.data() + 242, &gainDamp, 2);
  PresetRecords list;
  ASSERT_EQ(store::ReadPresetBlob(store::BuildPresetBlob("Cam", {r}), "Cam", list), 0);
  uint16_t t, g;
  // The fields are copied out with memcpy because the record is a plain byte array, with no
  // promise of alignment for a uint16_t pointer into it.
  std::memcpy(&t, list[0].data() + 218, 2);
  std::memcpy(&g, list[0].data() + 242, 2);
  EXPECT_EQ(t, 0);
  EXPECT_EQ(g, 1000);
  // All 128 name bytes held 'n'. The last one has to give way to the terminator, which leaves 127
  // characters.
  EXPECT_EQ(strnlen(reinterpret_cast<const char*>(list[0].data()), 128), 127u);
}

// A handle with the settings installed, over a memory store.
struct Rig {
  // The option table is installed before the handle is made. The model is a member, not a
  // temporary, because the store and the handle are both built from it; the destructor body closes
  // the handle before the members go.
  explicit Rig(const char* params = "fake", Model m = MakeColorModel()) : model(std::move(m)) {
    InstallOptionTable();
    handle = static_cast<device::testing::TestHandle*>(
        device::NewUsb<device::testing::TestUnit>("tp-1-1", new Implcfg(model, params), model));
  }
  ~Rig() { handle->close(); }
  // base() and pl() are two views of the same handle: the first has the preset calls an
  // application makes, the second opens the pipeline's fields, such as the preset list, to direct
  // reads and writes.
  device::BaseImpl& base() { return *handle; }
  pipeline::PlBase& pl() { return *handle; }
  // The bool result says whether the name is a preset command at all, the status how the command
  // went. The status starts at 12345, so a command that is recognised but sets no answer fails the
  // caller's comparison and can't pass for kOk.
  Status command(const char* name, const char* text) {
    Status s = 12345;
    EXPECT_TRUE(PresetCommand(base(), name, text, &s)) << name;
    return s;
  }

  Model model;
  device::testing::TestHandle* handle = nullptr;
};

// An empty name and one of 128 characters both answer -2, a name already in the list -3. The
// longest name taken has 127 characters, which leaves one byte of the field for the terminator.
TEST(Presets, AddedPresetsAreStoredAndRefuseEmptyDuplicateAndOverlongNames) {
  Rig r;
  EXPECT_STREQ(r.pl().name, "Test Colour Camera") << "temperature/tint white balance";
  EXPECT_EQ(r.base().PresetAdd("day"), kOk);
  EXPECT_EQ(r.base().PresetAdd("day"), -3);
  EXPECT_EQ(r.base().PresetAdd(""), -2);
  EXPECT_EQ(r.base().PresetAdd(std::string(128, 'a').c_str()), -2);
  EXPECT_EQ(r.base().PresetAdd(std::string(127, 'a').c_str()), kOk);
  EXPECT_EQ(r.base().PresetCount(), 2);
  // The blob in the store reads back as the list.
  PresetRecords stored;
  // The blob is read under the handle's own name, so this also checks that the list was stored for
  // this camera and not only that its records are right.
  ASSERT_EQ(store::ReadPresetBlob(r.base().cfg()->getBlob("pgt"), r.pl().name, stored), 0);
  EXPECT_EQ(stored, r.pl().records);
  // With two presets the indexes are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(r.base().PresetSave(2), -1);
  uint8_t record[400];
  // An index past the end answers kOk and hands back a record with an empty name. The 0xAA fill
  // proves that the zero in the first byte was written by the call and wasn't there before.
  std::memset(record, 0xAA, sizeof record);
  EXPECT_EQ(r.base().PresetGet(5, record), kOk);
  EXPECT_EQ(record[0], 0);
  // The digit at the end of the command is the index of the preset, so both lines aim at the
  // second one. The refused name leaves it as it was, and the lower-case spelling shows that
  // command names are matched without regard to case.
  EXPECT_EQ(r.command("PresetRename1", std::string(128, 'b').c_str()), -2);
  EXPECT_EQ(r.command("presetrename1", "night"), kOk);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.pl().records[1].data()), "night");
}

TEST(Presets, ImportTakesAnExportedFileAndADamagedOneChangesNothing) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string exported = (dir / "kov-saved-presets.bin").string(), damaged = (dir / "kov-saved-bad.bin").string(),
                    empty = (dir / "kov-saved-empty.bin").string(), missing = (dir / "kov-saved-none.bin").string();
  // A file left by an earlier run under this name would turn the expected -4 into another answer.
  std::filesystem::remove(missing);
  Rig r;
  // An empty list makes the header alone, which reads back as an empty list.
  ASSERT_EQ(r.command("PresetExport", exported.c_str()), kOk);
  EXPECT_EQ(ReadFile(exported).size(), 84u);
  EXPECT_EQ(r.command("PresetImport", exported.c_str()), kOk);
  ASSERT_EQ(r.base().PresetAdd("a"), kOk);
  ASSERT_EQ(r.base().PresetAdd("b"), kOk);
  ASSERT_EQ(r.command("PresetExport", exported.c_str()), kOk);
  std::vector<uint8_t> bytes = ReadFile(exported);
  // The size is asserted before byte 100 is touched, since an export that came out short would
  // make the index below run past the vector.
  ASSERT_EQ(bytes.size(), 84u + 800u);
  // Byte 100 lies past the 84 header bytes, at offset 16 of the first record and so inside its
  // name field, well behind the end of the name "a". The name still reads the same, so it takes
  // the checksum to notice the change.
  bytes[100] ^= 1;
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before the import opens it.
  std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::ofstream(empty, std::ios::binary).close();

  const PresetRecords before = r.pl().records;
  EXPECT_EQ(r.command("PresetImport", damaged.c_str()), -5);
  // A file that opens but holds nothing is a damaged blob, -5; a file that can't be opened is -4.
  // Both come before any change to the list.
  EXPECT_EQ(r.command("PresetImport", empty.c_str()), -5);
  EXPECT_EQ(r.command("PresetImport", missing.c_str()), -4);
  EXPECT_EQ(r.pl().records, before);
  EXPECT_EQ(r.command("PresetExport", (dir / "no-such-dir" / "x.bin").string().c_str()), -4);
  // On Linux this device can be opened but refuses the data written to it, which a directory that
  // doesn't exist can't show. Other systems may not have it, hence the check.
  if (std::filesystem::exists("/dev/full")) {
    EXPECT_EQ(r.command("PresetExport", "/dev/full"), -4) << "a write that fails";
  }

  // Delete both, then take the exported list back; the store keeps it for the next open.
  Status s = 0;
  // Index 0 both times: once the first preset is gone, the second one has moved into its place.
  ASSERT_TRUE(PresetFeature(r.base(), "PresetDelete", 0, &s));
  ASSERT_TRUE(PresetFeature(r.base(), "PresetDelete", 0, &s));
  EXPECT_EQ(r.base().PresetCount(), 0);
  EXPECT_EQ(r.command("PresetImport", exported.c_str()), kOk);
  EXPECT_EQ(r.pl().records, before);
  PresetRecords stored;
  ASSERT_EQ(store::ReadPresetBlob(r.base().cfg()->getBlob("pgt"), r.pl().name, stored), 0);
  EXPECT_EQ(stored, before);
  for (const auto& p : {exported, damaged, empty}) std::filesystem::remove(p);
}

// PresetFeature and PresetCommand return true for a name they know, even when the call is refused;
// the reason is in the status. An index of -1 is answered differently by the two features:
// kInvalidArg from the delete, a plain -1 from the overwrite. Index 1 is past the one preset in
// the list and gives kInvalidArg.
TEST(Presets, FeaturesByIndexAndLoadingByName) {
  Rig r;
  ASSERT_EQ(r.base().PresetAdd("a"), kOk);
  Status s = 0;
  ASSERT_TRUE(PresetFeature(r.base(), "PresetDelete", -1, &s));
  EXPECT_EQ(s, kInvalidArg);
  ASSERT_TRUE(PresetFeature(r.base(), "PresetOverwrite", -1, &s));
  EXPECT_EQ(s, -1);
  ASSERT_TRUE(PresetFeature(r.base(), "PresetOverwrite", 1, &s));
  EXPECT_EQ(s, kInvalidArg);
  EXPECT_EQ(r.command("PresetLoad", "A"), kInvalidArg) << "names compare with their case";
  EXPECT_EQ(r.command("PresetLoad", ""), kNotImplemented);
  EXPECT_EQ(r.command("PresetLoad", "a"), kOk);
  // "Gain" is a setting and no preset command, so the result is false: the name was not taken.
  EXPECT_FALSE(PresetCommand(r.base(), "Gain", "1", &s));
}

TEST(Presets, FactoryAndStoredRecordsAreFittedToTheModel) {
  Rig r;
  PresetRecord f{};
  ASSERT_EQ(PresetFill(r.base(), kFactoryPreset, f), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(f.data()), "factory");

  // A record from elsewhere: every field out of range.
  PresetRecord odd = Named("odd", 0xEE);
  odd[preset::kFormatMark] = 'F';
  // The record goes straight into the list, past PresetAdd, as one would that was made by other
  // means. PresetFill is then the only step between these bytes and the checks below.
  r.pl().records.push_back(odd);
  PresetRecord fitted{};
  ASSERT_EQ(PresetFill(r.base(), 0, fitted), 0);
  pipeline::PLConfigT b;
  // The block is copied into a PLConfigT of its own, since its place inside a byte array gives no
  // alignment for a cast.
  std::memcpy(&b, fitted.data() + preset::kBlock, sizeof b);
  EXPECT_LE(b.exposure, r.pl().exposureMax);
  EXPECT_LE(b.gain, r.model.gain.max);
  EXPECT_LE(b.videoDemosaic, 4);
  EXPECT_LE(b.stillDemosaic, 4);
  // The palette has two valid forms, an index from 0 to 27 and the single value 0xFF, so an upper
  // limit alone would not describe it. The fill value 0xEE is neither.
  EXPECT_TRUE(b.pseudoPalette <= 27 || b.pseudoPalette == 0xFF);
  EXPECT_GE(b.aeTarget, 16);
  EXPECT_LE(b.aeTarget, 220);
  // Byte 328 is the place of "FrameRate" in the layout table further down.
  EXPECT_LE(fitted[328], r.model.info.maxSpeed) << "speed";
  EXPECT_EQ(fitted[preset::kPixelFormat], r.pl().DefaultPixelFormat());
  EXPECT_LE(fitted[preset::kOutputKind], 5);
  EXPECT_EQ(fitted[preset::kResolution], r.pl().resolution);
  EXPECT_EQ(PresetFill(r.base(), 1, fitted), -1);
}

TEST(Presets, RecordsRawModeAndOutputFormAreFittedAsTheSettersWouldTakeThem) {
  Model eightBit = MakeColorModel();
  eightBit.maxBitDepth = 8;
  // The cases hold pointers to these models, so the models are named locals that outlive the
  // table.
  const Model colour = MakeColorModel(), mono = kov::testing::MakeMonoModel();
  struct Case {
    const char* what;
    const Model* model;
    uint8_t raw, kind, rawOut, kindOut;
  };
  // The raw byte is judged by its sign: 2 and 0x7F become 1, 0xFE (-2) becomes 0xFF (-1), and 0
  // stays. An output kind past the end, 9, is first cut to 5, which a colour model of full depth
  // takes. A kind the model can't give falls back to 0: the grey kinds 3 and 4 on colour, and the
  // wide kinds 1 and 5 on 8 bits. Kind 2 is no wide kind and stays there.
  const Case cases[] = {
      {"raw 2, grey on colour", &colour, 2, 3, 1, 0},
      {"raw 127, wide on 8 bits", &eightBit, 0x7F, 1, 1, 0},
      {"raw -2, grey16 on mono", &mono, 0xFE, 4, 0xFF, 4},
      {"second raw, rgb64 on 8 bits", &eightBit, 0xFF, 5, 0xFF, 0},
      {"off, kind 9", &colour, 0, 9, 0, 5},
      {"on, grey8 on mono", &mono, 1, 3, 1, 3},
      {"grey16 on colour", &colour, 0, 4, 0, 0},
      {"rgb32 on 8 bits", &eightBit, 0, 2, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r("fake", *c.model);
    PresetRecord odd = Named("odd");
    odd[preset::kRawMode] = c.raw;
    odd[preset::kOutputKind] = c.kind;
    r.pl().records.push_back(odd);
    PresetRecord fitted{};
    ASSERT_EQ(PresetFill(r.base(), 0, fitted), 0);
    EXPECT_EQ(fitted[preset::kRawMode], c.rawOut);
    EXPECT_EQ(fitted[preset::kOutputKind], c.kindOut);
  }
}

TEST(Presets, ARecordKeepsEachSavedSettingWhereTheSavedTableSaysAndApplyingBringsItBack) {
  // A model and device where every saved row applies.
  Model m = MakeColorModel(Bits({Capability::BinSkip, Capability::Fan, Capability::Cooler, Capability::Heater,
                                 Capability::LightSource, Capability::BlackLevel, Capability::HighFullWell}));
  m.info.maxFanSpeed = 3;
  m.heaterMax = 10;
  m.lightSourceMax = 8;
  m.tecTarget = {.min = -300, .max = 300, .def = 0};
  m.lowPowerExpoTime = 5000;
  m.cdsMax = 3;
  m.antiBloomingMax = 3;
  m.voltageBias = {.min = 1, .max = 9, .def = 5};
  m.operationModeMax = 2;
  m.tdiTriggerModeMax = 2;
  m.tdiStageMax = 64;
  m.frameInterval = {.min = 10, .max = 1000, .def = 100};
  // A device with lanes and an overclock range as well.
  class LanesUnit : public device::testing::TestUnit {
   public:
    using TestUnit::TestUnit;
    std::pair<uint32_t, uint32_t> GetLaneRange() override { return {1, 4}; }
    uint32_t GetOverClock() override { return 4; }
  };
  InstallOptionTable();
  auto* h = static_cast<device::ImplUsb<LanesUnit>*>(device::NewUsb<LanesUnit>("tp-1-1", new Implcfg(m, "fake"), m));
  // An ASSERT leaves the test function at once, so the close hangs on a destructor and runs on
  // that way out too.
  struct Closer {
    device::BaseImpl* h;
    ~Closer() { h->close(); }
  } closer{h};
  // Gives this handle of another unit type the same base() and pl() as Rig, whose handle is a
  // plain TestUnit.
  struct {
    device::ImplUsb<LanesUnit>* h;
    device::BaseImpl& base() { return *h; }
    pipeline::PlBase& pl() { return *h; }
  } r{h};
  // All device bits are set before PLNew runs, and the rows are looked at only after both. The
  // assertion on applies() in the loop below depends on these bits as well as on the model's
  // limits.
  h->caps = ~uint64_t{0};
  r.pl().PLNew(nullptr);
  SavedContext c(r.base());
  // Each kept setting gets a value of its range other than its current one.
  std::vector<std::pair<const SavedRow*, int64_t>> kept;
  for (const SavedRow& row : SavedRows()) {
    // An offset of 0 marks a setting that the store keeps but a record does not.
    if (!row.presetOffset) continue;
    SCOPED_TRACE(row.key);
    ASSERT_TRUE(row.applies(c));
    // A row without bounds is a switch with the values 0 and 1.
    const SavedBounds b = row.bounds ? row.bounds(c) : SavedBounds{0, 1};
    // The digital-binning byte is one the setter takes, not the store's wider bound.
    const int64_t value = std::string_view(row.key) == "Binning" ? 0x82 : row.get(c) == b.max ? b.min : b.max;
    row.set(c, value);
    kept.emplace_back(&row, value);
  }
  PresetRecord record{};
  PresetCapture(r.base(), record);
  for (const auto& [row, value] : kept) {
    SCOPED_TRACE(row->key);
    int64_t stored = 0;
    // The row's bytes go into the low end of a zeroed 64-bit value, which counts on a
    // little-endian machine.
    std::memcpy(&stored, record.data() + row->presetOffset, row->presetBytes);
    // The copy brings no sign along. A TECTarget of -300 in 4 bytes reads as 4294966996; taking
    // off 2 to the power of 32 gives -300 again. Eight bytes need no such step, and the shift
    // would be out of range for them.
    if (row->presetBytes < 8 && value < 0) stored -= int64_t{1} << (8 * row->presetBytes);
    EXPECT_EQ(stored, value);
  }
  // Back to the factory settings, then the record: each setting is what it was.
  ASSERT_EQ(PutFactory(r.base()), kOk);
  r.pl().records.push_back(record);
  // The name is written after the capture, into the record that is now the only one in the list
  // and therefore has index 0.
  std::strcpy(reinterpret_cast<char*>(r.pl().records.back().data()), "kept");
  ASSERT_EQ(PutPreset(r.base(), 0), kOk);
  for (const auto& [row, value] : kept) {
    SCOPED_TRACE(row->key);
    EXPECT_EQ(row->get(c), value);
  }
}

TEST(PresetLayout, SavedSettingsSitWhereTheRecordKeepsThemAndNoFieldsOverlap) {
  struct Place {
    const char* key;
    uint16_t offset;
    uint8_t bytes;
  };
  // The record's layout of the device settings that the store also keeps.
  const Place expected[] = {
      {"FrameRate", 328, 1},    {"Skip", 329, 1},         {"Fan", 331, 1},           {"TEC", 332, 1},
      {"Binning", 333, 1},      {"BlackLevel", 334, 2},   {"TECTarget", 336, 4},     {"Denoise", 361, 1},
      {"Heat", 362, 1},         {"UsmStrength", 364, 2},  {"UsmRadius", 366, 1},     {"UsmThreshold", 367, 1},
      {"LightSource", 369, 1},  {"HighFullwell", 370, 1}, {"HdrK", 372, 2},          {"HdrB", 374, 2},
      {"HdrThreshold", 376, 2}, {"Overclock", 378, 1},    {"LowPower", 379, 1},      {"ReadoutMode", 380, 1},
      {"CDS", 381, 1},          {"BitRange", 383, 1},     {"LowPowerTime", 384, 4},  {"Lane", 389, 1},
      {"VoltageBias", 390, 2},  {"AntiBlooming", 392, 1}, {"OperationMode", 394, 1}, {"TDITriggerMode", 395, 1},
      {"LDC", 307, 1},          {"TDIStage", 312, 2},     {"FrameInterval", 316, 4},
  };
  size_t placed = 0;
  for (const SavedRow& row : SavedRows()) {
    if (!row.presetOffset) continue;
    ++placed;
    SCOPED_TRACE(row.key);
    const Place* p = std::find_if(std::begin(expected), std::end(expected),
                                  [&](const Place& e) { return std::string_view(e.key) == row.key; });
    // This has to be an ASSERT: the lines below read through p, which is the end of the array when
    // no place was found.
    ASSERT_NE(p, std::end(expected)) << "a record place the layout does not have";
    EXPECT_EQ(row.presetOffset, p->offset);
    EXPECT_EQ(row.presetBytes, p->bytes);
    if (row.presetTag) {
      EXPECT_NE(row.presetSend, nullptr);
    }
  }
  // The loop only finds rows that the list lacks. The count finds the opposite, a place in the
  // list that no row fills any more.
  EXPECT_EQ(placed, std::size(expected));

  // The record's own fields and the saved settings' places share no byte. The block's
  // own fields (the flag word, the old format place) belong to the pipeline and are left out.
  std::vector<Place> fields = {
      {"raw", preset::kRawMode, 1},
      {"output", preset::kOutputKind, 1},
      {"resolution", preset::kResolution, 1},
      {"region", preset::kRegion, 8},
      {"format", preset::kPixelFormat, 1},
      {"mark", preset::kFormatMark, 1},
      {"shutter", preset::kShutterTrigger, 1},
      {"bin value", preset::kHwBinValue, 1},
      {"bin method", preset::kHwBinMethod, 1},
      {"mains", preset::kMains, 1},
      {"trigger exposure", preset::kTriggerExposure, 4},
      {"video exposure", preset::kVideoExposure, 4},
      {"ae time", preset::kAeMaxTime, 4},
      {"ae gain", preset::kAeMaxGain, 4},
      {"precise", preset::kPrecise, 4},
      {"bandwidth", preset::kBandwidth, 1},
      {"switches", preset::kSwitches, 1},
      {"level range", preset::kLevelRangeMode, 1},
      {"scan type", preset::kScanType, 1},
      {"trigger cancel", preset::kTriggerCancel, 1},
      {"tail light off", preset::kTailLightOff, 1},
      {"defect off", preset::kDefectHwOff, 1},
  };
  for (const SavedRow& row : SavedRows())
    if (row.presetOffset) fields.push_back({row.key, row.presetOffset, row.presetBytes});
  // One entry for each byte of the record: null while it is free, then the name of the field that
  // took it. "HdrK", for example, takes bytes 372 and 373, and "HdrB" may then start at 374.
  std::vector<const char*> owner(store::kPresetRecordBytes, nullptr);
  for (const Place& f : fields) {
    SCOPED_TRACE(f.key);
    ASSERT_GE(f.offset, preset::kBlock);
    ASSERT_LE(f.offset + f.bytes, store::kPresetRecordBytes);
    for (size_t i = f.offset; i < f.offset + f.bytes; ++i) {
      // The message is only put together when the check fails, and then owner[i] is not null, so
      // printing it as a string holds.
      EXPECT_EQ(owner[i], nullptr) << "byte " << i << " also belongs to " << owner[i];
      owner[i] = f.key;
    }
  }
}

// A model and device where every setting a record keeps applies, or (caps 0) none of
// the device's.
struct FullRig {
  class Unit : public device::testing::TestUnit {
   public:
    using TestUnit::TestUnit;
    // The second number is the count of lanes, so the highest lane a record can ask for is 3.
    std::pair<uint32_t, uint32_t> GetLaneRange() override { return {1, 4}; }
    uint32_t GetOverClock() override { return 4; }
  };
  // Static because it runs in the constructor's initialiser list, before the object is complete.
  // Its limits are the ones that the expected values of the cases below come from.
  static Model Full() {
    Model m = MakeColorModel(Bits(
        {Capability::Fan, Capability::Cooler, Capability::Heater, Capability::BlackLevel, Capability::HighFullWell}));
    m.info.maxFanSpeed = 3;
    m.heaterMax = 10;
    m.tecTarget = {.min = -300, .max = 300, .def = 0};
    m.lowPowerExpoTime = 5000;
    m.cdsMax = 3;
    m.voltageBias = {.min = 1, .max = 9, .def = 5};
    m.operationModeMax = 2;
    m.tdiStageMax = 64;
    return m;
  }
  // The capability word replaces the one the unit was made with, and PLNew runs after that. Since
  // model is declared before h, it is ready when the body makes the handle from it.
  explicit FullRig(uint64_t caps) : model(Full()) {
    InstallOptionTable();
    h = static_cast<device::ImplUsb<Unit>*>(device::NewUsb<Unit>("tp-1-1", new Implcfg(model, "fake"), model));
    h->caps = caps;
    static_cast<pipeline::PlBase&>(*h).PLNew(nullptr);
  }
  ~FullRig() { h->close(); }
  // The record as filling it from the list fits it.
  PresetRecord Fitted(const PresetRecord& stored) {
    pipeline::PlBase& pl = *h;
    pl.records = {stored};
    PresetRecord out{};
    EXPECT_EQ(PresetFill(*h, 0, out), 0);
    return out;
  }
  Model model;
  device::ImplUsb<Unit>* h = nullptr;
};

TEST(PresetLayout, StoredRecordsAreFittedByEachSettingsOwnRule) {
  struct Case {
    const char* key;
    int64_t in;
    bool deviceBits;
    int64_t out;
  };
  // Each line gives a key, the stored value, whether the device's bits are all set, and the value
  // after fitting. Most numbers are clamped to the limits of Full(): Heat 40 to 10, TECTarget
  // -1000 to -300. Others go by a rule of their own: Lane 4 falls back to 0 and not to 3, LDC 5
  // becomes 1 as a switch, and LDC, LowPower, LowPowerTime and CDS become 0 when the device lacks
  // their bit.
  const Case cases[] = {
      {"OperationMode", 0, true, 0},  // a record keeps 0, where the store brings back 1
      {"OperationMode", 7, true, 2},
      {"TDIStage", 0, true, 1},
      {"TDIStage", 100, true, 64},
      {"Lane", 4, true, 0},  // past the device's lanes: the first, not the last
      {"Lane", 3, true, 3},
      {"LDC", 5, true, 1},
      {"LDC", 5, false, 0},
      {"LowPower", 5, true, 5},
      {"LowPower", 5, false, 0},
      {"LowPowerTime", 77, false, 0},
      {"CDS", 9, true, 3},
      {"CDS", 2, false, 0},
      {"Overclock", 9, true, 4},
      {"HdrK", 0, true, 1},
      {"HdrThreshold", 5000, true, 4094},
      {"Binning", 0x82, true, 0x82},
      {"Binning", 0x80, true, 0x81},
      {"VoltageBias", 0, true, 1},
      {"TECTarget", -1000, true, -300},
      {"TECTarget", 1000, true, 300},
      {"Heat", 40, true, 10},
      {"HighFullwell", 3, true, 1},
      {"Denoise", 250, false, 100},
      {"BitRange", 200, true, 200},  // the store's bound of 16 is not the record's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.in) + (c.deviceBits ? "" : ", no device bits"));
    // A handle for each case, because the capability word is only taken in by the constructor.
    FullRig rig(c.deviceBits ? ~uint64_t{0} : 0);
    const SavedRow* row = FindSavedRow(c.key);
    ASSERT_TRUE(row && row->presetOffset);
    PresetRecord stored = Named("stored");
    stored[preset::kFormatMark] = 'F';
    PutPresetValue(stored.data(), *row, c.in);
    EXPECT_EQ(PresetValue(rig.Fitted(stored).data(), c.key), c.out);
  }
  // A fan left at 0 with the cooler on runs at full speed.
  FullRig rig(0);
  PresetRecord stored = Named("stored");
  stored[preset::kFormatMark] = 'F';
  PutPresetValue(stored.data(), *FindSavedRow("TEC"), 1);
  EXPECT_EQ(PresetValue(rig.Fitted(stored).data(), "Fan"), 3);
}

TEST(Presets, ApplyingEndsWithTheRecordsRegionOrNone) {
  // A memory store keeps the region per resolution; a handle opened without a store
  // has only the record to take it from.
  for (const char* params : {"fake", ""}) {
    SCOPED_TRACE(*params ? "with a store" : "without a store");
    Rig r(params);
    auto region = [&] {
      unsigned x = 0, y = 0, w = 0, h = 0;
      r.handle->get_Roi(&x, &y, &w, &h);
      return std::vector<unsigned>{x, y, w, h};
    };
    ASSERT_EQ(r.handle->put_Roi(64, 32, 320, 240), kOk);
    // The region is compared with what the handle reports after the set call, not with the numbers
    // passed in, so any rounding in the setter doesn't matter here.
    const std::vector<unsigned> withRegion = region();
    ASSERT_EQ(r.base().PresetAdd("region"), kOk);
    ASSERT_EQ(r.handle->put_Roi(0, 0, 0, 0), kOk);
    const std::vector<unsigned> full = region();
    ASSERT_EQ(r.base().PresetAdd("full"), kOk);

    // A third region is set before the loads, so one that leaves the region alone is caught. The
    // same line comes back before the factory record and before preset_load for that reason.
    ASSERT_EQ(r.handle->put_Roi(128, 64, 160, 120), kOk);
    EXPECT_EQ(PutPreset(r.base(), 0), kOk);
    EXPECT_EQ(region(), withRegion);
    EXPECT_EQ(PutPreset(r.base(), 1), kOk);
    EXPECT_EQ(region(), full) << "a record without a region clears the one before";
    ASSERT_EQ(r.handle->put_Roi(128, 64, 160, 120), kOk);
    EXPECT_EQ(PutFactory(r.base()), kOk);
    EXPECT_EQ(region(), full) << "the factory record has none";
    ASSERT_EQ(r.handle->put_Roi(128, 64, 160, 120), kOk);
    // The steps above apply the record through PutPreset; this one takes the handle's own load,
    // which has to end with the same region.
    EXPECT_EQ(r.base().preset_load(0), kOk);
    EXPECT_EQ(region(), withRegion);
  }
}

// A unit that counts the runs of the stream (every run resets the bulk pipe first).
class StreamUnit : public device::testing::TestUnit {
 public:
  using TestUnit::TestUnit;
  // Runs the first pipeline step itself before it hands on to the fixture's start.
  Status StartSensor() {
    InitPipeLineStep1();
    return TestUnit::StartSensor();
  }
  // The count goes up here and not in StartSensor, so a call of Is2630 from anywhere else would
  // add to it as well.
  uint8_t Is2630() override {
    ++runs;
    return 0;
  }
  size_t runs = 0;
};

TEST(Presets, LoadingWhileStreamingRestartsOnlyForAnotherShape) {
  InstallOptionTable();
  const Model model = MakeColorModel();
  auto* h = static_cast<device::ImplUsb<StreamUnit>*>(
      device::NewUsb<StreamUnit>("tp-1-1", new Implcfg(model, "fake"), model));
  device::BaseImpl& base = *h;
  StreamUnit& unit = *h;
  ASSERT_EQ(base.PresetAdd("same"), kOk);
  // A copy of the stored preset that differs in its name and resolution only, so the resolution
  // alone can be the cause of the restart below.
  PresetRecordBytes other = h->records[0];
  std::strcpy(reinterpret_cast<char*>(other.data()), "other");
  other[preset::kResolution] = 1;
  h->records.push_back(other);
  ASSERT_EQ(base.start(
                nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr),
            kOk);
  // The first start has counted too. From here on the number is that of the restarts made by
  // loads.
  unit.runs = 0;
  EXPECT_EQ(base.preset_load(0), kOk);
  EXPECT_EQ(unit.runs, 0u) << "the same shape applies in place";
  EXPECT_EQ(base.preset_load(1), kOk);
  EXPECT_EQ(unit.runs, 1u) << "another resolution restarts the stream";
  EXPECT_EQ(h->resolution, 1);
  EXPECT_TRUE(base.started());
  // Raw output and the output form change the stream's buffers too.
  PresetRecordBytes raw = h->records[1], rgb32 = h->records[1];
  std::strcpy(reinterpret_cast<char*>(raw.data()), "raw");
  std::strcpy(reinterpret_cast<char*>(rgb32.data()), "rgb32");
  raw[preset::kRawMode] = rgb32[preset::kRawMode] = 1;
  rgb32[preset::kOutputKind] = 2;
  h->records.push_back(raw);
  h->records.push_back(rgb32);
  EXPECT_EQ(base.preset_load(2), kOk);
  EXPECT_EQ(unit.runs, 2u) << "raw output switched on";
  EXPECT_EQ(base.cfg()->raw, 1);
  EXPECT_EQ(base.preset_load(3), kOk);
  EXPECT_EQ(unit.runs, 3u) << "another output form";
  EXPECT_EQ(h->outputKind, 2);
  // The same record again: every setting already has its value, so the count stays at 3.
  EXPECT_EQ(base.preset_load(3), kOk);
  EXPECT_EQ(unit.runs, 3u);
  // A binning method that changes alone restarts too.
  PresetRecordBytes method = h->records[3];
  std::strcpy(reinterpret_cast<char*>(method.data()), "method");
  // Only bit 0x80 is added to the digital-binning byte and the factor in the low bits stays. A
  // comparison of the factor alone would miss this change.
  PutPresetValue(method.data(), *FindSavedRow("Binning"), PresetValue(method.data(), "Binning") | 0x80);
  h->records.push_back(method);
  EXPECT_EQ(base.preset_load(4), kOk);
  EXPECT_EQ(unit.runs, 4u) << "another binning method";
  // Five records are in the list now, so 5 is one past the last index.
  EXPECT_EQ(base.preset_load(5), -1);
  h->close();
}

TEST(Presets, LoadingOnTheHandlesOwnThreadIsRefusedWhenItWouldRestart) {
  InstallOptionTable();
  const Model model = MakeColorModel();
  auto* h = static_cast<device::ImplUsb<StreamUnit>*>(
      device::NewUsb<StreamUnit>("tp-1-1", new Implcfg(model, "fake"), model));
  device::BaseImpl& base = *h;
  ASSERT_EQ(base.PresetAdd("same"), kOk);
  PresetRecordBytes other = h->records[0];
  std::strcpy(reinterpret_cast<char*>(other.data()), "other");
  other[preset::kResolution] = 1;
  h->records.push_back(other);
  // The factory load tells the application on the callback thread, which then asks for
  // a load that would restart the stream it runs on.
  struct Probe {
    device::BaseImpl* base;
    std::atomic<Status> answer{kOk};
    std::atomic<bool> done{false};
  } probe{&base};
  ASSERT_EQ(base.start(
                nullptr, nullptr, nullptr, nullptr,
                [](unsigned code, void* ctx) {
                  auto* p = static_cast<Probe*>(ctx);
                  // Only the first event with this code leads to the nested load; later events and
                  // other codes return at once.
                  if (code != 0x8001 || p->done) return;
                  p->answer = p->base->preset_load(1);
                  p->done = true;
                },
                nullptr, &probe),
            kOk);
  ASSERT_EQ(base.preset_load(kFactoryPreset), kOk);
  // Waits at most 400 * 5 ms = 2 seconds, so an event that doesn't come fails the next line and
  // doesn't hang the test.
  for (int i = 0; i < 400 && !probe.done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(probe.done);
  EXPECT_EQ(probe.answer.load(), kWrongThread);
  EXPECT_NE(h->resolution, 1) << "nothing was applied";
  h->close();
}

TEST(Presets, DigitalBinningBytesTheSetterTakesStay) {
  struct Case {
    uint8_t in, out;
  };
  // The low four bits are the factor and are held to 1 to 8, while the bits above them pass
  // through: 0x8F becomes 0x88, 0x80 becomes 0x81 and 0x45 stays. Without high bits the same
  // holds: 0 becomes 1 and 9 becomes 8.
  for (const Case c : {Case{0x82, 0x82}, Case{0x88, 0x88}, Case{0x45, 0x45}, Case{0x80, 0x81}, Case{0x8F, 0x88},
                       Case{0, 1}, Case{9, 8}, Case{3, 3}})
    EXPECT_EQ(FitDigitalBinning(c.in), c.out) << int{c.in};
}

}  // namespace
}  // namespace kov::settings
