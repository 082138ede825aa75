/*
 * Routes event codes to the application, either on the posting thread or through a queue that the
 * callback thread empties. The targets are read without the lock, so configure must finish before
 * any thread posts.
 */
#include "device/stream_events.h"

#include "base/log.h"
#include "kovalinder.h"

namespace kov::device {

void EventRouter::configure(const EventTargets& targets, bool callbackThread) {
  std::lock_guard lock(mutex_);
  targets_ = targets;
  // Codes left from an earlier run must not reach the new targets.
  queue_.clear();
  event_.reset();
  threaded_.store(callbackThread && targets.any(), std::memory_order_release);
  images_ = 0;
  stills_ = 0;
}

void EventRouter::post(uint32_t code, uint32_t length, const void* data) {
  if (code == KOVALINDER_EVENT_STILL_IMAGE) {
    const uint32_t n = ++stills_;
    KOV_LOG(Debug, "%s: evt = 0x%x(still), cnt = %u", "EvtCallback", code, n);
  } else if (code == KOVALINDER_EVENT_IMAGE) {
    const uint32_t n = ++images_;
    KOV_LOG(Debug, "%s: evt = 0x%x(image), cnt = %u", "EvtCallback", code, n);
  } else {
    KOV_LOG(Debug, "%s: evt = 0x%x, len = %u", "EvtCallback", code, length);
  }
  // The extended callback is called at once even with a callback thread, since the queue carries
  // codes only and would lose the data.
  if (targets_.extended != nullptr) {
    targets_.extended(code, data, length, targets_.ctx);
  } else if (threaded_.load(std::memory_order_acquire)) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(code);
    }
    event_.set();
  } else if (targets_.plain != nullptr) {
    targets_.plain(code, targets_.ctx);
  }
}

bool EventRouter::popEvent() {
  uint32_t code = 0;
  {
    // The lock ends before the callback runs, so a callback that leads to another post does not
    // deadlock.
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return false;
    code = queue_.front();
    queue_.pop_front();
  }
  if (targets_.plain != nullptr) {
    targets_.plain(code, targets_.ctx);
  } else if (targets_.extended != nullptr) {
    targets_.extended(code, nullptr, 0, targets_.ctx);
  }
  return true;
}

void EventRouter::runCallbackThread(const std::atomic<bool>& running, const std::atomic<bool>& silenced) {
  while (running.load(std::memory_order_acquire) && !silenced.load(std::memory_order_acquire)) {
    if (!popEvent()) event_.wait();
  }
  // The silenced flag is checked before each delivery, so a callback that sets it is the last.
  while (!silenced.load(std::memory_order_acquire) && popEvent()) {
  }
}

}  // namespace kov::device
