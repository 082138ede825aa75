// Frames through the stream: pulled and pushed whole and in order, paused, snapped,
// triggered and limited.
#include <gtest/gtest.h>

#include <set>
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

// Frames keep coming: a few new ones can be pulled.
bool PullsGoOn(Stream& stream) {
  // Room for one 16 by 8 image at 8 bits with padded rows, which is what the 0 passed as the row
  // distance below asks for.
  std::vector<uint8_t> image(Stride(16, 8) * 8);
  int pulled = 0;
  // The wait of 0 makes each try return at once, and the short circuit counts successful pulls
  // alone. The counter lives outside the lambda, so it adds up over the polls and the fifth
  // success ends them.
  return Eventually([&] { return stream.pull_image(0, image.data(), 8, 0, nullptr) == kOk && ++pulled > 4; });
}

// Receiver for push mode, handed to the stream as the callback context. The stream calls V4 while
// the test thread looks on, so the counters are atomic and the two vectors are guarded by the
// mutex.
struct Pushed {
  std::mutex mutex;
  std::vector<uint32_t> seqs;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  std::atomic<int> torn{0}, stills{0}, empty{0};
  FakeHost* host = nullptr;
  static void V4(const void* data, const FrameInfo* info, int snap, void* ctx) {
    auto* self = static_cast<Pushed*>(ctx);
    // A call without data is counted and left before info is read.
    if (data == nullptr) {
      ++self->empty;
      return;
    }
    // The pixels are checked as 16 by 8 whatever size info gives: the rotation test expects 8 by
    // 16 in info and still no torn frame.
    if (!IsFrame(static_cast<const uint8_t*>(data), info->seq, 16, 8, Stride(16, 8))) ++self->torn;
    if (snap != 0) ++self->stills;
    // One lock covers both appends, so a reader holding it finds the two vectors equally long.
    std::lock_guard lock(self->mutex);
    self->seqs.push_back(info->seq);
    self->sizes.emplace_back(info->width, info->height);
  }
};

TEST(StreamDelivery, PulledFramesAreWholeAndInOrder) {
  FakeHost host;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  std::vector<uint8_t> image(Stride(16, 8) * 8);
  // Starting from 0 with a strict comparison means the first frame must be numbered 1 or higher.
  // Gaps are allowed, repeats are not: 7 then 9 passes, 9 then 9 fails.
  uint32_t last = 0;
  int pulled = 0;
  while (pulled < 40) {
    FrameInfo info{};
    const Status st = stream.pull_image(2000, image.data(), 8, 0, &info);
    // A failed pull must end the test here, because the loop counts successes and would otherwise
    // go on pulling.
    ASSERT_EQ(st, kOk);
    // The check is given the number from info, so it ties the pixels to the description that came
    // with them.
    EXPECT_TRUE(IsFrame(image.data(), info.seq, 16, 8, Stride(16, 8))) << "frame " << info.seq;
    EXPECT_GT(info.seq, last);
    EXPECT_EQ(info.width, 16u);
    last = info.seq;
    ++pulled;
  }
  stream.stop();
  EXPECT_GT(log.count(KOVALINDER_EVENT_IMAGE), 0);
  EXPECT_EQ(host.starts, 1);
  EXPECT_EQ(host.stops, 1);
}

TEST(StreamDelivery, PushedFramesCarryTheirSizeAndRotation) {
  FakeHost host;
  host.rotate = true;
  Pushed pushed;
  Stream stream(host, 4, 3);
  StartArgs args;
  args.data3 = &Pushed::V4;
  args.dataCtx = &pushed;
  ASSERT_EQ(stream.start(args), kOk);
  // Twenty frames are enough to judge the order, and they also guarantee that sizes.front() below
  // has an element. The predicate takes the lock because frames are still being appended.
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(pushed.mutex);
    return pushed.seqs.size() >= 20;
  }));
  stream.stop();
  EXPECT_EQ(pushed.torn, 0);
  std::lock_guard lock(pushed.mutex);
  for (size_t i = 1; i < pushed.seqs.size(); ++i) EXPECT_GT(pushed.seqs[i], pushed.seqs[i - 1]);
  // A processed image turned by 90 degrees is described as delivered.
  EXPECT_EQ(pushed.sizes.front(), std::make_pair(8u, 16u));
  // Nothing was lent out, so stop leaves no back behind.
  EXPECT_EQ(stream.backCount(), 0u);
}

TEST(StreamDelivery, RawFramesAreNotDescribedAsRotated) {
  FakeHost host;
  host.rotate = true;
  host.setup.rawMode = true;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  // Raw output is pulled with 0 bits and a row distance of -1, that is packed rows, so 16 * 8
  // bytes hold the image and the check below uses 16 as its row distance.
  std::vector<uint8_t> raw(16 * 8);
  FrameInfo info{};
  ASSERT_EQ(stream.pull_image(2000, raw.data(), 0, -1, &info), kOk);
  EXPECT_EQ(info.width, 16u);
  EXPECT_EQ(info.height, 8u);
  EXPECT_TRUE(IsFrame(raw.data(), info.seq, 16, 8, 16));
  stream.stop();
}

TEST(StreamDelivery, PauseHoldsFramesAndResumeBringsThemBack) {
  FakeHost host;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  // Lets a few frames through first, so that the pause meets a stream that is really running.
  ASSERT_TRUE(Eventually([&] { return host.seq >= 3; }));
  EXPECT_EQ(stream.pause(true), kOk);
  // Asking for the state the stream is already in succeeds without a change and answers kFalse.
  EXPECT_EQ(stream.pause(true), kFalse);
  const uint32_t at = host.seq;
  // The grab thread sits in its pause loop: no new reads (two bounded looks).
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // One more frame is allowed because a read may have been under way when the pause came: with 7
  // noted, 8 passes and 9 fails.
  EXPECT_LE(host.seq.load(), at + 1);
  EXPECT_EQ(stream.pause(false), kOk);
  std::vector<uint8_t> image(Stride(16, 8) * 8);
  // Images made before the pause may still be queued and are pulled first. Asking for a number
  // above at + 3 goes past them and the one late read, so a match proves that reading has resumed:
  // with 7 noted, 11 is the first that will do.
  ASSERT_TRUE(Eventually([&] {
    FrameInfo info{};
    return stream.pull_image(0, image.data(), 8, 0, &info) == kOk && info.seq > at + 3;
  }));
  // One call for the pause and one for the resume; the repeated pause did not reach the host.
  EXPECT_EQ(host.pauses, 2);
  stream.stop();
  EXPECT_EQ(stream.pause(true), kUnexpected);
}

TEST(StreamDelivery, RestartKeepsAPauseAndStopEndsIt) {
  FakeHost host;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  ASSERT_EQ(stream.pause(true), kOk);
  ASSERT_EQ(stream.restart([] { return kOk; }), kOk);
  // The kFalse is the evidence: the stream still counts as paused after the restart.
  EXPECT_EQ(stream.pause(true), kFalse);
  stream.stop();
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  // Here kFalse means the opposite, that the stream is already running. A pause does not survive a
  // stop and a new start, unlike a restart.
  EXPECT_EQ(stream.pause(false), kFalse);
  stream.stop();
}

TEST(StreamDelivery, SnapFromTheStreamDeliversTheNextFramesAsStills) {
  FakeHost host;
  host.setup.realTime = true;  // at most one image waits
  EventLog log;
  // Stills from the stream share the backs with images: room for three and one image.
  Stream stream(host, 4, 6);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  // 0xFFFFFFFF asks for stills at the stream's own resolution, so the next three video frames are
  // marked as stills and no separate capture is made.
  ASSERT_EQ(stream.snap(0xFFFFFFFF, 3, false, kRawOutput, 77), kOk);
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_STILL_IMAGE) == 3; }));
  std::vector<uint8_t> image(Stride(16, 8) * 8);
  for (int i = 0; i < 3; ++i) {
    FrameInfo info{};
    ASSERT_EQ(stream.pull_stillimage(0, image.data(), 8, 0, &info), kOk);
    EXPECT_NE(info.flag & kFrameStillFromVideo, 0u);
    EXPECT_TRUE(IsFrame(image.data(), info.seq, 16, 8, Stride(16, 8)));
  }
  // Three were asked for and three were pulled, so a fourth must find the queue empty.
  EXPECT_EQ(stream.pull_stillimage(0, image.data(), 8, 0, nullptr), kPending);
  EXPECT_EQ(host.stillGrabs, 0);
  stream.stop();
}

TEST(StreamDelivery, SnapAtAnotherResolutionGrabsStillsAndRestoresTheStream) {
  FakeHost host;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  // Resolution 1 differs from the stream's 0, so this takes the capture path: switch over once,
  // grab three stills, switch back.
  ASSERT_EQ(stream.snap(1, 3, false, kRawOutput, 5), kOk);
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_STILL_IMAGE) == 3; }));
  EXPECT_EQ(host.stillGrabs, 3);
  EXPECT_EQ(host.stillEnters, 1);
  // The last still can be announced before the stream has been switched back, so the return is
  // waited for and not checked at once.
  ASSERT_TRUE(Eventually([&] { return host.stillLeaves == 1; }));
  EXPECT_EQ(host.currentResolution, 0);
  // Images come again after the capture.
  EXPECT_TRUE(PullsGoOn(stream));
  stream.stop();
}

TEST(StreamDelivery, SnapArgumentsAreChecked) {
  FakeHost host;
  host.setup.stillCount = 0;
  EventLog log;
  Stream stream(host, 4, 3);
  // The count is checked before the state: zero stills is a bad argument even on a stream that was
  // never started, while a valid count there gives kUnexpected.
  EXPECT_EQ(stream.snap(0, 0, false, kRawOutput, 0), kInvalidArg);
  EXPECT_EQ(stream.snap(0, 1, false, kRawOutput, 0), kUnexpected);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  EXPECT_EQ(stream.snap(1, 1, false, kRawOutput, 0), kNotImplemented);  // no still resolutions
  EXPECT_EQ(stream.snap(0xFFFFFFFF, 1, false, kRawOutput, 0), kOk);
  stream.stop();
}

// A unit with still resolutions but no way to switch to one would have the grab wait
// for ever for a frame of that size: only a snap at the stream's resolution is taken.
TEST(StreamDelivery, ASnapAtAResolutionTheUnitCannotSwitchToIsRefusedAndTheStreamGoesOn) {
  // The unit set up below streams at resolution 1, has still resolutions 0 and 1, and its current
  // still resolution is 0. The two cases with 4 show the order of the checks: without a switch the
  // answer is kNotImplemented, and the range is complained about only where switching is possible.
  struct Case {
    const char* name;
    bool stillSwitch;
    uint32_t resolution;
    Status expected;
  };
  const Case cases[] = {
      {"other, switchable", true, 0, kOk},
      {"other, no switch", false, 0, kNotImplemented},
      {"current still, no switch", false, 0xEEEEEEEE, kNotImplemented},
      {"past the stills, no switch", false, 4, kNotImplemented},
      {"past the stills, switchable", true, 4, kInvalidArg},
      {"the stream's own, no switch", false, 1, kOk},
      {"the preview, no switch", false, 0xFFFFFFFF, kOk},
  };
  for (const Case& c : cases) {
    // A fresh host for each case starts the switch count at zero, so the checks on stillEnters
    // speak for this case alone.
    FakeHost host;
    host.setup.resolution = 1;
    host.setup.stillCount = 2;
    host.setup.stillResolution = 0;
    host.setup.stillSwitch = c.stillSwitch;
    EventLog log;
    Stream stream(host, 4, 3);
    ASSERT_EQ(stream.start(PullArgs(log)), kOk) << c.name;
    // What the still then delivers is another case's: here the answer, the switch and
    // the video after it.
    EXPECT_EQ(stream.snap(c.resolution, 1, false, kRawOutput, 0), c.expected) << c.name;
    // Of the accepted snaps only the one for resolution 0 leaves the stream's resolution. The
    // switch follows after snap has returned, hence the wait; in the other cases there must be
    // none.
    if (c.expected == kOk && c.resolution == 0) {
      EXPECT_TRUE(Eventually([&] { return host.stillEnters == 1; })) << c.name << ": the switch";
    } else {
      EXPECT_EQ(host.stillEnters, 0) << c.name;
    }
    EXPECT_TRUE(PullsGoOn(stream)) << c.name;
    stream.stop();
  }
}

TEST(StreamDelivery, StillsPulledLateDoNotStallTheStream) {
  FakeHost host;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  // Four stills wait together in a stream built with 3 as its last argument. Stills of a separate
  // capture do not use up the backs the video needs, unlike those snapped from the stream.
  ASSERT_EQ(stream.snap(1, 4, false, kRawOutput, 0), kOk);
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_STILL_IMAGE) == 4; }));
  std::vector<uint8_t> image(Stride(16, 8) * 8);
  LentFrame lent{};
  // One still is lent and the three after it are copied out, which empties the queue of four. The
  // lent one stays with the caller until its id is handed back.
  ASSERT_EQ(stream.pull_ImagePtr(0, &lent, true), kOk);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(stream.pull_stillimage(0, image.data(), 8, 0, nullptr), kOk);
  EXPECT_EQ(stream.push_ImagePtr(lent.id), kOk);
  // A second capture reuses the stills given back, and the video goes on.
  ASSERT_EQ(stream.snap(1, 2, false, kRawOutput, 0), kOk);
  // The log counts from the start of the test: four stills from the first capture and two from the
  // second.
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_STILL_IMAGE) == 6; }));
  EXPECT_TRUE(PullsGoOn(stream));
  stream.stop();
}

TEST(StreamDelivery, SoftwareTriggerLetsExactlyTheTriggeredFramesThrough) {
  FakeHost host;
  host.setup.triggerMode = 1;
  host.setup.emulatedTrigger = true;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  // Without a trigger no frame may be read, so the stream gets time to do it wrongly before the
  // count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(host.seq, 0u);
  ASSERT_EQ(stream.trigger(3), kOk);
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_IMAGE) == 3; }));
  // Reaching three does not show that it stops there; the second look catches a frame too many.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(host.seq, 3u);
  EXPECT_EQ(log.count(KOVALINDER_EVENT_IMAGE), 3);
  stream.stop();
}

TEST(StreamDelivery, TriggerSyncWaitsForItsFrameAndATimeOutDisarms) {
  FakeHost host;
  host.setup.triggerMode = 1;
  host.setup.emulatedTrigger = true;
  host.setup.triggerSyncAllowed = true;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  std::vector<uint8_t> image(Stride(16, 8) * 8);
  FrameInfo info{};
  // The call triggers by itself, so no trigger() goes before it.
  ASSERT_EQ(stream.trigger_sync(5000, image.data(), 8, 0, &info), kOk);
  EXPECT_TRUE(IsFrame(image.data(), info.seq, 16, 8, Stride(16, 8)));
  // The waiter took the frame: no image event for it.
  EXPECT_EQ(log.count(KOVALINDER_EVENT_IMAGE), 0);

  // The stalled host keeps the triggered frame back until the wait of 30 has run out. Afterwards
  // the frame still comes, and with nobody waiting for it the count of image events goes from 0 to
  // 1.
  host.stall = true;
  EXPECT_EQ(stream.trigger_sync(30, image.data(), 8, 0, &info), kTimeout);
  host.stall = false;
  // The late frame is announced as usual, not swallowed by the expired wait.
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_IMAGE) == 1; }));
  stream.stop();
}

TEST(StreamDelivery, TriggerSyncRefusesVideoModeAndPushMode) {
  FakeHost host;
  EventLog log;
  Stream stream(host, 4, 3);
  std::vector<uint8_t> image(64 * 64);
  // The null buffer is refused before the state is looked at, since the stream has not been
  // started yet.
  EXPECT_EQ(stream.trigger_sync(10, nullptr, 8, 0, nullptr), kPointer);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  EXPECT_EQ(stream.trigger_sync(10, image.data(), 8, 0, nullptr), kUnexpected);
  stream.stop();
  Pushed pushed;
  StartArgs args;
  args.data3 = &Pushed::V4;
  args.dataCtx = &pushed;
  // Permits synchronous triggering, so that the refusal below does not come from this flag. The
  // stream is stopped here, and the next start goes from pull to push mode.
  host.setup.triggerSyncAllowed = true;
  ASSERT_EQ(stream.start(args), kOk);
  EXPECT_EQ(stream.trigger_sync(10, image.data(), 8, 0, nullptr), kUnexpected);
  stream.stop();
}

TEST(StreamDelivery, RealTimeKeepsOnlyTheNewestImage) {
  FakeHost host;
  host.setup.realTime = true;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  // Nothing is pulled meanwhile, so ten announcements also show that unpulled images do not block
  // the pipeline.
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_IMAGE) >= 10; }));
  std::vector<uint8_t> image(Stride(16, 8) * 8);
  host.stall = true;  // no more frames; wait until the pipeline has handled every one
  // All four conditions are needed, or an image could still arrive between the two pulls and make
  // the second succeed. The host is waiting, all its frames were grabbed, each grabbed frame was
  // processed or discarded (say 12 = 9 + 3), and the 9 processed ones were announced.
  ASSERT_TRUE(Eventually([&] {
    const StreamStats s = stream.stats();
    return host.stalled && s.grabOk == host.seq && s.pipelineRuns + s.frontDiscards == s.grabOk &&
           log.count(KOVALINDER_EVENT_IMAGE) == static_cast<int>(s.pipelineRuns);
  }));
  ASSERT_EQ(stream.pull_image(0, image.data(), 8, 0, nullptr), kOk);
  EXPECT_EQ(stream.pull_image(0, image.data(), 8, 0, nullptr), kPending);
  stream.stop();
}

TEST(StreamDelivery, FrameRateLimitDropsFramesToTheRawCallback) {
  FakeHost host;
  // A frame about every millisecond is far above the limit of 5, so most frames have to be held
  // back from the application.
  host.frameDelayMicros = 1000;
  EventLog log;
  Stream stream(host, 4, 3);
  stream.setFrameRateLimit(5);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  ASSERT_TRUE(Eventually([&] { return host.rawCallbacks >= 20; }));
  stream.stop();
  // Compares loosely because the exact number let through depends on timing.
  EXPECT_LT(log.count(KOVALINDER_EVENT_IMAGE), static_cast<int>(host.seq.load()));
}

TEST(StreamDelivery, FlushDropsQueuedImagesInPullModeOnly) {
  FakeHost host;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_IMAGE) >= 3; }));
  // Paused first, so that no new image slips in between the flush and the pull that must find
  // nothing.
  ASSERT_EQ(stream.pause(true), kOk);
  EXPECT_GE(stream.flush(3), 1);
  std::vector<uint8_t> image(Stride(16, 8) * 8);
  EXPECT_EQ(stream.pull_image(0, image.data(), 8, 0, nullptr), kPending);
  stream.stop();

  Pushed pushed;
  StartArgs args;
  args.data3 = &Pushed::V4;
  args.dataCtx = &pushed;
  ASSERT_EQ(stream.start(args), kOk);
  // In push mode there is no queue for the application to pull from, so the flush reports 0.
  EXPECT_EQ(stream.flush(3), 0);
  stream.stop();
}

TEST(StreamDelivery, LentFramesOutliveStopAndAreGivenBackOnce) {
  FakeHost host;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  LentFrame lent{};
  ASSERT_EQ(stream.pull_ImagePtr(2000, &lent, false), kOk);
  // Copied before the stop, so the check afterwards compares the pixels with a number taken while
  // the stream was running.
  const uint32_t seq = lent.info->seq;
  stream.stop();
  // Still readable after stop.
  EXPECT_TRUE(IsFrame(static_cast<const uint8_t*>(lent.image8), seq, 16, 8, Stride(16, 8)));
  EXPECT_EQ(stream.push_ImagePtr(0), kInvalidArg);
  // The id stays valid across the stop and is good for one return; the second try is refused like
  // the 0 above, which names no frame.
  EXPECT_EQ(stream.push_ImagePtr(lent.id), kOk);
  EXPECT_EQ(stream.push_ImagePtr(lent.id), kInvalidArg);
}

}  // namespace
}  // namespace kov::device
