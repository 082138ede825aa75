// Calibration data belong to the geometry they were made at: every change of the
// frame's geometry, stopped or streaming, drops the flat field, the dark field with
// its hot pixels, the fixed pattern and a running capture.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "device/handle_fixture.h"
#include "settings/option_table.h"

namespace kov::settings {
namespace {

using device::testing::TestUnit;

constexpr unsigned kFlatField = 0x1B, kDarkField = 0x1D, kFixedPattern = 0x67, kDigitalBinning = 0x17;

// A unit whose camera sends nothing, so that a stream runs without frames, with two
// hardware binnings.
struct QuietUnit : TestUnit {
  QuietUnit(const char* id, Implcfg* cfg, const Model* model) : TestUnit(id, cfg, model) { binnings = {"1x1", "2x2"}; }
  int DataProcess(pipeline::FrontBuffer*, uint32_t, uint32_t, const std::atomic<bool>*) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
  }
};

struct Rig {
  Rig() : model(kov::testing::MakeColorModel()) {
    InstallOptionTable();
    handle = static_cast<device::ImplUsb<QuietUnit>*>(
        device::NewUsb<QuietUnit>("tp-1-1", new Implcfg(model, "fake"), model));
    pl().PLNew(nullptr);
  }
  ~Rig() { handle->close(); }
  pipeline::PlBase& pl() { return *handle; }
  ICam& cam() { return *handle; }
  int option(unsigned code) {
    int value = -1;
    EXPECT_EQ(cam().get_Option(code, &value), kOk);
    return value;
  }

  // Maps of all three kinds, switched on, the dark frame's hot pixel found, and a flat
  // field being captured again over five frames.
  void calibrate() {
    auto e = pl().engine8;
    ASSERT_TRUE(e);
    const pipeline::FrameSize size = pl().CalibrationSize();
    const auto w = static_cast<int>(size.width), h = static_cast<int>(size.height);
    std::vector<uint8_t> dark(size_t(w) * h, 4), lit(size_t(w) * h, 120);
    dark[50 * size_t(w) + 100] = 200;
    const auto run = [&](std::vector<uint8_t>& frame) {
      ASSERT_TRUE(e->RunCalibration({frame.data(), w, h}, e->calibrationLayout(), e->cfg, 0));
    };
    ASSERT_EQ(pl().OnceDfc(), kOk);
    run(dark);
    ASSERT_EQ(pl().OnceFfc(), kOk);
    ASSERT_EQ(pl().OnceFpnc(), kOk);
    run(lit);
    for (unsigned code : {kFlatField, kDarkField, kFixedPattern}) ASSERT_EQ(cam().put_Option(code, 1), kOk);
    ASSERT_EQ(pl().SetFfcStatus(0xFF000005), kOk);
    ASSERT_EQ(pl().OnceFfc(), kOk);
    ASSERT_EQ(option(kFlatField), 1 | 5 << 16);
    ASSERT_EQ(option(kDarkField), 1);
    ASSERT_EQ(option(kFixedPattern), 1);
    ASSERT_TRUE(e->defects.hotPixels.Snapshot());
  }

  Model model;
  device::ImplUsb<QuietUnit>* handle;
};

TEST(CalibrationGeometry, EveryChangeOfGeometryDropsAllCalibrationData) {
  struct Case {
    const char* name;
    bool streaming;
    Status (*change)(ICam&);
    bool fromRegion = false;  // made at a region first
  };
  const Case cases[] = {
      {"region, stopped", false, [](ICam& c) { return c.put_Roi(0, 0, 320, 240); }},
      {"region, streaming", true, [](ICam& c) { return c.put_Roi(0, 0, 320, 240); }},
      {"whole frame again, stopped", false, [](ICam& c) { return c.put_Roi(0, 0, 0, 0); }, true},
      {"digital binning, stopped", false, [](ICam& c) { return c.put_Option(kDigitalBinning, 2); }},
      {"digital binning, streaming", true, [](ICam& c) { return c.put_Option(kDigitalBinning, 2); }},
      {"resolution, stopped", false, [](ICam& c) { return c.put_eSize(1); }},
      {"hardware binning, stopped", false, [](ICam& c) { return c.put_Binning("2x2", nullptr); }},
  };
  for (const Case& c : cases) {
    Rig rig;
    if (c.fromRegion) {
      ASSERT_EQ(rig.cam().put_Roi(0, 0, 320, 240), kOk);
    }
    rig.calibrate();
    if (c.streaming) {
      ASSERT_EQ(rig.cam().start(
                    nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr),
                kOk)
          << c.name;
    }
    ASSERT_EQ(c.change(rig.cam()), kOk) << c.name;
    EXPECT_EQ(rig.option(kFlatField), 0) << c.name << ": flat field, or its capture";
    EXPECT_EQ(rig.option(kDarkField), 0) << c.name << ": dark field";
    EXPECT_EQ(rig.option(kFixedPattern), 0) << c.name << ": fixed pattern";
    auto e = rig.pl().engine8;
    ASSERT_TRUE(e) << c.name;
    EXPECT_FALSE(e->defects.hotPixels.Snapshot()) << c.name << ": hot pixels";
    EXPECT_FALSE(e->calibrating()) << c.name << ": a capture";
    if (c.streaming) rig.cam().stop(false);
  }
}

}  // namespace
}  // namespace kov::settings
