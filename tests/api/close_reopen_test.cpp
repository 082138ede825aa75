// A camera closed from inside one of its callbacks, the way an application's
// device-gone or error path does it: once the close has returned, the device is let
// go, and the application opens the same camera again at once and streams from it.
#include <gtest/gtest.h>

#include <kovsim/miroa.h>
#include <kovsim/sim.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "kovalinder.h"
#include "test_time.h"

namespace {

using namespace std::chrono_literals;

constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kMiroAColour = 0x115A;
constexpr unsigned kOptionCallbackThread = 0x30;
constexpr int kCycles = 20;

// A MiroA that counts the hosts that hold it open.
class CountedMiroA : public kovsim::SimMiroA {
 public:
  using SimMiroA::SimMiroA;
  void onOpened() override {
    ++hosts;
    SimMiroA::onOpened();
  }
  void onClosed() override {
    --hosts;
    SimMiroA::onClosed();
  }
  std::atomic<int> hosts{0};
};

// The callback's side tells the application's side each close that has returned, and
// how many hosts held the camera open at that moment.
struct Handoff {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int> hostsAtReturn;

  void closed(int hosts) {
    std::lock_guard lock(mutex);
    hostsAtReturn.push_back(hosts);
    cv.notify_all();
  }
  bool waitFor(size_t closes) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kov::testing::Patient(10s), [&] { return hostsAtReturn.size() >= closes; });
  }
};

// One handle's life: the first callback that reaches it closes it.
struct Cycle {
  KovalinderHandle h = nullptr;
  CountedMiroA* camera = nullptr;
  Handoff* handoff = nullptr;
  std::atomic<bool> closing{false};

  void closeHere() {
    if (closing.exchange(true)) return;
    Kovalinder_Close(h);
    handoff->closed(camera->hosts.load());
  }
  static void Plain(unsigned, void* ctx) { static_cast<Cycle*>(ctx)->closeHere(); }
  static void Extended(unsigned, const void*, unsigned, void* ctx) { static_cast<Cycle*>(ctx)->closeHere(); }
  static void Push(const void*, const KovalinderFrameInfoV4*, int, void* ctx) { static_cast<Cycle*>(ctx)->closeHere(); }
  static int Process(int, unsigned, unsigned, int, int, const void*, int, void* ctx) {
    static_cast<Cycle*>(ctx)->closeHere();
    return 0;
  }
};

enum class Inside { EventOnCallbackThread, EventOnPipelineThread, ExtendedEvent, PushData, Processing };

KovalinderStatus Start(Inside inside, Cycle& c) {
  switch (inside) {
    case Inside::EventOnCallbackThread: return Kovalinder_StartPullModeWithCallback(c.h, &Cycle::Plain, &c);
    case Inside::EventOnPipelineThread:
      (void)Kovalinder_put_Option(c.h, kOptionCallbackThread, 0);
      return Kovalinder_StartPullModeWithCallback(c.h, &Cycle::Plain, &c);
    case Inside::ExtendedEvent: return DllStartPullModeWithCallbackExt(c.h, &Cycle::Extended, &c);
    case Inside::PushData: return Kovalinder_StartPushModeV4(c.h, &Cycle::Push, &c, nullptr, nullptr);
    case Inside::Processing:
      (void)Kovalinder_put_Process(c.h, &Cycle::Process, &c);
      return Kovalinder_StartPullModeWithCallback(c.h, nullptr, nullptr);
  }
  return -1;
}

TEST(CloseInCallback, LetsTheDeviceGoBeforeItReturnsSoThatAReopenStartsAtOnce) {
  const struct {
    const char* name;
    Inside inside;
  } cases[] = {
      {"event callback on the callback thread", Inside::EventOnCallbackThread},
      {"event callback on the pipeline thread", Inside::EventOnPipelineThread},
      {"extended event callback", Inside::ExtendedEvent},
      {"push data callback", Inside::PushData},
      {"processing callback", Inside::Processing},
  };
  setenv("KOVALINDER_SIM_PACE", "0", 1);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    kovsim::UnplugAll();
    auto plain = kovsim::MakeDevice(kVendor, kMiroAColour);
    ASSERT_TRUE(plain);
    auto camera = std::make_shared<CountedMiroA>(plain->identity());
    ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));

    Handoff handoff;
    std::deque<Cycle> cycles;  // each outlives the callback that closes its handle
    int failedStarts = 0, stillOpen = 0;
    for (int i = 0; i < kCycles; ++i) {
      Cycle& c = cycles.emplace_back();
      c.camera = camera.get();
      c.handoff = &handoff;
      c.h = Kovalinder_Open(nullptr);
      ASSERT_NE(c.h, nullptr) << "cycle " << i;
      (void)Kovalinder_put_AutoExpoEnable(c.h, 0);
      (void)Kovalinder_put_Roi(c.h, 0, 0, 480, 320);
      const KovalinderStatus started = Start(k.inside, c);
      if (started != 0) {
        ADD_FAILURE() << "cycle " << i << ": start answered 0x" << std::hex << static_cast<uint32_t>(started);
        ++failedStarts;
        c.closing = true;
        Kovalinder_Close(c.h);
        continue;
      }
      ASSERT_TRUE(handoff.waitFor(static_cast<size_t>(i - failedStarts + 1)))
          << "cycle " << i << ": no frame came, or the close inside the callback did not return";
      if (handoff.hostsAtReturn.back() != 0) ++stillOpen;
      if (failedStarts > 3) break;
    }
    EXPECT_EQ(failedStarts, 0);
    EXPECT_EQ(stillOpen, 0) << "closes that returned with the device still open";
  }
  kovsim::UnplugAll();
}

}  // namespace
