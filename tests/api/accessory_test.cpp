// The second focuser and the filter wheel through the public header: the focuser
// moves, halts and reports through its command call and has its settings and
// position back at the next open; the wheel reaches slots both ways through its
// option codes and named features and keeps its slot count.
#include <gtest/gtest.h>

#include <kovsim/accessories.h>
#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kovalinder.h"
#include "test_time.h"

namespace {

constexpr KovalinderStatus kInvalid = static_cast<KovalinderStatus>(0x80070057);
constexpr KovalinderStatus kNotImpl = static_cast<KovalinderStatus>(0x80004001);

// Polls every 5 ms on the calling thread. The deadline is looked at only after a failed try, so
// the condition runs at least once, and what it stored on its last run is still there for the
// caller. The steady clock keeps changes of the system time out of it.
template <class F>
bool WaitFor(F done) {
  const auto until = std::chrono::steady_clock::now() + kov::testing::Patient(std::chrono::seconds(5));
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class AccessoryApi : public ::testing::Test {
 protected:
  void SetUp() override { kovsim::UnplugAll(); }
  void TearDown() override { kovsim::UnplugAll(); }
};

TEST_F(AccessoryApi, TheSecondFocuserMovesHaltsAndKeepsItsSettingsInTheDevice) {
  auto device = std::dynamic_pointer_cast<kovsim::SimHidAccessory>(kovsim::MakeDevice(0x0547, 0x16C4));
  ASSERT_TRUE(device);
  const auto attached = kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}});
  ASSERT_TRUE(attached);
  const std::string id = "hid-0547-16c4-" + attached->hidrawPath;

  KovalinderHandle h = Kovalinder_Open(id.c_str());
  ASSERT_NE(h, nullptr);
  int out = 0;
  // This limit governs the rest of the test: the moves to 1500 and 30000 lie within it, and 40001
  // is the first position refused.
  ASSERT_EQ(Kovalinder_Fovel(h, 27, 40000, &out), 0);
  ASSERT_EQ(Kovalinder_Fovel(h, 11, 2500, &out), 0);
  ASSERT_EQ(Kovalinder_Fovel(h, 1, 1500, &out), 0);
  // The simulated motor takes its time here, as it was not set to instant. Command 22 answers 0
  // once the move is over, and only then is the position compared.
  EXPECT_TRUE(WaitFor([&] { return Kovalinder_Fovel(h, 22, 0, &out) == 0 && out == 0; }));
  ASSERT_EQ(Kovalinder_Fovel(h, 2, 0, &out), 0);
  EXPECT_EQ(out, 1500);
  ASSERT_EQ(Kovalinder_Fovel(h, 1, 30000, &out), 0);
  ASSERT_EQ(Kovalinder_Fovel(h, 23, 0, &out), 0);
  ASSERT_EQ(Kovalinder_Fovel(h, 2, 0, &out), 0);
  // Where the motor stops depends on timing, so the position is kept for comparison and not given
  // as a number. It must lie short of 30000, or the halt came to nothing.
  const int halted = out;
  EXPECT_LT(halted, 30000);
  EXPECT_EQ(Kovalinder_Fovel(h, 1, 40001, &out), kInvalid);
  EXPECT_EQ(Kovalinder_Fovel(h, 20, 0, &out), 0);
  // Tenths of a degree: 21.5 degC, from a simulated device whose temperature this test does not
  // set.
  EXPECT_EQ(out, 215);
  Kovalinder_Close(h);
  EXPECT_EQ(device->written(32), 0);

  h = Kovalinder_Open(id.c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_Fovel(h, 28, 0, &out), 0);
  EXPECT_EQ(out, 40000);
  ASSERT_EQ(Kovalinder_Fovel(h, 12, 0, &out), 0);
  EXPECT_EQ(out, 2500);
  ASSERT_EQ(Kovalinder_Fovel(h, 2, 0, &out), 0);
  // The position after the halt was not a target of any move, so it can only come back if the
  // place actually reached was kept.
  EXPECT_EQ(out, halted);
  Kovalinder_Close(h);
}

TEST_F(AccessoryApi, TheWheelReachesSlotsBothWaysAndKeepsItsSlotCount) {
  auto device =
      std::dynamic_pointer_cast<kovsim::SimFilterWheel>(kovsim::MakeDevice(0x0547, kovsim::SimFilterWheel::kProduct));
  ASSERT_TRUE(device);
  ASSERT_TRUE(kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {1}}));
  constexpr const char* kId = "usb-0547-bf10-1-1";

  KovalinderHandle h = Kovalinder_Open(kId);
  ASSERT_NE(h, nullptr);
  int value = 0;
  ASSERT_EQ(Kovalinder_get_Option(h, 0x48, &value), 0);
  EXPECT_EQ(value, 7);
  // The count is set before the turns because the distances below depend on it.
  ASSERT_EQ(Kovalinder_put_Option(h, 0x48, 8), 0);
  ASSERT_EQ(Kovalinder_put_Option(h, 0x49, 0x106), 0);  // slot 6, turning down
  EXPECT_TRUE(WaitFor([&] { return Kovalinder_get_Option(h, 0x49, &value) == 0 && value == 6; }));
  // With eight slots, turning down from 0 passes 7 and reaches 6 in two steps; with seven slots it
  // would be one.
  EXPECT_EQ(device->lastTravel(), 2);
  ASSERT_EQ(Kovalinder_put_Int(h, "FilterWheelPosition", 2), 0);  // up
  EXPECT_TRUE(WaitFor([&] { return Kovalinder_get_Int(h, "FilterWheelPosition", &value) == 0 && value == 2; }));
  // From 6 the way up leads over 7, 0 and 1 to 2, which makes four steps. The named feature takes
  // the plain slot, without a direction bit.
  EXPECT_EQ(device->lastTravel(), 4);
  // Eight slots are numbered 0 to 7, so 8 is the first one refused.
  EXPECT_EQ(Kovalinder_put_Option(h, 0x49, 8), kInvalid);
  EXPECT_EQ(Kovalinder_put_Option(h, 0x48, 0), kInvalid);
  EXPECT_EQ(Kovalinder_put_Int(h, "FilterWheelSpeed", 1), kNotImpl);
  Kovalinder_Close(h);

  h = Kovalinder_Open(kId);
  ASSERT_NE(h, nullptr);
  // The count was set through option 0x48 and is read here by name, so both ways must lead to the
  // same saved value.
  ASSERT_EQ(Kovalinder_get_Int(h, "FilterWheelSlot", &value), 0);
  EXPECT_EQ(value, 8);
  Kovalinder_Close(h);
}

TEST_F(AccessoryApi, TheLightSourceAndTheUpdateDeviceOpenByTheirIds) {
  auto light =
      std::dynamic_pointer_cast<kovsim::SimLightSource>(kovsim::MakeDevice(0x0547, kovsim::SimLightSource::kProduct));
  ASSERT_TRUE(light);
  ASSERT_TRUE(kovsim::Plug(light, kovsim::Port{.bus = 1, .path = {1}}));
  // The second device goes to port 2, and the last number of its id below is 2 for that reason. No
  // pointer to it is kept, as the test looks at it only through the library.
  ASSERT_TRUE(
      kovsim::Plug(kovsim::MakeDevice(0x0547, kovsim::SimUpdater::kProduct), kovsim::Port{.bus = 1, .path = {2}}));

  KovalinderHandle h = Kovalinder_Open("usb-0547-14d4-1-1");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Kovalinder_put_LEDState(h, 1, 1, 0), 0);
  Kovalinder_Close(h);
  h = Kovalinder_Open("usb-0547-158e-1-2");
  ASSERT_NE(h, nullptr);
  int value = 0;
  // The device opens like any other, but command 2, which a focuser answers with its position, is
  // not implemented here.
  EXPECT_EQ(Kovalinder_Fovel(h, 2, 0, &value), kNotImpl);
  Kovalinder_Close(h);
}

TEST_F(AccessoryApi, ACameraHasNoWheelAndNoFocuser) {
  ASSERT_TRUE(kovsim::Plug(kovsim::MakeDevice(0x0547, 0x115A), kovsim::Port{.bus = 1, .path = {1}}));
  // No id is given; the camera is the only device plugged.
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  int value = 0;
  // The codes and values are ones that a wheel or a focuser accepts, so the refusal comes from the
  // kind of device and not from the argument.
  EXPECT_EQ(Kovalinder_put_Option(h, 0x49, 1), kNotImpl);
  EXPECT_EQ(Kovalinder_get_Option(h, 0x48, &value), kNotImpl);
  EXPECT_EQ(Kovalinder_get_Int(h, "FilterWheelSpeed", &value), kNotImpl);
  EXPECT_EQ(Kovalinder_Fovel(h, 2, 0, &value), kNotImpl);
  Kovalinder_Close(h);
}

TEST_F(AccessoryApi, TheCameraEepromWindowRunsFrom72UpTo192) {
  auto camera = std::dynamic_pointer_cast<kovsim::SimCamera>(kovsim::MakeDevice(0x0547, 0x115A));
  ASSERT_TRUE(camera);
  std::vector<uint8_t> pattern(20);
  // The bytes run from 0xA0 to 0xB3 without repeating, so a read that is off by even one address
  // gives a different result.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(0xA0 + i);
  // Offset 100 in the window is EEPROM address 72 + 100 = 172. Twenty bytes from there end just
  // before 192.
  camera->setEeprom(172, pattern);
  ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> read(20);
  // Tested with the macro, as a successful transfer need not answer 0.
  ASSERT_FALSE(KOVALINDER_FAILED(DllRdEEPROM(h, 100, read.data(), 20))) << "the window's last 20 bytes";
  EXPECT_EQ(read, pattern);
  EXPECT_EQ(DllRdEEPROM(h, 101, read.data(), 20), kInvalid) << "one byte past the window";
  const unsigned char word[4] = {1, 2, 3, 4};
  ASSERT_FALSE(KOVALINDER_FAILED(DllWrEEPROM(h, 0, word, 4)));
  Kovalinder_Close(h);
  // The simulated EEPROM is looked at directly, past the library, to show that offset 0 of the
  // window was written to address 72.
  const std::vector<uint8_t> eeprom = camera->eeprom();
  EXPECT_EQ(std::vector<uint8_t>(eeprom.begin() + 72, eeprom.begin() + 76), (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace
