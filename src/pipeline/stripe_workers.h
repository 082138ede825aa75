// Stripe workers: the last stages of a processed video frame (vignetting, the colour
// stage, the histogram, the level and tone tables) work on finished output pixels row
// by row, so a large frame is cut into horizontal stripes that up to seven worker
// threads process while the pipeline thread takes the last one.
//
// Threads: the pipeline thread starts a pass and waits for it; a worker touches only
// its own stripe and its own histogram bins. A pass's job and stripes usually live on
// the frame's stack, so the pass is not over, on any way out of `run`, until every
// worker it woke has finished with them.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kov::pipeline {

template <class T>
class PLEngine;
// The frame bodies' scratch buffers (frame_body.h).
template <class T>
struct FrameWork;

inline constexpr unsigned kMaxStripeWorkers = 7;

// Histogram counts of one stripe: 256 bins of luma, red, green and blue.
struct StripeBins {
  std::array<uint32_t, 256> luma{}, r{}, g{}, b{};
};

// What the worker count depends on.
struct WorkerCountInputs {
  unsigned processors = 1;
  int64_t pixels = 0;  // width x height of the pipeline object
  bool mono = false;   // a mono sensor: grey frames are cheap enough alone
  bool isp = false;    // the camera does the colour work
  bool multithread = true;
};
// 0, 1, 3, 5 or 7: more workers for larger frames on more processors, none for small
// frames, where handing over costs more than it saves.
unsigned StripeWorkerCount(const WorkerCountInputs& in);

// The work of one stripe: rows [firstRow, firstRow + rows) of the output image, with
// the histogram counted into `bins`. A plain function and context, so that a pass
// allocates nothing.
struct StripeJob {
  void (*run)(const void* ctx, int firstRow, int rows, StripeBins& bins) = nullptr;
  const void* ctx = nullptr;
};

class StripeWorkers {
 public:
  StripeWorkers() = default;
  StripeWorkers(const StripeWorkers&) = delete;
  StripeWorkers& operator=(const StripeWorkers&) = delete;
  ~StripeWorkers() { stop(); }

  // Creates up to `count` workers (at most kMaxStripeWorkers); a thread that cannot be
  // made only lowers the count. Answers the workers made. Does nothing while running.
  unsigned start(unsigned count);
  // Wakes every worker with running cleared and joins them. The stream's stop runs it
  // once the pipeline thread has left its last frame; a pass still running is waited
  // for, its stripes not yet taken are skipped, and a pass begun later gets no worker.
  void stop();

  unsigned count() const { return count_.load(std::memory_order_acquire); }
  bool active() const { return count() != 0; }

  // One pass over rows [0, height): worker i takes rows i r .. (i + 1) r - 1 with
  // r = height / (count + 1), the calling thread the rest, and the call returns, also
  // by an exception, only when every worker's stripe is done. Without workers the
  // caller runs the whole image. Answers the stripes of the pass, the caller's included.
  unsigned run(int height, StripeJob job);

  // The bins of a stripe of the last pass: with n stripes (run's answer), 0..n-2 the
  // workers', n-1 the caller's.
  const StripeBins& bins(unsigned stripe) const { return bins_[stripe]; }
  // The rows given to worker i in the last pass.
  int stripeFirst(unsigned worker) const { return first_[worker]; }
  int stripeRows(unsigned worker) const { return rows_[worker]; }

 private:
  void loop(unsigned index, uint64_t served);
  // Waits until every worker of the current pass has finished its stripe.
  void awaitPass();

  // mutex_ guards running_, pass_, pending_ and, while a pass is handed out, job_,
  // first_ and rows_: a worker takes its stripe under it, the pass's caller writes them
  // under it, and no pass begins until the last has no stripe pending.
  std::mutex mutex_;
  std::condition_variable wake_;      // a new pass, or stop
  std::condition_variable finished_;  // pending_ fell to 0
  bool running_ = false;
  uint64_t pass_ = 0;     // the number of the last pass handed out
  unsigned pending_ = 0;  // workers of that pass that have not finished its stripe
  StripeJob job_{};
  std::array<int, kMaxStripeWorkers> first_{}, rows_{};
  // Written by start and stop on the thread that starts and stops the stream.
  std::atomic<unsigned> count_{0};
  std::array<std::thread, kMaxStripeWorkers> threads_;
  std::array<StripeBins, kMaxStripeWorkers + 1> bins_{};
};

// The pipeline start's worker step: decides the count for the engine's model, frame
// size and processors and starts them; logs the count.
template <class T>
void StartStripeWorkers(PLEngine<T>& engine);
// The pipeline stop's worker step: stops and joins them.
template <class T>
void StopStripeWorkers(PLEngine<T>& engine);

}  // namespace kov::pipeline
