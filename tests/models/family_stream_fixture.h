// One table for every camera class: a row names the simulated camera, its record and
// its driver, its full-depth format and two small regions. The test over a row opens
// a handle on the simulated camera, takes raw frames and compares their samples with
// what the camera rendered: at 8 bits in the first region, then in the second region
// and at full depth, both changed while the stream runs.
//
// A family adds its rows in its own file:
//   class TavoXStream : public FamilyStream {};
//   TEST_P(TavoXStream, StreamsBothDepthsAndFollowsChanges) { StreamAndChange(); }
//   INSTANTIATE_TEST_SUITE_P(Classes, TavoXStream, ::testing::ValuesIn(kRows), RowName);
#pragma once

#include <gtest/gtest.h>
#include <kovsim/sensor_camera.h>
#include <kovsim/sim.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/frame_info.h"
#include "base/model.h"
#include "device/base_impl.h"
#include "models/drivers.h"
#include "pipeline/pl_base.h"
#include "store/implcfg.h"
#include "test_time.h"

namespace kov::models::testing {

struct StreamRegion {
  uint32_t x, y, width, height;
};

struct StreamRow {
  const char* name;  // the test's name for the row
  uint16_t product;
  std::function<Model()> record;  // the model record as the table registers it
  CameraFactory factory;
  uint8_t wideFormat;  // the class's full-depth raw format
  StreamRegion first, second;
};

inline std::string RowName(const ::testing::TestParamInfo<StreamRow>& info) { return info.param.name; }

class FamilyStream : public ::testing::TestWithParam<StreamRow> {
 protected:
  struct Events {
    std::mutex mutex;
    std::condition_variable cv;
    size_t images = 0;
    size_t stills = 0;
    static void Callback(unsigned e, void* ctx) {
      auto* self = static_cast<Events*>(ctx);
      if (e != KOVALINDER_EVENT_IMAGE && e != KOVALINDER_EVENT_STILL_IMAGE) return;
      {
        std::lock_guard lock(self->mutex);
        ++(e == KOVALINDER_EVENT_IMAGE ? self->images : self->stills);
      }
      self->cv.notify_all();
    }
    bool waitFor(size_t n) {
      std::unique_lock lock(mutex);
      return cv.wait_for(lock, kov::testing::Patient(std::chrono::seconds(30)), [&] { return images >= n; });
    }
    bool waitForStill(std::chrono::milliseconds limit) {
      std::unique_lock lock(mutex);
      return cv.wait_for(lock, kov::testing::Patient(limit), [&] { return stills > 0; });
    }
  };

  void TearDown() override {
    if (handle) handle->close();
    kovsim::UnplugAll();
  }

  void Open(const StreamRow& row) {
    kovsim::UnplugAll();
    model = row.record();
    // The camera renders each setup once and sends copies: a full frame of the wide
    // formats costs seconds to render in an instrumented build.
    setenv("KOVALINDER_SIM_PRERENDER", "1", 1);
    camera = std::dynamic_pointer_cast<kovsim::SimSensorCamera>(kovsim::MakeDevice(0x0547, row.product));
    unsetenv("KOVALINDER_SIM_PRERENDER");
    ASSERT_TRUE(camera) << "no simulated camera for the product";
    camera->setPaced(false);
    camera->setNoise(false);
    ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
    char id[32];
    std::snprintf(id, sizeof id, "usb-0547-%04x-1-1", row.product);
    handle = row.factory(id, new Implcfg(model, ""), model);
    ASSERT_NE(handle, nullptr);
    impl().cfg()->raw = 1;
  }

  device::BaseImpl& impl() { return *dynamic_cast<device::BaseImpl*>(handle); }
  pipeline::PlBase& front() { return *impl().pl(); }

  Status Start() { return handle->start(nullptr, nullptr, nullptr, nullptr, &Events::Callback, nullptr, &events); }

  // The stream's pixel format changed while it runs.
  Status SwitchFormat(uint8_t format) {
    return impl().stream().restart([&] {
      front().PutPixelFormat(format, true);
      return kOk;
    });
  }

  // A raw frame of the region's size, pulled after `skip` others (frames of an older
  // setting may still be queued, and on a busy machine the camera sends several of
  // them while the change goes out).
  std::vector<uint8_t> PullRaw(const StreamRegion& r, FrameInfo& info, int skip = 2) {
    constexpr int kFramesLookedAt = 64;
    std::vector<uint8_t> raw(size_t{model.maxWidth} * model.maxHeight * 2);
    Status s = kOk;
    for (int i = 0; i < kFramesLookedAt; ++i) {
      if (!events.waitFor(++pulled)) {
        ADD_FAILURE() << "no frame event";
        return {};
      }
      if (s = handle->pull_image(0, raw.data(), 0, 0, &info); s != kOk) continue;
      if (info.width == r.width && info.height == r.height && --skip < 0) return raw;
    }
    ADD_FAILURE() << "no frame of " << r.width << " x " << r.height << ", last " << info.width << " x " << info.height
                  << ", status 0x" << std::hex << static_cast<uint32_t>(s);
    return {};
  }

  // Samples of a pulled region that differ from what the camera rendered for its last
  // frame; the frame's first sample is at (frame.x, frame.y) of the read-out.
  int WrongSamples(const std::vector<uint8_t>& raw, const StreamRegion& r, bool wide) {
    const auto frame = camera->lastFrame();
    if (!frame || raw.empty()) return -1;
    int wrong = 0;
    for (uint32_t y = 0; y < r.height; y += 5)
      for (uint32_t x = 0; x < r.width; x += 3) {
        const uint32_t want = kovsim::ExpectedSample(*frame, r.x + x - frame->x, r.y + y - frame->y);
        const size_t i = size_t{y} * r.width + x;
        const uint32_t got = wide ? uint32_t{raw[2 * i]} | uint32_t{raw[2 * i + 1]} << 8 : raw[i];
        if (got != want && ++wrong <= 3)
          ADD_FAILURE() << "sample (" << x << ", " << y << "): " << got << ", rendered " << want;
      }
    return wrong;
  }

  // A still of the stream, taken in the region; images are pulled meanwhile, since a
  // still waits for a buffer as they do.
  void ExpectStill(const StreamRegion& r) {
    ASSERT_EQ(handle->snap(0, 1, 0, 0, nullptr), kOk);
    bool still = false;
    FrameInfo info{};
    std::vector<uint8_t> image(size_t{model.maxWidth} * model.maxHeight * 2);
    for (int i = 0; i < 50 && !still; ++i) {
      still = events.waitForStill(std::chrono::milliseconds(200));
      if (!still && events.waitFor(pulled + 1)) {
        ++pulled;
        handle->pull_image(0, image.data(), 0, 0, &info);
      }
    }
    ASSERT_TRUE(still) << "no still";
    ASSERT_EQ(handle->pull_stillimage(0, image.data(), 0, 0, &info), kOk);
    EXPECT_EQ(info.width, r.width);
    EXPECT_EQ(info.height, r.height);
  }

  void ExpectRegion(const StreamRegion& r, bool wide) {
    FrameInfo info{};
    const std::vector<uint8_t> raw = PullRaw(r, info);
    ASSERT_FALSE(raw.empty());
    const auto frame = camera->lastFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->bytesPerSample, wide ? 2u : 1u);
    EXPECT_EQ(WrongSamples(raw, r, wide), 0);
  }

  // The one test of a row.
  void StreamAndChange() {
    const StreamRow& row = GetParam();
    Open(row);
    ASSERT_EQ(handle->put_Roi(row.first.x, row.first.y, row.first.width, row.first.height), kOk);
    ASSERT_EQ(Start(), kOk);
    ASSERT_EQ(handle->put_AutoExpoEnable(0), kOk);
    ExpectRegion(row.first, false);
    ASSERT_EQ(handle->put_Roi(row.second.x, row.second.y, row.second.width, row.second.height), kOk);
    ExpectRegion(row.second, false);
    ASSERT_EQ(SwitchFormat(row.wideFormat), kOk);
    ExpectRegion(row.second, true);
  }

  Model model;
  std::shared_ptr<kovsim::SimSensorCamera> camera;
  ICam* handle = nullptr;
  Events events;
  size_t pulled = 0;
};

}  // namespace kov::models::testing
