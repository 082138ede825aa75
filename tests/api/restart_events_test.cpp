// An event that a call on the handle posts on the application's own thread (a region
// change that restarts the stream, a setter that throws a calibration map away while
// stopped) reaches the callback once the call's work is done: a stop from the callback
// finds no restart to wait for, and a close from it destroys the handle only after the
// call that posted the event has returned. The application's hooks come the same way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/one_camera_fixture.h"
#include "kovalinder.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kOptionBitDepth = 0x06;
constexpr unsigned kOptionDigitalBinning = 0x17;
constexpr unsigned kOptionCallbackThread = 0x30;

// Runs `step`; a step that has not returned within the limit is a hang, which ends the
// process with its name rather than leaving the suite waiting for ever.
template <class Step>
void WithinLimit(const char* what, Step&& step) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread watchdog([&finished, what] {
    if (finished.wait_for(120s) != std::future_status::ready) {
      std::fprintf(stderr, "hang: %s\n", what);
      std::fflush(stderr);
      std::abort();
    }
  });
  step();
  done.set_value();
  watchdog.join();
}

enum class Reaction { Stop, Close };
enum class Setter { RegionWhileStreaming, BinningWhileStopped };

// Once armed, stops or closes the handle from the next callback it is told of.
struct Reacting {
  KovalinderHandle h = nullptr;
  Reaction reaction = Reaction::Stop;
  std::atomic<bool> armed{false};
  std::atomic<int> reacted{0};
  std::atomic<KovalinderStatus> stopStatus{-1};

  void reactIfArmed() {
    if (!armed.exchange(false)) return;
    if (reaction == Reaction::Stop)
      stopStatus = Kovalinder_Stop(h);
    else
      Kovalinder_Close(h);
    ++reacted;
  }
};

// The application: counts dark-field events and, once armed, stops or closes the
// handle from the callback of the next one.
struct App : Reacting {
  std::mutex mutex;
  std::condition_variable cv;
  int dark = 0;

  static void Post(unsigned event, void* ctx) {
    auto* app = static_cast<App*>(ctx);
    if (event != KOVALINDER_EVENT_DARK_FIELD_CHANGED) return;
    app->reactIfArmed();
    std::lock_guard lock(app->mutex);
    ++app->dark;
    app->cv.notify_all();
  }
  bool waitDark(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 30s, [&] { return dark >= n; });
  }
};

struct Case {
  Setter setter;
  Reaction reaction;
  bool callbackThread = false;  // events of a running stream come on its callback thread
};

class RestartEvents : public kov::testing::OneCameraTest, public ::testing::WithParamInterface<Case> {};

TEST_P(RestartEvents, AStopOrCloseFromTheCallbackOfAnEventTheSetterPostedComesAfterTheSetter) {
  const Case c = GetParam();
  App app;
  app.reaction = c.reaction;
  app.h = Kovalinder_Open(nullptr);
  ASSERT_NE(app.h, nullptr);
  ASSERT_EQ(Kovalinder_put_AutoExpoEnable(app.h, 0), 0);
  ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_ExpoTime(app.h, 10000)));
  ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(app.h, kOptionCallbackThread, c.callbackThread ? 1 : 0)));
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(app.h, &App::Post, &app), 0);
  // A dark-field map, which either setter throws away.
  ASSERT_EQ(Kovalinder_DfcOnce(app.h), 0);
  ASSERT_TRUE(app.waitDark(1));
  if (c.setter == Setter::BinningWhileStopped) {
    ASSERT_EQ(Kovalinder_Stop(app.h), 0);
  }

  app.armed = true;
  KovalinderStatus status = -1;
  WithinLimit("a setter whose event callback stops or closes", [&] {
    status = c.setter == Setter::RegionWhileStreaming ? Kovalinder_put_Roi(app.h, 64, 32, 480, 320)
                                                      : Kovalinder_put_Option(app.h, kOptionDigitalBinning, 0x82);
  });
  EXPECT_EQ(status, 0);
  if (c.callbackThread) {
    // The restarted run's callback thread delivers it, after the setter's work.
    ASSERT_TRUE(app.waitDark(2));
  }
  EXPECT_EQ(app.reacted.load(), 1);           // without a callback thread: before the setter returned
  if (c.reaction == Reaction::Close) return;  // the handle is gone
  EXPECT_EQ(app.stopStatus.load(), 0);
  // Stopped from the callback: the stream starts again over the new geometry.
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(app.h, &App::Post, &app), 0);
  int width = 0, height = 0;
  ASSERT_EQ(Kovalinder_get_FinalSize(app.h, &width, &height), 0);
  std::vector<uint8_t> image(size_t(width) * size_t(height) * 3);
  KovalinderFrameInfoV4 info{};
  EXPECT_EQ(Kovalinder_WaitImageV4(app.h, 10000, image.data(), 0, 24, 0, &info), 0);
  WithinLimit("a close after the stop", [&] { Kovalinder_Close(app.h); });
}

INSTANTIATE_TEST_SUITE_P(Setters, RestartEvents,
                         ::testing::Values(Case{Setter::RegionWhileStreaming, Reaction::Stop},
                                           Case{Setter::RegionWhileStreaming, Reaction::Close},
                                           Case{Setter::BinningWhileStopped, Reaction::Stop},
                                           Case{Setter::BinningWhileStopped, Reaction::Close},
                                           Case{Setter::RegionWhileStreaming, Reaction::Stop, true},
                                           Case{Setter::BinningWhileStopped, Reaction::Stop, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.setter == Setter::RegionWhileStreaming ? "Region"
                                                                                                : "Binning") +
                                  (info.param.reaction == Reaction::Stop ? "Stop" : "Close") +
                                  (info.param.callbackThread ? "OnCallbackThread" : "");
                         });

// The exposure hook, which a restart calls as it sends the exposure to the camera again
// (here a change of bit depth, which reconfigures the sensor):
// once armed, it stops or closes the handle, as the event callback above does.
struct HookApp : Reacting {
  std::atomic<int> calls{0};

  static void Expo(void* ctx) {
    auto* app = static_cast<HookApp*>(ctx);
    ++app->calls;
    app->reactIfArmed();
  }
};

class RestartHook : public kov::testing::OneCameraTest, public ::testing::WithParamInterface<Reaction> {};

TEST_P(RestartHook, AStopOrCloseFromTheExposureHookOfARestartComesAfterTheRestart) {
  HookApp app;
  app.reaction = GetParam();
  app.h = Kovalinder_Open(nullptr);
  ASSERT_NE(app.h, nullptr);
  ASSERT_EQ(Kovalinder_put_AutoExpoEnable(app.h, 0), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(app.h, nullptr, nullptr), 0);
  // Set after the start, which drops the hooks of an earlier push mode.
  ASSERT_EQ(Kovalinder_put_ExpoCallback(app.h, &HookApp::Expo, &app), 0);

  app.calls = 0;
  app.armed = true;
  KovalinderStatus status = -1;
  WithinLimit("a restart whose exposure hook stops or closes",
              [&] { status = Kovalinder_put_Option(app.h, kOptionBitDepth, 1); });
  EXPECT_EQ(status, 0);
  ASSERT_GE(app.calls.load(), 1);  // the restart called the hook
  EXPECT_FALSE(app.armed.load());
  if (app.reaction == Reaction::Close) return;  // the handle is gone
  EXPECT_EQ(app.stopStatus.load(), 0);
  // Stopped from the hook, after the restart: the stream starts again in the new depth.
  int depth = 0;
  ASSERT_EQ(Kovalinder_get_Option(app.h, kOptionBitDepth, &depth), 0);
  EXPECT_EQ(depth, 1);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(app.h, nullptr, nullptr), 0);
  int width = 0, height = 0;
  ASSERT_EQ(Kovalinder_get_FinalSize(app.h, &width, &height), 0);
  std::vector<uint8_t> image(size_t(width) * size_t(height) * 3);
  KovalinderFrameInfoV4 info{};
  EXPECT_EQ(Kovalinder_WaitImageV4(app.h, 10000, image.data(), 0, 24, 0, &info), 0);
  WithinLimit("a close after the stop", [&] { Kovalinder_Close(app.h); });
}

INSTANTIATE_TEST_SUITE_P(Hooks, RestartHook, ::testing::Values(Reaction::Stop, Reaction::Close),
                         [](const ::testing::TestParamInfo<Reaction>& info) {
                           return std::string(info.param == Reaction::Stop ? "Stop" : "Close");
                         });

}  // namespace
