// Both focusers have their position and settings back in a new process, through the
// public header: each step runs in a process of its own, started from this program,
// with the simulated focusers keeping their EEPROM (the first) and their registers
// (the second) in a state folder between them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <kovsim/accessories.h>
#include <kovsim/sim.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.h"
#include "kovalinder.h"
#include "test_time.h"

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kHidFocuser = 0x16C4;
constexpr const char* kFirstId = "usb-0547-14ad-1-1";
constexpr const char* kStepVariable = "KOV_FOCUSER_STEP";

// Runs one step of FocuserProcess.Step in a new process of this program and answers
// its exit code (0 when every check of the step held).
int RunStep(const std::string& step, const fs::path& state) {
  return kov::testing::RunTestInChild(
      "FocuserProcess.Step", {"KOVALINDER_SIM_STATE=" + state.string(), std::string(kStepVariable) + "=" + step},
      {"KOVALINDER_SIM", kStepVariable});
}

int Call(KovalinderHandle h, int id, int value) {
  int out = -1;
  EXPECT_EQ(Kovalinder_Fovel(h, id, value, &out), 0) << "id " << id;
  return out;
}

void MoveAndWait(KovalinderHandle h, int target) {
  ASSERT_EQ(Kovalinder_Fovel(h, 1, target, nullptr), 0);
  const auto until = std::chrono::steady_clock::now() + kov::testing::Patient(std::chrono::seconds(5));
  while (Call(h, 22, 0) != 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Call(h, 2, 0), target);
}

// One step, run only inside a process of its own: "set" changes both focusers'
// settings and moves them, "check" finds everything as "set" left it.
TEST(FocuserProcess, Step) {
  const char* step = std::getenv(kStepVariable);
  if (!step) GTEST_SKIP() << "runs inside a process of its own";
  const bool set = std::string(step) == "set";
  ASSERT_TRUE(
      kovsim::Plug(kovsim::MakeDevice(kVendor, kovsim::SimFocuser::kProduct), kovsim::Port{.bus = 1, .path = {1}}));
  const auto hid = kovsim::Plug(kovsim::MakeDevice(kVendor, kHidFocuser), kovsim::Port{.bus = 1, .path = {2}});
  ASSERT_TRUE(hid);
  const std::string secondId = "hid-0547-16c4-" + hid->hidrawPath;

  KovalinderHandle first = Kovalinder_Open(kFirstId);
  ASSERT_NE(first, nullptr);
  if (set) {
    ASSERT_EQ(Kovalinder_Fovel(first, 27, 40000, nullptr), 0);
    ASSERT_EQ(Kovalinder_Fovel(first, 11, 2500, nullptr), 0);
    ASSERT_EQ(Kovalinder_Fovel(first, 5, 1, nullptr), 0);
    MoveAndWait(first, 1500);
  } else {
    EXPECT_EQ(Call(first, 28, 0), 40000);
    EXPECT_EQ(Call(first, 12, 0), 2500);
    EXPECT_EQ(Call(first, 6, 0), 1);
    EXPECT_EQ(Call(first, 2, 0), 1500) << "the counter goes on from the saved position";
    MoveAndWait(first, 1000);  // and moves from there, the reversed way round
  }
  Kovalinder_Close(first);

  KovalinderHandle second = Kovalinder_Open(secondId.c_str());
  ASSERT_NE(second, nullptr);
  if (set) {
    ASSERT_EQ(Kovalinder_Fovel(second, 27, 30000, nullptr), 0);
    ASSERT_EQ(Kovalinder_Fovel(second, 9, 500, nullptr), 0);
    MoveAndWait(second, 2200);
  } else {
    EXPECT_EQ(Call(second, 28, 0), 30000);
    EXPECT_EQ(Call(second, 10, 0), 500);
    EXPECT_EQ(Call(second, 2, 0), 2200);
  }
  Kovalinder_Close(second);
  kovsim::UnplugAll();
}

TEST(FocuserProcess, BothFocusersHaveTheirPositionAndSettingsBackInANewProcess) {
  const fs::path state = fs::temp_directory_path() / ("kov-focusers-" + std::to_string(getpid()));
  fs::create_directories(state);
  EXPECT_EQ(RunStep("set", state), 0);
  EXPECT_EQ(RunStep("check", state), 0);
  fs::remove_all(state);
}

}  // namespace
