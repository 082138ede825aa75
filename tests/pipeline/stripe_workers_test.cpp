/*
 * Checks how an image is cut into stripes for a pool of threads, and that a pass does not end
 * before its threads are done with it. The pool tests hand `run` a height and a job, made of a
 * function and a context pointer, and the function records in that context what it was given. The
 * contexts live on a test's stack and several threads write to them, so they use a mutex or an
 * atomic counter. Two of them slow down or hold the workers' stripes, so that a pass or stop
 * returning early shows as a count that is too low.
 */
#include "pipeline/stripe_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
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
  // Neighbouring sizes pin the thresholds: with 16 processors 5242879 pixels give 3 workers and
  // 5242880 give 5. With 3 processors even the largest frame gets none, and mono, isp or a cleared
  // multithread each take 16 processors from 7 workers to 0.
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
    // The job carries its context as a pointer to const, so the cast is needed to record anything.
    // The logs themselves are not const objects, which keeps the write defined.
    auto* self = const_cast<RowLog*>(static_cast<const RowLog*>(ctx));
    // The vector fills in whatever order the threads get there, so the row count also goes into
    // the stripe's own bins, where the test can find it by stripe index.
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
  // A worker's share is height / (workers + 1) rounded down: 1003 / 4 gives 250 each and leaves
  // 253 to the caller. With 7 rows for 8 stripes the workers get 0 rows, yet their job must still
  // run, as the log has to hold 8 entries.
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

// A pass whose workers' stripes are slow: each sleeps, then marks its stripe finished.
// The caller's own stripe is quick, so a pass that returns before its workers shows.
struct SlowStripes {
  int callerFirst = 0;
  std::atomic<int> finished{0};
  static void Run(const void* ctx, int first, int, StripeBins&) {
    auto* self = const_cast<SlowStripes*>(static_cast<const SlowStripes*>(ctx));
    if (first < self->callerFirst) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    self->finished.fetch_add(1);
  }
};

// Every way the workers can be stopped and started again before a pass: a pass between
// them or none, once or twice, so that whatever a stop leaves behind meets the next pass.
TEST(StripeWorkers, APassAfterAStopAndStartWaitsForEveryWorker) {
  struct Case {
    const char* name;
    bool passBeforeStop;
    int restarts;
  };
  const Case cases[] = {
      {"start, stop, start", false, 1},
      {"pass, stop, start", true, 1},
      {"stop and start twice", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (unsigned n : {1u, 3u}) {
      StripeWorkers workers;
      ASSERT_EQ(workers.start(n), n);
      if (c.passBeforeStop) {
        // No stripe starts below row 0, so none sleeps here; this pass is only there to leave the
        // workers in their state after a pass.
        SlowStripes first{.callerFirst = 0};
        workers.run(40, StripeJob{&SlowStripes::Run, &first});
        EXPECT_EQ(first.finished.load(), int(n) + 1);
      }
      for (int i = 0; i < c.restarts; ++i) {
        workers.stop();
        ASSERT_EQ(workers.start(n), n);
      }
      for (int pass = 0; pass < 2; ++pass) {
        // Repeats the pool's own split: 3 workers give 3 * (40 / 4) = 30, so the stripes at 0, 10
        // and 20 sleep and the caller's at 30 does not.
        SlowStripes slow{.callerFirst = int(n) * (40 / int(n + 1))};
        workers.run(40, StripeJob{&SlowStripes::Run, &slow});
        // The job lives on this frame's stack: once run returns no worker may touch it.
        EXPECT_EQ(slow.finished.load(), int(n) + 1) << n << " workers, pass " << pass;
      }
      workers.stop();
    }
  }
}

// A pass whose worker stripe holds until the test lets it go, and whose caller stripe
// may throw.
struct HeldStripe {
  int callerFirst = 0;
  bool callerThrows = false;
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false, released = false;
  std::atomic<int> finished{0};
  static void Run(const void* ctx, int first, int, StripeBins&) {
    auto* self = const_cast<HeldStripe*>(static_cast<const HeldStripe*>(ctx));
    if (first < self->callerFirst) {
      std::unique_lock lock(self->mutex);
      self->entered = true;
      self->cv.notify_all();
      // Waiting gives up the mutex so that release can take it, and the flag covers a release that
      // came first. The limit turns a lost release into a failed check instead of a hang.
      self->cv.wait_for(lock, std::chrono::seconds(10), [&] { return self->released; });
      self->finished.fetch_add(1);
      return;
    }
    if (self->callerThrows) throw std::runtime_error("caller's stripe failed");
    self->finished.fetch_add(1);
  }
  void awaitEntered() {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  }
};

TEST(StripeWorkers, APassLeftByAnExceptionStillWaitsForItsWorkers) {
  StripeWorkers workers;
  ASSERT_EQ(workers.start(1), 1u);
  HeldStripe held{.callerFirst = 20, .callerThrows = true};
  // The pass blocks the test's own thread, so another one has to let the worker go. The 30 ms give
  // the caller's stripe time to throw while the worker is still held.
  std::thread releaser([&] {
    held.awaitEntered();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    held.release();
  });
  EXPECT_THROW(workers.run(40, StripeJob{&HeldStripe::Run, &held}), std::runtime_error);
  // Only the worker's stripe counts, since the caller's throws before it reaches the counter.
  EXPECT_EQ(held.finished.load(), 1) << "the pass was left while its worker still had the stripe";
  releaser.join();
}

TEST(StripeWorkers, AStopDuringAPassWaitsForItAndTheNextPassHasNoWorker) {
  StripeWorkers workers;
  ASSERT_EQ(workers.start(1), 1u);
  HeldStripe held{.callerFirst = 20};
  std::atomic<int> finishedAtStop{-1};
  std::thread pipeline([&] { workers.run(40, StripeJob{&HeldStripe::Run, &held}); });
  // The stop has to meet a pass under way; if it came first, the pass would find no worker to
  // hold.
  held.awaitEntered();
  std::thread stopper([&] {
    workers.stop();
    finishedAtStop = held.finished.load();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // A check that returned from the test here would destroy joinable threads, which ends the
  // process, so this one must not be an ASSERT.
  EXPECT_EQ(finishedAtStop.load(), -1) << "the stop did not wait for the worker's stripe";
  held.release();
  stopper.join();
  pipeline.join();
  // Both the worker's and the caller's stripe were finished when the stop returned.
  EXPECT_EQ(finishedAtStop.load(), 2);
  EXPECT_EQ(workers.count(), 0u);
  RowLog log;
  EXPECT_EQ(workers.run(9, StripeJob{&RowLog::Run, &log}), 1u);
  ASSERT_EQ(log.stripes.size(), 1u);
  EXPECT_EQ(log.stripes[0], std::make_pair(0, 9));
}

}  // namespace
}  // namespace kov::pipeline
