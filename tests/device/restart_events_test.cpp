// Events that a call posts on its own thread wait for the end of the call, and a close
// on one of the stream's threads does not wait for a call that is joining that thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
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
  std::atomic<int> order{0}, applied{0}, delivered{0}, destroyed{0}, returned{0};
  std::atomic<Status> status{kFail};
  std::atomic<bool> stopping{false}, inside{false};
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
  bool streaming;  // a restart between its stop and start, or a setter while stopped
  bool close;      // the callback closes, else it stops
};

class StreamHeldEvents : public ::testing::TestWithParam<Row> {};

// The call a setter makes: under its guard, a restart whose change posts an event.
TEST_P(StreamHeldEvents, AnEventTheCallPostedComesAfterItsWorkAndAStopOrCloseFromItEndsWell) {
  const Row row = GetParam();
  auto* t = new Case;
  t->log.inside = [t, row](unsigned code) {
    if (code != kMapDropped) return;
    t->delivered = ++t->order;
    if (row.close)
      t->stream->close([t] {
        t->stream.reset();
        t->destroyed = ++t->order;
      });
    else
      t->stream->stop();
  };
  ASSERT_EQ(t->stream->start(PullArgs(t->log)), kOk);
  if (!row.streaming) t->stream->stop();
  const bool returned = Returns([t] {
    t->status = t->stream->guarded([t] {
      return t->stream->restart([t] {
        t->stream->post(kMapDropped);
        t->applied = ++t->order;
        return kOk;
      });
    });
    t->returned = ++t->order;
  });
  ASSERT_TRUE(returned) << "a stop or close from the callback waits for the call that posted the event";
  EXPECT_EQ(t->status.load(), kOk);
  EXPECT_EQ(t->applied.load(), 1);
  EXPECT_EQ(t->delivered.load(), 2) << "delivered inside the change";
  if (row.close) {
    EXPECT_EQ(t->destroyed.load(), 3) << "destroyed before the call had returned";
    EXPECT_EQ(t->returned.load(), 4);
  } else {
    EXPECT_FALSE(t->stream->started());
    EXPECT_EQ(t->stream->start(PullArgs(t->log)), kOk);
    t->stream->stop();
  }
  delete t;
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamHeldEvents,
                         ::testing::Values(Row{"RestartStop", true, false}, Row{"RestartClose", true, true},
                                           Row{"StoppedStop", false, false}, Row{"StoppedClose", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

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

}  // namespace
}  // namespace kov::device
