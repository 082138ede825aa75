// The one-shot balances and the exposure hook through the exports: each posts its
// event before it calls the application back, which shows while events are delivered
// on the posting thread; a pull-mode start drops the hooks set before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "api/exports_fixture.h"
#include "api/one_camera_fixture.h"
#include "kovalinder.h"
#include "test_time.h"

namespace {

constexpr unsigned kOptionCallbackThread = 0x30;

// What reached the application, in order.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  // Position of the first such call; calls.size() when it has not come.
  size_t at(const std::string& call) {
    std::lock_guard lock(mutex);
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  }
  bool has(const std::string& call) {
    std::lock_guard lock(mutex);
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }
  static void Event(unsigned event, void* ctx) {
    if (event != KOVALINDER_EVENT_IMAGE) static_cast<Seen*>(ctx)->add("event " + std::to_string(event));
  }
  static void Gains(const int*, void* ctx) { static_cast<Seen*>(ctx)->add("gains"); }
  static void Black(const unsigned short*, void* ctx) { static_cast<Seen*>(ctx)->add("black"); }
  static void TempTint(int, int, void* ctx) { static_cast<Seen*>(ctx)->add("temptint"); }
  static void Hook(void* ctx) { static_cast<Seen*>(ctx)->add("hook"); }
};

// Pulls frames until the call has come, so that the pipeline goes on working.
bool PullUntil(KovalinderHandle h, Seen& seen, const std::string& call) {
  const KovalinderModel* m = Kovalinder_query_Model(h);
  std::vector<uint8_t> image(size_t{m->resolutions[0].width} * m->resolutions[0].height * 3);
  KovalinderFrameInfoV4 info{};
  for (int i = 0; i < 60 && !seen.has(call); ++i)
    if (Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), image.data(), 0, 24, 0, &info) != 0) break;
  return seen.has(call);
}

using BalanceCallbacks = kov::testing::OneCameraTest;

TEST_F(BalanceCallbacks, EachPostsItsEventBeforeItCallsBack) {
  Seen seen;
  KovalinderHandle h = Kovalinder_Open("@");  // white balance by RGB gains
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_ExpoCallback(h, &Seen::Hook, &seen), 0);
  ASSERT_EQ(Kovalinder_put_Option(h, kOptionCallbackThread, 0), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, &Seen::Event, &seen), 0);

  ASSERT_EQ(Kovalinder_AwbInit(h, &Seen::Gains, &seen), 0);
  ASSERT_TRUE(PullUntil(h, seen, "gains"));
  EXPECT_LT(seen.at("event 6"), seen.at("gains"));
  ASSERT_EQ(Kovalinder_AbbOnce(h, &Seen::Black, &seen), 0);
  ASSERT_TRUE(PullUntil(h, seen, "black"));
  EXPECT_LT(seen.at("event 8"), seen.at("black"));

  // Auto exposure moves the exposure: the event comes, the hook set before the start
  // does not run.
  ASSERT_EQ(Kovalinder_put_AutoExpoTarget(h, 200), 0);
  ASSERT_EQ(Kovalinder_put_AutoExpoEnable(h, 1), 0);
  ASSERT_TRUE(PullUntil(h, seen, "event 1"));
  EXPECT_FALSE(seen.has("hook"));
  size_t before = 0;
  {
    std::lock_guard lock(seen.mutex);
    before = seen.calls.size();
  }
  ASSERT_EQ(Kovalinder_put_ExpoCallback(h, &Seen::Hook, &seen), 0);
  ASSERT_EQ(Kovalinder_put_AutoExpoTarget(h, 40), 0);
  ASSERT_TRUE(PullUntil(h, seen, "hook"));
  {
    std::lock_guard lock(seen.mutex);
    const auto hook = std::find(seen.calls.begin(), seen.calls.end(), "hook");
    EXPECT_NE(std::find(seen.calls.begin() + before, hook, "event 1"), hook) << "the event comes before its hook";
  }
  Kovalinder_Stop(h);
  Kovalinder_Close(h);
}

TEST_F(BalanceCallbacks, TemperatureAndTintOnceCallsBackWithoutAGainEvent) {
  Seen seen;
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_Option(h, kOptionCallbackThread, 0), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, &Seen::Event, &seen), 0);
  EXPECT_EQ(Kovalinder_AwbInit(h, &Seen::Gains, &seen), static_cast<KovalinderStatus>(0x80004001));
  ASSERT_EQ(Kovalinder_AwbOnce(h, &Seen::TempTint, &seen), 0);
  ASSERT_TRUE(PullUntil(h, seen, "temptint"));
  EXPECT_FALSE(seen.has("event 6"));
  Kovalinder_Stop(h);
  Kovalinder_Close(h);
}

// A one-shot white balance by RGB gains is what the gains read back afterwards, in the
// temperature/tint mode as well. The right half of the quadrant scene has twice as much
// green as red or blue, so green is halved against the other two.
class OneShotReadBack : public kov::testing::QuadrantSceneTest {};

TEST_F(OneShotReadBack, GainsAndTemperatureReadBackAsTheCallbackGaveThem) {
  for (const bool rgbGains : {true, false}) {
    SCOPED_TRACE(rgbGains ? "RGB gains" : "temperature and tint");
    kovsim::UnplugAll();
    ASSERT_TRUE(
        kovsim::Plug(kov::testing::kSimVendor, kov::testing::kSimMiroAColour, kovsim::Port{.bus = 1, .path = {1}}));
    kov::testing::Handle handle(Kovalinder_Open(rgbGains ? "@" : nullptr));
    const KovalinderHandle h = handle.h;
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Kovalinder_put_AutoExpoEnable(h, 0), 0);
    ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, kov::testing::kTileWidth, kov::testing::kTileHeight), 0);
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    const KovalinderRect rightHalf{kov::testing::kTileWidth / 2, 0, kov::testing::kTileWidth,
                                   kov::testing::kTileHeight};
    ASSERT_EQ(Kovalinder_put_AWBAuxRect(h, &rightHalf), 0);

    struct Given {
      std::mutex mutex;
      bool done = false;
      int values[3] = {};
    } given;
    if (rgbGains) {
      ASSERT_EQ(Kovalinder_AwbInit(
                    h,
                    [](const int* g, void* ctx) {
                      auto& s = *static_cast<Given*>(ctx);
                      std::lock_guard lock(s.mutex);
                      std::copy(g, g + 3, s.values);
                      s.done = true;
                    },
                    &given),
                0);
    } else {
      ASSERT_EQ(Kovalinder_AwbOnce(
                    h,
                    [](int temperature, int tint, void* ctx) {
                      auto& s = *static_cast<Given*>(ctx);
                      std::lock_guard lock(s.mutex);
                      s.values[0] = temperature;
                      s.values[1] = tint;
                      s.done = true;
                    },
                    &given),
                0);
    }
    std::vector<uint8_t> image(size_t{kov::testing::kTileWidth} * kov::testing::kTileHeight * 3);
    KovalinderFrameInfoV4 info{};
    const auto done = [&] {
      std::lock_guard lock(given.mutex);
      return given.done;
    };
    for (int i = 0; i < 60 && !done(); ++i)
      ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), image.data(), 0, 24, 0, &info), 0);
    ASSERT_TRUE(done());
    Kovalinder_Stop(h);

    std::lock_guard lock(given.mutex);
    int read[3] = {};
    if (rgbGains) {
      EXPECT_EQ(given.values[0], 0);
      EXPECT_LT(given.values[1], -32) << "green was not lowered";
      EXPECT_EQ(given.values[2], 0);
      ASSERT_EQ(Kovalinder_get_WhiteBalanceGain(h, read), 0);
      EXPECT_EQ(std::vector<int>(read, read + 3), std::vector<int>(given.values, given.values + 3));
    } else {
      EXPECT_NE(given.values[1], 1000) << "the tint did not move";
      ASSERT_EQ(Kovalinder_get_TempTint(h, &read[0], &read[1]), 0);
      EXPECT_EQ(read[0], given.values[0]);
      EXPECT_EQ(read[1], given.values[1]);
    }
    // The balance found is the camera's from now on: a new pipeline for another depth
    // or region, and a new stream, start from it.
    const auto readBack = [&] {
      int now[3] = {};
      if (rgbGains)
        EXPECT_EQ(Kovalinder_get_WhiteBalanceGain(h, now), 0);
      else
        EXPECT_EQ(Kovalinder_get_TempTint(h, &now[0], &now[1]), 0);
      return std::vector<int>(now, now + 3);
    };
    const std::vector<int> found = readBack();
    constexpr unsigned kOptionBitDepth = 0x06;
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionBitDepth, 1)));
    EXPECT_EQ(readBack(), found) << "depth";
    ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, kov::testing::kTileWidth / 2, kov::testing::kTileHeight / 2), 0);
    EXPECT_EQ(readBack(), found) << "region";
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), image.data(), 0, 24, 0, &info), 0);
    Kovalinder_Stop(h);
    EXPECT_EQ(readBack(), found) << "restart";
  }
}

}  // namespace
