/*
 * Shares the rows of a frame between persistent threads and the calling thread. For each pass, run
 * publishes a job and row ranges under the mutex and raises the pass number; each worker compares
 * that number with the last one it served, works unlocked and counts itself off. The caller works
 * too, and returns once the count is zero. With no workers started, it handles the whole frame
 * alone.
 */
#include "pipeline/stripe_workers.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "base/capability.h"
#include "base/global_config.h"
#include "base/log.h"
#include "pipeline/pl_engine.h"

namespace kov::pipeline {

// Counts helpers beside the caller, so 7 means eight stripes. Large machines fall through to the
// lower tests for small frames: 16 processors with 1920 x 1080 (2073600 pixels) get 1.
unsigned StripeWorkerCount(const WorkerCountInputs& in) {
  if (in.mono || in.isp || in.processors < 4 || !in.multithread) return 0;
  // The product is taken as the device computes it: a signed 32-bit value.
  const auto pixels = static_cast<int32_t>(static_cast<uint32_t>(in.pixels));
  if (in.processors >= 16) {
    if (pixels > 0x9FFFFF) return 7;
    if (pixels > 0x4FFFFF) return 5;
  }
  if (in.processors >= 8 && pixels >= 0x200000) return 3;
  if (pixels >= 0x100000) return 1;
  return 0;
}

unsigned StripeWorkers::start(unsigned count) {
  if (count_.load() != 0) return count_.load();
  count = std::min(count, kMaxStripeWorkers);
  if (count == 0) return 0;
  uint64_t pass = 0;
  {
    std::lock_guard lock(mutex_);
    running_ = true;
    // Read before any thread exists: a worker that first runs after a pass was announced still
    // sees a newer number. Reading it inside the thread could miss that pass and leave pending_
    // above zero for good.
    pass = pass_;  // the workers serve the passes from the next one on
  }
  unsigned made = 0;
  for (unsigned i = 0; i < count; ++i) {
    try {
      threads_[i] = std::thread([this, i, pass] { loop(i, pass); });
    } catch (const std::system_error&) {
      break;  // fewer workers; the passes use only those that exist
    } catch (const std::bad_alloc&) {
      break;
    }
    ++made;
  }
  if (made == 0) {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  count_.store(made, std::memory_order_release);
  return made;
}

void StripeWorkers::stop() {
  const unsigned n = count_.load();
  if (n == 0) return;
  {
    std::unique_lock lock(mutex_);
    running_ = false;
    wake_.notify_all();
    // A pass in progress ends first: its workers skip what they have not taken.
    finished_.wait(lock, [this] { return pending_ == 0; });
  }
  // Joined with the mutex released, since a worker needs it to leave its loop.
  for (unsigned i = 0; i < n; ++i)
    if (threads_[i].joinable()) threads_[i].join();
  count_.store(0, std::memory_order_release);
  first_ = {};
  rows_ = {};
}

void StripeWorkers::loop(unsigned index, uint64_t served) {
  KOV_LOG(Verbose, "%s: <--", "threadBottom");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return !running_ || pass_ != served; });
    // Tested before running_, so a worker woken by stop still counts off an announced pass;
    // otherwise the wait for pending_ would not end.
    if (pass_ != served) {
      served = pass_;
      // The stripe is taken under the lock, so that it belongs to the pass counted.
      const StripeJob job = job_;
      const int first = first_[index], rows = rows_[index];
      if (running_ && job.run) {
        lock.unlock();
        job.run(job.ctx, first, rows, bins_[index]);
        lock.lock();
      }
      if (--pending_ == 0) finished_.notify_all();
    }
    if (!running_) break;
  }
  lock.unlock();
  KOV_LOG(Verbose, "%s: -->", "threadBottom");
}

void StripeWorkers::awaitPass() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return pending_ == 0; });
}

unsigned StripeWorkers::run(int height, StripeJob job) {
  if (height < 0) height = 0;
  unsigned n = 0;
  {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [this] { return pending_ == 0; });  // one pass at a time
    n = running_ ? count_.load() : 0;
    if (n != 0) {
      // With 7 workers and 1083 rows each worker gets 135, and the caller takes the remainder too:
      // 138 rows from row 945.
      const int rowsPer = height / static_cast<int>(n + 1);
      job_ = job;
      for (unsigned i = 0; i < n; ++i) {
        first_[i] = static_cast<int>(i) * rowsPer;
        rows_[i] = rowsPer;
      }
      pending_ = n;
      ++pass_;
      wake_.notify_all();
    }
  }
  // Whatever way the caller's own stripe is left, the workers' stripes end first.
  struct PassEnd {
    StripeWorkers* self;
    ~PassEnd() {
      if (self) self->awaitPass();
    }
  } end{n != 0 ? this : nullptr};
  const int own = n == 0 ? 0 : static_cast<int>(n) * (height / static_cast<int>(n + 1));
  // The caller uses the bins after the workers' own, so no two stripes share one. The returned
  // count covers them all.
  if (job.run) job.run(job.ctx, own, height - own, bins_[n]);
  return n + 1;
}

template <class T>
void StartStripeWorkers(PLEngine<T>& engine) {
  const Model* model = engine.model;
  const WorkerCountInputs in{
      .processors = ProcessorCount(),
      .pixels = static_cast<int64_t>(engine.width) * static_cast<int64_t>(engine.height),
      .mono = model && model->has(Capability::Mono),
      .isp = model && model->has(Capability::Isp),
      .multithread = engine.creationSwitch,
  };
  const unsigned made = engine.workers.start(StripeWorkerCount(in));
  KOV_LOG(Debug, "%s: thread = %u", "PL_Start", made);
}

template <class T>
void StopStripeWorkers(PLEngine<T>& engine) {
  engine.workers.stop();
}

template void StartStripeWorkers(PLEngine<uint8_t>&);
template void StartStripeWorkers(PLEngine<uint16_t>&);
template void StopStripeWorkers(PLEngine<uint8_t>&);
template void StopStripeWorkers(PLEngine<uint16_t>&);

}  // namespace kov::pipeline
