// What an application sees of snaps, pauses, triggers, the back pool and stills at
// another resolution, through the exports alone, over simulated cameras. The records
// that callbacks write are declared before the handle, so that they outlive it.
#include <gtest/gtest.h>

#include <libusb.h>

#include <kovsim/camera.h>
#include <kovsim/sim.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/exports_fixture.h"
#include "kovalinder.h"
#include "test_time.h"

namespace {

using namespace std::chrono_literals;
using kov::testing::Handle;

constexpr uint16_t kVendor = 0x0547;
constexpr uint16_t kFColour = 0x115A;
constexpr uint16_t kDColourV4 = 0x1473;

constexpr KovalinderStatus S(uint32_t v) { return static_cast<KovalinderStatus>(v); }
const KovalinderStatus kUnexpected = S(0x8000FFFF), kInvalid = S(0x80070057), kPending = S(0x8000000A),
                       kCancelled = S(0x800704C7);

struct Events {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<unsigned> codes;
  static void Post(unsigned event, void* ctx) {
    auto* e = static_cast<Events*>(ctx);
    std::lock_guard lock(e->mutex);
    e->codes.push_back(event);
    e->cv.notify_all();
  }
  int count(unsigned event) {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(codes.begin(), codes.end(), event));
  }
  bool waitFor(unsigned event, int times = 1, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kov::testing::Patient(timeout),
                       [&] { return std::count(codes.begin(), codes.end(), event) >= static_cast<long>(times); });
  }
};

class StreamAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KOVALINDER_SIM_PACE", "0", 1);
    kovsim::UnplugAll();
  }
  void TearDown() override { kovsim::UnplugAll(); }
  std::shared_ptr<kovsim::SimCamera> plug(uint16_t product, uint8_t port = 1) {
    auto device = kovsim::MakeDevice(kVendor, product);
    auto camera = std::dynamic_pointer_cast<kovsim::SimCamera>(device);
    EXPECT_TRUE(kovsim::Plug(device, kovsim::Port{.bus = 1, .path = {port}}));
    return camera;
  }
  KovalinderHandle open(uint16_t product) { return Kovalinder_Open(kov::testing::IdOfProduct(product).c_str()); }
};

std::vector<uint8_t> Image(size_t bytes = size_t{6224} * 4168 * 8) { return std::vector<uint8_t>(bytes); }

// Pausing answers whether anything changed; a snap in trigger mode is refused.
TEST_F(StreamAnswers, PauseAndSnapAnswers) {
  Events events;
  plug(kFColour);
  Handle h(open(kFColour));
  EXPECT_EQ(Kovalinder_Pause(h.h, 1), kUnexpected);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h.h, Events::Post, &events), 0);
  EXPECT_EQ(Kovalinder_SnapV2(h.h, 0xFFFFFFFF, 1, 6, nullptr), kInvalid);
  EXPECT_EQ(Kovalinder_Pause(h.h, 1), 0);
  EXPECT_EQ(Kovalinder_Pause(h.h, 1), 1);
  EXPECT_EQ(Kovalinder_Pause(h.h, 0), 0);
  EXPECT_EQ(Kovalinder_Pause(h.h, 0), 1);
  ASSERT_EQ(Kovalinder_put_Option(h.h, 0x0B, 1), 0);
  EXPECT_EQ(Kovalinder_Snap(h.h, 0xFFFFFFFF), kUnexpected);
  Kovalinder_Stop(h.h);
}

// A snap at the stream's resolution is served from the stream, in the stream's output,
// with the caller's tag and the still mark.
TEST_F(StreamAnswers, SnapAtTheCurrentResolutionDeliversTaggedStillsBetweenImages) {
  Events events;
  plug(kFColour);
  Handle h(open(kFColour));
  ASSERT_EQ(Kovalinder_put_RealTime(h.h, 1), 0);  // images keep coming unpulled
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h.h, Events::Post, &events), 0);
  ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_IMAGE, 2));
  int tag = 0;
  ASSERT_EQ(Kovalinder_SnapV2(h.h, 0xFFFFFFFF, 3, 2, &tag), 0);
  // Stills take backs of the stream's pool: each is pulled as it comes.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_STILL_IMAGE, i + 1)) << i;
    KovalinderLentFrame frame{};
    ASSERT_EQ(Kovalinder_PullImagePtr(h.h, 1, &frame), 0) << i;
    EXPECT_EQ(frame.outputMode, 0);  // served from the stream, in its output
    EXPECT_EQ(frame.version, 4);
    EXPECT_EQ(frame.tag, reinterpret_cast<uint64_t>(&tag));
    KovalinderFrameInfoV4 info{};
    std::memcpy(&info, frame.info, sizeof info);
    EXPECT_NE(info.flag & KOVALINDER_FRAMEINFO_FLAG_STILL, 0u);
    EXPECT_EQ(Kovalinder_PushImagePtr(h.h, frame.id), 0);
    EXPECT_EQ(Kovalinder_PushImagePtr(h.h, frame.id), kInvalid);
  }
  const int images = events.count(KOVALINDER_EVENT_IMAGE);
  EXPECT_TRUE(events.waitFor(KOVALINDER_EVENT_IMAGE, images + 2));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(events.count(KOVALINDER_EVENT_STILL_IMAGE), 3);
  EXPECT_EQ(Kovalinder_PushImagePtr(h.h, 0), kInvalid);
}

// Never pulled, not in real time: the pipeline waits for a back; the overflow counts
// as the wait begins (a reader of the count sees the stall) and its event follows the
// wait. In real time only the newest image waits and nothing overflows.
TEST_F(StreamAnswers, AnUnpulledStreamCountsItsBackOverflowWhileItWaits) {
  Events events;
  Events rt;
  plug(kFColour);
  Handle h(open(kFColour));
  int v = 0;
  EXPECT_EQ(Kovalinder_get_Option(h.h, 0x31, &v), 0);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(Kovalinder_get_Option(h.h, 0x41, &v), 0);
  EXPECT_EQ(v, 3);
  ASSERT_EQ(Kovalinder_put_Roi(h.h, 0, 0, 640, 480), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h.h, Events::Post, &events), 0);
  ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_IMAGE, 2));
  std::this_thread::sleep_for(300ms);
  int overflows = 0;
  EXPECT_EQ(Kovalinder_get_Option(h.h, KOVALINDER_OPTION_BACK_OVERFLOWS, &overflows), 0);
  EXPECT_EQ(overflows, 1);
  auto first = Image(size_t{640} * 480 * 4);
  ASSERT_EQ(Kovalinder_PullImageV4(h.h, first.data(), 0, 24, 0, nullptr), 0);
  EXPECT_TRUE(events.waitFor(KOVALINDER_EVENT_BACK_OVERFLOW, 1));
  EXPECT_EQ(Kovalinder_get_Option(h.h, KOVALINDER_OPTION_BACK_OVERFLOWS, &overflows), 0);
  EXPECT_GE(overflows, 1);
  // The back queue's length changes while streaming and frames go on; a USB camera
  // keeps its front queue's length until it is stopped.
  EXPECT_EQ(Kovalinder_put_Option(h.h, 0x31, 8), KOVALINDER_E_UNEXPECTED);
  EXPECT_EQ(Kovalinder_get_Option(h.h, 0x31, &v), 0);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(Kovalinder_put_Option(h.h, 0x41, 6), 0);
  EXPECT_EQ(Kovalinder_put_Option(h.h, 0x41, 2), 0);
  auto image = Image(size_t{640} * 480 * 4);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Kovalinder_WaitImageV4(h.h, 5000, image.data(), 0, 24, 0, nullptr), 0) << i;
  Kovalinder_Stop(h.h);
  // Real time: only the newest image waits.
  ASSERT_EQ(Kovalinder_put_RealTime(h.h, 1), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h.h, Events::Post, &rt), 0);
  ASSERT_TRUE(rt.waitFor(KOVALINDER_EVENT_IMAGE, 5));
  ASSERT_EQ(Kovalinder_Pause(h.h, 1), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Kovalinder_PullImageV4(h.h, image.data(), 0, 24, 0, nullptr), 0);
  EXPECT_EQ(Kovalinder_PullImageV4(h.h, image.data(), 0, 24, 0, nullptr), kPending);
  EXPECT_EQ(rt.count(KOVALINDER_EVENT_BACK_OVERFLOW), 0);
}

TEST_F(StreamAnswers, ARegionChangeWhileStreamingRestartsWithoutTheCameraStart) {
  Events events;
  auto camera = plug(kFColour);
  Handle h(open(kFColour));
  ASSERT_EQ(Kovalinder_put_RealTime(h.h, 1), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h.h, Events::Post, &events), 0);
  ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_IMAGE, 2));
  camera->clearRequests();
  ASSERT_EQ(Kovalinder_put_Roi(h.h, 0, 0, 640, 480), 0);
  const int before = events.count(KOVALINDER_EVENT_IMAGE);
  ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_IMAGE, before + 3));
  for (const auto& r : camera->requests()) {
    EXPECT_NE(r.code, 0x8A);
    EXPECT_NE(r.code, 0x8B);
  }
  auto image = Image(size_t{640} * 480 * 4);
  KovalinderFrameInfoV4 info{};
  ASSERT_EQ(Kovalinder_WaitImageV4(h.h, 5000, image.data(), 0, 24, 0, &info), 0);
  EXPECT_EQ(info.width, 640u);
  Kovalinder_Stop(h.h);
}

// The shape setters on a running camera: a rotation that keeps width and height, a
// channel order or a refused value leave the stream as it is; a quarter turn restarts
// it, and the frames after it come turned.
TEST_F(StreamAnswers, TheShapeSettersAnswerAndTurnARunningStream) {
  constexpr KovalinderStatus kNotImpl = S(0x80004001), kUnchanged = 1;
  Events events;
  auto camera = plug(kFColour);
  Handle h(open(kFColour));
  ASSERT_EQ(Kovalinder_put_Roi(h.h, 0, 0, 640, 480), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h.h, Events::Post, &events), 0);
  ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_IMAGE, 2));
  struct Case {
    unsigned code;
    int value;
    KovalinderStatus answer;
    int width, height;  // of the frames that follow
  };
  const Case cases[] = {
      {24, 180, 0, 640, 480},        {24, 45, kInvalid, 640, 480}, {24, 90, 0, 480, 640},
      {24, 270, 0, 480, 640},        {24, 0, 0, 640, 480},         {42, 1, 0, 640, 480},
      {42, 7, kUnchanged, 640, 480}, {26, 21, kInvalid, 640, 480}, {26, 5, kNotImpl, 640, 480},
      {11, 0, kUnchanged, 640, 480},
  };
  auto image = Image(size_t{640} * 480 * 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.code << " = " << c.value);
    EXPECT_EQ(Kovalinder_put_Option(h.h, c.code, c.value), c.answer);
    // Past the frames queued before the change.
    KovalinderFrameInfoV4 info{};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(Kovalinder_WaitImageV4(h.h, 5000, image.data(), 0, 24, 0, &info), 0) << i;
    EXPECT_EQ(info.width, static_cast<unsigned>(c.width));
    EXPECT_EQ(info.height, static_cast<unsigned>(c.height));
  }
  Kovalinder_Stop(h.h);
}

// The output setters on one camera, streaming and stopped: what a start reads is
// refused while streaming unless it is unchanged; what a frame reads goes at once;
// bad values and missing capabilities answer the same either way.
TEST_F(StreamAnswers, TheOutputSettersRefuseWhileStreamingOnlyWhatTheStartReads) {
  constexpr KovalinderStatus kNotImpl = S(0x80004001), kUnchanged = 1;
  auto camera = plug(kFColour);
  Handle h(open(kFColour));
  struct Case {
    unsigned code;
    int value;
    KovalinderStatus streaming, stopped;
  };
  const Case cases[] = {
      {12, 6, kInvalid, kInvalid},      // no seventh output form
      {12, 3, kNotImpl, kNotImpl},      // grey from a colour sensor
      {12, 0, kUnchanged, kUnchanged},  // the current form
      {12, 1, kUnexpected, 0},          // rgb48 changes the buffers
      {4, 0, kUnchanged, kUnchanged},   // processed already
      {4, 1, kUnexpected, 0},           // raw changes the buffers
      {22, 0, kUnexpected, 0},          // threads are chosen at start
      {35, 1, kUnexpected, 0},          // so is the row order
      {149, 1, kUnexpected, 0},         // and the pointers handed out, even unchanged
      {18, 5, kInvalid, kInvalid},      // five demosaic methods
      {19, 3, 0, 0},                    // a frame takes the method
      {16, 4, kInvalid, kInvalid},      // four AE policies
      {104, 1001, kInvalid, kInvalid},  // over-exposure policy up to 1000
      {104, 1000, 0, 0},
      {9, 1, 0, 0},                     // the linear curve
      {0x1011, 1, kNotImpl, kNotImpl},  // no sharpening in this camera
  };
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h.h, nullptr, nullptr), 0);
  for (const Case& c : cases)
    EXPECT_EQ(Kovalinder_put_Option(h.h, c.code, c.value), c.streaming) << c.code << " = " << c.value;
  ASSERT_EQ(Kovalinder_Stop(h.h), 0);
  for (const Case& c : cases) {
    // The frame-time settings went in while streaming; give them back to test them again.
    if (c.code == 19 || c.code == 104 || c.code == 9) {
      ASSERT_GE(Kovalinder_put_Option(h.h, c.code, 0), 0);
    }
    EXPECT_EQ(Kovalinder_put_Option(h.h, c.code, c.value), c.stopped) << "stopped, " << c.code << " = " << c.value;
  }
}

// Indexed codes: step 0 of the sequencer lists is the exposure time and gain themselves;
// a class is matched on the whole top byte; a null pointer is refused after the
// capability test.
TEST_F(StreamAnswers, IndexedCodesReadTheExposureAtStepZeroAndRefuseOtherClasses) {
  constexpr KovalinderStatus kNotImpl = S(0x80004001), kNullPointer = S(0x80004003);
  auto camera = plug(kFColour);
  Handle h(open(kFColour));
  ASSERT_EQ(Kovalinder_put_ExpoTime(h.h, 12345), 0);
  ASSERT_EQ(Kovalinder_put_ExpoAGain(h.h, 150), 0);
  int v = 0;
  EXPECT_EQ(Kovalinder_get_Option(h.h, 0x01000000, &v), 0);
  EXPECT_EQ(v, 12345);
  EXPECT_EQ(Kovalinder_get_Option(h.h, 0x02000000, &v), 0);
  EXPECT_EQ(v, 150);
  for (const unsigned code : {0x01000100u, 0x02000100u, 0x03000000u, 0x08000000u, 0x81000000u}) {
    EXPECT_EQ(Kovalinder_get_Option(h.h, code, &v), kInvalid) << std::hex << code;
    EXPECT_EQ(Kovalinder_put_Option(h.h, code, 1), code < 0x03000000u ? kNotImpl : kInvalid)
        << std::hex << code << " (no sequencer)";
  }
  EXPECT_EQ(Kovalinder_get_Option(h.h, 26, nullptr), kNullPointer);
  EXPECT_EQ(Kovalinder_get_Option(h.h, 55, nullptr), kNotImpl) << "no heater: the capability comes first";
}

TEST_F(StreamAnswers, ACancellingTriggerEndsTheSynchronousWait) {
  Events events;
  plug(kFColour);
  Handle h(open(kFColour));
  auto image = Image(size_t{3040} * 2048 * 4);
  ASSERT_EQ(Kovalinder_put_Option(h.h, 0x0B, 1), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h.h, Events::Post, &events), 0);
  ASSERT_EQ(Kovalinder_Pause(h.h, 1), 0);
  std::atomic<KovalinderStatus> cancel{-1};
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    cancel = Kovalinder_Trigger(h.h, 0);
  });
  KovalinderFrameInfoV3 info{};
  EXPECT_EQ(Kovalinder_TriggerSync(h.h, 0xFFFFFFFF, image.data(), 24, 0, &info), kCancelled);
  canceller.join();
  EXPECT_EQ(cancel, 0);
  Kovalinder_Stop(h.h);
}

TEST_F(StreamAnswers, NoFrameTimeoutIsQuietWhilePaused) {
  Events events;
  plug(kFColour);
  Handle h(open(kFColour));
  ASSERT_EQ(Kovalinder_put_Option(h.h, 0x01, 500), 0);
  ASSERT_EQ(Kovalinder_put_RealTime(h.h, 1), 0);
  ASSERT_EQ(Kovalinder_put_Roi(h.h, 0, 0, 640, 480), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h.h, Events::Post, &events), 0);
  ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_IMAGE, 2));
  ASSERT_EQ(Kovalinder_Pause(h.h, 1), 0);
  // A slow machine may miss the limit before the pause; none may come during it.
  std::this_thread::sleep_for(200ms);
  const int before = events.count(KOVALINDER_EVENT_NO_FRAME_TIMEOUT);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(events.count(KOVALINDER_EVENT_NO_FRAME_TIMEOUT), before);
  Kovalinder_Stop(h.h);
}

struct PushStill {
  std::mutex mutex;
  std::vector<std::pair<unsigned, unsigned>> stills;
  static void Cb(const void* data, const KovalinderFrameInfoV2* info, int still, void* ctx) {
    auto* p = static_cast<PushStill*>(ctx);
    std::lock_guard lock(p->mutex);
    if (still && data && info) p->stills.emplace_back(info->width, info->height);
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return stills.size();
  }
};

TEST_F(StreamAnswers, StillsAtAnotherResolutionRawPulledAndPushed) {
  Events events;
  PushStill pushed;
  plug(kDColourV4);
  Handle h(open(kDColourV4));
  const int stills = Kovalinder_get_StillResolutionNumber(h.h);
  ASSERT_GT(stills, 1);
  int sw = 0, sh = 0;
  ASSERT_EQ(Kovalinder_get_StillResolution(h.h, stills - 1, &sw, &sh), 0);
  ASSERT_EQ(Kovalinder_put_eSize(h.h, 0), 0);
  ASSERT_EQ(Kovalinder_put_RealTime(h.h, 1), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h.h, Events::Post, &events), 0);
  ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_IMAGE, 1, 30s));
  ASSERT_EQ(Kovalinder_SnapR(h.h, stills - 1, 1), 0);
  ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_STILL_IMAGE, 1, 30s));
  KovalinderLentFrame frame{};
  ASSERT_EQ(Kovalinder_PullImagePtr(h.h, 1, &frame), 0);
  EXPECT_EQ(frame.rawStill, 1);
  EXPECT_EQ(frame.outputMode, 255);
  EXPECT_TRUE(frame.raw);
  KovalinderFrameInfoV2 info{};
  std::memcpy(&info, frame.info, sizeof info);
  EXPECT_EQ(info.width, static_cast<unsigned>(sw));
  EXPECT_EQ(info.height, static_cast<unsigned>(sh));
  EXPECT_EQ(Kovalinder_PushImagePtr(h.h, frame.id), 0);
  Kovalinder_Stop(h.h);

  ASSERT_EQ(Kovalinder_StartPushModeV2(h.h, PushStill::Cb, &pushed), 0);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(Kovalinder_Snap(h.h, stills - 1), 0);
  for (int i = 0; i < 3000 && pushed.count() < 1; ++i) std::this_thread::sleep_for(10ms);
  Kovalinder_Stop(h.h);
  ASSERT_EQ(pushed.stills.size(), 1u);
  EXPECT_EQ(pushed.stills[0], std::make_pair(static_cast<unsigned>(sw), static_cast<unsigned>(sh)));
}

// A still whose switch to its resolution lost a request is given up: the camera goes
// back to the stream's resolution and the stream goes on at its size, where a grab
// waiting for the still's size could wait for ever. The next snap switches again.
TEST_F(StreamAnswers, AStillWhoseSwitchFailedIsGivenUpAndTheStreamKeepsItsSize) {
  constexpr uint8_t kRegisterWrite = 0x0B;
  Events events;
  auto camera = plug(kDColourV4);
  Handle h(open(kDColourV4));
  const int stills = Kovalinder_get_StillResolutionNumber(h.h);
  ASSERT_GT(stills, 1);
  int sw = 0, sh = 0, vw = 0, vh = 0;
  ASSERT_EQ(Kovalinder_get_StillResolution(h.h, stills - 1, &sw, &sh), 0);
  ASSERT_EQ(Kovalinder_get_Resolution(h.h, 0, &vw, &vh), 0);
  ASSERT_NE(sw, vw);
  ASSERT_EQ(Kovalinder_put_eSize(h.h, 0), 0);
  ASSERT_EQ(Kovalinder_put_RealTime(h.h, 1), 0);
  ASSERT_EQ(Kovalinder_put_AutoExpoEnable(h.h, 0), 0);  // nothing else on the bus
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h.h, Events::Post, &events), 0);
  ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_IMAGE, 1, 30s));

  camera->failRequest(kRegisterWrite, LIBUSB_ERROR_IO);
  ASSERT_EQ(Kovalinder_SnapR(h.h, stills - 1, 1), 0);
  const int images = events.count(KOVALINDER_EVENT_IMAGE);
  ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_IMAGE, images + 4, 30s)) << "the stream froze";
  EXPECT_EQ(events.count(KOVALINDER_EVENT_STILL_IMAGE), 0) << "a still came of a failed switch";
  std::vector<uint8_t> image = Image(size_t{static_cast<unsigned>(vw)} * static_cast<unsigned>(vh) * 4);
  KovalinderFrameInfoV4 info{};
  ASSERT_EQ(Kovalinder_PullImageV4(h.h, image.data(), 0, 0, 0, &info), 0);
  EXPECT_EQ(info.width, static_cast<unsigned>(vw));
  EXPECT_EQ(info.height, static_cast<unsigned>(vh));

  ASSERT_EQ(Kovalinder_SnapR(h.h, stills - 1, 1), 0);
  ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_STILL_IMAGE, 1, 30s));
  KovalinderLentFrame frame{};
  ASSERT_EQ(Kovalinder_PullImagePtr(h.h, 1, &frame), 0);
  KovalinderFrameInfoV2 still{};
  std::memcpy(&still, frame.info, sizeof still);
  EXPECT_EQ(still.width, static_cast<unsigned>(sw));
  EXPECT_EQ(Kovalinder_PushImagePtr(h.h, frame.id), 0);
  Kovalinder_Stop(h.h);
}

// A lent frame points at the image it holds: a wide output of a wide format is the
// 16-bit image; on an 8-bit format the same output narrows and is the 8-bit one.
TEST_F(StreamAnswers, ALentFramePointsAtTheImageOfItsDepth) {
  Events events;
  plug(kFColour);
  Handle h(open(kFColour));
  ASSERT_EQ(Kovalinder_put_Roi(h.h, 0, 0, 640, 480), 0);
  ASSERT_EQ(Kovalinder_put_RealTime(h.h, 1), 0);
  ASSERT_EQ(Kovalinder_put_Option(h.h, 0x0C, 1), 0);  // rgb48
  struct Row {
    int depth;
    bool wide;
  };
  for (const Row row : {Row{0, false}, Row{1, true}}) {
    ASSERT_GE(Kovalinder_put_Option(h.h, 0x06, row.depth), 0);  // 1 when in force
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h.h, Events::Post, &events), 0);
    KovalinderLentFrame frame{};
    ASSERT_EQ(Kovalinder_WaitImagePtr(h.h, 5000, 0, &frame), 0) << row.depth;
    EXPECT_EQ(frame.outputMode, row.wide ? 1 : 0) << row.depth;
    EXPECT_EQ(frame.image8 != nullptr, !row.wide) << row.depth;
    EXPECT_EQ(frame.image16 != nullptr, row.wide) << row.depth;
    EXPECT_EQ(frame.raw, nullptr);
    EXPECT_EQ(frame.rawStill, 0);
    EXPECT_EQ(frame.version, 4);
    EXPECT_TRUE(std::all_of(std::begin(frame.reserved), std::end(frame.reserved), [](uint8_t b) { return b == 0; }));
    // 0xEEEEEEEE on a model without still resolutions is the preview resolution.
    EXPECT_EQ(Kovalinder_Snap(h.h, 0xEEEEEEEE), 0);
    ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_STILL_IMAGE, row.depth + 1)) << row.depth;
    EXPECT_EQ(Kovalinder_PushImagePtr(h.h, frame.id), 0);
    KovalinderLentFrame still{};
    ASSERT_EQ(Kovalinder_PullImagePtr(h.h, 1, &still), 0) << row.depth;
    EXPECT_EQ(still.image16 != nullptr, row.wide) << row.depth;
    EXPECT_EQ(still.image8 != nullptr, !row.wide) << row.depth;
    EXPECT_EQ(Kovalinder_PushImagePtr(h.h, still.id), 0);
    Kovalinder_Stop(h.h);
  }
}

// With "ImagePtrRaw" on, a processed lent frame carries the raw frame it was made from,
// held until it is given back, so that frames keep coming while the application lends them.
TEST_F(StreamAnswers, ALentFrameCarriesItsRawDataWhenAskedFor) {
  Events events;
  plug(kFColour);
  Handle h(open(kFColour));
  ASSERT_EQ(Kovalinder_put_Roi(h.h, 0, 0, 640, 480), 0);
  for (const int on : {0, 1}) {
    ASSERT_EQ(Kovalinder_put_Option(h.h, 0x95, on), 0);
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h.h, Events::Post, &events), 0);
    // Two lent at a time, round after round: each holds its own raw frame.
    for (int round = 0; round < 4; ++round) {
      KovalinderLentFrame lent[2]{};
      for (auto& frame : lent) {
        ASSERT_EQ(Kovalinder_WaitImagePtr(h.h, 5000, 0, &frame), 0) << on << " " << round;
        EXPECT_EQ(frame.outputMode, 0) << on;
        EXPECT_NE(frame.image8, nullptr) << on;
        EXPECT_EQ(frame.raw != nullptr, on == 1) << on;
      }
      if (on) {
        EXPECT_NE(lent[0].raw, lent[1].raw);
        EXPECT_NE(lent[0].raw, lent[0].image8);
      }
      for (const auto& frame : lent) EXPECT_EQ(Kovalinder_PushImagePtr(h.h, frame.id), 0);
    }
    EXPECT_EQ(Kovalinder_put_Option(h.h, 0x95, 0), kUnexpected);  // read at the start
    Kovalinder_Stop(h.h);
  }
}

TEST_F(StreamAnswers, AFrameLentBeforeAStopIsGivenBackAfterTheNextStart) {
  Events events;
  plug(kFColour);
  Handle h(open(kFColour));
  ASSERT_EQ(Kovalinder_put_Roi(h.h, 0, 0, 640, 480), 0);
  ASSERT_EQ(Kovalinder_put_RealTime(h.h, 1), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h.h, Events::Post, &events), 0);
  KovalinderLentFrame frame{};
  ASSERT_EQ(Kovalinder_WaitImagePtr(h.h, 5000, 0, &frame), 0);
  Kovalinder_Stop(h.h);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h.h, Events::Post, &events), 0);
  KovalinderLentFrame next{};
  ASSERT_EQ(Kovalinder_WaitImagePtr(h.h, 5000, 0, &next), 0);
  EXPECT_GT(next.id, frame.id);
  EXPECT_EQ(Kovalinder_PushImagePtr(h.h, next.id + 1000), kInvalid);
  EXPECT_EQ(Kovalinder_PushImagePtr(h.h, frame.id), 0);
  EXPECT_EQ(Kovalinder_PushImagePtr(h.h, frame.id), kInvalid);
  EXPECT_EQ(Kovalinder_PushImagePtr(h.h, next.id), 0);
  Kovalinder_Stop(h.h);
}

struct PushedSnaps {
  std::mutex mutex;
  int frames = 0, stills = 0, stillFlag = 0;
  static void Cb(const void* data, const KovalinderFrameInfoV4* info, int still, void* ctx) {
    auto* p = static_cast<PushedSnaps*>(ctx);
    std::lock_guard lock(p->mutex);
    if (!data || !info) return;
    ++p->frames;
    if (still) {
      ++p->stills;
      p->stillFlag += (info->flag & KOVALINDER_FRAMEINFO_FLAG_STILL) != 0;
    }
  }
};

TEST_F(StreamAnswers, APushedSnapAtTheCurrentResolutionComesFromTheStreamWithTheSnapFlag) {
  PushedSnaps pushed;
  plug(kFColour);
  Handle h(open(kFColour));
  ASSERT_EQ(Kovalinder_put_Roi(h.h, 0, 0, 640, 480), 0);
  ASSERT_EQ(Kovalinder_StartPushModeV4(h.h, PushedSnaps::Cb, &pushed, nullptr, nullptr), 0);
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(Kovalinder_SnapN(h.h, 0xFFFFFFFF, 3), 0);
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(pushed.mutex);
      if (pushed.stills >= 3) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(200ms);
  Kovalinder_Stop(h.h);
  EXPECT_EQ(pushed.stills, 3);
  EXPECT_EQ(pushed.stillFlag, 3);
  EXPECT_GT(pushed.frames, 3);
}
}  // namespace
