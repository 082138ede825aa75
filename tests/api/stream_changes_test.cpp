// One application thread pulls processed frames from a colour camera at a megapixel and
// more, so that the stripe workers and both frame bodies run, while it makes one change
// at a time at random: sample depth, a still, a region, stop and start, the frame-rate
// limit, a pause, auto exposure, picture settings and a settings export. Each change
// must leave the stream delivering. KOVALINDER_CHANGES_SECONDS and KOVALINDER_CHANGES_SEED
// lengthen the run and change its course.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/exports_fixture.h"
#include "api/one_camera_fixture.h"
#include "kovalinder.h"
#include "test_time.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kOptionBitDepth = 0x06, kOptionFrameRateLimit = 0x11;

long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::strtol(text, nullptr, 10) : fallback;
}

struct Region {
  unsigned x, y, width, height;  // all 0: the whole frame
};
constexpr Region kRegions[] = {{0, 0, 1280, 960}, {160, 80, 640, 480}, {0, 0, 0, 0}, {800, 400, 1920, 1200}};

enum class Change { Depth, Still, Region, Restart, RateLimit, Pause, AutoExposure, Picture, Export, kCount };
const char* const kChangeNames[] = {"depth", "still",         "region",  "restart", "rate limit",
                                    "pause", "auto exposure", "picture", "export"};

class StreamChanges : public kov::testing::OneCameraTest {};

TEST_F(StreamChanges, RandomChangesAtAMegapixelKeepFramesComing) {
  const auto seconds = std::chrono::seconds(EnvNumber("KOVALINDER_CHANGES_SECONDS", 20));
  const auto seed = static_cast<uint32_t>(EnvNumber("KOVALINDER_CHANGES_SEED", 20261230));
  std::mt19937 random(seed);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };

  // A settings store in the camera's memory, so that the export has settings to write.
  const std::string id = kov::testing::IdOfProduct(kov::testing::kSimMiroAColour);
  ASSERT_FALSE(id.empty());
  KovalinderHandle h = Kovalinder_Open((id + ";eeprom=0").c_str());
  ASSERT_NE(h, nullptr);
  kov::testing::Handle owner(h);
  int fullWidth = 0, fullHeight = 0;
  ASSERT_EQ(Kovalinder_get_Resolution(h, 0, &fullWidth, &fullHeight), 0);
  ASSERT_GE(int64_t{fullWidth} * fullHeight, int64_t{1} << 20);
  ASSERT_EQ(Kovalinder_put_AutoExpoEnable(h, 0), 0);
  ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_ExpoTime(h, 20000)));
  ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, 1280, 960), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);

  std::vector<uint8_t> image(size_t(fullWidth) * size_t(fullHeight) * 4);
  const std::string exported = ::testing::TempDir() + std::to_string(seed) + "-changes.ini";
  // A stream that still delivers gives a frame within this, whatever the change was.
  const unsigned patience = kov::testing::PatientMillis(10000);
  auto pull = [&](int still) {
    KovalinderFrameInfoV4 info{};
    return Kovalinder_WaitImageV4(h, patience, image.data(), still, 24, 0, &info);
  };

  bool autoExposure = false;
  int changes = 0, frames = 0;
  const auto end = std::chrono::steady_clock::now() + seconds;
  while (std::chrono::steady_clock::now() < end) {
    // A few frames between changes, as an application that shows them would take.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30 + pick(270));
    do {
      ASSERT_EQ(pull(0), 0) << "after " << changes << " changes, seed " << seed;
      ++frames;
    } while (std::chrono::steady_clock::now() < until);

    const auto change = static_cast<Change>(pick(static_cast<int>(Change::kCount)));
    SCOPED_TRACE(::testing::Message() << "change " << changes << ": " << kChangeNames[int(change)] << ", seed "
                                      << seed);
    switch (change) {
      case Change::Depth: {
        int depth = 0;
        ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_get_Option(h, kOptionBitDepth, &depth)));
        EXPECT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionBitDepth, depth ? 0 : 1)));
        break;
      }
      case Change::Still:
        ASSERT_EQ(Kovalinder_Snap(h, 0), 0);
        EXPECT_EQ(pull(1), 0);
        break;
      case Change::Region: {
        const Region& r = kRegions[pick(std::size(kRegions))];
        EXPECT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Roi(h, r.x, r.y, r.width, r.height)))
            << r.width << "x" << r.height;
        break;
      }
      case Change::Restart:
        ASSERT_EQ(Kovalinder_Stop(h), 0);
        ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
        break;
      case Change::RateLimit: {
        const int limits[] = {0, 5, 15, 30};
        EXPECT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionFrameRateLimit, limits[pick(4)])));
        break;
      }
      case Change::Pause:
        ASSERT_EQ(Kovalinder_Pause(h, 1), 0);
        std::this_thread::sleep_for(200ms);
        ASSERT_EQ(Kovalinder_Pause(h, 0), 0);
        break;
      case Change::AutoExposure:
        autoExposure = !autoExposure;
        EXPECT_EQ(Kovalinder_put_AutoExpoEnable(h, autoExposure ? 1 : 0), 0);
        break;
      case Change::Picture:
        switch (pick(4)) {
          case 0: EXPECT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Hue(h, pick(361) - 180))); break;
          case 1: EXPECT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_ExpoAGain(h, uint16_t(100 + pick(200))))); break;
          default: EXPECT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_TempTint(h, 2000 + pick(13001), 200 + pick(2301))));
        }
        break;
      case Change::Export: EXPECT_EQ(Kovalinder_export_Cfg(h, exported.c_str()), 0); break;
      case Change::kCount: break;
    }
    ++changes;
  }
  EXPECT_EQ(Kovalinder_Stop(h), 0);
  std::remove(exported.c_str());
  std::printf("%d changes, %d frames in %lld s, seed %u\n", changes, frames, static_cast<long long>(seconds.count()),
              seed);
}

}  // namespace
