// Processed frames of a whole sensor, where the colour stages are shared among worker
// threads, through the exports: the image and the histogram do not depend on how many
// threads made them, at 8 and 16 bits; and a flush ends the frame in progress.
#include <gtest/gtest.h>

#include <kovsim/sim.h>

#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/exports_fixture.h"
#include "api/log_capture.h"
#include "api/one_camera_fixture.h"
#include "kovalinder.h"
#include "test_time.h"

namespace {

using namespace std::chrono_literals;

constexpr unsigned kOptionBitDepth = 0x06, kOptionMultiThread = 0x16;

class FullFrame : public kov::testing::QuadrantSceneTest {};

struct Histogram {
  std::mutex mutex;
  bool done = false;
  std::array<std::vector<float>, 4> planes;
  static void Take(const float* y, const float* r, const float* g, const float* b, void* ctx) {
    auto* s = static_cast<Histogram*>(ctx);
    std::lock_guard lock(s->mutex);
    const float* from[4] = {y, r, g, b};
    for (int k = 0; k < 4; ++k) s->planes[k].assign(from[k], from[k] + 256);
    s->done = true;
  }
};

// The third frame at each output width and the histogram of a later one, the scene
// being noise-free and the exposure fixed, so that every frame is alike.
struct Taken {
  std::vector<uint8_t> rgb24, rgb48;
  std::array<std::vector<float>, 4> histogram;
};

void Take(KovalinderHandle h, unsigned width, unsigned height, Taken& taken) {
  taken.rgb24.assign(size_t{width} * height * 3, 0);
  taken.rgb48.assign(size_t{width} * height * 6, 0);
  // The stream stops before the histogram callback's context goes, also when a check
  // fails.
  Histogram histogram;
  struct StopOnLeave {
    KovalinderHandle h;
    ~StopOnLeave() { Kovalinder_Stop(h); }
  } stop{h};
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
  KovalinderFrameInfoV4 info{};
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(10000), taken.rgb48.data(), 0, 48, 0, &info), 0);
  ASSERT_EQ(info.width, width);
  ASSERT_EQ(info.height, height);
  ASSERT_EQ(Kovalinder_GetHistogram(h, &Histogram::Take, &histogram), 0);
  const auto done = [&] {
    std::lock_guard lock(histogram.mutex);
    return histogram.done;
  };
  for (int i = 0; i < 20 && (i == 0 || !done()); ++i)
    ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(10000), taken.rgb24.data(), 0, 24, 0, &info), 0);
  Kovalinder_Stop(h);
  ASSERT_TRUE(done());
  std::lock_guard lock(histogram.mutex);
  taken.histogram = histogram.planes;
}

TEST_F(FullFrame, WorkersGiveTheImageAndHistogramOfOneThreadAtEitherDepth) {
  ASSERT_TRUE(
      kovsim::Plug(kov::testing::kSimVendor, kov::testing::kSimMiroAColour, kovsim::Port{.bus = 1, .path = {1}}));
  kov::testing::Handle handle(Kovalinder_Open(nullptr));
  const KovalinderHandle h = handle.h;
  ASSERT_NE(h, nullptr);
  const KovalinderModel* model = Kovalinder_query_Model(h);
  const unsigned width = model->resolutions[0].width, height = model->resolutions[0].height;
  ASSERT_GE(size_t{width} * height, size_t{1} << 20) << "too small for workers";
  ASSERT_EQ(Kovalinder_put_AutoExpoEnable(h, 0), 0);
  ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_ExpoTime(h, 10000)));
  // Stages that every stripe runs: the colour matrix, the tone curve and the levels.
  ASSERT_EQ(Kovalinder_put_Hue(h, 30), 0);
  ASSERT_EQ(Kovalinder_put_Saturation(h, 180), 0);
  ASSERT_EQ(Kovalinder_put_Gamma(h, 150), 0);
  for (const int wide : {0, 1}) {
    SCOPED_TRACE(wide ? "wide samples" : "8-bit samples");
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionBitDepth, wide)));
    Taken taken[2];
    for (const int threads : {1, 0}) {
      SCOPED_TRACE(threads ? "workers" : "one thread");
      ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionMultiThread, threads)));
      kov::testing::LogCapture log(KOVALINDER_PRIVATE_LOG_DEBUG);
      Take(h, width, height, taken[threads]);
      if (HasFatalFailure()) return;
      const std::string text = log.Text();
      EXPECT_NE(text.find("PL_Start: thread = "), std::string::npos);
      // A whole sensor shares its colour stages out wherever there are four processors.
      if (threads && std::thread::hardware_concurrency() >= 4) {
        EXPECT_EQ(text.find("PL_Start: thread = 0"), std::string::npos) << "no workers";
      }
    }
    size_t differing = 0, firstAt = 0;
    for (size_t i = 0; i < taken[0].rgb48.size(); ++i)
      if (taken[0].rgb48[i] != taken[1].rgb48[i] && differing++ == 0) firstAt = i;
    EXPECT_EQ(differing, 0u) << "rgb48, first at byte " << firstAt;
    differing = 0;
    for (size_t i = 0; i < taken[0].rgb24.size(); ++i)
      if (taken[0].rgb24[i] != taken[1].rgb24[i] && differing++ == 0) firstAt = i;
    EXPECT_EQ(differing, 0u) << "rgb24, first at byte " << firstAt;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(taken[0].histogram[k], taken[1].histogram[k]) << "plane " << k;
    double counted = 0;
    for (float v : taken[1].histogram[0]) counted += v;
    EXPECT_EQ(counted, double(width) * height) << "every pixel once in the luminance";
  }
}

// The process hook's stage before the frame's corrections.
constexpr int kFirstStage = 70;

// What the hooks saw of the frames, in order: "p" and the stage for the process hook, "d" for the
// demosaic callback, "flush" where a flush was asked for.
struct Hooks {
  std::mutex mutex;
  std::vector<std::string> order;
  std::atomic<int> frames{0};
  std::atomic<bool> flushAsked{false};
  std::atomic<bool> flushDone{false};
  void add(std::string what) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(what));
  }
};

// At the first stage of the fifth frame the hook asks for a flush and gives it time
// to reach the pipeline, as a slow stage would.
int OnProcess(int stage, unsigned, unsigned, int, int, const void*, int, void* ctx) {
  auto* s = static_cast<Hooks*>(ctx);
  s->add("p" + std::to_string(stage));
  if (stage == kFirstStage && ++s->frames == 5) {
    s->add("flush");
    s->flushAsked = true;
    std::this_thread::sleep_for(kov::testing::Patient(300ms));
  }
  return 0;
}

int OnDemosaic(unsigned, int, int, const void*, void*, int, void* ctx) {
  static_cast<Hooks*>(ctx)->add("d");
  return 1;  // the library demosaics
}

void OnEvent(unsigned, void*) {}

TEST_F(FullFrame, FlushEndsTheFrameInProgress) {
  for (const int wide : {0, 1}) {
    SCOPED_TRACE(wide ? "wide samples" : "8-bit samples");
    kovsim::UnplugAll();
    ASSERT_TRUE(
        kovsim::Plug(kov::testing::kSimVendor, kov::testing::kSimMiroAColour, kovsim::Port{.bus = 1, .path = {1}}));
    kov::testing::Handle handle(Kovalinder_Open(nullptr));
    const KovalinderHandle h = handle.h;
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Kovalinder_put_AutoExpoEnable(h, 0), 0);
    ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, 320, 240), 0);
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionBitDepth, wide)));
    Hooks hooks;
    ASSERT_EQ(Kovalinder_put_Process(h, &OnProcess, &hooks), 0);
    ASSERT_EQ(Kovalinder_put_Demosaic(h, &OnDemosaic, &hooks), 0);
    // Pull mode with an event callback: the form that flushes.
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, &OnEvent, nullptr), 0);
    std::thread flusher([&] {
      while (!hooks.flushAsked) std::this_thread::sleep_for(1ms);
      EXPECT_GE(Kovalinder_Flush(h), 0);
      hooks.flushDone = true;
    });
    std::vector<uint8_t> image(320 * 240 * 3);
    KovalinderFrameInfoV4 info{};
    for (int i = 0; i < 40 && (hooks.frames < 8 || !hooks.flushDone); ++i)
      Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(2000), image.data(), 0, 24, 0, &info);
    flusher.join();
    Kovalinder_Stop(h);
    std::lock_guard lock(hooks.mutex);
    const auto at = std::find(hooks.order.begin(), hooks.order.end(), "flush");
    ASSERT_NE(at, hooks.order.end());
    ASSERT_NE(at + 1, hooks.order.end());
    std::string all;
    for (const std::string& o : hooks.order) all += o + " ";
    EXPECT_EQ(*(at + 1), "p" + std::to_string(kFirstStage)) << "the frame went on after the flush began: " << all;
  }
}

// Opens the colour camera at its whole frame with wide samples, the exposure fixed.
KovalinderHandle OpenWide(kov::testing::Handle& handle, unsigned& width, unsigned& height) {
  kovsim::UnplugAll();
  if (!kovsim::Plug(kov::testing::kSimVendor, kov::testing::kSimMiroAColour, kovsim::Port{.bus = 1, .path = {1}}))
    return nullptr;
  handle.h = Kovalinder_Open(nullptr);
  if (!handle.h) return nullptr;
  const KovalinderModel* model = Kovalinder_query_Model(handle.h);
  width = model->resolutions[0].width;
  height = model->resolutions[0].height;
  if (Kovalinder_put_AutoExpoEnable(handle.h, 0) != 0 ||
      !KOVALINDER_SUCCEEDED(Kovalinder_put_ExpoTime(handle.h, 10000)) ||
      !KOVALINDER_SUCCEEDED(Kovalinder_put_Option(handle.h, kOptionBitDepth, 1)))
    return nullptr;
  return handle.h;
}

struct CalibrationEvents {
  std::mutex mutex;
  std::vector<unsigned> seen;
  static void Post(unsigned event, void* ctx) {
    if (event == KOVALINDER_EVENT_IMAGE) return;
    auto* e = static_cast<CalibrationEvents*>(ctx);
    std::lock_guard lock(e->mutex);
    e->seen.push_back(event);
  }
  size_t count(unsigned event) {
    std::lock_guard lock(mutex);
    return size_t(std::count(seen.begin(), seen.end(), event));
  }
};

// Each kind averages the frames asked for, announcing each one, over the whole frame
// at the sensor's depth, and its averaged frame is of that size in 16-bit samples.
TEST_F(FullFrame, EachCalibrationAveragesItsCountOfWholeWideFrames) {
  const struct {
    const char* count;
    const char* status;
    unsigned event;
    KovalinderStatus (*exportTo)(KovalinderHandle, const char*);
  } kinds[] = {
      {"FFCInit", "FFCStatus", KOVALINDER_EVENT_FLAT_FIELD_CHANGED, Kovalinder_FfcExport},
      {"DFCInit", "DFCStatus", KOVALINDER_EVENT_DARK_FIELD_CHANGED, Kovalinder_DfcExport},
      {"FPNCInit", "FPNCStatus", KOVALINDER_EVENT_FIXED_PATTERN_CHANGED, Kovalinder_FpncExport},
  };
  kov::testing::Handle handle(nullptr);
  unsigned width = 0, height = 0;
  const KovalinderHandle h = OpenWide(handle, width, height);
  ASSERT_NE(h, nullptr);
  const std::string raw = ::testing::TempDir() + "kov-fullframe-" + std::to_string(::getpid()) + ".raw";
  std::vector<uint8_t> image(size_t{width} * height * 3);
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.count);
    CalibrationEvents events;
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, &CalibrationEvents::Post, &events), 0);
    ASSERT_EQ(Kovalinder_put_Int(h, kind.count, 3), 0);
    int status = -1;
    KovalinderFrameInfoV4 info{};
    for (int i = 0; i < 30 && status != 2; ++i) {
      ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(10000), image.data(), 0, 24, 0, &info), 0);
      ASSERT_EQ(Kovalinder_get_Int(h, kind.status, &status), 0);
    }
    EXPECT_EQ(status, 2) << "a map, not yet on";
    EXPECT_TRUE(kov::testing::Eventually([&] { return events.count(kind.event) >= 3; }, std::chrono::seconds(5)));
    Kovalinder_Stop(h);
    EXPECT_EQ(events.count(kind.event), 3u) << "one event for each frame added";
    ASSERT_EQ(kind.exportTo(h, raw.c_str()), 0);
    FILE* f = std::fopen(raw.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), long(width) * long(height) * 2);
    std::fclose(f);
    std::remove(raw.c_str());
  }
}

}  // namespace
