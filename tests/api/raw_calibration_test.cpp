// Raw output hands the frames out as the camera sent them, so nothing averages them:
// a calibration capture asked for there is refused instead of never ending, while
// the maps themselves may still be loaded and switched for processed output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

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

TEST_F(RawCalibration, CaptureInEitherRawFormIsRefusedAndProcessedOutputLearns) {
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, 320, 240), 0);
  const std::string dark = (fs::temp_directory_path() / ("kov-rawcal-" + std::to_string(getpid()) + ".raw")).string();
  std::vector<unsigned char> frame(320 * 240);

  for (const int raw : {1, -1}) {
    SCOPED_TRACE(raw);
    ASSERT_EQ(Kovalinder_put_Option(h, kRawOption, raw), 0);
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
  }

  // Processed output learns the dark field; in raw output its map may be loaded and
  // switched, and is kept.
  ASSERT_EQ(Kovalinder_put_Option(h, kRawOption, 0), 0);
  DarkEvents events;
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, &DarkEvents::Post, &events), 0);
  ASSERT_EQ(Kovalinder_put_Int(h, "DFCInit", 1), 0);
  ASSERT_TRUE(events.wait());
  ASSERT_EQ(Kovalinder_DfcExport(h, dark.c_str()), 0);
  Kovalinder_Stop(h);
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

}  // namespace
