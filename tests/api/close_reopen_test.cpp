// A camera closed from inside one of its callbacks, the way an application's
// device-gone or error path does it: once the close has returned, the device is let
// go, and the application opens the same camera again at once and streams from it.
#include <gtest/gtest.h>

#include <kovsim/miroa.h>
#include <kovsim/sim.h>
#include <kovsim/tavod.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kovalinder.h"
#include "test_time.h"

namespace {

using namespace std::chrono_literals;

constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kMiroAColour = 0x115A;
constexpr uint16_t kTavoDCV4 = 0x1473;  // reports device events through its event pipe
constexpr unsigned kOptionCallbackThread = 0x30;
constexpr unsigned kOptionDeviceEvents = 0x04000000;
const std::vector<uint8_t> kExposureStartPacket{1, 0x10, 0, 0, 0};
constexpr int kCycles = 20;

// The hosts that hold a simulated camera open.
struct Hosts {
  virtual ~Hosts() = default;
  std::atomic<int> hosts{0};
};

// A camera of the simulator that counts them.
template <class Camera>
class Counted : public Camera, public Hosts {
 public:
  using Camera::Camera;
  void onOpened() override {
    ++hosts;
    Camera::onOpened();
  }
  void onClosed() override {
    --hosts;
    Camera::onClosed();
  }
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

// Calls of the application's callbacks and hooks that began after the close of their
// handle had returned: the application may free what they use by then.
std::atomic<int> lateCalls{0};

// One handle's life: the first callback that reaches it (with the event wanted, when
// one is) closes it. Every place also has the processing and demosaic hooks, which
// count the calls that come too late.
struct Cycle {
  KovalinderHandle h = nullptr;
  Hosts* camera = nullptr;
  Handoff* handoff = nullptr;
  unsigned wanted = 0;
  enum class Hook { None, Process, Demosaic } closesIn = Hook::None;
  std::atomic<bool> closing{false};
  std::atomic<bool> closed{false};

  static Cycle& Entered(void* ctx) {
    auto& c = *static_cast<Cycle*>(ctx);
    if (c.closed.load()) ++lateCalls;
    return c;
  }
  void closeHere(unsigned event = 0) {
    if ((wanted != 0 && event != wanted) || closing.exchange(true)) return;
    Kovalinder_Close(h);
    closed = true;
    handoff->closed(camera->hosts.load());
  }
  static void Plain(unsigned event, void* ctx) { Entered(ctx).closeHere(event); }
  static void Extended(unsigned event, const void*, unsigned, void* ctx) { Entered(ctx).closeHere(event); }
  static void Push(const void*, const KovalinderFrameInfoV4*, int, void* ctx) { Entered(ctx).closeHere(); }
  static int Process(int, unsigned, unsigned, int, int, const void*, int, void* ctx) {
    if (Cycle& c = Entered(ctx); c.closesIn == Hook::Process) c.closeHere();
    return 0;
  }
  static int Demosaic(unsigned, int, int, const void*, void*, int, void* ctx) {
    if (Cycle& c = Entered(ctx); c.closesIn == Hook::Demosaic) c.closeHere();
    return 0;
  }
};

enum class Inside {
  EventOnCallbackThread,
  EventOnPipelineThread,
  ExtendedEvent,
  PushData,
  Processing,
  Demosaic,
  DeviceEvent
};

KovalinderStatus Start(Inside inside, Cycle& c) {
  (void)Kovalinder_put_Process(c.h, &Cycle::Process, &c);
  (void)Kovalinder_put_Demosaic(c.h, &Cycle::Demosaic, &c);
  switch (inside) {
    case Inside::EventOnCallbackThread: return Kovalinder_StartPullModeWithCallback(c.h, &Cycle::Plain, &c);
    case Inside::EventOnPipelineThread:
      (void)Kovalinder_put_Option(c.h, kOptionCallbackThread, 0);
      return Kovalinder_StartPullModeWithCallback(c.h, &Cycle::Plain, &c);
    case Inside::ExtendedEvent: return DllStartPullModeWithCallbackExt(c.h, &Cycle::Extended, &c);
    case Inside::PushData: return Kovalinder_StartPushModeV4(c.h, &Cycle::Push, &c, nullptr, nullptr);
    case Inside::Processing:
      // The first hook of the first frame closes; the same frame would call the others.
      c.closesIn = Cycle::Hook::Process;
      return Kovalinder_StartPullModeWithCallback(c.h, nullptr, nullptr);
    case Inside::Demosaic:
      c.closesIn = Cycle::Hook::Demosaic;
      return Kovalinder_StartPullModeWithCallback(c.h, nullptr, nullptr);
    case Inside::DeviceEvent:
      // The extended callback runs on the posting thread: here the device event thread.
      c.wanted = KOVALINDER_EVENT_EXPOSURE_START;
      (void)Kovalinder_put_Option(c.h, kOptionDeviceEvents, 1);
      return DllStartPullModeWithCallbackExt(c.h, &Cycle::Extended, &c);
  }
  return -1;
}

struct Place {
  const char* name;
  Inside inside;
  uint16_t product = kMiroAColour;
};

class CloseInCallback : public ::testing::TestWithParam<Place> {};

TEST_P(CloseInCallback, LetsTheDeviceGoBeforeItReturnsSoThatAReopenStartsAtOnce) {
  const Place& k = GetParam();
  setenv("KOVALINDER_SIM_PACE", "0", 1);
  kovsim::UnplugAll();
  auto plain = kovsim::MakeDevice(kVendor, k.product);
  ASSERT_TRUE(plain);
  std::shared_ptr<kovsim::SimCamera> camera;
  Hosts* hosts = nullptr;
  if (k.product == kTavoDCV4) {
    auto tavod = std::make_shared<Counted<kovsim::SimTavoD>>(plain->identity());
    hosts = tavod.get();
    camera = tavod;
  } else {
    auto miroa = std::make_shared<Counted<kovsim::SimMiroA>>(plain->identity());
    hosts = miroa.get();
    camera = miroa;
  }
  ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));

  Handoff handoff;
  lateCalls = 0;
  std::deque<Cycle> cycles;
  int failedStarts = 0, stillOpen = 0;
  for (int i = 0; i < kCycles; ++i) {
    Cycle& c = cycles.emplace_back();
    c.camera = hosts;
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
    if (k.inside == Inside::DeviceEvent) camera->queueEvent(kExposureStartPacket);
    ASSERT_TRUE(handoff.waitFor(static_cast<size_t>(i - failedStarts + 1)))
        << "cycle " << i << ": no frame came, or the close inside the callback did not return";
    if (handoff.hostsAtReturn.back() != 0) ++stillOpen;
    if (failedStarts > 3) break;
  }
  EXPECT_EQ(failedStarts, 0);
  EXPECT_EQ(stillOpen, 0) << "closes that returned with the device still open";
  EXPECT_EQ(lateCalls.load(), 0) << "callbacks or hooks called after the close of their handle had returned";
  kovsim::UnplugAll();
}

INSTANTIATE_TEST_SUITE_P(Places, CloseInCallback,
                         ::testing::Values(Place{"EventOnTheCallbackThread", Inside::EventOnCallbackThread},
                                           Place{"EventOnThePipelineThread", Inside::EventOnPipelineThread},
                                           Place{"ExtendedEvent", Inside::ExtendedEvent},
                                           Place{"PushData", Inside::PushData}, Place{"Processing", Inside::Processing},
                                           Place{"Demosaic", Inside::Demosaic},
                                           Place{"DeviceEventOnTheEventThread", Inside::DeviceEvent, kTavoDCV4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
