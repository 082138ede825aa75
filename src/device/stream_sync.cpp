#include "device/stream_sync.h"

#include <chrono>

#include "base/clock.h"

namespace kov::device {

void AutoResetEvent::set() {
  {
    std::lock_guard lock(mutex_);
    state_ = 1;
  }
  cv_.notify_one();
}

void AutoResetEvent::reset() {
  std::lock_guard lock(mutex_);
  state_ = 0;
}

void AutoResetEvent::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return state_ >= 1; });
  state_ = 0;
}

bool AutoResetEvent::waitFor(uint32_t millis) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, std::chrono::milliseconds(millis), [this] { return state_ >= 1; })) return false;
  state_ = 0;
  return true;
}

void PauseGate::reset() {
  std::lock_guard lock(mutex_);
  holders_ = 0;
  parked_ = false;
  state_.store(kRun, std::memory_order_release);
}

bool PauseGate::pass() {
  const uint32_t state = state_.load(std::memory_order_acquire);
  if (state == kRun) return true;
  if (state == kStop) return false;
  std::unique_lock lock(mutex_);
  parked_ = true;
  cv_.notify_all();
  cv_.wait(lock, [this] { return state_.load(std::memory_order_relaxed) != kHold; });
  parked_ = false;
  cv_.notify_all();
  return state_.load(std::memory_order_relaxed) != kStop;
}

bool PauseGate::hold(const std::function<void()>& wake, const std::atomic<bool>* abandon) {
  std::unique_lock lock(mutex_);
  if (state_.load(std::memory_order_relaxed) == kStop) return false;
  ++holders_;
  state_.store(kHold, std::memory_order_release);
  const auto given_up = [&] {
    return state_.load(std::memory_order_relaxed) == kStop || (abandon != nullptr && abandon->load());
  };
  // The thread may sit in a wait that knows nothing of the gate: wake it until it parks.
  while (!parked_ && !given_up()) {
    lock.unlock();
    if (wake) wake();
    lock.lock();
    cv_.wait_for(lock, std::chrono::milliseconds(5), [&] { return parked_ || given_up(); });
  }
  if (!parked_ || state_.load(std::memory_order_relaxed) == kStop) {
    if (--holders_ == 0 && state_.load(std::memory_order_relaxed) == kHold) {
      state_.store(kRun, std::memory_order_release);
      cv_.notify_all();
    }
    return false;
  }
  return true;
}

void PauseGate::release() {
  {
    std::lock_guard lock(mutex_);
    if (holders_ > 0) --holders_;
    if (holders_ != 0 || state_.load(std::memory_order_relaxed) == kStop) return;
    state_.store(kRun, std::memory_order_release);
  }
  cv_.notify_all();
}

void PauseGate::stop() {
  {
    std::lock_guard lock(mutex_);
    state_.store(kStop, std::memory_order_release);
  }
  cv_.notify_all();
}

void TriggerWaiter::reset() {
  std::lock_guard lock(mutex_);
  word_ = 0;
}

void TriggerWaiter::arm() {
  std::lock_guard lock(mutex_);
  word_ = 1;
}

void TriggerWaiter::disarm() {
  std::lock_guard lock(mutex_);
  if (word_ == 1) word_ = 0;
}

bool TriggerWaiter::takeFrame() {
  {
    std::lock_guard lock(mutex_);
    if (word_ < 1) return false;
    word_ = 0;
  }
  cv_.notify_all();
  return true;
}

void TriggerWaiter::cancel() {
  {
    std::lock_guard lock(mutex_);
    word_ = -1;
  }
  cv_.notify_all();
}

TriggerWaiter::Outcome TriggerWaiter::wait(uint32_t millis) {
  std::unique_lock lock(mutex_);
  const auto done = [this] { return word_ < 1; };
  if (millis == 0xFFFFFFFFu) {
    cv_.wait(lock, done);
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(millis), done)) {
    word_ = 0;
    return kTimedOut;
  }
  return word_ < 0 ? kCancelled : kFrame;
}

int TriggerWaiter::word() const {
  std::lock_guard lock(mutex_);
  return word_;
}

}  // namespace kov::device
