// Start, stop, restart and close of the stream, also from inside every kind of
// callback, with failing, stalling and vanishing cameras.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "device/stream.h"
#include "kovalinder.h"
#include "stream_fake_host.h"
#include "stream_pull_args.h"

// Out-of-memory cases ask for more than any machine has; under the sanitizers that
// must fail like a plain allocation does.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace kov::device {
namespace {

using testing::EventLog;
using testing::Eventually;
using testing::FakeHost;
using testing::IsFrame;
using testing::PullArgs;

// A handle for these tests: owns the stream and counts its destruction.
struct Handle {
  FakeHost host;
  std::unique_ptr<Stream> stream = std::make_unique<Stream>(host, 4, 3);
};

TEST(StreamLifecycle, SecondStartIsRefusedAndLeavesTheStreamRunning) {
  FakeHost host;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  EXPECT_EQ(stream.start(PullArgs(log)), kUnexpected);
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_IMAGE) >= 2; }));
  stream.stop();
  stream.stop();  // a stop of an idle stream does nothing
  EXPECT_EQ(host.stops, 1);
}

TEST(StreamLifecycle, AStartWithoutEventCallbackKeepsThePreviousOne) {
  FakeHost host;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  stream.stop();
  ASSERT_EQ(stream.start(StartArgs{}), kOk);
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_IMAGE) >= 2; }));
  stream.stop();
}

TEST(StreamLifecycle, AFailedStartUndoesItself) {
  FakeHost host;
  host.startResult = static_cast<int>(kDeviceFailure);
  EventLog log;
  Stream stream(host, 4, 3);
  EXPECT_EQ(stream.start(PullArgs(log)), kDeviceFailure);
  EXPECT_FALSE(stream.started());
  EXPECT_EQ(host.stops, 1);
  host.startResult = 0;
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  stream.stop();
}

TEST(StreamLifecycle, TwoStopsAtOnceStopOnce) {
  FakeHost host;
  host.stall = true;  // the grab thread sits in a read
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  std::thread a([&] { stream.stop(); });
  std::thread b([&] { stream.stop(); });
  a.join();
  b.join();
  EXPECT_EQ(host.stops, 1);
  EXPECT_FALSE(stream.started());
}

// Each kind of callback stops, or closes, the stream from inside.
enum class Inside { PushData, EventOnCallbackThread, EventOnPipelineThread, ExtendedOnGrabThread };

struct InsideCase {
  Inside where;
  bool close;
};

class StreamInsideCallback : public ::testing::TestWithParam<InsideCase> {};

struct PushProbe {
  Handle* handle = nullptr;
  bool close = false;
  std::atomic<int> calls{0}, afterStop{0};
  std::atomic<bool> stopped{false}, destroyed{false}, released{false}, releasedOnReturn{false};
  static void V4(const void* data, const FrameInfo*, int, void* ctx) {
    auto* self = static_cast<PushProbe*>(ctx);
    if (data == nullptr) return;
    if (self->stopped) ++self->afterStop;
    if (++self->calls != 3) return;
    self->act();
  }
  void act() {
    if (close) {
      Stream* s = handle->stream.get();
      s->close(
          [this] {
            handle->stream.reset();
            destroyed = true;
          },
          [this] { released = true; });
      releasedOnReturn = released.load();
    } else {
      handle->stream->stop();
    }
    stopped = true;
  }
};

TEST_P(StreamInsideCallback, DeliversNothingMoreAndCanStartAgain) {
  const InsideCase c = GetParam();
  EventLog log;
  PushProbe probe;
  Handle handle;
  probe.handle = &handle;
  probe.close = c.close;
  std::atomic<std::thread::id> calledOn{};
  log.inside = [&](unsigned code) {
    const bool wanted = c.where == Inside::ExtendedOnGrabThread ? code == KOVALINDER_EVENT_FRAME_READ_FAILURE
                                                                : code == KOVALINDER_EVENT_IMAGE;
    if (!wanted || probe.stopped || log.count(code) != 3) return;
    calledOn = std::this_thread::get_id();
    probe.act();
    // Counted from the return of the stop on: another thread of the run (the grab
    // thread reporting a front overflow) may still be inside a callback while the
    // stop joins it.
    log.stopped = true;
  };
  StartArgs args;
  switch (c.where) {
    case Inside::PushData:
      args.data3 = &PushProbe::V4;
      args.dataCtx = &probe;
      break;
    case Inside::EventOnPipelineThread: handle.stream->setCallbackThread(false); [[fallthrough]];
    case Inside::EventOnCallbackThread:
      args.event = &EventLog::Plain;
      args.eventCtx = &log;
      break;
    case Inside::ExtendedOnGrabThread:
      handle.host.failAfter = 0;
      handle.host.failResult = -3;  // unreadable frames: event 0x85 from the grab thread
      args.eventExt = &EventLog::Extended;
      args.eventCtx = &log;
      break;
  }
  ASSERT_EQ(handle.stream->start(args), kOk);
  ASSERT_TRUE(Eventually([&] { return probe.stopped.load(); }));
  if (c.close) {
    EXPECT_TRUE(probe.releasedOnReturn) << "the device was let go after the close had returned";
    ASSERT_TRUE(Eventually([&] { return probe.destroyed.load(); }));
    EXPECT_EQ(handle.host.saves, 1);
  } else {
    EXPECT_FALSE(handle.stream->started());
    // The handle is usable again at once.
    handle.host.failAfter = -1;
    EventLog again;
    ASSERT_EQ(handle.stream->start(PullArgs(again)), kOk);
    ASSERT_TRUE(Eventually([&] { return again.count(KOVALINDER_EVENT_IMAGE) >= 2; }));
    handle.stream->stop();
  }
  EXPECT_EQ(probe.afterStop, 0);
  EXPECT_EQ(log.afterStop, 0);
  EXPECT_EQ(handle.host.stops, c.close ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Stream, StreamInsideCallback,
    ::testing::Values(InsideCase{Inside::PushData, false}, InsideCase{Inside::PushData, true},
                      InsideCase{Inside::EventOnCallbackThread, false}, InsideCase{Inside::EventOnCallbackThread, true},
                      InsideCase{Inside::EventOnPipelineThread, false}, InsideCase{Inside::EventOnPipelineThread, true},
                      InsideCase{Inside::ExtendedOnGrabThread, false}, InsideCase{Inside::ExtendedOnGrabThread, true}));

// A close from inside the event callback while another thread stops or restarts the
// stream, which joins the callback's thread: that transition lets the thread go, and
// the close waits for its end and lets the device go before it returns.
TEST(StreamLifecycle, CloseInsideACallbackWhileAnotherThreadStopsLetsTheDeviceGoBeforeItReturns) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "restart" : "stop");
    // Kept alive should the test give up on a thread that hangs.
    struct Case {
      Handle handle;
      EventLog log;
      std::atomic<bool> transition{false}, transitionReturned{false}, closeReturned{false};
      std::atomic<bool> released{false}, releasedOnReturn{false}, destroyed{false};
      std::atomic<int> stopsAtRelease{-1};
    };
    auto* t = new Case;
    t->log.inside = [t](unsigned code) {
      if (code != KOVALINDER_EVENT_IMAGE || t->transition.exchange(true)) return;
      // Long enough for the other thread's stop to reach the join of this thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Stream* s = t->handle.stream.get();
      s->close(
          [t] {
            t->handle.stream.reset();
            t->destroyed = true;
          },
          [t] {
            t->stopsAtRelease = t->handle.host.stops.load();
            t->released = true;
          });
      t->releasedOnReturn = t->released.load();
      t->closeReturned = true;
    };
    ASSERT_EQ(t->handle.stream->start(PullArgs(t->log)), kOk);
    std::thread other([t, restart] {
      while (!t->transition) std::this_thread::yield();
      if (restart)
        (void)t->handle.stream->restart([] { return kOk; });
      else
        t->handle.stream->stop();
      t->transitionReturned = true;
    });
    if (!Eventually([t] { return t->closeReturned && t->transitionReturned && t->destroyed; },
                    std::chrono::seconds(5))) {
      other.detach();
      FAIL() << "hangs: close returned " << t->closeReturned << ", transition returned " << t->transitionReturned;
    }
    other.join();
    EXPECT_TRUE(t->releasedOnReturn) << "the device was let go after the close had returned";
    EXPECT_EQ(t->stopsAtRelease.load(), 1) << "the device was let go before the camera had stopped";
    EXPECT_EQ(t->handle.host.stops, 1);
    EXPECT_EQ(t->handle.host.starts, 1);
    delete t;
  }
}

// A change that a setter makes while the stream is stopped ends before a start that
// meets it describes the stream, so that the run's buffers fit the shape it leaves.
TEST(StreamLifecycle, AStartWaitsForAChangeOfTheStoppedStream) {
  struct Host : FakeHost {
    std::atomic<int> shape{0}, described{-1};
    StreamSetup describeStream() override {
      described = shape.load();
      return FakeHost::describeStream();
    }
  } host;
  EventLog log;
  Stream stream(host, 4, 3);
  std::atomic<bool> inside{false}, release{false};
  std::thread change([&] {
    EXPECT_EQ(stream.restart([&] {
      inside = true;
      while (!release.load()) std::this_thread::yield();
      host.shape = 1;
      return kOk;
    }),
              kOk);
  });
  while (!inside.load()) std::this_thread::yield();
  std::thread starter([&] { EXPECT_EQ(stream.start(PullArgs(log)), kOk); });
  // Room for a start that did not wait to describe the old shape; the answer below
  // does not depend on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release = true;
  change.join();
  starter.join();
  EXPECT_EQ(host.described.load(), 1);
  stream.stop();
}

TEST(StreamLifecycle, RestartFromAStreamThreadIsTheWrongThread) {
  FakeHost host;
  EventLog log;
  Stream stream(host, 4, 3);
  std::atomic<Status> answer{kOk};
  log.inside = [&](unsigned code) {
    if (code == KOVALINDER_EVENT_IMAGE && answer == kOk) answer = stream.restart([] { return kOk; });
  };
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  ASSERT_TRUE(Eventually([&] { return answer.load() != kOk; }));
  EXPECT_EQ(answer.load(), kWrongThread);
  stream.stop();
}

TEST(StreamLifecycle, RestartsUnderLoadKeepFramesComing) {
  FakeHost host;
  host.frameDelayMicros = 100;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, pulled{0};
  std::thread puller([&] {
    std::vector<uint8_t> image(Stride(16, 8) * 8);
    while (!done) {
      FrameInfo info{};
      if (stream.pull_image(50, image.data(), 8, 0, &info) == kOk) {
        ++pulled;
        if (!IsFrame(image.data(), info.seq, 16, 8, Stride(16, 8))) ++torn;
      }
    }
  });
  for (int i = 0; i < 20; ++i) {
    const int before = pulled;
    ASSERT_EQ(stream.restart([] { return kOk; }), kOk);
    ASSERT_TRUE(Eventually([&] { return pulled > before; })) << "restart " << i << " delivers nothing";
  }
  done = true;
  puller.join();
  stream.stop();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(host.starts, 1);  // restarts do not run the camera's start sequence
}

TEST(StreamLifecycle, AFailedRestartStopsAndAnswersTheFailure) {
  FakeHost host;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  const size_t front = host.setup.frontBytes;
  host.setup.frontBytes = size_t{1} << 62;  // no memory for the new shape
  EXPECT_EQ(stream.restart([] { return kOk; }), kOutOfMemory);
  EXPECT_FALSE(stream.started());
  EXPECT_EQ(host.stops, 1);
  host.setup.frontBytes = front;
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  stream.stop();
}

TEST(StreamLifecycle, UnplugMidFrameStopsWithDeviceGoneOnceAndNoHalfFrame) {
  FakeHost host;
  host.failAfter = 5;
  host.failResult = -2;
  host.unplugMidFrame = true;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_DEVICE_GONE) == 1; }));
  std::vector<uint8_t> image(Stride(16, 8) * 8);
  // The handle stays started; the pulls answer that the stream has ended.
  EXPECT_TRUE(stream.started());
  EXPECT_EQ(stream.pull_image(0, image.data(), 8, 0, nullptr), kUnexpected);
  stream.stop();
  EXPECT_EQ(log.count(KOVALINDER_EVENT_DEVICE_GONE), 1);
  EXPECT_EQ(log.count(KOVALINDER_EVENT_STREAM_ERROR), 0);
  EXPECT_LE(log.count(KOVALINDER_EVENT_IMAGE), 5);
}

TEST(StreamLifecycle, PushModeGetsOneEmptyCallAfterAReadError) {
  FakeHost host;
  host.failAfter = 3;
  host.failResult = -1;
  struct Probe {
    std::atomic<int> empty{0}, frames{0};
    static void Cb(const void* data, const void*, int, void* ctx) {
      ++(data == nullptr ? static_cast<Probe*>(ctx)->empty : static_cast<Probe*>(ctx)->frames);
    }
  } probe;
  EventLog log;
  Stream stream(host, 4, 3);
  StartArgs args;
  args.data1 = &Probe::Cb;
  args.dataCtx = &probe;
  args.event = &EventLog::Plain;
  args.eventCtx = &log;
  ASSERT_EQ(stream.start(args), kOk);
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_STREAM_ERROR) == 1; }));
  stream.stop();
  EXPECT_EQ(probe.empty, 1);
  EXPECT_LE(probe.frames, 3);  // frames still queued at the error are not delivered
}

TEST(StreamLifecycle, AReadAboveTheFrontsCapacityIsAGrabError) {
  FakeHost host;
  host.overrunAt = 4;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_STREAM_ERROR) == 1; }));
  stream.stop();
  EXPECT_LE(log.count(KOVALINDER_EVENT_IMAGE), 3);
  EXPECT_EQ(stream.stats().grabError, 1u);
}

TEST(StreamLifecycle, StopWakesATriggerSyncAndCloseWaitsForIt) {
  FakeHost host;
  host.setup.triggerMode = 1;
  host.setup.emulatedTrigger = true;
  host.setup.triggerSyncAllowed = true;
  host.stall = true;
  EventLog log;
  auto stream = std::make_unique<Stream>(host, 4, 3);
  ASSERT_EQ(stream->start(PullArgs(log)), kOk);
  std::vector<uint8_t> image(Stride(16, 8) * 8);
  std::atomic<Status> answer{kOk};
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    answer = stream->trigger_sync(0xFFFFFFFF, image.data(), 8, 0, nullptr);
    returned = true;
  });
  // Its trigger has started a read, which stalls: the call waits for the frame.
  ASSERT_TRUE(Eventually([&] { return host.grabsEntered.load() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(returned);
  EXPECT_EQ(host.seq.load(), 0u);
  bool destroyed = false;
  stream->close([&] { destroyed = true; });
  EXPECT_TRUE(returned);  // close waited for the call to leave
  EXPECT_TRUE(destroyed);
  waiter.join();
  EXPECT_EQ(answer.load(), kCancelled);
}

TEST(StreamLifecycle, CloseInsideACallbackDoesNotWaitForAFlushThatWaitsForIt) {
  FakeHost host;
  EventLog log;
  auto stream = std::make_unique<Stream>(host, 4, 3);
  stream->setCallbackThread(false);  // events on the pipeline thread, which flush holds
  std::atomic<bool> destroyed{false}, closing{false};
  log.inside = [&](unsigned code) {
    if (code != KOVALINDER_EVENT_IMAGE || log.count(code) != 3) return;
    closing = true;
    stream->close([&] { destroyed = true; });
  };
  ASSERT_EQ(stream->start(PullArgs(log)), kOk);
  std::thread flusher([&] {
    while (!destroyed) stream->flush(2);
  });
  ASSERT_TRUE(Eventually([&] { return destroyed.load(); }));
  flusher.join();
  EXPECT_EQ(host.saves, 1);
}

// A call held inside the camera when a close begins: the close waits until it has
// left, and every call that comes meanwhile answers as on a closed stream.
struct HeldCall {
  const char* name;
  Status (*call)(Stream&);
  bool frameMemory;
};

class StreamCloseGuard : public ::testing::TestWithParam<HeldCall> {};

TEST_P(StreamCloseGuard, CloseWaitsForACallInsideTheCameraAndRefusesTheOnesThatCome) {
  const HeldCall& c = GetParam();
  FakeHost host;
  host.setup.frameMemory = c.frameMemory;
  host.setup.triggerSyncAllowed = true;
  std::atomic<bool> inside{false}, release{false};
  host.duringRequest = [&] {
    if (inside.exchange(true)) return;  // only the first request is held
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  EventLog log;
  auto stream = std::make_unique<Stream>(host, 4, 3);
  ASSERT_EQ(stream->start(PullArgs(log)), kOk);
  std::atomic<int> order{0}, callLeft{0}, destroyed{0};
  std::thread caller([&] {
    c.call(*stream);
    callLeft = ++order;
  });
  ASSERT_TRUE(Eventually([&] { return inside.load(); }));
  std::thread closer([&] { stream->close([&] { destroyed = ++order; }); });
  // A frame id never lent is judged (0x80070057) until the close has begun.
  const bool refused = Eventually([&] { return stream->push_ImagePtr(1000) == kUnexpected; });
  EXPECT_TRUE(refused) << "a call that came after the close began was let in";
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(destroyed.load(), 0) << "the close went on while a call was inside the camera";
  if (refused) {
    std::vector<uint8_t> image(Stride(16, 8) * 8);
    LentFrame lent{};
    EXPECT_EQ(stream->snap(0xFFFFFFFF, 1, false, 3, 0), kUnexpected);
    EXPECT_EQ(stream->pause(false), kUnexpected);
    EXPECT_EQ(stream->trigger(1), kUnexpected);
    EXPECT_EQ(stream->flush(2), kUnexpected);
    EXPECT_EQ(stream->pull_image(0, image.data(), 8, 0, nullptr), kUnexpected);
    EXPECT_EQ(stream->pull_stillimage(5, image.data(), 8, 0, nullptr), kUnexpected);
    EXPECT_EQ(stream->pull_ImagePtr(0, &lent, false), kUnexpected);
    EXPECT_EQ(stream->trigger_sync(50, image.data(), 8, 0, nullptr), kUnexpected);
  }
  release = true;
  caller.join();
  closer.join();
  EXPECT_GT(destroyed.load(), callLeft.load()) << "the handle went before the call had left";
}

INSTANTIATE_TEST_SUITE_P(Calls, StreamCloseGuard,
                         ::testing::Values(HeldCall{"Pause", [](Stream& s) { return s.pause(true); }, false},
                                           HeldCall{"Trigger", [](Stream& s) { return s.trigger(1); }, false},
                                           HeldCall{"Flush", [](Stream& s) { return s.flush(1); }, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A read beside the stream (a pipe read), with or without a running stream, is a call
// like the others: a close ends it, waits until it has left and refuses the next one.
TEST(StreamLifecycle, CloseEndsAReadBesideTheStreamAndWaitsForIt) {
  for (const bool streaming : {false, true}) {
    SCOPED_TRACE(streaming ? "streaming" : "not streaming");
    FakeHost host;
    EventLog log;
    auto stream = std::make_unique<Stream>(host, 4, 3);
    if (streaming) {
      ASSERT_EQ(stream->start(PullArgs(log)), kOk);
    }
    std::atomic<bool> reading{false};
    std::atomic<int> order{0}, readEnded{0}, destroyed{0};
    std::atomic<Status> answer{kOk};
    std::thread reader([&] {
      answer = stream->withTransferRun([&](const std::atomic<bool>* running) {
        reading = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (running->load() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const Status ended = running->load() ? kFalse : kUnexpected;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a slow way out
        readEnded = ++order;
        return ended;
      });
    });
    ASSERT_TRUE(Eventually([&] { return reading.load(); }));
    stream->close([&] { destroyed = ++order; });
    reader.join();
    EXPECT_EQ(answer.load(), kUnexpected) << "ended by its own time limit, not by the close";
    EXPECT_EQ(readEnded.load(), 1);
    EXPECT_EQ(destroyed.load(), 2) << "the handle went while the read was inside";
    bool called = false;
    EXPECT_EQ(stream->withTransferRun([&](const std::atomic<bool>*) {
      called = true;
      return kOk;
    }),
              kUnexpected);
    EXPECT_FALSE(called);
  }
}

// A callback that a call runs on its own thread closes the handle: the close does not
// wait for that call, and the handle goes once the outermost call on that thread has
// returned, neither inside the close nor when an inner call ends.
TEST(StreamLifecycle, CloseFromInsideACallOnItsOwnThreadLeavesTheHandleToThatCall) {
  // Kept alive should the close wait for its own thread and the test give up on it.
  struct Case {
    FakeHost host;
    EventLog log;
    std::unique_ptr<Stream> stream = std::make_unique<Stream>(host, 4, 3);
    std::atomic<int> order{0}, closeReturned{0}, innerLeft{0}, destroyed{0}, callLeft{0};
    std::atomic<bool> closed{false};
  };
  auto* t = new Case;
  t->host.duringRequest = [t] {
    if (t->closed.exchange(true)) return;
    t->stream->close([t] { t->destroyed = ++t->order; });
    t->closeReturned = ++t->order;
  };
  ASSERT_EQ(t->stream->start(PullArgs(t->log)), kOk);
  std::thread caller([t] {
    // A guarded call of the handle that makes a stream call (itself guarded) inside.
    t->stream->guarded([t] {
      const Status paused = t->stream->pause(true);
      t->innerLeft = ++t->order;  // the last thing the outer call does
      return paused;
    });
    t->callLeft = ++t->order;
  });
  if (!Eventually([t] { return t->callLeft.load() != 0; }, std::chrono::seconds(5))) {
    caller.detach();
    FAIL() << "the close waits for the call it was made from";
  }
  caller.join();
  EXPECT_EQ(t->closeReturned.load(), 1) << "destroyed inside the close, under the call";
  EXPECT_EQ(t->innerLeft.load(), 2) << "destroyed when the inner call ended";
  EXPECT_EQ(t->destroyed.load(), 3) << "not destroyed as the outermost call returned";
  EXPECT_EQ(t->callLeft.load(), 4);
  EXPECT_EQ(t->stream->pause(false), kUnexpected);
  delete t;
}

TEST(StreamLifecycle, ClosingANeverStartedStreamSavesAndReleases) {
  FakeHost host;
  Stream stream(host, 4, 3);
  bool destroyed = false;
  stream.close([&] { destroyed = true; });
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(host.saves, 1);
  EXPECT_EQ(host.stops, 0);
}

}  // namespace
}  // namespace kov::device
