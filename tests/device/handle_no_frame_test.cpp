// The no-frame time-out follows its setting and the exposure while streaming: turned on
// during a run it takes effect in that run, and its automatic form grows with the
// exposure set after the start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "device/handle_fixture.h"

namespace kov::device::testing {
namespace {

using kov::testing::MakeColorModel;

constexpr unsigned kNoFrameEvent = 0x82;

// A camera whose frames never come.
struct StalledUnit : TestUnit {
  using TestUnit::TestUnit;
  int DataProcess(pipeline::FrontBuffer*, uint32_t, uint32_t, const std::atomic<bool>*) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  }
};

struct Stalled {
  Stalled() : model(MakeColorModel()) {
    handle = static_cast<ImplUsb<StalledUnit>*>(NewUsb<StalledUnit>("tp-1-1", new Implcfg(model, "fake"), model));
    pl().PLNew(nullptr);
  }
  ~Stalled() { handle->close(); }
  pipeline::PlBase& pl() { return *handle; }
  BaseImpl& impl() { return *handle; }
  ICam& cam() { return *handle; }
  Model model;
  ImplUsb<StalledUnit>* handle;
};

TEST(HandleNoFrame, TurnedOnWhileStreamingTheTimeOutRaisesItsEventInThatRun) {
  Stalled f;
  static std::atomic<int> noFrame{0};
  noFrame = 0;
  ASSERT_EQ(f.cam().start(
                nullptr, nullptr, nullptr, nullptr,
                [](unsigned event, void*) {
                  if (event == kNoFrameEvent) ++noFrame;
                },
                nullptr, nullptr),
            kOk);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(noFrame.load(), 0) << "off at the start";
  f.impl().options.noFrameTimeout.store(500);
  for (int i = 0; i < 300 && noFrame.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  f.cam().stop(false);
  EXPECT_GT(noFrame.load(), 0);
}

TEST(HandleNoFrame, TheAutomaticTimeOutFollowsTheExposureOfTheMoment) {
  Stalled f;
  f.impl().options.noFrameTimeout.store(1);
  for (const unsigned asked : {10000u, 1000000u}) {
    ASSERT_EQ(f.cam().put_ExpoTime(asked), kOk);
    unsigned exposure = 0;
    ASSERT_EQ(f.cam().get_ExpoTime(&exposure), kOk);
    EXPECT_EQ(f.impl().noFrameTimeoutMs(0), 2000 + 2 * exposure / 1000) << asked;
  }
  f.impl().options.noFrameTimeout.store(0);
  EXPECT_EQ(f.impl().noFrameTimeoutMs(2020), 0u) << "off, whatever it was at the start";
}

}  // namespace
}  // namespace kov::device::testing
