// The stress run's frame: its seed and length from the environment, a watchdog that
// knows every call in flight, the patterned and the even frames that the cameras send
// and the process's figures (threads, descriptors, memory) that must not grow.
//
// KOVALINDER_STRESS_SECONDS=n runs n seconds (default: a few); KOVALINDER_STRESS_SEED=n
// repeats a run's random choices (default: a fixed seed). KOVALINDER_STRESS_RSS_MB is
// the growth of resident memory tolerated between the warm-up and the end.
#pragma once

#include <dirent.h>

#include <kovsim/miroa.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kov::stress {

inline long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::strtol(text, nullptr, 0);
}

inline uint64_t Seed() { return static_cast<uint64_t>(EnvNumber("KOVALINDER_STRESS_SEED", 20261229)); }
inline double Seconds() { return static_cast<double>(EnvNumber("KOVALINDER_STRESS_SECONDS", 4)); }

// ---- The frame pattern ----
//
// Every frame's image is overwritten with an 8-byte cycle that carries the frame's
// number, the camera's tag and two check bytes. Rows are multiples of 8 bytes wide, so
// that every row holds the whole cycle; a frame put together from two frames, from two
// cameras or from a frame and stale buffer bytes shows a byte out of its cycle.
inline uint8_t PatternByte(uint32_t number, uint8_t tag, size_t i) {
  switch (i % 8) {
    case 0: return static_cast<uint8_t>(number);
    case 1: return static_cast<uint8_t>(number >> 8);
    case 2: return static_cast<uint8_t>(number >> 16);
    case 3: return static_cast<uint8_t>(number >> 24);
    case 4: return tag;
    case 5: return static_cast<uint8_t>((number ^ (number >> 8)) ^ 0x5A);
    case 6: return static_cast<uint8_t>(((number >> 16) ^ (number >> 24)) ^ 0xA5);
    default: return static_cast<uint8_t>(~tag);
  }
}

inline void Paint(uint8_t* image, size_t bytes, uint32_t number, uint8_t tag) {
  uint8_t cycle[8];
  for (size_t i = 0; i < 8; ++i) cycle[i] = PatternByte(number, tag, i);
  for (size_t i = 0; i < bytes; ++i) image[i] = cycle[i % 8];
}

// What a delivered image says: its number, or why it is no frame of the camera.
struct Decoded {
  bool ok = false;
  uint32_t number = 0;
  std::string fault;
};

inline Decoded Decode(const uint8_t* image, size_t bytes, uint8_t tag) {
  Decoded d;
  if (bytes < 8) {
    d.fault = "image of " + std::to_string(bytes) + " bytes";
    return d;
  }
  uint32_t n = 0;
  std::memcpy(&n, image, 4);
  for (size_t i = 4; i < 8; ++i)
    if (image[i] != PatternByte(n, tag, i)) {
      d.fault = "no frame of this camera (tag or check bytes differ)";
      return d;
    }
  uint8_t cycle[8];
  for (size_t i = 0; i < 8; ++i) cycle[i] = PatternByte(n, tag, i);
  for (size_t i = 8; i < bytes; ++i)
    if (image[i] != cycle[i % 8]) {
      uint32_t other = 0;
      const size_t at = i - i % 8;
      if (at + 4 <= bytes) std::memcpy(&other, image + at, 4);
      d.fault = "frame " + std::to_string(n) + " torn at byte " + std::to_string(i) + " of " + std::to_string(bytes) +
                " (there: " + std::to_string(other) + ")";
      return d;
    }
  d.ok = true;
  d.number = n;
  return d;
}

// ---- The even frames ----
//
// A processed frame (demosaiced, balanced, toned) keeps no byte pattern, but a frame
// whose every sample is one value comes out with every sample of a channel at one
// value; frames one after the other have values far apart, so that a frame put
// together from two, or left half written, shows two values in a channel. Every byte
// of the image is the same, with equal halves, so that 8-bit, 16-bit and packed 12-bit
// samples are all even. The byte stays below 0x40, so that a 2-byte sample (the byte
// in both halves) lies within the 14 bits of the camera's wide samples: the demosaic
// clamps the estimates of the frame's two-pixel border to the sample maximum but keeps
// each site's own sample, so a sample above the maximum rightly comes out uneven there.
inline uint8_t EvenValue(uint32_t number) { return static_cast<uint8_t>(4 * (1 + (number * 7) % 15)); }

// Why an image of `channels` interleaved channels of `sampleBytes`-byte samples is not
// even, or empty when it is.
inline std::string Uneven(const uint8_t* image, size_t pixels, unsigned channels, unsigned sampleBytes) {
  const size_t step = size_t{channels} * sampleBytes;
  if (pixels < 2) return {};
  // Every byte equals the one a pixel before it.
  if (std::memcmp(image, image + step, (pixels - 1) * step) == 0) return {};
  size_t i = step;
  while (image[i] == image[i - step]) ++i;
  return "uneven at pixel " + std::to_string(i / step) + " of " + std::to_string(pixels) + ", byte " +
         std::to_string(i % step) + ": " + std::to_string(image[i]) + " after " + std::to_string(image[i % step]);
}

// A MiroA whose frames carry the pattern, or are even: the camera's own frame, its size
// and its trailer (the frame number) kept, the image bytes painted over.
class PatternMiroA : public kovsim::SimMiroA {
 public:
  static constexpr size_t kTrailer = 4;  // the frame's number, little-endian

  PatternMiroA(kovsim::Identity identity, uint8_t tag, bool even = false)
      : SimMiroA(std::move(identity)), tag_(tag), even_(even) {}
  uint8_t tag() const { return tag_; }
  bool even() const { return even_; }

 protected:
  std::shared_ptr<const std::vector<uint8_t>> produceFrame() override {
    auto made = SimMiroA::produceFrame();
    if (!made || made->size() < kTrailer) return made;
    auto frame = std::make_shared<std::vector<uint8_t>>(*made);
    const size_t image = frame->size() - kTrailer;
    uint32_t number = 0;
    for (size_t i = 0; i < kTrailer; ++i) number |= uint32_t{(*frame)[image + i]} << (8 * i);
    if (even_)
      std::memset(frame->data(), EvenValue(number), image);
    else
      Paint(frame->data(), image, number, tag_);
    return frame;
  }

 private:
  const uint8_t tag_;
  const bool even_;
};

// ---- The watchdog ----
//
// Each worker owns a slot naming the call it is in and since when. A call that stays
// longer than the limit is a hang: the watchdog prints the seed and every call in
// flight, and ends the process.
class Watchdog {
 public:
  struct Slot {
    std::atomic<const char*> call{nullptr};
    std::atomic<int64_t> since{0};  // steady milliseconds
    char who[32] = {};
  };

  // `tool` begins the report's line.
  explicit Watchdog(const char* tool = "stress") : tool_(tool) {}

  static int64_t Now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  Slot* slot(const std::string& who) {
    std::lock_guard lock(mutex_);
    slots_.push_back(std::make_unique<Slot>());
    std::snprintf(slots_.back()->who, sizeof slots_.back()->who, "%s", who.c_str());
    return slots_.back().get();
  }

  // Looks once; true when some call has hung.
  bool check(uint64_t seed, int64_t limitMs) {
    std::lock_guard lock(mutex_);
    const int64_t now = Now();
    bool hung = false;
    for (const auto& s : slots_) {
      const char* call = s->call.load();
      if (call && now - s->since.load() > limitMs) hung = true;
    }
    if (!hung) return false;
    std::fprintf(stderr, "%s: hang, seed %llu; calls in flight:\n", tool_, static_cast<unsigned long long>(seed));
    for (const auto& s : slots_) {
      const char* call = s->call.load();
      if (call)
        std::fprintf(stderr, "  %s: %s for %lld ms\n", s->who, call, static_cast<long long>(now - s->since.load()));
    }
    std::fflush(stderr);
    return true;
  }

 private:
  const char* const tool_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Slot>> slots_;
};

// Marks a call in flight in a watchdog slot for as long as it lives.
class InFlight {
 public:
  InFlight(Watchdog::Slot* slot, const char* call) : slot_(slot) {
    if (!slot_) return;
    slot_->since.store(Watchdog::Now());
    slot_->call.store(call);
  }
  ~InFlight() {
    if (slot_) slot_->call.store(nullptr);
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  Watchdog::Slot* slot_;
};

// ---- The process's figures ----

struct Figures {
  int threads = 0;
  int descriptors = 0;
  long rssKb = 0;
};

inline int CountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (!d) return -1;
  int n = 0;
  while (const dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n - (std::strcmp(dir, "/proc/self/fd") == 0 ? 1 : 0);  // the listing's own descriptor
}

inline long RssKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
  std::fclose(f);
  return kb;
}

inline Figures Measure() { return {CountEntries("/proc/self/task"), CountEntries("/proc/self/fd"), RssKb()}; }

}  // namespace kov::stress
