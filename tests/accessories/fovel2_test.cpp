// The second focuser over its simulated HID device: the settings read from its
// registers at open, moves, setters that reach the device only when they change
// something, the unsigned thermometer, and failed reads that must start no motor.
#include "accessories/fovel2.h"

#include <gtest/gtest.h>

#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "accessories/focuser_models.h"
#include "store/implcfg.h"

namespace kov::accessories {
namespace {

constexpr uint16_t kProduct = testing::kFovel2Product;
using testing::Fovel2Model;

class Focuser2 : public ::testing::Test {
 protected:
  void SetUp() override {
    kovsim::UnplugAll();
    device = std::dynamic_pointer_cast<kovsim::SimHidAccessory>(kovsim::MakeDevice(0x0547, kProduct));
    ASSERT_TRUE(device);
    const auto attached = kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {2}});
    ASSERT_TRUE(attached);
    // The id ends in the hidraw path, which is known only once the device has been plugged in, so
    // it cannot be a constant.
    id = "hid-0547-16c4-" + attached->hidrawPath;
  }
  void TearDown() override {
    unit.reset();
    cfg.reset();
    kovsim::UnplugAll();
  }
  // Hands the status back instead of asserting on it, so a test can check opens with lost replies.
  // The old unit goes before the settings object it points to is replaced.
  Status Open() {
    unit.reset();
    cfg = std::make_unique<Implcfg>(model, "");
    unit = std::make_unique<CFovel2>(id.c_str(), cfg.get(), &model);
    const Status s = unit->OpenUSB();
    unit->openStatus = s;  // as the handle's first open leaves it
    return s;
  }
  // Register writes since the last clear, as (register, value).
  std::vector<std::pair<uint16_t, uint16_t>> Writes() const {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    // A register write starts with the bytes 1 and 13, then register and value, high byte first:
    // 01 0D 00 14 00 FA gives (20, 250). The length is tested before the bytes are looked at.
    for (const auto& r : device->reports())
      if (r.size() >= 6 && r[0] == 1 && r[1] == 13) out.emplace_back(r[2] << 8 | r[3], r[4] << 8 | r[5]);
    return out;
  }
  int32_t Command(uint32_t id, int32_t value, Status expect = kOk) {
    // A value that no reading gives, so a call that answers kOk without filling its output is
    // noticed.
    int32_t out = -12345;
    EXPECT_EQ(unit->Fovel(id, value, &out), expect) << "id " << id;
    return out;
  }

  Model model = Fovel2Model();
  std::shared_ptr<kovsim::SimHidAccessory> device;
  std::string id;
  std::unique_ptr<Implcfg> cfg;
  std::unique_ptr<CFovel2> unit;
};

TEST_F(Focuser2, OpensWithTheDeviceRegistersNormalisedAndSetsTheCounterAgain) {
  // The registers are set before Open(), because the open is what reads them into the settings.
  device->setRegister(8, 64000);
  device->setRegister(35, 2000);  // above its range: clamped
  device->setRegister(33, 1);     // word 0 is always cleared
  device->setRegister(18, 5);
  device->setRegister(1, 1234);
  ASSERT_EQ(Open(), kOk);
  const FovelSettings& s = unit->settings();
  EXPECT_EQ(s.maxPosition, 64000);
  EXPECT_EQ(s.setting9, 1000);
  EXPECT_EQ(s.flag0, 0);
  EXPECT_EQ(s.reverse, 1);
  EXPECT_EQ(s.reserved, 1);  // 100 read: "not below 100" becomes 1
  EXPECT_EQ(s.position, 1234);
  const auto writes = Writes();
  // The position read from register 1 goes back out through 0xFF00, and that is the one write an
  // open makes; the clamped and normalised values stay in the driver.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], (std::pair<uint16_t, uint16_t>{0xFF00, 1234}));
}

TEST_F(Focuser2, AFailedReadAtOpenKeepsTheDefaultAndLeavesTheCounterAlone) {
  device->dropReply(8);
  ASSERT_EQ(Open(), kOk);
  EXPECT_EQ(unit->settings().maxPosition, 60000);

  device->clearReports();
  // Without this reply the position is unknown. Writing the default 0 would make the device lose
  // count of where it stands, so the open succeeds and writes nothing.
  device->dropReply(1);
  ASSERT_EQ(Open(), kOk);
  EXPECT_TRUE(Writes().empty()) << "no 0 is written into the counter";
}

TEST_F(Focuser2, MovesTakeTimeHaltAndGoTheWayTheReverseFlagSays) {
  ASSERT_EQ(Open(), kOk);
  // Sets the counter to 500 without a move, so the move to 200 below is 300 steps down.
  Command(3, 500);
  device->clearReports();
  ASSERT_EQ(unit->Fovel(1, 200, nullptr), kOk);
  // Direction, step count and the rest come first, and the 1 into register 2 last, since that one
  // starts the motor.
  const std::vector<std::pair<uint16_t, uint16_t>> expected = {{4, 1}, {3, 300}, {6, 0}, {2, 1}};
  EXPECT_EQ(Writes(), expected);
  while (device->moving()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Id 22 answers whether the motor runs and id 2 the position.
  EXPECT_EQ(Command(22, 0), 0);
  EXPECT_EQ(Command(2, 0), 200);

  // The target already reached: only the step count of 0.
  device->clearReports();
  ASSERT_EQ(unit->Fovel(1, 200, nullptr), kOk);
  EXPECT_EQ(Writes(), (std::vector<std::pair<uint16_t, uint16_t>>{{3, 0}}));

  // A long move, halted on its way.
  Command(5, 1);
  device->clearReports();
  ASSERT_EQ(unit->Fovel(1, 20200, nullptr), kOk);
  // Up with the reverse flag set gives the same direction 1 as down without it above.
  EXPECT_EQ(Writes().front(), (std::pair<uint16_t, uint16_t>{4, 1}));
  EXPECT_EQ(Command(22, 0), 1);
  EXPECT_EQ(unit->Fovel(23, 0, nullptr), kOk);
  EXPECT_EQ(Writes().back(), (std::pair<uint16_t, uint16_t>{2, 0}));
  EXPECT_EQ(Command(22, 0), 0);
  // Where the halt catches the motor depends on timing, so the test asks only for a place strictly
  // between start and target.
  const int32_t stopped = Command(2, 0);
  EXPECT_GT(stopped, 200);
  EXPECT_LT(stopped, 20200);
}

TEST_F(Focuser2, AFailedReadAnswersItsFailureStartsNoMotorAndKeepsTheLastValues) {
  ASSERT_EQ(Open(), kOk);
  Command(3, 700);
  device->clearReports();
  // A move needs the present position to work out its steps. If that read is lost, the call has to
  // end before its first write.
  device->dropReply(1);
  EXPECT_EQ(unit->Fovel(1, 100, nullptr), kTimeout);
  EXPECT_TRUE(Writes().empty());
  EXPECT_FALSE(device->moving());

  device->dropReply(1);
  // An arbitrary mark: a failed reading must leave the caller's variable as it was.
  int32_t out = 77;
  EXPECT_EQ(unit->Fovel(2, 0, &out), kTimeout);
  EXPECT_EQ(out, 77);
  // The 700 set above is still the last known position; the lost reply does not replace it.
  EXPECT_EQ(unit->settings().position, 700);

  device->dropReply(32);
  EXPECT_EQ(unit->Fovel(22, 0, &out), kTimeout);
  EXPECT_EQ(out, 77);
}

TEST_F(Focuser2, SettersWriteOnlyChangesAndKeepThemOnlyOnceTheDeviceHasThem) {
  ASSERT_EQ(Open(), kOk);
  device->clearReports();
  // 100 is already in force, so the answer is kFalse, a success that sends nothing.
  Command(9, 100, kFalse);
  EXPECT_TRUE(Writes().empty());
  Command(9, 250);
  EXPECT_EQ(Writes(), (std::vector<std::pair<uint16_t, uint16_t>>{{20, 250}}));
  EXPECT_EQ(Command(10, 0), 250);

  device->failWrites(true);
  EXPECT_EQ(unit->Fovel(11, 3000, nullptr), kDeviceFailure);
  EXPECT_EQ(unit->Fovel(27, 30000, nullptr), kDeviceFailure);
  device->failWrites(false);
  // Ids 12 and 28 read what 11 and 27 set. They still give the old values, because a new one is
  // stored only after its write succeeded.
  EXPECT_EQ(Command(12, 0), 1000);
  EXPECT_EQ(Command(28, 0), 60000);
  device->clearReports();
  Command(11, 3000);  // the retry is sent
  EXPECT_EQ(Writes(), (std::vector<std::pair<uint16_t, uint16_t>>{{19, 3000}}));

  // The flag of ids 13/14 goes with the next move only.
  device->clearReports();
  Command(13, 1);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(Command(14, 0), 1);

  struct Bad {
    uint32_t id;
    int32_t value;
  };
  // Negative values, values too large for their setting and an unknown id are refused before
  // anything is sent.
  for (const Bad b : {Bad{3, -1}, Bad{1, -5}, Bad{27, 65001}, Bad{9, -1}, Bad{7, 1}, Bad{15, 256}, Bad{99, 0}})
    EXPECT_EQ(unit->Fovel(b.id, b.value, nullptr), kInvalidArg) << b.id << ", " << b.value;
  EXPECT_TRUE(Writes().empty());
}

TEST_F(Focuser2, ReadsTheUnsignedTemperatureOnceEveryTwoSeconds) {
  device->setRegister(9, 2345);
  ASSERT_EQ(Open(), kOk);
  // The register counts in hundredths and the answer in tenths, cut off and not rounded: 2345
  // gives 234.
  EXPECT_EQ(Command(20, 0), 234);
  device->setRegister(9, 4000);
  EXPECT_EQ(Command(20, 0), 234) << "answered from the cache";

  // A failed first read answers its failure and leaves output and cache alone.
  ASSERT_EQ(Open(), kOk);
  device->dropReply(9);
  int32_t out = 5;
  EXPECT_EQ(unit->Fovel(20, 0, &out), kTimeout);
  EXPECT_EQ(out, 5);
  // The failed read must not count as the reading of this two-second period, so the next call goes
  // to the device at once and gets 400.
  EXPECT_EQ(Command(20, 0), 400);
}

TEST_F(Focuser2, CloseTellsTheDeviceOnce) {
  ASSERT_EQ(Open(), kOk);
  device->clearReports();
  unit->CloseUSB();
  // A second close finds nothing open and must not send the 0 into register 32 again.
  unit->CloseUSB();
  EXPECT_EQ(Writes(), (std::vector<std::pair<uint16_t, uint16_t>>{{32, 0}}));
}

}  // namespace
}  // namespace kov::accessories
