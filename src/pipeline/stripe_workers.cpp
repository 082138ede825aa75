#include "pipeline/stripe_workers.h"

#include <algorithm>
#include <system_error>

#include "base/capability.h"
#include "base/global_config.h"
#include "base/log.h"
#include "pipeline/pl_engine.h"

namespace kov::pipeline {

void StripeEvent::post() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = 1;
  }
  cv_.notify_one();
}

void StripeEvent::wait() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return signalled_ >= 1; });
  signalled_ = 0;
}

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
  if (count_ != 0) return count_;
  count = std::min(count, kMaxStripeWorkers);
  if (count == 0) return 0;
  running_.store(true, std::memory_order_release);
  done_.store(0, std::memory_order_relaxed);
  for (unsigned i = 0; i < count; ++i) {
    try {
      threads_[i] = std::thread([this, i] { loop(i); });
    } catch (const std::system_error&) {
      break;  // fewer workers; the passes use only those that exist
    }
    ++count_;
  }
  if (count_ == 0) running_.store(false, std::memory_order_release);
  return count_;
}

void StripeWorkers::stop() {
  if (count_ == 0) return;
  running_.store(false, std::memory_order_release);
  for (unsigned i = 0; i < count_; ++i) events_[i].post();
  for (unsigned i = 0; i < count_; ++i)
    if (threads_[i].joinable()) threads_[i].join();
  count_ = 0;
  first_ = {};
  rows_ = {};
  done_.store(0, std::memory_order_relaxed);
}

void StripeWorkers::loop(unsigned index) {
  KOV_LOG(Verbose, "%s: <--", "threadBottom");
  for (;;) {
    events_[index].wait();
    const bool running = running_.load(std::memory_order_acquire);
    if (running && job_.run) job_.run(job_.ctx, first_[index], rows_[index], bins_[index]);
    if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == count_) doneEvent_.post();
    if (!running) break;
  }
  KOV_LOG(Verbose, "%s: -->", "threadBottom");
}

void StripeWorkers::run(int height, StripeJob job) {
  if (height < 0) height = 0;
  const unsigned n = count_;
  const int rowsPer = height / static_cast<int>(n + 1);
  job_ = job;
  for (unsigned i = 0; i < n; ++i) {
    first_[i] = static_cast<int>(i) * rowsPer;
    rows_[i] = rowsPer;
    events_[i].post();
  }
  const int own = static_cast<int>(n) * rowsPer;
  if (job.run) job.run(job.ctx, own, height - own, bins_[n]);
  if (n != 0) {
    doneEvent_.wait();
    done_.store(0, std::memory_order_relaxed);
  }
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
