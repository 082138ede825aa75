// The stream's buffer pools: fronts receive raw frames on the grab thread, backs hold
// processed images until the application pulls them, still buffers hold stills.
//
// Ownership: a pool owns every buffer it made, for as long as the pool lives. The pools
// belong to one run of the stream and live until its last thread has left, so a thread
// that is still inside an application callback never holds a freed buffer. A frame lent
// to the application when the stream stops leaves the pool with its memory (and its
// source front) and stays valid until it is given back or the handle closes.
//
// Locks: the front mutex guards the front lists and counts; the back mutex guards every
// back and still list and pairs with the back-freed condition. Events are set after the
// list mutex is released.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "device/stream_sync.h"
#include "pipeline/frame_buffers.h"

namespace kov::device {

// A data block with 64-byte alignment.
class AlignedBlock {
 public:
  AlignedBlock() = default;
  // Null when the memory cannot be had.
  static AlignedBlock make(size_t bytes, bool zero = false);
  uint8_t* get() const { return data_.get(); }
  size_t size() const { return size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0;
};

// A first-in first-out list of pointers kept in a ring of fixed size, so that a queue
// that moves forward takes no memory. It allocates only when reserved for more
// entries than it holds room for, or, should that not have been done, when full.
// Not locked: the pool that owns it guards it.
template <class T>
class PtrRing {
 public:
  // Room for at least `n` entries; keeps the entries and their order.
  void reserve(size_t n) {
    if (n <= slots_.size()) return;
    std::vector<T*> grown(n, nullptr);
    for (size_t i = 0; i < size_; ++i) grown[i] = (*this)[i];
    slots_.swap(grown);
    head_ = 0;
  }
  size_t capacity() const { return slots_.size(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The i-th entry from the front.
  T* operator[](size_t i) const { return slots_[(head_ + i) % slots_.size()]; }
  T* front() const { return slots_[head_]; }
  T* back() const { return (*this)[size_ - 1]; }
  void push_back(T* p) {
    makeRoom();
    slots_[(head_ + size_) % slots_.size()] = p;
    ++size_;
  }
  void push_front(T* p) {
    makeRoom();
    head_ = (head_ + slots_.size() - 1) % slots_.size();
    slots_[head_] = p;
    ++size_;
  }
  void pop_front() {
    head_ = (head_ + 1) % slots_.size();
    --size_;
  }
  void pop_back() { --size_; }
  // Removes the first entry equal to `p`, keeping the order of the rest.
  bool erase(T* p) {
    size_t i = 0;
    while (i < size_ && (*this)[i] != p) ++i;
    if (i == size_) return false;
    for (; i + 1 < size_; ++i) slots_[(head_ + i) % slots_.size()] = (*this)[i + 1];
    --size_;
    return true;
  }
  void clear() { head_ = size_ = 0; }

 private:
  void makeRoom() {
    if (size_ == slots_.size()) reserve(std::max<size_t>(4, 2 * slots_.size()));
  }

  std::vector<T*> slots_;
  size_t head_ = 0, size_ = 0;
};

struct Front : pipeline::FrontBuffer {
  AlignedBlock block;
};

struct Back {
  pipeline::BackBuffer out;  // data = buf0, data16 = buf1
  AlignedBlock buf0, buf1;
  Front* source = nullptr;             // the front whose data this back stands for (raw, stills)
  std::unique_ptr<Front> ownedSource;  // a still's own front, or a lent raw front after stop
  uint64_t tag = 0;
  uint32_t id = 0;
  uint8_t format = 0;
  uint8_t outputMode = 0;  // 0..5, or kRawOutput
  bool stillPool = false;
  bool rawStill = false;
  const uint8_t* rawData() const { return source != nullptr ? source->data : nullptr; }
  bool hasData() const { return buf0 || source != nullptr; }
};

// One new front of `bytes`; null without memory.
std::unique_ptr<Front> NewFront(size_t bytes, bool still = false);

class FrontPool {
 public:
  // Makes `count` fronts of `bytes`. Answers false (and keeps none) without memory.
  bool init(uint32_t count, size_t bytes, uint32_t wanted);
  size_t frontBytes() const { return bytes_; }

  // A free front, one more made while fewer than wanted exist. With `mayStealUsed` and
  // no free front, the oldest filled one is dropped for it (never the newest).
  Front* deqFree(bool mayStealUsed = false);
  // Takes a given front off the free list (a transport that asked for that one).
  bool takeFree(Front* front);
  // The transport's count of fronts it may still have: free ones and those that may be made.
  uint32_t available() const;
  bool owns(const pipeline::FrontBuffer* front) const;
  std::vector<Front*> freeFronts() const;
  // A transport that holds the free fronts itself gets every front that comes free.
  void handToDevice(std::function<void(std::vector<Front*>&)> give);
  // Queues a filled front; `latestOnly` first drops every waiting one.
  void enqUsed(Front* front, bool latestOnly);
  // The oldest filled front; `latestOnly` drops all but the newest first.
  Front* deqUsed(bool latestOnly);
  // Puts a front back at the head of the filled ones (a frame that found no back).
  void requeueUsed(Front* front);
  // A front goes back to the free list, or is freed while the pool is to shrink.
  void release(Front* front);
  // Moves every filled front to the free list; answers how many.
  uint32_t dropUsed();
  // A new length while streaming: frees free fronts at once and the rest as they come back.
  void resize(uint32_t wanted);
  // Hands a front over to a lent back at stop: the pool no longer frees it.
  std::unique_ptr<Front> detach(Front* front);

  uint32_t discards() const;
  uint32_t count() const;
  uint32_t freeCount() const;
  uint32_t usedCount() const;
  bool trimPending() const;

  AutoResetEvent frontFreed{1};
  AutoResetEvent frontUsed{0};

 private:
  bool removeLocked(Front* front);
  void logDiscards(const char* tag, uint32_t before);

  void give(std::vector<Front*>& freed);

  std::function<void(std::vector<Front*>&)> giveToDevice_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Front>> all_;
  // Each front is in at most one list, so the rings are sized to the pool.
  PtrRing<Front> free_;
  PtrRing<Front> used_;
  size_t bytes_ = 0;
  uint32_t wanted_ = 0;
  uint32_t discards_ = 0;
  bool trim_ = false;
};

// Sizes of the back and still buffers of one run.
struct BackSizes {
  size_t back0 = 0, back1 = 0;  // 0: raw mode, the back stands for its front
  size_t still0 = 0, still1 = 0, stillFront = 0;
};

class BackPool {
 public:
  explicit BackPool(std::atomic<uint32_t>* sequence) : sequence_(sequence) {}

  // Makes `count` backs; false without memory.
  bool init(uint32_t count, uint32_t wanted, const BackSizes& sizes);

  // A free back. Without one it recycles the oldest of two or more queued images
  // (unless `noSteal`), makes one more while fewer than wanted exist, or waits until
  // one comes back or `proceed` turns false. `overflow` tells of the first wait, and
  // `overflows` counts it as the wait begins, so that a reader sees a stalled pool.
  Back* deqBack(bool noSteal, const std::function<bool()>& proceed, bool* overflow,
                std::atomic<uint32_t>* overflows = nullptr);
  // A back goes back to its pool; the front it holds goes to `releaseFront`.
  void enqBack(Back* back, bool notify);
  void enqBackLocked(Back* back, bool notify);
  // Queues a finished image; in real time the waiting ones go back first.
  uint32_t queueImage(Back* back, bool realTime);
  void queueStill(Back* back);
  // Takes the oldest queued image or still; null when none.
  Back* take(bool still);
  // The oldest queued frame's information; false when none.
  bool peek(bool still, FrameInfo* info);
  void lend(Back* back);
  // Finds a lent frame by id and gives it back; false when not lent.
  bool giveBack(uint32_t id);
  // A still buffer from the still pool, or a new one.
  Back* takeStill();
  // The still buffer whose pipeline record this is; null when none of this pool.
  Back* findStill(const pipeline::BackBuffer* record) const;
  uint32_t dropQueued();
  void resize(uint32_t wanted);
  void wakeAll();
  void wakeOne();
  // At stop, first: every queued image and still goes back to its pool.
  void reset();
  // Lent backs that hold a front.
  uint32_t lentFronts() const;
  // At stop, last: hands out the lent buffers with their memory.
  std::vector<std::unique_ptr<Back>> finish(FrontPool& fronts);
  bool hasQueued(bool still) const;
  uint32_t count() const;

  std::function<void(Front*)> releaseFront;

 private:
  std::unique_ptr<Back> newBack();
  std::unique_ptr<Back> newStill();

  std::atomic<uint32_t>* sequence_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Back>> all_, stills_;
  // Each back is in at most one list: the rings are sized to their pool.
  PtrRing<Back> free_, queue_, stillFree_, stillQueue_;
  std::vector<Back*> lent_;
  BackSizes sizes_{};
  uint32_t wanted_ = 0;
  bool trim_ = false;
  bool overflowReported_ = false;
};

}  // namespace kov::device
