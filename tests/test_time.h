// How long a test waits for something to happen. A limit that holds on a quiet machine
// is stretched by one factor in instrumented builds, whose threads run several times
// slower and, beside other test processes, get only part of a core. Waits that check
// that something does not happen within a time keep their plain limits.
#pragma once

#include <chrono>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KOV_TESTS_INSTRUMENTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KOV_TESTS_INSTRUMENTED 1
#endif
#endif

namespace kov::testing {

// The factor on every limit of a wait for an event: 1 in a plain build.
constexpr int Patience() {
#ifdef KOV_TESTS_INSTRUMENTED
  return 4;
#else
  return 1;
#endif
}

// A wait's limit, stretched by the factor.
template <class Rep, class Period>
constexpr std::chrono::milliseconds Patient(std::chrono::duration<Rep, Period> limit) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(limit) * Patience();
}

// The same for a limit in milliseconds as the exports take it.
constexpr unsigned PatientMillis(unsigned millis) { return millis * static_cast<unsigned>(Patience()); }

// Asks `done` every `poll` until it holds or the stretched limit has passed; answers
// whether it held.
template <class Done, class Rep, class Period>
bool Eventually(Done&& done, std::chrono::duration<Rep, Period> limit,
                std::chrono::milliseconds poll = std::chrono::milliseconds(1)) {
  const auto until = std::chrono::steady_clock::now() + Patient(limit);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace kov::testing
