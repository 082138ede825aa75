// The first focuser over its simulated device: the settings block in its EEPROM,
// moves in either direction, the command table's ranges and limits, the temperature
// and a failed read that must stop a move.
#include "accessories/fovel.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <kovsim/accessories.h>
#include <kovsim/sim.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "accessories/accessory_block.h"
#include "accessories/focuser_models.h"
#include "base/clock.h"
#include "base/flags.h"
#include "base/log.h"
#include "store/implcfg.h"

namespace kov::accessories {
namespace {

// The success that says nothing was done: the setting already has this value, or a reading was
// given no place to go.
constexpr Status kOne = static_cast<Status>(1);

using testing::FovelModel;

// A block as the device would hold it: "XW", type, length, then the bzip2 stream.
std::vector<uint8_t> Block(uint8_t type, const std::vector<uint8_t>& record) {
  std::vector<char> packed(512);
  // On entry the length is the room in the buffer; bzip2 replaces it with the compressed size,
  // which the header and the copy below then use.
  unsigned int length = static_cast<unsigned>(packed.size());
  std::vector<char> source(record.begin(), record.end());
  EXPECT_EQ(
      BZ2_bzBuffToBuffCompress(packed.data(), &length, source.data(), static_cast<unsigned>(source.size()), 9, 0, 0),
      BZ_OK);
  std::vector<uint8_t> block(5 + length);
  block[0] = 0x58;
  block[1] = 0x57;
  block[2] = type;
  // The length is stored low byte first, so 300 (0x012C) would be 2C 01.
  block[3] = static_cast<uint8_t>(length);
  block[4] = static_cast<uint8_t>(length >> 8);
  std::memcpy(block.data() + 5, packed.data(), length);
  return block;
}

class Focuser : public ::testing::Test {
 protected:
  void SetUp() override {
    kovsim::UnplugAll();
    device = std::dynamic_pointer_cast<kovsim::SimFocuser>(kovsim::MakeDevice(0x0547, kovsim::SimFocuser::kProduct));
    ASSERT_TRUE(device);
    // Moves end at once, so the tests can read the new position without waiting for the motor.
    device->setInstant(true);
    ASSERT_TRUE(kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}}));
  }
  void TearDown() override {
    unit.reset();
    cfg.reset();
    kovsim::UnplugAll();
  }
  // Builds new settings and a new driver over the same device, whose EEPROM therefore carries
  // over. The requests of the open itself are cleared at the end, so Writes() and Reads() start
  // from what the test does.
  void Open() {
    unit.reset();
    cfg = std::make_unique<Implcfg>(model, "");
    unit = std::make_unique<CFovel>("usb-0547-14ad-1-1", cfg.get(), &model);
    ASSERT_EQ(unit->OpenUSB(), kOk);
    unit->openStatus = kOk;  // as the handle's first open leaves it
    device->clearRequests();
  }
  // The register writes since the last clear, as (register, value).
  std::vector<std::pair<uint16_t, uint16_t>> Writes() const {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (const auto& r : device->requests())
      if (r.code == 0x0D) out.emplace_back(r.index, r.value);
    return out;
  }
  // Counts reads of one register, which shows whether an answer came from the device or from the
  // driver's cache.
  int Reads(uint16_t reg) const {
    int n = 0;
    for (const auto& r : device->requests()) n += r.code == 0x0C && r.index == reg;
    return n;
  }
  int32_t Call(uint32_t id, int32_t value, Status expected = kOk) {
    int32_t out = -12345;
    EXPECT_EQ(unit->Fovel(id, value, &out), expected) << "id " << id << ", value " << value;
    return out;
  }

  Model model = FovelModel();
  std::shared_ptr<kovsim::SimFocuser> device;
  std::unique_ptr<Implcfg> cfg;
  std::unique_ptr<CFovel> unit;
};

TEST_F(Focuser, OpensWithDefaultsAndSendsThemToTheDevice) {
  // Opens by hand, because Open() would clear the very requests that are compared here.
  cfg = std::make_unique<Implcfg>(model, "");
  unit = std::make_unique<CFovel>("usb-0547-14ad-1-1", cfg.get(), &model);
  ASSERT_EQ(unit->OpenUSB(), kOk);
  // The order counts as well. The 60000 in register 8 is the largest position, which id 28 gives
  // back below, and the 0 in 0xFF00 sets the position counter.
  const std::vector<std::pair<uint16_t, uint16_t>> want = {{5, 80}, {9, 20},    {0xFF01, 0},
                                                           {16, 0}, {8, 60000}, {0xFF00, 0}};
  EXPECT_EQ(Writes(), want);
  EXPECT_EQ(unit->settings().maxPosition, 60000);
  EXPECT_EQ(Call(28, 0), 60000);
  EXPECT_EQ(Call(10, 0), 100);
}

TEST_F(Focuser, MovesByTheDifferenceInTheDirectionTheReverseFlagGives) {
  struct Case {
    bool reverse;
    uint16_t direction;
  };
  // The same move from 500 to 200 is made with and without the reverse flag, and only the
  // direction in register 4 may differ.
  for (const Case c : {Case{false, 1}, Case{true, 0}}) {
    Open();
    Call(5, c.reverse ? 1 : 0);
    Call(3, 500);
    device->clearRequests();
    Call(1, 200);
    // 500 - 200 = 300 steps go into register 3; the 1 into register 2 starts the motor, so it must
    // come after everything the move depends on.
    const std::vector<std::pair<uint16_t, uint16_t>> want = {{4, c.direction}, {3, 300}, {7, 100}, {6, 0}, {2, 1}};
    EXPECT_EQ(Writes(), want);
    EXPECT_EQ(Call(2, 0), 200);
  }
  // A move to where it stands only stops the motor.
  device->clearRequests();
  Call(1, 200);
  // The difference is 0, so no direction or count is sent. The second focuser writes a step count
  // of 0 in the same case.
  EXPECT_EQ(Writes(), (std::vector<std::pair<uint16_t, uint16_t>>{{2, 0}}));
}

TEST_F(Focuser, RefusesBadIdsAndValuesAndAnswersItsLimits) {
  Open();
  struct Case {
    uint32_t id;
    int32_t value;
    Status status;
    int32_t out;  // checked when the status is 0
  };
  // The rows share one open device and build on each other: 250 is new to id 9 the first time,
  // unchanged the second time, and read back through id 10 by the last row.
  const Case cases[] = {
      {27, 65001, kInvalidArg, 0}, {27, 60000, kOne, 0},       {9, 1001, kInvalidArg, 0},
      {9, -1, kInvalidArg, 0},     {9, 250, kOk, 0},           {9, 250, kOne, 0},
      {7, 1, kInvalidArg, 0},      {1, 60001, kInvalidArg, 0}, {3, -1, kInvalidArg, 0},
      {99, 0, kInvalidArg, 0},     {253, 9, kOk, 0},           {254, 27, kOk, 65000},
      {255, 11, kOk, 1000},        {255, 20, kInvalidArg, 0},  {10, 0, kOk, 250},
  };
  for (const Case& c : cases) {
    device->clearRequests();
    const int32_t out = Call(c.id, c.value, c.status);
    // The ids below 10 in this table set values or move, so the output is compared for the
    // readings only.
    if (c.status == kOk && c.id >= 10) {
      EXPECT_EQ(out, c.out) << c.id;
    }
    // This covers kOne too: an unchanged value is a success but must not reach the device.
    if (c.status != kOk) {
      EXPECT_TRUE(Writes().empty()) << c.id;
    }
  }
  EXPECT_EQ(unit->Fovel(6, 0, nullptr), kOne) << "a reading without a place to put it";
}

TEST_F(Focuser, ReadsTheTemperatureFromEitherThermometerOnceEveryTwoSeconds) {
  Open();
  device->setDigitalTemperature(-1.0);  // 0xFF00: -1.0 degC
  // The answer is in signed tenths of a degree, so -1.0 gives -10; the second focuser's
  // thermometer has no sign.
  EXPECT_EQ(Call(20, 0), -10);
  device->setDigitalTemperature(30.0);
  EXPECT_EQ(Call(20, 0), -10) << "cached";
  // One read for two answers proves that the second came from the cache, even though the device
  // has warmed to 30.0 since.
  EXPECT_EQ(Reads(9), 1);

  // Opening again gives a new driver with an empty cache, so the next reading goes to the device
  // without a wait of two seconds.
  Open();
  device->setNtc(2048);  // 10.0049 kilo-ohms, between 24 and 25 degC
  // The resistance lies between two whole degrees and the answer is 24.9, so the driver
  // interpolates between them instead of taking the nearer one.
  EXPECT_EQ(Call(20, 0), 249);

  Open();
  // Register 0 says which thermometer to use. The device still holds the 30.0 set earlier, which
  // is why the fallback gives 300.
  device->failRead(0);
  EXPECT_EQ(Call(20, 0), 300) << "a failed select read falls back on the digital thermometer";
}

TEST_F(Focuser, AFailedReadAnswersItsFailureAndStartsNoMove) {
  Open();
  Call(3, 1000);
  device->clearRequests();
  device->failRead(1);
  EXPECT_NE(unit->Fovel(1, 400, nullptr), kOk);
  EXPECT_TRUE(Writes().empty()) << "the motor must not start from a position it did not read";
  // No temperature has been read since this open, so there is no cached value that could hide the
  // failure.
  device->failRead(9);
  int32_t out = 77;
  EXPECT_NE(unit->Fovel(20, 0, &out), kOk);
  EXPECT_EQ(out, 77) << "no made-up temperature";
  // Here the moving state behind id 22 comes from register 2; in the second focuser it comes from
  // register 32.
  device->failRead(2);
  EXPECT_NE(unit->Fovel(22, 0, &out), kOk);
  EXPECT_EQ(out, 77);
}

TEST_F(Focuser, AFailedWriteStopsAMoveAndKeepsTheSettingUnchanged) {
  Open();
  Call(3, 1000);
  const int32_t before = device->position();
  device->clearRequests();
  device->failRequest(0x0D, LIBUSB_ERROR_IO);
  EXPECT_NE(unit->Fovel(1, 400, nullptr), kOk);
  // Allows for one entry, the failed write itself; a second would mean that the move went on after
  // the failure.
  EXPECT_LE(Writes().size(), 1u) << "nothing is written after the failed write";
  EXPECT_FALSE(device->moving());
  EXPECT_EQ(device->position(), before);

  device->failRequest(0x0D, LIBUSB_ERROR_IO);
  EXPECT_NE(unit->Fovel(27, 50000, nullptr), kOk);
  // Id 28 reads the driver's own copy, which may change only once the device has taken the value.
  EXPECT_NE(Call(28, 0), 50000) << "a setting the device did not take is not kept";
  device->clearRequests();
  // If the failed 50000 had been stored, this call would find it unchanged, answer kOne and never
  // send it.
  Call(27, 50000);
  EXPECT_FALSE(Writes().empty()) << "a retry sends the setting again";
  EXPECT_EQ(Call(28, 0), 50000);
}

TEST_F(Focuser, KeepsChangedSettingsAndTheLastPositionAcrossOpens) {
  Open();
  Call(27, 50000);
  Call(11, 3000);
  Call(3, 100);
  Call(1, 4100);  // read back only at close
  // The close has to read the counter before it saves, or the position from before the move would
  // go into the block.
  unit->CloseUSB();
  Open();
  EXPECT_EQ(Call(28, 0), 50000);
  EXPECT_EQ(Call(12, 0), 3000);
  EXPECT_EQ(Call(2, 0), 4100) << "the counter goes on from the position saved at close";

  // An unchanged record is not written again.
  device->clearRequests();
  // Nothing has changed since this open, so the record equals the one in the EEPROM and the close
  // must leave that alone.
  unit->CloseUSB();
  for (const auto& r : device->requests()) EXPECT_NE(r.code, 0xEE) << "an EEPROM write";
}

TEST_F(Focuser, AFailedSaveAtCloseIsLoggedAndKeepsTheOldSettings) {
  Open();
  Call(27, 50000);
  device->failRequest(0xEE, LIBUSB_ERROR_IO);  // the EEPROM write of the block
  // The process id keeps test runs that go on at the same time out of each other's log.
  const std::string path = ::testing::TempDir() + "fovel_close_" + std::to_string(::getpid()) + ".log";
  // The flags are global, so they are put back after the close for the tests that follow.
  const uint32_t flags = Flags();
  SetFlags(flag::kLogError);
  ASSERT_EQ(log::OpenFile(path.c_str()), kOk);
  unit->CloseUSB();
  // The log is closed before it is read, so that its lines are in the file.
  log::Close();
  SetFlags(flags);
  int failures = 0;
  std::ifstream in(path);
  // "0x8" is how a failure status begins, so this counts the failed save without fixing which
  // failure it was.
  for (std::string line; std::getline(in, line);) failures += line.find("CloseUSB: save, 0x8") != std::string::npos;
  EXPECT_EQ(failures, 1);
  std::remove(path.c_str());
  // Reopening reads the device's block again. The default 60000 shows that the 50000 lived in the
  // closed driver alone.
  Open();
  EXPECT_EQ(Call(28, 0), 60000) << "the block the device keeps is the old one";
}

TEST_F(Focuser, ReadsOnlyAWholeValidSettingsBlock) {
  FovelSettings wide{};
  // Above the limit of 65000 on purpose: a block that is accepted gives the clamped 65000, one
  // that is refused the default 60000, so the two cannot be confused.
  wide.maxPosition = 70000;
  std::vector<uint8_t> record(sizeof wide);
  std::memcpy(record.data(), &wide, sizeof wide);
  std::vector<uint8_t> foreign = Block(kFocuserRecord, record);
  foreign[0] = 0x59;
  std::vector<uint8_t> empty = {0x58, 0x57, 2, 0, 0};
  // Announces 124 bytes of compressed data although none follow the header.
  std::vector<uint8_t> tooLong = {0x58, 0x57, 2, 124, 0};
  struct Case {
    std::vector<uint8_t> block;
    int32_t maxPosition;
  };
  // After the first row, each block has one thing wrong: the first signature byte, a length of 0,
  // a length without its data, a record of 129 bytes, or the wheel's type on a focuser's record.
  const Case cases[] = {{Block(kFocuserRecord, record), 65000},  // clamped
                        {foreign, 60000},
                        {empty, 60000},
                        {tooLong, 60000},
                        {Block(kFocuserRecord, std::vector<uint8_t>(129, 1)), 60000},
                        {Block(kWheelRecord, record), 60000}};
  for (const Case& c : cases) {
    device->setEeprom(0, c.block);
    Open();
    EXPECT_EQ(unit->settings().maxPosition, c.maxPosition);
  }
  // A wheel's 4-byte record comes back as it was written.
  Open();
  const std::vector<uint8_t> slots = {7, 0, 0, 0};
  // The record type is saved with the bytes and must come back too, since it is what keeps a
  // focuser from taking a wheel's record.
  ASSERT_EQ(SaveEEPROMCfg(*unit, slots, kWheelRecord, 187, 192), kOk);
  const AccessoryCfgRecord back = LoadEEPROMCfg(*unit);
  EXPECT_EQ(back.type, kWheelRecord);
  EXPECT_EQ(back.bytes, slots);
}

}  // namespace
}  // namespace kov::accessories
