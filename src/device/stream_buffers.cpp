#include "device/stream_buffers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/log.h"

namespace kov::device {

AlignedBlock AlignedBlock::make(size_t bytes, bool zero) {
  AlignedBlock block;
  if (bytes == 0) return block;
  const size_t rounded = (bytes + 63) / 64 * 64;
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(64, rounded));
  if (p == nullptr) return block;
  if (zero) std::memset(p, 0, rounded);
  block.data_.reset(p);
  block.size_ = bytes;
  return block;
}

void AlignedBlock::Free::operator()(uint8_t* p) const { std::free(p); }

std::unique_ptr<Front> NewFront(size_t bytes, bool still) {
  auto front = std::make_unique<Front>();
  front->pixelFormat = 21;  // no format yet
  front->still = still ? 1 : 0;
  front->block = AlignedBlock::make(bytes);
  if (!front->block) {
    KOV_LOG(Error, "%s: oom, size = %u", "newFront", static_cast<unsigned>(bytes));
    return nullptr;
  }
  front->data = front->baseData = front->block.get();
  front->capacity = bytes;
  return front;
}

// ---- Fronts ----

bool FrontPool::init(uint32_t count, size_t bytes, uint32_t wanted) {
  std::lock_guard lock(mutex_);
  bytes_ = bytes;
  wanted_ = wanted;
  free_.reserve(std::max(count, wanted));
  used_.reserve(std::max(count, wanted));
  for (uint32_t i = 0; i < count; ++i) {
    auto front = NewFront(bytes);
    if (!front) {
      KOV_LOG(Error, "%s: oom, i = %d, size = %u", "initFront", static_cast<int>(i), static_cast<unsigned>(bytes));
      free_.clear();
      all_.clear();
      return false;
    }
    free_.push_back(front.get());
    all_.push_back(std::move(front));
  }
  return true;
}

void FrontPool::logDiscards(const char* tag, uint32_t before) {
  if (discards_ != before) KOV_LOG(Debug, "%s: front discard, %u, %u", tag, discards_ - before, discards_);
}

void FrontPool::handToDevice(std::function<void(std::vector<Front*>&)> give) { giveToDevice_ = std::move(give); }

void FrontPool::give(std::vector<Front*>& freed) {
  if (!freed.empty() && giveToDevice_) giveToDevice_(freed);
}

bool FrontPool::takeFree(Front* front) {
  std::lock_guard lock(mutex_);
  return free_.erase(front);
}

uint32_t FrontPool::available() const {
  std::lock_guard lock(mutex_);
  const auto more = all_.size() < wanted_ ? wanted_ - all_.size() : 0;
  return static_cast<uint32_t>(free_.size() + more);
}

std::vector<Front*> FrontPool::freeFronts() const {
  std::lock_guard lock(mutex_);
  std::vector<Front*> fronts;
  fronts.reserve(free_.size());
  for (size_t i = 0; i < free_.size(); ++i) fronts.push_back(free_[i]);
  return fronts;
}

bool FrontPool::owns(const pipeline::FrontBuffer* front) const {
  std::lock_guard lock(mutex_);
  return std::any_of(all_.begin(), all_.end(), [front](const auto& p) { return p.get() == front; });
}

Front* FrontPool::deqFree(bool mayStealUsed) {
  std::unique_lock lock(mutex_);
  const uint32_t before = discards_;
  if (free_.empty() && mayStealUsed && used_.size() >= 2) {
    free_.push_back(used_.front());
    used_.pop_front();
    ++discards_;
  }
  logDiscards("deqFreeFront", before);
  if (free_.empty() && all_.size() < wanted_) {
    auto front = NewFront(bytes_);
    if (front) {
      KOV_LOG(Debug, "%s: %p", "addFront", static_cast<void*>(front.get()));
      free_.push_back(front.get());
      all_.push_back(std::move(front));
    }
  }
  if (free_.empty()) return nullptr;
  Front* front = free_.front();
  free_.pop_front();
  return front;
}

void FrontPool::enqUsed(Front* front, bool latestOnly) {
  std::vector<Front*> freed;
  {
    std::lock_guard lock(mutex_);
    const uint32_t before = discards_;
    if (latestOnly) {
      while (!used_.empty()) {
        Front* old = used_.front();
        used_.pop_front();
        ++discards_;
        if (removeLocked(old)) continue;
        free_.push_back(old);
        if (giveToDevice_) freed.push_back(old);
      }
    }
    used_.push_back(front);
    logDiscards("enqUsedFront", before);
  }
  give(freed);
  frontFreed.set();  // the dropped ones are free again
  frontUsed.set();
}

Front* FrontPool::deqUsed(bool latestOnly) {
  std::vector<Front*> freed;
  Front* front = nullptr;
  bool dropped = false;
  {
    std::lock_guard lock(mutex_);
    const uint32_t before = discards_;
    while (latestOnly && used_.size() > 1) {
      Front* old = used_.front();
      used_.pop_front();
      ++discards_;
      dropped = true;
      if (removeLocked(old)) continue;
      free_.push_back(old);
      if (giveToDevice_) freed.push_back(old);
    }
    if (!used_.empty()) {
      front = used_.front();
      used_.pop_front();
    }
    logDiscards("deqUsedFront", before);
  }
  give(freed);
  if (dropped) frontFreed.set();
  return front;
}

void FrontPool::requeueUsed(Front* front) {
  {
    std::lock_guard lock(mutex_);
    if (removeLocked(front)) return;
    used_.push_front(front);
  }
  frontUsed.set();
}

bool FrontPool::removeLocked(Front* front) {
  if (!trim_) return false;
  if (all_.size() <= wanted_) {
    trim_ = false;
    KOV_LOG(Debug, "%s: trimFront = %s", "removeFront", "false");
    return false;
  }
  KOV_LOG(Debug, "%s: trim, frontNum = %u, newFront = %u", "removeFront", static_cast<unsigned>(all_.size() - 1),
          wanted_);
  auto it = std::find_if(all_.begin(), all_.end(), [front](const auto& p) { return p.get() == front; });
  if (it != all_.end()) all_.erase(it);
  return true;
}

void FrontPool::release(Front* front) {
  if (front == nullptr) return;
  {
    std::lock_guard lock(mutex_);
    if (removeLocked(front)) return;
    free_.push_back(front);
  }
  if (giveToDevice_) {
    std::vector<Front*> freed{front};
    give(freed);
    return;
  }
  frontFreed.set();
}

uint32_t FrontPool::dropUsed() {
  uint32_t n = 0;
  std::vector<Front*> freed;
  {
    std::lock_guard lock(mutex_);
    while (!used_.empty()) {
      Front* front = used_.front();
      used_.pop_front();
      ++n;
      if (removeLocked(front)) continue;
      free_.push_back(front);
      if (giveToDevice_) freed.push_back(front);
    }
  }
  give(freed);
  if (n != 0) frontFreed.set();
  return n;
}

void FrontPool::resize(uint32_t wanted) {
  std::lock_guard lock(mutex_);
  KOV_LOG(Debug, "%s: frontNum = %u, newFront = %u", "resizeFront", static_cast<unsigned>(all_.size()), wanted);
  const bool growing = wanted > wanted_;
  wanted_ = wanted;
  // Room for every front there may be, made now so that the stream takes no memory.
  free_.reserve(std::max<size_t>(all_.size(), wanted));
  used_.reserve(std::max<size_t>(all_.size(), wanted));
  if (growing) {
    frontFreed.set();  // the grab thread makes more on demand
    return;
  }
  uint32_t trimmed = 0;
  while (all_.size() > wanted_ && !free_.empty()) {
    Front* front = free_.back();
    free_.pop_back();
    auto it = std::find_if(all_.begin(), all_.end(), [front](const auto& p) { return p.get() == front; });
    if (it != all_.end()) all_.erase(it);
    ++trimmed;
  }
  trim_ = all_.size() > wanted_;
  KOV_LOG(Debug, "%s: trimNum = %u, newNum = %u, frontNum = %u, trimFront = %s", "trimFront", trimmed, wanted_,
          static_cast<unsigned>(all_.size()), trim_ ? "true" : "false");
}

std::unique_ptr<Front> FrontPool::detach(Front* front) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(all_.begin(), all_.end(), [front](const auto& p) { return p.get() == front; });
  if (it == all_.end()) return nullptr;
  auto owned = std::move(*it);
  all_.erase(it);
  return owned;
}

uint32_t FrontPool::discards() const {
  std::lock_guard lock(mutex_);
  return discards_;
}
uint32_t FrontPool::count() const {
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(all_.size());
}
uint32_t FrontPool::usedCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(used_.size());
}
uint32_t FrontPool::freeCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(free_.size());
}
bool FrontPool::trimPending() const {
  std::lock_guard lock(mutex_);
  return trim_;
}

// ---- Backs ----

std::unique_ptr<Back> BackPool::newBack() {
  auto back = std::make_unique<Back>();
  back->id = sequence_->fetch_add(1) + 1;
  if (sizes_.back0 != 0) {
    back->buf0 = AlignedBlock::make(sizes_.back0);
    if (!back->buf0) {
      KOV_LOG(Error, "%s: oom buf0", "newBack");
      return nullptr;
    }
    if (sizes_.back1 != 0) {
      back->buf1 = AlignedBlock::make(sizes_.back1);
      if (!back->buf1) {
        KOV_LOG(Error, "%s: oom buf1", "newBack");
        return nullptr;
      }
    }
  }
  back->out.data = back->buf0.get();
  back->out.capacity = back->buf0.size();
  back->out.data16 = back->buf1.get();
  back->out.capacity16 = back->buf1.size();
  return back;
}

std::unique_ptr<Back> BackPool::newStill() {
  auto back = std::make_unique<Back>();
  if (sizes_.still0 != 0) {
    back->buf0 = AlignedBlock::make(sizes_.still0, true);
    if (!back->buf0) {
      KOV_LOG(Error, "%s: oom, %u", "newStillbuffer", static_cast<unsigned>(sizes_.still0));
      return nullptr;
    }
    if (sizes_.still1 != 0) {
      back->buf1 = AlignedBlock::make(sizes_.still1, true);
      if (!back->buf1) {
        KOV_LOG(Error, "%s: oom, size = %u", "newStillbuffer", static_cast<unsigned>(sizes_.still1));
        return nullptr;
      }
    }
  }
  back->ownedSource = NewFront(sizes_.stillFront, true);
  if (!back->ownedSource) return nullptr;
  KOV_LOG(Debug, "%s: %p, size = %u", "newStillFront", static_cast<void*>(back->ownedSource.get()),
          static_cast<unsigned>(sizes_.stillFront));
  back->source = back->ownedSource.get();
  back->out.source = back->source;
  back->stillPool = true;
  back->id = sequence_->fetch_add(1) + 1;
  back->out.data = back->buf0.get();
  back->out.capacity = back->buf0.size();
  back->out.data16 = back->buf1.get();
  back->out.capacity16 = back->buf1.size();
  return back;
}

bool BackPool::init(uint32_t count, uint32_t wanted, const BackSizes& sizes) {
  std::lock_guard lock(mutex_);
  sizes_ = sizes;
  wanted_ = wanted;
  free_.reserve(std::max(count, wanted));
  queue_.reserve(std::max(count, wanted));
  KOV_LOG(Debug, "%s: backNum = %u, size = %u, %u", "initBack", count, static_cast<unsigned>(sizes.back0),
          static_cast<unsigned>(sizes.back1));
  for (uint32_t i = 0; i < count; ++i) {
    auto back = newBack();
    if (!back) {
      KOV_LOG(Error, "%s: oom, i = %u", "initBack", i);
      free_.clear();
      all_.clear();
      return false;
    }
    free_.push_back(back.get());
    all_.push_back(std::move(back));
  }
  KOV_LOG(Debug, "%s: free = %u", "initBack", static_cast<unsigned>(free_.size()));
  return true;
}

Back* BackPool::deqBack(bool noSteal, const std::function<bool()>& proceed, bool* overflow,
                        std::atomic<uint32_t>* overflows) {
  std::unique_lock lock(mutex_);
  uint32_t discards = 0;
  Back* back = nullptr;
  while (back == nullptr) {
    if (!proceed()) break;
    if (!free_.empty()) {
      back = free_.front();
      free_.pop_front();
      overflowReported_ = false;
      break;
    }
    if (!noSteal && queue_.size() >= 2) {
      Back* old = queue_.front();
      queue_.pop_front();
      ++discards;
      enqBackLocked(old, false);
      continue;
    }
    if (all_.size() < wanted_) {
      auto made = newBack();
      if (made) {
        KOV_LOG(Debug, "%s: %p", "addBack", static_cast<void*>(made.get()));
        free_.push_back(made.get());
        all_.push_back(std::move(made));
        continue;
      }
    }
    if (!overflowReported_) {
      overflowReported_ = true;
      if (overflow != nullptr) *overflow = true;
      if (overflows != nullptr) overflows->fetch_add(1);
    }
    // Woken by a returned back, a stop or a hold of the pipeline thread.
    freed_.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (discards != 0) KOV_LOG(Debug, "%s: discard, %u, %u", "deqBack", discards, discards);
  if (back != nullptr) back->rawStill = false;
  return back;
}

void BackPool::enqBackLocked(Back* back, bool notify) {
  if (back->stillPool) {
    stillFree_.push_back(back);
    freed_.notify_all();  // a still given back always wakes the pool
    return;
  }
  if (back->source != nullptr && releaseFront) releaseFront(back->source);
  back->source = nullptr;
  if (trim_) {
    if (all_.size() <= wanted_) {
      trim_ = false;
      KOV_LOG(Debug, "%s: trimBack = %s", "enqBack", "false");
    } else {
      KOV_LOG(Debug, "%s: trim, backNum = %u, newBack = %u", "enqBack", static_cast<unsigned>(all_.size() - 1),
              wanted_);
      auto it = std::find_if(all_.begin(), all_.end(), [back](const auto& p) { return p.get() == back; });
      if (it != all_.end()) all_.erase(it);
      return;
    }
  }
  free_.push_back(back);
  if (notify) freed_.notify_one();
}

void BackPool::enqBack(Back* back, bool notify) {
  std::lock_guard lock(mutex_);
  enqBackLocked(back, notify);
}

uint32_t BackPool::queueImage(Back* back, bool realTime) {
  uint32_t discards = 0;
  {
    std::lock_guard lock(mutex_);
    while (realTime && !queue_.empty()) {
      Back* old = queue_.front();
      queue_.pop_front();
      enqBackLocked(old, false);
      ++discards;
    }
    queue_.push_back(back);
  }
  if (discards != 0) {
    KOV_LOG(Debug, "%s: back discard, %u, %u", "pipeline_accept", discards, discards);
    freed_.notify_one();
  }
  return discards;
}

void BackPool::queueStill(Back* back) {
  std::lock_guard lock(mutex_);
  stillQueue_.push_back(back);
}

Back* BackPool::take(bool still) {
  std::lock_guard lock(mutex_);
  auto& q = still ? stillQueue_ : queue_;
  if (q.empty()) return nullptr;
  Back* back = q.front();
  q.pop_front();
  return back;
}

bool BackPool::peek(bool still, FrameInfo* info) {
  std::lock_guard lock(mutex_);
  auto& q = still ? stillQueue_ : queue_;
  if (q.empty()) return false;
  if (info != nullptr) *info = q.front()->out.info;
  return true;
}

bool BackPool::hasQueued(bool still) const {
  std::lock_guard lock(mutex_);
  return !(still ? stillQueue_ : queue_).empty();
}

void BackPool::lend(Back* back) {
  std::lock_guard lock(mutex_);
  lent_.push_back(back);
}

bool BackPool::giveBack(uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(lent_.begin(), lent_.end(), [id](Back* b) { return b->id == id; });
  if (it == lent_.end()) return false;
  Back* back = *it;
  lent_.erase(it);
  enqBackLocked(back, !back->stillPool);
  return true;
}

Back* BackPool::takeStill() {
  std::lock_guard lock(mutex_);
  if (!stillFree_.empty()) {
    Back* back = stillFree_.front();
    stillFree_.pop_front();
    return back;
  }
  auto made = newStill();
  if (!made) return nullptr;
  Back* back = made.get();
  stills_.push_back(std::move(made));
  stillFree_.reserve(stills_.size());
  stillQueue_.reserve(stills_.size());
  return back;
}

Back* BackPool::findStill(const pipeline::BackBuffer* record) const {
  std::lock_guard lock(mutex_);
  for (const auto& still : stills_)
    if (&still->out == record) return still.get();
  return nullptr;
}

uint32_t BackPool::dropQueued() {
  std::lock_guard lock(mutex_);
  uint32_t n = 0;
  while (!queue_.empty()) {
    Back* back = queue_.front();
    queue_.pop_front();
    enqBackLocked(back, false);
    ++n;
  }
  freed_.notify_all();
  return n;
}

void BackPool::resize(uint32_t wanted) {
  std::lock_guard lock(mutex_);
  KOV_LOG(Debug, "%s: backNum = %u, newNum = %u", "resizeBack", static_cast<unsigned>(all_.size()), wanted);
  const bool growing = wanted > wanted_;
  wanted_ = wanted;
  free_.reserve(std::max<size_t>(all_.size(), wanted));
  queue_.reserve(std::max<size_t>(all_.size(), wanted));
  if (growing) {
    freed_.notify_all();
    return;
  }
  uint32_t trimmed = 0;
  while (all_.size() > wanted_ && !free_.empty()) {
    Back* back = free_.back();
    free_.pop_back();
    auto it = std::find_if(all_.begin(), all_.end(), [back](const auto& p) { return p.get() == back; });
    if (it != all_.end()) all_.erase(it);
    ++trimmed;
  }
  trim_ = all_.size() > wanted_;
  KOV_LOG(Debug, "%s: trimNum = %u, newNum = %u, backNum = %u, trimBack = %s", "trimBack", trimmed, wanted_,
          static_cast<unsigned>(all_.size()), trim_ ? "true" : "false");
}

void BackPool::wakeAll() {
  std::lock_guard lock(mutex_);
  freed_.notify_all();
}

void BackPool::wakeOne() {
  std::lock_guard lock(mutex_);
  freed_.notify_one();
}

uint32_t BackPool::count() const {
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(all_.size());
}

void BackPool::reset() {
  {
    std::lock_guard lock(mutex_);
    KOV_LOG(Debug, "%s: pull back buffer, %u", "resetBack", static_cast<unsigned>(lent_.size()));
    KOV_LOG(Debug, "%s: used still back buffer, %d", "resetBack", static_cast<int>(stillQueue_.size()));
    for (size_t i = 0; i < stillQueue_.size(); ++i) stillFree_.push_back(stillQueue_[i]);
    stillQueue_.clear();
    KOV_LOG(Debug, "%s: used back buffer, %d", "resetBack", static_cast<int>(queue_.size()));
    // The fronts they hold stay with the front pool, which the transport no longer serves.
    for (size_t i = 0; i < queue_.size(); ++i) {
      queue_[i]->source = nullptr;
      free_.push_back(queue_[i]);
    }
    queue_.clear();
    KOV_LOG(Debug, "%s: num = %d, free = %d", "resetBack", static_cast<int>(all_.size()),
            static_cast<int>(free_.size()));
    KOV_LOG(Debug, "%s: still back buffer, %u", "resetBack", static_cast<unsigned>(stills_.size()));
  }
  freed_.notify_all();
}

uint32_t BackPool::lentFronts() const {
  std::lock_guard lock(mutex_);
  uint32_t n = 0;
  for (const Back* back : lent_) n += !back->stillPool && back->source != nullptr;
  return n;
}

std::vector<std::unique_ptr<Back>> BackPool::finish(FrontPool& fronts) {
  std::lock_guard lock(mutex_);
  const auto lentOf = [this](bool still) {
    int n = 0;
    for (const Back* back : lent_) n += back->stillPool == still;
    return n;
  };
  KOV_LOG(Debug, "%s: still buffer, free = %d, used = %d", "finiBack", static_cast<int>(stillFree_.size()),
          lentOf(true));
  KOV_LOG(Debug, "%s: back buffer, free = %d, used = %d, num = %u", "finiBack", static_cast<int>(free_.size()),
          lentOf(false), static_cast<unsigned>(all_.size()));
  KOV_LOG(Debug, "%s: pull back buffer, %d", "finiBack", static_cast<int>(lent_.size()));
  stillQueue_.clear();
  queue_.clear();
  std::vector<std::unique_ptr<Back>> staged;
  for (Back* back : lent_) {
    auto take = [back](std::vector<std::unique_ptr<Back>>& from) -> std::unique_ptr<Back> {
      auto it = std::find_if(from.begin(), from.end(), [back](const auto& p) { return p.get() == back; });
      if (it == from.end()) return nullptr;
      auto owned = std::move(*it);
      from.erase(it);
      return owned;
    };
    auto owned = back->stillPool ? take(stills_) : take(all_);
    if (!owned) continue;
    if (!owned->stillPool && owned->source != nullptr) {
      owned->ownedSource = fronts.detach(owned->source);
      if (!owned->ownedSource) owned->source = nullptr;
    }
    staged.push_back(std::move(owned));
  }
  KOV_LOG(Debug, "%s: stage back buffer, %d", "finiBack", static_cast<int>(staged.size()));
  lent_.clear();
  free_.clear();
  stillFree_.clear();
  trim_ = false;
  freed_.notify_all();
  return staged;
}

}  // namespace kov::device
