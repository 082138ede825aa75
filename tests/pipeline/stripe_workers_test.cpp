#include "pipeline/stripe_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace kov::pipeline {
namespace {

TEST(StripeWorkerCount, GrowsWithFrameSizeAndProcessors) {
  struct Case {
    unsigned processors;
    int64_t pixels;
    bool mono, isp, multithread;
    unsigned workers;
  };
  const Case cases[] = {
      {16, 5000000, false, false, true, 3},   {16, 5242880, false, false, true, 5},
      {16, 10485760, false, false, true, 7},  {16, 5242879, false, false, true, 3},
      {8, 2097151, false, false, true, 1},    {8, 2097152, false, false, true, 3},
      {8, 1048575, false, false, true, 0},    {4, 1048576, false, false, true, 1},
      {4, 1048575, false, false, true, 0},    {3, 10485760, false, false, true, 0},
      {16, 10485760, true, false, true, 0},   {16, 10485760, false, true, true, 0},
      {16, 10485760, false, false, false, 0},
  };
  for (const Case& c : cases) {
    const unsigned n = StripeWorkerCount(
        {.processors = c.processors, .pixels = c.pixels, .mono = c.mono, .isp = c.isp, .multithread = c.multithread});
    EXPECT_EQ(n, c.workers) << c.processors << " processors, " << c.pixels << " pixels";
  }
}

// Records the rows each stripe of a pass was given.
struct RowLog {
  std::mutex mutex;
  std::vector<std::pair<int, int>> stripes;
  static void Run(const void* ctx, int first, int rows, StripeBins& bins) {
    auto* self = const_cast<RowLog*>(static_cast<const RowLog*>(ctx));
    bins.luma[0] = static_cast<uint32_t>(rows);
    std::lock_guard lock(self->mutex);
    self->stripes.emplace_back(first, rows);
  }
};

TEST(StripeWorkers, SplitsRowsAndTheCallerTakesTheRemainder) {
  struct Case {
    unsigned workers;
    int height;
    std::vector<int> rows;  // the workers' stripes, then the caller's
  };
  const Case cases[] = {
      {3, 1000, {250, 250, 250, 250}},
      {3, 1003, {250, 250, 250, 253}},
      {7, 7, {0, 0, 0, 0, 0, 0, 0, 7}},
      {1, 5, {2, 3}},
  };
  for (const Case& c : cases) {
    StripeWorkers workers;
    ASSERT_EQ(workers.start(c.workers), c.workers);
    for (int pass = 0; pass < 3; ++pass) {  // the workers wait for the next pass
      RowLog log;
      workers.run(c.height, StripeJob{&RowLog::Run, &log});
      ASSERT_EQ(log.stripes.size(), c.rows.size());
      int covered = 0;
      for (unsigned i = 0; i <= c.workers; ++i) {
        EXPECT_EQ(workers.bins(i).luma[0], static_cast<uint32_t>(c.rows[i])) << "stripe " << i;
        covered += c.rows[i];
      }
      EXPECT_EQ(covered, c.height);
      for (unsigned i = 0; i < c.workers; ++i) EXPECT_EQ(workers.stripeFirst(i), static_cast<int>(i) * c.rows[0]);
    }
    workers.stop();
    EXPECT_EQ(workers.count(), 0u);
  }
}

TEST(StripeWorkers, WithoutWorkersTheCallerRunsTheWholeImage) {
  StripeWorkers workers;
  RowLog log;
  workers.run(9, StripeJob{&RowLog::Run, &log});
  ASSERT_EQ(log.stripes.size(), 1u);
  EXPECT_EQ(log.stripes[0], std::make_pair(0, 9));
}

TEST(StripeEvent, APostLeavesOneSignal) {
  StripeEvent event;
  event.post();
  event.post();
  event.wait();  // consumes the one signal
  std::atomic<bool> woke{false};
  std::thread waiter([&] {
    event.wait();
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke.load());
  event.post();
  waiter.join();
  EXPECT_TRUE(woke.load());
}

}  // namespace
}  // namespace kov::pipeline
