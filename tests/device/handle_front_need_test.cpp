// A device that keeps front buffers for itself gets them on top of the front queue's
// length, and in raw mode on top of the backs too, which stand for the fronts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "device/handle_fixture.h"

namespace kov::device::testing {
namespace {

using kov::testing::MakeColorModel;

constexpr uint32_t kNeed = 3;

struct NeedyUnit : TestUnit {
  using TestUnit::TestUnit;
  uint32_t GetFrontNeed() override { return kNeed; }
  // No frame comes: the grab thread keeps asking.
  int DataProcess(pipeline::FrontBuffer*, uint32_t, uint32_t, const std::atomic<bool>*) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  }
};

TEST(HandleFrontNeed, TheDevicesOwnFrontsComeOnTopOfTheQueues) {
  for (const bool raw : {false, true}) {
    const Model model = MakeColorModel();
    auto* handle = static_cast<ImplUsb<NeedyUnit>*>(NewUsb<NeedyUnit>("tp-1-1", new Implcfg(model, "fake"), model));
    ASSERT_NE(handle, nullptr);
    BaseImpl& impl = *handle;
    impl.cfg()->raw = raw ? 1 : 0;
    ASSERT_EQ(handle->start(
                  nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr),
              kOk);
    Stream& stream = impl.stream();
    const uint32_t fronts = kNeed + stream.frontLength() + (raw ? stream.backLength() : 0);
    EXPECT_EQ(stream.frontCount(), fronts) << "raw " << raw;
    EXPECT_EQ(stream.backCount(), raw ? fronts : stream.backLength()) << "raw " << raw;
    handle->close();
  }
}

}  // namespace
}  // namespace kov::device::testing
