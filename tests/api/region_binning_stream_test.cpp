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

#include "api/exports_fixture.h"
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

// A region is kept per resolution in the settings: a change of resolution clears it,
// and coming back brings the saved one back. A region change on a running stream
// discards the maps learnt at the old size.
TEST_F(RegionBinningStream, RegionsComeBackWithTheirResolutionAndARunningChangeDropsTheMaps) {
  const std::string ini = Path("settings.ini");
  KovalinderHandle h =
      Kovalinder_Open((kov::testing::IdOfProduct(kov::testing::kSimMiroAColour) + ";ini=" + ini).c_str());
  ASSERT_NE(h, nullptr);
  const KovalinderModel* m = Kovalinder_query_Model(h);
  ASSERT_GT(m->previewCount, 1u);
  ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, 480, 320), 0);
  ASSERT_EQ(Kovalinder_put_eSize(h, 1), 0);
  unsigned x = 0, y = 0, w = 0, hh = 0;
  ASSERT_EQ(Kovalinder_get_Roi(h, &x, &y, &w, &hh), 0);
  EXPECT_EQ(w, m->resolutions[1].width);
  EXPECT_EQ(hh, m->resolutions[1].height);
  ASSERT_EQ(Kovalinder_put_eSize(h, 0), 0);
  ASSERT_EQ(Kovalinder_get_Roi(h, &x, &y, &w, &hh), 0);
  EXPECT_EQ(w, 480u);
  EXPECT_EQ(hh, 320u);

  constexpr unsigned kOptionFlatField = 0x1B;
  Events events;
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, &Events::Post, &events), 0);
  std::vector<uint8_t> image(size_t{480} * 320 * 3);
  KovalinderFrameInfoV4 info{};
  ASSERT_EQ(Kovalinder_FfcOnce(h), 0);
  int status = 0;
  for (int i = 0; i < 40 && (status & 0xFF) == 0; ++i) {
    ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), image.data(), 0, 24, 0, &info), 0);
    ASSERT_EQ(Kovalinder_get_Option(h, kOptionFlatField, &status), 0);
  }
  ASSERT_NE(status & 0xFF, 0) << "a map was learnt";
  ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, 240, 160), 0);
  ASSERT_EQ(Kovalinder_get_Option(h, kOptionFlatField, &status), 0);
  EXPECT_EQ(status & 0xFF, 0);
  ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), image.data(), 0, 24, 0, &info), 0);
  Kovalinder_Stop(h);
  Kovalinder_Close(h);
}

// The calls that stop and restart the stream are refused on the handle's own threads.
struct FromCallback {
  KovalinderHandle h = nullptr;
  std::mutex mutex;
  std::condition_variable cv;
  bool called = false, done = false;
  KovalinderStatus roi = 0, roiList = 0, resolution = 0;
  static void Post(unsigned event, void* ctx) {
    auto* c = static_cast<FromCallback*>(ctx);
    {
      std::lock_guard lock(c->mutex);
      if (event != KOVALINDER_EVENT_IMAGE || c->called) return;
      c->called = true;
    }
    unsigned x = 0, y = 0, w = 240, hh = 160;
    const KovalinderStatus roi = Kovalinder_put_Roi(c->h, x, y, w, hh);
    const KovalinderStatus roiList = Kovalinder_put_RoiN(c->h, &x, &y, &w, &hh, 1);
    const KovalinderStatus resolution = Kovalinder_put_eSize(c->h, 1);
    std::lock_guard lock(c->mutex);
    c->roi = roi, c->roiList = roiList, c->resolution = resolution;
    c->done = true;
    c->cv.notify_all();
  }
};

TEST_F(RegionBinningStream, RegionAndResolutionCallsFromTheCallbackAreRefused) {
  KovalinderHandle h = Kovalinder_Open(nullptr);
  ASSERT_NE(h, nullptr);
  FromCallback c;
  c.h = h;
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, &FromCallback::Post, &c), 0);
  {
    std::unique_lock lock(c.mutex);
    ASSERT_TRUE(c.cv.wait_for(lock, kov::testing::Patient(10s), [&] { return c.done; }));
  }
  constexpr auto kWrongThread = static_cast<KovalinderStatus>(0x8001010E);
  EXPECT_EQ(c.roi, kWrongThread);
  EXPECT_EQ(c.roiList, kWrongThread);
  EXPECT_EQ(c.resolution, static_cast<KovalinderStatus>(0x8000FFFF));
  unsigned x = 0, y = 0, w = 0, hh = 0;
  ASSERT_EQ(Kovalinder_get_Roi(h, &x, &y, &w, &hh), 0);
  EXPECT_EQ(w, Kovalinder_query_Model(h)->resolutions[0].width) << "nothing stored";
  Kovalinder_Stop(h);
  Kovalinder_Close(h);
}

}  // namespace
