// One run of the stream: what its threads share from one start to the stop that ends
// it. Private to the stream's sources.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "device/stream.h"
#include "device/stream_buffers.h"
#include "device/stream_events.h"
#include "device/stream_rate.h"
#include "device/stream_sync.h"

namespace kov::device {

// Announces a grab or pipeline thread to the host for as long as its loop runs.
class ThreadAnnounced {
 public:
  explicit ThreadAnnounced(StreamHost& host) : host_(host) { host_.applyThreadPriority(); }
  ~ThreadAnnounced() { host_.streamThreadEnds(); }
  ThreadAnnounced(const ThreadAnnounced&) = delete;
  ThreadAnnounced& operator=(const ThreadAnnounced&) = delete;

 private:
  StreamHost& host_;
};

// Counts the threads of every run of a stream until each has really left.
class ThreadTracker {
 public:
  void enter();
  void leave();
  // Waits until no more than `self` threads are left.
  void waitIdle(uint32_t self);
  uint32_t live() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  uint32_t live_ = 0;
};

struct Run {
  Run(Stream& s, StreamHost& h, const StartArgs& a, std::atomic<uint32_t>* sequence)
      : stream(&s), host(&h), args(a), backs(sequence) {}
  ~Run();

  // Valid while `over` is false; a thread checks it after every application callback.
  Stream* stream;
  StreamHost* host;
  StartArgs args;
  StreamSetup setup{};
  bool pull() const { return !args.push() && (args.event != nullptr || args.eventExt != nullptr); }

  FrontPool fronts;
  BackPool backs;
  EventRouter events;
  FrameCounter counter;
  PauseGate grabGate, pipeGate;
  AutoResetEvent triggerEvent{0};
  std::atomic<int32_t> pendingTriggers{0};
  TriggerWaiter waiter;

  std::atomic<bool> grabRunning{false}, callbackRunning{false}, alive{false};
  std::atomic<bool> transferRun{true};
  std::atomic<bool> over{false};  // stopped: its threads deliver nothing more
  std::atomic<int32_t> status{1};
  std::atomic<uint32_t> lastAttempt{0}, lastFrame{0};
  std::atomic<uint32_t> lastSeq{0}, lostFrames{0};
  std::atomic<bool> requestOverflow{
      false};              // a transport's request found no front, reported once  // sequence numbers of the camera
  uint16_t lastFocus = 0;  // the event thread's, read at start
  std::atomic<uint32_t>* rateLimit = nullptr;
  std::atomic<bool>* paused = nullptr;
  const std::atomic<bool>* closing = nullptr;  // the stream's: a close has begun

  AlignedBlock pushBuffer;  // pipeline thread only

  std::mutex snapMutex;
  std::deque<StillRequest> snaps;
  std::atomic<bool> snapWaiting{false};  // a request waits: a pipeline waiting for a back turns to it

  // Pulls in flight; stop waits for them before it recycles the backs.
  std::mutex rundownMutex;
  std::condition_variable rundownCv;
  uint32_t inFlight = 0;
  bool stopping = false;
  bool enterPull();
  void leavePull();

  std::atomic<uint32_t> grabOk{0}, grabRetry{0}, grabError{0}, frontOverflow{0}, backOverflow{0}, callbacks{0},
      pipelineRuns{0}, pullOk{0}, pullStillOk{0};

  std::thread grabThread, pipelineThread, eventThread, callbackThread;
  // Set by the thread itself as its first act and by the starter: either may come first.
  std::atomic<std::thread::id> grabId{}, pipelineId{}, eventId{}, callbackId{};

  // A thread's way out. A thread that leaves notes so; one that closes the stream from a
  // callback while a stop of another thread joins it parks instead: that stop lets it
  // go, and the close waits for the stop's end.
  std::mutex exitMutex;
  std::condition_variable exitCv;
  std::vector<std::thread::id> left;
  std::thread::id parked{};
  std::function<void()> lastExit;  // the handle's memory, let go by a close from a callback
  // Waits until the thread has left or parked; joins the one, detaches the other.
  void join(std::thread& thread, const char* name);
  void park();

  // Wakes every wait of every thread and lets each end (the stream's stopThread).
  void stopThread();
  bool latestOnly() const { return setup.realTime && setup.triggerMode == 0; }
  bool ownsThread(std::thread::id id) const {
    return id == grabId || id == pipelineId || id == eventId || id == callbackId;
  }

  // Thread bodies.
  void grabLoop();
  void pipelineLoop();
  void eventLoop();
  void callbackLoop();

  // Work of the grab thread.
  // A failed read that ends the run: counted, logged, and answered as the run's error.
  int grabFailed(int result);
  // Every front waits for the application: reads the camera into a spare front and drops
  // the frame. Answers the read's error that ends the run, else 0 (also when the run is
  // over, which the caller checks).
  int readStalled();
  std::unique_ptr<Front> stallSpare;  // made on the first stall
  bool stallSpareFailed = false;      // no memory for it: the stalls wait as a triggered one does

  // Work of the pipeline thread.
  void deliver(Front* front, Back* back, uint8_t* output, bool snap, uint64_t tag);
  bool serveFromStream(Front* front, StillRequest& request);
  void stillGrab(const StillRequest& request);
  // A still the pipeline filled itself: made into its output and delivered.
  void pushStillCapture(Back* still);
  void pushData(const void* data, const FrameOut& out, const FrameInfo& info, bool raw, bool snap);
  bool holdGrab();
  void releaseGrab();
  bool holdPipeline();
  void releasePipeline();
};

// The run whose thread this is (null on other threads).
extern thread_local Run* tlsRun;
extern thread_local const Stream* tlsStream;

}  // namespace kov::device
