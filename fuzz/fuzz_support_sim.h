// What the targets that reach a device through the simulated bus share: the camera
// they plug, a handle over it, and a count of one event of that handle.
#pragma once

#include <kovsim/sim.h>
#include <kovsim/tavod.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "fuzz/fuzz_support.h"
#include "kovalinder.h"

namespace kov::fuzz {

// A camera with device events, still output and a settings block, on port 1 of bus 1.
inline constexpr uint16_t kSimVendor = 0x0547;
inline constexpr uint16_t kSimProduct = 0x1473;
inline constexpr const char* kSimId = "usb-0547-1473-1-1";

// Plugs the camera, without noise so that its frames cost less; any failure breaks
// the run.
inline std::shared_ptr<kovsim::SimTavoD> PlugSimCamera() {
  kovsim::UnplugAll();
  auto camera = std::dynamic_pointer_cast<kovsim::SimTavoD>(kovsim::MakeDevice(kSimVendor, kSimProduct));
  if (!camera) Broken();
  camera->setNoise(false);
  if (!kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}})) Broken();
  return camera;
}

// A handle through the exports over the plugged camera, opened without the camera's
// handshake ("fake").
inline KovalinderHandle OpenSimCamera() {
  const KovalinderHandle handle = Kovalinder_Open((std::string(kSimId) + ";fake").c_str());
  if (!handle) Broken();
  return handle;
}

// Counts one event of a handle, for a target that waits for it.
template <unsigned kEvent>
class EventCount {
 public:
  static void Callback(unsigned event, void* context) {
    if (event != kEvent) return;
    auto* self = static_cast<EventCount*>(context);
    {
      std::lock_guard lock(self->mutex_);
      ++self->count_;
    }
    self->cv_.notify_all();
  }
  uint64_t count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  // Whether the count passes `seen` within `timeout`.
  bool waitPast(uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return count_ > seen; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t count_ = 0;
};

}  // namespace kov::fuzz
