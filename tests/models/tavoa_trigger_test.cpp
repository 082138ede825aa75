// A first-generation TavoA through its handle. The software trigger: nothing comes
// without a trigger, each trigger brings one frame, and a trigger of nothing brings
// none. Stills: the unit has still resolutions but cannot switch to one.
#include <gtest/gtest.h>

#include <kovsim/sim.h>
#include <kovsim/tavoa.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "device/base_impl.h"
#include "device/impl_usb.h"
#include "models/tavoa.h"
#include "models/tavoa_model.h"
#include "settings/option_table.h"
#include "store/implcfg.h"
#include "test_time.h"

namespace kov::models {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kTriggerModeOption = 0x0B;

// Counts image events for one run of the handle. The count is never reset, so every later wait is
// cumulative: after one trigger has brought its frame, a second frame means reach(2), not
// reach(1).
struct Images {
  std::mutex mutex;
  std::condition_variable cv;
  size_t count = 0;
  static void Callback(unsigned e, void* ctx) {
    auto* self = static_cast<Images*>(ctx);
    if (e != KOVALINDER_EVENT_IMAGE) return;
    {
      // The inner scope releases the mutex before the notify, so a woken waiter does not at once
      // block on it.
      std::lock_guard lock(self->mutex);
      ++self->count;
    }
    self->cv.notify_all();
  }
  // Whether `n` images have come within the time.
  bool reach(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping, so an image that came before this call still
    // counts. On timeout the result is false only if the count is still below `n`.
    return cv.wait_for(lock, limit, [&] { return count >= n; });
  }
};

TEST(TavoATrigger, EachTriggerBringsOneFrameAndATriggerOfNothingNone) {
  settings::InstallOptionTable();
  // The simulated bus outlives a test, and a failed ASSERT returns before the closing UnplugAll,
  // so each test also clears it first.
  kovsim::UnplugAll();
  constexpr uint16_t kProduct = 0x11FD;
  Model model = testing::TavoAModel("TavoAC", testing::kTavoAFirstColourUsb3, kProduct);
  auto camera = std::dynamic_pointer_cast<kovsim::SimTavoA>(kovsim::MakeDevice(0x0547, kProduct));
  ASSERT_TRUE(camera);
  camera->setPaced(false);
  camera->setNoise(false);
  ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
  // The id repeats what was plugged: vendor 0547, product 11fd, bus 1, port path 1. Change them
  // together.
  ICam* handle = device::NewUsb<CTavoAC>("usb-0547-11fd-1-1", new Implcfg(model, ""), model);
  ASSERT_NE(handle, nullptr);
  Images images;
  ASSERT_EQ(handle->put_eSize(3), kOk);  // 1360 x 720 keeps it quick
  // Set before start, so that no free-running frame can get into the count.
  ASSERT_EQ(handle->put_Option(kTriggerModeOption, 1), kOk);
  ASSERT_EQ(handle->start(nullptr, nullptr, nullptr, nullptr, &Images::Callback, nullptr, &images), kOk);

  // A wait that expects no frame spends its whole 300ms when it passes, while the waits for a
  // frame return as soon as it comes.
  EXPECT_FALSE(images.reach(1, 300ms)) << "a frame came without a trigger";
  ASSERT_EQ(handle->trigger(1), kOk);
  EXPECT_TRUE(images.reach(1, kov::testing::Patient(10s)));
  EXPECT_FALSE(images.reach(2, 300ms)) << "one trigger brought more than one frame";

  // Read from the camera side, so a frame that was made but never reached the callback would also
  // show.
  const uint32_t made = camera->framesMade();
  handle->trigger(0);
  EXPECT_FALSE(images.reach(2, 300ms)) << "a trigger of nothing brought a frame";
  EXPECT_EQ(camera->framesMade(), made);

  ASSERT_EQ(handle->trigger(1), kOk);
  EXPECT_TRUE(images.reach(2, kov::testing::Patient(10s)));
  // The callback holds the address of `images`, so the handle is closed while that local still
  // exists.
  handle->close();
  kovsim::UnplugAll();
}

// Its frames come only at the stream's resolution, so a snap at another one is
// refused, and the video and a snap at its own resolution go on.
TEST(TavoAStill, ASnapAtAnotherResolutionIsRefusedAndTheStreamGoesOn) {
  settings::InstallOptionTable();
  kovsim::UnplugAll();
  constexpr uint16_t kProduct = 0x11FD;
  Model model = testing::TavoAModel("TavoAC", testing::kTavoAFirstColourUsb3, kProduct);
  auto camera = std::dynamic_pointer_cast<kovsim::SimTavoA>(kovsim::MakeDevice(0x0547, kProduct));
  ASSERT_TRUE(camera);
  camera->setPaced(false);
  camera->setNoise(false);
  ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
  ICam* handle = device::NewUsb<CTavoAC>("usb-0547-11fd-1-1", new Implcfg(model, ""), model);
  ASSERT_NE(handle, nullptr);
  Images images;
  ASSERT_EQ(handle->put_eSize(3), kOk);
  ASSERT_EQ(handle->start(nullptr, nullptr, nullptr, nullptr, &Images::Callback, nullptr, &images), kOk);
  ASSERT_TRUE(images.reach(1, kov::testing::Patient(10s)));
  for (uint32_t other : {0u, 2u, 0xEEEEEEEEu})
    EXPECT_EQ(handle->snap(other, 1, 0, 255, nullptr), kNotImplemented) << other;
  // Room to spare: 1360 x 720 at 24 bits takes 2,937,600 bytes, and this holds 7,833,600.
  std::vector<uint8_t> image(size_t{1360} * 720 * 8);
  int pulled = 0;
  // A failed pull short-circuits and is retried, so `pulled` counts successes only and the third
  // ends the wait.
  EXPECT_TRUE(kov::testing::Eventually(
      [&] { return handle->pull_image(0, image.data(), 24, 0, nullptr) == kOk && ++pulled == 3; }, 10s))
      << "the video stopped";
  ASSERT_EQ(handle->snap(3, 1, 0, 255, nullptr), kOk);
  FrameInfo info{};
  EXPECT_TRUE(kov::testing::Eventually(
      [&] {
        // The video result is ignored here; only the still ends the wait. Both may share the
        // buffer because no pixels are checked.
        handle->pull_image(0, image.data(), 24, 0, nullptr);
        return handle->pull_stillimage(0, image.data(), 24, 0, &info) == kOk;
      },
      10s));
  EXPECT_EQ(info.width, 1360u);
  handle->close();
  kovsim::UnplugAll();
}

}  // namespace
}  // namespace kov::models
