// The accessories through the public header, command by command: what each focuser
// command answers and which register writes reach the device, what the wheel's
// options send, what their settings blocks hold, and the bounds of the EEPROM window.
#include <gtest/gtest.h>

#include <kovsim/accessories.h>
#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kovalinder.h"

namespace {

constexpr KovalinderStatus kOk = 0;
constexpr KovalinderStatus kOne = 1;
constexpr KovalinderStatus kInvalid = static_cast<KovalinderStatus>(0x80070057);
constexpr KovalinderStatus kPointer = static_cast<KovalinderStatus>(0x80004003);

constexpr uint8_t kRegisterRead = 0x0C;
constexpr uint8_t kRegisterWrite = 0x0D;
constexpr uint8_t kEepromRead = 0xEF;

using Writes = std::vector<std::pair<uint16_t, uint16_t>>;  // register, value

// Keeps the writes in the order they were sent, with duplicates, so a comparison with a table row
// checks sequence and number as well as values.
Writes RegisterWrites(const std::vector<kovsim::Request>& requests) {
  Writes writes;
  for (const kovsim::Request& r : requests)
    if (r.code == kRegisterWrite) writes.emplace_back(r.index, r.value);
  return writes;
}

size_t RegisterReads(const std::vector<kovsim::Request>& requests) {
  size_t reads = 0;
  for (const kovsim::Request& r : requests) reads += r.code == kRegisterRead;
  return reads;
}

// Answers null when the product is not simulated by the class Sim and also when the bus refuses
// the device, so one ASSERT_TRUE at the caller covers both.
template <class Sim>
std::shared_ptr<Sim> PlugAt(uint16_t product, uint8_t port) {
  auto device = std::dynamic_pointer_cast<Sim>(kovsim::MakeDevice(0x0547, product));
  if (device && !kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {port}})) device.reset();
  return device;
}

class AccessoryCommands : public ::testing::Test {
 protected:
  void SetUp() override { kovsim::UnplugAll(); }
  void TearDown() override { kovsim::UnplugAll(); }
};

// One call and all it may cause. The writes are compared in full, so an empty list means that no
// register may be written; an empty out means that the output is not checked.
struct Command {
  int id;
  int value;
  KovalinderStatus status;
  Writes writes;
  std::optional<int> out = std::nullopt;  // what a getter answers
};

TEST_F(AccessoryCommands, TheFocuserAnswersEachCommandAndSendsOnlyWhatItMust) {
  auto device = PlugAt<kovsim::SimFocuser>(kovsim::SimFocuser::kProduct, 1);
  ASSERT_TRUE(device);
  // Moves end at once, so each row can count on the position the last one asked for. From 500, the
  // command {1, 200} sends 300 steps in register 3 and a 1 in register 4 for the way down.
  device->setInstant(true);
  KovalinderHandle h = Kovalinder_Open("usb-0547-14ad-1-1");
  ASSERT_NE(h, nullptr);

  // In order, on one handle: each row starts from where the rows above left it.
  const std::vector<Command> commands = {
      {27, 65001, kInvalid, {}},
      {27, 60000, kOne, {}},  // the default, unchanged
      {27, 30000, kOk, {{8, 30000}}},
      {1, 30001, kInvalid, {}},
      {1, -1, kInvalid, {}},
      {1, 0, kOk, {{2, 0}}},  // already there: only the stop
      {1, 500, kOk, {{4, 0}, {3, 500}, {7, 100}, {6, 0}, {2, 1}}},
      {1, 200, kOk, {{4, 1}, {3, 300}, {7, 100}, {6, 0}, {2, 1}}},
      {13, 2, kInvalid, {}},
      {13, 1, kOk, {}},  // reaches the device with the next move
      {5, 1, kOk, {{16, 1}}},
      {5, 1, kOk, {{16, 1}}},  // sent again although unchanged
      {1, 100, kOk, {{4, 0}, {3, 100}, {7, 100}, {6, 1}, {2, 1}}},
      {7, 1, kInvalid, {}},
      {7, 0, kOne, {}},
      {9, -1, kInvalid, {}},
      {9, 1001, kInvalid, {}},
      {9, 1000, kOk, {}},
      {9, 1000, kOne, {}},
      {11, 5001, kInvalid, {}},
      {11, 0, kOk, {}},
      {15, 256, kInvalid, {}},
      {15, 255, kOk, {}},
      {3, 30001, kInvalid, {}},
      {3, 1000, kOk, {{0xFF00, 1000}}},
      {2, 0, kOk, {}, 1000},
      {23, 0, kOk, {{3, 0}, {2, 0}}},
      {22, 0, kOk, {}, 0},
      {28, 0, kOk, {}, 30000},
      {6, 0, kOk, {}, 1},
      {8, 0, kOk, {}, 0},
      {10, 0, kOk, {}, 1000},
      {12, 0, kOk, {}, 0},
      {14, 0, kOk, {}, 1},
      {16, 0, kOk, {}, 255},
      {253, 9, kOk, {}, 0},
      {254, 27, kOk, {}, 65000},
      {254, 28, kOk, {}, 65000},
      {254, 5, kOk, {}, 0},  // the flags' maximum is 0
      {254, 14, kOk, {}, 0},
      {255, 11, kOk, {}, 1000},
      {255, 16, kOk, {}, 0},
      {254, 10, kOk, {}, 1000},
      {255, 20, kInvalid, {}},
      {253, 4, kInvalid, {}},
      {254, 29, kInvalid, {}},
      {0, 0, kInvalid, {}},
      {4, 0, kInvalid, {}},
      {17, 0, kInvalid, {}},
      {21, 0, kInvalid, {}},
      {24, 0, kInvalid, {}},
      {26, 0, kInvalid, {}},
      {29, 0, kInvalid, {}},
      {252, 0, kInvalid, {}},
      {256, 0, kInvalid, {}},
      {-1, 0, kInvalid, {}},
  };
  // The rows depend on their order. After {5, 1} the direction bit is turned round: going down
  // from 200 to 100 sends 0 in register 4, where the earlier way down sent 1. Likewise {13, 1}
  // writes nothing itself and shows up as the 1 in register 6 of that same move.
  for (const Command& c : commands) {
    SCOPED_TRACE("id " + std::to_string(c.id) + ", value " + std::to_string(c.value));
    // Clearing the log for each row leaves just this command's requests in it.
    device->clearRequests();
    // No row expects -12345, so a getter that answers kOk without writing its output fails the
    // comparison below.
    int out = -12345;
    EXPECT_EQ(Kovalinder_Fovel(h, c.id, c.value, &out), c.status);
    EXPECT_EQ(RegisterWrites(device->requests()), c.writes);
    if (c.out) {
      EXPECT_EQ(out, *c.out);
    }
    // A refused command must not cause reads either, so the whole log is checked and not only the
    // writes.
    if (c.status == kInvalid) {
      EXPECT_TRUE(device->requests().empty()) << "refused before any request";
    }
  }

  // A getter without an output answers 1; the position read without one reads nothing.
  device->clearRequests();
  // The value 9 matters only to 253, 254 and 255, which take a command id there. {253, 9} was
  // answered with kOk above, so for it the 1 comes from the missing output and not from the value.
  for (int id : {6, 8, 10, 12, 14, 16, 20, 22, 28, 253, 254, 255}) {
    SCOPED_TRACE("id " + std::to_string(id));
    EXPECT_EQ(Kovalinder_Fovel(h, id, 9, nullptr), kOne);
  }
  EXPECT_EQ(Kovalinder_Fovel(h, 2, 0, nullptr), kOk);
  EXPECT_TRUE(device->requests().empty());
  Kovalinder_Close(h);
}

// The second focuser's register writes and reads, from its HID output reports.
Writes HidWrites(const std::vector<std::vector<uint8_t>>& reports) {
  Writes writes;
  // A report holds 1, the request code, then register and value with the high byte first. The
  // bytes 1, 0x0D, 0, 8, 0x75, 0x30 become the pair {8, 30000}. The size test comes first so that
  // a short report is never indexed past its end.
  for (const auto& r : reports)
    if (r.size() >= 6 && r[0] == 1 && r[1] == kRegisterWrite) writes.emplace_back(r[2] << 8 | r[3], r[4] << 8 | r[5]);
  return writes;
}

// Only the first two bytes are looked at, so two are enough here, where a write needs six.
size_t HidReads(const std::vector<std::vector<uint8_t>>& reports) {
  size_t reads = 0;
  for (const auto& r : reports) reads += r.size() >= 2 && r[0] == 1 && r[1] == kRegisterRead;
  return reads;
}

TEST_F(AccessoryCommands, TheSecondFocuserWritesEachSettingToItsOwnRegister) {
  auto device = std::dynamic_pointer_cast<kovsim::SimHidAccessory>(kovsim::MakeDevice(0x0547, 0x16C4));
  ASSERT_TRUE(device);
  device->setInstant(true);
  // The registers are set before the open. The row {27, 60000} then answers kOne without any read,
  // so by that time the library already knows the value.
  device->setRegister(8, 60000);
  // Command 20 answers in tenths of a degree and drops the rest: 2345 becomes 234.
  device->setRegister(9, 2345);  // 23.45 degC
  const auto attached = kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}});
  ASSERT_TRUE(attached);
  // The id ends in the hidraw path, which is known only once the device is plugged, so the id
  // cannot be a constant as it is for the USB focuser.
  KovalinderHandle h = Kovalinder_Open(("hid-0547-16c4-" + attached->hidrawPath).c_str());
  ASSERT_NE(h, nullptr);

  struct Row {
    Command command;
    size_t reads;  // register reads the command makes
  };
  // These rows also build on each other. The position goes from 0 to 500, is then set to 1000 by
  // command 3, and so {1, 200} sends 800 steps. Each accepted move costs one register read, while
  // the settings are answered without any.
  const std::vector<Row> rows = {
      {{27, 65001, kInvalid, {}}, 0},
      {{27, 60000, kOne, {}}, 0},
      {{27, 30000, kOk, {{8, 30000}}}, 0},
      {{1, 30001, kInvalid, {}}, 0},
      {{1, 0, kOk, {{3, 0}}}, 1},  // already there: a step count of 0, no stop
      {{1, 500, kOk, {{4, 0}, {3, 500}, {6, 0}, {2, 1}}}, 1},
      {{3, 30001, kInvalid, {}}, 0},
      {{3, -1, kInvalid, {}}, 0},
      {{3, 1000, kOk, {{0xFF00, 1000}}}, 0},  // no read-back
      {{23, 0, kOk, {{2, 0}}}, 0},
      {{5, 1, kOk, {{16, 1}}}, 0},
      {{7, 0, kOne, {}}, 0},
      {{9, 100, kOne, {}}, 0},  // what the device holds
      {{9, 250, kOk, {{20, 250}}}, 0},
      {{11, 3000, kOk, {{19, 3000}}}, 0},
      {{15, 7, kOk, {{22, 7}}}, 0},
      {{13, 1, kOk, {}}, 0},  // goes with the next move
      {{1, 200, kOk, {{4, 0}, {3, 800}, {6, 1}, {2, 1}}}, 1},
      {{20, 0, kOk, {}, 234}, 1},
      {{20, 0, kOk, {}, 234}, 0},  // within two seconds
      {{28, 0, kOk, {}, 30000}, 0},
      {{10, 0, kOk, {}, 250}, 0},
      {{12, 0, kOk, {}, 3000}, 0},
      {{16, 0, kOk, {}, 7}, 0},
      {{14, 0, kOk, {}, 1}, 0},
      {{6, 0, kOk, {}, 1}, 0},
      {{254, 27, kOk, {}, 65000}, 0},
      {{4, 0, kInvalid, {}}, 0},
  };
  for (const Row& row : rows) {
    const Command& c = row.command;
    SCOPED_TRACE("id " + std::to_string(c.id) + ", value " + std::to_string(c.value));
    device->clearReports();
    int out = -12345;
    EXPECT_EQ(Kovalinder_Fovel(h, c.id, c.value, &out), c.status);
    EXPECT_EQ(HidWrites(device->reports()), c.writes);
    // The read count is exact, so both an extra read and a missing one fail. It is what tells the
    // two temperature rows apart: the first reads the device, the second answers the same 234 from
    // the value kept.
    EXPECT_EQ(HidReads(device->reports()), row.reads);
    if (c.out) {
      EXPECT_EQ(out, *c.out);
    }
  }
  // The log is emptied so that the check after the close sees only what closing sends: a 0 to
  // register 32 and no setting, although several were changed above.
  device->clearReports();
  Kovalinder_Close(h);
  EXPECT_EQ(HidWrites(device->reports()), (Writes{{32, 0}}));
}

TEST_F(AccessoryCommands, TheFocuserTemperatureFromEitherThermometerIsReadOnceInTwoSeconds) {
  struct Case {
    const char* what;
    std::optional<uint16_t> ntc;  // else the digital thermometer
    double celsius;
    int tenths;
  };
  // A larger NTC reading means colder. Readings beyond the table are held at its ends, 80.0 and
  // -30.0 degrees, and 4075 switches to the digital thermometer. Tenths are cut off and not
  // rounded: 12.375 degrees gives 123.
  const std::vector<Case> cases = {
      {"NTC midway between 24 and 25 degC", 2048, 0, 249},
      {"NTC hotter than the table", 100, 0, 800},
      {"NTC colder than the table", 4000, 0, -300},
      {"NTC at its ceiling reads the digital one", 4075, 21.5, 215},
      {"digital, below zero", std::nullopt, -1.0, -10},
      {"digital, above zero", std::nullopt, 12.375, 123},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new device and a new handle, so no temperature kept from the case before
    // can answer the first read.
    kovsim::UnplugAll();
    auto device = PlugAt<kovsim::SimFocuser>(kovsim::SimFocuser::kProduct, 1);
    ASSERT_TRUE(device);
    device->setDigitalTemperature(c.celsius);
    if (c.ntc) device->setNtc(*c.ntc);
    KovalinderHandle h = Kovalinder_Open("usb-0547-14ad-1-1");
    ASSERT_NE(h, nullptr);
    int out = 0;
    device->clearRequests();
    EXPECT_EQ(Kovalinder_Fovel(h, 20, 0, &out), kOk);
    EXPECT_EQ(out, c.tenths);
    const size_t reads = RegisterReads(device->requests());
    // The number of reads may differ between the two thermometers, so only a lower bound is set.
    // The exact number is kept in reads and must not grow with the second call.
    EXPECT_GE(reads, 2u);
    EXPECT_EQ(Kovalinder_Fovel(h, 20, 0, &out), kOk);
    EXPECT_EQ(out, c.tenths);
    EXPECT_EQ(RegisterReads(device->requests()), reads) << "the second read within two seconds is the cached one";
    Kovalinder_Close(h);
  }
}

// The settings block at EEPROM address 0: "XW", the type, the compressed length
// little-endian, then a bzip2 stream of that length.
void ExpectBlock(const std::vector<uint8_t>& eeprom, uint8_t type) {
  // Nine bytes are the five of the header and the four of the stream's signature, all indexed
  // below. A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_GE(eeprom.size(), 9u);
  EXPECT_EQ(eeprom[0], 0x58);
  EXPECT_EQ(eeprom[1], 0x57);
  EXPECT_EQ(eeprom[2], type);
  // The low byte comes first. With the five header bytes, the upper bound of 123 keeps the whole
  // block within 128 bytes.
  const unsigned length = eeprom[3] | eeprom[4] << 8;
  EXPECT_GE(length, 1u);
  EXPECT_LE(length, 123u);
  EXPECT_EQ(std::string(eeprom.begin() + 5, eeprom.begin() + 9), "BZh9");
}

TEST_F(AccessoryCommands, TheFocuserSavesItsBlockAtCloseOnlyWhenSomethingChanged) {
  auto device = PlugAt<kovsim::SimFocuser>(kovsim::SimFocuser::kProduct, 1);
  ASSERT_TRUE(device);
  device->setInstant(true);
  // The first session only asks for the position and the limit and must leave the EEPROM exactly
  // as in this snapshot.
  const std::vector<uint8_t> blank = device->eeprom();

  KovalinderHandle h = Kovalinder_Open("usb-0547-14ad-1-1");
  ASSERT_NE(h, nullptr);
  int out = 0;
  ASSERT_EQ(Kovalinder_Fovel(h, 2, 0, &out), kOk);
  ASSERT_EQ(Kovalinder_Fovel(h, 28, 0, &out), kOk);
  Kovalinder_Close(h);
  EXPECT_EQ(device->eeprom(), blank) << "nothing changed, nothing written";

  h = Kovalinder_Open("usb-0547-14ad-1-1");
  ASSERT_NE(h, nullptr);
  // Each setter must answer kOk, and most answer kOne for a value already held, so the values here
  // differ from the defaults. The limit of 40000 is set before the move to 1234, which has to lie
  // within it.
  for (auto [id, value] : std::vector<std::pair<int, int>>{{27, 40000}, {9, 7}, {11, 4000}, {15, 3}, {13, 1}, {5, 1}})
    ASSERT_EQ(Kovalinder_Fovel(h, id, value, &out), kOk) << id;
  ASSERT_EQ(Kovalinder_Fovel(h, 1, 1234, &out), kOk);
  ASSERT_EQ(Kovalinder_Fovel(h, 2, 0, &out), kOk);
  ASSERT_EQ(out, 1234);
  Kovalinder_Close(h);
  // The copy serves twice: its type and shape are checked now, and its length bytes tell below how
  // long the read at the next open has to be.
  const std::vector<uint8_t> eeprom = device->eeprom();
  ExpectBlock(eeprom, 2);

  device->clearRequests();
  h = Kovalinder_Open("usb-0547-14ad-1-1");
  ASSERT_NE(h, nullptr);
  size_t blockReads = 0;
  // Address 5 is the first byte behind the header. Matching the size as well shows that the length
  // from the header was used and not a fixed one.
  for (const kovsim::Request& r : device->requests())
    blockReads +=
        r.code == kEepromRead && r.value == 5 && r.data.size() == static_cast<size_t>(eeprom[3] | eeprom[4] << 8);
  EXPECT_EQ(blockReads, 1u) << "the compressed data, read behind the header";
  const Writes writes = RegisterWrites(device->requests());
  // What was saved comes back as register writes: 1 in register 16 from command 5, the limit in
  // register 8 and the position in 0xFF00. The setting of command 13 is absent, as it is sent with
  // a move.
  const Writes opening = {{5, 80}, {9, 20}, {0xFF01, 0}, {16, 1}, {8, 40000}, {0xFF00, 1234}};
  ASSERT_GE(writes.size(), opening.size());
  // Only the tail is compared, so the open may write other registers first; the size check above
  // keeps the iterator inside the vector.
  EXPECT_EQ(Writes(writes.end() - static_cast<long>(opening.size()), writes.end()), opening)
      << "the counter continues from the saved position";
  // Each getter has the id of its setter plus one, so these are the six values set in the session
  // before.
  for (auto [id, value] :
       std::vector<std::pair<int, int>>{{28, 40000}, {10, 7}, {12, 4000}, {16, 3}, {14, 1}, {6, 1}}) {
    ASSERT_EQ(Kovalinder_Fovel(h, id, 0, &out), kOk) << id;
    EXPECT_EQ(out, value) << id;
  }
  // A move that nobody read back is saved where it ended.
  ASSERT_EQ(Kovalinder_Fovel(h, 1, 2222, &out), kOk);
  Kovalinder_Close(h);
  device->clearRequests();
  h = Kovalinder_Open("usb-0547-14ad-1-1");
  ASSERT_NE(h, nullptr);
  // Calling back() on an empty vector is undefined, so the list must be known to hold something
  // first. The position has to be the last write of the open.
  ASSERT_FALSE(RegisterWrites(device->requests()).empty());
  EXPECT_EQ(RegisterWrites(device->requests()).back(), (std::pair<uint16_t, uint16_t>{0xFF00, 2222}));
  Kovalinder_Close(h);
}

TEST_F(AccessoryCommands, AFocuserWithoutAWholeBlockOpensWithItsDefaultsAndReadsNoFurther) {
  // Each header breaks one rule of the block: the two magic bytes in their order, or a length from
  // 1 to 123. The type is right in all of them, so it cannot be the reason for the refusal.
  const std::vector<std::vector<uint8_t>> headers = {
      {0x58, 0x58, 2, 10, 0},     // foreign
      {0x57, 0x58, 2, 10, 0},     // the magic bytes swapped
      {0x58, 0x57, 2, 0, 0},      // nothing behind it
      {0x58, 0x57, 2, 124, 0},    // longer than any focuser block
      {0x58, 0x57, 2, 10, 1},     // 266: the length's high byte counts
      {0x58, 0x57, 2, 255, 255},  // blank length
  };
  for (const auto& header : headers) {
    SCOPED_TRACE(std::to_string(header[0]) + " " + std::to_string(header[1]) + ", length " +
                 std::to_string(header[3] | header[4] << 8));
    kovsim::UnplugAll();
    auto device =
        std::dynamic_pointer_cast<kovsim::SimFocuser>(kovsim::MakeDevice(0x0547, kovsim::SimFocuser::kProduct));
    ASSERT_TRUE(device);
    std::vector<uint8_t> block = header;
    // The filling makes the block long enough for a claimed length of 266, which would end at byte
    // 271. Such a header is thus refused for its length and not because the data runs out.
    block.resize(300, 0x42);
    device->setEeprom(0, block);
    ASSERT_TRUE(kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}}));
    KovalinderHandle h = Kovalinder_Open("usb-0547-14ad-1-1");
    ASSERT_NE(h, nullptr);
    // Reading the header itself is allowed; a read at address 5 would mean that the header had
    // been accepted.
    for (const kovsim::Request& r : device->requests()) EXPECT_FALSE(r.code == kEepromRead && r.value == 5);
    int out = 0;
    ASSERT_EQ(Kovalinder_Fovel(h, 28, 0, &out), kOk);
    EXPECT_EQ(out, 60000);
    Kovalinder_Close(h);
    // The expected value is the present EEPROM with the original 300 bytes laid over its start.
    // The two are equal only if these bytes are unchanged; what lies behind them is compared with
    // itself.
    EXPECT_EQ(device->eeprom(), [&] {
      std::vector<uint8_t> kept = device->eeprom();
      std::copy(block.begin(), block.end(), kept.begin());
      return kept;
    }()) << "an untouched focuser leaves the foreign block alone";
  }
}

TEST_F(AccessoryCommands, TheWheelSendsItsTurnsAndResetsAndKeepsOnlyAKnownSlotCount) {
  auto device = PlugAt<kovsim::SimFilterWheel>(kovsim::SimFilterWheel::kProduct, 1);
  ASSERT_TRUE(device);
  device->setInstant(true);
  KovalinderHandle h = Kovalinder_Open("usb-0547-bf10-1-1");
  ASSERT_NE(h, nullptr);
  const Writes opened = RegisterWrites(device->requests());
  const Writes opening = {{6, 0x105}, {1, 1}, {1, 1}};
  // The size is asserted first because the next line steps back three elements from the end.
  ASSERT_GE(opened.size(), opening.size());
  EXPECT_EQ(Writes(opened.end() - 3, opened.end()), opening);

  struct Turn {
    int arg;
    KovalinderStatus status;
    Writes writes;
  };
  // The low byte is the slot and 0x100 asks for turning down: 0x105 writes 1 to register 3 and 5
  // to register 2. Only the slot is compared with the present target, so 0x005 changes nothing.
  // After -1 the target is 0, which is why the 0 behind it answers kOne.
  const std::vector<Turn> turns = {
      {0x105, kOk, {{3, 1}, {2, 5}}},  // slot 5, turning down
      {0x105, kOne, {}},               // already its target
      {0x005, kOne, {}},               // the direction does not make it a new target
      {7, kInvalid, {}},               // seven slots: 0 to 6
      {6, kOk, {{3, 0}, {2, 6}}},
      {-1, kOk, {{1, 1}, {1, 1}}},  // reset, to slot 0
      {0, kOne, {}},
  };
  for (const Turn& t : turns) {
    SCOPED_TRACE("argument " + std::to_string(t.arg));
    device->clearRequests();
    EXPECT_EQ(Kovalinder_put_Option(h, 0x49, t.arg), t.status);
    EXPECT_EQ(RegisterWrites(device->requests()), t.writes);
  }
  int value = 0;
  ASSERT_EQ(Kovalinder_get_Option(h, 0x49, &value), kOk);
  EXPECT_EQ(value, 0);
  Kovalinder_Close(h);

  // Counts that the wheel takes at its next open, and one it does not.
  for (auto [count, reopened] : std::vector<std::pair<int, int>>{{5, 5}, {8, 8}, {6, 7}}) {
    SCOPED_TRACE("count " + std::to_string(count));
    h = Kovalinder_Open("usb-0547-bf10-1-1");
    ASSERT_NE(h, nullptr);
    device->clearRequests();
    // Even the count 6 is accepted and written to the device here; that it is not kept shows only
    // at the next open.
    EXPECT_EQ(Kovalinder_put_Option(h, 0x48, count), kOk);
    EXPECT_EQ(RegisterWrites(device->requests()), (Writes{{4, static_cast<uint16_t>(count)}}));
    // The block is checked before the close, so the count is saved by the option call itself.
    ExpectBlock(device->eeprom(), 1);
    Kovalinder_Close(h);
    device->clearRequests();
    h = Kovalinder_Open("usb-0547-bf10-1-1");
    ASSERT_NE(h, nullptr);
    Writes reopening = {{6, 0x105}, {1, 1}, {1, 1}};
    // An accepted count is sent to register 4 ahead of the usual opening writes. For 6 nothing is
    // sent and the wheel reports 7, not the 8 saved in the round before.
    if (reopened == count) reopening.insert(reopening.begin(), {4, static_cast<uint16_t>(count)});
    EXPECT_EQ(RegisterWrites(device->requests()), reopening);
    ASSERT_EQ(Kovalinder_get_Option(h, 0x48, &value), kOk);
    EXPECT_EQ(value, reopened);
    Kovalinder_Close(h);
  }
}

TEST_F(AccessoryCommands, TheEepromWindowRefusesEveryRangeBeyondItsEnd) {
  auto device = PlugAt<kovsim::SimFocuser>(kovsim::SimFocuser::kProduct, 1);
  ASSERT_TRUE(device);
  KovalinderHandle h = Kovalinder_Open("usb-0547-14ad-1-1");
  ASSERT_NE(h, nullptr);
  // The buffer is larger than the longest accepted range of 120 bytes. The huge lengths below do
  // not fit it, so they must be refused before the buffer is touched.
  std::vector<uint8_t> buffer(256);
  struct Range {
    unsigned offset, length;
    bool nullBuffer;
    KovalinderStatus status;  // 0: the bytes moved are answered
  };
  // A range is accepted when it is not empty and ends at 120 or before: 119 + 1 passes, 120 + 1
  // does not. In 32 bits 0xFFFFFFF0 + 0x20 is 0x10 and would look small. 0xFFFFFFB8 + 0x10 does
  // not wrap by itself, but 0xFFFFFFB8 + 72 is 0, and 72 is where the camera's window starts.
  const std::vector<Range> ranges = {
      {0, 120, false, 0},
      {119, 1, false, 0},
      {0, 121, false, kInvalid},
      {120, 1, false, kInvalid},
      {0, 0, false, kInvalid},
      {0, 4, true, kPointer},
      {0xFFFFFFF0u, 0x20, false, kInvalid},  // the sum wraps round past zero
      {0x10, 0xFFFFFFF8u, false, kInvalid},
      {0xFFFFFFB8u, 0x10, false, kInvalid},
  };
  for (const Range& r : ranges) {
    SCOPED_TRACE("offset " + std::to_string(r.offset) + ", length " + std::to_string(r.length));
    device->clearRequests();
    unsigned char* data = r.nullBuffer ? nullptr : buffer.data();
    const KovalinderStatus read = DllRdEEPROM(h, r.offset, data, r.length);
    // The write sends back the bytes just read, so an accepted range leaves the contents as they
    // were for the next row.
    const KovalinderStatus write = DllWrEEPROM(h, r.offset, data, r.length);
    if (r.status == 0) {
      // Success is answered as the number of bytes and not as 0, so a caller must not compare
      // these two calls with kOk.
      EXPECT_EQ(read, static_cast<KovalinderStatus>(r.length));
      EXPECT_EQ(write, static_cast<KovalinderStatus>(r.length));
    } else {
      EXPECT_EQ(read, r.status);
      EXPECT_EQ(write, r.status);
      // The log was cleared before both calls, so this covers the refused read and the refused
      // write together.
      EXPECT_TRUE(device->requests().empty());
    }
  }
  Kovalinder_Close(h);
}

}  // namespace
