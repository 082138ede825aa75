// The streaming engine of a handle: start, stop, restart and close, the grab, pipeline,
// callback and device event threads, the pools, snaps, pause, triggers and the pull
// operations. It reaches the device, the pipeline front and the model only through
// its StreamHost.
//
// Ownership. Every start makes one run: the pools, events, gates and flags that its
// threads share. A run lives until its last thread has left; a thread that the stream
// stopped from inside a callback (and so could not join) delivers nothing more and
// touches nothing but its run. A close lets the device go before it returns, on every
// thread; only the handle's memory waits: a close from inside a callback leaves it to
// that thread, as the last thing it does.
//
// One state machine serialises start, stop, restart and close: a second stop waits for
// the first, or returns at once when it comes from one of the stream's own threads.
// Every call an application makes on a live stream (pulls, lent frames and their
// return, snaps, pauses, triggers, flushes, reads beside the stream, and the handle's
// calibration steps) holds a call guard: a call that comes once a close has begun is
// refused, and the close wakes the waiting ones and waits until all have left. A close
// made by a thread that holds guards itself (from a callback that a guarded call ran)
// does not wait for them: the handle's memory goes when that thread's outermost guarded
// call returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "base/frame_info.h"
#include "base/status.h"
#include "device/stream_events.h"
#include "device/stream_host.h"
#include "device/stream_rate.h"

namespace kov::device {

struct Back;
struct Run;
class ThreadTracker;

// Push-mode data callbacks: (data, description, snap flag, context). The first place
// describes the data with a 40-byte bitmap header, the second with the leading 24
// bytes of the frame information, the third with the frame information itself.
using DataCallback1 = void (*)(const void* data, const void* header, int snap, void* ctx);
using DataCallback2 = void (*)(const void* data, const void* info24, int snap, void* ctx);
using DataCallback3 = void (*)(const void* data, const FrameInfo* info, int snap, void* ctx);

struct StartArgs {
  DataCallback1 data1 = nullptr;
  DataCallback2 data2 = nullptr;
  DataCallback3 data3 = nullptr;
  void* dataCtx = nullptr;
  EventCallback event = nullptr;
  EventCallbackExt eventExt = nullptr;
  void* eventCtx = nullptr;
  bool push() const { return data1 != nullptr || data2 != nullptr || data3 != nullptr; }
};

// The 40-byte bitmap header that describes pushed data.
struct BitmapHeader {
  uint32_t size = 40;
  int32_t width = 0;
  int32_t height = 0;
  uint16_t planes = 1;
  uint16_t bitCount = 0;
  uint32_t compression = 0;  // raw data: the FourCC
  uint32_t sizeImage = 0;
  int32_t xPelsPerMeter = 0, yPelsPerMeter = 0;
  uint32_t clrUsed = 0, clrImportant = 0;
};
static_assert(sizeof(BitmapHeader) == 40);

// A frame lent by pull_ImagePtr, given back by push_ImagePtr with its id.
struct LentFrame {
  uint32_t id;
  uint8_t format;
  uint8_t outputMode;  // kRawOutput for raw data
  uint8_t rawStill;
  uint8_t version;  // 4
  uint8_t zero[8];
  const FrameInfo* info;
  uint64_t tag;
  const void* raw;
  const void* image8;
  const void* image16;
};
static_assert(sizeof(LentFrame) == 56);

// The wait of a synchronous trigger given no time: the exposure (microseconds) times
// `factor` percent, in milliseconds, plus `offsetMs`; worked out in 64 bits.
uint32_t DefaultTriggerWait(uint32_t exposureMicros, uint32_t factor, uint32_t offsetMs);

// What a transport that fills the fronts itself calls, on its own threads: how many
// fronts it may still have, a request for one (a given one, or any free one), and the
// return of a front, filled (`ok`) or not.
struct TransportCallbacks {
  std::function<uint32_t()> count;
  std::function<pipeline::FrontBuffer*(pipeline::FrontBuffer* given)> request;
  std::function<void(pipeline::FrontBuffer* front, bool ok)> giveBack;
};

struct StreamStats {
  uint32_t grabOk = 0, grabRetry = 0, grabError = 0;
  uint32_t frontOverflow = 0, backOverflow = 0;
  uint32_t callbacks = 0, pipelineRuns = 0;
  uint32_t pullOk = 0, pullStillOk = 0;
  uint32_t frontDiscards = 0;  // filled fronts dropped unprocessed
};

class Stream {
 public:
  Stream(StreamHost& host, uint32_t frontLength, uint32_t backLength);
  // Waits until every thread of every run has left (but for the calling one).
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // ---- Start, stop, restart, close ----
  Status start(const StartArgs& args);
  void stop();
  // Stops, then runs `release` (which lets the device go) before it returns, and
  // `destroy` (which frees the handle and this stream) once no thread of the stream is
  // left but, at most, the calling one. From inside a callback, `destroy` runs on that
  // thread after it has left the callback.
  void close(std::function<void()> destroy, std::function<void()> release = {});
  // A setter that changes the stream's shape: stops the threads, applies, starts again.
  // A restart that fails stops the stream and answers the failure. A stopped stream
  // runs `idle` instead (the same as `apply` unless given), and no start begins before
  // it has returned, so that a start describes the shape as it leaves it.
  Status restart(const std::function<Status()>& apply);
  Status restart(const std::function<Status()>& apply, const std::function<Status()>& idle);
  Status CheckWrongThread() const;
  bool started() const;

  // ---- The close guard ----
  // One call of the application on the stream, held for as long as it lives. A call
  // that a close has overtaken is not admitted and touches nothing more of the stream.
  class CallGuard {
   public:
    explicit CallGuard(Stream& stream);
    // May run the handle's destruction, left to it by a close from this very call.
    ~CallGuard();
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
    bool admitted() const { return admitted_; }

   private:
    friend class Stream;
    // An event held for the end of the call: its code and its data, copied; or a call
    // of one of the application's hooks.
    struct Held {
      uint32_t code;
      uint32_t length;
      bool hasData;
      bool routed;  // posted to a run, else to the handle's callback with no run
      std::vector<uint8_t> data;
      std::function<void()> hook;  // set: this, in place of the event
    };
    // How many guards on `stream` the calling thread holds.
    static uint32_t HeldBy(const Stream* stream);
    // The calling thread's outermost guard on `stream`; null when it holds none.
    static CallGuard* OutermostOn(const Stream* stream);
    Stream* stream_;
    CallGuard* outer_;  // the guard this thread held before this one, on any stream
    bool admitted_ = false;
    // Events that the call posted for delivery on its own thread (outermost guard only).
    std::vector<Held> held_;
  };
  // Runs `body` under a call guard; refused with 0x8000FFFF once a close has begun.
  template <class Body>
  Status guarded(Body&& body) {
    CallGuard guard(*this);
    if (!guard.admitted()) return kUnexpected;
    return body();
  }

  TransportCallbacks transportCallbacks();

  // ---- Events ----
  // An event that would reach the application on a thread inside calls on this stream
  // (a setter with no run, a restart between its stop and start, a start or stop on the
  // application's thread) is held and delivered when the thread's outermost call ends,
  // with the state settled and the call's work done: a stop from its callback finds no
  // transition to wait for, and a close from it leaves the destruction to that return.
  // A run with a callback thread that exists by then delivers it on that thread.
  void post(uint32_t code, uint32_t length = 0, const void* data = nullptr);
  // Calls one of the application's hooks (exposure, chrome, white and black balance):
  // at once on a thread outside calls on this stream, else held with the events, in
  // order, for the end of the thread's outermost call (with no room to hold it, at once).
  template <class Hook>
  void callHook(const Hook& hook) {
    if (CallGuard* outermost = CallGuard::OutermostOn(this)) {
      try {
        hold(*outermost, CallGuard::Held{0, 0, false, false, {}, std::function<void()>(hook)});
        return;
      } catch (const std::bad_alloc&) {
      }
    }
    hook();
  }

  // ---- Reads beside the stream ----
  // Runs `read` under a call guard with the transfer run flag of the current run, which
  // a stop or a close clears, so that either ends the read; without a run, with a flag
  // that only a close clears. Refused with 0x8000FFFF once a close has begun.
  Status withTransferRun(const std::function<Status(const std::atomic<bool>*)>& read);

  // ---- Stills the pipeline makes itself (called on the pipeline's thread) ----
  // A still buffer for the pipeline to fill (its raw frame goes into `source`): one of
  // the still pool, else a new one; null when not streaming or without memory.
  pipeline::BackBuffer* stillBuffer();
  // The pipeline is done with a still buffer: a filled one is delivered as a still, one
  // it did not use goes back to the pool.
  void stillDone(pipeline::BackBuffer* record, bool filled);

  // ---- Snap, pause, triggers ----
  Status snap(uint32_t resolution, uint32_t number, bool raw, uint8_t mode, uint64_t tag);
  Status pause(bool paused);
  bool paused() const { return paused_.load(); }
  // `frames` more frames through the software trigger (0 cancels).
  Status trigger(uint16_t frames);
  // `waitms` 0: the exposure-based wait the host worked out in `defaultWaitMs`.
  Status trigger_sync(uint32_t waitms, void* buffer, int bits, int rowPitch, FrameInfo* info,
                      uint32_t defaultWaitMs = 0);

  // ---- Pulling ----
  Status pull_image(uint32_t waitms, void* buffer, int bits, int rowPitch, FrameInfo* info);
  Status pull_stillimage(uint32_t waitms, void* buffer, int bits, int rowPitch, FrameInfo* info);
  Status pull_ImagePtr(uint32_t waitms, LentFrame* record, bool still);
  Status push_ImagePtr(uint32_t id);
  // Bit 0: the camera drops the frames in its memory; bit 1: queued fronts and images.
  Status flush(uint32_t mode);

  // ---- Settings ----
  void setCallbackThread(bool on) { callbackThread_ = on; }
  void setFlushTriggerSync(bool on) { flushTriggerSync_ = on; }
  void setFrameRateLimit(uint32_t fps) { rateLimit_.store(fps); }
  // Set: the limit lets every frame through; it outlives the run, as the limit does.
  std::atomic<bool> rateLimiterOff{false};
  Status setFrontLength(uint32_t length);
  Status setBackLength(uint32_t length);
  uint32_t frontLength() const { return frontLength_.load(); }
  uint32_t backLength() const { return backLength_.load(); }

  StreamStats stats() const;
  // The frame counts of the current run (all zero when stopped).
  FrameCounter::Rate frameRate() const;
  // Fronts and backs the current run has made (0 when stopped).
  uint32_t frontCount() const;
  uint32_t backCount() const;
  bool frontTrimPending() const;

 private:
  friend struct Run;
  enum class State { Idle, Starting, Started, Stopping, Restarting };

  std::shared_ptr<Run> current() const;
  // Waits until no start, stop or restart is in progress, and for a start also until
  // no change of a stopped stream is. A thread of the current run cannot wait for a
  // stop or restart, which joins it: then it answers false at once.
  bool awaitSettled(std::unique_lock<std::mutex>& lock, bool forStart = false);
  void setState(State state);
  // Whether the calling thread is one of the current run's (one a stop would join).
  bool onOwnThread() const;
  // `region` takes the status of the region's write, which does not end the start.
  Status startStep(bool startCamera, Status* region = nullptr);
  void stopStep();
  void stopBody(bool closing);
  void endCall(CallGuard& guard);
  // Calls the application now, on the calling thread or through the run's callback thread.
  void deliver(uint32_t code, uint32_t length, const void* data);
  // Calls the handle's event callback on the calling thread, as with no run.
  void deliverUnrouted(uint32_t code, uint32_t length, const void* data);
  void deliverHeld(CallGuard& guard);
  // Adds an event or a hook to the guard's list; may throw std::bad_alloc.
  static void hold(CallGuard& guard, CallGuard::Held&& held);
  void awaitRefusedCalls();
  // Waits until the calls of other threads have left: `own` guards are this thread's.
  void awaitOtherCalls(uint32_t own);
  // Runs `destroy` once no thread of the stream is left and the calls of other
  // threads have returned.
  void destroyWhenIdle(const std::function<void()>& destroy);
  // The bodies of the guarded calls; trigger_sync, which holds a guard, flushes and
  // triggers through them.
  Status flushBody(uint32_t mode);
  Status triggerBody(uint16_t frames);
  Status snapBody(uint32_t resolution, uint32_t number, bool raw, uint8_t mode, uint64_t tag);
  Status pauseBody(bool paused);
  Status triggerSyncBody(uint32_t waitms, void* buffer, int bits, int rowPitch, FrameInfo* info,
                         uint32_t defaultWaitMs);
  Status giveBackLent(uint32_t id);
  // Calls body(logMiss) until it answers other than pending, the stream closes or the
  // wait runs out. A template, so that a pull does not allocate for its callable.
  template <class Body>
  Status waitLoop(uint32_t waitms, const char* tag, const Body& body);
  Status pullBody(bool still, void* buffer, int bits, int rowPitch, FrameInfo* info, bool logMiss);

  StreamHost& host_;
  std::shared_ptr<ThreadTracker> tracker_;
  mutable std::mutex runMutex_;
  std::shared_ptr<Run> run_;  // the current run, null when stopped
  // The run whose event route is set: the handle's events go to it, and to no run
  // that is still being set up.
  std::atomic<const Run*> routed_{nullptr};

  mutable std::mutex stateMutex_;
  std::condition_variable stateCv_;
  State state_ = State::Idle;
  // Changes of the stopped stream in progress (restart's `idle`); they run beside each
  // other, and a start waits for them.
  uint32_t idleChanges_ = 0;

  std::mutex guardMutex_;
  std::condition_variable guardCv_;
  uint32_t guards_ = 0;
  bool closing_ = false;
  std::atomic<bool> closingNow_{false};  // the same, for holds that must not wait for a closer
  // The flag of a read beside the stream made with no run; a close clears it.
  std::atomic<bool> readsOpen_{true};
  // The freeing left by a close from a thread inside guarded calls, and that thread.
  std::function<void()> deferredDestroy_;
  std::thread::id deferredBy_{};

  StartArgs args_{};
  std::atomic<bool> paused_{false};
  std::atomic<uint32_t> sequence_{0};
  std::atomic<uint32_t> frontLength_, backLength_;
  std::atomic<uint32_t> rateLimit_{0};
  std::atomic<bool> callbackThread_{true};
  std::atomic<bool> flushTriggerSync_{true};
  std::atomic<int> busy_{0};  // a pause or a flush in progress

  std::mutex stageMutex_;
  std::vector<std::unique_ptr<Back>> stage_;  // frames lent when the stream stopped
  StreamStats lastStats_{};
};

}  // namespace kov::device
