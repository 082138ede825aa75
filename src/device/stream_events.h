// Event delivery of one run of the stream: every event of the handle goes through
// `post`, which calls the application at once or queues the code for the callback
// thread, so that the plain callback never runs on the grab or pipeline thread.
// The route is fixed before any thread of the run starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

#include "device/stream_sync.h"

namespace kov::device {

using EventCallback = void (*)(unsigned event, void* ctx);
using EventCallbackExt = void (*)(unsigned event, const void* data, unsigned length, void* ctx);

struct EventTargets {
  EventCallback plain = nullptr;
  EventCallbackExt extended = nullptr;
  void* ctx = nullptr;
  bool any() const { return plain != nullptr || extended != nullptr; }
};

class EventRouter {
 public:
  void configure(const EventTargets& targets, bool callbackThread);
  void post(uint32_t code, uint32_t length = 0, const void* data = nullptr);
  // True when `post` calls the application on the posting thread itself.
  bool callsOnPoster() const {
    return targets_.extended != nullptr || (targets_.plain != nullptr && !threaded_.load(std::memory_order_acquire));
  }
  // Delivers one queued event; false when none waited.
  bool popEvent();
  // The callback thread's loop: delivers while `running`, then what is left unless
  // `silenced` (the stream was stopped from inside a callback).
  void runCallbackThread(const std::atomic<bool>& running, const std::atomic<bool>& silenced);
  void wake() { event_.set(); }
  // After the callback thread has gone, events are delivered on the posting thread.
  void endThread() { threaded_.store(false, std::memory_order_release); }
  uint32_t imageCount() const { return images_.load(); }
  uint32_t stillCount() const { return stills_.load(); }

 private:
  EventTargets targets_{};
  std::atomic<bool> threaded_{false};
  std::mutex mutex_;
  std::deque<uint32_t> queue_;
  AutoResetEvent event_{0};
  std::atomic<uint32_t> images_{0}, stills_{0};
};

}  // namespace kov::device
