// The stream's events, gates, trigger waiter and frame counters.
#include <gtest/gtest.h>

#include <thread>

#include "device/stream.h"
#include "device/stream_rate.h"
#include "device/stream_sync.h"

namespace kov::device {
namespace {

TEST(StreamSync, AutoResetEventRemembersOneSet) {
  AutoResetEvent event;
  event.set();
  event.set();
  EXPECT_TRUE(event.waitFor(0));
  EXPECT_FALSE(event.waitFor(1));
}

// A worker that passes its gate in a loop and otherwise waits on an event.
struct Worker {
  PauseGate gate;
  AutoResetEvent work;
  std::atomic<int> passes{0};
  std::thread thread{[this] {
    while (gate.pass()) {
      ++passes;
      work.wait();
    }
  }};
  ~Worker() {
    gate.stop();
    work.set();
    thread.join();
  }
};

TEST(StreamSync, CountedHoldsKeepTheThreadParkedUntilTheLastLetsGo) {
  Worker w;
  const auto wake = [&] { w.work.set(); };
  ASSERT_TRUE(w.gate.hold(wake));
  ASSERT_TRUE(w.gate.hold(wake));  // a second holder does not wait for ever
  const int parked = w.passes;
  w.gate.release();
  w.work.set();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(w.passes, parked);  // one holder left: still parked
  w.gate.release();
  w.work.set();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (w.passes == parked && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_GT(w.passes, parked);
}

TEST(StreamSync, StopWinsOverEveryHold) {
  Worker w;
  const auto wake = [&] { w.work.set(); };
  ASSERT_TRUE(w.gate.hold(wake));
  w.gate.stop();
  EXPECT_FALSE(w.gate.hold(wake));
  w.gate.release();
  EXPECT_TRUE(w.gate.stopped());
}

TEST(StreamSync, TriggerWaiterTimeOutDisarmsAndCancelWakes) {
  TriggerWaiter waiter;
  waiter.arm();
  EXPECT_EQ(waiter.wait(5), TriggerWaiter::kTimedOut);
  EXPECT_EQ(waiter.word(), 0);
  EXPECT_FALSE(waiter.takeFrame());  // the next frame is not swallowed

  waiter.arm();
  std::thread t([&] { waiter.cancel(); });
  EXPECT_EQ(waiter.wait(0xFFFFFFFF), TriggerWaiter::kCancelled);
  t.join();

  waiter.reset();
  waiter.arm();
  EXPECT_TRUE(waiter.takeFrame());
  EXPECT_EQ(waiter.wait(0xFFFFFFFF), TriggerWaiter::kFrame);
}

TEST(StreamSync, RateRightAfterStartIsTheTotals) {
  FrameCounter counter;
  counter.countRecv(1000);
  counter.countRecv(1005);
  const auto rate = counter.queryRate(1005);
  EXPECT_EQ(rate.receivedFrames, 2u);
  EXPECT_GE(rate.elapsedMs, 1u);
}

TEST(StreamSync, RateOverTheLastSecondAndAHalf) {
  FrameCounter counter;
  for (uint32_t t = 1000; t <= 5000; t += 100) counter.countRecv(t);  // 10 frames a second
  const auto rate = counter.queryRate(5000);
  EXPECT_GE(rate.elapsedMs, 1001u);
  EXPECT_NEAR(rate.receivedFrames * 1000.0 / rate.elapsedMs, 10.0, 1.0);
}

TEST(StreamSync, LimiterPassesAboutTheLimit) {
  FrameCounter counter;
  int passed = 0;
  for (uint32_t t = 1000; t < 3000; t += 10) {  // 100 frames a second offered
    counter.countRecv(t);
    if (counter.checkRate(false, t, 10)) {
      counter.countPass(t);
      ++passed;
    }
  }
  EXPECT_NEAR(passed, 20, 3);  // 10 a second over 2 s
  EXPECT_TRUE(counter.checkRate(true, 3000, 10));
}

TEST(StreamSync, DefaultTriggerWaitIsInMillisecondsAndDoesNotOverflow) {
  EXPECT_EQ(DefaultTriggerWait(5'000'000, 150, 1000), 8500u);  // 5 s at 150 % plus 1 s
  EXPECT_EQ(DefaultTriggerWait(0, 150, 1000), 1000u);
  EXPECT_EQ(DefaultTriggerWait(0xFFFFFFFF, 0xFFFFFFFF, 0), 0xFFFFFFFEu);  // never "no limit"
}

}  // namespace
}  // namespace kov::device
