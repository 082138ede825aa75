#include "device/stream_rate.h"

namespace kov::device {

void FrameCounter::reset() {
  std::lock_guard lock(mutex);
  first_ = received_ = passed_ = 0;
  head_ = size_ = 0;
}

void FrameCounter::countRecv(uint32_t now) {
  std::lock_guard lock(mutex);
  count(now, false);
}

void FrameCounter::countPass(uint32_t now) {
  std::lock_guard lock(mutex);
  count(now, true);
}

void FrameCounter::count(uint32_t now, bool pass) {
  if (!pass && first_ == 0) first_ = now;
  (pass ? passed_ : received_) += 1;
  // Samples closer than 10 ms to the newest add nothing to the history.
  if (size_ != 0 && now - at(size_ - 1).time < 10) return;
  if (size_ == kSamples) {
    head_ = (head_ + 1) % kSamples;
    --size_;
  }
  ring_[(head_ + size_) % kSamples] = {now, received_, passed_};
  ++size_;
}

const FrameCounter::Sample* FrameCounter::findSample(uint32_t t) const {
  for (size_t i = 0; i < size_; ++i) {
    if (static_cast<int32_t>(at(i).time - t) > 0) return &at(i);
  }
  return nullptr;
}

FrameCounter::Rate FrameCounter::queryRate(uint32_t now) {
  std::lock_guard lock(mutex);
  Rate rate;
  rate.receivedTotal = received_;
  rate.passedTotal = passed_;
  if (size_ != 0) {
    const Sample* ref = &at(size_ - 1);
    for (size_t i = 0; i < size_; ++i) {
      if (static_cast<int32_t>(at(i).time - (now - 1500)) >= 0) {
        ref = &at(i == 0 ? 0 : i - 1);
        break;
      }
    }
    if (now - ref->time >= 1001) {
      rate.receivedFrames = received_ - ref->received;
      rate.passedFrames = passed_ - ref->passed;
      rate.elapsedMs = now - ref->time;
      if (static_cast<uint64_t>(rate.receivedFrames) * 1000 > static_cast<uint64_t>(rate.elapsedMs) * 3) {
        ++rate.receivedFrames;
      }
      return rate;
    }
  }
  rate.receivedFrames = received_;
  rate.passedFrames = passed_;
  rate.elapsedMs = (first_ == 0 || first_ == now) ? 1 : now - first_;
  return rate;
}

bool FrameCounter::checkRate(bool bypass, uint32_t now, uint32_t limit, bool limiterOff) {
  std::lock_guard lock(mutex);
  return checkRateLocked(bypass, now, limit, limiterOff);
}

bool FrameCounter::checkRateLocked(bool bypass, uint32_t now, uint32_t limit, bool limiterOff) const {
  if (bypass || limiterOff || limit == 0 || size_ == 0) return true;
  const Sample* ref = findSample(now - 2000 / limit);
  if (ref == nullptr) ref = &at(size_ - 1);
  return static_cast<uint64_t>(passed_ - ref->passed) * 1000 <= static_cast<uint64_t>(now - ref->time) * limit;
}

}  // namespace kov::device
