// The fault sweep: a short scenario is run once for each request that reaches a
// device in it, with that request failing, and then again with the device pulled
// out there. Every run must end in bounded time; what the scenario leaves behind is
// checked after each one.
//
// KOVALINDER_SWEEP_STRIDE=n strikes every n-th request only (1, every request, is the
// run for the record; the default keeps the test short). The offset of the first
// strike is fixed, so a failing run is repeated by the same command.
#pragma once

#include <gtest/gtest.h>
#include <kovsim/sim.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace kov::sweep {

inline uint64_t Stride(uint64_t otherwise = 7) {
  const char* text = std::getenv("KOVALINDER_SWEEP_STRIDE");
  const long n = text ? std::strtol(text, nullptr, 10) : 0;
  return n > 0 ? static_cast<uint64_t>(n) : otherwise;
}

inline const char* Name(kovsim::Strike how) { return how == kovsim::Strike::Fail ? "failing" : "unplugging"; }

// Runs `body` and waits at most `limit` for it. A run that hangs cannot be taken back,
// so the process ends there, saying where.
inline void Bounded(const std::string& what, const std::function<void()>& body,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::packaged_task<void()> task(body);
  auto done = task.get_future();
  std::thread runner(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "hang: %s did not end within %lld s\n", what.c_str(), static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::abort();
  }
  runner.join();
}

// What a sweep needs of its scenario: `prepare` plugs the devices as the last run left
// them (stored memory kept), `run` is the scenario, `verify` checks what it left.
struct Scenario {
  std::function<void()> prepare;
  std::function<void()> run;
  std::function<void(const std::string& where)> verify;
};

// Counts the scenario's requests once, then strikes them in turn, both ways.
inline void Sweep(const Scenario& s) {
  s.prepare();
  kovsim::CountRequests();
  Bounded("the scenario without a fault", s.run);
  const uint64_t total = kovsim::RequestsCounted();
  s.verify("without a fault");
  ASSERT_GT(total, 0u);
  const uint64_t stride = Stride();
  uint64_t runs = 0;
  for (kovsim::Strike how : {kovsim::Strike::Fail, kovsim::Strike::Unplug}) {
    for (uint64_t k = 1 + (stride > 1 ? stride / 2 : 0); k <= total; k += stride) {
      const std::string where =
          std::string(Name(how)) + " request " + std::to_string(k) + " of " + std::to_string(total);
      SCOPED_TRACE(where);
      s.prepare();
      kovsim::CountRequests(k, how);
      Bounded(where, s.run);
      kovsim::CountRequests();
      s.verify(where);
      ++runs;
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  std::printf("swept %llu requests, %llu runs\n", static_cast<unsigned long long>(total),
              static_cast<unsigned long long>(runs));
}

}  // namespace kov::sweep
