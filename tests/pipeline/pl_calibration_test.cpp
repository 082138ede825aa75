#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/global_config.h"
#include "imaging/bayer.h"
#include "tests/pipeline/pipeline_fixture.h"

namespace kov::pipeline {
namespace {

namespace fs = std::filesystem;
using kov::testing::RecordingCam;
using kov::testing::TestUnit;

// A colour camera of 640 x 480 whose calibrations are fed directly, with the
// notifications counted as the handle would post them.
class PlCalibration : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kov-plcal-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

  template <class T>
  std::shared_ptr<PLEngine<T>> Attach(TestUnit& unit, uint8_t format) {
    auto e = unit.attach<T>(format);
    e->notify.ffcChanged = [this] { ++ffcEvents; };
    e->notify.dfcChanged = [this] { ++dfcEvents; };
    e->notify.fpncChanged = [this] { ++fpncEvents; };
    return e;
  }

  Model model = kov::testing::MakeColorModel();
  RecordingCam cam;
  TestUnit unit{&model, &cam};
  std::atomic<int> ffcEvents{0}, dfcEvents{0}, fpncEvents{0};  // the pipeline thread counts too
  fs::path dir_;
};

// Frames of the engine's size, one sample per pixel.
template <class T>
struct Frame {
  int w, h;
  std::vector<T> v;
  Frame(int width, int height, const std::function<T(int, int)>& f) : w(width), h(height), v(size_t(w) * h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) v[size_t(y) * w + x] = f(x, y);
  }
  ImageView<T> view() { return {v.data(), w, h}; }
};

// A dark pattern that differs from pixel to pixel, and a lens that darkens the corners.
uint16_t DarkPattern(int x, int y) { return uint16_t(40 + (x * 7 + y * 13) % 23); }
double Vignette(int x, int y) { return 1.0 - 0.3 * std::hypot(x - 319.5, y - 239.5) / 400.0; }

TEST_F(PlCalibration, DarkAndFlatCorrectionRemoveAKnownPattern) {
  auto e = Attach<uint16_t>(unit, KOVALINDER_PIXELFORMAT_RAW12);
  const FrameLayout layout = e->calibrationLayout();
  ASSERT_EQ(layout.kind, FrameKind::kBayer);
  PLConfigT cfg = e->cfg;

  // Dark field: four dark frames, then a scene with the same pattern comes out clean.
  ASSERT_EQ(unit.SetDfcStatus(0xFF000004), kOk);
  ASSERT_EQ(unit.OnceDfc(), kOk);
  for (int i = 0; i < 4; ++i) {
    Frame<uint16_t> dark(640, 480, DarkPattern);
    ASSERT_TRUE(e->RunCalibration(dark.view(), layout, cfg, 0));
  }
  EXPECT_EQ(dfcEvents, 4);  // one per frame added
  EXPECT_EQ(unit.GetDfcStatus(), 2u);
  ASSERT_EQ(unit.SetDfcStatus(1), kOk);
  Frame<uint16_t> scene(640, 480, [](int x, int y) { return uint16_t(1000 + DarkPattern(x, y)); });
  ASSERT_TRUE(e->RunCalibration(scene.view(), layout, cfg, 0));
  for (uint16_t s : scene.v) ASSERT_EQ(s, 1000);
  ASSERT_EQ(unit.SetDfcStatus(0), kOk);

  // Flat field: an evenly lit frame through the lens; then every colour is even.
  const std::array<int, 3> level{1200, 2400, 800};
  auto lit = [&](int x, int y) { return uint16_t(level[imaging::BayerColor(model.bayer, x, y)] * Vignette(x, y)); };
  ASSERT_EQ(unit.OnceFfc(), kOk);
  Frame<uint16_t> flat(640, 480, lit);
  ASSERT_TRUE(e->RunCalibration(flat.view(), layout, cfg, 0));
  EXPECT_EQ(ffcEvents, 1);
  ASSERT_EQ(unit.SetFfcStatus(1), kOk);
  Frame<uint16_t> shot(640, 480, lit);
  ASSERT_TRUE(e->RunCalibration(shot.view(), layout, cfg, 0));
  std::array<int, 3> lo{4095, 4095, 4095}, hi{0, 0, 0};
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      const int c = imaging::BayerColor(model.bayer, x, y);
      lo[c] = std::min<int>(lo[c], shot.v[size_t(y) * 640 + x]);
      hi[c] = std::max<int>(hi[c], shot.v[size_t(y) * 640 + x]);
    }
  for (int c = 0; c < 3; ++c) EXPECT_LE(hi[c] - lo[c], 2) << "colour " << c;
}

TEST_F(PlCalibration, MapsSurviveExportAndImport) {
  auto e = Attach<uint8_t>(unit, KOVALINDER_PIXELFORMAT_RAW8);
  PLConfigT cfg = e->cfg;
  const FrameLayout layout = e->calibrationLayout();
  auto capture = [&](auto once, uint8_t bias) {
    ASSERT_EQ((unit.*once)(), kOk);
    Frame<uint8_t> f(640, 480, [bias](int x, int y) { return uint8_t(bias + (x + 3 * y) % 17); });
    ASSERT_TRUE(e->RunCalibration(f.view(), layout, cfg, 0));
  };
  capture(&PlBase::OnceFfc, 100);
  capture(&PlBase::OnceDfc, 10);
  capture(&PlBase::OnceFpnc, 60);
  ASSERT_EQ(unit.FfcExportFile(Path("flat.ffc").c_str()), kOk);
  ASSERT_EQ(unit.DfcExportFile(Path("dark.dfc").c_str()), kOk);
  ASSERT_EQ(unit.DfcExportFile(Path("dark.RAW").c_str()), kOk);
  ASSERT_EQ(unit.FpncExportFile(Path("pattern.fpn").c_str()), kOk);
  EXPECT_EQ(fs::file_size(Path("flat.ffc")), 25u + 640 * 480 * 4);
  EXPECT_EQ(fs::file_size(Path("dark.RAW")), 640u * 480);

  // A camera whose pipeline object is new: the imports give it the same maps, and do
  // not switch the corrections on.
  RecordingCam cam2;
  TestUnit other(&model, &cam2);
  auto e2 = Attach<uint8_t>(other, KOVALINDER_PIXELFORMAT_RAW8);
  ffcEvents = dfcEvents = fpncEvents = 0;
  EXPECT_EQ(other.FfcImportFfc(Path("flat.ffc").c_str()), kOk);
  EXPECT_EQ(other.DfcImportDfc(Path("dark.dfc").c_str()), kOk);
  EXPECT_EQ(other.FpncImportFpnc(Path("pattern.fpn").c_str()), kOk);
  EXPECT_EQ(ffcEvents + dfcEvents + fpncEvents, 3);
  EXPECT_EQ(other.GetFfcStatus(), 2u);
  // The same file again replaces the map without a notification.
  EXPECT_EQ(other.FfcImportFfc(Path("flat.ffc").c_str()), kFalse);
  EXPECT_EQ(ffcEvents, 1);
  // A ".raw" frame counts as a capture of one frame and is announced twice.
  EXPECT_EQ(other.DfcImportDfc(Path("dark.RAW").c_str()), kOk);
  EXPECT_EQ(dfcEvents, 3);

  for (auto set : {&PlBase::SetFfcStatus, &PlBase::SetDfcStatus, &PlBase::SetFpncStatus}) {
    ASSERT_EQ((unit.*set)(1), kOk);
    ASSERT_EQ((other.*set)(1), kOk);
  }
  Frame<uint8_t> a(640, 480, [](int x, int y) { return uint8_t(90 + (x * y) % 50); });
  Frame<uint8_t> b = a;
  ASSERT_TRUE(e->RunCalibration(a.view(), layout, cfg, 0));
  ASSERT_TRUE(e2->RunCalibration(b.view(), layout, cfg, 0));
  EXPECT_EQ(a.v, b.v);

  // Files of another size are refused and the maps stay.
  cam2.region = {0, 0, 320, 240};
  EXPECT_EQ(other.FfcImportFfc(Path("flat.ffc").c_str()), kInvalidArg);
  EXPECT_EQ(other.GetFfcStatus(), 1u);
}

TEST_F(PlCalibration, SizeFollowsRegionAndBinning) {
  struct Case {
    transport::Region roi;
    uint8_t hwBin, digital;
    uint32_t w, h;
    PixelRect cut{};  // what the frames are cut to inside an aligned region
  };
  const Case cases[] = {
      {{}, 1, 1, 640, 480},
      {{}, 2, 1, 320, 240},
      {{}, 3, 1, 212, 160},
      {{0, 0, 640, 480}, 1, 3, 212, 160},
      {{0, 0, 640, 480}, 1, 0x83, 212, 160},  // the high four bits are the method
      {{0, 0, 640, 480}, 1, 0x42, 320, 240},
      {{10, 20, 110, 71}, 1, 1, 100, 51},
      {{0, 32, 560, 352}, 1, 1, 480, 320, {64, 32, 544, 352}},
      {{0, 32, 560, 352}, 1, 2, 240, 160, {64, 32, 544, 352}},
  };
  for (const auto& c : cases) {
    cam.region = c.roi;
    unit.frameRegion = c.cut;
    cam.hwBinX = cam.hwBinY = c.hwBin;
    cam.digitalBinning = c.digital;
    const FrameSize s = unit.CalibrationSize();
    EXPECT_EQ(s.width, c.w) << int(c.hwBin) << ", " << int(c.digital);
    EXPECT_EQ(s.height, c.h) << int(c.hwBin) << ", " << int(c.digital);
  }
}

TEST_F(PlCalibration, DiscardsDropMapsCapturesAndHotPixels) {
  auto e = Attach<uint8_t>(unit, KOVALINDER_PIXELFORMAT_RAW8);
  PLConfigT cfg = e->cfg;
  const FrameLayout layout = e->calibrationLayout();
  // A dark frame with one hot pixel: the search lists it.
  Frame<uint8_t> dark(640, 480, [](int x, int y) { return uint8_t(x == 100 && y == 50 ? 200 : 4); });
  ASSERT_EQ(unit.OnceDfc(), kOk);
  ASSERT_TRUE(e->RunCalibration(dark.view(), layout, cfg, 0));
  auto hot = e->defects.hotPixels.Snapshot();
  ASSERT_TRUE(hot);
  EXPECT_EQ(*hot, (HotPixels{100, 50}));

  // With the dark field on, the pixel is repaired in every frame.
  ASSERT_EQ(unit.SetDfcStatus(1), kOk);
  Frame<uint8_t> scene(640, 480, [](int x, int y) { return uint8_t(x == 100 && y == 50 ? 255 : 54); });
  ASSERT_TRUE(e->RunCalibration(scene.view(), layout, cfg, 0));
  EXPECT_EQ(scene.v[50 * 640 + 100], 50);

  dfcEvents = 0;
  EXPECT_EQ(unit.SetDfcStatus(0xFFFFFFFF), kOk);
  EXPECT_EQ(dfcEvents, 1);
  EXPECT_FALSE(e->defects.hotPixels.Snapshot());
  EXPECT_EQ(unit.GetDfcStatus(), 0u);
  EXPECT_EQ(unit.SetDfcStatus(0xFFFFFFFF), kFalse);
  EXPECT_EQ(dfcEvents, 1);

  // A region change drops a running average too: its frames are of the old size.
  ASSERT_EQ(unit.SetFfcStatus(0xFF000003), kOk);
  ASSERT_EQ(unit.OnceFfc(), kOk);
  Frame<uint8_t> lit(640, 480, [](int, int) { return uint8_t(120); });
  ASSERT_TRUE(e->RunCalibration(lit.view(), layout, cfg, 0));
  EXPECT_EQ(unit.GetFfcStatus(), 3u << 16 | 1u << 8);
  EXPECT_TRUE(e->calibrating());
  unit.DiscardCalibration();
  EXPECT_EQ(unit.GetFfcStatus(), 0u);
  EXPECT_FALSE(e->calibrating());

  // So does a change of the digital binning, and only a change.
  ASSERT_EQ(unit.OnceDfc(), kOk);
  ASSERT_TRUE(e->RunCalibration(dark.view(), layout, cfg, 0));
  ASSERT_TRUE(e->defects.hotPixels.Snapshot());
  unit.SetDigitalBinning(cam.digitalBinning);
  EXPECT_EQ(unit.GetDfcStatus(), 2u);
  unit.SetDigitalBinning(2);
  EXPECT_EQ(cam.digitalBinning, 2);
  EXPECT_EQ(unit.GetDfcStatus(), 0u);
  EXPECT_FALSE(e->defects.hotPixels.Snapshot());
}

TEST_F(PlCalibration, FramesFollowTheGatesOfEachStep) {
  auto e = Attach<uint8_t>(unit, KOVALINDER_PIXELFORMAT_RAW8);
  PLConfigT cfg = e->cfg;
  const FrameLayout layout = e->calibrationLayout();
  Frame<uint8_t> f(640, 480, [](int, int) { return uint8_t(20); });

  // A camera that marks its dark frames: only marked frames are averaged.
  e->device.darkMark = true;
  ASSERT_EQ(unit.OnceDfc(), kOk);
  ASSERT_TRUE(e->RunCalibration(f.view(), layout, cfg, 0));
  EXPECT_EQ(unit.GetDfcStatus(), 1u << 16);
  ASSERT_TRUE(e->RunCalibration(f.view(), layout, cfg, kFrameDarkMark));
  EXPECT_EQ(unit.GetDfcStatus(), 2u);

  // An interrupted pipeline abandons the frame before the next step.
  ASSERT_EQ(unit.OnceFfc(), kOk);
  e->interrupt = 1;
  EXPECT_FALSE(e->RunCalibration(f.view(), layout, cfg, 0));
  EXPECT_EQ(unit.GetFfcStatus(), 1u << 16);
  e->interrupt = 0;
}

// The grab thread (intake, defects, auto exposure) and the pipeline thread (the
// calibration steps) run while the application captures, discards, imports, clears
// and reloads the defect tables; the sanitizer build checks that they share cleanly.
TEST_F(PlCalibration, FramesRaceWithCallsCleanly) {
  model.countTotal = 2;
  cam.defectBlock = kov::testing::DefectBlock({{{20, 20}, {0, 0}}, {}}, "");
  ASSERT_EQ(unit.InitDefect(), kOk);
  auto e = Attach<uint8_t>(unit, KOVALINDER_PIXELFORMAT_RAW8);
  {
    std::lock_guard lock(e->paramLock);
    e->cfg.aeMode = 1;
    e->cfg.aeTarget = 120;
    e->cfg.aeThreshold = e->cfg.aeThresholdTrigger = 5;
    e->cfg.exposure = e->curExposure = 1000;
    e->cfg.gain = e->curGain = 100;
    e->minExposure = e->aeMinTime = 100;
    e->maxExposure = e->aeMaxTime = 100000;
    e->aeMinGain = 100;
    e->aeMaxGain = 400;
    e->aeRect = {200, 200, 400, 300};
  }
  Frame<uint8_t> dark(640, 480, [](int x, int y) { return uint8_t(x == 30 && y == 30 ? 200 : 3); });
  ASSERT_EQ(unit.OnceDfc(), kOk);
  ASSERT_TRUE(e->RunCalibration(dark.view(), e->calibrationLayout(), e->cfg, 0));
  ASSERT_EQ(unit.DfcExportFile(Path("dark.dfc").c_str()), kOk);

  unit.read = [](FrontBuffer& b, uint32_t w, uint32_t h) {
    std::fill(b.data, b.data + size_t(w) * h, uint8_t{77});
    return 1;
  };
  std::atomic<bool> stop{false};
  std::thread grab([&] {
    kov::testing::TestFront f(640 * 480);
    while (!stop) {
      unit.PrepareFront(&f.b);
      if (unit.GrabFrame(&f.b, 640, 480, nullptr) > 0) {
        unit.ApplyDefect(&f.b);
        unit.AutoExposure(&f.b);
      }
    }
  });
  std::thread pipeline([&] {
    Frame<uint8_t> f(640, 480, [](int, int) { return uint8_t(90); });
    PLConfigT cfg;
    while (!stop) {
      {
        std::lock_guard lock(e->paramLock);
        cfg = e->cfg;
      }
      e->RunCalibration(f.view(), e->calibrationLayout(), cfg, 0);
    }
  });
  const std::string darkFile = Path("dark.dfc");
  for (int i = 0; i < 60; ++i) {
    unit.SetFfcStatus(0xFF000002);
    unit.OnceFfc();
    unit.SetFfcStatus(1);
    unit.DfcImportDfc(darkFile.c_str());
    unit.SetDfcStatus(1);
    unit.OnceFpnc();
    unit.SetDynamicDefect(uint16_t(i % 50), 3);
    if (i % 10 == 0) {
      unit.DefectClear();
      unit.InitDefect();
    }
    unit.SetDfcStatus(0xFFFFFFFF);
    if (i % 7 == 0) unit.DiscardCalibration();
    unit.GetFpncStatus();
  }
  stop = true;
  grab.join();
  pipeline.join();
  EXPECT_GT(unit.framesGrabbed, 0u);
}

// A pipeline object made by the front's own creation announces every change through
// the hooks that the handle installs, and calibrates at the format's bit depth.
TEST_F(PlCalibration, CreatedObjectsAnnounceChangesThroughTheHooks) {
  int ffc = 0, dfc = 0, fpnc = 0;
  unit.hooks.onFfcChanged = [&] { ++ffc; };
  unit.hooks.onDfcChanged = [&] { ++dfc; };
  unit.hooks.onFpncChanged = [&] { ++fpnc; };
  unit.pixelFormat = KOVALINDER_PIXELFORMAT_RAW12;
  unit.PLNew(nullptr);
  auto e = unit.engine16;
  ASSERT_TRUE(e);
  Frame<uint16_t> f(640, 480, [](int x, int) { return uint16_t(3000 + x); });
  for (auto once : {&PlBase::OnceFfc, &PlBase::OnceDfc, &PlBase::OnceFpnc}) ASSERT_EQ((unit.*once)(), kOk);
  ASSERT_TRUE(e->RunCalibration(f.view(), e->calibrationLayout(), e->cfg, 0));
  EXPECT_EQ(std::make_tuple(ffc, dfc, fpnc), std::make_tuple(1, 1, 1));
  ASSERT_EQ(unit.DfcExportFile(Path("dark.dfc").c_str()), kOk);
  std::ifstream file(Path("dark.dfc"), std::ios::binary);
  file.seekg(24);
  EXPECT_EQ(file.get(), 12);  // the bit depth of the samples
  for (auto set : {&PlBase::SetFfcStatus, &PlBase::SetDfcStatus, &PlBase::SetFpncStatus})
    ASSERT_EQ((unit.*set)(0xFFFFFFFF), kOk);
  EXPECT_EQ(std::make_tuple(ffc, dfc, fpnc), std::make_tuple(2, 2, 2));
}

TEST_F(PlCalibration, WithoutAPipelineObjectEveryCallIsUnexpected) {
  const std::string path = Path("x.ffc");
  const std::vector<std::function<Status()>> calls = {
      [&] { return unit.OnceFfc(); },
      [&] { return unit.OnceDfc(); },
      [&] { return unit.OnceFpnc(); },
      [&] { return unit.SetFfcStatus(1); },
      [&] { return unit.SetDfcStatus(0xFFFFFFFF); },
      [&] { return unit.SetFpncStatus(0xFF000002); },
      [&] { return unit.FfcExportFile(path.c_str()); },
      [&] { return unit.DfcImportDfc(path.c_str()); },
      [&] { return unit.FpncImportFpnc(path.c_str()); },
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), kUnexpected) << "call " << i;
  EXPECT_EQ(unit.GetFfcStatus(), 0u);
}

}  // namespace
}  // namespace kov::pipeline
