// Frames that the pipeline keeps or makes itself: stills it fills in its own buffers,
// fronts it still reads after delivery; and what a stream tells the log of them.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/log.h"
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
using testing::PatternByte;
using testing::PullArgs;

// A camera whose pipeline turns its own stills into gray images and may keep the
// fronts it processed.
class KeepingHost : public FakeHost {
 public:
  // Runs for live frames on the stream's processing thread, and also for stills grabbed through
  // FakeHost::grabStill, since that calls this override. The flag is set whatever the base
  // answers, so an interrupted frame carries it too.
  bool processFrame(pipeline::FrontBuffer& front, uint8_t* output, uint8_t* second, bool raw, bool snap,
                    FrameOut& out) override {
    const bool done = FakeHost::processFrame(front, output, second, raw, snap, out);
    out.keepSource = keep.load();
    return done;
  }
  // Copies rows packed at `width` bytes in the front into rows of Stride(width, 8) in the output.
  // The size comes from the front's own record, not from `setup` as in processFrame, so whoever
  // fills a still must set width and height; left at zero, nothing is copied and imageBytes is 0.
  bool processStill(pipeline::FrontBuffer& front, uint8_t* output, uint8_t*, uint8_t, FrameOut& out) override {
    out.width = front.info.width;
    out.height = front.info.height;
    out.bits = 8;
    // Without an output buffer the size, depth and byte count are still reported.
    if (output != nullptr) {
      const size_t pitch = Stride(out.width, 8);
      for (uint32_t y = 0; y < out.height; ++y) std::memcpy(output + y * pitch, front.data + y * out.width, out.width);
    }
    out.imageBytes = static_cast<uint32_t>(Stride(out.width, 8) * out.height);
    return true;
  }
  // Atomic because the test thread sets it while processing reads it on another thread.
  std::atomic<bool> keep{false};
};

// Fills a still the way the pipeline does: frame `seq` in its raw front.
void FillStill(pipeline::BackBuffer& still, uint32_t seq) {
  // The still must have a raw front attached; the pointer is not checked here.
  pipeline::FrontBuffer& f = *still.source;
  // Writes 128 bytes without row padding, the layout processStill reads. For seq 7001 the first
  // byte is 7001 * 31 = 217031, which is 199 modulo 256, and the next is 206.
  for (size_t i = 0; i < 16 * 8; ++i) f.data[i] = PatternByte(seq, i);
  // Clears what an earlier use of the buffer left in the record, so that only the fields set below
  // are non-zero.
  f.info = {};
  f.info.width = 16;
  f.info.height = 8;
  f.info.seq = seq;
  f.info.flag = kFrameSeqValid;
  // These two values show how much of the record survives delivery: a pull returns both, a push
  // only the exposure.
  f.info.expotime = 5000;
  f.info.lum = 99;
}

// Context for a push callback. `stills` is raised last, so a reader that sees the count also sees
// the fields stored before it.
struct PushedStills {
  std::atomic<int> stills{0}, whole{0};
  std::atomic<uint32_t> seq{0}, expotime{0}, lum{0};
  static void V4(const void* data, const FrameInfo* info, int snap, void* ctx) {
    auto* self = static_cast<PushedStills*>(ctx);
    // Live frames run beside the still and arrive here with snap 0; skipping them keeps the counts
    // exact.
    if (snap == 0 || data == nullptr) return;
    // The pattern is checked against the sequence number delivered with it, so pixels from one
    // frame with the record of another do not count as whole.
    if (IsFrame(static_cast<const uint8_t*>(data), info->seq, 16, 8, Stride(16, 8))) ++self->whole;
    self->seq = info->seq;
    self->expotime = info->expotime;
    self->lum = info->lum;
    ++self->stills;
  }
};

TEST(StreamPipelineStills, AFilledStillIsPulledAsAStillAndItsBufferComesBack) {
  KeepingHost host;
  host.frameDelayMicros = 2000;
  EventLog log;
  Stream stream(host, 4, 3);
  ASSERT_EQ(stream.start(PullArgs(log)), kOk);
  // Each buffer taken here goes back through stillDone: with true it is delivered first, with
  // false it is only returned.
  pipeline::BackBuffer* still = stream.stillBuffer();
  ASSERT_NE(still, nullptr);
  ASSERT_NE(still->source, nullptr);
  FillStill(*still, 7001);
  stream.stillDone(still, true);
  // The event arrives on another thread, hence the wait; once it is seen, the still must be ready
  // to pull.
  ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_STILL_IMAGE) == 1; }));
  std::vector<uint8_t> image(Stride(16, 8) * 8);
  FrameInfo info{};
  ASSERT_EQ(stream.pull_stillimage(0, image.data(), 8, 0, &info), kOk);
  EXPECT_EQ(info.seq, 7001u);
  EXPECT_EQ(info.lum, 99u) << "a pulled still keeps its whole record";
  EXPECT_TRUE(IsFrame(image.data(), 7001, 16, 8, Stride(16, 8)));
  // Compares the very pointer, so it also depends on which free buffer the pool hands out first.
  // This call takes the buffer again, and the stillDone below returns it.
  EXPECT_EQ(stream.stillBuffer(), still) << "a pulled still goes back to the pool";
  // One the pipeline did not use goes back unseen.
  stream.stillDone(still, false);
  EXPECT_EQ(stream.stillBuffer(), still);
  EXPECT_EQ(log.count(KOVALINDER_EVENT_STILL_IMAGE), 1);
  stream.stop();
  EXPECT_EQ(stream.stillBuffer(), nullptr) << "no still buffers without a stream";
}

TEST(StreamPipelineStills, AFilledStillIsPushedWithTheSnapFlagAndItsBufferComesBack) {
  KeepingHost host;
  host.frameDelayMicros = 2000;
  PushedStills pushed;
  Stream stream(host, 4, 3);
  StartArgs args;
  args.data3 = &PushedStills::V4;
  args.dataCtx = &pushed;
  ASSERT_EQ(stream.start(args), kOk);
  pipeline::BackBuffer* still = stream.stillBuffer();
  ASSERT_NE(still, nullptr);
  FillStill(*still, 7002);
  stream.stillDone(still, true);
  // Read without waiting: the push callback has to run before stillDone returns.
  EXPECT_EQ(pushed.stills.load(), 1);
  EXPECT_EQ(pushed.whole.load(), 1);
  EXPECT_EQ(pushed.seq.load(), 7002u);
  EXPECT_EQ(pushed.expotime.load(), 5000u);
  // FillStill wrote 99. PushedStills also starts at 0, so this check means something only because
  // `stills` above shows that the callback ran.
  EXPECT_EQ(pushed.lum.load(), 0u) << "a pushed still's record ends after its gain";
  EXPECT_EQ(stream.stillBuffer(), still) << "a pushed still goes back to the pool";
  stream.stop();
}

// The pipeline keeps the fronts it processed: a pulled image holds its front, shows it
// as the lent frame's raw data, and frees it when given back; pushed frames never hold.
TEST(StreamKeepSource, APulledImageHoldsItsFrontUntilGivenBack) {
  // The run with `keep` false is the control: the same pulls must then show no raw data.
  for (const bool keep : {true, false}) {
    KeepingHost host;
    host.keep = keep;
    EventLog log;
    Stream stream(host, 2, 4);  // two fronts
    ASSERT_EQ(stream.start(PullArgs(log)), kOk);
    LentFrame lent[2];
    // Neither image is given back yet, so with `keep` set the two pulls use up both fronts.
    for (LentFrame& l : lent) ASSERT_EQ(stream.pull_ImagePtr(5000, &l, false), kOk) << keep;
    for (const LentFrame& l : lent) {
      if (keep) {
        ASSERT_NE(l.raw, nullptr);
        // The pitch is 16, not Stride(16, 8), because the raw data is the front itself with its
        // packed rows.
        EXPECT_TRUE(IsFrame(static_cast<const uint8_t*>(l.raw), l.info->seq, 16, 8, 16));
      } else {
        EXPECT_EQ(l.raw, nullptr);
      }
    }
    if (keep) {
      // Both fronts are held: nothing more comes in.
      ASSERT_TRUE(Eventually([&] { return log.count(KOVALINDER_EVENT_FRONT_OVERFLOW) >= 1; }));
      const uint32_t seen = host.seq.load();
      // At 300 microseconds a frame, 30 ms would be time for up to 100 more reads, so an unchanged
      // sequence number means that grabbing has halted.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      EXPECT_EQ(host.seq.load(), seen);
    }
    for (const LentFrame& l : lent) ASSERT_EQ(stream.push_ImagePtr(l.id), kOk);
    // Each image pulled gives its front back, so frames keep coming.
    std::vector<uint8_t> image(Stride(16, 8) * 8);
    int pulled = 0;
    // The count rises only on a successful pull, so this ends at the fifth. With the two lent
    // images that makes at least seven frames through two fronts, which requires reuse.
    EXPECT_TRUE(Eventually([&] { return stream.pull_image(0, image.data(), 8, 0, nullptr) == kOk && ++pulled > 4; }))
        << keep;
    stream.stop();
  }
}

TEST(StreamKeepSource, PushedFramesGiveTheirFrontsBack) {
  KeepingHost host;
  host.keep = true;
  // Declared before the stream so that it outlives it; the callback writes to it through dataCtx.
  std::atomic<int> frames{0};
  Stream stream(host, 2, 3);
  StartArgs args;
  args.data3 = [](const void* data, const FrameInfo*, int, void* ctx) {
    if (data != nullptr) ++*static_cast<std::atomic<int>*>(ctx);
  };
  args.dataCtx = &frames;
  ASSERT_EQ(stream.start(args), kOk);
  // If delivery held on to the fronts, the count would stick at two.
  EXPECT_TRUE(Eventually([&] { return frames.load() > 20; })) << "two fronts serve many frames";
  stream.stop();
}

// The lines a stream writes at the verbose level.
std::vector<std::string> VerboseLines(const std::function<void()>& body) {
  // The process id keeps test processes running side by side off each other's file. Calls within
  // one process share the path, which works because the file is removed at the end of each.
  const std::string path = ::testing::TempDir() + "kept_" + std::to_string(::getpid()) + ".log";
  // The flags are global to the process, so they are put back for the tests that follow.
  const uint32_t saved = Flags();
  SetFlags(flag::kLogVerbose);
  // EXPECT, since an ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(log::OpenFile(path.c_str()), kOk);
  body();
  // Closed before reading, so the file is complete. The body must have stopped its stream by then
  // for the stop's lines to be in it.
  log::Close();
  SetFlags(saved);
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::remove(path.c_str());
  return lines;
}

// Matches a part of a line, so prefixes and changing numbers around the text do not matter.
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST(StreamLog, FramesWithASequenceAndTheStopFiguresAreLogged) {
  const auto pulled = VerboseLines([] {
    FakeHost host;
    EventLog log;
    Stream stream(host, 4, 3);
    // A failed ASSERT leaves only this lambda; the line checks further down still run.
    ASSERT_EQ(stream.start(PullArgs(log)), kOk);
    LentFrame lent{};
    ASSERT_EQ(stream.pull_ImagePtr(5000, &lent, false), kOk);
    ASSERT_EQ(stream.push_ImagePtr(lent.id), kOk);
    stream.stop();
  });
  const auto pushed = VerboseLines([] {
    FakeHost host;
    std::atomic<int> frames{0};
    Stream stream(host, 4, 3);
    StartArgs args;
    // Counts calls with no data too, unlike the callback in PushedFramesGiveTheirFrontsBack.
    args.data3 = [](const void*, const FrameInfo*, int, void* ctx) { ++*static_cast<std::atomic<int>*>(ctx); };
    args.dataCtx = &frames;
    ASSERT_EQ(stream.start(args), kOk);
    ASSERT_TRUE(Eventually([&] { return frames.load() >= 1; }));
    stream.stop();
  });
  // The texts stop where a value varies from run to run, such as an id or a size. The fixed
  // figures come from the setup: 16x8 and format 0 from FakeHost, num = 4 from the stream's
  // constructor, and seq = 1 because a new FakeHost numbers its first frame 1.
  for (const char* text : {
           "pull_ImagePtr: ok = 1, id = ",
           ", seq = 1, ts = 0, still = 0",
           "initFront: res = 0(16x8), format = 0(RAW8), bin = 1x1, num = 4, size = ",
           "stopStep: begin to join grab thread",
           "stopStep: finish to join pipeline thread",
           "resetBack: num = ",
           "finiFront: num = 4, free = ",
           "stopStep: usb, grab ok = ",
           ", directretry = 0, badpacket = 0",
           "finiBack: still buffer, free = ",
           "finiBack: back buffer, free = ",
           "finiBack: pull back buffer, 0",
       }) {
    EXPECT_TRUE(HasLine(pulled, text)) << text;
  }
  // The first callback of the run is the one that carries frame 1.
  EXPECT_TRUE(HasLine(pushed, "DoCallback: cnt = 1, us = "));
  EXPECT_TRUE(HasLine(pushed, ", seq = 1, ts = 0"));
}

}  // namespace
}  // namespace kov::device
