// What the pipeline front hands a new pipeline object and what a frame copies of the
// values that setters change while it runs: the application's hooks, callbacks and
// tables, the sharpening and the white-balance form.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/pixel_format.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_new.h"
#include "tests/pipeline/pipeline_fixture.h"
#include "tests/pipeline/recording_cam.h"
#include "tests/pipeline/test_model.h"

namespace kov::pipeline {
namespace {

using testing::BodyRig;

constexpr uint8_t kRaw8 = static_cast<uint8_t>(PixelFormat::Raw8);

// The application's pair as it reaches the front: the processing callback records its
// stage, the demosaic callback fills the output with a known byte.
struct AppHooks {
  std::vector<int32_t> stages;
  int demosaics = 0;
  size_t bytes = 0;
  static int32_t Process(int32_t stage, uint32_t, uint32_t, int32_t, int32_t, const void*, int32_t, void* ctx) {
    static_cast<AppHooks*>(ctx)->stages.push_back(stage);
    return 0;
  }
  static int32_t Demosaic(uint32_t, int32_t, int32_t, const void*, void* dst, int32_t, void* ctx) {
    auto* self = static_cast<AppHooks*>(ctx);
    ++self->demosaics;
    std::fill_n(static_cast<uint8_t*>(dst), self->bytes, uint8_t{0x5A});
    return 0;
  }
};

TEST(FrameInputs, ApplicationCallbacksKeptByTheFrontRunInTheNextObjectsFrames) {
  Model m = kov::testing::MakeColorModel();
  testing::TestUnit front(&m);
  front.pixelFormat = kRaw8;
  AppHooks app;
  front.demosaic = {&AppHooks::Demosaic, &app};
  front.process = {&AppHooks::Process, &app};
  front.PLNew(nullptr);
  auto& e = *front.engine8;
  e.width = 32, e.height = 16;
  app.bytes = static_cast<size_t>(imaging::OutputStride<uint8_t>(32, e.components)) * 16;

  std::vector<uint8_t> raw(32 * 16 + 4096, 40), out(app.bytes, 0);
  ASSERT_TRUE(front.PipeLineByte(raw.data(), out.data(), nullptr, 1, false, nullptr));
  EXPECT_EQ(app.demosaics, 1);
  ASSERT_FALSE(app.stages.empty());
  EXPECT_EQ(app.stages.back(), imaging::kStageOutputWritten);  // told just before the demosaic
  EXPECT_EQ(out, std::vector<uint8_t>(app.bytes, 0x5A));

  // Removed on the live object: the built-in demosaic runs again.
  {
    std::lock_guard lock(e.paramLock);
    e.demosaicHook = ToHook(AppCallback<DemosaicCallback>{});
  }
  ASSERT_TRUE(front.PipeLineByte(raw.data(), out.data(), nullptr, 1, false, nullptr));
  EXPECT_EQ(app.demosaics, 1);
  EXPECT_NE(out, std::vector<uint8_t>(app.bytes, 0x5A));
}

TEST(FrameInputs, CreationHandsOverTablesAndTheWhiteBalanceForm) {
  static const uint8_t linear[256] = {};
  const std::pair<const char*, WbMode> cases[] = {{"fake", WbMode::kTempTint}, {"fake;wb=rgb", WbMode::kRgbGains}};
  for (const auto& [params, mode] : cases) {
    kov::testing::Front f(kov::testing::MakeColorModel(), params);
    f.pl->linear8 = linear;
    f.pl->PLNew(nullptr);
    EXPECT_EQ(f.pl->engine8->linear8, linear) << params;
    EXPECT_EQ(f.pl->engine8->wbMode, mode) << params;
  }
}

// A device that removes the zero offset itself.
struct ZeroOffsetCam : kov::testing::RecordingCam {
  Status bSetZeroOffset(uint8_t on) override { return rec("bSetZeroOffset", on); }
};

TEST(FrameInputs, ZeroOffsetGoesToTheCameraWhenItCanElseToTheSoftwareSwitch) {
  struct Case {
    uint8_t modelOffset;
    bool cameraCan;
    Status result;
    uint8_t software;
    bool sent;
  };
  const Case cases[] = {
      {0, false, kNotImplemented, 0, false},
      {16, false, kOk, 1, false},
      {0, true, kOk, 0, true},
      {16, true, kOk, 0, true},
  };
  for (const Case& c : cases) {
    Model m = kov::testing::MakeColorModel();
    m.zeroOffset = c.modelOffset;
    ZeroOffsetCam cam;
    cam.caps = c.cameraCan ? device_caps::kZeroOffset : 0;
    testing::TestUnit front(&m);
    front.device = &cam;
    SCOPED_TRACE(::testing::Message() << "offset " << int(c.modelOffset) << " camera " << c.cameraCan);
    EXPECT_EQ(front.PutZeroOffset(5), c.result);
    EXPECT_EQ(front.softZeroOffset.load(), c.software);
    EXPECT_EQ(cam.callsOf("bSetZeroOffset"),
              c.sent ? std::vector<std::string>{"bSetZeroOffset(1)"} : std::vector<std::string>{});
  }
}

// The setters of the hooks, tables, callbacks, sharpening, colour matrix and zero
// offset run while frames run over the workers; under the thread sanitizer this shows
// any value that a frame reads outside its copy.
TEST(FrameInputs, SettersRacingFramesAreClean) {
  Model m = kov::testing::MakeColorModel();
  BodyRig<uint8_t> rig(m, kRaw8, kRgb24, 64, 48);
  auto& e = *rig.engine;
  ASSERT_EQ(e.workers.start(3), 3u);
  static uint8_t linear[256];
  for (int i = 0; i < 256; ++i) linear[i] = static_cast<uint8_t>(255 - i);
  AppHooks app;
  app.bytes = rig.outputBytes<uint8_t>(64, 48);
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (int i = 0; !stop; ++i) {
      const bool on = (i & 1) != 0;
      {
        std::lock_guard lock(e.paramLock);
        e.linear8 = on ? linear : nullptr;
        e.demosaicHook = ToHook(AppCallback<DemosaicCallback>{on ? &AppHooks::Demosaic : nullptr, &app});
        e.processHook = ToHook(AppCallback<ProcessCallback>{on ? &AppHooks::Process : nullptr, &app});
        e.histogramCallback = {};
      }
      rig.unit->SetUSM(static_cast<uint32_t>(on ? 200 : 100) | (3u << 16));
      rig.unit->colorMatrix = {on ? 1.2 : 1.0, on ? -0.2 : 0.0, 0, 0, 1, 0, 0, 0, 1};
      rig.unit->ApplyColorMatrix();
      rig.unit->softZeroOffset = on ? 1 : 0;
      rig.unit->levelRangeMode = on ? 1 : 0;
    }
  });
  std::vector<uint8_t> out(app.bytes);
  for (int frame = 0; frame < 40; ++frame) {
    auto raw = rig.frame(uint32_t(frame));
    rig.run(raw.data(), out.data());
  }
  stop = true;
  setter.join();
  e.workers.stop();
}

// Mono cameras that measure the level range themselves: the frame takes the camera's
// range while the application switches the mode; each frame that carries a valid range
// reports it (event 0x0C) while the mode allows it.
TEST(FrameInputs, LevelRangeModeRacingFramesIsClean) {
  Model m = kov::testing::MakeMonoModel(Bit(Capability::LevelRangeHardware));
  BodyRig<uint8_t> rig(m, kRaw8, kGray8, 64, 48);
  std::atomic<int> events{0};
  rig.unit->hooks.onDeviceEvent = [&](unsigned code, int, const unsigned char*) { events += code == 0x0C; };
  std::vector<uint8_t> out(rig.outputBytes<uint8_t>(64, 48));
  std::vector<uint8_t> raw(64 * 48 + 0x900, 0);
  auto frame = [&] {
    std::fill(raw.begin(), raw.end(), uint8_t{0});
    raw[64 * 48 + 0x840] = 10, raw[64 * 48 + 0x848] = 200, raw[64 * 48 + 0x851] = 1;
    rig.run(raw.data(), out.data(), nullptr, nullptr, 1, false, raw.size());
  };
  frame();
  EXPECT_EQ(events.load(), 1);
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (int i = 0; !stop; ++i)
      rig.unit->SetLevelRangeV2(static_cast<uint16_t>(1 + (i & 1)), nullptr, nullptr, nullptr);
  });
  for (int n = 0; n < 200; ++n) frame();
  stop = true;
  setter.join();
}

}  // namespace
}  // namespace kov::pipeline
