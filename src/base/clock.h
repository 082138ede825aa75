// The clock that every sleep and time-out goes through, so that tests can replace it.
#pragma once

#include <cstdint>

namespace kov::clock {

// A source of time. The default reads the monotonic system clock and sleeps.
class Source {
 public:
  virtual ~Source() = default;
  virtual uint64_t nowMicros() = 0;
  virtual void sleepMicros(uint64_t micros) = 0;
};

// Installs a source for tests; null restores the system clock.
void SetSourceForTest(Source* source) noexcept;

uint64_t NowMicros() noexcept;
inline uint64_t NowMillis() noexcept { return NowMicros() / 1000; }
// The millisecond reading truncated to 32 bits, as log stamps and hot-plug use it.
inline uint32_t NowMillis32() noexcept { return static_cast<uint32_t>(NowMillis()); }

// Sleeps; 0 yields the processor.
void SleepMillis(uint32_t millis) noexcept;

}  // namespace kov::clock
