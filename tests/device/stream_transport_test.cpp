// A transport that fills the fronts on its own threads, with no grab thread.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "device/stream.h"
#include "kovalinder.h"
#include "stream_fake_host.h"

namespace kov::device {
namespace {

using testing::EventLog;
using testing::Eventually;
using testing::FakeHost;
using testing::IsFrame;

TEST(StreamTransport, FrontsFilledByTheTransportArePulledWholeAndInOrder) {
  FakeHost host;
  host.setup.grabThread = false;
  host.setup.deviceTakesBuffers = true;
  EventLog log;
  Stream stream(host, 4, 3);
  StartArgs args;
  args.event = &EventLog::Plain;
  args.eventCtx = &log;
  ASSERT_EQ(stream.start(args), kOk);
  EXPECT_EQ(host.handedTotal, 4);  // every front at start
  const TransportCallbacks transport = stream.transportCallbacks();
  EXPECT_EQ(transport.count(), 4u);
  std::atomic<bool> done{false};
  // Stands in for the transport: it takes a front the stream handed over, claims it through
  // request, fills it and gives it back as filled, which lets pull_image deliver it.
  std::thread camera([&] {
    while (!done) {
      pipeline::FrontBuffer* given = host.takeHanded();
      if (given == nullptr) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      pipeline::FrontBuffer* front = transport.request(given);
      if (front == nullptr) continue;
      host.fill(*front);
      transport.giveBack(front, true);
    }
  });
  std::vector<uint8_t> image(Stride(16, 8) * 8);
  uint32_t last = 0;
  for (int i = 0; i < 20; ++i) {
    FrameInfo info{};
    ASSERT_EQ(stream.pull_image(2000, image.data(), 8, 0, &info), kOk);
    // Greater, not last + 1: a skipped frame passes here, while a repeated or reordered one fails.
    EXPECT_GT(info.seq, last);
    EXPECT_TRUE(IsFrame(image.data(), info.seq, 16, 8, Stride(16, 8)));
    last = info.seq;
  }
  // The camera thread uses the stream's callbacks and the host, so it is ended before the stream
  // stops.
  done = true;
  camera.join();
  stream.stop();
  // Four handovers are made at start, so a total above 20 needs at least 17 more.
  EXPECT_GT(host.handedTotal, 20);  // fronts come back to the transport as they are freed
}

TEST(StreamTransport, ARequestWithoutAFrontReportsTheOverflowOnce) {
  FakeHost host;
  host.setup.grabThread = false;
  host.setup.deviceTakesBuffers = true;
  EventLog log;
  Stream stream(host, 2, 3);
  StartArgs args;
  args.event = &EventLog::Plain;
  args.eventCtx = &log;
  ASSERT_EQ(stream.start(args), kOk);
  const TransportCallbacks transport = stream.transportCallbacks();
  std::vector<pipeline::FrontBuffer*> held;
  while (pipeline::FrontBuffer* front = transport.request(nullptr)) held.push_back(front);
  EXPECT_EQ(held.size(), 2u);
  EXPECT_EQ(transport.request(nullptr), nullptr);  // still none: no second report
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_FRONT_OVERFLOW) == 1; }));
  transport.giveBack(held.back(), false);  // not filled: back to the free fronts
  EXPECT_NE(transport.request(nullptr), nullptr);
  stream.stop();
  // Counted again after stop: the wait above ends at the first report, so a second one arriving
  // later would show only here.
  EXPECT_EQ(log.count(KOVALINDER_EVENT_FRONT_OVERFLOW), 1);
}

}  // namespace
}  // namespace kov::device
