#include "base/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace kov::clock {
namespace {

class SystemSource final : public Source {
 public:
  uint64_t nowMicros() override {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void sleepMicros(uint64_t micros) override {
    if (micros == 0)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::microseconds(micros));
  }
};

// Ready before any initialiser runs, and never destroyed: the threads of a stream that
// the application left open still read the clock while the process exits.
union SystemClock {
  constexpr SystemClock() : source() {}
  // Leaves the source alone (a defaulted one would be deleted: the source's is not trivial).
  ~SystemClock() {}  // NOLINT(modernize-use-equals-default)
  SystemSource source;
};
constinit SystemClock gSystem;
constinit std::atomic<Source*> gSource{&gSystem.source};

}  // namespace

void SetSourceForTest(Source* source) noexcept { gSource.store(source ? source : &gSystem.source); }

uint64_t NowMicros() noexcept { return gSource.load()->nowMicros(); }

void SleepMillis(uint32_t millis) noexcept { gSource.load()->sleepMicros(uint64_t{millis} * 1000); }

}  // namespace kov::clock
