#include "pipeline/auto_exposure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <vector>

namespace kov::pipeline {
namespace {

// A sensor whose brightness is proportional to exposure time x gain, saturating at 255.
// New settings show in the frame after the next, as on a sensor that reads out while
// it exposes, and every frame reports what it was taken with.
struct ModelSensor {
  double scene;  // brightness per us at unity gain
  uint32_t time;
  uint16_t gain;
  std::deque<std::pair<uint32_t, uint16_t>> pending;

  AeFrame Next() {
    if (!pending.empty()) {
      std::tie(time, gain) = pending.front();
      pending.pop_front();
    }
    const double bri = std::min(255.0, scene * time * gain / 100.0);
    return {static_cast<int32_t>(bri), time, gain};
  }
  void Send(uint32_t t, uint16_t g) { pending.assign({{time, gain}, {t, g}}); }
};

struct Loop {
  AeSettings settings;
  AeLimits limits{
      .minTime = 100, .maxTime = 1000000, .minGain = 100, .maxGain = 1600, .minExposure = 100, .frameDelay = 2};
  ExposureSnap snap{.maxExposure = 1000000};
  AeState state;
  AeParams params;
  AeParams applied;
  ModelSensor sensor{};
  std::vector<uint32_t> events;
  int frames = 0;
  int32_t lastBri = 0;

  Loop(uint8_t policy, uint32_t mode, double scene, uint32_t t, uint16_t g) {
    settings.policy = policy;
    params = {mode, t, g};
    applied = params;
    sensor = {scene, t, g, {}};
    state.delay = limits.frameDelay - 1;  // as enabling the loop leaves it
  }
  // Runs until n frames have passed or the once mode has ended.
  void Run(int n) {
    for (int i = 0; i < n && params.mode != kAeOff; ++i, ++frames) {
      const AeFrame f = sensor.Next();
      lastBri = *f.brightness;
      const auto out = RunAutoExposure(state, params, applied, settings, limits, f, snap);
      if (out.send) sensor.Send(snap(applied.time), applied.gain);  // as the sensor push snaps it
      if (out.event) events.push_back(out.event);
    }
  }
  bool AtTarget() const { return std::abs(lastBri - settings.target) < 5 + 1; }
};

// From dark and from saturated, with every policy, the loop settles at the target and
// stays there.
TEST(AutoExposure, ContinuousModeReachesTheTargetFromDarkAndSaturated) {
  struct Case {
    uint8_t policy;
    double scene;
    uint32_t time;
    uint16_t gain;
  };
  const Case cases[] = {
      {0, 0.0024, 100, 100},  {0, 0.0024, 1000000, 100},    // time only: 50 ms
      {1, 0.0024, 100, 100},  {1, 0.0024, 1000000, 1600},   // time first: 50 ms at unity gain
      {1, 0.00004, 100, 100}, {1, 0.00004, 1000000, 1600},  // time first: the longest time and 3x gain
      {2, 0.002, 10000, 100}, {2, 0.002, 10000, 1600},      // gain only: 6x at 10 ms
      {3, 0.3, 1000, 100},    {3, 0.3, 1000000, 1600},      // gain first: the shortest time, 4x gain
      {3, 0.00004, 100, 100}, {3, 0.00004, 1000000, 1600},  // gain first: the highest gain and 187 ms
  };
  for (const auto& c : cases) {
    Loop loop(c.policy, kAeContinuous, c.scene, c.time, c.gain);
    loop.Run(80);
    SCOPED_TRACE(testing::Message() << "policy " << int(c.policy) << ", scene " << c.scene << ", from " << c.time
                                    << " us x " << c.gain);
    EXPECT_TRUE(loop.AtTarget()) << "brightness " << loop.lastBri << ", " << loop.params.time << " us x "
                                 << loop.params.gain;
    ASSERT_FALSE(loop.events.empty());
    EXPECT_EQ(loop.events.back(), kEventAeConverged);
    // Converged: no more changes are sent.
    const auto before = loop.applied;
    loop.Run(10);
    EXPECT_EQ(loop.applied.time, before.time);
    EXPECT_EQ(loop.applied.gain, before.gain);
    EXPECT_TRUE(loop.AtTarget());
  }
}

// Under 50 Hz light the time stays a multiple of the flicker period; the gain makes up
// the rest.
TEST(AutoExposure, FlickerCorrectionKeepsWholePeriods) {
  for (uint32_t start : {100u, 1000000u}) {
    Loop loop(1, kAeContinuous, 120.0 / 95000, start, 100);  // 90 ms is too dark, 100 ms too bright
    loop.snap.mains = kMains50Hz;
    loop.Run(100);
    SCOPED_TRACE(start);
    EXPECT_TRUE(loop.AtTarget()) << loop.lastBri << ", " << loop.params.time << " x " << loop.params.gain;
    EXPECT_EQ(loop.params.time % 10000, 0u);
    EXPECT_GT(loop.params.gain, 100) << "the gain makes up the part of a period";
  }
}

TEST(AutoExposure, OnceModeConvergesOrGivesUpAndSwitchesItselfOff) {
  struct Case {
    uint8_t policy;
    double scene;
    uint32_t time;
    uint16_t gain;
    uint32_t event;
  };
  const Case cases[] = {
      {0, 0.0024, 100, 100, kEventAeConverged},
      {0, 0.00001, 100, 100, kEventAeGaveUp},     // too dark even at the longest time
      {1, 0.000001, 100, 100, kEventAeGaveUp},    // too dark at the longest time and highest gain
      {2, 0.0001, 10000, 100, kEventAeGaveUp},    // gain alone cannot reach it
      {1, 100.0, 1000000, 1600, kEventAeGaveUp},  // saturated even at the shortest time and lowest gain
  };
  for (const auto& c : cases) {
    Loop loop(c.policy, kAeOnce, c.scene, c.time, c.gain);
    loop.Run(100);
    SCOPED_TRACE(testing::Message() << "policy " << int(c.policy) << ", scene " << c.scene);
    EXPECT_EQ(loop.params.mode, kAeOff);
    EXPECT_EQ(loop.events, std::vector<uint32_t>{c.event});
  }
}

// A loop in status 0 with the settings the frame was taken with.
struct Single {
  AeSettings settings;
  AeLimits limits{.minTime = 100, .maxTime = 100000, .minGain = 100, .maxGain = 800, .minExposure = 100};
  ExposureSnap snap{.maxExposure = 100000};
  AeState state;
  AeParams params{kAeContinuous, 20000, 200};
  uint32_t Step(int32_t bri) {
    return AutoExposureStep(state, params, settings, limits, {bri, params.time, params.gain}, snap);
  }
};

TEST(AutoExposure, StableWithinTheThresholdAndTheTriggerWhileConverged) {
  Single a;
  EXPECT_EQ(a.Step(115), kAePending);
  Single b;
  EXPECT_EQ(b.Step(116), kAeConverged);

  Single c;
  c.settings.thresholdTrigger = 20;
  EXPECT_EQ(c.Step(120), kAeConverged);
  EXPECT_EQ(c.state.threshold, 20u);
  EXPECT_EQ(c.Step(135), kAeConverged) << "inside the wider threshold once converged";
  EXPECT_EQ(c.Step(141), kAePending);
  EXPECT_EQ(c.state.threshold, 5u) << "searching again with the narrow one";
}

TEST(AutoExposure, FramesOfOldSettingsAreSkippedUnlessOverExposed) {
  Single s;
  const AeFrame stale{100, 10000, 200};
  EXPECT_EQ(AutoExposureStep(s.state, s.params, s.settings, s.limits, stale, s.snap), kAeSkip);
  EXPECT_EQ(s.params.time, 20000u);
  // Over-exposed in status 0 without a limit: straight to the darkest setting.
  const AeFrame bright{240, 10000, 200};
  EXPECT_EQ(AutoExposureStep(s.state, s.params, s.settings, s.limits, bright, s.snap), kAePending);
  EXPECT_EQ(s.params.time, 100u);
  EXPECT_EQ(s.params.gain, 100);
  EXPECT_EQ(AutoExposureStep(s.state, s.params, s.settings, s.limits, {std::nullopt, 100, 100}, s.snap), kAeSkip);
}

TEST(AutoExposure, OutOfRangeSettingsAreRepairedFirst) {
  Single s;
  s.params.time = 500000;
  EXPECT_EQ(s.Step(60), kAePending);
  EXPECT_EQ(s.params.time, 100000u);
  s.params.gain = 50;
  EXPECT_EQ(s.Step(60), kAePending);
  EXPECT_EQ(s.params.gain, 100);
}

TEST(AutoExposure, ResultSendsOnlyChangesAndPostsEvents) {
  Single s;
  AeParams applied = s.params;
  auto out = RunAutoExposure(s.state, s.params, applied, s.settings, s.limits, {60, 20000, 200}, s.snap);
  EXPECT_EQ(out.code, kAePending);
  EXPECT_TRUE(out.send);
  EXPECT_EQ(applied.time, s.params.time);
  EXPECT_EQ(out.event, 0u);
  out = RunAutoExposure(s.state, s.params, applied, s.settings, s.limits, {120, applied.time, applied.gain}, s.snap);
  EXPECT_EQ(out.code, kAeConverged);
  EXPECT_FALSE(out.send);
  EXPECT_EQ(out.event, kEventAeConverged);
  EXPECT_STREQ(AeCodeName(out.code), "conv");
  EXPECT_STREQ(AeCodeName(7), "unknown");
}

TEST(AutoExposure, SnapToTheFlickerPeriod) {
  struct Case {
    uint8_t mains;
    uint32_t max, time, real;
  };
  for (const Case c : {Case{kMains50Hz, 20000, 14999, 10000}, Case{kMains50Hz, 20000, 15000, 20000},
                       Case{kMains50Hz, 20000, 4000, 10000}, Case{kMains50Hz, 15000, 16000, 10000},
                       Case{kMains60Hz, 100000, 10000, 8333}, Case{kMains60Hz, 100000, 4000, 8333},
                       Case{kMains60Hz, 100000, 20000, 16666}, Case{kMainsNone, 100000, 12345, 12345},
                       Case{kMains50Hz, 0xFFFFFFFF, 0xFFFFFFF0, 4294960000}}) {
    const ExposureSnap snap{.mains = c.mains, .maxExposure = c.max};
    EXPECT_EQ(snap(c.time), c.real) << int(c.mains) << ", " << c.time;
  }
  // The device's own mapping applies after the snap, except to a time of exactly 1.
  const ExposureSnap mapped{.mains = kMains50Hz, .maxExposure = 100000, .mapValue = [](uint32_t t) { return t + 1; }};
  EXPECT_EQ(mapped(30000), 30001u);
  EXPECT_EQ(mapped(1), 10000u);
}

TEST(AutoExposure, CameraReportsTakeWhatThePolicyAdjusts) {
  const uint64_t word = uint64_t{30000} << 32 | uint64_t{250} << 16 | 1u << 12 | 1u << 11;
  const auto report = DecodeHwAeWord(word);
  EXPECT_EQ(report.time, 30000u);
  EXPECT_EQ(report.gain, 250);
  EXPECT_TRUE(report.valid && report.converged && !report.overTime && !report.overDark && !report.overBright);

  AeState state;
  AeParams params{kAeContinuous, 10000, 100}, applied = params;
  auto out = ApplyHwAeReport(state, params, applied, 2, report);  // gain only
  EXPECT_TRUE(out.send);
  EXPECT_EQ(applied.time, 10000u);
  EXPECT_EQ(applied.gain, 250);
  EXPECT_EQ(out.event, kEventAeConverged);
  out = ApplyHwAeReport(state, params, applied, 2, report);
  EXPECT_FALSE(out.send);
  EXPECT_EQ(out.event, 0u) << "converged once, announced once";
  out = ApplyHwAeReport(state, params, applied, 1, DecodeHwAeWord(word | 1u << 9));
  EXPECT_EQ(applied.time, 30000u);
  EXPECT_EQ(out.event, kEventAeGaveUp);
  EXPECT_EQ(state.stable, 0u);
}

// ---- Measurement ----

TEST(AutoExposureMeasure, RectangleRowsAreCountedFromTheBufferEnd) {
  // 4 x 2, bottom-up: buffer row 1 is image row 0.
  const std::vector<uint8_t> px{10, 10, 10, 10, 200, 200, 200, 200};
  const ImageView<const uint8_t> frame(px.data(), 4, 2);
  AeSource<uint8_t> src{.frame = frame, .ae = {0, 0, 4, 1}};
  EXPECT_EQ(MeasureBrightness(src), 200);
  src.ae = {-5, 1, 99, 9};  // clipped to row 1
  EXPECT_EQ(MeasureBrightness(src), 10);
  src.ae = {2, 0, 2, 2};
  EXPECT_EQ(MeasureBrightness(src), std::nullopt) << "empty";
  const AeRect roi{1, 0, 3, 2};
  src.roi = &roi;
  src.ae = {0, 0, 2, 1};
  EXPECT_EQ(MeasureBrightness(src), std::nullopt) << "not inside the region";
  src.ae = {1, 0, 3, 1};
  EXPECT_EQ(MeasureBrightness(src), 200) << "taken relative to the region";
}

TEST(AutoExposureMeasure, PeakAverageClampsSamplesAboveTheBitDepth) {
  // 12-bit samples, one of them wider than 12 bits as a faulty camera may send.
  std::vector<uint16_t> px(100, 1024);
  px[7] = 0xFFFF;
  const ImageView<const uint16_t> frame(px.data(), 10, 10);
  AeSource<uint16_t> src{
      .frame = frame, .format = PixelFormat::Raw12, .bitDepth = 12, .percent = 1, .ae = {0, 0, 10, 10}};
  EXPECT_EQ(MeasureBrightness(src), 255);  // the brightest 1%: the last bin, 4095 / 16
  src.percent = 2;
  EXPECT_EQ(MeasureBrightness(src), (4095 + 1024) / 2 / 16);
  src.percent = 0;
  EXPECT_EQ(MeasureBrightness(src), std::min(255, (99 * 1024 + 65535) / 100 / 16));
}

TEST(AutoExposureMeasure, OtherSources) {
  const std::vector<uint8_t> uyvy{128, 100, 128, 200, 128, 100, 128, 200};  // U Y V Y, 2 x 2
  AeSource<uint8_t> yuv{
      .frame = ImageView<const uint8_t>(uyvy.data(), 2, 2, 2), .format = PixelFormat::Uyvy, .ae = {0, 0, 2, 2}};
  EXPECT_EQ(MeasureBrightness(yuv), (int((100 - 16) * 1.164) + int((200 - 16) * 1.164)) / 2);
  yuv.format = PixelFormat::Rgb888;
  EXPECT_EQ(MeasureBrightness(yuv), std::nullopt);

  AeSource<uint8_t> camera{.percent = 50, .cameraMeasured = true, .cameraAverage = 80, .cameraPeak = -1};
  EXPECT_EQ(MeasureBrightness(camera), std::nullopt) << "peak requested but not measured";
  camera.percent = 0;
  EXPECT_EQ(MeasureBrightness(camera), 80);

  // Channel sums after the pixels: 2 x 2 pixels of R 400, G 800, B 0 at 10 bits.
  std::vector<uint8_t> sums(24, 0);
  auto put = [&](int i, uint64_t v) {
    for (int b = 0; b < 8; ++b) sums[size_t(i * 8 + b)] = uint8_t(v >> (8 * b));
  };
  put(0, 1600), put(1, 3200), put(2, 0);
  const std::vector<uint8_t> px(4, 0);
  AeSource<uint8_t> isp{.frame = ImageView<const uint8_t>(px.data(), 2, 2),
                        .ae = {0, 0, 2, 2},
                        .appendedSums = true,
                        .sumBits = 10,
                        .sums = sums};
  EXPECT_EQ(MeasureBrightness(isp), int((0.299 * 1600 + 0.587 * 3200) / 4 / 4));
  isp.sums = std::span<const uint8_t>(sums).first(20);
  EXPECT_EQ(MeasureBrightness(isp), std::nullopt) << "sums cut short";
}

}  // namespace
}  // namespace kov::pipeline
