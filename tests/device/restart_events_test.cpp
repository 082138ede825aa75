// Events that a call posts on its own thread wait for the end of the call, and a close
// on one of the stream's threads does not wait for a call that is joining that thread,
// nor leaves the handle's destruction to a transition that never comes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "device/stream.h"
#include "kovalinder.h"
#include "stream_fake_host.h"
#include "stream_pull_args.h"

namespace kov::device {
namespace {

using testing::EventLog;
using testing::Eventually;
using testing::FakeHost;
using testing::PullArgs;

constexpr uint32_t kMapDropped = KOVALINDER_EVENT_DARK_FIELD_CHANGED;

// Kept alive on the heap: should a call hang, the test gives up on it and leaks it.
struct Case {
  FakeHost host;
  EventLog log;
  std::unique_ptr<Stream> stream = std::make_unique<Stream>(host, 4, 3);
  std::atomic<int> order{0}, applied{0}, worked{0}, delivered{0}, destroyed{0}, returned{0};
  std::atomic<Status> status{kFail};
  std::atomic<bool> stopping{false}, inside{false}, reacted{false};
  std::atomic<std::thread::id> caller{}, deliveredOn{};
};

// Runs `call` on a thread of its own; false when it has not returned in time.
template <class Call>
bool Returns(Call call) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread caller([call, done] {
    call();
    *done = true;
  });
  if (!Eventually([&] { return done->load(); }, std::chrono::seconds(30))) {
    caller.detach();
    return false;
  }
  caller.join();
  return true;
}

struct Row {
  const char* name;
  bool streaming;       // a restart between its stop and start, or a setter while stopped
  bool close;           // the callback closes, else it stops
  bool callbackThread;  // the run has a callback thread
};

class StreamHeldEvents : public ::testing::TestWithParam<Row> {};

// The call a setter makes: under its guard, a restart whose change posts an event. With
// no run left (stopped), or a run without a callback thread, the event reaches the
// callback on the calling thread as the call ends; a restarted run with a callback
// thread delivers it there, once the call's work is done.
TEST_P(StreamHeldEvents, AnEventTheCallPostedComesAfterItsWorkAndAStopOrCloseFromItEndsWell) {
  const Row row = GetParam();
  auto* t = new Case;
  const bool onCallbackThread = row.streaming && row.callbackThread;
  t->log.inside = [t, row](unsigned code) {
    if (code != kMapDropped) return;
    t->deliveredOn = std::this_thread::get_id();
    t->delivered = ++t->order;
    if (row.close)
      t->stream->close([t] {
        t->stream.reset();
        t->destroyed = ++t->order;
      });
    else
      t->stream->stop();
    t->reacted = true;
  };
  t->stream->setCallbackThread(row.callbackThread);
  ASSERT_EQ(t->stream->start(PullArgs(t->log)), kOk);
  if (!row.streaming) t->stream->stop();
  const bool returned = Returns([t] {
    t->caller = std::this_thread::get_id();
    t->status = t->stream->guarded([t] {
      const Status status = t->stream->restart([t] {
        t->stream->post(kMapDropped);
        t->applied = ++t->order;
        return kOk;
      });
      t->worked = ++t->order;
      return status;
    });
    t->returned = ++t->order;
  });
  ASSERT_TRUE(returned) << "a stop or close from the callback waits for the call that posted the event";
  ASSERT_TRUE(Eventually([t] { return t->reacted.load(); })) << "the event never came";
  EXPECT_EQ(t->status.load(), kOk);
  EXPECT_EQ(t->applied.load(), 1);
  EXPECT_EQ(t->worked.load(), 2);
  if (onCallbackThread)
    EXPECT_GT(t->delivered.load(), t->worked.load()) << "delivered inside the change";
  else
    EXPECT_EQ(t->delivered.load(), 3) << "delivered inside the change, or after the call had returned";
  EXPECT_EQ(t->deliveredOn.load() == t->caller.load(), !onCallbackThread);
  if (row.close) {
    // Either way the handle outlives the call's work; on the callback thread it goes
    // once that thread has left, which may be before or after the call's last step.
    if (!Eventually([t] { return t->destroyed.load() != 0; })) {
      ADD_FAILURE() << "the handle was never destroyed";
      return;  // leaked: a thread may still be inside the stream
    }
    EXPECT_GT(t->destroyed.load(), t->delivered.load());
    if (!onCallbackThread) {
      EXPECT_EQ(t->destroyed.load(), 4) << "destroyed before the call had returned";
      EXPECT_EQ(t->returned.load(), 5);
    }
  } else {
    ASSERT_TRUE(Eventually([t] { return !t->stream->started(); }));
    EXPECT_EQ(t->stream->start(PullArgs(t->log)), kOk);
    t->stream->stop();
  }
  delete t;
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamHeldEvents,
                         ::testing::Values(Row{"RestartStop", true, false, false},
                                           Row{"RestartClose", true, true, false},
                                           Row{"RestartStopOnCallbackThread", true, false, true},
                                           Row{"RestartCloseOnCallbackThread", true, true, true},
                                           Row{"StoppedStop", false, false, true},
                                           Row{"StoppedClose", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// An event held through a restart's gap goes to the new run's callback thread: the
// event callback never runs on two threads at once while the new run's images come.
TEST(StreamHeldEvents, AnEventHeldThroughARestartNeverMeetsTheNewRunsEventsInTheCallback) {
  FakeHost host;
  EventLog log;
  auto stream = std::make_unique<Stream>(host, 4, 3);
  std::atomic<int> inCallback{0}, maxInside{0};
  std::atomic<bool> heldSeen{false};
  std::atomic<std::thread::id> heldOn{};
  log.inside = [&](unsigned code) {
    const int n = ++inCallback;
    int m = maxInside.load();
    while (n > m && !maxInside.compare_exchange_weak(m, n)) {
    }
    if (code == kMapDropped) {
      heldOn = std::this_thread::get_id();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // images keep coming
      heldSeen = true;
    }
    --inCallback;
  };
  ASSERT_EQ(stream->start(PullArgs(log)), kOk);
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_IMAGE) > 0; }));
  EXPECT_EQ(stream->guarded([&] {
    return stream->restart([&] {
      stream->post(kMapDropped);
      return kOk;
    });
  }),
            kOk);
  ASSERT_TRUE(Eventually([&] { return heldSeen.load(); }));
  stream->stop();
  EXPECT_NE(heldOn.load(), std::this_thread::get_id()) << "delivered beside the run's callback thread";
  EXPECT_EQ(maxInside.load(), 1) << "the event callback ran on two threads at once";
}

// A stop held under a call joins the callback thread while its callback closes: the
// close leaves the destruction to that thread's exit, which waits for the call.
TEST(StreamHeldEvents, ACloseOnAStreamThreadDoesNotWaitForAGuardedStopThatJoinsIt) {
  auto* t = new Case;
  t->log.inside = [t](unsigned code) {
    if (code != KOVALINDER_EVENT_IMAGE || t->inside.exchange(true)) return;
    Eventually([t] { return t->stopping.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the stop is joining
    t->stream->close([t] {
      t->stream.reset();
      t->destroyed = ++t->order;
    });
  };
  ASSERT_EQ(t->stream->start(PullArgs(t->log)), kOk);
  ASSERT_TRUE(Eventually([t] { return t->inside.load(); }));
  const bool returned = Returns([t] {
    t->stream->guarded([t] {
      t->stopping = true;
      t->stream->stop();
      return kOk;
    });
    t->returned = ++t->order;
  });
  ASSERT_TRUE(returned) << "the close waits for the stop that joins it";
  ASSERT_TRUE(Eventually([t] { return t->destroyed.load() != 0; })) << "the handle was never destroyed";
  delete t;
}

// A stop from the data callback (on the pipeline thread, with or without a guard) joins
// the callback thread, whose event callback closes: the destruction the close leaves to
// that stop runs once the pipeline thread has left, not while it waits for itself.
struct DataStopCase : Case {
  bool guardedStop = false;
  std::atomic<bool> dataOnce{false}, stopReturned{false};
  static void Data(const void*, const void*, int, void* ctx) {
    auto* t = static_cast<DataStopCase*>(ctx);
    if (t->dataOnce.exchange(true)) return;
    t->stream->post(kMapDropped);  // to the callback thread, which closes
    const auto stop = [t] {
      t->stopping = true;
      t->stream->stop();
      return kOk;
    };
    if (t->guardedStop)
      t->stream->guarded(stop);
    else
      stop();
    t->stopReturned = true;
  }
};

class StreamStopFromData : public ::testing::TestWithParam<bool> {};

TEST_P(StreamStopFromData, WhileTheCallbackThreadClosesEndsWithTheHandleDestroyed) {
  auto* t = new DataStopCase;
  t->guardedStop = GetParam();
  t->log.inside = [t](unsigned code) {
    if (code != kMapDropped || t->inside.exchange(true)) return;
    Eventually([t] { return t->stopping.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the stop is joining
    t->stream->close([t] {
      t->stream.reset();
      t->destroyed = ++t->order;
    });
  };
  StartArgs args;
  args.event = &EventLog::Plain;
  args.eventCtx = &t->log;
  args.data1 = &DataStopCase::Data;
  args.dataCtx = t;
  ASSERT_EQ(t->stream->start(args), kOk);
  ASSERT_TRUE(Eventually([t] { return t->destroyed.load() != 0; }))
      << "never destroyed (the stop returned: " << t->stopReturned.load() << ")";
  EXPECT_TRUE(t->stopReturned.load());
  delete t;
}

INSTANTIATE_TEST_SUITE_P(Stops, StreamStopFromData, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Guarded" : "Unguarded"); });

// A camera that lets a test act as a restart has started its new run, before it settles.
struct RestartHookHost : FakeHost {
  std::function<void()> restarted;
  void streamStarted(bool startedCamera) override {
    if (!startedCamera && restarted) restarted();
  }
};

// A callback of a run that stopped itself closes while the application restarts a newer
// run: the close waits for the restart (which does not join its thread), stops the new
// run and destroys the handle, rather than leaving the destruction to nobody.
TEST(StreamHeldEvents, ACloseFromAnEndedRunsCallbackDuringARestartStillDestroysTheHandle) {
  struct OldRunCase {
    RestartHookHost host;
    EventLog log;
    std::unique_ptr<Stream> stream = std::make_unique<Stream>(host, 4, 3);
    std::atomic<bool> inside{false}, stopped{false}, restarting{false}, closeReturned{false};
    std::atomic<int> destroyed{0};
  };
  auto* t = new OldRunCase;
  t->log.inside = [t](unsigned code) {
    if (code != KOVALINDER_EVENT_IMAGE || t->inside.exchange(true)) return;
    t->stream->stop();  // this thread's run ends; nobody joins it
    t->stopped = true;
    Eventually([t] { return t->restarting.load(); });
    t->stream->close([t] {
      t->stream.reset();
      ++t->destroyed;
    });
    t->closeReturned = true;
  };
  // The restart has passed the point where a close would fail it; it gives the close a
  // moment before it settles.
  t->host.restarted = [t] {
    t->restarting = true;
    Eventually([t] { return t->closeReturned.load(); }, std::chrono::milliseconds(100));
  };
  ASSERT_EQ(t->stream->start(PullArgs(t->log)), kOk);
  ASSERT_TRUE(Eventually([t] { return t->stopped.load(); }));
  ASSERT_EQ(t->stream->start(PullArgs(t->log)), kOk);
  const bool returned = Returns([t] { t->stream->restart([] { return kOk; }); });
  ASSERT_TRUE(returned) << "the restart hangs";
  ASSERT_TRUE(Eventually([t] { return t->destroyed.load() != 0; })) << "the handle was never destroyed";
  delete t;
}

}  // namespace
}  // namespace kov::device
