// Triggering through the exports: the exposure times kept for video and trigger mode,
// each applied while its mode is in force and saved with the settings, and the count
// that a camera able to take only one trigger at a time refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <kovsim/sim.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/exports_fixture.h"
#include "device/icam.h"
#include "kovalinder.h"
#include "test_time.h"

namespace {

using kov::testing::Handle;
using kov::testing::IdOfProduct;

constexpr uint16_t kVendor = 0x0547;
constexpr unsigned kOptionTriggerMode = 0x0B;
constexpr KovalinderStatus kInvalid = static_cast<KovalinderStatus>(0x80070057);
constexpr KovalinderStatus kUnexpected = static_cast<KovalinderStatus>(0x8000FFFF);

class TriggerModeTimes : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KOVALINDER_SIM_PACE", "0", 1);
    kovsim::UnplugAll();
  }
  void TearDown() override { kovsim::UnplugAll(); }
  static void Attach(uint16_t product) {
    ASSERT_TRUE(kovsim::Plug(kVendor, product, kovsim::Port{.bus = 1, .path = {1}}));
  }
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream text;
  text << f.rdbuf();
  return text.str();
}

TEST_F(TriggerModeTimes, EachModesTimeAppliesInItsModeAndIsSaved) {
  constexpr uint16_t kMiroAColour = 0x115A;
  Attach(kMiroAColour);
  const std::string base = ::testing::TempDir() + std::to_string(::getpid()) + "-kov-mode-times";
  const std::string store = base + ".ini", exported = base + "-out.ini";
  std::remove(store.c_str());
  {
    Handle h{Kovalinder_Open((IdOfProduct(kMiroAColour) + ";ini=" + store).c_str())};
    ASSERT_NE(h.h, nullptr);
    kov::IInternal* internal = kov::QueryAs<kov::IInternal>(*kov::AsCam(h.h), kov::kIidInternal);
    ASSERT_NE(internal, nullptr);
    unsigned time = 0, exposure = 0;
    EXPECT_EQ(internal->get_ModeTime(0, nullptr), static_cast<KovalinderStatus>(0x80004003));

    ASSERT_EQ(internal->put_ModeTime(0, 30000), 0);
    ASSERT_EQ(internal->get_ModeTime(0, &time), 0);
    EXPECT_EQ(time, 30000u);
    ASSERT_EQ(Kovalinder_get_ExpoTime(h.h, &exposure), 0);
    EXPECT_EQ(exposure, 30000u) << "the video-mode time applies in video mode";

    ASSERT_EQ(internal->put_ModeTime(1, 20000), 0);
    ASSERT_EQ(internal->get_ModeTime(1, &time), 0);
    EXPECT_EQ(time, 20000u);
    ASSERT_EQ(Kovalinder_get_ExpoTime(h.h, &exposure), 0);
    EXPECT_EQ(exposure, 30000u) << "the trigger-mode time waits for a trigger mode";

    ASSERT_EQ(Kovalinder_put_Option(h.h, kOptionTriggerMode, 1), 0);
    ASSERT_EQ(internal->put_ModeTime(1, 25000), 0);
    ASSERT_EQ(Kovalinder_get_ExpoTime(h.h, &exposure), 0);
    EXPECT_EQ(exposure, 25000u) << "the trigger-mode time applies in a trigger mode";
    ASSERT_EQ(Kovalinder_export_Cfg(h.h, exported.c_str()), 0);
  }
  const std::string text = ReadFile(exported);
  EXPECT_NE(text.find("VideoModeTime=30000"), std::string::npos) << text;
  EXPECT_NE(text.find("TriggerModeTime=25000"), std::string::npos) << text;
  std::remove(store.c_str());
  std::remove(exported.c_str());
}

TEST_F(TriggerModeTimes, ASingleTriggerCameraRefusesLargerCountsInAnyState) {
  constexpr uint16_t kTavoAMono = 0x12CF;
  Attach(kTavoAMono);
  Handle h{Kovalinder_Open(nullptr)};
  ASSERT_NE(h.h, nullptr);
  ASSERT_TRUE(Kovalinder_query_Model(h.h)->flag & KOVALINDER_FLAG_TRIGGER_SINGLE);
  EXPECT_EQ(Kovalinder_Trigger(h.h, 2), kInvalid) << "the count is checked before the state";
  EXPECT_EQ(Kovalinder_Trigger(h.h, 65535), kInvalid);
  EXPECT_EQ(Kovalinder_Trigger(h.h, 1), kUnexpected);
  ASSERT_EQ(Kovalinder_put_Option(h.h, kOptionTriggerMode, 1), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h.h, nullptr, nullptr), 0);
  EXPECT_EQ(Kovalinder_Trigger(h.h, 2), kInvalid);
  ASSERT_EQ(Kovalinder_Trigger(h.h, 1), 0);
  const KovalinderModel* m = Kovalinder_query_Model(h.h);
  std::vector<uint8_t> image(size_t{m->resolutions[0].width} * m->resolutions[0].height * 3);
  KovalinderFrameInfoV4 info{};
  EXPECT_EQ(Kovalinder_WaitImageV4(h.h, kov::testing::PatientMillis(10000), image.data(), 0, 24, 0, &info), 0);
  Kovalinder_Stop(h.h);
}

}  // namespace
