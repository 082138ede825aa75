// Raw output ("Raw" 1) hands the frames out as the camera sent them, so nothing
// averages them: a calibration capture asked for there is refused instead of never
// ending, while the maps themselves may still be loaded and switched for processed
// output. The second raw form ("Raw" -1) runs the corrections on the raw frame itself
// and hands that out: it learns and applies calibrations and the black balance.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <kovsim/miroa.h>

#include "api/exports_fixture.h"
#include "api/one_camera_fixture.h"
#include "kovalinder.h"
#include "test_time.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr unsigned kRawOption = 0x04;

struct DarkEvents {
  std::mutex mutex;
  std::condition_variable cv;
  int dark = 0;
  static void Post(unsigned event, void* ctx) {
    auto* e = static_cast<DarkEvents*>(ctx);
    std::lock_guard lock(e->mutex);
    if (event == KOVALINDER_EVENT_DARK_FIELD_CHANGED) ++e->dark;
    e->cv.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kov::testing::Patient(20s), [&] { return dark > 0; });
  }
};

using RawCalibration = kov::testing::OneCameraTest;

TEST_F(RawCalibration, CaptureInRawOutputIsRefusedAndTheOtherFormsLearn) {
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, 320, 240), 0);
  const std::string dark = (fs::temp_directory_path() / ("kov-rawcal-" + std::to_string(getpid()) + ".raw")).string();
  std::vector<unsigned char> frame(320 * 240);

  ASSERT_EQ(Kovalinder_put_Option(h, kRawOption, 1), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
  EXPECT_EQ(Kovalinder_DfcOnce(h), KOVALINDER_E_UNEXPECTED);
  EXPECT_EQ(Kovalinder_FfcOnce(h), KOVALINDER_E_UNEXPECTED);
  EXPECT_EQ(Kovalinder_FpncOnce(h), KOVALINDER_E_UNEXPECTED);
  for (const char* init : {"DFCInit", "FFCInit", "FPNCInit"})
    EXPECT_EQ(Kovalinder_put_Int(h, init, 2), KOVALINDER_E_UNEXPECTED) << init;
  // Nothing was armed: the raw frames still come.
  KovalinderFrameInfoV3 info{};
  EXPECT_EQ(Kovalinder_WaitImageV3(h, 5000, frame.data(), 0, 0, 0, &info), 0);
  Kovalinder_Stop(h);

  // Processed output and the second raw form learn the dark field; in raw output its
  // map may be loaded and switched, and is kept.
  for (const int raw : {-1, 0}) {
    SCOPED_TRACE(raw);
    ASSERT_EQ(Kovalinder_put_Option(h, kRawOption, raw), 0);
    DarkEvents events;
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, &DarkEvents::Post, &events), 0);
    ASSERT_EQ(Kovalinder_put_Int(h, "DFCInit", 1), 0);
    ASSERT_TRUE(events.wait());
    ASSERT_EQ(Kovalinder_DfcExport(h, dark.c_str()), 0);
    Kovalinder_Stop(h);
  }
  ASSERT_EQ(Kovalinder_put_Option(h, kRawOption, 1), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
  EXPECT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_DfcImport(h, dark.c_str())));
  EXPECT_EQ(Kovalinder_put_Int(h, "DFCEnable", 1), 0);
  int status = -1;
  EXPECT_EQ(Kovalinder_get_Int(h, "DFCStatus", &status), 0);
  EXPECT_EQ(status, 1);
  Kovalinder_Stop(h);
  Kovalinder_Close(h);
  fs::remove(dark);
}

// A capture under way in the second raw form when the stream turns to raw output would
// wait for frames that nothing averages any more (and hold the auto exposure
// meanwhile): it ends there, without a map.
TEST_F(RawCalibration, CaptureUnderWayEndsWhenTheStreamTurnsToRawOutput) {
  const struct {
    const char* count;
    const char* status;
  } kinds[] = {{"DFCInit", "DFCStatus"}, {"FFCInit", "FFCStatus"}, {"FPNCInit", "FPNCStatus"}};
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, 320, 240), 0);
  std::vector<unsigned char> frame(320 * 240 * 3);
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.count);
    ASSERT_EQ(Kovalinder_put_Option(h, kRawOption, -1), 0);
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    ASSERT_EQ(Kovalinder_put_Int(h, kind.count, 99), 0);
    int status = 0;
    ASSERT_EQ(Kovalinder_get_Int(h, kind.status, &status), 0);
    ASSERT_NE(status & 0xFFFF00, 0) << "no capture under way";
    ASSERT_EQ(Kovalinder_put_Option(h, kRawOption, 1), 0);
    KovalinderFrameInfoV3 info{};
    for (int i = 0; i < 10 && (status & 0xFFFF00) != 0; ++i) {
      ASSERT_EQ(Kovalinder_WaitImageV3(h, kov::testing::PatientMillis(5000), frame.data(), 0, 0, 0, &info), 0);
      ASSERT_EQ(Kovalinder_get_Int(h, kind.status, &status), 0);
    }
    EXPECT_EQ(status, 0) << std::hex << "status 0x" << status;
    Kovalinder_Stop(h);
  }
  Kovalinder_Close(h);
}

// A mono camera whose every row is one value that tells the row (40 + row % 200), as
// the sensor reads it out, so that an image shows where each row went and whether any
// sample was changed.
class RowNumberedCamera : public kovsim::SimMiroA {
 public:
  static constexpr unsigned kWidth = 640, kHeight = 480;
  using SimMiroA::SimMiroA;
  static uint8_t RowValue(unsigned row) { return static_cast<uint8_t>(40 + row % 200); }

 protected:
  std::shared_ptr<const std::vector<uint8_t>> produceFrame() override {
    auto made = SimMiroA::produceFrame();
    if (!made || made->size() != kWidth * kHeight + kTrailerBytes) return made;
    auto frame = std::make_shared<std::vector<uint8_t>>(*made);
    for (unsigned row = 0; row < kHeight; ++row)
      std::memset(frame->data() + size_t{row} * kWidth, RowValue(row), kWidth);
    return frame;
  }
};

TEST(RawPassThrough, RawRowsComeTopFirstAndOnlyTheSecondRawFormTakesAnImportedDarkFieldOff) {
  setenv("KOVALINDER_SIM_PACE", "0", 1);
  kovsim::UnplugAll();
  const auto model = kovsim::MakeDevice(kov::testing::kSimVendor, 0x115C);  // a MiroA mono
  ASSERT_TRUE(model);
  ASSERT_TRUE(
      kovsim::Plug(std::make_shared<RowNumberedCamera>(model->identity()), kovsim::Port{.bus = 1, .path = {1}}));
  constexpr unsigned w = RowNumberedCamera::kWidth, hgt = RowNumberedCamera::kHeight;

  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, w, hgt), 0);
  // A dark field of 30 in every sample, as a ".raw" file of the frame's size.
  const std::string dark = (fs::temp_directory_path() / ("kov-rows-" + std::to_string(getpid()) + ".raw")).string();
  {
    const std::vector<char> samples(size_t{w} * hgt, 30);
    std::FILE* f = std::fopen(dark.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(samples.data(), 1, samples.size(), f), samples.size());
    std::fclose(f);
  }
  std::vector<uint8_t> image(size_t{w} * hgt);
  // The newest frame of a stream that has run a moment, so that a switch has reached it.
  auto take = [&](std::vector<uint8_t>& into) {
    KovalinderFrameInfoV3 info{};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(Kovalinder_WaitImageV3(h, 5000, into.data(), 0, 8, 0, &info), 0);
    ASSERT_EQ(info.width, w);
    ASSERT_EQ(info.height, hgt);
  };
  auto rowsAre = [&](const std::vector<uint8_t>& img, bool topFirst, uint8_t less = 0) {
    for (unsigned row = 0; row < hgt; ++row) {
      const uint8_t want = RowNumberedCamera::RowValue(topFirst ? row : hgt - 1 - row) - less;
      for (unsigned x = 0; x < w; ++x)
        if (img[size_t{row} * w + x] != want)
          return ::testing::AssertionFailure()
                 << "row " << row << " x " << x << ": " << int(img[size_t{row} * w + x]) << ", wanted " << int(want);
    }
    return ::testing::AssertionSuccess();
  };

  // Processed output is bottom row first, and the dark field changes it once switched on.
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
  ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_DfcImport(h, dark.c_str())));
  take(image);
  EXPECT_TRUE(rowsAre(image, false));
  ASSERT_EQ(Kovalinder_put_Int(h, "DFCEnable", 1), 0);
  take(image);
  EXPECT_FALSE(rowsAre(image, false)) << "the dark field changed no processed sample";
  Kovalinder_Stop(h);

  // Raw output, in both forms, hands the rows out top row first, with the same map
  // switched on: raw output untouched, the second raw form with the dark field taken off.
  for (const int raw : {1, -1}) {
    SCOPED_TRACE(raw);
    ASSERT_EQ(Kovalinder_put_Option(h, kRawOption, raw), 0);
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    int enabled = 0;
    EXPECT_EQ(Kovalinder_get_Int(h, "DFCEnable", &enabled), 0);
    EXPECT_EQ(enabled, 1);
    take(image);
    EXPECT_TRUE(rowsAre(image, true, raw < 0 ? 30 : 0));
    Kovalinder_Stop(h);
  }
  Kovalinder_Close(h);
  fs::remove(dark);
  kovsim::UnplugAll();
}

using SecondRawForm = kov::testing::QuadrantSceneTest;

// The scene is noise-free, so the frames of a still camera are all alike: a black
// balance of 20 takes 20 from every raw sample of the second form, and nothing from
// the samples of raw output.
TEST_F(SecondRawForm, HandsOutTheRawFrameWithTheBlackBalanceTakenOff) {
  auto camera = kovsim::MakeDevice(kov::testing::kSimVendor, kov::testing::kSimMiroAColour);
  ASSERT_TRUE(camera);
  ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_AutoExpoEnable(h, 0), 0);
  ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, 320, 240), 0);
  unsigned short offsets[3] = {20, 20, 20};
  ASSERT_EQ(Kovalinder_put_BlackBalance(h, offsets), 0);
  std::vector<unsigned char> frames[2];
  for (const int raw : {1, -1}) {
    SCOPED_TRACE(raw);
    std::vector<unsigned char>& frame = frames[raw < 0];
    frame.resize(320 * 240);
    ASSERT_EQ(Kovalinder_put_Option(h, kRawOption, raw), 0);
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    KovalinderFrameInfoV3 info{};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Kovalinder_WaitImageV3(h, 5000, frame.data(), 0, 0, 0, &info), 0);
    Kovalinder_Stop(h);
  }
  Kovalinder_Close(h);
  size_t lit = 0, wrong = 0;
  for (size_t i = 0; i < frames[0].size(); ++i) {
    lit += frames[0][i] > 20;
    wrong += frames[1][i] != (frames[0][i] > 20 ? frames[0][i] - 20 : 0);
  }
  EXPECT_GT(lit, frames[0].size() / 4);
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
