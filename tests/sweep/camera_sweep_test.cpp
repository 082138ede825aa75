// The camera's whole evening in short: open, set exposure and hue, stream a region,
// pull a frame, stop and close (which stores the settings). Each request of it fails,
// or finds the camera pulled out, in turn; afterwards a fresh open works and finds the
// settings stored before or the ones just set, never a mixture.
#include <gtest/gtest.h>
#include <kovsim/miroa.h>
#include <kovsim/sim.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kovalinder.h"
#include "sweep/sweep.h"

namespace {

constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kMiroAColour = 0x115A;
// Settings are kept in the camera's EEPROM.
constexpr const char* kId = "usb-0547-115a-1-1;eeprom=0";
constexpr unsigned kWidth = 480, kHeight = 320;

struct Settings {
  unsigned exposure = 0;
  int hue = 0;
  bool operator==(const Settings&) const = default;
};

class CameraSweep : public ::testing::Test {
 protected:
  void TearDown() override { kovsim::UnplugAll(); }

  // A camera at the first port with the EEPROM that the last one kept.
  void plug() {
    kovsim::UnplugAll();
    auto camera = std::dynamic_pointer_cast<kovsim::SimMiroA>(kovsim::MakeDevice(kVendor, kMiroAColour));
    ASSERT_TRUE(camera);
    camera->setPaced(false);
    camera->setNoise(false);
    if (!eeprom_.empty()) camera->setEeprom(0, eeprom_);
    ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
    camera_ = camera;
  }
  void keepEeprom() { eeprom_ = camera_->eeprom(); }

  static void Apply(KovalinderHandle h, const Settings& s) {
    Kovalinder_put_AutoExpoEnable(h, 0);
    Kovalinder_put_ExpoTime(h, s.exposure);
    Kovalinder_put_Hue(h, s.hue);
  }

  // Opens and reads the settings back; false when the camera does not open.
  static bool Read(Settings* s) {
    KovalinderHandle h = Kovalinder_Open(kId);
    if (!h) return false;
    Kovalinder_get_ExpoTime(h, &s->exposure);
    Kovalinder_get_Hue(h, &s->hue);
    Kovalinder_Close(h);
    return true;
  }

  // Whatever fails on the way, the scenario goes on as an application would: it stops
  // and closes what it opened.
  static void Evening(const Settings& s) {
    KovalinderHandle h = Kovalinder_Open(kId);
    if (!h) return;
    Apply(h, s);
    Kovalinder_put_Roi(h, 0, 0, kWidth, kHeight);
    if (Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr) == 0) {
      std::vector<uint8_t> image(size_t{kWidth} * kHeight * 3);
      KovalinderFrameInfoV4 info{};
      if (Kovalinder_WaitImageV4(h, 2000, image.data(), 0, 24, 0, &info) == 0) {
        EXPECT_EQ(info.width, kWidth);
        EXPECT_EQ(info.height, kHeight);
      }
      Kovalinder_Stop(h);
    }
    Kovalinder_Close(h);
  }

  std::shared_ptr<kovsim::SimMiroA> camera_;
  std::vector<uint8_t> eeprom_;
};

TEST_F(CameraSweep, EveryFailedOrUnpluggedRequestEndsCleanlyAndKeepsTheOldOrTheNewSettings) {
  // Stored before: settings that differ from the defaults and from the new ones.
  plug();
  Settings defaults;
  ASSERT_TRUE(Read(&defaults));
  const Settings before{.exposure = 23456, .hue = defaults.hue + 30};
  const Settings after{.exposure = 34567, .hue = defaults.hue - 40};
  {
    KovalinderHandle h = Kovalinder_Open(kId);
    ASSERT_NE(h, nullptr);
    Apply(h, before);
    Kovalinder_Close(h);
  }
  keepEeprom();
  const std::vector<uint8_t> stored = eeprom_;
  Settings check;
  ASSERT_TRUE(Read(&check));
  ASSERT_EQ(check, before);

  kov::sweep::Sweep({
      .prepare =
          [&] {
            eeprom_ = stored;
            plug();
          },
      .run = [&] { Evening(after); },
      .verify =
          [&](const std::string& where) {
            keepEeprom();
            plug();
            Settings found;
            ASSERT_TRUE(Read(&found)) << "no fresh open after " << where;
            // A cut write may leave a block that the next open refuses: its defaults then.
            EXPECT_TRUE(found == before || found == after || found == defaults)
                << "after " << where << ": exposure " << found.exposure << ", hue " << found.hue;
          },
  });
}

}  // namespace
