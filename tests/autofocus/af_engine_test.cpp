// The autofocus engine against a simulated lens: a focus motor that travels between
// two end stops and reports where it stopped, an aperture, and a focus value that
// peaks at a chosen position. Sleeps take a fiftieth of their time: every sleep
// advances the clock by its whole length and brings a fresh focus sample.
#include "autofocus/af_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"

namespace kov::autofocus {
namespace {

using namespace std::chrono_literals;

class SimulatedLens final : public LensPort, public clock::Source {
 public:
  struct Setup {
    uint16_t id = 239;
    int32_t travel = 12000;  // motor steps between the end stops
    int32_t start = 3000;    // where the motor stands at first
    int32_t peak = 7300;     // where the focus value peaks, from the near stop
    double sigma = 700;
    uint8_t apertureMin = 20, apertureMax = 60;
    uint16_t focal = 85;
    uint16_t protocol = 0;  // 0x6666: the extended protocol
    uint16_t status = 0;    // register 0x310E; bit 7 holds the lens
  };

  explicit SimulatedLens(Setup s) : s_(s), motor_(s.start), aperture_(s.apertureMax), peak_(s.peak) {}

  void attach(AFEngine* engine) { engine_ = engine; }
  // The scene moves: the focus value peaks elsewhere.
  void setPeak(int32_t peak) { peak_ = peak; }
  // While held, no focus sample comes.
  void holdSamples(bool hold) { hold_ = hold; }
  // While held, the motor moves but sends no report.
  void holdReports(bool hold) { holdReports_ = hold; }
  // While set, the lens never answers ready.
  void neverReady(bool never) { neverReady_ = never; }
  // The samples after the next 100 ms sleeps (one a pass of the continuous watch)
  // read the focus value at the motor's position plus these offsets, one a sleep; the
  // monitor sub-state seen at each of those sleeps is recorded.
  void scriptWatch(std::vector<double> offsets) {
    std::lock_guard lock(mutex_);
    script_ = std::move(offsets);
    scripted_ = 0;
    watched_.clear();
  }
  bool scriptDone() {
    std::lock_guard lock(mutex_);
    return scripted_ >= script_.size();
  }
  std::vector<uint32_t> watchedStates() {
    std::lock_guard lock(mutex_);
    return watched_;
  }
  // Another lens is mounted.
  void setId(uint16_t id) {
    std::lock_guard lock(mutex_);
    s_.id = id;
  }

  Status AFWriteReg(uint32_t reg, uint32_t value) override {
    std::lock_guard lock(mutex_);
    writes_.push_back({reg, value});
    switch (reg) {
      case 0x3013: moveTo(0, true); break;
      case 0x3014: moveTo(s_.travel, true); break;
      case 0x3015: {
        const auto delta = static_cast<int16_t>(value);
        const int32_t target = motor_ + delta;
        moveTo(std::clamp(target, 0, s_.travel), target <= 0 || target >= s_.travel);
        break;
      }
      case 0x3003: origin_ = motor_; break;
      case 0x3010: aperture_ = s_.apertureMin; break;
      case 0x3011: aperture_ = s_.apertureMax; break;
      case 0x3012:
        aperture_ = static_cast<uint8_t>(
            std::clamp(aperture_ + static_cast<int16_t>(value), int{s_.apertureMin}, int{s_.apertureMax}));
        break;
      default: break;
    }
    return kOk;
  }
  Status AFReadReg(uint32_t reg, uint16_t* out) override {
    std::lock_guard lock(mutex_);
    const std::map<uint32_t, uint16_t> values = {{0x3100, neverReady_ ? uint16_t{0} : uint16_t{145}},
                                                 {0x3108, s_.id},
                                                 {0x3109, 24},
                                                 {0x310A, 200},
                                                 {0x310E, s_.status},
                                                 {0x3110, s_.focal},
                                                 {0x3113, s_.apertureMin},
                                                 {0x3114, s_.apertureMax},
                                                 {0x3116, static_cast<uint16_t>(motor_ - origin_)},
                                                 {0x3118, 0x1234},
                                                 {0x3119, 0x5678},
                                                 {0x311A, s_.protocol}};
    const auto it = values.find(reg);
    *out = it == values.end() ? 0 : it->second;
    if (reg == 0x3100) writes_.push_back({reg, *out});
    return kOk;
  }

  uint64_t nowMicros() override { return now_.load(); }
  void sleepMicros(uint64_t micros) override {
    now_ += micros ? micros : 1;
    std::this_thread::sleep_for(std::chrono::microseconds(micros / 50));
    if (!engine_ || hold_) return;
    int32_t p;
    double offset = 0;
    {
      std::lock_guard lock(mutex_);
      p = motor_ - origin_;
      if (micros == 100'000 && scripted_ < script_.size()) {
        watched_.push_back(engine_->monitorState());
        offset = script_[scripted_++];
      }
    }
    const double value = offset + 100 + 3000 * std::exp(-std::pow((p - peak_.load()) / s_.sigma, 2) / 2);
    engine_->OnFocusSample(static_cast<uint64_t>(value * kWeight), kWeight, ++sequence_);
  }

  int32_t position() {
    std::lock_guard lock(mutex_);
    return motor_ - origin_;
  }
  size_t focusMoves() {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& w : writes_) n += w.first == 0x3015;
    return n;
  }
  // The ready polls between the first write of `reg` and the next command.
  size_t readyPollsAfter(uint32_t reg) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(writes_.begin(), writes_.end(), [&](const auto& w) { return w.first == reg; });
    size_t n = 0;
    if (it != writes_.end())
      for (++it; it != writes_.end() && it->first == 0x3100; ++it) ++n;
    return n;
  }
  // The commands written, without the ready polls.
  std::vector<std::pair<uint32_t, uint32_t>> writes() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& w : writes_)
      if (w.first != 0x3100) out.push_back(w);
    return out;
  }
  // The first motor command written since the last clearWrites: 0x3013 to the near
  // end, 0x3014 to the far end, 0x3015 a move by steps; 0 for none yet.
  uint32_t firstMotorWrite() {
    std::lock_guard lock(mutex_);
    for (const auto& w : writes_)
      if (w.first >= 0x3013 && w.first <= 0x3015) return w.first;
    return 0;
  }
  void clearWrites() {
    std::lock_guard lock(mutex_);
    writes_.clear();
  }

 private:
  static constexpr uint32_t kWeight = 25000;

  // The motor stops at once and reports where, under mutex_.
  void moveTo(int32_t target, bool endStop) {
    motor_ = target;
    const auto p = static_cast<uint16_t>(motor_ - origin_);
    const uint8_t report[4] = {static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p), 0,
                               static_cast<uint8_t>(endStop ? 0x10 : 0)};
    if (engine_ && !holdReports_) engine_->OnMotorReport(report);
  }

  Setup s_;
  std::mutex mutex_;
  int32_t motor_;
  int32_t origin_ = 0;
  uint8_t aperture_;
  std::vector<std::pair<uint32_t, uint32_t>> writes_;
  std::atomic<uint64_t> now_{1'000'000};
  std::atomic<bool> hold_{false};
  std::atomic<bool> holdReports_{false};
  std::atomic<bool> neverReady_{false};
  std::atomic<int32_t> peak_;
  std::atomic<uint32_t> sequence_{0};
  std::vector<double> script_;
  size_t scripted_ = 0;
  std::vector<uint32_t> watched_;
  AFEngine* engine_ = nullptr;
};

class AutoFocus : public ::testing::Test {
 protected:
  void Make(SimulatedLens::Setup s = {}, uint64_t modelFlags = 0) {
    lens = std::make_unique<SimulatedLens>(s);
    clock::SetSourceForTest(lens.get());
    engine = std::make_unique<AFEngine>(*lens, modelFlags);
    lens->attach(engine.get());
    engine->Start();
  }
  void TearDown() override {
    if (engine) engine->Stop();
    engine.reset();
    clock::SetSourceForTest(nullptr);
  }
  // Waits in real time for a condition of the engine.
  bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Identification, then tracking.
  void Identify() {
    engine->SetMode(kIdentify, false, 0, 0);
    ASSERT_TRUE(Eventually([&] { return engine->tracking() && engine->LensInfo().span != 0; }));
  }
  // A search once, to its end and back in tracking.
  void SearchOnce(bool fixed = false, uint32_t nearDistance = 0, uint32_t farDistance = 0) {
    engine->SetMode(kSearchOnce, fixed, nearDistance, farDistance);
    ASSERT_TRUE(Eventually([&] {
      const uint32_t r = engine->State().result;
      return r != kResultNone && r != kSearching && engine->status() == kTrack;
    }));
  }

  std::unique_ptr<SimulatedLens> lens;
  std::unique_ptr<AFEngine> engine;
};

TEST_F(AutoFocus, IdentifiesTheLensAndLearnsItsTravelAndApertureWindow) {
  Make();
  Identify();
  const AFLensInfo info = engine->LensInfo();
  EXPECT_EQ(info.lensId, 239);
  EXPECT_STREQ(info.lensName, "Canon EF 85mm f/1.2L II USM");
  EXPECT_EQ(info.span, 12000);
  EXPECT_EQ(info.position, 0) << "the counter is zeroed at the near end";
  EXPECT_EQ(info.minFocal, 24);
  EXPECT_EQ(info.maxFocal, 200);
  EXPECT_EQ(info.data3118, 0x1234);
  // Aperture range 20..60: the window runs from code 19 to 61, 17 steps named from "1.6".
  EXPECT_EQ(info.stepCount, 17u);
  ASSERT_NE(info.stepNames, nullptr);
  EXPECT_STREQ(info.stepNames[0], "1.6");
  EXPECT_STREQ(info.stepNames[16], "10");
  EXPECT_EQ(info.aperture, 20) << "the aperture is opened fully";
  EXPECT_EQ(engine->State().apertureReady, 1u);
  EXPECT_EQ(engine->State().mode, kTrack);
}

// The set-up commands, the identification, both end drives and the lens readings, in
// order; each command that waits for ready polls until 145, and a lens that answers
// something else is asked five times unless it speaks the extended protocol.
TEST_F(AutoFocus, IdentificationSendsItsCommandsInOrderAndWaitsForReady) {
  using W = std::pair<uint32_t, uint32_t>;
  const std::vector<W> order = {
      {0x3001, 0x0900}, {0x3002, 0x0B00}, {0x3004, 0x0D00}, {0x3005, 0x0E00}, {0x3006, 0x0F00}, {0x3007, 0x800A},
      {0x300F, 0x500F}, {0x3014, 0x0500}, {0x3013, 0x0600}, {0x3003, 0x0C00}, {0x300C, 0xB000}, {0x3010, 0x1380},
      {0x300B, 0xA000}, {0x300E, 0xC200}, {0x300A, 0x9000}, {0x3016, 0xF000}, {0x300C, 0xB000}};
  struct Case {
    const char* what;
    bool ready;
    uint16_t protocol;
    size_t polls;  // after each waited command
  };
  const Case cases[] = {{"ready", true, 0, 1}, {"never ready", false, 0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make({.protocol = c.protocol});
    lens->neverReady(!c.ready);
    Identify();
    const std::vector<W> writes = lens->writes();
    ASSERT_GE(writes.size(), order.size());
    EXPECT_EQ(std::vector<W>(writes.begin(), writes.begin() + order.size()), order);
    for (const uint32_t reg : {0x3001u, 0x3007u, 0x300Fu, 0x3003u, 0x3016u})
      EXPECT_EQ(lens->readyPollsAfter(reg), c.polls) << std::hex << reg;
    EXPECT_EQ(lens->readyPollsAfter(0x3014), 0u) << "the end drives wait for the motor, not for ready";
    engine->Stop();
  }
}

// A lens that holds (status bit 7) takes no focus move while tracking.
TEST_F(AutoFocus, AHoldingLensIsNotMoved) {
  Make({.status = 0x80});
  Identify();
  const size_t moves = lens->focusMoves();
  engine->SetFocusPosition(4000);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(lens->focusMoves(), moves);
  EXPECT_EQ(lens->position(), 0);
}

// A lens that reports its motor by events but sends no final report: after 100 ms the
// engine reads the position itself and goes on; a report that the motor still moves
// is not taken. (The end-stop bit stays that of the last report taken, so the last one
// here is a plain move's.)
TEST_F(AutoFocus, AnEventLensWithoutAFinalReportIsAskedForItsPosition) {
  Make({}, uint64_t{1} << 45);
  Identify();
  engine->SetFocusPosition(2000);
  ASSERT_TRUE(Eventually([&] { return engine->LensInfo().position == 2000; }));
  lens->holdReports(true);
  lens->clearWrites();
  engine->SetFocusPosition(4000);
  ASSERT_TRUE(Eventually([&] { return engine->LensInfo().position == 4000; }));
  const auto writes = lens->writes();
  const auto move = std::find(writes.begin(), writes.end(), std::pair<uint32_t, uint32_t>{0x3015, 2000});
  ASSERT_NE(move, writes.end());
  EXPECT_NE(std::find(move, writes.end(), std::pair<uint32_t, uint32_t>{0x300D, 0xC000}), writes.end());
  const uint8_t moving[4] = {0x0F, 0xA0, 1, 0};  // 4000, still moving
  const size_t before = lens->focusMoves();
  engine->SetFocusPosition(5000);
  engine->OnMotorReport(moving);
  ASSERT_TRUE(Eventually([&] { return engine->LensInfo().position == 5000; }));
  EXPECT_EQ(lens->focusMoves(), before + 1);
  EXPECT_EQ(engine->LensInfo().span, 12000) << "no end stop learnt";
}

TEST_F(AutoFocus, TracksTheRequestedPositionBeyondItsThreshold) {
  Make();
  Identify();
  engine->SetFocusPosition(4000);
  ASSERT_TRUE(Eventually([&] { return lens->position() == 4000; }));
  // A travel above 10000 steps makes the threshold 5: four steps refresh the status only.
  const size_t moves = lens->focusMoves();
  engine->SetFocusPosition(4004);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(lens->focusMoves(), moves);
  EXPECT_EQ(lens->position(), 4000);
  engine->SetFocusPosition(4006);
  ASSERT_TRUE(Eventually([&] { return lens->position() == 4006; }));
}

TEST_F(AutoFocus, TheTrackingThresholdGrowsWithTheTravel) {
  struct Case {
    int32_t travel;
    int32_t threshold;
  };
  for (const Case c : {Case{5000, 1}, Case{5001, 3}, Case{10000, 3}, Case{10001, 5}}) {
    SCOPED_TRACE(c.travel);
    Make({.travel = c.travel});
    Identify();
    engine->SetFocusPosition(2000);
    ASSERT_TRUE(Eventually([&] { return lens->position() == 2000; }));
    const size_t moves = lens->focusMoves();
    engine->SetFocusPosition(2000 + c.threshold - 1);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(lens->focusMoves(), moves) << "below the threshold";
    engine->SetFocusPosition(2000 - c.threshold);
    ASSERT_TRUE(Eventually([&] { return lens->position() == 2000 - c.threshold; }));
    engine->Stop();
  }
}

TEST_F(AutoFocus, ARequestBeyondAnEndTravelsToThatEnd) {
  for (const auto& [request, end] : {std::pair{INT32_MIN, 0}, std::pair{INT32_MAX, 12000}}) {  // the lens's travel
    SCOPED_TRACE(request);
    Make();
    Identify();
    engine->SetFocusPosition(4000);
    ASSERT_TRUE(Eventually([&] { return lens->position() == 4000; }));
    engine->SetFocusPosition(request);
    ASSERT_TRUE(Eventually([&] { return lens->position() == end; })) << lens->position();
    engine->Stop();
  }
}

TEST_F(AutoFocus, ARequestGivenWhileTheMotorRunsToAnEndIsTheOneItGoesToNext) {
  // The simulated motor stands at the end as soon as it is told to go there, so the
  // next request comes while the engine still waits for the motor's report.
  for (const int32_t beyond : {-100, -1, 12100}) {
    SCOPED_TRACE(beyond);
    Make();
    Identify();
    const int32_t end = beyond < 0 ? 0 : 12000;
    for (int run = 0; run < 10; ++run) {
      engine->SetFocusPosition(beyond);
      ASSERT_TRUE(Eventually([&] { return lens->position() == end; }));
      engine->SetFocusPosition(4000);
      ASSERT_TRUE(Eventually([&] { return lens->position() == 4000; }, 2s))
          << "run " << run << ": " << lens->position();
    }
    engine->Stop();
  }
}

TEST_F(AutoFocus, ARequestGivenAsTrackingResumesIsTheOneItGoesTo) {
  Make();
  Identify();
  for (int run = 0; run < 10; ++run) {
    const int32_t asked = run % 2 ? 4000 : 9000;
    engine->SetMode(kSearchOnce, false, 0, 0);
    ASSERT_TRUE(Eventually([&] { return engine->status() != kTrack; })) << "run " << run;
    ASSERT_TRUE(Eventually([&] { return engine->status() == kTrack; })) << "run " << run;
    engine->SetFocusPosition(asked);
    ASSERT_TRUE(Eventually([&] { return lens->position() == asked; }, 2s)) << "run " << run << ": " << lens->position();
  }
}

TEST_F(AutoFocus, FollowsTheRequestedApertureStep) {
  Make();
  Identify();
  engine->SetAperture(3);  // the window's codes from 19 (20): 22, 24, 26 ...
  ASSERT_TRUE(Eventually([&] { return engine->LensInfo().aperture == 26; }));
  engine->SetAperture(0);
  ASSERT_TRUE(Eventually([&] { return engine->LensInfo().aperture == 20; }));
  // A step past the window's 17 is ignored.
  lens->clearWrites();
  engine->SetAperture(40);
  std::this_thread::sleep_for(20ms);
  for (const auto& w : lens->writes()) EXPECT_NE(w.first, 0x3012u);
  EXPECT_EQ(engine->LensInfo().aperture, 20);
}

TEST_F(AutoFocus, ASearchSettlesOnThePeakFromEitherSide) {
  struct Case {
    int32_t peak;
    int32_t from;       // where the motor stands when the search begins
    uint32_t firstEnd;  // the end the search sweeps from
  };
  for (const Case c :
       {Case{7300, 0, 0x3013}, Case{2500, 0, 0x3013}, Case{7300, 11000, 0x3014}, Case{2500, 11000, 0x3014}}) {
    SCOPED_TRACE(::testing::Message() << c.peak << " from " << c.from);
    Make({.peak = c.peak});
    Identify();
    engine->SetFocusPosition(c.from);
    ASSERT_TRUE(Eventually([&] { return lens->position() == c.from; }));
    lens->clearWrites();
    SearchOnce();
    EXPECT_EQ(lens->firstMotorWrite(), c.firstEnd);
    EXPECT_EQ(engine->State().result, kFocused);
    EXPECT_NEAR(lens->position(), c.peak, 80);
    EXPECT_EQ(engine->LensInfo().requestedPosition, lens->position()) << "tracking holds the found position";
    engine->Stop();
  }
}

TEST_F(AutoFocus, TheContinuousModeFocusesAgainWhenTheSceneMoves) {
  Make({.peak = 6000});
  Identify();
  engine->SetMode(kSearchContinuous, false, 0, 0);
  ASSERT_TRUE(Eventually([&] { return engine->monitorState() == 1; }));
  EXPECT_NEAR(lens->position(), 6000, 80);
  lens->setPeak(8000);
  ASSERT_TRUE(Eventually([&] { return std::abs(lens->position() - 8000) <= 80 && engine->monitorState() == 1; }));
  EXPECT_EQ(engine->status(), kSearchContinuous);
}

TEST_F(AutoFocus, TheWatchCountsADriftAfreshOnceItIsWatchingAgain) {
  Make({.peak = 6000});
  Identify();
  engine->SetMode(kSearchContinuous, false, 0, 0);
  ASSERT_TRUE(Eventually([&] { return engine->monitorState() == 1; }));
  const size_t moves = lens->focusMoves();
  // The value falls far below the settled one on two passes (sub-state 4), is steady
  // back at it for four (watching again), then falls on the very next pass only: that
  // single pass must not count with the two before the return.
  lens->scriptWatch({0, -1500, -1500, 0, 0, 0, 0, 0, -1500, 0, 0, 0, 0});
  ASSERT_TRUE(Eventually([&] { return lens->scriptDone(); }));
  const std::vector<uint32_t> seen = lens->watchedStates();
  const std::vector<uint32_t> expected = {1, 1, 1, 4, 4, 4, 4, 4, 1, 1, 1, 1, 1};
  EXPECT_EQ(seen, expected);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(engine->monitorState(), 1u);
  EXPECT_EQ(lens->focusMoves(), moves) << "no search again";
}

TEST_F(AutoFocus, AModeChangeCancelsASearch) {
  Make();
  Identify();
  lens->holdSamples(true);
  engine->SetMode(kSearchOnce, false, 0, 0);
  ASSERT_TRUE(Eventually([&] { return engine->State().result == kSearching; }));
  engine->SetMode(kTrack, false, 0, 0);
  ASSERT_TRUE(Eventually([&] { return engine->State().result == kCancelled; }));
  lens->holdSamples(false);
}

TEST_F(AutoFocus, TakesOnlyRegionsInsideTheFrame) {
  Make();
  struct Case {
    uint32_t x, y, w, h;
    Status status;
  };
  const Case cases[] = {
      {0, 0, 0, 123, kOk},              // the default region
      {0, 0, 7, 100, kInvalidArg},      // narrower than 8
      {600, 0, 100, 100, kInvalidArg},  // past the right edge of 640
      {0, 400, 100, 100, kInvalidArg},  // past the bottom of 480
      {100, 40, 200, 80, kOk},
  };
  for (const Case& c : cases) {
    lens->clearWrites();
    EXPECT_EQ(engine->SetRegion(c.x, c.y, c.w, c.h, 640, 480), c.status) << c.x << "," << c.y << "," << c.w;
    if (c.status != kOk || c.w == 0) {
      EXPECT_TRUE(lens->writes().empty());
    }
  }
  // The last region went out with its origin turned to the bottom: 480 - (40 + 80).
  EXPECT_EQ(lens->writes(), (std::vector<std::pair<uint32_t, uint32_t>>{
                                {0x3030, 1}, {0x3031, 25}, {0x3032, 360}, {0x3033, 50}, {0x3034, 80}}));
  uint32_t x, y, w, h;
  engine->GetRegion(480, &x, &y, &w, &h);
  EXPECT_EQ(x, 100u);
  EXPECT_EQ(y, 40u);
  EXPECT_EQ(w, 200u);
  EXPECT_EQ(h, 80u);
}

TEST_F(AutoFocus, WithoutAMeasuredRowAFixedDistanceSearchSweepsTheWholeTravel) {
  struct Case {
    uint16_t id, focal;
    uint32_t firstMove;
  };
  const Case cases[] = {
      {239, 85, 0x3013},   // a lens with no rows
      {4146, 20, 0x3013},  // a focal length whose row was never measured
      {4146, 18, 0x3015},  // a measured row: straight to the near distance's position
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.id << " at " << c.focal);
    Make({.id = c.id, .focal = c.focal});
    Identify();
    lens->clearWrites();
    engine->SetMode(kSearchOnce, true, 100, 200);
    ASSERT_TRUE(Eventually([&] { return lens->firstMotorWrite() != 0; }));
    EXPECT_EQ(lens->firstMotorWrite(), c.firstMove);
    engine->Stop();
  }
}

TEST_F(AutoFocus, AnUnknownLensClearsTheLastLensNameAndRow) {
  Make({.id = 4146, .focal = 18});
  Identify();
  EXPECT_STREQ(engine->LensInfo().lensName, "Canon EF-S 18-55mm f/3.5-5.6 IS STM");
  lens->setId(999);
  engine->SetMode(kIdentify, false, 0, 0);
  ASSERT_TRUE(Eventually([&] { return engine->LensInfo().lensId == 999 && engine->tracking(); }));
  EXPECT_EQ(engine->LensInfo().lensName, nullptr);
  // The last lens's row is gone too: a fixed distance search sweeps from the end.
  lens->clearWrites();
  engine->SetMode(kSearchOnce, true, 100, 200);
  ASSERT_TRUE(Eventually([&] { return lens->firstMotorWrite() != 0; }));
  EXPECT_EQ(lens->firstMotorWrite(), 0x3013u);
}

TEST_F(AutoFocus, AStopEndsAWaitForALensThatNeverAnswers) {
  struct Case {
    const char* what;
    uint16_t protocol;
    bool noReports;
  };
  const Case cases[] = {{"no motor report", 0, true}, {"never ready", 0x6666, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Make({.protocol = c.protocol});
    Identify();
    if (c.noReports) {
      lens->holdReports(true);
      const size_t moves = lens->focusMoves();
      engine->SetFocusPosition(4000);
      ASSERT_TRUE(Eventually([&] { return lens->focusMoves() > moves; }));
    } else {
      lens->neverReady(true);  // the next status refresh waits for it
    }
    std::this_thread::sleep_for(5ms);  // the worker is inside its wait
    engine->Park();
    EXPECT_EQ(engine->status(), kIdle);
    EXPECT_EQ(engine->State().mode, kIdle);
    engine->Stop();
  }
}

TEST_F(AutoFocus, AStopParksTheWorkerIdle) {
  Make();
  Identify();
  engine->Park();
  EXPECT_EQ(engine->status(), kIdle);
  EXPECT_EQ(engine->State().mode, kIdle);
}

}  // namespace
}  // namespace kov::autofocus
