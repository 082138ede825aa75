// The synchronisation objects that the stream's threads share: an auto-reset event,
// the gate through which a control call holds a streaming thread, and the waiter of a
// synchronous trigger. Every wait has a predicate, and a stop wakes every wait and
// wins over any hold.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kov::device {

// A set with no waiter is remembered once; a wait consumes it.
class AutoResetEvent {
 public:
  explicit AutoResetEvent(int initial = 0) : state_(initial) {}
  void set();
  void reset();
  void wait();
  // Answers false when the time ran out before the event was set.
  bool waitFor(uint32_t millis);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int state_;
};

// A streaming thread passes its gate at the top of every loop pass. A control call
// holds the thread: the thread parks at its gate until every holder has let go. Holds
// are counted, so a still capture, a pause and a flush may hold the same thread at
// once. Stop ends every hold and every park.
class PauseGate {
 public:
  enum State : uint32_t { kRun = 0, kHold = 1, kStop = 2 };

  void reset();
  // The thread's side: parks while held. Answers false once the gate is stopped.
  bool pass();
  // The controller's side. `wake` is called until the thread is parked, so that it
  // leaves whatever wait it is in. Answers false when the gate is stopped (the thread
  // has ended or is ending); the caller then holds nothing.
  // It also gives up when `abandon` turns true (a close from inside a callback of the
  // thread it waits for).
  bool hold(const std::function<void()>& wake, const std::atomic<bool>* abandon = nullptr);
  void release();
  void stop();
  bool running() const { return state_.load(std::memory_order_acquire) == kRun; }
  bool stopped() const { return state_.load(std::memory_order_acquire) == kStop; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::atomic<uint32_t> state_{kRun};
  uint32_t holders_ = 0;
  bool parked_ = false;
};

// The waiter of a synchronous trigger: 0 idle, 1 armed, -1 cancelled.
class TriggerWaiter {
 public:
  enum Outcome { kFrame, kCancelled, kTimedOut };

  void reset();
  void arm();
  void disarm();  // back to idle when still armed
  // The pipeline thread's side: answers true (and wakes the waiter) when armed.
  bool takeFrame();
  void cancel();
  // Waits until a frame came, the waiter was cancelled or `millis` passed (0xFFFFFFFF:
  // no limit). A time-out disarms, so the next frame is announced as usual.
  Outcome wait(uint32_t millis);
  int word() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int word_ = 0;
};

}  // namespace kov::device
