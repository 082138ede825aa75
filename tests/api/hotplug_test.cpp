// Hot-plug notification through Kovalinder_HotPlug over the simulated bus. The
// quiet time runs on a clock that the tests move; the thread itself still wakes
// every quarter second, so a check that nothing happened waits a little longer.
#include <gtest/gtest.h>

#include <kovsim/sim.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/clock.h"
#include "kovalinder.h"
#include "test_time.h"

namespace {

using kovsim::Port;
using namespace std::chrono_literals;

constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kAMono = 0x12CF;
constexpr uint16_t kFColor = 0x115A;

class ManualClock final : public kov::clock::Source {
 public:
  uint64_t nowMicros() override { return now_; }
  void sleepMicros(uint64_t micros) override { now_ += micros; }
  void advanceMillis(uint64_t millis) { now_ += millis * 1000; }

 private:
  std::atomic<uint64_t> now_{uint64_t{1} << 40};
};

struct Counter {
  std::atomic<int> calls{0};
  std::atomic<bool> onCallerThread{false};
  std::thread::id caller = std::this_thread::get_id();

  static void Callback(void* self) {
    auto* c = static_cast<Counter*>(self);
    if (std::this_thread::get_id() == c->caller) c->onCallerThread = true;
    ++c->calls;
  }
};

bool WaitFor(const std::atomic<int>& value, int expected) {
  for (auto end = std::chrono::steady_clock::now() + kov::testing::Patient(5s);
       std::chrono::steady_clock::now() < end;) {
    if (value == expected) return true;
    std::this_thread::sleep_for(1ms);
  }
  return value == expected;
}

// Longer than one wait of the thread, so that it has looked at the clock again.
void LetTheThreadLook() { std::this_thread::sleep_for(350ms); }

class HotPlug : public ::testing::Test {
 protected:
  void SetUp() override {
    kovsim::UnplugAll();
    kov::clock::SetSourceForTest(&clock_);
  }
  void TearDown() override {
    Kovalinder_HotPlug(nullptr, nullptr);
    kov::clock::SetSourceForTest(nullptr);
    kovsim::UnplugAll();
  }

  // Plugs and waits until the hot-plug thread has seen the event.
  void PlugSeen(uint16_t vid, uint16_t pid, Port at) {
    ASSERT_TRUE(kovsim::Plug(vid, pid, at));
    ASSERT_TRUE(kovsim::WaitForHotplugDelivery(kov::testing::Patient(2s)));
  }
  void UnplugSeen(Port at) {
    ASSERT_TRUE(kovsim::Unplug(at));
    ASSERT_TRUE(kovsim::WaitForHotplugDelivery(kov::testing::Patient(2s)));
  }

  ManualClock clock_;
};

TEST_F(HotPlug, BurstGivesOneCallHalfASecondAfterTheLastEvent) {
  Counter counter;
  Kovalinder_HotPlug(Counter::Callback, &counter);
  PlugSeen(kVendor, kAMono, Port{.bus = 1, .path = {1}});
  clock_.advanceMillis(300);
  PlugSeen(kVendor, kFColor, Port{.bus = 1, .path = {2}});
  clock_.advanceMillis(499);  // 799 ms after the first event, 499 after the last
  LetTheThreadLook();
  EXPECT_EQ(counter.calls, 0);

  clock_.advanceMillis(1);
  EXPECT_TRUE(WaitFor(counter.calls, 1));
  clock_.advanceMillis(1000);
  LetTheThreadLook();
  EXPECT_EQ(counter.calls, 1);
  EXPECT_FALSE(counter.onCallerThread);
}

TEST_F(HotPlug, UnplugNotifiesAndOtherDevicesDoNot) {
  ASSERT_TRUE(kovsim::Plug(kVendor, kAMono, Port{.bus = 1, .path = {1}}));
  Counter counter;
  Kovalinder_HotPlug(Counter::Callback, &counter);
  PlugSeen(0x1234, kAMono, Port{.bus = 1, .path = {2}});   // another vendor
  PlugSeen(0x04B4, 0x1004, Port{.bus = 1, .path = {3}});   // the boot loader's vendor, another product
  PlugSeen(kVendor, 0x7777, Port{.bus = 1, .path = {4}});  // ours, but no model has it
  clock_.advanceMillis(600);
  LetTheThreadLook();
  EXPECT_EQ(counter.calls, 0);

  UnplugSeen(Port{.bus = 1, .path = {1}});
  clock_.advanceMillis(500);
  EXPECT_TRUE(WaitFor(counter.calls, 1));
}

// The filter takes our vendor, an unreported vendor id and the boot loader's pair, and
// knows HID devices by their product id as well.
TEST_F(HotPlug, EveryVendorThatCountsAsOursNotifies) {
  const struct { uint16_t vid, pid; } cases[] = {{0x04B4, 0x00E1}, {0x0000, kAMono}, {kVendor, 0x16C4}};
  Counter counter;
  Kovalinder_HotPlug(Counter::Callback, &counter);
  int expected = 0;
  uint8_t port = 1;
  for (const auto& c : cases) {
    PlugSeen(c.vid, c.pid, Port{.bus = 1, .path = {port++}});
    clock_.advanceMillis(500);
    EXPECT_TRUE(WaitFor(counter.calls, ++expected)) << std::hex << c.vid << ":" << c.pid;
  }
}

TEST_F(HotPlug, SecondCallbackIsIgnored) {
  Counter first;
  Counter second;
  Kovalinder_HotPlug(Counter::Callback, &first);
  Kovalinder_HotPlug(Counter::Callback, &second);
  PlugSeen(kVendor, kAMono, Port{.bus = 1, .path = {1}});
  clock_.advanceMillis(500);
  EXPECT_TRUE(WaitFor(first.calls, 1));
  EXPECT_EQ(second.calls, 0);
}

TEST_F(HotPlug, StopsAndStartsAgain) {
  Kovalinder_HotPlug(nullptr, nullptr);  // nothing registered: nothing happens
  Counter first;
  Kovalinder_HotPlug(Counter::Callback, &first);
  Kovalinder_HotPlug(nullptr, nullptr);
  PlugSeen(kVendor, kAMono, Port{.bus = 1, .path = {1}});
  clock_.advanceMillis(600);
  LetTheThreadLook();
  EXPECT_EQ(first.calls, 0);

  Counter second;
  Kovalinder_HotPlug(Counter::Callback, &second);
  PlugSeen(kVendor, kFColor, Port{.bus = 1, .path = {2}});
  clock_.advanceMillis(500);
  EXPECT_TRUE(WaitFor(second.calls, 1));
  EXPECT_EQ(first.calls, 0);
}

struct Stopper {
  std::atomic<int> calls{0};
  std::atomic<int> returned{0};

  static void Callback(void* self) {
    auto* s = static_cast<Stopper*>(self);
    ++s->calls;
    Kovalinder_HotPlug(nullptr, nullptr);  // must not wait for its own thread
    ++s->returned;
  }
};

TEST_F(HotPlug, StopFromInsideTheCallbackReturnsAndEndsNotification) {
  Stopper stopper;
  Kovalinder_HotPlug(Stopper::Callback, &stopper);
  PlugSeen(kVendor, kAMono, Port{.bus = 1, .path = {1}});
  clock_.advanceMillis(500);
  ASSERT_TRUE(WaitFor(stopper.returned, 1));

  PlugSeen(kVendor, kFColor, Port{.bus = 1, .path = {2}});
  clock_.advanceMillis(500);
  LetTheThreadLook();
  EXPECT_EQ(stopper.calls, 1);

  // A new start joins the thread that stopped itself and works as before.
  Counter counter;
  Kovalinder_HotPlug(Counter::Callback, &counter);
  UnplugSeen(Port{.bus = 1, .path = {2}});
  clock_.advanceMillis(500);
  EXPECT_TRUE(WaitFor(counter.calls, 1));
}

}  // namespace
