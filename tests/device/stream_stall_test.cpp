// An application that stops pulling: the queued frames wait for it, and the camera is
// still read, so that an unplug is reported while everything waits.
#include <gtest/gtest.h>

#include <vector>

#include "device/stream.h"
#include "kovalinder.h"
#include "stream_fake_host.h"
#include "stream_pull_args.h"

namespace kov::device {
namespace {

using testing::EventLog;
using testing::Eventually;
using testing::FakeHost;
using testing::IsFrame;
using testing::PullArgs;

// Starts a pulled stream and lets its backs and fronts fill: both threads then wait.
// It has settled once no image comes while the camera is read twice more: the pipeline
// waits for a back with a front in hand, and the reads are made while nothing is pulled.
void FillUp(FakeHost& host, EventLog& log, Stream& stream) {
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_FRONT_OVERFLOW) >= 1; }));
  for (int tries = 0;; ++tries) {
    ASSERT_LT(tries, 20) << "the images keep coming";
    const int images = log.count(KOVALINDER_EVENT_IMAGE);
    const uint32_t read = host.seq.load();
    ASSERT_TRUE(Eventually([&] { return host.seq.load() > read + 1; }));
    if (log.count(KOVALINDER_EVENT_IMAGE) == images) break;
  }
}

TEST(StreamStall, AnUnplugWhileNothingIsPulledIsReportedOnce) {
  FakeHost host;
  EventLog log;
  Stream stream(host, 4, 3);
  FillUp(host, log, stream);
  host.failResult = -2;
  host.failAfter = 0;
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_DEVICE_GONE) == 1; }));
  std::vector<uint8_t> image(Stride(16, 8) * 8);
  EXPECT_EQ(stream.pull_image(0, image.data(), 8, 0, nullptr), kUnexpected);
  stream.stop();
  EXPECT_EQ(log.count(KOVALINDER_EVENT_DEVICE_GONE), 1);
  EXPECT_EQ(log.count(KOVALINDER_EVENT_STREAM_ERROR), 0);
}

TEST(StreamStall, FramesQueuedDuringAStallAreKeptWholeAndInOrder) {
  FakeHost host;
  EventLog log;
  Stream stream(host, 4, 3);
  FillUp(host, log, stream);
  // A front overflow is told once for the whole stall: the reads made while it lasts
  // tell none. (The fronts overflow again each time the pipeline frees one while the
  // backs fill.)
  const int told = log.count(KOVALINDER_EVENT_FRONT_OVERFLOW);
  const uint32_t read = host.seq.load();
  ASSERT_TRUE(Eventually([&] { return host.seq.load() > read + 1; }));
  EXPECT_EQ(log.count(KOVALINDER_EVENT_FRONT_OVERFLOW), told);
  // The three queued images, the one waiting for a back and the waiting fronts are the
  // first frames, none dropped for the reads made while nothing was pulled.
  std::vector<uint8_t> image(Stride(16, 8) * 8);
  for (uint32_t seq = 1; seq <= 6; ++seq) {
    FrameInfo info{};
    ASSERT_EQ(stream.pull_image(2000, image.data(), 8, 0, &info), kOk);
    EXPECT_EQ(info.seq, seq);
    EXPECT_TRUE(IsFrame(image.data(), info.seq, 16, 8, Stride(16, 8))) << "frame " << info.seq;
  }
  stream.stop();
}

}  // namespace
}  // namespace kov::device
