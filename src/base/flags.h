// The process-wide flag word: log levels, log options and a few switches that the
// device classes read. Every reader takes it without a lock; writers replace it whole.
#pragma once

#include <atomic>
#include <cstdint>

namespace kov {

namespace flag {
inline constexpr uint32_t kLogError = 0x100;
inline constexpr uint32_t kLogDebug = 0x200;
inline constexpr uint32_t kLogVerbose = 0x8000;
inline constexpr uint32_t kLogLevels = kLogError | kLogDebug | kLogVerbose;
inline constexpr uint32_t kLogDefect = 0x400;    // ini "LogDefect"
inline constexpr uint32_t kLogLut = 0x1000;      // ini "LogLut"
inline constexpr uint32_t kUsbTrace = 0x10000;   // transport trace; no register scrambling
inline constexpr uint32_t kWallClock = 0x20000;  // wall-clock log stamps
inline constexpr uint32_t kAsyncLog = 0x40000;   // writer thread for the automatic log
inline constexpr uint32_t kNoStore = 0x80000;    // no settings store; any board id accepted
}  // namespace flag

namespace detail {
inline std::atomic<uint32_t> GlobalFlags{0};
}

inline uint32_t Flags() noexcept { return detail::GlobalFlags.load(std::memory_order_relaxed); }
inline void SetFlags(uint32_t word) noexcept { detail::GlobalFlags.store(word, std::memory_order_relaxed); }
inline bool HasFlag(uint32_t bits) noexcept { return (Flags() & bits) != 0; }

// The word becomes (word & ~clear) | set, in one step; answers the old word.
inline uint32_t UpdateFlags(uint32_t clear, uint32_t set) noexcept {
  uint32_t old = detail::GlobalFlags.load(std::memory_order_relaxed);
  while (!detail::GlobalFlags.compare_exchange_weak(old, (old & ~clear) | set, std::memory_order_relaxed)) {
  }
  return old;
}

}  // namespace kov
