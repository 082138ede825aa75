// The first focuser through the public header: opened by its id, moved and read
// through the one command call, its settings kept in its EEPROM across opens.
#include <gtest/gtest.h>

#include <kovsim/accessories.h>
#include <kovsim/sim.h>

#include <chrono>
#include <memory>
#include <thread>

#include "kovalinder.h"
#include "test_time.h"

namespace {

// The last two fields are the bus and port that SetUp plugs the device into, so this id and that
// Port must change together.
constexpr const char* kId = "usb-0547-14ad-1-1";

class FocuserApi : public ::testing::Test {
 protected:
  void SetUp() override {
    kovsim::UnplugAll();
    // The cast keeps the concrete type, so a test can compare what the API reports with the
    // device's own position().
    device = std::dynamic_pointer_cast<kovsim::SimFocuser>(kovsim::MakeDevice(0x0547, kovsim::SimFocuser::kProduct));
    ASSERT_TRUE(device);
    ASSERT_TRUE(kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}}));
  }
  void TearDown() override { kovsim::UnplugAll(); }

  std::shared_ptr<kovsim::SimFocuser> device;
};

TEST_F(FocuserApi, MovesWaitsAndKeepsItsSettingsAcrossOpens) {
  KovalinderHandle h = Kovalinder_Open(kId);
  ASSERT_NE(h, nullptr);
  int out = 0;
  ASSERT_EQ(Kovalinder_Fovel(h, 27, 40000, &out), 0);  // the maximum position
  ASSERT_EQ(Kovalinder_Fovel(h, 1, 1500, &out), 0);
  // Command 1 returns while the motor still runs, so command 22 is polled until it gives 0, with a
  // deadline so that a stuck motor fails the test instead of hanging it.
  const auto until = std::chrono::steady_clock::now() + kov::testing::Patient(std::chrono::seconds(5));
  do {
    ASSERT_EQ(Kovalinder_Fovel(h, 22, 0, &out), 0);
    if (out == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < until);
  EXPECT_EQ(out, 0) << "the motor stops in time";
  ASSERT_EQ(Kovalinder_Fovel(h, 2, 0, &out), 0);
  EXPECT_EQ(out, 1500);
  // One step past the maximum of 40000 set above is refused with E_INVALIDARG.
  EXPECT_EQ(Kovalinder_Fovel(h, 1, 40001, &out), static_cast<KovalinderStatus>(0x80070057));
  Kovalinder_Close(h);

  // Neither value is sent again through this handle, so both must have outlived the first one.
  h = Kovalinder_Open(kId);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_Fovel(h, 28, 0, &out), 0);
  EXPECT_EQ(out, 40000);
  ASSERT_EQ(Kovalinder_Fovel(h, 2, 0, &out), 0);
  EXPECT_EQ(out, 1500);
  Kovalinder_Close(h);
}

TEST_F(FocuserApi, AHaltStopsTheMotorBetweenWhereItStartedAndItsTarget) {
  KovalinderHandle h = Kovalinder_Open(kId);
  ASSERT_NE(h, nullptr);
  int out = 0;
  ASSERT_EQ(Kovalinder_Fovel(h, 1, 30000, &out), 0);  // 1.5 s of travel
  // 30000 steps in 1.5 s is 20000 a second, so the halt comes after roughly 2000 steps, far from
  // both ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(Kovalinder_Fovel(h, 23, 0, &out), 0);
  ASSERT_EQ(Kovalinder_Fovel(h, 22, 0, &out), 0);
  EXPECT_EQ(out, 0) << "the motor stands";
  ASSERT_EQ(Kovalinder_Fovel(h, 2, 0, &out), 0);
  const int halted = out;
  EXPECT_GT(halted, 0);
  EXPECT_LT(halted, 30000);
  // A motor still running would cover about 1000 steps in this time.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(Kovalinder_Fovel(h, 2, 0, &out), 0);
  EXPECT_EQ(out, halted) << "it stays where it was halted";
  EXPECT_EQ(device->position(), halted);
  Kovalinder_Close(h);
}

TEST_F(FocuserApi, AFocuserThatIsNotThereAnswersItsOpenFailure) {
  KovalinderHandle h = Kovalinder_Open("usb-0547-14ad-1-9");
  ASSERT_NE(h, nullptr) << "a failed open still gives a handle";
  unsigned char byte = 0;
  // The EEPROM read yields the status that each command below must repeat.
  const KovalinderStatus open = DllRdEEPROM(h, 0, &byte, 1);
  ASSERT_TRUE(KOVALINDER_FAILED(open));
  // A sentinel: failed commands must leave the output untouched.
  int out = 7;
  for (int id : {1, 2, 22, 28}) EXPECT_EQ(Kovalinder_Fovel(h, id, 100, &out), open) << id;
  EXPECT_EQ(out, 7);
  Kovalinder_Close(h);
}

}  // namespace
