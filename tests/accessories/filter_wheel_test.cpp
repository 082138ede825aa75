// The filter wheel over its simulated device: its slot count kept in the settings
// block across opens, turns both ways, the position report, refusals and failures.
#include "accessories/filter_wheel.h"

#include <gtest/gtest.h>

#include <kovsim/accessories.h>
#include <kovsim/sim.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "store/implcfg.h"
#include "test_time.h"

namespace kov::accessories {
namespace {

Model WheelModel() {
  Model m{};
  m.info.name = "FILTERWHEEL";
  m.info.flag = 0x100000000000;
  m.productIds = {kovsim::SimFilterWheel::kProduct, 0, 0};
  m.modelCode = "FILTERWHEEL";
  m.usbBlockSize = 0x4000;
  return m;
}

class Wheel : public ::testing::Test {
 protected:
  // Unplugs everything first, so that a device left over from an earlier test cannot be the one
  // that is opened.
  void SetUp() override {
    kovsim::UnplugAll();
    device =
        std::dynamic_pointer_cast<kovsim::SimFilterWheel>(kovsim::MakeDevice(0x0547, kovsim::SimFilterWheel::kProduct));
    ASSERT_TRUE(device);
    ASSERT_TRUE(kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}}));
  }
  // The unit goes before the settings object, because it was given a raw pointer to it.
  void TearDown() override {
    unit.reset();
    cfg.reset();
    kovsim::UnplugAll();
  }
  // Also serves as a reopen: the old unit goes first, since replacing cfg frees the object it
  // points to. The simulated device stays plugged in, so what it has stored is there for the next
  // open.
  void Open() {
    unit.reset();
    cfg = std::make_unique<Implcfg>(model, "");
    unit = std::make_unique<CFilterWheel>("usb-0547-bf10-1-1", cfg.get(), &model);
    ASSERT_EQ(unit->OpenUSB(), kOk);
    unit->openStatus = kOk;
  }
  // Keeps the requests of code 0x0D, as (index, value) in the order they went out. Comparing whole
  // lists therefore catches an extra, missing or misplaced write.
  std::vector<std::pair<uint16_t, uint16_t>> Writes() const {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    for (const auto& r : device->requests())
      if (r.code == 0x0D) out.emplace_back(r.index, r.value);
    return out;
  }
  // Polls while the answer is -1, which means still turning. Any other negative answer ends the
  // wait too, so a failed read shows up as a wrong slot and not as a timeout.
  int32_t WaitForSlot() {
    const auto until = std::chrono::steady_clock::now() + kov::testing::Patient(std::chrono::seconds(3));
    int32_t p = -1;
    while ((p = unit->GetPosition()) == -1 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return p;
  }

  Model model = WheelModel();
  std::shared_ptr<kovsim::SimFilterWheel> device;
  std::unique_ptr<Implcfg> cfg;
  std::unique_ptr<CFilterWheel> unit;
};

TEST_F(Wheel, OpensWithSevenSlotsAndResetsTwice) {
  Open();
  EXPECT_EQ(unit->GetSlot(), 7);
  const std::vector<std::pair<uint16_t, uint16_t>> expected = {{6, 0x105}, {1, 1}, {1, 1}};
  EXPECT_EQ(Writes(), expected);
  EXPECT_EQ(WaitForSlot(), 0);
}

TEST_F(Wheel, TurnsBothWaysAndReportsTheSlotOnlyOnceThere) {
  Open();
  device->clearRequests();
  // The low byte is the slot and 0x100 asks for the downward turn; without that bit, as in the 3
  // below, the wheel turns up.
  ASSERT_EQ(unit->SetPosition(0x105), kOk);  // slot 5, turning down
  EXPECT_EQ(Writes(), (std::vector<std::pair<uint16_t, uint16_t>>{{3, 1}, {2, 5}}));
  EXPECT_EQ(device->lastTravel(), 2) << "down from 0 to 5 passes two slots of seven";
  EXPECT_EQ(unit->GetPosition(), -1) << "still turning";
  EXPECT_EQ(WaitForSlot(), 5);

  ASSERT_EQ(unit->SetPosition(3), kOk);  // up
  // Up from 5 the wheel passes 6, 0, 1, 2 and 3, which makes five slots; the way down would have
  // been two.
  EXPECT_EQ(device->lastTravel(), 5);
  EXPECT_EQ(WaitForSlot(), 3);

  device->clearRequests();
  // The wheel already stands at 3, and 7 is one past the last slot of seven (0 to 6). Neither call
  // may send anything, which the empty request list proves.
  EXPECT_EQ(unit->SetPosition(3), kFalse);
  EXPECT_EQ(unit->SetPosition(7), kInvalidArg);
  EXPECT_TRUE(device->requests().empty());
  EXPECT_EQ(unit->SetSpeed(1), kNotImplemented);
  EXPECT_EQ(unit->GetSpeed(), kNotImplemented);

  ASSERT_EQ(unit->SetPosition(CFilterWheel::kReset), kOk);
  EXPECT_EQ(WaitForSlot(), 0);
}

TEST_F(Wheel, AFailedWriteKeepsTheTargetAndAFailedReadIsAnswered) {
  Open();
  device->failRequest(0x0D, LIBUSB_ERROR_IO);
  EXPECT_TRUE(Failed(unit->SetPosition(2)));
  device->clearRequests();
  // Had the failed call stored 2 as its target, this one would see no change and answer kFalse
  // without sending.
  EXPECT_EQ(unit->SetPosition(2), kOk) << "the retry is sent";
  EXPECT_EQ(Writes().size(), 2u);
  device->failRequest(0x0C, LIBUSB_ERROR_IO);
  // A failure has to be below -1, as -1 itself means that the wheel is still turning.
  EXPECT_LT(unit->GetPosition(), -1);
}

TEST_F(Wheel, KeepsAKnownSlotCountAcrossOpens) {
  Open();
  ASSERT_EQ(unit->SetSlot(8), kOk);
  EXPECT_EQ(device->slotCount(), 8);
  Open();
  // The driver and settings objects are new after the reopen, so the 8 has to come from the block
  // kept in the device.
  EXPECT_EQ(unit->GetSlot(), 8);
  EXPECT_EQ(device->slotCount(), 8);

  ASSERT_EQ(unit->SetSlot(6), kOk);  // kept, but not taken at the next open
  Open();
  EXPECT_EQ(unit->GetSlot(), 7);

  EXPECT_EQ(unit->SetSlot(0), kInvalidArg);
  EXPECT_EQ(unit->SetSlot(-3), kInvalidArg);
  EXPECT_EQ(unit->GetSlot(), 7);
}

TEST_F(Wheel, AFailedSaveIsAnswered) {
  Open();
  device->failRequest(0xEE, LIBUSB_ERROR_IO);
  // Setting the count and saving it are separate steps: the failed save is answered although the
  // wheel itself has taken the 5.
  EXPECT_TRUE(Failed(unit->SetSlot(5)));
  EXPECT_EQ(device->slotCount(), 5) << "the wheel still takes the count";
}

}  // namespace
}  // namespace kov::accessories
