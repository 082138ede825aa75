// The SefaA drivers over the simulated cameras: the formulas of exposure and line
// length, the mode tables, and the exact requests of exposure, gain, black level,
// window, speed, trigger, cooling, heater, open and the still re-apply on both
// boards.
#include "models/sefaa.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <kovsim/sefaa.h>
#include <kovsim/sim.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/flags.h"
#include "base/log.h"
#include "models/board_fixture.h"
#include "models/sefaa_model.h"
#include "models/sefaa_tables.h"
#include "models/sim_unit_fixture.h"

namespace kov::models {
namespace {

using models::testing::B;
using models::testing::BridgeWire;
using models::testing::InstantClock;
using models::testing::Join;
using models::testing::kFlushSequence;
using models::testing::P;
using models::testing::T;
using models::testing::TPause;
using testing::SefaAModel;
using transport::Region;
using Wire = std::vector<std::string>;

constexpr uint8_t kRaw14 = KOVALINDER_PIXELFORMAT_RAW14;

class SefaA : public testing::BoardFixture<kovsim::SimSefaA, CSefaAC, CSefaACV4> {
 protected:
  static constexpr uint8_t kStartSpeed = 9;
  SefaA() : BoardFixture(&SefaAModel, kStartSpeed) {}

  void MakeFirst(uint16_t product = 0x12E4) { Make<CSefaAC>(first, product); }
  void MakeV4(uint16_t product = 0x15D1) { Make<CSefaACV4>(v4, product); }
};

// --- Formulas ---

TEST(SefaAFormulas, ExposurePlansCountLinesOfTheLineClockInTwoLineSteps) {
  struct Case {
    uint32_t micros, lineLength, height;
    uint8_t resolution;
    bool lowNoise;
    uint32_t frame, shs;
  };
  const Case cases[] = {
      // 1000 us at 1000 ticks: 72 lines, or 36 at the halved clock of low noise.
      {1000, 1000, 4040, 0, false, 4096, 2012},
      {1000, 1000, 4040, 0, true, 4096, 2030},
      // Long exposures stretch the frame: two lines more at full resolution, three
      // binned 2 x 2, where the shutter starts one step later.
      {100'000, 1000, 4040, 0, false, 7202, 2},
      {100'000, 1000, 4040, 2, false, 7202, 2},
      {100'000, 1000, 2012, 1, false, 7203, 3},
      // The first binned exposure that no longer fits: H + 53 lines.
      {(2012 + 53) * 1000 / 72 + 1, 1000, 2012, 1, false, 2012 + 56, 3},
      {(2012 + 52) * 1000 / 72, 1000, 2012, 1, false, 2012 + 56, 2},
      // No line length: the shortest exposure there is.
      {1000, 0, 4040, 0, false, 4096, 2047},
  };
  for (const Case& c : cases) {
    const sefaa::ExposurePlan p = sefaa::PlanExposure(c.micros, c.lineLength, c.height, c.resolution, c.lowNoise);
    EXPECT_EQ(p.frame, c.frame) << c.micros << " at " << int{c.resolution};
    EXPECT_EQ(p.shs, c.shs) << c.micros << " at " << int{c.resolution};
  }
  // The period values wrap below zero; low noise subtracts half as much.
  const sefaa::ExposurePlan p = sefaa::PlanExposure(1000, 1000, 4040, 0, false);
  EXPECT_EQ(sefaa::PeriodFirst(p, 1000, false), uint64_t{4096} * 1000 - 21'600'000);
  EXPECT_EQ(sefaa::PeriodFirst(p, 1000, true), uint64_t{4096} * 1000 - 10'800'000);
  EXPECT_EQ(sefaa::PeriodV4(p, 1000, 4040), uint64_t{0} - 20 * 1000);
}

TEST(SefaAFormulas, LineLengthsOfTheSpeedLevels) {
  struct Case {
    bool v4;
    uint16_t level;
    uint8_t resolution;
    bool fast, wide;
    uint16_t lineLength;
  };
  for (const Case c : {
           Case{false, 0, 0, true, false, 22000},
           Case{false, 2, 0, true, false, 3166},
           Case{false, 9, 0, true, false, 950},
           Case{false, 1, 1, false, true, 47400},
           Case{false, 9, 2, true, true, 800},  // 800, not 900, in this one cell
           // USB 2.0 at level 0: 283200 ticks do not fit the register and saturate.
           Case{false, 0, 0, false, true, 0xFFFF},
           Case{false, 0, 0, false, false, 0xFFFF},
           Case{true, 9, 0, true, false, 950},
           Case{true, 0, 0, true, false, 1850},
           Case{true, 0, 0, true, true, 3700},
           Case{true, 5, 2, false, true, 4440 + 800},
       }) {
    const uint16_t ll = c.v4 ? sefaa::LineLengthV4(c.level, c.resolution, c.fast, c.wide)
                             : sefaa::LineLengthFirst(c.level, c.resolution, c.fast, c.wide);
    EXPECT_EQ(ll, c.lineLength) << (c.v4 ? "V4 " : "first ") << c.level << " at " << int{c.resolution};
  }
}

TEST(SefaAFormulas, ModeTablesSendTheKnownRowsInOrderAndSayTheyArePartial) {
  for (const RegisterTable& t : sefaa::kModeTables) {
    EXPECT_EQ(t.pairs.size(), 66u);
    EXPECT_EQ(t.nominalPairs, 153u);
    EXPECT_TRUE(t.partial());
    EXPECT_TRUE(std::is_sorted(std::begin(sefaa::kModeRows), std::end(sefaa::kModeRows),
                               [](const auto& a, const auto& b) { return a.row < b.row; }));
  }
  // Row 1 and row 141 (page 7 register 0x92) tell the three readouts apart.
  const uint16_t row1[] = {0x0129, 0x0139, 0x012F};
  const uint16_t row141[] = {0x9210, 0x9222, 0x9230};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(sefaa::kModeTables[i].pairs.front().reg, 0x1000);
    EXPECT_EQ(sefaa::kModeTables[i].pairs.front().value, row1[i]);
    EXPECT_EQ(sefaa::kModeTables[i].pairs[62].reg, 0x1007);
    EXPECT_EQ(sefaa::kModeTables[i].pairs[62].value, row141[i]);
  }
  // The V4 preparation differs in its ninth write only.
  for (size_t i = 0; i < 11; ++i)
    EXPECT_EQ(sefaa::kPreparation1[i].value == sefaa::kPreparationV4[i].value, i != 8) << i;
  EXPECT_EQ(sefaa::kPreparationV4[8].value, 0x0300);
}

// --- First generation ---

TEST_F(SefaA, FirstGenerationExposureGainAndBlackLevelAreOneBulkEach) {
  MakeFirst();
  model.lowNoiseDefault = 0;
  EXPECT_EQ(first->bSetExpoTime(1000), kOk);
  EXPECT_EQ(Requests(), (Wire{P(0x1000, 0x05DC), P(0x1000, 0x0607), P(0x4000, 0), P(0x5000, 4096), P(0x4400, 0xFFFF),
                              P(0x4500, 0xFEF4), P(0x4600, 0xE900)}));

  // 793 % is gain code 3579, still the low range; 794 % is 3580. This record's
  // conversion gain is low, so page 4 register 0x1F takes 0x0E.
  camera->clearRequests();
  EXPECT_EQ(first->bSetExpoGain(793), kOk);
  EXPECT_EQ(Requests(), (Wire{P(0x1000, 0x3DFB), P(0x1000, 0x3E0D), P(0x1000, 0x3FFB), P(0x1000, 0x400D),
                              P(0x1004, 0x1F00), P(0x1005, 0xE200)}));
  camera->clearRequests();
  EXPECT_EQ(first->bSetExpoGain(794), kOk);
  EXPECT_EQ(Requests(), (Wire{P(0x1000, 0x3DFC), P(0x1000, 0x3E0D), P(0x1000, 0x3FFC), P(0x1000, 0x400D),
                              P(0x1004, 0x1F0E), P(0x1005, 0xE201)}));

  // The 8-bit level 10 is the 14-bit level 672; wide samples take the level as it is.
  camera->clearRequests();
  EXPECT_EQ(first->bSetBlackLevel(10), kOk);
  first->pixelFormat = kRaw14;
  EXPECT_EQ(first->bSetBlackLevel(0x1234), kOk);
  EXPECT_EQ(Requests(), (Wire{P(0x1000, 0x5CA0), P(0x1000, 0x5D02), P(0x1000, 0x5C34), P(0x1000, 0x5D12)}));
}

TEST_F(SefaA, FirstGenerationRegionWritesWindowThenTheSpeedWithItsBlocks) {
  MakeFirst();
  first->RoiFromRect(Region{96, 60, 528, 360});  // 432 x 300 at (96, 60), 8-bit
  EXPECT_EQ(Requests(), (Wire{B(0x1000, 0x2277), B(0x1000, 0x2300), B(0x1000, 0x24AA), B(0x1000, 0x2500),
                              B(0xA200, 108), B(0xA400, 300), B(0xA600, 26), B(0xA800, 51), B(0x5A00, 0x1B00),
                              B(0x5C00, 300), B(0x5E00, 0), B(0x8000, 950), B(0x1D00, 400)}));
  EXPECT_EQ(first->modeWidth(), 432u);
  EXPECT_EQ(first->modeHeight(), 300u);

  // Binned 3 x 3 the window's first row and column count three times and start later.
  camera->clearRequests();
  first->resolution = 2;
  first->RoiFromRect(Region{16, 20, 112, 52});
  const Wire w = Requests();
  ASSERT_GE(w.size(), 8u);
  EXPECT_EQ(Wire(w.begin(), w.begin() + 8),
            (Wire{B(0x1000, 0x227B), B(0x1000, 0x2300), B(0x1000, 0x2424), B(0x1000, 0x2500), B(0xA200, 24),
                  B(0xA400, 32), B(0xA600, 6), B(0xA800, 33)}));

  // A depth change keeps the window and switches the sample flag and the blocks.
  camera->clearRequests();
  first->resolution = 0;
  first->pixelFormat = kRaw14;
  first->bReconfigure(true);
  const Wire r = Requests();
  ASSERT_GE(r.size(), 4u);
  EXPECT_EQ(Wire(r.begin(), r.begin() + 4), (Wire{B(0x0200, 1), B(0x5A00, 0x0C00), B(0x5C00, 32), B(0x5E00, 0)}));
  EXPECT_EQ(r.back(), B(0x1D00, 2000));
}

TEST_F(SefaA, FirstGenerationSlowLevelSaturatesTheLineLength) {
  MakeFirst(0x12E5);
  first->pixelFormat = kRaw14;
  EXPECT_EQ(first->bSetSpeed(0), kOk);
  EXPECT_EQ(Requests(), (Wire{B(0x5A00, 0x360B), B(0x5C00, 48480), B(0x5E00, 0), B(0x8000, 0xFFFF), B(0x1D00, 2000)}));
  EXPECT_EQ(first->GetLineLength(), 0xFFFFu);
}

TEST_F(SefaA, FirstGenerationTriggerSequencesFollowTheExposureThatApplies) {
  const Wire prepare = {B(0x1000, 0x0004), B(0x1000, 0xC500), B(0x1000, 0xC600), B(0x1000, 0xCA01)};
  MakeFirst();
  // Without a pipeline object the mode's shortest exposure decides.
  first->exposureMin = 1'000'000;
  EXPECT_EQ(first->bTrigger(1), kOk);
  EXPECT_EQ(Requests(),
            Join({prepare,
                  {B(0xB600, 0), B(0x1000, 0x0200), B(0x0A00, 0), B(0x0A00, 1), B(0x1000, 0x0200), B(0x0A00, 0)},
                  kFlushSequence,
                  {B(0x0A00, 1)}}));

  camera->clearRequests();
  first->exposureMin = 1'000'001;
  EXPECT_EQ(first->bTrigger(1), kOk);
  EXPECT_EQ(Requests(),
            Join({prepare,
                  {B(0xB600, 0), B(0x1000, 0x0200), B(0x0A00, 0), B(0x0A00, 1), B(0x0A00, 0), B(0x1000, 0x0201)},
                  kFlushSequence,
                  {P(0xB600, 1), P(0x0A00, 1), B(0x1000, 0xCA00), B(0x1000, 0xC503), B(0x1000, 0xC601),
                   B(0x1000, 0x0006), B(0xB600, 1)}}));

  camera->clearRequests();
  EXPECT_EQ(first->bTrigger(0), kOk);
  EXPECT_EQ(Requests(),
            Join({prepare, {B(0xB600, 0), B(0x1000, 0x0200), B(0x0A00, 0)}, kFlushSequence, {B(0x0A00, 0)}}));

  // A failed preparation stops the sequence with its status.
  camera->clearRequests();
  camera->failRequest(0x0B, LIBUSB_ERROR_IO);
  EXPECT_LT(first->bTrigger(5), 0);
  EXPECT_EQ(Requests().size(), 1u);
}

TEST_F(SefaA, FirstGenerationStartRunsPreparationModeAndWindowThenTheFrames) {
  MakeFirst();
  first->SensorStart();
  const Wire w = Requests();
  ASSERT_GT(w.size(), 90u);
  EXPECT_EQ(w.front(), B(0xDF00, 1)) << "the model's low-noise default";
  EXPECT_EQ(w[1], B(0x1000, 0xE980));
  EXPECT_EQ(w[9], B(0x1000, 0x0301)) << "the first board's preparation";
  EXPECT_EQ(Wire(w.begin() + 12, w.begin() + 16), (Wire{B(0x0200, 0), B(0x2000, 0), B(0x0300, 2), B(0x1000, 0x0129)}));
  EXPECT_EQ(w[15 + 65], B(0x1007, 0x9C3B)) << "the table's last known row";
  EXPECT_EQ(Wire(w.end() - 2, w.end()), (Wire{B(0x0A00, 0xFFFF), B(0xEE00, 1)}));
  EXPECT_EQ(first->modeWidth(), 6064u);
  EXPECT_EQ(first->modeHeight(), 4040u);
}

// The low-noise write that opens the first board's start counts as much as the rest.
TEST_F(SefaA, FirstGenerationStartAnswersEveryFailedRequest) {
  testing::ExpectEveryFailedRequestAnswered(
      [&] {
        MakeFirst();
        testing::AttachEngine(*first, model);
      },
      [&] { return first->SensorStart(); });
}

TEST_F(SefaA, FirstGenerationStillReapplyBringsTheWindowBackAndAnswersFailures) {
  MakeFirst();
  first->region = Region{96, 60, 528, 360};
  first->bApplyStill(1);
  const Wire w = From(B(0xA200, 108));
  // The mode is programmed with the application's region at once, so no whole-row
  // frame comes between the mode and the region.
  ASSERT_FALSE(w.empty()) << "the mode took the application's region";
  EXPECT_EQ(std::count(w.begin(), w.end(), B(0xA200, 1516)), 0) << "no whole-row window";
  // The frames run again after the window; then the conversion gain (low on this record).
  const Wire tail = From(B(0x0A00, 0xFFFF));
  EXPECT_EQ(tail, (Wire{B(0x0A00, 0xFFFF), B(0xEE00, 1), B(0x1005, 0xE100), B(0x1005, 0xA629), B(0x1005, 0xA827)}));
  EXPECT_EQ(first->modeWidth(), 432u);

  camera->clearRequests();
  camera->failRequest(0x0B, LIBUSB_ERROR_IO);
  // Without a pipeline object the exposure after the speed fails as well; the first
  // failure, the frame counter's, is the answer.
  const Status s = first->bApplyStill(1);
  EXPECT_LT(s, 0) << "a failed stop is no longer answered as done";
  EXPECT_NE(s, first->ExpoTime(true));
  EXPECT_EQ(Requests().back(), B(0x1005, 0xA827)) << "the rest still goes out";
}

TEST_F(SefaA, FirstGenerationCoolerHeaterAndStop) {
  MakeFirst();
  EXPECT_EQ(first->bSetHeat(4), kOk);
  EXPECT_EQ(first->bSetHeat(5), kOk) << "a level above the maximum is level 1";
  EXPECT_EQ(Requests(), (Wire{B(0x2700, 0), B(0x2500, 1), B(0x2700, 350), B(0x2500, 1)}));

  camera->clearRequests();
  EXPECT_EQ(first->bSetTEC(1), kOk);
  EXPECT_EQ(Requests(), (Wire{B(0x4700, 0), B(0xB100, 0), B(0xD000, 0), B(0xA000, 0x30), B(0x4700, 1)}));
  camera->clearRequests();
  camera->failRequest(0x0B, LIBUSB_ERROR_IO);
  EXPECT_LT(first->bSetTEC(0), 0);
  EXPECT_EQ(Requests().back(), B(0xF000, 0));

  camera->clearRequests();
  EXPECT_EQ(first->SensorStop(), kOk);
  EXPECT_EQ(Requests(), (Wire{B(0x0A00, 0), B(0x1000, 0x0001), B(0x4700, 0), B(0xE000, 0), B(0xF000, 0)}));
  EXPECT_EQ(first->GetCaps() & 0x11, 0x1u);
}

// A write that fails is answered; every request of the sequence still goes out, as
// it does when nothing fails.
TEST_F(SefaA, ASequenceAnswersItsFirstFailureAndSendsTheRest) {
  struct Case {
    bool v4;
    const char* what;
    std::function<Status(transport::CUsb&)> call;
  };
  const Case cases[] = {
      {false, "speed", [](transport::CUsb& d) { return d.bSetSpeed(2); }},
      {false, "reconfigure", [](transport::CUsb& d) { return d.bReconfigure(true); }},
      {true, "reconfigure", [](transport::CUsb& d) { return d.bReconfigure(true); }},
      {true, "conversion gain", [](transport::CUsb& d) { return d.bSetConversionGain(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.v4 ? "V4 " : "first ") + c.what);
    const auto run = [&](bool fail) {
      if (c.v4)
        MakeV4();
      else
        MakeFirst();
      transport::CUsb& d = c.v4 ? static_cast<transport::CUsb&>(*v4) : *first;
      (c.v4 ? static_cast<pipeline::PlBase&>(*v4) : *first).pixelFormat = kRaw14;
      if (fail) camera->failRequest(0x0B, LIBUSB_ERROR_IO);
      const Status s = c.call(d);
      if (fail) {
        EXPECT_TRUE(Failed(s));
      }
      return Requests();
    };
    const Wire whole = run(false);
    ASSERT_FALSE(whole.empty());
    EXPECT_EQ(run(true), whole);
  }
}

TEST_F(SefaA, AWrongBoardIdTimesOutAfter2001MsWithOneLineAndNoMismatchLines) {
  Plug(0x12E4);
  camera->setChipId(0x1234);
  CSefaAC unit(id.c_str(), cfg.get(), &model);
  const std::string path = ::testing::TempDir() + "sefaa_open_" + std::to_string(::getpid()) + ".log";
  const uint32_t saved = Flags();
  SetFlags(flag::kLogDebug);
  ASSERT_EQ(log::OpenFile(path.c_str()), kOk);
  const uint64_t start = clock::NowMillis();
  EXPECT_EQ(unit.OpenUSB(), kDeviceFailure);
  const uint64_t took = clock::NowMillis() - start;
  log::Close();
  SetFlags(saved);
  // Each pass is a 100 ms pause, a read of two requests 1 ms apart and 30 ms after a
  // wrong id: the 16th read ends 2066 ms after the start, the first past 2000.
  EXPECT_GE(took, 2001u);
  int reads = 0;
  for (const auto& r : camera->requests()) reads += r.code == 0x0A && r.index == 0xFFFF;
  EXPECT_EQ(reads / 2, 16);
  int mismatches = 0, timeouts = 0;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    mismatches += line.find("chipid mismatch") != std::string::npos;
    timeouts += line.find("OpenUSB: chipid timeout, chipid = 0x1234") != std::string::npos;
    EXPECT_EQ(line.find(", id = "), std::string::npos) << line;
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(timeouts, 1);
  std::remove(path.c_str());
}

// --- V4 ---

TEST_F(SefaA, V4ExposureAndGainAreTriples) {
  MakeV4();
  model.lowNoiseDefault = 0;
  EXPECT_EQ(v4->bSetExpoTime(1000), kOk);  // 60 lines at 1200 ticks: the frame stays H + 56
  EXPECT_EQ(Requests(), (Wire{T(0x1000, 0x05E2), T(0x1000, 0x0607), T(0x0500, 0), T(0x0600, 4096), T(0x1F05, 0xFFFF),
                              T(0x1F06, 0xFFFF), T(0x1F07, 0xA240)}));
  // This record's conversion gain is high.
  camera->clearRequests();
  EXPECT_EQ(v4->bSetExpoGain(794), kOk);
  EXPECT_EQ(Requests(), (Wire{T(0x1000, 0x3DFC), T(0x1000, 0x3E0D), T(0x1000, 0x3FFC), T(0x1000, 0x400D),
                              T(0x1004, 0x1F1D), T(0x1005, 0xE201)}));
}

TEST_F(SefaA, V4RegionSwitchesPartialHeightThenWritesWindowAndFrameSize) {
  MakeV4();
  v4->RoiFromRect(Region{0, 0, 6064, 100});
  const Wire w = Requests();
  ASSERT_GE(w.size(), 17u);
  EXPECT_EQ(Wire(w.begin(), w.begin() + 9),
            (Wire{B(0x1000, 0x0301), T(0x1000, 0x223B), T(0x1000, 0x2300), T(0x1000, 0x2446), T(0x1000, 0x2500),
                  T(0x0800, 1516), T(0x0900, 100), T(0x0A00, 2), T(0x0B00, 49)}));
  // The frame memory follows the new size in the speed, then the line length.
  EXPECT_EQ(w[9], T(0xB600, static_cast<uint16_t>(512'000'000 / (6064 * 100 + 4096) - 1)));
  EXPECT_EQ(Wire(w.end() - 2, w.end()), (Wire{B(0x0700, 950), B(0x1A00, 400)}));
  EXPECT_EQ(v4->ddrFrames(), 512'000'000 / (6064 * 100 + 4096) - 1);

  camera->clearRequests();
  v4->RoiFromRect(Region{});
  EXPECT_EQ(Requests().front(), B(0x1000, 0x0300));
  EXPECT_EQ(v4->modeHeight(), 4040u);
}

TEST_F(SefaA, V4TriggerSequencesDependOnTheLink) {
  const Wire prepare = {T(0x1000, 0x0004), T(0x1000, 0xC500), T(0x1000, 0xC600), T(0x1000, 0xCA01), T(0x1004, 0xDD00),
                        T(0x1004, 0xD100), T(0x1004, 0xD2FF), T(0x1004, 0xF020), T(0x1005, 0xA2C3), T(0x1005, 0xD604)};
  const Wire middle =
      Join({prepare,
            {B(0x1F03, 0), B(0x1000, 0x0200), B(0x0100, 0), B(0x0100, 1), B(0x1000, 0x0200), B(0x0100, 0)},
            kFlushSequence,
            {B(0x0100, 1)}});
  MakeV4();
  v4->exposureMin = 150'000;
  EXPECT_EQ(v4->bTrigger(1), kOk);
  EXPECT_EQ(Requests(), Join({prepare, {B(0x1F03, 0), B(0x1000, 0x0200)}, kFlushSequence, {B(0x0100, 1)}}));
  camera->clearRequests();
  v4->exposureMin = 150'001;
  v4->bTrigger(1);
  EXPECT_EQ(Requests(), middle);

  // On USB 3 1,500,001 us is a long exposure: the frame period goes first.
  camera->clearRequests();
  v4->exposureMin = 1'500'001;
  EXPECT_EQ(v4->bTrigger(1), kOk);
  const uint64_t p = uint64_t{4040} * 1200;
  EXPECT_EQ(Requests(), Join({prepare,
                              {T(0x1F0A, static_cast<uint16_t>(p >> 32)), T(0x1F0B, static_cast<uint16_t>(p >> 16)),
                               T(0x1F0C, static_cast<uint16_t>(p)), T(0x1F03, 0), T(0x1000, 0x0200), T(0x0100, 0),
                               T(0x0100, 1), TPause(10), T(0x0100, 0)},
                              kFlushSequence,
                              {T(0x1F03, 1), TPause(1), T(0x0100, 1)}}));

  // On USB 2.0 the same exposure is the middle case.
  MakeV4(0x15D2);
  v4->exposureMin = 1'500'001;
  v4->bTrigger(1);
  EXPECT_EQ(Requests(), middle);

  // 0 puts the sensor in its trigger wait (0x06) and stops the frame counter.
  camera->clearRequests();
  EXPECT_EQ(v4->bTrigger(0), kOk);
  const Wire stop = Requests();
  EXPECT_EQ(stop.front(), T(0x1000, 0x0006));
  EXPECT_EQ(stop.back(), B(0x0100, 0));
}

TEST_F(SefaA, V4StartStillAndRunWrites) {
  MakeV4();
  v4->SensorStart();
  const Wire w = Requests();
  ASSERT_GT(w.size(), 90u);
  EXPECT_EQ(Wire(w.begin(), w.begin() + 3), (Wire{B(0x1FDF, 1), B(0x1F08, 1), T(0x1000, 0xE980)}));
  EXPECT_EQ(w[10], T(0x1000, 0x0300)) << "the V4 preparation";
  EXPECT_EQ(Wire(w.begin() + 13, w.begin() + 17), (Wire{B(0x0200, 0), B(0x0400, 0), B(0x1F02, 2), T(0x1000, 0x0129)}));
  EXPECT_EQ(std::count(w.begin(), w.end(), B(0x0100, 0xFFFF)), 0) << "free run waits for the pre-start";
  camera->clearRequests();
  EXPECT_EQ(v4->bPreStart(), kOk);
  EXPECT_EQ(Requests(), (Wire{B(0x0100, 0xFFFF), B(0xEE00, 1)}));

  // The still re-apply puts the window back before the frames run again.
  camera->clearRequests();
  v4->region = Region{96, 60, 528, 360};
  v4->bApplyStill(1);
  const Wire tail = From(B(0x1000, 0x0301));
  ASSERT_FALSE(tail.empty());
  EXPECT_EQ(tail[5], T(0x0800, 108));
  EXPECT_EQ(Wire(tail.end() - 5, tail.end()),
            (Wire{B(0x0100, 0xFFFF), B(0xEE00, 1), B(0x1005, 0xE101), B(0x1005, 0xA62A), B(0x1005, 0xA829)}));

  // A failed first write is the answer; the re-apply still runs to its end.
  camera->clearRequests();
  camera->failRequest(0x0B, LIBUSB_ERROR_IO);
  EXPECT_LT(v4->bApplyStill(1), 0);
  const Wire failed = Requests();
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.front(), B(0x0100, 0));
  EXPECT_EQ(failed.back(), B(0x1005, 0xA829));
}

TEST_F(SefaA, V4CoolerHeaterVoltageAndVersion) {
  MakeV4();
  EXPECT_EQ(v4->bSetHeat(4), kOk);
  EXPECT_EQ(v4->bSetHeat(0), kOk);
  EXPECT_EQ(Requests(), (Wire{B(0x4E00, 100), B(0x4D00, 1), B(0x4D00, 0)}));

  camera->clearRequests();
  EXPECT_EQ(v4->bSetTEC(1), kOk);
  EXPECT_EQ(Requests(), (Wire{B(0x4200, 0), B(0x4900, 0), B(0x4400, 0), B(0x4800, 0x30), B(0x4200, 1)}));
  // With the cooler on the voltage is read without the wake writes.
  camera->clearRequests();
  EXPECT_GT(v4->GetTecVoltage(), 0);
  EXPECT_TRUE(Requests().empty());

  camera->clearRequests();
  EXPECT_EQ(v4->bSetFan(0), kOk);
  EXPECT_EQ(Requests(), (Wire{B(0x4200, 0), B(0x4A00, 0), B(0x4500, 0)}));
  camera->clearRequests();
  EXPECT_GT(v4->GetTecVoltage(), 0);
  EXPECT_EQ(Requests(), (Wire{B(0x4600, 0), B(0x4600, 0)})) << "the cooler is off: two writes wake the reading";
  camera->failRequest(0x0A, LIBUSB_ERROR_IO, 4);
  EXPECT_EQ(v4->GetTecVoltage(), -1) << "a failed read";

  // The version was read at 0xFE00 at the open and is kept.
  uint16_t version = 0;
  EXPECT_EQ(v4->GetDeviceVersion(&version), kOk);
  EXPECT_EQ(version, 0x0420);
  EXPECT_EQ(v4->GetCaps() & 0x11, 0x11u);
  EXPECT_EQ(v4->bSetLED(0, 2, 0), kNotImplemented);
  // Neither board has the TavoE sensor's full-well switch or read time.
  EXPECT_EQ(v4->bSetHighFullwell(), kNotImplemented);
  EXPECT_EQ(v4->GetReadTime(), 0u);
  MakeFirst();
  EXPECT_EQ(first->bSetHighFullwell(), kNotImplemented);
  EXPECT_EQ(first->GetCaps() & 0x11, 0x1u);
  MakeV4();

  camera->clearRequests();
  EXPECT_EQ(v4->SensorStop(), kOk);
  EXPECT_EQ(Requests(), (Wire{B(0x0100, 0), B(0x1000, 0x0001)}));
}

}  // namespace
}  // namespace kov::models
