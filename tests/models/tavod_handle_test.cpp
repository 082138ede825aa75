// A handle over the V4 TavoD camera: stills at another resolution while video
// streams, device events from the camera's event pipe, and the IO lines.
#include <gtest/gtest.h>

#include <optional>

#include <kovsim/sim.h>
#include <kovsim/tavod.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include "device/base_impl.h"
#include "device/impl_usb.h"
#include "models/tavod.h"
#include "models/tavod_model.h"
#include "settings/option_table.h"
#include "store/implcfg.h"
#include "test_time.h"

namespace kov::models::testing {
namespace {

using namespace std::chrono_literals;

struct Events {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<unsigned> seen;
  bool waitFor(unsigned e, size_t count = 1, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kov::testing::Patient(limit),
                       [&] { return std::count(seen.begin(), seen.end(), e) >= std::ptrdiff_t(count); });
  }
  static void Callback(unsigned e, void* ctx) {
    auto* self = static_cast<Events*>(ctx);
    {
      std::lock_guard lock(self->mutex);
      self->seen.push_back(e);
    }
    self->cv.notify_all();
  }
};

class TavoDCV4Handle : public ::testing::Test {
 protected:
  void TearDown() override {
    if (handle) handle->close();
    kovsim::UnplugAll();
  }

  void Open(uint8_t ioLines = 0, const std::string& settings = "") {
    kovsim::UnplugAll();
    model = TavoDModel(0x1473, ioLines);
    camera = std::dynamic_pointer_cast<kovsim::SimTavoD>(kovsim::MakeDevice(0x0547, 0x1473));
    ASSERT_TRUE(camera);
    camera->setPaced(false);
    camera->setNoise(false);
    ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
    handle = device::NewUsb<CTavoDCV4>("usb-0547-1473-1-1", new Implcfg(model, settings.c_str()), model);
    ASSERT_NE(handle, nullptr);
    impl().cfg()->raw = 1;
  }
  device::BaseImpl& impl() { return *dynamic_cast<device::BaseImpl*>(handle); }
  Status Start() { return handle->start(nullptr, nullptr, nullptr, nullptr, &Events::Callback, nullptr, &events); }

  // Pulls images until one of the size comes.
  bool PullSized(uint32_t width, uint32_t height) {
    std::vector<uint8_t> raw(size_t{model.maxWidth} * model.maxHeight * 2);
    for (size_t i = 1; i <= 20; ++i) {
      if (!events.waitFor(KOVALINDER_EVENT_IMAGE, ++pulled)) return false;
      FrameInfo info{};
      if (handle->pull_image(0, raw.data(), 0, 0, &info) == kOk && info.width == width && info.height == height)
        return true;
    }
    return false;
  }

  Model model;
  std::shared_ptr<kovsim::SimTavoD> camera;
  ICam* handle = nullptr;
  Events events;
  size_t pulled = 0;
};

// The still switches the camera to the binned resolution for its frame and back to
// the stream's region afterwards, and the video goes on.
TEST_F(TavoDCV4Handle, StillAtAnotherResolutionThenVideoResumes) {
  Open();
  ASSERT_EQ(handle->put_Roi(96, 60, 432, 300), kOk);
  ASSERT_EQ(Start(), kOk);
  ASSERT_EQ(handle->put_AutoExpoEnable(0), kOk);
  ASSERT_TRUE(PullSized(432, 300));

  ASSERT_EQ(handle->snap(2, 1, 1, 0, nullptr), kOk);
  ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_STILL_IMAGE));
  std::vector<uint8_t> still(size_t{2640} * 1976 * 2);
  FrameInfo info{};
  ASSERT_EQ(handle->pull_stillimage(0, still.data(), 0, 0, &info), kOk);
  EXPECT_EQ(info.width, 2640u);
  EXPECT_EQ(info.height, 1976u);
  // The frame behind it was read 2 x 2 binned, and carried the trailer's number.
  EXPECT_NE(info.flag & kFrameSeqValid, 0u);

  // A video frame queued before the still may come first; the camera goes back to
  // the stream's region within a few frames.
  std::optional<kovsim::SceneFrame> frame;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(PullSized(432, 300));
    frame = camera->lastFrame();
    if (frame && frame->bin == 1) break;
  }
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->bin, 1u);
  EXPECT_EQ(frame->width, 432u);
}

// A processed still is made at the still's resolution into the depth asked for.
TEST_F(TavoDCV4Handle, ProcessedStillTakesTheStillsSize) {
  Open();
  impl().cfg()->raw = 0;
  ASSERT_EQ(handle->put_Roi(96, 60, 432, 300), kOk);
  ASSERT_EQ(Start(), kOk);
  ASSERT_EQ(handle->put_AutoExpoEnable(0), kOk);
  ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_IMAGE));
  ASSERT_EQ(handle->snap(3, 1, 0, 0, nullptr), kOk);
  ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_STILL_IMAGE));
  std::vector<uint8_t> still(size_t{1760} * 1316 * 3);
  FrameInfo info{};
  ASSERT_EQ(handle->pull_stillimage(0, still.data(), 24, 0, &info), kOk);
  EXPECT_EQ(info.width, 1760u);
  EXPECT_EQ(info.height, 1316u);
  // The scene's gradient reaches the picture: not all one value.
  const auto [lo, hi] = std::minmax_element(still.begin(), still.end());
  EXPECT_GT(*hi, *lo);
}

TEST_F(TavoDCV4Handle, DeviceEventsArriveFromTheEventPipe) {
  Open();
  impl().options.deviceEvents.store(1);
  ASSERT_EQ(Start(), kOk);
  camera->queueEvent({1, 0x10, 0, 0, 0});
  camera->queueEvent({2, 0x10, 0, 0, 0});
  EXPECT_TRUE(events.waitFor(KOVALINDER_EVENT_EXPOSURE_START));
  EXPECT_TRUE(events.waitFor(KOVALINDER_EVENT_EXPOSURE_STOP));
}

// The stop feeds the event pipe itself (pipe 2), the one request that ends the
// event thread's pending read on the camera.
TEST_F(TavoDCV4Handle, AStopFeedsTheEventPipeToEndItsPendingRead) {
  Open();
  impl().options.deviceEvents.store(1);
  ASSERT_EQ(Start(), kOk);
  camera->queueEvent({1, 0x10, 0, 0, 0});
  ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_EXPOSURE_START));
  camera->clearRequests();
  handle->stop(false);
  std::vector<uint16_t> feeds;
  for (const kovsim::Request& r : camera->requests())
    if (!r.in && r.code == 0x36) feeds.push_back(r.value);
  EXPECT_EQ(feeds, std::vector<uint16_t>{2});
}

// The shipped record has no IO lines; a record with four reaches the camera's.
TEST_F(TavoDCV4Handle, IoLinesReachTheCameraWhenTheRecordHasThem) {
  Open();
  EXPECT_EQ(handle->IoControl(0, 14, 2, nullptr), kNotImplemented);
  handle->close();
  handle = nullptr;

  Open(4);
  ASSERT_EQ(handle->IoControl(0, 14, 2, nullptr), kOk);
  EXPECT_EQ(camera->written(0xEC01).value_or(0), 2);
  auto* usb = dynamic_cast<transport::CUsb*>(handle);
  ASSERT_NE(usb, nullptr);
  EXPECT_EQ(usb->triggerSource.load(), 2);
  // Keeping a trigger source stores it without a request.
  auto* io = dynamic_cast<transport::CIo*>(handle);
  ASSERT_NE(io, nullptr);
  camera->clearRequests();
  ASSERT_EQ(io->bKeepTriggerSource(5), kOk);
  EXPECT_EQ(usb->triggerSource.load(), 5);
  EXPECT_TRUE(camera->requests().empty());
}

// The stored trigger source comes back at open as the device's own, with no register
// write; with `god` the line settings leave it out, so nothing writes it at all.
TEST_F(TavoDCV4Handle, TheStoredTriggerSourceIsKeptAtOpenWithoutARegisterWrite) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("kov-trigger-source-" + std::to_string(::getpid()) + ".ini")).string();
  { std::ofstream(path) << "Io0x14=3\n"; }
  settings::InstallOptionTable();  // the library's start-up installs the settings layer
  Open(4, "ini=" + path + ";god=1");
  auto* usb = dynamic_cast<transport::CUsb*>(handle);
  ASSERT_NE(usb, nullptr);
  EXPECT_EQ(usb->triggerSource.load(), 3);
  EXPECT_FALSE(camera->written(0xEC01).has_value());
  handle->close();
  handle = nullptr;
  std::filesystem::remove(path);
}

// With auto exposure off, streaming posts no exposure-changed event. A still at
// another resolution re-sends exposure and gain (each forced push notifies); those
// notifications end with the still.
TEST_F(TavoDCV4Handle, ExposureEventsStopWithAutoExposureOffAndAfterAStill) {
  Open();
  ASSERT_EQ(handle->put_Roi(96, 60, 432, 300), kOk);
  ASSERT_EQ(Start(), kOk);
  ASSERT_EQ(handle->put_AutoExpoEnable(0), kOk);
  ASSERT_TRUE(PullSized(432, 300));
  const auto exposureEvents = [&] {
    std::lock_guard lock(events.mutex);
    return std::count(events.seen.begin(), events.seen.end(), unsigned{KOVALINDER_EVENT_EXPOSURE_CHANGED});
  };
  const auto before = exposureEvents();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(PullSized(432, 300));
  EXPECT_EQ(exposureEvents(), before);

  ASSERT_EQ(handle->snap(2, 1, 1, 0, nullptr), kOk);
  ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_STILL_IMAGE));
  // Frames queued before the still may come first; then video runs on without events.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(PullSized(432, 300));
  const auto afterStill = exposureEvents();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(PullSized(432, 300));
  EXPECT_EQ(exposureEvents(), afterStill);
}

}  // namespace
}  // namespace kov::models::testing
