// A stream over a region of interest and with digital binning, through the exports:
// the frames come at the size get_FinalSize gives, and calibrations learnt from them
// are of that size, in memory and in their files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <kovsim/sim.h>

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

struct Events {
  std::mutex mutex;
  std::condition_variable cv;
  int dark = 0;
  int images = 0;
  static void Post(unsigned event, void* ctx) {
    auto* e = static_cast<Events*>(ctx);
    std::lock_guard lock(e->mutex);
    if (event == KOVALINDER_EVENT_DARK_FIELD_CHANGED) ++e->dark;
    if (event == KOVALINDER_EVENT_IMAGE) ++e->images;
    e->cv.notify_all();
  }
  bool waitDark(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, kov::testing::Patient(20s), [&] { return dark >= n; });
  }
};

class RegionBinningStream : public kov::testing::OneCameraTest {
 protected:
  void SetUp() override {
    OneCameraTest::SetUp();
    if (HasFatalFailure()) return;
    dir_ = fs::temp_directory_path() / ("kov-roibin-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    OneCameraTest::TearDown();
    fs::remove_all(dir_);
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// The camera reads out a wider, aligned window and the stream cuts it to the region
// asked for; the maps, their files and what an import expects are of that size.
TEST_F(RegionBinningStream, DarkFieldLearntOverAnAlignedRegionGoesToFilesAndBack) {
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_AutoExpoEnable(h, 0), 0);
  ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_ExpoTime(h, 10000)));
  ASSERT_EQ(Kovalinder_put_Roi(h, 64, 32, 480, 320), 0);
  Events events;
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, &Events::Post, &events), 0);
  ASSERT_EQ(Kovalinder_DfcOnce(h), 0);
  ASSERT_TRUE(events.waitDark(1));

  constexpr uintmax_t kPixels = 480 * 320;  // 8-bit samples
  EXPECT_EQ(Kovalinder_DfcExport(h, Path("dark.dfc").c_str()), 0);
  EXPECT_EQ(Kovalinder_DfcExport(h, Path("dark.raw").c_str()), 0);
  EXPECT_EQ(fs::file_size(Path("dark.dfc")), 25 + kPixels);
  EXPECT_EQ(fs::file_size(Path("dark.raw")), kPixels);
  EXPECT_EQ(Kovalinder_DfcImport(h, Path("dark.dfc").c_str()), 1);  // replaces the map
  EXPECT_EQ(Kovalinder_DfcImport(h, Path("dark.raw").c_str()), 0);
  Kovalinder_Stop(h);
  Kovalinder_Close(h);
}

// The frame is binned in software on the pipeline thread before the image is made.
TEST_F(RegionBinningStream, DigitalBinningDeliversFramesOfTheFinalSize) {
  constexpr unsigned kOptionDigitalBinning = 0x17;
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_put_AutoExpoEnable(h, 0), 0);
  ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_ExpoTime(h, 10000)));
  ASSERT_EQ(Kovalinder_put_Roi(h, 64, 32, 480, 320), 0);
  ASSERT_EQ(Kovalinder_put_Option(h, kOptionDigitalBinning, 0x82), 0);  // 2 x 2, averaged
  int width = 0, height = 0;
  ASSERT_EQ(Kovalinder_get_FinalSize(h, &width, &height), 0);
  EXPECT_EQ(width, 240);
  EXPECT_EQ(height, 160);
  Events events;
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, &Events::Post, &events), 0);
  std::vector<uint8_t> image(size_t{480} * 320 * 3);
  for (int i = 0; i < 2; ++i) {
    KovalinderFrameInfoV4 info{};
    ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), image.data(), 0, 24, 0, &info), 0);
    EXPECT_EQ(info.width, 240u);
    EXPECT_EQ(info.height, 160u);
  }
  ASSERT_EQ(Kovalinder_DfcOnce(h), 0);
  ASSERT_TRUE(events.waitDark(1));
  EXPECT_EQ(Kovalinder_DfcExport(h, Path("binned.raw").c_str()), 0);
  EXPECT_EQ(fs::file_size(Path("binned.raw")), uintmax_t{240} * 160);
  Kovalinder_Stop(h);
  Kovalinder_Close(h);
}

}  // namespace
