// An immutable value that writers replace whole and readers take a snapshot of.
//
// Readers copy the pointer and keep it as long as they like; writers build the next
// value aside and swap it in. A tiny mutex guards only the copy and the swap: the
// standard library's atomic shared pointer releases its inner lock with relaxed order
// on load, which leaves a reader's copy and the next writer unordered. The old value
// is released outside the lock, so a writer never frees a large table under it.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace kov {

template <class T>
class Published {
 public:
  using Ptr = std::shared_ptr<const T>;

  Published() = default;
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  Ptr load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void store(Ptr next) {
    {
      std::lock_guard lock(mutex_);
      value_.swap(next);
    }
    // next now holds the old value and is released here, outside the lock.
  }

 private:
  mutable std::mutex mutex_;
  Ptr value_;
};

}  // namespace kov
