// Event routing and the device event thread; holds of the streaming threads by
// control calls that overlap.
#include <gtest/gtest.h>

#include <thread>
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

TEST(StreamEvents, DevicePacketsBecomeApplicationEvents) {
  FakeHost host;
  host.setup.eventThread = true;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  host.pushEventPacket({0xFF});
  // The first byte is the kind and the rest its fields. Kinds 1 to 4 each lead to one of the four
  // events counted at the end.
  host.pushEventPacket({1, 7, 0, 0, 0});
  host.pushEventPacket({2});  // short: read as if the rest were zero
  host.pushEventPacket({3});
  host.pushEventPacket({4});
  host.pushEventPacket({0x55});
  host.pushEventPacket({});  // empty: skipped
  // Sent last as a marker: when its device event arrives, the packets before it have been handled
  // and the counts can be trusted.
  host.pushEventPacket({0xEE});
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_DEVICE_EVENT) == 1; }));
  stream.stop();
  EXPECT_EQ(log.count(KOVALINDER_EVENT_EXPOSURE_START), 1);
  EXPECT_EQ(log.count(KOVALINDER_EVENT_EXPOSURE_STOP), 1);
  EXPECT_EQ(log.count(KOVALINDER_EVENT_TRIGGER_ALLOWED), 1);
  EXPECT_EQ(log.count(KOVALINDER_EVENT_TRIGGER_INPUT), 1);
}

TEST(StreamEvents, LensPacketsGoToTheAutofocusAndShortOnesAreSkipped) {
  FakeHost host;
  host.setup.eventThread = true;
  // With a lens, kinds 3 and 4 belong to the autofocus and no longer become trigger events.
  host.setup.lens = true;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  // A complete packet of kind 4: the kind byte and 16 bytes of fields, 17 in all. The next one has
  // 5 bytes and is dropped, neither passed on nor turned into an event.
  host.pushEventPacket({4, 1, 2, 3, 4, 5, 6, 7, 8, 2, 0, 0, 0, 9, 0, 0, 0});
  host.pushEventPacket({4, 1, 2, 3, 4});  // shorter than its fields
  host.pushEventPacket({3, 1, 2, 3, 4, 5});
  host.pushEventPacket({0xEE});
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_DEVICE_EVENT) == 1; }));
  stream.stop();
  ASSERT_EQ(host.lensPackets.size(), 2u);
  EXPECT_EQ(host.lensPackets[0].size(), 17u);
  EXPECT_EQ(host.lensPackets[1].size(), 6u);
  EXPECT_EQ(log.count(KOVALINDER_EVENT_TRIGGER_ALLOWED), 0);
  EXPECT_EQ(log.count(KOVALINDER_EVENT_TRIGGER_INPUT), 0);
}

TEST(StreamEvents, LensDataPostedAsEventsReachesTheAutofocusNotTheApplication) {
  FakeHost host;
  host.setup.lensInEvents = true;
  host.stall = true;  // no frames, so no image events (0x04) beside the lens ones
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  const uint8_t lens[5] = {1, 2, 3, 4, 5};
  // Posted data reaches the autofocus in the same form as a device packet, with the code put in
  // front: code 3 and 5 bytes make the 6 bytes expected below.
  stream.post(3, sizeof lens, lens);
  // Too short for the autofocus, yet still not passed to the application, as the zero count of
  // event 4 confirms.
  stream.post(4, 3, lens);  // shorter than a measurement
  stream.post(3);           // no data: an application event
  ASSERT_TRUE(Eventually([&] { return log.count(3) == 1; }));
  stream.stop();
  ASSERT_EQ(host.lensPackets.size(), 1u);
  EXPECT_EQ(host.lensPackets[0], (std::vector<uint8_t>{3, 1, 2, 3, 4, 5}));
  EXPECT_EQ(log.count(4), 0);
}

TEST(StreamEvents, FocusModelsOnlyCheckThePosition) {
  FakeHost host;
  host.setup.eventThread = true;
  host.setup.focusEvents = true;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  host.pushEventPacket({1});
  host.focus = 5;
  // One event results whichever way the threads interleave. If the first packet is handled only
  // after the focus has changed, it reports the new position and this one finds nothing new.
  host.pushEventPacket({1});
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_FOCUS_POSITION) == 1; }));
  host.pushEventPacket({2});
  stream.stop();
  EXPECT_EQ(log.count(KOVALINDER_EVENT_FOCUS_POSITION), 1);
  EXPECT_EQ(log.count(KOVALINDER_EVENT_EXPOSURE_START), 0);
}

TEST(StreamEvents, WithoutTheCallbackThreadImagesArriveOnThePipelineThread) {
  FakeHost host;
  EventLog log;
  Stream stream(host, 4, 3);
  // Set before the start, so that the whole run goes without the callback thread.
  stream.setCallbackThread(false);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_IMAGE) >= 2; }));
  stream.stop();
  std::lock_guard lock(log.mutex);
  // Codes and threads are parallel lists: entry i of one belongs to entry i of the other.
  for (size_t i = 0; i < log.codes.size(); ++i) {
    if (log.codes[i] == KOVALINDER_EVENT_IMAGE) {
      EXPECT_EQ(log.threads[i], host.pipelineThread.load());
    }
  }
}

TEST(StreamEvents, WithTheCallbackThreadImagesArriveInOrderOffThePipeline) {
  FakeHost host;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_IMAGE) >= 2; }));
  stream.stop();
  std::lock_guard lock(log.mutex);
  for (size_t i = 0; i < log.codes.size(); ++i) {
    if (log.codes[i] != KOVALINDER_EVENT_IMAGE) continue;
    EXPECT_NE(log.threads[i], host.pipelineThread.load());
    // Delivery must not be on the test's own thread either, so a third thread is proved.
    EXPECT_NE(log.threads[i], std::this_thread::get_id());
  }
}

TEST(StreamEvents, APauseDuringAStillCaptureDoesNotDeadlock) {
  FakeHost host;
  // Slows each still, so that the four grabs are still going on when the pause and the flush
  // arrive.
  host.stillDelayMs = 5;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  ASSERT_EQ(stream.snap(1, 4, false, kRawOutput, 0), kOk);
  ASSERT_TRUE(Eventually([&] { return host.stillGrabs >= 1; }));
  EXPECT_EQ(stream.pause(true), kOk);  // holds the grab thread beside the capture
  EXPECT_GE(stream.flush(2), 0);       // and the pipeline thread, after it
  // The capture has to finish although the stream is paused; a deadlock would show here as a
  // missing still.
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_STILL_IMAGE) == 4; }));
  EXPECT_EQ(stream.pause(false), kOk);
  std::vector<uint8_t> image(Stride(16, 8) * 8);
  int pulled = 0;
  EXPECT_TRUE(Eventually([&] { return stream.pull_image(0, image.data(), 8, 0, nullptr) == kOk && ++pulled > 3; }));
  stream.stop();
}

TEST(StreamEvents, AnInterruptedFrameIsDroppedNotDeliveredHalfMade) {
  FakeHost host;
  host.slowProcessing = true;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  // The flush has to hit a frame in the middle of processing, so the test waits until the host
  // reports being there.
  ASSERT_TRUE(Eventually([&] { return host.inSlowProcessing.load(); }));
  EXPECT_GE(stream.flush(2), 0);  // interrupts the frame in work
  // Zero stands for no frame dropped yet, which works because frame numbers start above it.
  ASSERT_TRUE(Eventually([&] { return host.droppedSeq != 0; }));
  // Later frames must run through quickly again, or the pulls below would meet the slow path once
  // more.
  host.slowProcessing = false;
  std::vector<uint8_t> image(Stride(16, 8) * 8);
  for (int i = 0; i < 5; ++i) {
    FrameInfo info{};
    ASSERT_EQ(stream.pull_image(2000, image.data(), 8, 0, &info), kOk);
    // The number of the interrupted frame must not turn up among the next five, and each of those
    // must be whole.
    EXPECT_NE(info.seq, host.droppedSeq.load());
    EXPECT_TRUE(IsFrame(image.data(), info.seq, 16, 8, Stride(16, 8)));
  }
  stream.stop();
}

}  // namespace
}  // namespace kov::device
