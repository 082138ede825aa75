// The frame-rate limit through the exports, over a simulated MiroA that sends frames as
// fast as they are read: the "framerate" switch turns the limiter off, so that frames
// come faster than the limit, and on again, so that they keep it.
#include <gtest/gtest.h>

#include <kovsim/sim.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "api/exports_fixture.h"
#include "api/one_camera_fixture.h"
#include "kovalinder.h"
#include "test_time.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kOptionFrameRate = 0x11;
constexpr int kLimit = 1;  // frames per second

// Counts the frames a push stream delivers.
struct Frames {
  std::mutex mutex;
  std::condition_variable cv;
  unsigned count = 0;

  static void Data(const void* data, const KovalinderFrameInfoV4*, int still, void* ctx) {
    if (data == nullptr || still != 0) return;
    auto* self = static_cast<Frames*>(ctx);
    {
      std::lock_guard lock(self->mutex);
      ++self->count;
    }
    self->cv.notify_all();
  }
  bool waitFor(unsigned n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kov::testing::Patient(limit), [&] { return count >= n; });
  }
  unsigned now() {
    std::lock_guard lock(mutex);
    return count;
  }
};

using FrameRateLimiter = kov::testing::OneCameraTest;

TEST_F(FrameRateLimiter, SwitchedOffDeliversAboveTheLimitAndBackOnKeepsIt) {
  const kov::testing::Handle handle(Kovalinder_Open(nullptr));
  const KovalinderHandle h = handle.h;
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_AutoExpoEnable(h, 0), 0);
  ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, 320, 240), 0);
  ASSERT_EQ(Kovalinder_put_Option(h, kOptionFrameRate, kLimit), 0);
  // The switch is the handle's: set before the start, it holds for the run.
  ASSERT_EQ(Kovalinder_writePtr(h, "framerate", 1, nullptr), 0);
  Frames frames;
  ASSERT_EQ(Kovalinder_StartPushModeV4(h, &Frames::Data, &frames, nullptr, nullptr), 0);

  // Ten frames sooner than the limit would let seven through.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(frames.waitFor(10, 30s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s) << "the limiter held frames back while off";

  // Back on: a few seconds pass about as many frames as the limit allows.
  ASSERT_EQ(Kovalinder_writePtr(h, "framerate", 0, nullptr), 0);
  const unsigned before = frames.now();
  std::this_thread::sleep_for(3s);
  EXPECT_LE(frames.now() - before, unsigned{3 * kLimit + 3});
  EXPECT_EQ(Kovalinder_Stop(h), 0);
}

}  // namespace
