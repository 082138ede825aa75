// Named features and string commands on simulated colour and mono cameras, stopped
// and while they stream: the region fields start from the whole frame, and what needs
// a stopped camera is refused with its line while it streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <kovsim/sim.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "api/exports_fixture.h"
#include "base/flags.h"
#include "base/log.h"
#include "kovalinder.h"

namespace {

constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kProducts[] = {0x115A, 0x106D};  // a colour and a mono camera

constexpr KovalinderStatus kUnexpected = static_cast<KovalinderStatus>(0x8000FFFF);

void NoFrame(unsigned, void*) {}

// What the calls write to the log at debug level.
std::string LogOf(const std::function<void()>& calls) {
  const std::string path = ::testing::TempDir() + "named_stream_" + std::to_string(::getpid()) + ".log";
  const uint32_t saved = kov::Flags();
  kov::SetFlags(kov::flag::kLogDebug);
  EXPECT_EQ(kov::log::OpenFile(path.c_str()), 0);
  calls();
  kov::log::Close();
  kov::SetFlags(saved);
  std::ifstream in(path);
  std::string text(std::istreambuf_iterator<char>(in), {});
  std::remove(path.c_str());
  return text;
}

class NamedFeaturesStream : public ::testing::TestWithParam<uint16_t> {
 protected:
  void SetUp() override {
    setenv("KOVALINDER_SIM_PACE", "0", 1);
    kovsim::UnplugAll();
    auto camera = kovsim::MakeDevice(kVendor, GetParam());
    ASSERT_TRUE(camera);
    ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
    Kovalinder_log_str(7, nullptr);  // the once-initialisation runs before the log opens
  }
  void TearDown() override { kovsim::UnplugAll(); }
};

TEST_P(NamedFeaturesStream, RegionFieldsStartFromTheWholeFrame) {
  kov::testing::Handle c(Kovalinder_Open((kov::testing::IdOfProduct(GetParam()) + ";fake").c_str()));
  ASSERT_TRUE(c.h);
  int width = 0, height = 0;
  ASSERT_EQ(Kovalinder_get_Size(c.h, &width, &height), 0);
  unsigned x = 1, y = 1, w = 0, h = 0;
  ASSERT_EQ(Kovalinder_put_Int(c.h, "Width", 640), 0);
  ASSERT_EQ(Kovalinder_get_Roi(c.h, &x, &y, &w, &h), 0);
  EXPECT_EQ((std::vector<unsigned>{x, y, w, h}), (std::vector<unsigned>{0, 0, 640, static_cast<unsigned>(height)}));
  ASSERT_EQ(Kovalinder_put_Int(c.h, "OffsetX", 64), 0);
  ASSERT_EQ(Kovalinder_put_Int(c.h, "height", 480), 0);
  ASSERT_EQ(Kovalinder_get_Roi(c.h, &x, &y, &w, &h), 0);
  EXPECT_EQ((std::vector<unsigned>{x, y, w, h}), (std::vector<unsigned>{64, 0, 640, 480})) << "the region is kept";
}

TEST_P(NamedFeaturesStream, WhatNeedsAStoppedCameraIsRefusedWhileItStreams) {
  kov::testing::Handle c(Kovalinder_Open((kov::testing::IdOfProduct(GetParam()) + ";fake").c_str()));
  ASSERT_TRUE(c.h);
  ASSERT_EQ(Kovalinder_put_Str(c.h, "PresetSave", "A"), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(c.h, &NoFrame, nullptr), 0);
  const struct {
    const char* name;
    const char* text;  // put_Str with this text, else put_Int with the value
    int value;
    KovalinderStatus want;
    const char* line;
  } cases[] = {
      {"Width", nullptr, 320, kUnexpected, "]putWidth: started, unexpected\n"},
      {"OffsetY", nullptr, 2, kUnexpected, "]putOffsetY: started, unexpected\n"},
      {"Preset", nullptr, 0, kUnexpected, "]putPreset: started, unexpected\n"},
      {"PresetLoad", "A", 0, kUnexpected, nullptr},
      {"Factory", "", 0, kUnexpected, "]putFactory: started, unexpected\n"},
      {"OutputFormat", nullptr, 256, kUnexpected, nullptr},  // raw output changes only when stopped
      {"FFCInit", nullptr, 3, 0, "]putFFC: -16777213\n"},    // a capture needs a running stream
      {"PresetOverwrite", nullptr, 0, 0, nullptr},
      {"PresetSave", "B", 0, 0, nullptr},
  };
  const std::string text = LogOf([&] {
    for (const auto& k : cases)
      EXPECT_EQ(k.text ? Kovalinder_put_Str(c.h, k.name, k.text) : Kovalinder_put_Int(c.h, k.name, k.value), k.want)
          << k.name;
  });
  for (const auto& k : cases) {
    if (k.line) {
      EXPECT_NE(text.find(k.line), std::string::npos) << k.line << text;
    }
  }
  ASSERT_EQ(Kovalinder_Stop(c.h), 0);
  EXPECT_EQ(Kovalinder_put_Str(c.h, "PresetLoad", "B"), 0);
  const std::string stopped = LogOf([&] { EXPECT_EQ(Kovalinder_put_Str(c.h, "Factory", ""), 0); });
  EXPECT_NE(stopped.find("]putFactory\n"), std::string::npos) << stopped;
  EXPECT_EQ(Kovalinder_put_Int(c.h, "FFCInit", 3), kUnexpected) << "no capture while stopped";
}

INSTANTIATE_TEST_SUITE_P(ColourAndMono, NamedFeaturesStream, ::testing::ValuesIn(kProducts));

}  // namespace
