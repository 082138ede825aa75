// The defect-table writer: the payload's cell layout, its checks, the stored block
// as the pipeline reads it back (serial number and reserved area included), the
// flash route page by page, and the reload through the handle.
#include "device/defect_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "base/clock.h"
#include "device/handle_fixture.h"
#include "pipeline/defects.h"
#include "pipeline/pl_intake.h"
#include "pipeline/recording_cam.h"
#include "pipeline/test_model.h"

namespace kov::device {
namespace {

using Points = std::vector<std::pair<uint32_t, uint32_t>>;

// A defect list set as an application builds it.
class ListSet {
 public:
  // Each list becomes its point count followed by x, y pairs, so {{300, 10}} turns into 1, 300,
  // 10. words_ holds the number of lists and then one address per list. lists_ gets its full size
  // here, so the inner vectors stay put while the addresses are collected.
  explicit ListSet(const std::vector<Points>& lists) : lists_(lists.size()) {
    words_.assign(lists.size() + 1, 0);
    words_[0] = lists.size();
    for (size_t k = 0; k < lists.size(); ++k) {
      auto& list = lists_[k];
      list.push_back(static_cast<uint32_t>(lists[k].size()));
      for (auto [x, y] : lists[k]) list.insert(list.end(), {x, y});
      // The address is taken after the last insert, because a growing vector may move its elements
      // and leave an earlier address dangling.
      words_[k + 1] = reinterpret_cast<uint64_t>(list.data());
    }
  }
  // Valid only while this object lives: the words hold raw addresses into lists_, so a copy would
  // still point at the lists of the original.
  const void* get() const { return words_.data(); }

 private:
  std::vector<std::vector<uint32_t>> lists_;
  std::vector<uint64_t> words_;
};

Model TwoTableModel(uint64_t flags = 0) {
  Model m = kov::testing::MakeColorModel(flags);
  m.countTotal = 2;
  return m;
}

// A device with a defect block and a flash bank 1 of 256 KiB, in 64 KiB erase units
// and 1 KiB pages, which is busy for the polls given.
class StoreDevice : public kov::testing::RecordingCam {
 public:
  uint32_t flashSize = 0x40000;
  int busyPolls = 0;
  std::vector<uint8_t> flash = std::vector<uint8_t>(0x40000, 0xFF);
  Status writeResult = kOk;

  Status bWriteDefect(uint32_t length, const uint8_t* bytes) override {
    calls.push_back("bWriteDefect(" + std::to_string(length) + ")");
    if (Succeeded(writeResult)) defectBlock.assign(bytes, bytes + length);
    return writeResult;
  }
  Status bRwcFlash(uint32_t command, uint32_t address, uint32_t length, uint8_t* buffer) override {
    // The top byte of the command is the bank and the low 24 bits are the operation, so 0x01000005
    // is a page write in bank 1.
    EXPECT_EQ(command >> 24, 1u) << "bank";
    switch (command & 0xFFFFFF) {
      case 0: return static_cast<Status>(flashSize);
      case 1: return 0x10000;
      case 2: return 1024;
      // The count drops with each poll: a value of 3 gives three kPending answers and then kOk
      // from there on.
      case 3: return busyPolls-- > 0 ? kPending : kOk;
      case 5:
        calls.push_back("write(" + std::to_string(address) + ")");
        std::memcpy(flash.data() + address, buffer, length);
        return writeResult;
      case 6:
        calls.push_back("erase(" + std::to_string(address) + ")");
        std::fill_n(flash.begin() + address, length, 0xFF);
        return kOk;
      default: return kInvalidArg;
    }
  }
};

class InstantClock final : public clock::Source {
 public:
  uint64_t nowMicros() override { return now; }
  // Sleeping only moves the time on, so waits cost no real time and now adds up to exactly the
  // time slept.
  void sleepMicros(uint64_t micros) override { now += micros; }
  uint64_t now = 0;
};

class DefectWriter : public ::testing::Test {
 protected:
  // The clock source is global and points at a member of the fixture, so TearDown has to take it
  // out before clock_ is destroyed.
  void SetUp() override { clock::SetSourceForTest(&clock_); }
  void TearDown() override { clock::SetSourceForTest(nullptr); }
  InstantClock clock_;
};

pipeline::DefectLayout LayoutOf(const Model& m) { return pipeline::DefectLayoutOf(m); }

TEST_F(DefectWriter, PayloadGroupsPointsByCellsOf255InRowOrder) {
  // Cell and offset come from dividing by 255: 300 = 1 * 255 + 45 and 600 = 2 * 255 + 90. The
  // points are given out of order: (254, 255) comes second but lands in the last cell, since cells
  // run along x within a row of y. Within a cell the y offsets precede the x offsets.
  const ListSet set({{{300, 10}, {254, 255}, {600, 0}, {301, 11}}, {}});
  const std::vector<uint8_t> expected = {
      '2', 2, 0,                      // version, list count
      4,   0, 0, 0,                   // points of list 0
      1,   0, 2, 0, 10, 11,  45, 46,  // cell x 1, y 0: (300, 10), (301, 11)
      2,   0, 1, 0, 0,  90,           // cell x 2, y 0: (600, 0)
      0,   1, 1, 0, 0,  254,          // cell x 0, y 1: (254, 255)
      0,   0, 0, 0,                   // list 1 is empty
  };
  EXPECT_EQ(DefectPayload(set.get(), 2), expected);
  // A null set gives a list count of 0, not two empty lists, although two lists are asked for.
  EXPECT_EQ(DefectPayload(nullptr, 2), (std::vector<uint8_t>{'2', 0, 0}));
}

TEST_F(DefectWriter, TheStoredBlockReadsBackWithSerialAndReservedArea) {
  const Model model = TwoTableModel();
  StoreDevice device;
  const ListSet set({{{300, 10}, {639, 479}}, {{319, 239}}});
  const DefectTrailer trailer{.serial = "KV2512310042", .reservedLength = 512, .reservedAddress = 0x1000};
  ASSERT_EQ(WriteDefectTable(device, model, set.get(), 0, trailer), kOk);

  const auto block = pipeline::ParseDefectBlock(device.defectBlock, LayoutOf(model), true);
  ASSERT_EQ(block.status, kOk);
  ASSERT_EQ(block.tables.size(), 2u);
  ASSERT_EQ(block.tables[0].points.size(), 2u);
  EXPECT_EQ(block.tables[0].points[0].x, 300);
  EXPECT_EQ(block.tables[0].points[1].y, 479);
  EXPECT_EQ(block.tables[1].points[0].x, 319);
  EXPECT_EQ(block.serial, "KV2512310042");
  ASSERT_TRUE(block.reserved.has_value());
  EXPECT_EQ(block.reserved->length, 512u);
  EXPECT_EQ(block.reserved->address, 0x1000u);
}

TEST_F(DefectWriter, ABlockThatHeldOnlyASerialGetsOnlyTheSerialBehindTheTable) {
  const Model model = TwoTableModel();
  StoreDevice device;
  const ListSet set({{{300, 10}}, {}});
  ASSERT_EQ(WriteDefectTable(device, model, set.get(), 0, DefectTrailer{.serial = "KV2512310042"}), kOk);
  ASSERT_GE(device.defectBlock.size(), 4u);
  // The block starts with the offset at which the table ends and the trailer records begin; memcpy
  // reads it without assuming alignment.
  uint32_t t = 0;
  std::memcpy(&t, device.defectBlock.data(), sizeof t);
  EXPECT_EQ(device.defectBlock.size(), t + 32u) << "no reserved-area record";
  const auto block = pipeline::ParseDefectBlock(device.defectBlock, LayoutOf(model), true);
  EXPECT_EQ(block.serial, "KV2512310042");
  EXPECT_FALSE(block.reserved.has_value());
}

TEST_F(DefectWriter, RefusesBadArgumentsBeforeWriting) {
  const Model model = TwoTableModel();
  struct Case {
    const char* name;
    std::vector<Points> lists;
    uint32_t capacity;
    Status expected;
  };
  // Capacity 0 sets no limit of its own, as the successful writes in the other tests pass it too,
  // so the rows with 0 fail for their lists alone. 640 and 240 are the first coordinates outside
  // 640 x 480 and 320 x 240.
  const Case cases[] = {
      {"capacity above 4 MiB", {}, 5'000'000, kInvalidArg},
      {"list count not the model's", {{}, {}, {}}, 0, kInvalidArg},
      {"x outside the first resolution", {{{640, 0}}, {}}, 0, kInvalidArg},
      {"y outside the second resolution", {{}, {{0, 240}}}, 0, kInvalidArg},
      {"capacity too small for the header", {}, 5, kOutOfMemory},
      {"no room for the trailer", {}, 60, kOutOfMemory},
  };
  for (const auto& c : cases) {
    StoreDevice device;
    const ListSet set(c.lists);
    // An empty case passes null: a ListSet of no lists would carry the count 0, which is not the
    // model's 2, and could be refused for that before the capacity is looked at.
    EXPECT_EQ(WriteDefectTable(device, model, c.lists.empty() ? nullptr : set.get(), c.capacity, {}), c.expected)
        << c.name;
    EXPECT_TRUE(device.calls.empty()) << c.name;
  }
  // A null set writes the empty table; a failed store is answered unchanged.
  StoreDevice device;
  device.writeResult = kDeviceFailure;
  EXPECT_EQ(WriteDefectTable(device, model, nullptr, 0, {}), kDeviceFailure);
}

TEST_F(DefectWriter, EachListIsBoundByTheResolutionThePipelineReadsItFor) {
  // Bin and skip variants of every resolution but the first: lists 1 and 2 are both
  // the second resolution's.
  Model binSkip = kov::testing::MakeColorModel(Bit(Capability::BinSkip));
  binSkip.countTotal = 3;
  // Still lists behind the video ones, bound by still sizes of their own.
  static constexpr ResolutionRow kStillRows[] = {{.width = 1280, .height = 960}};
  Model stills = TwoTableModel();
  stills.countTotal = 3;
  stills.extraRows = kStillRows;
  stills.extraCount = 1;
  struct Case {
    const char* name;
    const Model& model;
    uint32_t list, x, y;
    Status expected;
  };
  // (600, 400) fits the first resolution and fails only against the second, which shows which one
  // binds list 1. (1000, 900) fits neither video size and passes only through the 1280 x 960 still
  // row.
  const Case cases[] = {
      {"first list, first resolution", binSkip, 0, 639, 479, kOk},
      {"bin list past the second resolution", binSkip, 1, 600, 400, kInvalidArg},
      {"bin list inside the second resolution", binSkip, 1, 300, 200, kOk},
      {"skip list past the second resolution", binSkip, 2, 320, 0, kInvalidArg},
      {"still list inside the still size", stills, 2, 1000, 900, kOk},
      {"still list past the still size", stills, 2, 1280, 0, kInvalidArg},
  };
  for (const auto& c : cases) {
    std::vector<Points> lists(3);
    lists[c.list] = {{c.x, c.y}};
    const ListSet set(lists);
    StoreDevice device;
    ASSERT_EQ(WriteDefectTable(device, c.model, set.get(), 0, {}), c.expected) << c.name;
    if (c.expected != kOk) continue;
    const auto block = pipeline::ParseDefectBlock(device.defectBlock, LayoutOf(c.model), true);
    ASSERT_EQ(block.status, kOk) << c.name;
    ASSERT_EQ(block.tables.at(c.list).points.size(), 1u) << c.name;
    EXPECT_EQ(block.tables[c.list].points[0].x, static_cast<int16_t>(c.x)) << c.name;
  }
}

TEST_F(DefectWriter, FlashModelsWritePagesOfBankOneAfterErasing) {
  const Model model = TwoTableModel(uint64_t{1} << 45);
  StoreDevice device;
  // All three busy answers fall in the wait before the erase: 3 * 100 ms gives the 300,000
  // microseconds checked below.
  device.busyPolls = 3;
  const ListSet set({{{1, 2}}, {}});
  ASSERT_EQ(WriteDefectTable(device, model, set.get(), 0, {.serial = "ignored"}), kOk);
  // The whole table fits one 1 KiB page, so one erase and one write are enough, the erase first
  // since it fills its range with 0xFF.
  EXPECT_EQ(device.names(), (std::vector<std::string>{"erase", "write"}));
  EXPECT_EQ(clock_.now, 300'000u) << "100 ms after each busy answer";
  const uint32_t t = device.flash[0] | device.flash[1] << 8;
  EXPECT_EQ(device.flash[4], '2');
  // An erased byte would read 0xFF, so the 0 shows that the written page reached beyond the table.
  EXPECT_EQ(device.flash[t], 0) << "no trailer, zeros to the page end";
  // Only the first t bytes are parsed, and the last argument is false because the flash copy has
  // no trailer.
  const auto block = pipeline::ParseDefectBlock(std::span(device.flash).first(t), LayoutOf(model), false);
  ASSERT_EQ(block.status, kOk);
  EXPECT_EQ(block.tables[0].points.at(0).y, 2);

  // Busy for good: the erase wait gives up after 200 polls.
  StoreDevice stuck;
  // 200 polls at 100 ms would be 20 s of real waiting, which the fake clock skips. The count set
  // here is well above that limit.
  stuck.busyPolls = 1'000;
  EXPECT_EQ(WriteDefectTable(stuck, model, set.get(), 0, {}), kTimeout);
  EXPECT_FALSE(stuck.called("erase"));

  // Without a flash bank the table goes to the defect block, with a blank serial.
  StoreDevice noFlash;
  noFlash.flashSize = 0;
  ASSERT_EQ(WriteDefectTable(noFlash, model, set.get(), 0, {.serial = "SN"}), kOk);
  EXPECT_EQ(pipeline::ParseDefectBlock(noFlash.defectBlock, LayoutOf(model), true).serial, "");
  EXPECT_EQ(noFlash.defectBlock.size(), t + 32u) << "the serial-number record alone";

  // These models keep no reserved-area record, so a capacity of the table and the
  // serial-number record is enough for them, and for a camera without a reserved
  // area; one with a reserved area needs room for its record too.
  StoreDevice tight;
  EXPECT_EQ(WriteDefectTable(tight, model, set.get(), t + 32, {}), kOk);
  StoreDevice blockRoute;
  EXPECT_EQ(WriteDefectTable(blockRoute, TwoTableModel(), set.get(), t + 32, {}), kOk);
  const DefectTrailer reserved{.reservedLength = 512, .reservedAddress = 0x1000};
  EXPECT_EQ(WriteDefectTable(blockRoute, TwoTableModel(), set.get(), t + 32, reserved), kOutOfMemory);
  // 16 bytes more than before: the reserved-area record comes on top of the 32 bytes of the
  // serial-number record.
  EXPECT_EQ(WriteDefectTable(blockRoute, TwoTableModel(), set.get(), t + 48, reserved), kOk);
}

TEST_F(DefectWriter, ResetReadsTheWrittenTableIntoTheHandle) {
  testing::HandleFixture f(TwoTableModel());
  // The fixture's own block is emptied first, so that whatever is read back later can only come
  // from the store.
  f.unit().defectBlock.clear();
  StoreDevice store;
  const ListSet set({{{5, 6}, {300, 7}}, {}});
  ASSERT_EQ(WriteDefectTable(store, f.model, set.get(), 0, {.serial = "KV2512310007"}), kOk);
  f.unit().defectBlock = store.defectBlock;

  ASSERT_EQ(f.cam().reset_Defect(), kOk);
  void* list = nullptr;
  ASSERT_EQ(f.cam().ReadDefect(&list), kOk);
  const auto* words = static_cast<const uint64_t*>(list);
  ASSERT_EQ(words[0], 2u);
  const auto* first = reinterpret_cast<const int32_t*>(words[1]);
  EXPECT_EQ((std::vector<int32_t>(first, first + 5)), (std::vector<int32_t>{2, 5, 6, 300, 7}));
  // The caller owns the lists and the array of their addresses; the lists go first, as their
  // addresses are read from that array.
  for (int i = 1; i <= 2; ++i) std::free(reinterpret_cast<void*>(words[i]));
  std::free(list);
  EXPECT_STREQ(f.pl().serialNumber, "KV2512310007");

  // A camera that applies its table itself is asked to reload it.
  f.unit().caps = 0x10000;
  EXPECT_EQ(f.cam().reset_Defect(), kNotImplemented);
}

TEST_F(DefectWriter, FlashOperationsCheckTheirArgumentsBeforeOpening) {
  testing::HandleFixture f(TwoTableModel());
  // Building the fixture already opened the unit, so that call is dropped from the log before the
  // checks.
  f.unit().clear();
  uint8_t page[1024] = {};
  // One wrong argument per call: an unknown command, a length without a buffer, then a write and
  // an erase of length 0.
  EXPECT_EQ(f.cam().rwc_Flash(7, 0, 0, nullptr), kInvalidArg);
  EXPECT_EQ(f.cam().rwc_Flash(4, 0, 1024, nullptr), kInvalidArg);
  EXPECT_EQ(f.cam().rwc_Flash(5, 0, 0, page), kInvalidArg);
  EXPECT_EQ(f.cam().rwc_Flash(6, 0, 0, nullptr), kInvalidArg);
  EXPECT_FALSE(f.unit().called("OpenUSB"));
}

}  // namespace
}  // namespace kov::device
