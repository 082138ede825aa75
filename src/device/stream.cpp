// Start, stop, restart and close of the stream, and the ownership of its runs.
#include "device/stream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "base/clock.h"
#include "base/log.h"
#include "base/pixel_format.h"
#include "device/stream_run.h"
#include "kovalinder.h"

namespace kov::device {

thread_local Run* tlsRun = nullptr;
thread_local const Stream* tlsStream = nullptr;

namespace {
// The innermost call guard the thread holds, on any stream; each links to the one
// before it.
thread_local Stream::CallGuard* tlsGuards = nullptr;
}  // namespace

void ThreadTracker::enter() {
  std::lock_guard lock(mutex_);
  ++live_;
}

void ThreadTracker::leave() {
  {
    std::lock_guard lock(mutex_);
    --live_;
  }
  cv_.notify_all();
}

void ThreadTracker::waitIdle(uint32_t self) {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return live_ <= self; });
}

uint32_t ThreadTracker::live() const {
  std::lock_guard lock(mutex_);
  return live_;
}

Run::~Run() {
  for (std::thread* t : {&grabThread, &pipelineThread, &eventThread, &callbackThread}) {
    if (t->joinable()) t->detach();
  }
}

void Run::stopThread() {
  KOV_LOG(Debug, "%s", "stopThread");
  alive.store(false);
  pipeGate.stop();
  grabGate.stop();
  pendingTriggers.store(0);
  fronts.frontFreed.set();
  fronts.frontUsed.set();
  triggerEvent.set();
  waiter.cancel();
  backs.wakeAll();
  transferRun.store(false);
}

bool Run::enterPull() {
  std::lock_guard lock(rundownMutex);
  if (stopping) {
    KOV_LOG(Error, "%s: unexpected, rundown", "pull");
    return false;
  }
  ++inFlight;
  return true;
}

void Run::leavePull() {
  std::lock_guard lock(rundownMutex);
  if (--inFlight == 0 && stopping) rundownCv.notify_all();
}

namespace {

// Starts one thread of a run. The thread holds its run until it has left; a close
// from inside one of its callbacks leaves it the handle's memory to let go.
Status Launch(const std::shared_ptr<Run>& run, const std::shared_ptr<ThreadTracker>& tracker, std::thread& slot,
              std::atomic<std::thread::id>& id, void (Run::*body)()) {
  tracker->enter();
  try {
    slot = std::thread([run = std::shared_ptr<Run>(run), tracker, body, &id]() mutable {
      id.store(std::this_thread::get_id());
      tlsRun = run.get();
      tlsStream = run->stream;
      try {
        (run.get()->*body)();
      } catch (const std::bad_alloc&) {
        // A stream thread that runs out of memory ends its run, as a grab error does.
        KOV_LOG(Error, "%s: oom", "streamThread");
        run->status.store(-1);
        run->stopThread();
      }
      std::function<void()> last;
      {
        std::lock_guard lock(run->exitMutex);
        last = std::move(run->lastExit);
        run->left.push_back(std::this_thread::get_id());  // room for every thread was made at start
        run->exitCv.notify_all();
      }
      tlsRun = nullptr;
      tlsStream = nullptr;
      run.reset();
      tracker->leave();
      if (last) last();
    });
  } catch (const std::exception&) {
    // No thread (system_error) or no memory for its state (bad_alloc): it never ran.
    tracker->leave();
    KOV_LOG(Error, "%s: thread, oom", "startStep");
    return kOutOfMemory;
  }
  id.store(slot.get_id());
  return kOk;
}

}  // namespace

void Run::join(std::thread& t, const char* name) {
  if (!t.joinable()) return;
  const std::thread::id id = t.get_id();
  if (id == std::this_thread::get_id()) {
    // A stop from inside one of the stream's own callbacks: that thread cannot be
    // joined; it sees its run stopped when the callback returns and leaves.
    t.detach();
    return;
  }
  KOV_LOG(Verbose, "%s: begin to join %s thread", "stopStep", name);
  {
    std::unique_lock lock(exitMutex);
    exitCv.wait(lock, [&] { return parked == id || std::find(left.begin(), left.end(), id) != left.end(); });
    if (parked == id) {
      // It closes the stream from a callback and waits for this stop to end.
      lock.unlock();
      t.detach();
      KOV_LOG(Verbose, "%s: finish to join %s thread", "stopStep", name);
      return;
    }
  }
  t.join();
  KOV_LOG(Verbose, "%s: finish to join %s thread", "stopStep", name);
}

void Run::park() {
  {
    std::lock_guard lock(exitMutex);
    parked = std::this_thread::get_id();
  }
  exitCv.notify_all();
}

Stream::Stream(StreamHost& host, uint32_t frontLength, uint32_t backLength)
    : host_(host), tracker_(std::make_shared<ThreadTracker>()), frontLength_(frontLength), backLength_(backLength) {}

Stream::~Stream() {
  stopStep();
  tracker_->waitIdle(0);
}

std::shared_ptr<Run> Stream::current() const {
  std::lock_guard lock(runMutex_);
  return run_;
}

// Only a thread of the current run can be one that a stop or restart in progress joins;
// a thread of a run that has already ended (it stopped the stream from its callback) is
// joined by nobody, and waits like any other.
bool Stream::onOwnThread() const {
  if (tlsStream != this || tlsRun == nullptr) return false;
  std::lock_guard lock(runMutex_);
  return run_.get() == tlsRun;
}

bool Stream::awaitSettled(std::unique_lock<std::mutex>& lock, bool forStart) {
  const bool own = onOwnThread();
  stateCv_.wait(lock, [&] {
    // A change of the stopped stream joins no thread: even the run's own may wait for it.
    if (forStart && idleChanges_ != 0) return false;
    if (state_ == State::Idle || state_ == State::Started) return true;
    return own && state_ != State::Starting;
  });
  return state_ == State::Idle || state_ == State::Started;
}

void Stream::setState(State state) {
  // Notified under the lock: a close waiting for the end of a stop may destroy the
  // stream as soon as it sees it.
  std::lock_guard lock(stateMutex_);
  state_ = state;
  stateCv_.notify_all();
}

bool Stream::started() const {
  std::lock_guard lock(stateMutex_);
  return state_ != State::Idle;
}

namespace {

// A step of a transition that runs out of memory fails as such, so that the state
// machine settles and no later call waits for it for ever.
template <class Step>
Status Guarded(Step&& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    KOV_LOG(Error, "%s", "oom");
    return kOutOfMemory;
  }
}

}  // namespace

Status Stream::CheckWrongThread() const {
  auto run = current();
  if (run && run->ownsThread(std::this_thread::get_id())) {
    KOV_LOG(Error, "%s: wrong thread", "CheckWrongThread");
    return kWrongThread;
  }
  return kOk;
}

Status Stream::start(const StartArgs& args) {
  KOV_LOG(Debug, "%s", "start");
  {
    std::unique_lock lock(stateMutex_);
    if (!awaitSettled(lock, true)) return kUnexpected;
    if (state_ == State::Started) {
      KOV_LOG(Error, "%s: already started, unexpected", "start");
      return kUnexpected;
    }
    {
      std::lock_guard guard(guardMutex_);
      if (closing_) return kUnexpected;
    }
    state_ = State::Starting;
  }
  {
    std::lock_guard lock(runMutex_);
    args_.data1 = args.data1;
    args_.data2 = args.data2;
    args_.data3 = args.data3;
    args_.dataCtx = args.dataCtx;
    // A start without an event callback keeps the previous one.
    if (args.event != nullptr || args.eventExt != nullptr) {
      args_.event = args.event;
      args_.eventExt = args.eventExt;
      args_.eventCtx = args.eventCtx;
    }
  }
  const Status status = Guarded([this] { return startStep(true); });
  if (Failed(status)) {
    setState(State::Stopping);  // the rollback joins threads that may be waiting for the start
    stopBody(false);
    KOV_LOG(Error, "%s: failed, hr = 0x%08x", "start", static_cast<unsigned>(status));
    setState(State::Idle);
    return status;
  }
  KOV_LOG(Debug, "%s: ok, hr = 0x%08x", "start", static_cast<unsigned>(status));
  setState(State::Started);
  return kOk;
}

Status Stream::startStep(bool startCamera, Status* region) {
  KOV_LOG(Debug, "%s: startcamera = %s", "startStep", startCamera ? "1" : "0");
  {
    std::lock_guard guard(guardMutex_);
    if (closing_) return kUnexpected;  // a restart that a close overtook
  }
  StartArgs args;
  {
    std::lock_guard lock(runMutex_);
    args = args_;
  }
  auto run = std::make_shared<Run>(*this, host_, args, &sequence_);
  run->left.reserve(4);  // grab, pipeline, callback and event thread
  run->rateLimit = &rateLimit_;
  run->paused = &paused_;
  run->closing = &closingNow_;
  run->setup = host_.describeStream();
  const StreamSetup& setup = run->setup;
  const uint32_t raw = setup.rawMode ? backLength_.load() : 0;
  const uint32_t fronts = setup.frontNeed + frontLength_.load() + raw;
  const PixelFormatInfo* format = FindPixelFormat(setup.pixelFormat);
  KOV_LOG(Debug, "%s: res = %u(%ux%u), format = %hhu(%s), bin = %hhux%hhu, num = %u, size = %u", "initFront",
          setup.resolution, setup.width, setup.height, setup.pixelFormat, format ? format->name : "", setup.binX,
          setup.binY, fronts, static_cast<unsigned>(setup.frontBytes));
  run->backs.releaseFront = [r = run.get()](Front* front) { r->fronts.release(front); };
  {
    std::lock_guard lock(runMutex_);
    run_ = run;  // published before anything can fail, so that stop undoes it
  }
  if (!run->fronts.init(fronts, setup.frontBytes, fronts)) return kOutOfMemory;
  if (setup.deviceTakesBuffers) {
    run->fronts.handToDevice([host = &host_](std::vector<Front*>& freed) {
      std::vector<pipeline::FrontBuffer*> fronts(freed.begin(), freed.end());
      host->giveBuffers(fronts.data(), fronts.size());
    });
  }

  if (startCamera) {
    const Status status = host_.startCamera();
    if (Failed(status)) {
      KOV_LOG(Error, "%s: startcamera = 0x%08x", "startStep", static_cast<unsigned>(status));
      return status;
    }
  }
  const Status regionWrite = host_.writePendingRegion();
  if (region) *region = regionWrite;
  run->grabRunning.store(true);
  run->callbackRunning.store(true);
  run->alive.store(true);

  if (run->pull()) {
    const uint32_t backs = setup.rawMode ? fronts : backLength_.load();
    BackSizes sizes;
    if (!setup.rawMode) {
      sizes.back0 = setup.backBytes;
      sizes.back1 = setup.backBytes2;
    }
    sizes.still0 = setup.stillBytes;
    sizes.still1 = setup.stillBytes2;
    sizes.stillFront = setup.stillFrontBytes;
    if (!run->backs.init(backs, backs, sizes)) return kOutOfMemory;
  } else {
    BackSizes sizes;
    sizes.still0 = setup.stillBytes;
    sizes.still1 = setup.stillBytes2;
    sizes.stillFront = setup.stillFrontBytes;
    run->backs.init(0, 0, sizes);
  }

  // The route of every event is fixed here, before any thread of the run exists. The
  // handle's own events reach the run only from here on: before, none has a route.
  const EventTargets targets{args.event, args.eventExt, args.eventCtx};
  const bool callbackThread = callbackThread_ && targets.any();
  run->events.configure(targets, callbackThread);
  routed_.store(run.get());

  Status status = kOk;
  if (setup.grabThread) {
    host_.resetPipe();
    status = Launch(run, tracker_, run->grabThread, run->grabId, &Run::grabLoop);
  }
  if (Succeeded(status) && (args.push() || targets.any())) {
    status = Launch(run, tracker_, run->pipelineThread, run->pipelineId, &Run::pipelineLoop);
  }
  if (Succeeded(status) && callbackThread) {
    status = Launch(run, tracker_, run->callbackThread, run->callbackId, &Run::callbackLoop);
  }
  if (Succeeded(status) && setup.eventThread) {
    if (setup.focusEvents) run->lastFocus = host_.focusPosition();
    status = Launch(run, tracker_, run->eventThread, run->eventId, &Run::eventLoop);
  }
  if (Succeeded(status) && setup.deviceTakesBuffers) {
    // The transport fills the fronts itself: it gets every free one now.
    const auto free = run->fronts.freeFronts();
    std::vector<pipeline::FrontBuffer*> all(free.begin(), free.end());
    host_.giveBuffers(all.data(), all.size());
  }
  if (Succeeded(status)) host_.streamStarted(startCamera);
  KOV_LOG(Debug, "%s: hr = 0x%08x", "startStep", static_cast<unsigned>(status));
  return status;
}

namespace {

// The counters of a run, as the stop log and stats() report them.
StreamStats StatsOf(const Run& run) {
  StreamStats s;
  s.grabOk = run.grabOk;
  s.grabRetry = run.grabRetry;
  s.grabError = run.grabError;
  s.frontOverflow = run.frontOverflow;
  s.backOverflow = run.backOverflow;
  s.callbacks = run.callbacks;
  s.pipelineRuns = run.pipelineRuns;
  s.pullOk = run.pullOk;
  s.pullStillOk = run.pullStillOk;
  s.frontDiscards = run.fronts.discards();
  return s;
}

}  // namespace

void Stream::stopStep() {
  auto run = current();
  if (!run) return;
  KOV_LOG(Debug, "%s: <--", "stopStep");
  run->grabRunning.store(false);
  run->stopThread();
  run->join(run->grabThread, "grab");
  run->join(run->pipelineThread, "pipeline");
  if (run->eventThread.joinable()) host_.feedEventPipe();
  run->join(run->eventThread, "event");
  run->callbackRunning.store(false);
  run->events.wake();
  run->join(run->callbackThread, "callback");
  run->events.endThread();
  {
    std::unique_lock lock(run->rundownMutex);
    run->stopping = true;
    run->rundownCv.wait(lock, [&] { return run->inFlight == 0; });
  }
  run->backs.reset();
  KOV_LOG(Debug, "%s: num = %d, free = %d", "finiFront", static_cast<int>(run->fronts.count()),
          static_cast<int>(run->fronts.freeCount()));
  if (run->fronts.count() != 0) {
    KOV_LOG(Debug, "%s: pull = %d, used = %d", "finiFront", static_cast<int>(run->backs.lentFronts()),
            static_cast<int>(run->fronts.usedCount()));
  }
  const StreamStats s = StatsOf(*run);
  if (log::Enabled(log::Level::Debug)) {
    uint32_t directRetry = 0, badPacket = 0;
    host_.transferCounts(&directRetry, &badPacket);
    KOV_LOG(Debug,
            "%s: evt image = %u, pull image ok = %u, evt still = %u, pull still ok = %u, pipeline = %u, callback = %u, "
            "front(grab) overflow = %u, back(pipeline) overflow = %u",
            "stopStep", run->events.imageCount(), s.pullOk, run->events.stillCount(), s.pullStillOk, s.pipelineRuns,
            s.callbacks, s.frontOverflow, s.backOverflow);
    KOV_LOG(Debug, "%s: usb, grab ok = %u, retry = %u, err = %u, sequencegap = %u, directretry = %u, badpacket = %u",
            "stopStep", s.grabOk, s.grabRetry, s.grabError, run->lostFrames.load(), directRetry, badPacket);
  }
  {
    // Frames lent to the application stay valid until given back or closed.
    std::lock_guard lock(stageMutex_);
    auto staged = run->backs.finish(run->fronts);
    for (auto& back : staged) stage_.push_back(std::move(back));
  }
  {
    std::lock_guard lock(runMutex_);
    lastStats_ = s;
    run->over.store(true);
    run_.reset();
  }
  routed_.store(nullptr);
  KOV_LOG(Debug, "%s: -->", "stopStep");
}

void Stream::stopBody(bool closing) {
  stopStep();
  // The camera's stop sequence and the save that follows: one that runs out of memory
  // leaves the stream stopped all the same.
  Guarded([&] {
    host_.stopCamera(closing);
    return kOk;
  });
  paused_.store(false);  // a stop ends a pause; a restart keeps it
}

void Stream::stop() {
  KOV_LOG(Debug, "%s: <--", "stop");
  {
    std::unique_lock lock(stateMutex_);
    // A stop from inside a callback while another stop joins this very thread returns.
    if (!awaitSettled(lock)) return;
    if (state_ == State::Idle) {
      KOV_LOG(Debug, "%s: -->", "stop");
      return;
    }
    state_ = State::Stopping;
  }
  host_.prepareStop();
  stopBody(false);
  KOV_LOG(Debug, "%s: -->", "stop");
  setState(State::Idle);
}

void Stream::close(std::function<void()> destroy, std::function<void()> release) {
  KOV_LOG(Debug, "%s: <--", "close");
  {
    std::lock_guard lock(guardMutex_);
    closing_ = true;
  }
  closingNow_.store(true);
  // A read beside the stream holds a guard: it is ended here, as its stop would.
  readsOpen_.store(false);
  if (auto run = current()) {
    run->waiter.cancel();
    run->backs.wakeAll();
    run->transferRun.store(false);
  }
  // The calls this thread is inside (a callback run by one of them closes) cannot
  // leave before the close returns to them: they are not waited for. On one of the
  // stream's own threads the calls of other threads are waited for only once the
  // stream has stopped: one of them may be a stop or restart that joins this thread.
  const uint32_t own = CallGuard::HeldBy(this);
  const bool ownThread = onOwnThread();
  if (!ownThread) awaitOtherCalls(own);
  {
    std::unique_lock lock(stateMutex_);
    if (!awaitSettled(lock)) {
      // From inside a callback while another thread stops or restarts, which joins this
      // thread: that stop lets it go instead, and the close waits for its end.
      tlsRun->park();
      stateCv_.wait(lock, [&] { return state_ == State::Idle || state_ == State::Started; });
    }
    const bool wasStarted = state_ == State::Started;
    state_ = State::Stopping;
    lock.unlock();
    if (wasStarted) {
      stopBody(true);
    } else {
      Guarded([this] {
        host_.saveSettings();
        return kOk;
      });
    }
    setState(State::Idle);
  }
  if (ownThread) awaitOtherCalls(own);
  {
    std::lock_guard lock(stageMutex_);
    KOV_LOG(Debug, "%s: stage back buffer, %d", "close", static_cast<int>(stage_.size()));
    stage_.clear();
  }
  // The device goes before the close returns, on every thread, so that the camera can
  // be opened again at once. Only the memory waits for the threads that still use it.
  Guarded([&] {
    if (release) release();
    return kOk;
  });
  KOV_LOG(Debug, "%s: -->", "close");
  if (tlsStream == this && tlsRun != nullptr) {
    // Inside one of the stream's callbacks: the memory goes once this thread has left.
    std::lock_guard lock(tlsRun->exitMutex);
    tlsRun->lastExit = [this, destroy = std::move(destroy)] { destroyWhenIdle(destroy); };
    return;
  }
  if (own != 0) {
    // Inside guarded calls: the memory goes when the outermost of them returns.
    std::lock_guard lock(guardMutex_);
    deferredBy_ = std::this_thread::get_id();
    deferredDestroy_ = [this, destroy = std::move(destroy)] { destroyWhenIdle(destroy); };
    return;
  }
  tracker_->waitIdle(0);
  awaitRefusedCalls();
  if (destroy) destroy();
}

void Stream::awaitOtherCalls(uint32_t own) {
  std::unique_lock lock(guardMutex_);
  guardCv_.wait(lock, [&] { return guards_ == own; });
}

void Stream::destroyWhenIdle(const std::function<void()>& destroy) {
  tracker_->waitIdle(0);
  // The calls of other threads have left (those of this thread hold the stream still).
  awaitOtherCalls(CallGuard::HeldBy(this));
  if (destroy) destroy();
}

void Stream::awaitRefusedCalls() {
  // A call that came while the close ran was refused under the guard lock; taking the
  // lock once more waits until it has let go of it, so that the destruction comes after.
  std::lock_guard lock(guardMutex_);
}

Status Stream::restart(const std::function<Status()>& apply) { return restart(apply, apply); }

Status Stream::restart(const std::function<Status()>& apply, const std::function<Status()>& idle) {
  if (const Status wrong = CheckWrongThread(); Failed(wrong)) return wrong;
  {
    std::unique_lock lock(stateMutex_);
    if (!awaitSettled(lock)) return kWrongThread;
    if (state_ == State::Idle) {
      // Setters run beside each other under their own locks; only a start waits, since
      // it sizes its buffers by the shape that this change leaves.
      ++idleChanges_;
      lock.unlock();
      const auto leave = [&] {
        lock.lock();
        if (--idleChanges_ == 0) stateCv_.notify_all();
      };
      try {
        const Status applied = Guarded(idle);
        leave();
        return applied;
      } catch (...) {
        leave();  // a start that waits for this change must not wait for ever
        throw;
      }
    }
    state_ = State::Restarting;
  }
  stopStep();
  const Status applied = Guarded(apply);
  // A region that the device did not take leaves the stream running as the device
  // reads out; the restart answers the failure and the next call writes it again.
  Status region = kOk;
  Status status = Guarded([&] { return startStep(false, &region); });
  if (Failed(status)) {
    // A restart that cannot run stops the stream and says why.
    stopBody(false);
    KOV_LOG(Error, "%s: failed, hr = 0x%08x", "restart", static_cast<unsigned>(status));
  }
  setState(Failed(status) ? State::Idle : State::Started);
  const Status result = Failed(status) ? status : Failed(region) ? region : applied;
  return result;
}

Stream::CallGuard::CallGuard(Stream& stream) : stream_(&stream), outer_(tlsGuards) {
  std::lock_guard lock(stream.guardMutex_);
  if (stream.closing_) {
    KOV_LOG(Debug, "%s: closing, refused", "CallGuard");
    return;
  }
  ++stream.guards_;
  admitted_ = true;
  tlsGuards = this;
}

Stream::CallGuard::~CallGuard() {
  if (admitted_) stream_->endCall(*this);
}

uint32_t Stream::CallGuard::HeldBy(const Stream* stream) {
  uint32_t n = 0;
  for (const CallGuard* g = tlsGuards; g != nullptr; g = g->outer_) n += g->stream_ == stream ? 1 : 0;
  return n;
}

Stream::CallGuard* Stream::CallGuard::OutermostOn(const Stream* stream) {
  CallGuard* outermost = nullptr;
  for (CallGuard* g = tlsGuards; g != nullptr; g = g->outer_) {
    if (g->stream_ == stream) outermost = g;
  }
  return outermost;
}

void Stream::deliverHeld(CallGuard& guard) {
  // Still inside the guard: a close from one of these callbacks leaves the destruction
  // to the end of this call. Events that the callbacks' own calls post join the list.
  // An event posted with no run (a restart's gap) goes through the run that exists now,
  // if its route is set: its callback thread is then the only one that calls the
  // application's event callback.
  for (size_t i = 0; i < guard.held_.size() && !closingNow_.load(); ++i) {
    CallGuard::Held event = std::move(guard.held_[i]);
    if (event.hook) {
      try {
        event.hook();
      } catch (...) {
        // A hook that throws (the application's own code) ends nothing here: the call's
        // guard is going, where nothing may throw.
        KOV_LOG(Error, "%s: hook threw", "EvtCallback");
      }
      continue;
    }
    const void* data = event.hasData ? event.data.data() : nullptr;
    try {
      bool viaRun = event.routed;
      if (!viaRun) {
        auto run = current();
        viaRun = run && !run->over.load() && routed_.load() == run.get();
      }
      if (viaRun)
        deliver(event.code, event.length, data);
      else
        deliverUnrouted(event.code, event.length, data);
    } catch (const std::exception&) {
      // This runs as the call's guard goes (no throw allowed): with no room to queue it,
      // the event is dropped.
      KOV_LOG(Error, "%s: evt = 0x%x, oom, dropped", "EvtCallback", static_cast<unsigned>(event.code));
    }
  }
  guard.held_.clear();
}

void Stream::endCall(CallGuard& guard) {
  if (!guard.held_.empty()) deliverHeld(guard);
  // Guards live on the stack: the one that ends is the thread's innermost.
  tlsGuards = guard.outer_;
  std::function<void()> destroy;
  {
    // Notified under the lock: a closer that sees no guard left destroys the stream,
    // condition variable and all, as soon as it holds the lock.
    std::lock_guard lock(guardMutex_);
    --guards_;
    if (deferredDestroy_ && deferredBy_ == std::this_thread::get_id() && CallGuard::HeldBy(this) == 0)
      destroy = std::move(deferredDestroy_);
    guardCv_.notify_all();
  }
  // The last thing this call does on the stream.
  if (destroy) destroy();
}

void Stream::post(uint32_t code, uint32_t length, const void* data) {
  bool routed = false;
  if (auto run = current(); run && !run->over.load()) {
    if (run->setup.lensInEvents && (code == 3 || code == 4) && data != nullptr && length != 0) {
      // Lens data of the transport, not an application event: [code, data...].
      KOV_LOG(Debug, "%s: af, evt = 0x%x, len = %u", "EvtCallback", code, length);
      std::vector<uint8_t> packet(size_t{length} + 1);
      packet[0] = static_cast<uint8_t>(code);
      std::memcpy(packet.data() + 1, data, length);
      if (packet.size() >= (code == 4 ? 17u : 6u)) host_.lensData(packet.data(), packet.size());
      return;
    }
    // Not yet routed (the run is being set up): there is nowhere to send it.
    if (routed_.load() != run.get()) return;
    if (!run->events.callsOnPoster()) {
      run->events.post(code, length, data);
      return;
    }
    routed = true;
  }
  if (CallGuard* outermost = CallGuard::OutermostOn(this)) {
    try {
      CallGuard::Held event{code, length, data != nullptr, routed, {}, {}};
      if (data != nullptr)
        event.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
      hold(*outermost, std::move(event));
      return;
    } catch (const std::bad_alloc&) {
      // No room to hold it: delivered at once, as it would be outside a call.
    }
  }
  deliver(code, length, data);
}

void Stream::hold(CallGuard& guard, CallGuard::Held&& held) {
  // Grows as a vector does, so that the push below does not throw once room is made.
  if (guard.held_.size() == guard.held_.capacity()) guard.held_.reserve(std::max<size_t>(4, guard.held_.size() * 2));
  guard.held_.push_back(std::move(held));
}

void Stream::deliver(uint32_t code, uint32_t length, const void* data) {
  if (auto run = current(); run && !run->over.load()) {
    if (routed_.load() == run.get()) run->events.post(code, length, data);
    return;
  }
  deliverUnrouted(code, length, data);
}

void Stream::deliverUnrouted(uint32_t code, uint32_t length, const void* data) {
  EventTargets targets;
  {
    std::lock_guard lock(runMutex_);
    targets = {args_.event, args_.eventExt, args_.eventCtx};
  }
  if (targets.extended != nullptr) {
    targets.extended(code, data, length, targets.ctx);
  } else if (targets.plain != nullptr) {
    targets.plain(code, targets.ctx);
  }
}

Status Stream::withTransferRun(const std::function<Status(const std::atomic<bool>*)>& read) {
  return guarded([&] {
    // The run lives while the read holds it; its stop clears the flag.
    if (auto run = current()) return read(&run->transferRun);
    return read(&readsOpen_);
  });
}

Status Stream::setFrontLength(uint32_t length) {
  if (length < 2 || length > 1024) return kInvalidArg;
  frontLength_.store(length);
  if (auto run = current()) {
    const uint32_t raw = run->setup.rawMode ? backLength_.load() : 0;
    run->fronts.resize(run->setup.frontNeed + length + raw);
    if (run->setup.rawMode && run->pull()) run->backs.resize(run->setup.frontNeed + length + raw);
  }
  return kOk;
}

Status Stream::setBackLength(uint32_t length) {
  if (length < 2 || length > 1024) return kInvalidArg;
  backLength_.store(length);
  if (auto run = current()) {
    if (run->setup.rawMode) {
      const uint32_t wanted = run->setup.frontNeed + frontLength_.load() + length;
      run->fronts.resize(wanted);
      if (run->pull()) run->backs.resize(wanted);
    } else if (run->pull()) {
      run->backs.resize(length);
    }
  }
  return kOk;
}

FrameCounter::Rate Stream::frameRate() const {
  auto run = current();
  if (!run) return {};
  return run->counter.queryRate(clock::NowMillis32());
}

StreamStats Stream::stats() const {
  auto run = current();
  if (!run) {
    std::lock_guard lock(runMutex_);
    return lastStats_;
  }
  return StatsOf(*run);
}

uint32_t Stream::frontCount() const {
  auto run = current();
  return run ? run->fronts.count() : 0;
}

uint32_t Stream::backCount() const {
  auto run = current();
  return run ? run->backs.count() : 0;
}

bool Stream::frontTrimPending() const {
  auto run = current();
  return run && run->fronts.trimPending();
}

TransportCallbacks Stream::transportCallbacks() {
  TransportCallbacks callbacks;
  callbacks.count = [this]() -> uint32_t {
    auto run = current();
    return run ? run->fronts.available() : 0;
  };
  callbacks.request = [this](pipeline::FrontBuffer* given) -> pipeline::FrontBuffer* {
    auto run = current();
    if (!run) return nullptr;
    Front* front = nullptr;
    if (given != nullptr) {
      auto* wanted = static_cast<Front*>(given);
      if (run->fronts.owns(given) && run->fronts.takeFree(wanted)) front = wanted;
    } else {
      front = run->fronts.deqFree(run->latestOnly());
    }
    if (front == nullptr) {
      if (!run->requestOverflow.exchange(true)) {
        const uint32_t n = run->frontOverflow.fetch_add(1) + 1;
        KOV_LOG(Debug, "%s: overflow, %u", "get_front", n);
        run->events.post(KOVALINDER_EVENT_FRONT_OVERFLOW);
      }
      return nullptr;
    }
    run->requestOverflow.store(false);
    host_.prepareFront(*front);
    return front;
  };
  callbacks.giveBack = [this](pipeline::FrontBuffer* given, bool ok) {
    auto run = current();
    // A front of a run that has ended belongs to nobody any more.
    if (!run || given == nullptr || !run->fronts.owns(given)) return;
    auto* front = static_cast<Front*>(given);
    if (ok && run->grabRunning.load()) {
      run->fronts.enqUsed(front, run->latestOnly());
      run->counter.countRecv(clock::NowMillis32());
    } else {
      run->fronts.release(front);
    }
  };
  return callbacks;
}

void Run::callbackLoop() {
  KOV_LOG(Debug, "%s: %p, <--", "thread_callback", static_cast<void*>(stream));
  events.runCallbackThread(callbackRunning, over);
  KOV_LOG(Debug, "%s: %p, -->", "thread_callback", static_cast<void*>(this));
}

}  // namespace kov::device
