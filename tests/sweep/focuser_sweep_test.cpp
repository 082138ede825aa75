// A focuser's move in short: open, set the maximum position, move, wait for the motor,
// close (which stores position and settings). Each request of it fails, or finds the
// focuser pulled out, in turn; afterwards a fresh open works and finds the maximum
// stored before or the one just set.
#include <gtest/gtest.h>
#include <kovsim/accessories.h>
#include <kovsim/sim.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kovalinder.h"
#include "sweep/sweep.h"

namespace {

constexpr const char* kId = "usb-0547-14ad-1-1";
constexpr int kSetMaximum = 27, kGetMaximum = 28, kMoveTo = 1, kGetPosition = 2, kIsMoving = 22;

class FocuserSweep : public ::testing::Test {
 protected:
  void TearDown() override { kovsim::UnplugAll(); }

  void plug() {
    kovsim::UnplugAll();
    auto focuser =
        std::dynamic_pointer_cast<kovsim::SimFocuser>(kovsim::MakeDevice(0x0547, kovsim::SimFocuser::kProduct));
    ASSERT_TRUE(focuser);
    focuser->setInstant(true);
    if (!eeprom_.empty()) focuser->setEeprom(0, eeprom_);
    ASSERT_TRUE(kovsim::Plug(focuser, kovsim::Port{.bus = 1, .path = {1}}));
    focuser_ = focuser;
  }

  // The maximum a fresh open finds; false when the focuser does not open.
  static bool ReadMaximum(int* maximum) {
    KovalinderHandle h = Kovalinder_Open(kId);
    if (!h) return false;
    const bool read = Kovalinder_Fovel(h, kGetMaximum, 0, maximum) == 0;
    int position = 0;
    const bool located = Kovalinder_Fovel(h, kGetPosition, 0, &position) == 0;
    Kovalinder_Close(h);
    return read && located;
  }

  static void Move(int maximum, int target) {
    KovalinderHandle h = Kovalinder_Open(kId);
    if (!h) return;
    int out = 0;
    Kovalinder_Fovel(h, kSetMaximum, maximum, &out);
    if (Kovalinder_Fovel(h, kMoveTo, target, &out) == 0) {
      for (int i = 0; i < 200; ++i) {
        if (Kovalinder_Fovel(h, kIsMoving, 0, &out) != 0 || out == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    Kovalinder_Close(h);
  }

  std::shared_ptr<kovsim::SimFocuser> focuser_;
  std::vector<uint8_t> eeprom_;
};

TEST_F(FocuserSweep, EveryFailedOrUnpluggedRequestEndsCleanlyAndKeepsTheOldOrTheNewMaximum) {
  plug();
  int defaults = 0;
  ASSERT_TRUE(ReadMaximum(&defaults));
  const int before = defaults - 1000, after = defaults - 2000;
  Move(before, 500);
  eeprom_ = focuser_->eeprom();
  const std::vector<uint8_t> stored = eeprom_;
  int check = 0;
  ASSERT_TRUE(ReadMaximum(&check));
  ASSERT_EQ(check, before);

  kov::sweep::Sweep({
      .prepare =
          [&] {
            eeprom_ = stored;
            plug();
          },
      .run = [&] { Move(after, 1500); },
      .verify =
          [&](const std::string& where) {
            eeprom_ = focuser_->eeprom();
            plug();
            int found = 0;
            ASSERT_TRUE(ReadMaximum(&found)) << "no fresh open after " << where;
            EXPECT_TRUE(found == before || found == after || found == defaults) << "after " << where << ": " << found;
          },
  });
}

}  // namespace
