// The fixture of the end-to-end tests of a MiroA camera: a simulated camera plugged
// into the bus, a handle opened over it, frame events counted and pictures pulled.
#pragma once

#include <gtest/gtest.h>
#include <kovsim/miroa.h>
#include <kovsim/sim.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/impl_usb.h"
#include "models/miroa.h"
#include "models/miroa_model.h"
#include "pipeline/pl_base.h"
#include "store/implcfg.h"
#include "test_time.h"

namespace kov::models::testing {

using namespace std::chrono_literals;

using namespace std::chrono_literals;

inline constexpr uint16_t kProduct = 0x115A;
inline constexpr const char* kId = "usb-0547-115a-1-1";

// Events counted and waited for.
struct Events {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<unsigned> seen;
  void add(unsigned e) {
    {
      std::lock_guard lock(mutex);
      seen.push_back(e);
    }
    cv.notify_all();
  }
  bool waitFor(unsigned e, size_t count = 1, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kov::testing::Patient(limit),
                       [&] { return std::count(seen.begin(), seen.end(), e) >= std::ptrdiff_t(count); });
  }
  static void Callback(unsigned e, void* ctx) { static_cast<Events*>(ctx)->add(e); }
};

// An RGB picture as pulled.
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* at(uint32_t x, uint32_t y) const { return &rgb[(size_t{y} * width + x) * 3]; }
};

class FirstLight : public ::testing::Test {
 protected:
  void TearDown() override {
    if (handle) handle->close();
    kovsim::UnplugAll();
    unsetenv("KOVALINDER_SIM_SCENE");
  }

  void Plug() {
    kovsim::UnplugAll();
    camera = std::dynamic_pointer_cast<kovsim::SimMiroA>(kovsim::MakeDevice(0x0547, kProduct));
    ASSERT_TRUE(camera);
    camera->setPaced(false);
    camera->setNoise(false);
    ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
  }

  void Open() {
    Plug();
    handle = device::NewUsb<CMiroA>(kId, new Implcfg(model, ""), model);
    ASSERT_NE(handle, nullptr);
  }

  device::BaseImpl& impl() { return *dynamic_cast<device::BaseImpl*>(handle); }
  pipeline::PlBase& front() { return *impl().pl(); }

  Status StartPull() { return handle->start(nullptr, nullptr, nullptr, nullptr, &Events::Callback, nullptr, &events); }

  // Waits for a frame event and pulls the frame as 24-bit RGB. An event whose frame a
  // restart dropped finds nothing to pull: the next event is waited for then.
  Picture Pull() {
    Picture p;
    FrameInfo info{};
    p.rgb.assign(size_t{3040} * 2048 * 3, 0);
    Status s = kPending;
    for (int i = 0; i < 8 && s == kPending; ++i) {
      if (!events.waitFor(KOVALINDER_EVENT_IMAGE, ++pulled)) {
        ADD_FAILURE() << "no frame event";
        return p;
      }
      s = handle->pull_image(0, p.rgb.data(), 24, 0, &info);
    }
    EXPECT_EQ(s, kOk);
    p.width = info.width;
    p.height = info.height;
    p.rgb.resize(size_t{p.width} * p.height * 3);
    return p;
  }

  // Pulls until a frame of that size comes (frames of the old shape may still be queued).
  Picture PullSized(uint32_t width, uint32_t height) {
    Picture p;
    for (int i = 0; i < 6; ++i) {
      p = Pull();
      if (p.width == width && p.height == height) break;
    }
    return p;
  }

  Model model = testing::MiroAModel("MiroAC", 0x81484249, kProduct);
  std::shared_ptr<kovsim::SimMiroA> camera;
  ICam* handle = nullptr;
  Events events;
  size_t pulled = 0;
};

// The brightest and the median green of a picture.
inline std::pair<int, int> Spread(const Picture& p) {
  std::vector<uint8_t> g;
  g.reserve(size_t{p.width} * p.height);
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) g.push_back(p.at(x, y)[1]);
  if (g.empty()) return {0, 0};
  std::nth_element(g.begin(), g.begin() + g.size() / 2, g.end());
  const int median = g[g.size() / 2];
  return {*std::max_element(g.begin(), g.end()), median};
}

// A scene of four coloured quadrants of 64 pixels, tiled over the sensor: red top left,
// green top right, blue bottom left, white bottom right. The camera opened next sees it.
inline void UseQuadrantScene() {
  const std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "-firstlight_quadrants.ppm";
  {
    std::ofstream f(path, std::ios::binary);
    f << "P6\n128 128\n255\n";
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x) {
        const bool right = x >= 64, bottom = y >= 64;
        const uint8_t v = 110;  // well inside the range at the default exposure
        uint8_t rgb[3] = {0, 0, 0};
        if (!right && !bottom) rgb[0] = v;
        if (right && !bottom) rgb[1] = v;
        if (!right && bottom) rgb[2] = v;
        if (right && bottom) rgb[0] = rgb[1] = rgb[2] = v;
        f.write(reinterpret_cast<const char*>(rgb), 3);
      }
  }
  setenv("KOVALINDER_SIM_SCENE", path.c_str(), 1);
}

}  // namespace kov::models::testing
