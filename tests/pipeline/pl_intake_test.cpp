/*
 * Drives a test unit over a recording camera through the intake of frames. PrepareFront describes
 * the buffer from the device's state, GrabFrame fills it through the unit's read hook, ApplyDefect
 * repairs the listed pixels, and AutoExposure measures the result. The tests keep to that order,
 * because the later steps work on what PrepareFront set up. For auto exposure, a simulated sensor
 * closes the loop: the values passed to the expoBoth hook decide the brightness of the next frame.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/global_config.h"
#include "base/log.h"
#include "pipeline/auto_exposure.h"
#include "pipeline/pl_intake.h"
#include "tests/pipeline/pipeline_fixture.h"

namespace kov::pipeline {
namespace {

using kov::testing::DefectBlock;
using kov::testing::RecordingCam;
using kov::testing::TestFront;
using kov::testing::TestUnit;

// The unit is given the addresses of model and cam, so it is declared last and destroyed first,
// and a Camera has to stay where it was built.
struct Camera {
  Model model;
  RecordingCam cam;
  std::unique_ptr<TestUnit> unit;
  explicit Camera(Model m = kov::testing::MakeColorModel()) : model(m) {
    // Set before the unit is built. The defect blocks below therefore need two tables, and one
    // with a single table is refused.
    model.countTotal = 2;
    unit = std::make_unique<TestUnit>(&model, &cam);
  }
};

TEST(PlIntake, PrepareFrontTakesTheDeviceRegionAndWindow) {
  using R = transport::Region;
  // The flags say whether the buffer holds less than the full frame. A region as large as the
  // frame, after binning, does not count: at binning 2 a 640 x 480 frame is whole at 320 x 240.
  struct Case {
    R roi, window;
    uint8_t binX;
    uint8_t roiFlag, windowFlag;
  };
  const Case cases[] = {
      {{}, {}, 1, 0, 0},                              // no region
      {{0, 0, 640, 480}, {0, 0, 320, 240}, 1, 0, 0},  // a region of the whole frame
      {{8, 8, 328, 248}, {}, 1, 1, 0},                // no readout window
      {{8, 8, 328, 248}, {0, 0, 336, 256}, 1, 1, 1},  // a smaller window
      {{8, 8, 328, 248}, {0, 0, 640, 480}, 1, 1, 0},  // the window is the whole frame
      {{0, 0, 320, 240}, {0, 0, 160, 120}, 2, 0, 0},  // the whole binned frame
  };
  for (const auto& c : cases) {
    Camera cam;
    cam.cam.region = c.roi;
    cam.cam.readoutWindow = c.window;
    cam.cam.hwBinX = cam.cam.hwBinY = c.binX;
    // One byte carries both settings: 0x21 splits into bin 0x01 and skip 0x20, and the skip part
    // keeps its place in the upper half.
    cam.cam.binSkip = 0x21;
    cam.unit->pixelFormat = KOVALINDER_PIXELFORMAT_RAW12;
    TestFront f(16);
    // The buffer is made to look used, with a shifted data pointer and stale flags, so that the
    // checks below prove that PrepareFront resets each of these.
    f.b.data = f.memory.data() + 4;
    f.b.still = 1;
    f.b.trailerBytes = 12;
    f.b.info.flag = 0xFF;
    cam.unit->PrepareFront(&f.b);
    SCOPED_TRACE(::testing::Message() << "roi " << c.roi.right << ", window " << c.window.right << ", bin "
                                      << int(c.binX));
    EXPECT_EQ(f.b.roi, c.roiFlag);
    EXPECT_EQ(f.b.window, c.windowFlag);
    // The rectangles are copied even where their flag stays 0, so a reader has to look at the flag
    // first.
    EXPECT_EQ(f.b.roiRect.right, c.roi.right);
    EXPECT_EQ(f.b.windowRect.right, c.window.right);
    EXPECT_EQ(f.b.bin, 0x1);
    EXPECT_EQ(f.b.skip, 0x20);
    EXPECT_EQ(f.b.softBinFactor, 1);
    EXPECT_EQ(f.b.data, f.b.baseData);
    EXPECT_EQ(f.b.still, 0);
    EXPECT_EQ(f.b.trailerBytes, 0u);
    EXPECT_EQ(f.b.pixelFormat, KOVALINDER_PIXELFORMAT_RAW12);
    EXPECT_EQ(f.b.info.flag, 0u);
  }
}

TEST(PlIntake, PrepareFrontTakesTheDigitalBinningFactorAndMethod) {
  // The setting holds the factor in its low four bits and the method above them: 0x43 gives factor
  // 3 and method 0x40. Factors 0 and those past 8 become 1, so 0x8F gives 1 while the method 0x80
  // is kept.
  struct Case {
    uint8_t setting, format, factor, method;
  };
  const Case cases[] = {
      {0, KOVALINDER_PIXELFORMAT_RAW8, 1, 0},         {1, KOVALINDER_PIXELFORMAT_RAW8, 1, 0},
      {2, KOVALINDER_PIXELFORMAT_RAW8, 2, 0},         {0x43, KOVALINDER_PIXELFORMAT_RAW12, 3, 0x40},
      {0x88, KOVALINDER_PIXELFORMAT_RAW16, 8, 0x80},  {0x81, KOVALINDER_PIXELFORMAT_RAW8, 1, 0x80},
      {0x82, KOVALINDER_PIXELFORMAT_RGB888, 2, 0x80}, {0x82, KOVALINDER_PIXELFORMAT_UYVY, 1, 0x80},  // not binned
      {0x09, KOVALINDER_PIXELFORMAT_RAW8, 1, 0},      {0x8F, KOVALINDER_PIXELFORMAT_RAW8, 1, 0x80},  // past 8
  };
  for (const auto& c : cases) {
    Camera cam;
    cam.cam.digitalBinning = c.setting;
    cam.unit->pixelFormat = c.format;
    TestFront f(16);
    // Stale values from an earlier frame, which must be overwritten even when the outcome is no
    // binning.
    f.b.softBinFactor = 5;
    f.b.softBinMethod = 0x40;
    cam.unit->PrepareFront(&f.b);
    EXPECT_EQ(f.b.softBinFactor, c.factor) << int(c.setting);
    EXPECT_EQ(f.b.softBinMethod, c.method) << int(c.setting);
  }
}

TEST(PlIntake, GrabFrameCountsOnlyFramesRead) {
  Camera cam;
  // One scripted result per call. GrabFrame hands each back unchanged, and only a 1 raises the
  // counter, so neither "no frame" nor an error counts.
  std::deque<int> results{1, 0, -7, 1};
  cam.unit->read = [&](FrontBuffer&, uint32_t, uint32_t) {
    const int r = results.front();
    results.pop_front();
    return r;
  };
  TestFront f(16);
  EXPECT_EQ(cam.unit->GrabFrame(&f.b, 640, 480, nullptr), 1);
  EXPECT_EQ(cam.unit->GrabFrame(&f.b, 640, 480, nullptr), 0);
  EXPECT_EQ(cam.unit->GrabFrame(&f.b, 640, 480, nullptr), -7);
  EXPECT_EQ(cam.unit->framesGrabbed, 1u);
  EXPECT_EQ(cam.unit->GrabFrame(&f.b, 640, 480, nullptr), 1);
  EXPECT_EQ(cam.unit->framesGrabbed, 2u);
}

TEST(PlIntake, VerboseFrameLogNamesWhatTheFrameCarries) {
  // The process id keeps test processes that run at the same time from writing to one file.
  const std::string path = ::testing::TempDir() + "intake_log_" + std::to_string(getpid()) + ".txt";
  // The flags are shared beyond this test, so they are put back once the log is closed.
  const uint32_t saved = Flags();
  SetFlags(flag::kLogVerbose);
  ASSERT_EQ(log::OpenFile(path.c_str()), kOk);
  Camera cam;
  FrameInfo next{};
  int result = 1;
  cam.unit->read = [&](FrontBuffer& b, uint32_t, uint32_t) {
    b.info = next;
    return result;
  };
  TestFront f(16);
  // Frames that carry no extra data are logged only at every hundredth count, so these 200 leave
  // two lines.
  for (int i = 0; i < 200; ++i) cam.unit->GrabFrame(&f.b, 640, 480, nullptr);
  // A frame with a sequence number or timestamp is logged at once, here as number 201.
  next.flag = kFrameSeqValid | kFrameTimestampValid;
  next.seq = 7;
  next.timestamp = 99;
  cam.unit->GrabFrame(&f.b, 640, 480, nullptr);
  next = {};
  next.flag = kFrameGpsValid;
  // Times are in nanoseconds since 1970, so the added 123456789 appears as .123.456.789. Longitude
  // and latitude are in millionths of a degree and altitude in thousandths: 12345 prints as
  // 12.345.
  next.utcstart = 1709208000000000000ull + 123456789;  // 2024-02-29 12:00:00 UTC
  next.utcend = 1709208000500000000ull;
  next.longitude = -1500000;
  next.latitude = 51250000;
  next.altitude = 12345;
  next.satellite = 9;
  cam.unit->GrabFrame(&f.b, 640, 480, nullptr);
  // A failed read logs its result in place of the frame count.
  result = -3;
  cam.unit->GrabFrame(&f.b, 640, 480, nullptr);
  // Closed before the file is read back, so that the lines are all on disk.
  log::Close();
  SetFlags(saved);

  std::vector<std::string> lines;
  std::ifstream in(path);
  // Each line is cut at "GrabFrame: ", which drops whatever the log puts before it, and lines
  // without that text are ignored.
  for (std::string line; std::getline(in, line);)
    if (const size_t at = line.find("GrabFrame: "); at != std::string::npos) lines.push_back(line.substr(at));
  std::remove(path.c_str());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "GrabFrame: 100",
                       "GrabFrame: 200",
                       "GrabFrame: 201, seq = 7, ts = 99",
                       "GrabFrame: 202, seq = 0, ts = 0, utcstart = 20240229T12:00:00.123.456.789, utcend = "
                       "20240229T12:00:00.500.000.000, longitude = -1.500000, latitude = 51.250000, altitude = "
                       "12.345, satellite = 9",
                       "GrabFrame: -3",
                   }));
}

// A 31-character serial of the long form: capitals, a date and time, then digits.
constexpr char kSerial[] = "AB2403150930120123456789ABCDEFG";

TEST(PlIntake, InitDefectReadsTheBlockOnceWithSerialAndReservedArea) {
  Camera cam;
  // Two tables, the second one empty, to match the model's count of 2.
  cam.cam.defectBlock = DefectBlock({{{10, 10}}, {}}, kSerial);
  EXPECT_EQ(cam.unit->InitDefect(), kOk);
  EXPECT_EQ(cam.unit->defectLoaded, 1);
  EXPECT_STREQ(cam.unit->serialNumber, kSerial);
  EXPECT_EQ(cam.unit->serialLength, 31);
  ASSERT_EQ(cam.unit->reserved.size(), 1u);
  EXPECT_EQ(cam.unit->reserved[0], std::make_pair(0x200u, 0x7000u));
  // Loaded: the camera is not asked again until the tables are cleared.
  EXPECT_EQ(cam.unit->InitDefect(), kFalse);
  EXPECT_EQ(cam.cam.callsOf("bReadDefect").size(), 1u);
  // Clearing the tables also drops the loaded state, and the next InitDefect goes back to the
  // camera.
  cam.unit->DefectClear();
  EXPECT_EQ(cam.unit->InitDefect(), kOk);
  EXPECT_EQ(cam.cam.callsOf("bReadDefect").size(), 2u);

  // A table count that is not the model's leaves no tables.
  Camera bad;
  bad.cam.defectBlock = DefectBlock({{{10, 10}}}, kSerial);
  // A refused block leaves defectLoaded at 0 and no table behind, so a half-read block is never
  // used for correction.
  EXPECT_EQ(bad.unit->InitDefect(), kFail);
  EXPECT_EQ(bad.unit->defectLoaded, 0);
  EXPECT_EQ(bad.unit->defects.Table(0), nullptr);
  // No block at all.
  Camera none;
  EXPECT_EQ(none.unit->InitDefect(), kFail);
}

// A frame of level 100 with bright pixels where the table lists defects.
int FillWithDefects(FrontBuffer& b, uint32_t w, uint32_t h, const std::vector<std::pair<int, int>>& at) {
  // The buffer must hold w * h bytes and the points must lie inside the frame, as neither is
  // checked here.
  std::fill(b.data, b.data + size_t(w) * h, uint8_t{100});
  for (const auto& [x, y] : at) b.data[size_t(y) * w + size_t(x)] = 250;
  return 1;
}

// Tables are in sensor coordinates, so correction has to subtract the origin of whatever the
// buffer holds. Each case puts bright pixels where the shifted points should fall and checks
// whether they return to the level around them.
TEST(PlIntake, GrabbedFramesComeOutWithTheirDefectsCorrected) {
  // What the front holds: the whole frame, the readout window (8, 8)..(40, 40), or
  // only the delivered region (10, 10)..(42, 42).
  enum Holds { kWhole, kWindow, kRegion };
  struct Case {
    const char* what;
    Holds holds;
    uint8_t binning;
    bool correctionOn;
    bool corrected;
  };
  const Case cases[] = {
      {"whole frame", kWhole, 1, true, true},           {"readout window", kWindow, 1, true, true},
      {"delivered region", kRegion, 1, true, true},     {"correction off", kWhole, 1, false, false},
      {"binned in the camera", kWhole, 2, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Camera cam;
    // The three points are a corner, an inner pixel and one far to the right. Only (20, 20) lies
    // inside the small region and window.
    cam.cam.defectBlock = DefectBlock({{{0, 0}, {20, 20}, {300, 10}}, {}}, kSerial);
    ASSERT_EQ(cam.unit->InitDefect(), kOk);
    cam.cam.hwBinX = cam.cam.hwBinY = c.binning;
    auto e = cam.unit->attach<uint8_t>(KOVALINDER_PIXELFORMAT_RAW8);
    // Correction is on after attach, so only the case without it changes the flag.
    if (!c.correctionOn) e->cfg.flags &= ~kCfgDefectCorrection;
    if (c.holds == kWindow) {
      // The region is smaller than the window, and the buffer still holds the whole window. The
      // offset must come from the window's origin 8, not from the region's 10.
      cam.cam.region = {10, 10, 38, 38};
      cam.cam.readoutWindow = {8, 8, 40, 40};
    } else if (c.holds == kRegion) {
      cam.cam.region = {10, 10, 42, 42};
    }
    TestFront f(640 * 480);
    const FrameSize size = cam.unit->CurrentFrameSize();
    // (20, 20) of the sensor lies at (12, 12) of the window and (10, 10) of the region.
    const int at = c.holds == kWindow ? 12 : 10;
    cam.unit->read = [&](FrontBuffer& b, uint32_t w, uint32_t h) {
      // Window and region are both 32 pixels wide and high, 40 - 8 and 42 - 10, so one fill serves
      // both.
      if (c.holds != kWhole) return FillWithDefects(b, 32, 32, {{at, at}});
      return FillWithDefects(b, w, h, {{0, 0}, {20, 20}, {300, 10}});
    };
    // Must run after region, window and binning are set, because it copies them into the buffer
    // that ApplyDefect reads.
    cam.unit->PrepareFront(&f.b);
    ASSERT_EQ(cam.unit->GrabFrame(&f.b, size.width, size.height, nullptr), 1);
    cam.unit->ApplyDefect(&f.b);
    // 100 is the level of the neighbours and 250 the untouched defect.
    const uint8_t expect = c.corrected ? 100 : 250;
    if (c.holds != kWhole) {
      EXPECT_EQ(f.b.data[at * 32 + at], expect);
    } else {
      EXPECT_EQ(f.b.data[0], expect);  // a corner point takes its two neighbours
      EXPECT_EQ(f.b.data[20 * size.width + 20], expect);
      EXPECT_EQ(f.b.data[10 * size.width + 300], expect);
    }
  }
}

// Pixels in a packed frame do not sit at whole samples, so the plain call must leave the data
// alone. Passing true says that the buffer now holds unpacked 16-bit samples, and the same defect
// is corrected.
TEST(PlIntake, PackedFramesAreCorrectedOnlyOnceUnpacked) {
  Camera cam(kov::testing::MakeMonoModel(Bit(Capability::Raw12Pack)));
  cam.cam.defectBlock = DefectBlock({{{20, 20}}, {}}, kSerial);
  ASSERT_EQ(cam.unit->InitDefect(), kOk);
  cam.unit->attach<uint16_t>(KOVALINDER_PIXELFORMAT_RAW12PACK);
  // Two bytes for each pixel, enough for the unpacked form.
  TestFront f(640 * 480 * 2);
  cam.unit->PrepareFront(&f.b);
  auto* s = f.samples<uint16_t>();
  std::fill(s, s + 640 * 480, uint16_t{1000});
  s[20 * 640 + 20] = 4000;
  cam.unit->ApplyDefect(&f.b);
  EXPECT_EQ(s[20 * 640 + 20], 4000);
  cam.unit->ApplyDefect(&f.b, true);
  EXPECT_EQ(s[20 * 640 + 20], 1000);  // mono: the four direct neighbours
}

// The range check comes first: without an engine, 101 still gives kInvalidArg while valid values
// give kUnexpected. Repeating the stored pair returns kFalse.
TEST(PlIntake, DynamicDefectThresholds) {
  Camera cam;
  EXPECT_EQ(cam.unit->SetDynamicDefect(101, 0), kInvalidArg);
  EXPECT_EQ(cam.unit->SetDynamicDefect(10, 20), kUnexpected);
  auto e = cam.unit->attach<uint8_t>(KOVALINDER_PIXELFORMAT_RAW8);
  EXPECT_EQ(cam.unit->SetDynamicDefect(10, 20), kOk);
  EXPECT_EQ(e->cfg.defectT1, 10);
  EXPECT_EQ(e->cfg.defectT2, 20);
  EXPECT_EQ(cam.unit->SetDynamicDefect(10, 20), kFalse);
  // A camera without the capability is not called, and the thresholds live in the engine's
  // configuration only.
  EXPECT_FALSE(cam.cam.called("bSetDynamicDefect"));
  // A camera that removes them itself gets them, and its answer is the result.
  cam.cam.caps = uint64_t{1} << 33;
  cam.cam.statuses["bSetDynamicDefect"] = kDeviceFailure;
  EXPECT_EQ(cam.unit->SetDynamicDefect(30, 40), kDeviceFailure);
  EXPECT_EQ(cam.cam.callsOf("bSetDynamicDefect"), std::vector<std::string>{"bSetDynamicDefect(30, 40)"});
}

// ---- Auto exposure over grabbed frames ----

// A sensor whose frames are uniform at a brightness proportional to exposure x gain,
// saturating; the exposure the loop sends shows from the next frame on.
struct Sensor {
  double scene;  // 8-bit brightness per us at unity gain
  uint32_t time;
  uint16_t gain;
  int Read(FrontBuffer& b, uint32_t w, uint32_t h) const {
    // At a scene of 0.0024, 50000 us at gain 100 gives 0.0024 * 50000 = 120. Anything above 255 is
    // clipped, so a saturated frame does not tell how far off it is.
    const double v = std::min(255.0, scene * time * gain / 100.0);
    std::fill(b.data, b.data + size_t(w) * h, static_cast<uint8_t>(v));
    return 1;
  }
};

// Joins the engine to the simulated sensor. The hooks capture this object's address, so it must
// not be copied or moved after construction.
struct AeLoop {
  Camera cam;
  std::shared_ptr<PLEngine<uint8_t>> e;
  Sensor sensor;
  std::vector<unsigned> events;
  TestFront front{640 * 480};
  uint32_t lastBri = 0;

  AeLoop(uint32_t mode, double scene, uint32_t time, uint16_t gain) : sensor{scene, time, gain} {
    e = cam.unit->attach<uint8_t>(KOVALINDER_PIXELFORMAT_RAW8);
    e->cfg.aeMode = mode;
    e->cfg.aeTarget = 120;
    e->cfg.aePolicy = 1;
    e->cfg.aeThreshold = e->cfg.aeThresholdTrigger = 5;
    // No mains period, so the exposures the loop picks are not snapped and can come close to the
    // target.
    e->cfg.mains = kMainsNone;
    // The configured and the current values start out equal to the sensor's, so the loop's first
    // step is computed from what the frame was really taken with.
    e->cfg.exposure = e->curExposure = time;
    e->cfg.gain = e->curGain = gain;
    e->minExposure = e->aeMinTime = 100;
    e->maxExposure = e->aeMaxTime = 1000000;
    e->aeMinGain = 100;
    e->aeMaxGain = 1600;
    // A 128 x 96 rectangle in the middle of the frame. As the frames are uniform, its place does
    // not affect the measured brightness.
    e->aeRect = {256, 192, 384, 288};
    e->ae.delay = cam.model.autoExpoStep - 1;  // as enabling the loop leaves it
    // Stands in for the push to the camera: the gain comes as an argument, the exposure is read
    // from the engine.
    e->notify.expoBoth = [this](uint16_t g, bool) {
      sensor.time = e->curExposure;
      sensor.gain = g;
    };
    e->notify.eventProc = [this](unsigned code) { events.push_back(code); };
    cam.unit->read = [this](FrontBuffer& b, uint32_t w, uint32_t h) { return sensor.Read(b, w, h); };
  }
  void Run(int frames) {
    const FrameSize size = cam.unit->CurrentFrameSize();
    // The loop also ends when the engine switches itself off, as it does in once mode.
    for (int i = 0; i < frames && e->cfg.aeMode != kAeOff; ++i) {
      cam.unit->PrepareFront(&front.b);
      ASSERT_EQ(cam.unit->GrabFrame(&front.b, size.width, size.height, nullptr), 1);
      // Any pixel will do in a uniform frame. It is read before AutoExposure reacts, so it belongs
      // to the settings of this frame.
      lastBri = front.b.data[0];
      cam.unit->ApplyDefect(&front.b);
      cam.unit->AutoExposure(&front.b);
    }
  }
};

TEST(PlAutoExposure, LoopReachesTheTargetFromDarkAndFromSaturated) {
  for (const uint32_t start : {100u, 1000000u}) {
    // The dark start gives 0.0024 * 100 = 0.24, which is stored as 0. The bright one gives 38400
    // and is clipped to 255. Neither frame shows the true distance to the target.
    AeLoop loop(kAeContinuous, 0.0024, start, start == 100 ? 100 : 1600);
    loop.Run(200);
    SCOPED_TRACE(::testing::Message() << "from " << start << " us");
    // The tolerance of 5 is the threshold set in the constructor, inside which the loop counts as
    // settled.
    EXPECT_NEAR(int(loop.lastBri), 120, 5) << loop.e->curExposure << " us x " << loop.e->curGain;
    ASSERT_FALSE(loop.events.empty());
    EXPECT_EQ(loop.events.back(), kEventAeConverged);
  }
}

TEST(PlAutoExposure, OnceModeGivesUpWhereTheSceneIsTooDark) {
  // Even at the limits the brightness is only 0.0000001 * 1000000 * 16 = 1.6, so 120 is out of
  // reach. The loop must climb to both maxima, report that it gave up and switch itself off.
  AeLoop loop(kAeOnce, 0.0000001, 100, 100);
  loop.Run(400);
  EXPECT_EQ(loop.e->cfg.aeMode, kAeOff);
  ASSERT_FALSE(loop.events.empty());
  EXPECT_EQ(loop.events.back(), kEventAeGaveUp);
  EXPECT_EQ(loop.e->curExposure, 1000000u);
  EXPECT_EQ(loop.e->curGain, 1600);
}

TEST(PlAutoExposure, HoldsWhileACalibrationAverages) {
  AeLoop loop(kAeContinuous, 0.0024, 100, 100);
  // With the calibration started, the loop must not move the exposure, since averaged frames have
  // to share one setting. The frames are far too dark, so a running loop would have changed it.
  ASSERT_EQ(loop.cam.unit->OnceDfc(), kOk);
  loop.Run(20);
  EXPECT_EQ(loop.sensor.time, 100u);
  EXPECT_TRUE(loop.events.empty());
}

TEST(PlAutoExposure, ACameraWithItsOwnLoopReportsItsValues) {
  AeLoop loop(kAeContinuous, 0.0024, 100, 100);
  loop.e->device.hwAe = true;
  loop.e->hwAeActive = true;
  uint32_t sentGain = 0;
  bool fromCamera = false;
  // Replaces the hook from the constructor, so that the gain and the origin of the report can be
  // checked.
  loop.e->notify.expoBoth = [&](uint16_t g, bool hw) {
    sentGain = g;
    fromCamera = hw;
  };
  TestFront f(640 * 480 + 16);
  loop.cam.unit->PrepareFront(&f.b);
  // Set after PrepareFront, which resets the trailer size to 0.
  f.b.trailerBytes = 16;
  // Second word after the pixels: 20000 us, gain 300, report valid and converged.
  const uint64_t word = uint64_t{20000} << 32 | uint64_t{300} << 16 | 1u << 12 | 1u << 11;
  // Copied bytewise, so the trailer's address need not be aligned for a 64-bit value.
  std::memcpy(f.b.data + 640 * 480 + 8, &word, sizeof word);
  loop.cam.unit->AutoExposure(&f.b);
  EXPECT_EQ(f.b.info.expotime, 20000u);
  EXPECT_EQ(f.b.info.expogain, 300);
  EXPECT_EQ(f.b.info.flag & (kFrameExpoTimeValid | kFrameExpoGainValid), kFrameExpoTimeValid | kFrameExpoGainValid);
  // The camera's values are taken over as they are: they go into the frame's info and the engine,
  // and the hook is called with true, by which ExpoBoth knows that the camera may have applied
  // them already.
  EXPECT_EQ(loop.e->curExposure, 20000u);
  EXPECT_EQ(sentGain, 300u);
  EXPECT_TRUE(fromCamera);
  EXPECT_EQ(loop.events, std::vector<unsigned>{kEventAeConverged});
}

}  // namespace
}  // namespace kov::pipeline
