// A MiroA camera end to end through its handle over the simulated camera: open, pull
// and push mode, the pictures against the scene the camera sees, a region and a
// sample-depth change on a running stream, stop and close from a callback, and an
// unplug in mid-stream.
#include <gtest/gtest.h>
#include <kovsim/miroa.h>
#include <kovsim/sim.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/impl_usb.h"
#include "models/miroa.h"
#include "models/miroa_model.h"
#include "pipeline/pl_base.h"
#include "store/implcfg.h"
#include "transport/device_caps.h"

#include "models/firstlight_fixture.h"
#include "test_time.h"

namespace kov::models {
namespace {

using namespace kov::models::testing;

TEST_F(FirstLight, PullModeDeliversTheRegionWithStarsInIt) {
  Open();
  ASSERT_EQ(handle->put_Roi(0, 0, 480, 320), kOk);
  // The raw callback sees every frame before processing, described in the region's size.
  static std::atomic<uint32_t> rawWidth{0};
  handle->put_RawCallback(
      +[](const void* data, const FrameInfo* info, void*) {
        if (data && info) rawWidth = info->width;
      },
      nullptr);
  ASSERT_EQ(StartPull(), kOk);
  const Picture p = Pull();
  EXPECT_EQ(p.width, 480u);
  EXPECT_EQ(p.height, 320u);
  EXPECT_EQ(rawWidth.load(), 480u);
  const auto [peak, median] = Spread(p);
  EXPECT_GT(peak, median + 60) << "no star stands out of the background";
  unsigned frames = 0, time = 0, total = 0;
  EXPECT_EQ(handle->get_FrameRate(&frames, &time, &total), kOk);
  EXPECT_GE(total, 1u);
  EXPECT_GE(time, 1u);
}

// The aligned region is read out; the picture is cut to the requested one.
TEST_F(FirstLight, AnUnalignedRegionIsCutToTheRequestedSize) {
  Open();
  ASSERT_EQ(handle->put_Roi(100, 60, 430, 330), kOk);
  ASSERT_EQ(StartPull(), kOk);
  const Picture p = Pull();
  EXPECT_EQ(p.width, 430u);
  EXPECT_EQ(p.height, 330u);
  ASSERT_TRUE(camera->lastFrame());
  EXPECT_EQ(camera->lastFrame()->width % 80, 0u);
  EXPECT_GT(camera->lastFrame()->width, 430u);
}

// A scene of four coloured quadrants, tiled: each comes out in its colour and place.
// Raw mode delivers the camera's samples of the requested region, cut from the aligned one.
TEST_F(FirstLight, RawModeDeliversTheSamplesOfTheRequestedRegion) {
  Open();
  impl().cfg()->raw = 1;
  ASSERT_EQ(handle->put_Roi(100, 60, 430, 330), kOk);
  ASSERT_EQ(StartPull(), kOk);
  ASSERT_EQ(handle->put_AutoExpoEnable(0), kOk);
  const transport::Region aligned = impl().roi().aligned;
  std::vector<uint8_t> raw(size_t{3040} * 2048 * 2);
  FrameInfo info{};
  Status s = kPending;
  for (int i = 0; i < 4; ++i) {  // frames made before auto exposure went off differ
    ASSERT_TRUE(events.waitFor(KOVALINDER_EVENT_IMAGE, ++pulled));
    s = handle->pull_image(0, raw.data(), 0, 0, &info);
  }
  ASSERT_EQ(s, kOk);
  ASSERT_EQ(info.width, 430u);
  ASSERT_EQ(info.height, 330u);
  const auto setup = camera->lastFrame();
  ASSERT_TRUE(setup);
  int wrong = 0;
  for (uint32_t y = 0; y < info.height; y += 7)
    for (uint32_t x = 0; x < info.width; x += 5) {
      const uint32_t want = kovsim::SimMiroA::Expected(*setup, x + 100 - aligned.left, y + 60 - aligned.top, false);
      wrong += raw[size_t{y} * info.width + x] != want;
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(*std::max_element(raw.begin(), raw.begin() + 430 * 330), 40) << "the scene is not dark";
}

TEST_F(FirstLight, AKnownSceneComesOutInItsColoursAndOrientation) {
  UseQuadrantScene();
  Open();
  ASSERT_TRUE(camera->sceneFromFile());
  ASSERT_EQ(handle->put_Roi(0, 0, 480, 320), kOk);
  ASSERT_EQ(StartPull(), kOk);
  ASSERT_EQ(handle->put_AutoExpoEnable(0), kOk);
  Picture p;
  for (int i = 0; i < 3; ++i) p = Pull();
  ASSERT_EQ(p.width, 480u);
  // The readout window starts a few pixels into the sensor; the quadrant centres
  // leave room for it.
  const uint8_t* red = p.at(32, 32);
  const uint8_t* green = p.at(96, 32);
  const uint8_t* blue = p.at(32, 96);
  const uint8_t* white = p.at(96, 96);
  EXPECT_GT(red[0], 2 * red[1] + 10) << "red quadrant";
  EXPECT_GT(red[0], 2 * red[2] + 10) << "red quadrant";
  EXPECT_GT(green[1], 2 * green[0] + 10) << "green quadrant";
  EXPECT_GT(green[1], 2 * green[2] + 10) << "green quadrant";
  EXPECT_GT(blue[2], 2 * blue[0] + 10) << "blue quadrant";
  EXPECT_GT(blue[2], 2 * blue[1] + 10) << "blue quadrant";
  EXPECT_GT(white[0], 40);
  EXPECT_NEAR(white[0], white[1], 30);
  EXPECT_NEAR(white[1], white[2], 30);
}

TEST_F(FirstLight, ARegionChangeOnARunningStreamKeepsFramesComingInTheNewSize) {
  Open();
  ASSERT_EQ(StartPull(), kOk);
  ASSERT_EQ(handle->put_Roi(800, 400, 640, 480), kOk);
  Picture p = PullSized(640, 480);
  EXPECT_EQ(p.width, 640u);
  EXPECT_EQ(p.height, 480u);
  ASSERT_EQ(handle->put_Roi(0, 0, 480, 320), kOk);
  p = PullSized(480, 320);
  EXPECT_EQ(p.width, 480u);
  EXPECT_EQ(p.height, 320u);
  const auto [peak, median] = Spread(p);
  EXPECT_GT(peak, median + 60);
}

// Every start resets the sensor to the whole row: the region is written again.
TEST_F(FirstLight, AStopAndStartKeepsTheRegion) {
  Open();
  ASSERT_EQ(handle->put_Roi(0, 0, 480, 320), kOk);
  ASSERT_EQ(StartPull(), kOk);
  Pull();
  handle->stop(false);
  ASSERT_EQ(StartPull(), kOk);
  const Picture p = Pull();
  EXPECT_EQ(p.width, 480u);
  EXPECT_EQ(p.height, 320u);
  ASSERT_TRUE(camera->lastFrame());
  EXPECT_EQ(camera->lastFrame()->width, 480u);
  EXPECT_EQ(camera->lastFrame()->height, 320u);
}

// The priority level reaches the stream's threads while they run, and none after they
// have left: a stopped stream's threads are forgotten as they go.
TEST_F(FirstLight, TheStreamsThreadsAreKeptForThePriorityOnlyWhileTheyRun) {
  Open();
  const auto threads = [&] {
    std::lock_guard lock(impl().options.threadsMutex);
    return impl().options.threads.size();
  };
  ASSERT_EQ(StartPull(), kOk);
  Pull();
  EXPECT_EQ(threads(), 2u);
  handle->stop(false);
  EXPECT_EQ(threads(), 0u);
  ASSERT_EQ(StartPull(), kOk);
  Pull();
  EXPECT_EQ(threads(), 2u);
}

TEST_F(FirstLight, ADepthChangeOnARunningStreamKeepsFramesComing) {
  Open();
  ASSERT_EQ(handle->put_Roi(0, 0, 480, 320), kOk);
  ASSERT_EQ(StartPull(), kOk);
  Pull();
  uint8_t wide = 0;
  for (uint8_t f = 1; f < front().formatSupported.size() && !wide; ++f)
    if (front().formatSupported[f] && pipeline::IsWideFormat(f)) wide = f;
  ASSERT_NE(wide, 0);
  ASSERT_EQ(impl().stream().restart([&] {
    front().PutPixelFormat(wide, true);
    return kOk;
  }),
            kOk);
  Picture p;
  for (int i = 0; i < 4; ++i) p = Pull();
  EXPECT_EQ(p.width, 480u);
  EXPECT_EQ(p.height, 320u);
  ASSERT_TRUE(camera->lastFrame());
  EXPECT_TRUE(camera->lastFrame()->wide);
  EXPECT_EQ(camera->lastFrame()->width, 480u);
  const auto [peak, median] = Spread(p);
  EXPECT_GT(peak, median + 60);
}

TEST_F(FirstLight, ASnapFromTheStreamIsPulledInTheRegionsSize) {
  Open();
  ASSERT_EQ(handle->put_Roi(0, 0, 480, 320), kOk);
  ASSERT_EQ(StartPull(), kOk);
  Pull();
  ASSERT_EQ(handle->snap(0, 1, 0, 0, nullptr), kOk);
  // A still served from the stream takes a back buffer like the images do: outside
  // real-time mode it waits for one, so the application goes on pulling its images.
  bool still = false;
  for (int i = 0; i < 50 && !still; ++i) {
    still = events.waitFor(KOVALINDER_EVENT_STILL_IMAGE, 1, 200ms);
    if (!still) Pull();
  }
  ASSERT_TRUE(still);
  std::vector<uint8_t> image(size_t{3040} * 2048 * 3);
  FrameInfo info{};
  ASSERT_EQ(handle->pull_stillimage(0, image.data(), 24, 0, &info), kOk);
  EXPECT_EQ(info.width, 480u);
  EXPECT_EQ(info.height, 320u);
}

// Push mode: the callback gets the region's frames, and a close from inside it ends
// the handle with nothing delivered afterwards.
TEST_F(FirstLight, PushModeDeliversAndACloseFromTheCallbackEndsIt) {
  Open();
  ASSERT_EQ(handle->put_Roi(0, 0, 480, 320), kOk);
  struct Push {
    ICam* handle;
    std::atomic<int> frames{0};
    std::atomic<int> after{0};
    std::atomic<bool> closed{false};
    std::atomic<uint32_t> width{0}, height{0};
  } push{handle};
  auto callback = +[](const void* data, const FrameInfo* info, int, void* ctx) {
    auto& p = *static_cast<Push*>(ctx);
    if (p.closed) {
      ++p.after;
      return;
    }
    if (!data || !info) return;
    p.width = info->width;
    p.height = info->height;
    if (++p.frames == 3) {
      p.closed = true;
      p.handle->close();
    }
  };
  ASSERT_EQ(handle->start(nullptr, nullptr, callback, &push, nullptr, nullptr, nullptr), kOk);
  ASSERT_TRUE(kov::testing::Eventually([&] { return push.closed.load(); }, 10s, 10ms));
  handle = nullptr;
  kov::testing::Eventually([&] { return !camera->streamOpen(); }, 5s, 10ms);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(camera->streamOpen());
  EXPECT_EQ(push.width, 480u);
  EXPECT_EQ(push.height, 320u);
  EXPECT_EQ(push.after, 0);
}

TEST_F(FirstLight, AStopFromTheEventCallbackEndsTheStream) {
  Open();
  ASSERT_EQ(handle->put_Roi(0, 0, 480, 320), kOk);
  struct Stopper {
    ICam* handle;
    std::atomic<int> images{0};
    std::atomic<bool> stopped{false};
  } stopper{handle};
  auto callback = +[](unsigned event, void* ctx) {
    auto& s = *static_cast<Stopper*>(ctx);
    if (event == KOVALINDER_EVENT_IMAGE && ++s.images == 2) {
      s.handle->stop(false);
      s.stopped = true;
    }
  };
  ASSERT_EQ(handle->start(nullptr, nullptr, nullptr, nullptr, callback, nullptr, &stopper), kOk);
  ASSERT_TRUE(kov::testing::Eventually([&] { return stopper.stopped.load(); }, 10s, 10ms));
  EXPECT_FALSE(impl().started());
  const int seen = stopper.images;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stopper.images, seen);
  // The handle starts again after a stop from its own callback.
  ASSERT_EQ(StartPull(), kOk);
  EXPECT_EQ(Pull().width, 480u);
}

TEST_F(FirstLight, AnUnplugInMidStreamTellsTheApplicationAndClosesCleanly) {
  Open();
  ASSERT_EQ(handle->put_Roi(0, 0, 480, 320), kOk);
  ASSERT_EQ(StartPull(), kOk);
  Pull();
  ASSERT_TRUE(kovsim::Unplug(kovsim::Port{.bus = 1, .path = {1}}));
  EXPECT_TRUE(events.waitFor(KOVALINDER_EVENT_DEVICE_GONE, 1, 20s));
  std::vector<uint8_t> image(480 * 320 * 3);
  FrameInfo info{};
  for (int i = 0; i < 8; ++i) handle->pull_image(0, image.data(), 24, 0, &info);  // drain, must not hang
  handle->close();
  handle = nullptr;
}

// A MiroA that reports the trigger-mix capability, which no present model has.
class MixedTriggerMiroA : public CMiroA {
 public:
  using CMiroA::CMiroA;
  uint64_t GetCaps() override { return CMiroA::GetCaps() | transport::device_caps::kTriggerMix; }
};

// A start in external trigger mode arms the trigger mix with one request that carries
// the trigger-mix flag; the video mode sends none.
TEST_F(FirstLight, AStartInExternalTriggerModeArmsTheTriggerMix) {
  Plug();
  handle = device::NewUsb<MixedTriggerMiroA>(kId, new Implcfg(model, ""), model);
  ASSERT_NE(handle, nullptr);
  auto* unit = dynamic_cast<CMiroA*>(handle);
  for (const uint8_t mixed : {0, 1}) {
    camera->clearRequests();
    unit->setTriggerMode(2);
    static_cast<transport::Cam*>(unit)->mixedTrigger = mixed;
    ASSERT_EQ(StartPull(), kOk);
    handle->stop(false);
    // The camera records the words unscrambled with the per-open key.
    const uint16_t key = unit->RegisterKey();
    const auto value = static_cast<uint16_t>((((key ^ 0x3C5A) & ~1u) | mixed) ^ key);
    const auto index = static_cast<uint16_t>(((key << 8 | key >> 8) ^ 0xA5C3) ^ key);
    int found = 0;
    for (const auto& r : camera->requests()) found += r.code == 11 && r.value == value && r.index == index;
    EXPECT_EQ(found, 1) << "trigger-mix flag " << int(mixed);
  }
  camera->clearRequests();
  unit->setTriggerMode(0);
  ASSERT_EQ(StartPull(), kOk);
  handle->stop(false);
  const uint16_t key = unit->RegisterKey();
  int arms = 0;
  for (const auto& r : camera->requests())
    arms += r.code == 11 && r.index == static_cast<uint16_t>(((key << 8 | key >> 8) ^ 0xA5C3) ^ key);
  EXPECT_EQ(arms, 0) << "video mode arms nothing";
}

// A region write and the exposure pushes of the grab thread take the request mutex
// and the push lock in the same order, so the two together do not deadlock.
TEST_F(FirstLight, ARegionWriteBesideExposurePushesDoesNotDeadlock) {
  Open();
  ASSERT_EQ(handle->put_Roi(0, 0, 480, 320), kOk);
  ASSERT_EQ(StartPull(), kOk);
  Pull();
  auto* unit = dynamic_cast<CMiroA*>(handle);
  ASSERT_NE(unit, nullptr);
  const transport::Region region = unit->region;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 40; ++i) unit->bWriteRoi(region);
  });
  std::thread pusher([&] {
    while (!done) front().ExpoTime(true);
  });
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    kov::testing::Eventually([&] { return finished.load(); }, 30s, 10ms);
    if (!finished) {
      std::fprintf(stderr, "deadlock between the region write and the exposure push\n");
      std::_Exit(1);
    }
  });
  writer.join();
  done = true;
  pusher.join();
  finished = true;
  watchdog.join();
  EXPECT_EQ(PullSized(480, 320).width, 480u);
}

// The "stat" record: the grab's four counters and the transfer's two, then 40 zero bytes.
TEST_F(FirstLight, TheStatisticsRecordCountsTheFramesGrabbed) {
  Open();
  ASSERT_EQ(StartPull(), kOk);
  Pull();
  Pull();
  uint32_t stat[16];
  std::fill(std::begin(stat), std::end(stat), 0xABABABABu);
  EXPECT_EQ(handle->query_Name("stat", stat, 0), kOk);
  EXPECT_GE(stat[0], 2u) << "grab ok";
  for (int i = 6; i < 16; ++i) EXPECT_EQ(stat[i], 0u) << "byte " << 4 * i;
  EXPECT_EQ(handle->query_Name("stat", nullptr, 0), kPointer);
}

// Loading the factory record tells the application (event 0x8001); a stored preset does
// not, and an index past the list answers -1.
TEST_F(FirstLight, OnlyTheFactoryPresetPostsPresetApplied) {
  constexpr unsigned kPresetApplied = 0x8001, kFactory = 0xFFFFFFFF;
  Plug();
  handle = device::NewUsb<CMiroA>(kId, new Implcfg(model, "fake"), model);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(StartPull(), kOk);
  Pull();
  ASSERT_EQ(impl().PresetAdd("stored"), kOk);
  EXPECT_EQ(impl().preset_load(kFactory), kOk);
  EXPECT_TRUE(events.waitFor(kPresetApplied));
  EXPECT_EQ(impl().preset_load(0), kOk);
  EXPECT_EQ(impl().preset_load(1), -1);
  Pull();  // events posted before this frame's have been delivered
  std::lock_guard lock(events.mutex);
  EXPECT_EQ(std::count(events.seen.begin(), events.seen.end(), kPresetApplied), 1);
}

}  // namespace
}  // namespace kov::models
