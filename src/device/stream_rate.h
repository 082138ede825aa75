// Frame counters with a sampled history: how many frames arrived and how many passed
// the limiter, for the frame-rate statistics and for the frame-rate limit.
//
// Threads: the grab thread counts arrivals, the pipeline thread counts passes and asks
// the limiter, application threads ask for the rate; all under `mutex`.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>

namespace kov::device {

class FrameCounter {
 public:
  struct Sample {
    uint32_t time = 0;  // ms
    uint32_t received = 0;
    uint32_t passed = 0;
  };
  struct Rate {
    uint32_t receivedFrames = 0;
    uint32_t elapsedMs = 0;
    uint32_t receivedTotal = 0;
    uint32_t passedFrames = 0;
    uint32_t passedTotal = 0;
  };
  static constexpr size_t kSamples = 151;

  void reset();
  void countRecv(uint32_t now);
  void countPass(uint32_t now);
  Rate queryRate(uint32_t now);
  // Whether a frame may pass the limit of `limit` frames per second (0: no limit);
  // `limiterOff` is the handle's switch that lets every frame through.
  bool checkRate(bool bypass, uint32_t now, uint32_t limit, bool limiterOff = false);

  std::mutex mutex;  // the caller of the *Locked forms holds it

  void countRecvLocked(uint32_t now) { count(now, false); }
  void countPassLocked(uint32_t now) { count(now, true); }
  bool checkRateLocked(bool bypass, uint32_t now, uint32_t limit, bool limiterOff = false) const;

 private:
  void count(uint32_t now, bool pass);
  const Sample* findSample(uint32_t t) const;
  const Sample& at(size_t i) const { return ring_[(head_ + i) % kSamples]; }

  uint32_t first_ = 0;
  uint32_t received_ = 0;
  uint32_t passed_ = 0;
  std::array<Sample, kSamples> ring_{};
  size_t head_ = 0;  // oldest
  size_t size_ = 0;
};

}  // namespace kov::device
