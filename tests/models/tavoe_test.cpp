// The TavoE drivers over the simulated cameras: the formulas of exposure, gain and
// line length, the exact requests of exposure, gain, window, frame memory, trigger,
// cooling and stop on both boards, the colour V4 board's flush bracket, the GPS probe
// and the GPS block of the long trailer, up to the frame information of a frame.
#include "models/tavoe.h"

#include <gtest/gtest.h>

#include <kovsim/sim.h>
#include <kovsim/tavoe.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "device/base_impl.h"
#include "device/impl_usb.h"
#include "models/board_fixture.h"
#include "models/gps_trailer.h"
#include "models/sim_unit_fixture.h"
#include "models/tavoe_model.h"
#include "models/tavoe_tables.h"
#include "test_time.h"

namespace kov::models {
namespace {

using models::testing::B;
using models::testing::BridgeWire;
using models::testing::InstantClock;
using models::testing::Join;
using models::testing::kFlush;
using models::testing::kFlushSequence;
using models::testing::P;
using models::testing::T;
using models::testing::TPause;
using testing::TavoEModel;
using transport::Region;
using Wire = std::vector<std::string>;

constexpr uint8_t kRaw16 = KOVALINDER_PIXELFORMAT_RAW16;

class TavoE : public testing::BoardFixture<kovsim::SimTavoE, TavoE1, TavoEV4> {
 protected:
  static constexpr uint8_t kStartSpeed = 9;
  TavoE() : BoardFixture(&TavoEModel, kStartSpeed) {}

  void MakeFirst(uint16_t product = 0x12BF) { Make<CTavoEM>(first, product); }
  // The colour V4 board for its products, the mono one for the others; a camera of
  // `version` when it is not 0.
  void MakeV4(uint16_t product = 0x1428, uint16_t version = 0) {
    const auto atVersion = [version](kovsim::SimTavoE& c) {
      if (version) c.setVersion(version);
    };
    if (product == 0x13DA || product == 0x13DB)
      Make<CTavoECV4>(v4, product, atVersion);
    else
      Make<CTavoEMV4>(v4, product, atVersion);
  }
};

// --- Formulas ---

TEST(TavoEFormulas, ExposurePlansCountLinesOfTheLineClock) {
  struct Case {
    uint32_t micros, lineLength, height;
    bool oneLine;
    uint32_t frame, shs, shutter;
  };
  const Case cases[] = {
      // 1000 us at 1200 ticks: 60 lines; the frame stays H + 56, the start is halved.
      {1000, 1200, 4168, false, 4224, 2082, 4164},
      {1000, 1200, 4168, true, 4224, 4164, 4164},
      // 10 s: 600000 lines stretch the frame, the shutter starts at 1.
      {10'000'000, 1200, 4168, false, 600002, 1, 1},
      {10'000'000, 1200, 4168, true, 600001, 1, 1},
      // The last exposure that fits in two-line steps: H + 53 lines.
      {(4168 + 53) * 1200 / 72, 1200, 4168, false, 4224, 1, 3},
      {(4168 + 54) * 1200 / 72, 1200, 4168, false, 4224, 1, 1},
      {(4168 + 60) * 1200 / 72, 1200, 4168, false, 4230, 1, 1},
      // No line length, or an exposure of 0: the shortest exposure there is.
      {1000, 0, 4168, false, 4224, 2111, 4222},
      {0, 1200, 300, true, 356, 355, 355},
  };
  for (const Case& c : cases) {
    const tavoe::ExposurePlan p = tavoe::PlanExposure(c.micros, c.lineLength, c.height, c.oneLine);
    EXPECT_EQ(p.frame, c.frame) << c.micros;
    EXPECT_EQ(p.shs, c.shs) << c.micros;
    EXPECT_EQ(p.shutter, c.shutter) << c.micros;
    EXPECT_EQ(p.period, uint64_t{c.lineLength} * p.frame - 21'600'000) << "wraps below zero";
  }
  EXPECT_EQ(tavoe::PlanExposure(1000, 1200, 4168, false).period >> 32 & 0xFFFF, 0xFFFFu);
}

TEST(TavoEFormulas, GainCodesPickTheRangeAndTheConversionGainBit) {
  struct Case {
    uint16_t percent, code;
    uint8_t range, cgLow;
  };
  for (const Case c : {Case{100, 0, 0x00, 0x00}, Case{199, 2038, 0x00, 0x00}, Case{200, 2048, 0x02, 0x00},
                       Case{793, 3579, 0x02, 0x00}, Case{794, 3580, 0x04, 0x10}, Case{0, 4095, 0x04, 0x10},
                       // Below 1x the code goes negative; its low 16 bits are compared.
                       Case{50, 0xF001, 0x04, 0x10}}) {
    const uint16_t g = tavoe::GainCode(c.percent);
    EXPECT_EQ(g, c.code) << c.percent;
    EXPECT_EQ(tavoe::GainRange(g), c.range) << c.percent;
    EXPECT_EQ(tavoe::ConversionGainByte(false, g), c.cgLow) << c.percent;
    EXPECT_EQ(tavoe::ConversionGainByte(true, g), c.cgLow | 0x01) << c.percent;
  }
}

TEST(TavoEFormulas, ModeTablesSendTheKnownRowsAndSayTheyArePartial) {
  EXPECT_EQ(tavoe::kEight.pairs.size(), 55u);
  EXPECT_EQ(tavoe::kEight.nominalPairs, 125u);
  EXPECT_TRUE(tavoe::kEight.partial());
  EXPECT_EQ(tavoe::kIndex2FirstGen.pairs.front().reg, 0x2000);
  EXPECT_EQ(tavoe::kIndex2FirstGen.pairs.size(), tavoe::kIndex2.pairs.size() + 1);
  // Rows that tell the readouts apart: row 1 (page 0 0x01), row 6 (0x2A), row 29
  // (page 2 0xD3) and row 108 (page 6 0x77).
  struct Case {
    const RegisterTable* table;
    uint16_t row1, row6, row29, row108;
  };
  const size_t at6 = 5, at29 = 15, at108 = 46;
  for (const Case c :
       {Case{&tavoe::kEight, 0x0100, 0x2A0A, 0xD300, 0x7711},
        Case{&tavoe::kEightLowNoise, 0x0101, 0x2A0A, 0xD301, 0x7711},
        Case{&tavoe::kIndex1, 0x0105, 0x2A04, 0xD300, 0x7711}, Case{&tavoe::kIndex2, 0x0107, 0x2A04, 0xD300, 0x7711},
        Case{&tavoe::kWide, 0x0100, 0x2A0A, 0xD300, 0x7711},
        Case{&tavoe::kWideLowNoise, 0x0101, 0x2A0A, 0xD301, 0x7733}}) {
    const auto& t = c.table->pairs;
    EXPECT_EQ(t[0].value, c.row1);
    EXPECT_EQ(t[at6].value, c.row6);
    EXPECT_EQ(t[at29].reg, 0x1002);
    EXPECT_EQ(t[at29].value, c.row29);
    EXPECT_EQ(t[at108].reg, 0x1006);
    EXPECT_EQ(t[at108].value, c.row108);
  }
}

// --- First generation ---

TEST_F(TavoE, FirstGenerationExposureIsOneBulkOfShutterFrameAndPeriod) {
  MakeFirst();
  model.lowNoiseDefault = 0;  // two-line steps at full resolution
  EXPECT_EQ(first->bSetExpoTime(1000), kOk);
  EXPECT_EQ(Requests(), (Wire{P(0x1000, 0x1822), P(0x1000, 0x1908), P(0x4000, 0), P(0x5000, 4224), P(0x4400, 0xFFFF),
                              P(0x4500, 0xFF03), P(0x4600, 0xC100)}));
}

TEST_F(TavoE, FirstGenerationGainIsOneBulkOfSixSensorWrites) {
  MakeFirst();
  // The model's conversion-gain default is high: bit 0x01 beside the range's 0x10.
  EXPECT_EQ(first->bSetExpoGain(794), kOk);
  EXPECT_EQ(Requests(), (Wire{P(0x1000, 0x30FC), P(0x1000, 0x310D), P(0x1000, 0x32FC), P(0x1000, 0x330D),
                              P(0x1000, 0x2F11), P(0x1000, 0x4F04)}));
}

TEST_F(TavoE, FirstGenerationRegionWritesBlocksWindowThenTheSpeed) {
  MakeFirst();
  first->RoiFromRect(Region{96, 60, 528, 360});  // 432 x 300 at (96, 60), 8-bit, low noise
  EXPECT_EQ(Requests(), (Wire{B(0x5A00, 0x1B00), B(0x5C00, 300), B(0x5E00, 0), B(0x1000, 0x0855), B(0x1000, 0x0900),
                              B(0x1000, 0x0A54), B(0x1000, 0x0B01), B(0xA200, 108), B(0xA400, 300), B(0xA600, 30),
                              B(0xA800, 43), B(0x8000, 1200), B(0x1D00, 400)}));
  EXPECT_EQ(first->modeWidth(), 432u);
  EXPECT_EQ(first->modeHeight(), 300u);

  // The 3 x 3 binned resolution in 16-bit samples: 2 bytes a sample in the blocks,
  // start row 3y + 27, its own column offset and line timing.
  camera->clearRequests();
  first->resolution = 2;
  first->pixelFormat = kRaw16;
  first->RoiFromRect(Region{64, 40, 64 + 1200, 40 + 600});
  const Wire w = Requests();
  ASSERT_GE(w.size(), 11u);
  EXPECT_EQ((Wire(w.begin(), w.begin() + 11)),
            (Wire{B(0x5A00, 0x1602), B(0x5C00, 1800), B(0x5E00, 0), B(0x1000, 0x0893), B(0x1000, 0x0900),
                  B(0x1000, 0x0A80), B(0x1000, 0x0B02), B(0xA200, 300), B(0xA400, 600), B(0xA600, 22), B(0xA800, 23)}));
  EXPECT_EQ(w.back(), B(0x1D00, 2000));
}

TEST_F(TavoE, ASlowLevelSaturatesTheLineLengthInsteadOfWrapping) {
  // USB 2.0, 16-bit samples, full resolution: 28800 x 12 / 3 = 115200 ticks do not fit.
  MakeFirst(0x12C0);
  first->pixelFormat = kRaw16;
  EXPECT_EQ(first->bSetSpeed(0), kOk);
  EXPECT_EQ(Requests(), (Wire{B(0x8000, 0xFFFF), B(0x1D00, 2000)}));
  EXPECT_EQ(first->GetLineLength(), 0xFFFFu);
  camera->clearRequests();
  EXPECT_EQ(first->bSetSpeed(9), kOk);
  EXPECT_EQ(Requests().front(), B(0x8000, 28800));

  // The colour V4 board divides by more levels and keeps the whole value.
  MakeV4(0x13DB);
  v4->pixelFormat = kRaw16;
  v4->bSetSpeed(0);
  EXPECT_EQ(Requests(), (Wire{B(0x0700, 57600), B(0x1A00, 2000)}));
  EXPECT_EQ(v4->GetReadTime(), 800000u);
}

TEST_F(TavoE, TriggerSequencesFollowTheExposureThatApplies) {
  MakeFirst();
  // Without a pipeline object the mode's shortest exposure decides.
  first->exposureMin = 5'000'000;
  EXPECT_EQ(first->bTrigger(1), kOk);
  EXPECT_EQ(Requests(), Join({{B(0x1001, 0xEE01), B(0x1000, 0), B(0xB600, 0), B(0x1000, 0x0310), B(0x0A00, 0),
                               B(0x0A00, 1), B(0x1000, 0x0310), B(0x0A00, 0)},
                              kFlushSequence,
                              {B(0x0A00, 1)}}));

  camera->clearRequests();
  first->exposureMin = 5'000'001;
  EXPECT_EQ(first->bTrigger(1), kOk);
  EXPECT_EQ(Requests(), Join({{P(0xB600, 0), P(0x1001, 0xEE01), P(0x1000, 0), P(0x1000, 0x0310), P(0x0A00, 0),
                               P(0x0A00, 1), P(0x0A00, 0), P(0x1000, 0x0311)},
                              kFlushSequence,
                              {P(0xB600, 1), P(0x0A00, 1), B(0x1001, 0xEE05), B(0xB600, 1)}}));

  // Any count but 1 takes the short sequence; 0 only stops.
  camera->clearRequests();
  EXPECT_EQ(first->bTrigger(0), kOk);
  EXPECT_EQ(Requests(), Join({{B(0x1001, 0xEE01), B(0xB600, 0), B(0x1000, 0x0310), B(0x1001, 0xEE01), B(0x0A00, 0)},
                              kFlushSequence,
                              {B(0x0A00, 0)}}));
}

TEST_F(TavoE, CoolerHeaterAndStopAnswerTheFirstFailedWrite) {
  MakeFirst();
  EXPECT_EQ(first->bSetHeat(5), kOk) << "a level above the maximum is level 1";
  EXPECT_EQ(Requests(), (Wire{B(0x2700, 350), B(0x2500, 1)}));

  camera->clearRequests();
  EXPECT_EQ(first->bSetTEC(1), kOk);
  EXPECT_EQ(Requests(), (Wire{B(0x4700, 0), B(0xB100, 0), B(0xD000, 0), B(0xA000, 0x30), B(0x4700, 1)}));

  // A failed first write no longer hides behind the ones after it, which still go out.
  camera->clearRequests();
  camera->failRequest(0x0B, LIBUSB_ERROR_IO);
  EXPECT_LT(first->bSetTEC(0), 0);
  const Wire w = Requests();
  ASSERT_EQ(w.size(), 2u) << "the failed write, then the cooler's off switch";
  EXPECT_EQ(w.back(), B(0xF000, 0));
  camera->failRequest(0x0B, LIBUSB_ERROR_IO);
  EXPECT_LT(first->bSetHeat(0), 0);

  // A stream stop puts the sensor in standby and switches cooler and fan off.
  camera->clearRequests();
  EXPECT_EQ(first->SensorStop(), kOk);
  EXPECT_EQ(Requests(), (Wire{B(0x0A00, 0), B(0x1000, 0x0001), B(0x4700, 0), B(0xE000, 0), B(0xF000, 0)}));
}

TEST_F(TavoE, TheThermometerWakesWhileTheCoolerIsOffAndRefusesAbsoluteZero) {
  MakeFirst();
  int16_t t = 0;
  EXPECT_EQ(first->bGetTemperature(&t), kOk);
  EXPECT_NEAR(t, 215, 2);
  EXPECT_EQ(Requests(), (Wire{B(0x8800, 0), B(0x8800, 0)}));
  EXPECT_EQ(Reads(0x8800), 1);
  for (const auto& [raw, status] : {std::pair{-2730, kFail}, std::pair{-2729, kOk}}) {
    camera->setRegister(0x8800, static_cast<uint16_t>(raw));
    EXPECT_EQ(first->bGetTemperature(&t), status) << raw;
  }
  EXPECT_EQ(t, -2729);
}

TEST_F(TavoE, TheRunWritesEndTheFirstBoardsStartAndFollowTheV4BoardsPipelineStep) {
  struct Case {
    uint16_t product;
    uint8_t trigger;
    std::string last;  // the sensor start's last write
    int freeRuns;      // free-run writes in the start
    Wire preStart;
  };
  const Case cases[] = {
      {0x12BF, 0, B(0xEE00, 1), 1, {}},
      {0x12BF, 1, B(0xEE00, 1), 0, {}},
      {0x1428, 0, B(0x0200, 0), 0, {B(0x0100, 0xFFFF), B(0xEE00, 1)}},
      {0x1428, 1, B(0x0200, 0), 0, {B(0xEE00, 1)}},
  };
  for (const Case& c : cases) {
    const bool firstBoard = c.product == 0x12BF;
    if (firstBoard)
      MakeFirst(c.product);
    else
      MakeV4(c.product);
    transport::CUsb& usb = firstBoard ? static_cast<transport::CUsb&>(*first) : *v4;
    usb.setTriggerMode(c.trigger);
    EXPECT_EQ(firstBoard ? first->StartSensor() : v4->StartSensor(), kOk);
    EXPECT_TRUE(firstBoard ? first->engine8 : v4->engine8) << "the pipeline object exists before the sensor starts";
    const Wire w = Requests();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back(), c.last) << c.product << " trigger " << int{c.trigger};
    EXPECT_EQ(std::count(w.begin(), w.end(), B(firstBoard ? 0x0A00 : 0x0100, 0xFFFF)), c.freeRuns);
    camera->clearRequests();
    EXPECT_EQ(usb.bPreStart(), c.preStart.empty() ? kFalse : kOk);
    EXPECT_EQ(Requests(), c.preStart);
  }
}

// --- V4 ---

TEST_F(TavoE, V4FrameSizeCountsTheFrameMemory) {
  MakeV4();
  struct Case {
    uint8_t format;
    bool realtime;
    Wire wire;
  };
  const Case cases[] = {
      {KOVALINDER_PIXELFORMAT_RAW8,
       false,
       {T(0xB600, 18), T(0xB800, 0xE680), T(0xBA00, 0x018B), T(0xBC00, 0x3500), T(0xBE00, 0x1BD6), T(0x5A00, 44),
        T(0x5C00, 25333), T(0x5E00, 0)}},
      {kRaw16,
       false,
       {T(0xB600, 8), T(0xB800, 0xBD00), T(0xBA00, 0x0317), T(0xBC00, 0xE800), T(0xBE00, 0x18BD), T(0x5A00, 20),
        T(0x5C00, 50667), T(0x5E00, 0)}},
      {KOVALINDER_PIXELFORMAT_RAW8,
       true,
       {T(0xB600, 0), T(0xB800, 0xE680), T(0xBA00, 0x018B), T(0xBC00, 0x3500), T(0xBE00, 0x1BD6), T(0x5A00, 44),
        T(0x5C00, 25333), T(0x5E00, 0)}},
  };
  for (const Case& c : cases) {
    camera->clearRequests();
    v4->pixelFormat = c.format;
    v4->realtime = c.realtime;
    EXPECT_EQ(v4->WriteFrameSize(6224, 4168), kOk);
    EXPECT_EQ(Requests(), c.wire);
  }
  EXPECT_EQ(v4->ddrFrames(), 18u);
  camera->clearRequests();
  v4->bSetDdrRealtime(0);
  v4->bSetDdrRealtime(1);
  EXPECT_EQ(Requests(), (Wire{B(0xB600, 18), B(0xB600, 0)}));

  // With a GPS receiver the remainder counts the longer trailer; the blocks stay.
  MakeV4(0x1647);
  ASSERT_NE(v4->gpsWord(), 0);
  EXPECT_EQ(v4->WriteFrameSize(6224, 4168), kOk);
  const Wire w = Requests();
  ASSERT_EQ(w.size(), 8u);
  EXPECT_EQ(w[5], T(0x5A00, 48));
  EXPECT_EQ(w[6], T(0x5C00, 25333));
  camera->clearRequests();
  v4->pixelFormat = kRaw16;
  EXPECT_EQ(v4->WriteFrameSize(6224, 4168), kOk);
  const Wire wide = Requests();
  ASSERT_EQ(wide.size(), 8u);
  EXPECT_EQ(wide[5], T(0x5A00, 24));
  EXPECT_EQ(wide[6], T(0x5C00, 50667));
}

TEST_F(TavoE, V4ExposureAppendsTheShutterOnTheMonoBoardOnly) {
  MakeV4();
  model.lowNoiseDefault = 0;
  EXPECT_EQ(v4->bSetExpoTime(1000), kOk);
  const Wire common = {T(0x1000, 0x1822), T(0x1000, 0x1908), T(0x0500, 0),     T(0x0600, 4224),
                       T(0x1F05, 0xFFFF), T(0x1F06, 0xFF03), T(0x1F07, 0xC100)};
  EXPECT_EQ(Requests(), Join({common, {T(0x1F75, 0), T(0x1F76, 4164)}}));

  MakeV4(0x13DA);
  model.lowNoiseDefault = 0;
  EXPECT_EQ(v4->bSetExpoTime(1000), kOk);
  EXPECT_EQ(Requests(), common);
}

TEST_F(TavoE, V4RegionAtTheBinnedResolutionsDiffersBetweenMonoAndColour) {
  struct Case {
    uint16_t product;
    uint8_t resolution;
    uint16_t startX, timing;
  };
  // x 64: mono (x + 32) / 4 and (x + 24) / 4; colour (x + 12) / 4 and (x + 8) / 4,
  // whose index-2 timing is 21 for a window of the whole height.
  for (const Case c :
       {Case{0x1428, 1, 24, 23}, Case{0x1428, 2, 22, 23}, Case{0x13DA, 1, 19, 23}, Case{0x13DA, 2, 18, 21}}) {
    MakeV4(c.product, 0x4FF);
    v4->resolution = c.resolution;
    const uint32_t h = testing::kTavoERows[c.resolution].height;
    v4->RoiFromRect(Region{64, 0, 64 + 320, h});
    const Wire w = Requests();
    ASSERT_GE(w.size(), 18u);
    EXPECT_EQ((Wire(w.begin() + 8, w.begin() + 18)),
              (Wire{T(0x1000, 0xA700), T(0x1001, 0xD800), T(0x1000, c.resolution == 1 ? 0x0819 : 0x081B),
                    T(0x1000, 0x0900), T(0x1000, static_cast<uint16_t>(0x0A00 | ((h + 40) & 0xFF))),
                    T(0x1000, static_cast<uint16_t>(0x0B00 | (h + 40) >> 8)), T(0x0800, 80),
                    T(0x0900, static_cast<uint16_t>(h)), T(0x0A00, c.startX), T(0x0B00, c.timing)}))
        << c.product << " " << int{c.resolution};
  }
}

TEST_F(TavoE, ColourV4BoardsFromVersion0x500FlushAroundARegionChange) {
  const Region r{96, 60, 528, 360};
  MakeV4(0x13DA, 0x4FF);
  v4->RoiFromRect(r);
  Wire w = Requests();
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.front(), T(0xB600, 0x0EF4)) << "no bracket below 0x500";
  EXPECT_EQ(std::count(w.begin(), w.end(), kFlush), 0);
  camera->clearRequests();
  EXPECT_EQ(v4->bTrigger(0), kOk);
  EXPECT_EQ(Requests().front(), B(0x1001, 0xEE01));

  MakeV4(0x13DA, 0x500);
  v4->RoiFromRect(r);
  w = Requests();
  ASSERT_GE(w.size(), 6u);
  EXPECT_EQ((Wire(w.begin(), w.begin() + 4)), (Wire{B(0xB200, 1), B(0x0100, 0), B(0x1000, 0x0701), T(0xB600, 0x0EF4)}));
  EXPECT_EQ((Wire(w.end() - 3, w.end())), (Wire{kFlush, B(0xB200, 0), B(0x0100, 0xFFFF)}));
  // The trigger's cancel puts the sensor in its other shutter mode from 0x500 on.
  camera->clearRequests();
  EXPECT_EQ(v4->bTrigger(0), kOk);
  EXPECT_EQ(Requests().front(), B(0x1001, 0xEE05));
  EXPECT_EQ(v4->GetCaps() & 0x10, 0x10u) << "a board from 0x420 on has the taillight";
  MakeV4(0x1428, 0x41F);
  EXPECT_EQ(v4->GetCaps() & 0x10, 0u);
}

TEST_F(TavoE, V4CoolingIndicatorAndStop) {
  MakeV4();
  EXPECT_EQ(v4->bSetTEC(1), kOk);
  EXPECT_EQ(v4->bSetHeat(4), kOk);
  EXPECT_EQ(v4->bSetTaillight(2), kNotImplemented);
  EXPECT_EQ(v4->bSetLED(0, 1, 0), kOk);
  EXPECT_EQ(v4->bSetFan(0), kOk);
  EXPECT_EQ(v4->SensorStop(), kOk);
  EXPECT_EQ(Requests(),
            (Wire{B(0x4200, 0), B(0x4900, 0), B(0x4400, 0), B(0x4800, 0x30), B(0x4200, 1), B(0x4E00, 50), B(0x4D00, 1),
                  B(0x2000, 1), B(0x4200, 0), B(0x4A00, 0), B(0x4500, 0), B(0x0100, 0), B(0x1000, 0x0001)}));
}

// The setters that send one fixed form: black level, conversion gain, full well,
// fan, cooler target, heater and indicator, with the capability bits of each board.
TEST_F(TavoE, SensorAndBoardSettersSendTheirRegistersOnBothBoards) {
  MakeFirst();
  EXPECT_EQ(first->bSetBlackLevel(10), kOk);  // 8-bit: the level becomes the high byte
  first->pixelFormat = kRaw16;
  EXPECT_EQ(first->bSetBlackLevel(0x123), kOk);
  // Without a pipeline object the gain counts as 0, its code as 4095: bit 0x10 is set.
  EXPECT_EQ(first->bSetConversionGain(1), kOk);
  EXPECT_EQ(first->bSetConversionGain(0), kOk);
  first->modelSwitch = 0;
  EXPECT_EQ(first->bSetHighFullwell(), kOk);
  first->modelSwitch = 1;
  EXPECT_EQ(first->bSetHighFullwell(), kOk);
  EXPECT_EQ(first->bSetFan(1), kOk);
  EXPECT_EQ(first->bSetFan(0), kOk);  // the fan's off switch takes the cooler with it
  EXPECT_EQ(first->bSetTecTarget(-100), kOk);
  EXPECT_EQ(first->bSetHeat(4), kOk);
  EXPECT_EQ(first->bSetHeat(0), kOk);
  EXPECT_EQ(Requests(),
            (Wire{P(0x1000, 0x4280), P(0x1000, 0x430A), P(0x1000, 0x4480), P(0x1000, 0x450A), P(0x1000, 0x4223),
                  P(0x1000, 0x4301), P(0x1000, 0x4423), P(0x1000, 0x4501), B(0x1000, 0x2F11), B(0x1000, 0x2F10),
                  B(0x1006, 0x7F00), B(0x1006, 0x7F22), B(0xB100, 0),      B(0x4700, 0),      B(0xE000, 0),
                  B(0xF000, 0),      B(0x4800, 0xFF9C), B(0x2700, 0),      B(0x2500, 1),      B(0x2500, 0)}));
  EXPECT_EQ(first->GetCaps() & 0x11, 0x1u) << "the first board reloads and has no taillight";

  MakeV4(0x1428, 0x420);
  EXPECT_EQ(v4->bSetBlackLevel(10), kOk);
  EXPECT_EQ(v4->bSetFan(1), kOk);
  EXPECT_EQ(v4->bSetTecTarget(-100), kOk);
  EXPECT_EQ(v4->bSetLED(0, 2, 0), kNotImplemented);
  EXPECT_EQ(v4->bSetLED(0, 3, 0), kOk) << "any state but 1 and 2 is off";
  EXPECT_EQ(v4->bSetHeat(0), kOk);
  EXPECT_EQ(Requests(), (Wire{T(0x1000, 0x4280), T(0x1000, 0x430A), T(0x1000, 0x4480), T(0x1000, 0x450A), B(0x4900, 0),
                              B(0x4300, 0xFF9C), B(0x2000, 0), B(0x4D00, 0)}));
  EXPECT_EQ(v4->GetCaps() & 0x11, 0x10u);
  EXPECT_EQ(v4->GetReadTime(), 16666u) << "1200 ticks of 72 MHz";
}

// After the board id: the first board's frame path is enabled with a pause to settle;
// the V4 board reads its version instead.
TEST_F(TavoE, TheOpenEndsWithTheBoardsOwnStep) {
  Plug(0x12BF);
  first = std::make_unique<CTavoEM>(id.c_str(), cfg.get(), &model);
  clock_.watch(camera.get());
  ASSERT_EQ(first->OpenUSB(), kOk);
  const auto sleeps = clock_.sleeps();
  Wire w = BridgeWire(*camera, false, &sleeps);
  ASSERT_GE(w.size(), 3u);
  EXPECT_EQ((Wire(w.end() - 2, w.end())), (Wire{B(0x0400, 1), testing::Pause(100)}));
  EXPECT_EQ(Reads(0xFEFF), 0) << "the first board reads its version when asked";
  clock_.watch(nullptr);

  Plug(0x1428, [](kovsim::SimTavoE& c) { c.setVersion(0x0431); });
  v4 = std::make_unique<CTavoEMV4>(id.c_str(), cfg.get(), &model);
  ASSERT_EQ(v4->OpenUSB(), kOk);
  EXPECT_EQ(Reads(0xFEFF), 1);
  w = Requests();
  EXPECT_EQ(std::count(w.begin(), w.end(), B(0x0400, 1)), 0);
  uint16_t version = 0;
  EXPECT_EQ(v4->GetDeviceVersion(&version), kOk);
  EXPECT_EQ(version, 0x0431);
  EXPECT_EQ(Reads(0xFEFF), 1) << "kept from the open";
}

// A still re-sends the full-resolution mode table only; the binned ones keep theirs.
TEST_F(TavoE, AStillReappliesTheModeTableOnlyAtFullResolution) {
  struct Case {
    bool firstBoard;
    uint8_t resolution;
    Wire tail;  // in this order, the exposure that the speed step re-sends among them
  };
  const Case cases[] = {
      {true, 1, {}},
      {true, 0, {B(0xA800, 43), B(0x8000, 1200), B(0x1D00, 400)}},
      {false, 2, {}},
      {false, 0, {B(0x0B00, 43), B(0x0700, 1200), B(0x1A00, 2000)}},
  };
  for (const Case& c : cases) {
    if (c.firstBoard) {
      MakeFirst();
      ASSERT_EQ(first->StartSensor(), kOk);
    } else {
      MakeV4();
      ASSERT_EQ(v4->StartSensor(), kOk);
    }
    camera->clearRequests();
    transport::CUsb& usb = c.firstBoard ? static_cast<transport::CUsb&>(*first) : *v4;
    (c.firstBoard ? first->resolution : v4->resolution) = c.resolution;
    EXPECT_EQ(usb.bApplyStill(0), kOk);
    const Wire w = Requests();
    if (c.tail.empty()) {
      EXPECT_TRUE(w.empty()) << c.firstBoard << " " << int{c.resolution};
      continue;
    }
    ASSERT_GE(w.size(), tavoe::kEightLowNoise.pairs.size() + 3);
    EXPECT_EQ(w.front(), c.firstBoard ? B(0x1000, 0x0101) : T(0x1000, 0x0101)) << "the low-noise table";
    EXPECT_EQ(testing::MissingInOrder(w, c.tail), Wire{}) << c.firstBoard;
  }
}

// --- GPS ---

TEST_F(TavoE, TheGpsProbeDecidesTheTrailerAndTheState) {
  struct Case {
    uint16_t product, word;
    int reads;
    int32_t state;
  };
  for (const Case c :
       {Case{0x1647, 1, 1, 1}, Case{0x1648, 0x9999, 1, -1}, Case{0x1647, 0, 1, -1}, Case{0x1428, 1, 0, 0}}) {
    Plug(c.product);
    camera->setGpsWord(c.word);
    v4 = std::make_unique<CTavoEMV4>(id.c_str(), cfg.get(), &model);
    ASSERT_EQ(v4->OpenUSB(), kOk);
    EXPECT_EQ(Reads(0x6F00), c.reads) << c.product;
    EXPECT_EQ(v4->GetGpsState(), c.state) << c.product << " " << c.word;
    EXPECT_EQ(v4->gpsWord(), c.state == 1 ? c.word : 0);
  }
}

// A 132-byte trailer with a GPS block: 2026-12-29 04:30:15.123456789 at the start,
// one second later at the end, and a position.
std::array<uint8_t, kGpsTrailerBytes> GpsTrailer() {
  std::array<uint8_t, kGpsTrailerBytes> t{};
  const uint8_t start[15] = {2, 6, 1, 2, 2, 9, 4, 30, 15, 123, 0, 200, 1, 21, 3};  // 456 = 0x1C8, 789 = 0x315
  std::copy(std::begin(start), std::end(start), t.begin() + 64);
  std::copy(std::begin(start), std::end(start), t.begin() + 79);
  t[79 + 8] = 16;
  t[94] = 0, t[95] = 7;
  const uint8_t lon[10] = {0, 1, 3, 2, 4, 3, 0, 0, 0, 0}, lat[9] = {5, 2, 3, 1, 2, 0, 0, 0, 0};
  std::copy(std::begin(lon), std::end(lon), t.begin() + 96);
  t[106] = 'E';
  std::copy(std::begin(lat), std::end(lat), t.begin() + 107);
  t[116] = 'S';
  t[117] = 1;
  const uint8_t alt[6] = {'M', ',', 3, 4, '.', 5};
  std::copy(std::begin(alt), std::end(alt), t.begin() + 118);
  return t;
}

TEST(TavoEGps, TheBlockFillsTimesPositionAltitudeAndSatellites) {
  constexpr uint64_t kStart = 1'798'518'615'123'456'789;
  auto t = GpsTrailer();
  FrameInfo info{};
  ReadGpsBlock(t, info);
  EXPECT_EQ(info.flag, kFrameGpsValid);
  EXPECT_EQ(info.utcstart, kStart);
  EXPECT_EQ(info.utcend, kStart + 1'000'000'000);
  EXPECT_EQ(info.longitude, 13'405'000);
  EXPECT_EQ(info.latitude, -52'520'000);
  EXPECT_EQ(info.altitude, 34'500);
  EXPECT_EQ(info.satellite, 7);

  t[106] = 'W', t[116] = 'N';
  ReadGpsBlock(t, info = {});
  EXPECT_EQ(info.longitude, -13'405'000);
  EXPECT_EQ(info.latitude, 52'520'000);

  // Satellite bytes 21, 21: times only.
  t[94] = t[95] = 21;
  ReadGpsBlock(t, info = {});
  EXPECT_EQ(info.flag, kFrameGpsValid);
  EXPECT_EQ(info.utcstart, kStart);
  EXPECT_EQ(info.longitude, 0);
  EXPECT_EQ(info.satellite, 0);

  // No GPS data: nothing.
  t[117] = 0;
  ReadGpsBlock(t, info = {});
  EXPECT_EQ(info.flag, 0u);
  EXPECT_EQ(info.utcstart, 0u);

  // Digits beyond 9 in a corrupt block do not overflow: the value is held at the limit.
  t = GpsTrailer();
  std::fill(t.begin() + 96, t.begin() + 106, 255);
  ReadGpsBlock(t, info = {});
  EXPECT_EQ(info.longitude, INT32_MAX);
}

TEST(TavoEGps, AltitudeTakesItsSevenFormsAndNothingElse) {
  struct Case {
    std::array<uint8_t, 6> field;
    int32_t mm;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, '.', 5}, 1'234'500},
      {{'-', 1, 2, 3, '.', 5}, -123'500},
      {{',', 1, 2, 3, '.', 5}, 123'500},
      {{',', '-', 1, 2, '.', 0}, -12'000},
      {{'M', ',', 3, 4, '.', 5}, 34'500},
      {{'M', ',', '-', 1, '.', 5}, -1'500},
      {{',', 'M', ',', 7, '.', 2}, 7'200},
      // Forms it cannot take: a letter for a digit, ASCII digits, a minus after the filler's end.
      {{'M', 'M', 3, 4, '.', 5}, 0},
      {{'1', '2', '3', '4', '.', '5'}, 0},
      {{',', 'M', ',', '-', '.', 5}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(GpsAltitudeMm(c.field), c.mm);
}

// The GPS camera's frames carry their times and position to the application.
TEST(TavoEGpsStream, PulledFramesCarryTheGpsFields) {
  Model model = TavoEModel(0x1647);
  kovsim::SimGpsFix fix;
  fix.north = 'S';
  auto camera = testing::PlugCamera<kovsim::SimTavoE>(0x1647, [&fix](kovsim::SimTavoE& c) { c.setGpsFix(fix); });
  ASSERT_TRUE(camera);
  ICam* handle = device::NewUsb<CTavoEMV4>(testing::UsbId(0x1647).c_str(), new Implcfg(model, ""), model);
  ASSERT_NE(handle, nullptr);
  struct Events {
    std::mutex m;
    std::condition_variable cv;
    int images = 0;
    static void Callback(unsigned e, void* ctx) {
      auto* self = static_cast<Events*>(ctx);
      if (e != KOVALINDER_EVENT_IMAGE) return;
      std::lock_guard lock(self->m);
      ++self->images;
      self->cv.notify_all();
    }
  } events;
  ASSERT_EQ(handle->put_Roi(0, 0, 320, 240), kOk);
  ASSERT_EQ(handle->start(nullptr, nullptr, nullptr, nullptr, &Events::Callback, nullptr, &events), kOk);
  EXPECT_EQ(handle->put_ExpoTime(20000), kOk);
  {
    std::unique_lock lock(events.m);
    ASSERT_TRUE(
        events.cv.wait_for(lock, kov::testing::Patient(std::chrono::seconds(20)), [&] { return events.images >= 3; }));
  }
  std::vector<uint8_t> rgb(320 * 240 * 3);
  FrameInfo info{};
  ASSERT_EQ(handle->pull_image(0, rgb.data(), 24, 0, &info), kOk);
  handle->close();
  kovsim::UnplugAll();

  EXPECT_EQ(info.flag & kFrameGpsValid, kFrameGpsValid);
  EXPECT_EQ(info.flag & (kFrameSeqValid | kFrameTimestampValid), kFrameSeqValid | kFrameTimestampValid);
  EXPECT_EQ(info.utcstart, 1'798'518'615'123'456'789u);
  EXPECT_GT(info.utcend, info.utcstart) << "the end is the start plus the exposure";
  EXPECT_LT(info.utcend - info.utcstart, 1'000'000'000u);
  EXPECT_EQ(info.longitude, 13'405'000);
  EXPECT_EQ(info.latitude, -52'520'000);
  EXPECT_EQ(info.altitude, 34'500);
  EXPECT_EQ(info.satellite, 7);
}

}  // namespace
}  // namespace kov::models
