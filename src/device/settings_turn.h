// A turn on a handle's settings: its store and its preset list. A load replaces the
// store and the list, so it takes the whole turn; every other call that reads or writes
// them (options and named features, exports, presets, the save of a stop, a region's
// record) shares it. The calls that one of these makes inside itself run in the turn it
// holds: a thread takes no second turn on the same handle.
//
// Shared turns never wait for each other, also while a whole one waits, so that a
// restart made in a shared turn and a call from the callback that the restart waits for
// both go on. A whole turn asked for on one of the stream's own threads is refused
// when it is not free at once (the holder may be a restart waiting for this thread).
#pragma once

#include <shared_mutex>

namespace kov::device {

class SettingsTurn {
 public:
  enum Kind { Shared, Whole };

  SettingsTurn(std::shared_mutex& mutex, Kind kind, bool onStreamThread = false) : mutex_(&mutex), outer_(held_) {
    for (const SettingsTurn* t = held_; t; t = t->outer_)
      if (t->mutex_ == mutex_ && t->taken_ != None) return;  // inside a turn of this thread
    if (kind == Shared) {
      mutex_->lock_shared();
      taken_ = Shared;
    } else if (!onStreamThread) {
      mutex_->lock();
      taken_ = Whole;
    } else if (mutex_->try_lock()) {
      taken_ = Whole;
    } else {
      refused_ = true;
      return;
    }
    held_ = this;
  }
  ~SettingsTurn() {
    if (taken_ == None) return;
    held_ = outer_;
    if (taken_ == Shared)
      mutex_->unlock_shared();
    else
      mutex_->unlock();
  }
  SettingsTurn(const SettingsTurn&) = delete;
  SettingsTurn& operator=(const SettingsTurn&) = delete;

  // The whole turn was not free on a thread of the stream.
  bool refused() const { return refused_; }

 private:
  static constexpr int None = -1;
  static inline thread_local const SettingsTurn* held_ = nullptr;
  std::shared_mutex* mutex_;
  const SettingsTurn* outer_;
  int taken_ = None;
  bool refused_ = false;
};

}  // namespace kov::device
