// The TavoD drivers over the simulated cameras: the exact requests of exposure, gain,
// speed with the frame memory, window, triggers with the long exposure and the frame
// counter on both bridges, the region alignment, the open, and failures that are
// answered rather than hidden.
#include "models/tavod.h"

#include <gtest/gtest.h>

#include <kovsim/sim.h>
#include <kovsim/tavod.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "models/board_fixture.h"
#include "models/sim_unit_fixture.h"
#include "models/tavod_model.h"

namespace kov::models {
namespace {

using models::testing::B;
using models::testing::BridgeWire;
using models::testing::InstantClock;
using models::testing::Join;
using models::testing::kFlush;
using models::testing::MissingInOrder;
using models::testing::T;
using testing::TavoDModel;
using transport::Region;
using Wire = std::vector<std::string>;

// A sensor register through the sensor port, single or in a bulk.
std::string S(uint16_t reg, uint8_t value) { return B(0x1000 | reg >> 8, (reg & 0xFF) << 8 | value); }
std::string ST(uint16_t reg, uint8_t value) { return T(0x1000 | reg >> 8, (reg & 0xFF) << 8 | value); }

class TavoD : public testing::BoardFixture<kovsim::SimTavoD, CTavoDC, CTavoDCV4> {
 protected:
  static constexpr uint8_t kStartSpeed = 3;
  TavoD() : BoardFixture([](uint16_t product) { return TavoDModel(product); }, kStartSpeed, false) {}

  void MakeDC(uint16_t product = 0x1258) { Make<CTavoDC>(dc, product); }
  void MakeV4(uint16_t product = 0x1473) { Make<CTavoDCV4>(v4, product); }

  Wire Take() {
    Wire w = Requests();
    camera->clearRequests();
    return w;
  }
  bool Has(const Wire& wire, const std::string& entry) const {
    return std::find(wire.begin(), wire.end(), entry) != wire.end();
  }

  // The first bridge's unit.
  std::unique_ptr<CTavoDC>& dc = first;
};

// 10 ms at the start values: first bridge, line length 1000 and 3956 rows: 360
// lines, frame base 3990, shutter 3630; V4, line length 690 and 3954 rows: 522
// lines, frame base 3988, shutter 3466.
TEST_F(TavoD, ExposureFollowsTheLinesOfTheLineLength) {
  MakeDC();
  ASSERT_EQ(dc->bSetExpoTime(10000), kOk);
  EXPECT_EQ(Take(), (Wire{S(0x0207, 0x2E), S(0x0208, 0x0E), B(0x4000, 0), B(0x5000, 3990)}));
  // Longer than the frame: the frame grows to the lines plus the margin of 2.
  ASSERT_EQ(dc->bSetExpoTime(200000), kOk);
  EXPECT_EQ(Take(), (Wire{S(0x0207, 2), S(0x0208, 0), B(0x4000, 0), B(0x5000, 7202)}));

  MakeV4();
  ASSERT_EQ(v4->bSetExpoTime(10000), kOk);
  EXPECT_EQ(Take(), (Wire{ST(0x0207, 0x8A), ST(0x0208, 0x0D), T(0x0500, 0), T(0x0600, 3988)}));
}

// The first bridge rounds the quotient down, the V4 bridge up.
TEST_F(TavoD, GainCodesRoundByBridge) {
  struct Case {
    uint16_t percent, first, v4;
  };
  for (const Case c : {Case{100, 0, 0}, Case{350, 2925, 2925}, Case{333, 2866, 2865}}) {
    SCOPED_TRACE(c.percent);
    MakeDC();
    ASSERT_EQ(dc->bSetExpoGain(c.percent), kOk);
    const auto lo = static_cast<uint8_t>(c.first), hi = static_cast<uint8_t>(c.first >> 8);
    EXPECT_EQ(Take(), (Wire{S(0x0275, lo), S(0x0276, hi), S(0x0277, lo), S(0x0278, hi)}));
    MakeV4();
    ASSERT_EQ(v4->bSetExpoGain(c.percent), kOk);
    const auto lo4 = static_cast<uint8_t>(c.v4), hi4 = static_cast<uint8_t>(c.v4 >> 8);
    EXPECT_EQ(Take(), (Wire{ST(0x0275, lo4), ST(0x0276, hi4), ST(0x0277, lo4), ST(0x0278, hi4)}));
  }
}

TEST_F(TavoD, SpeedSetsTheLineLengthAndTheV4FrameMemory) {
  // USB 2.0, resolution 3, wide samples, level 1: 3336 doubled.
  MakeDC(0x1259);
  dc->resolution = 3;
  dc->pixelFormat = KOVALINDER_PIXELFORMAT_RAW12;
  ASSERT_EQ(dc->bSetSpeed(1), kOk);
  EXPECT_EQ(Take(), (Wire{B(0x8000, 6672)}));
  EXPECT_EQ(dc->GetLineLength(), 6672u);

  // The whole 5280 x 3954 frame at 8 bits: slots of 20881216 bytes, 23 of them.
  MakeV4();
  ASSERT_EQ(v4->bSetSpeed(0), kOk);
  EXPECT_EQ(Take(), (Wire{T(0xB600, 23), T(0xB800, 0x9F40), T(0xBA00, 0x13E), T(0xBC00, 0x4EC0), T(0xBE00, 0x1CA0),
                          B(0x5A00, 0x0A05), B(0x5C00, 23724), B(0x0700, 1060)}));
  EXPECT_EQ(v4->bufferFrames(), 23);
  // In real-time mode the bridge keeps no frames.
  ASSERT_EQ(v4->bSetDdrRealtime(1), kOk);
  ASSERT_EQ(v4->bSetDdrRealtime(0), kOk);
  EXPECT_EQ(Take(), (Wire{B(0xB600, 0), B(0xB600, 23)}));
}

TEST_F(TavoD, RegionsAlignToEachBridgesSteps) {
  struct Case {
    bool v4;
    uint8_t resolution;
    Region in, out;
  };
  const Case cases[] = {
      // 8 x 2 steps, at least 32 x 32, grown towards the side with room.
      {false, 0, {101, 33, 150, 40}, {96, 32, 152, 64}},
      {false, 4, {570, 430, 584, 440}, {552, 408, 584, 440}},
      {false, 2, {0, 0, 0, 0}, {0, 0, 2640, 1978}},
      // 16 x 4 steps, at least 256 x 32.
      {true, 0, {0, 0, 200, 100}, {0, 0, 256, 100}},
      {true, 4, {500, 430, 570, 437}, {320, 408, 576, 440}},
      {true, 3, {0, 0, 0, 0}, {0, 0, 1760, 1316}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.in.left) + (c.v4 ? " V4" : ""));
    if (c.v4)
      MakeV4();
    else
      MakeDC();
    pipeline::PlBase& unit = c.v4 ? static_cast<pipeline::PlBase&>(*v4) : *dc;
    unit.resolution = c.resolution;
    const Region r = c.v4 ? v4->RoiAlign(c.in) : dc->RoiAlign(c.in);
    EXPECT_EQ(r.left, c.out.left);
    EXPECT_EQ(r.top, c.out.top);
    EXPECT_EQ(r.right, c.out.right);
    EXPECT_EQ(r.bottom, c.out.bottom);
  }
}

TEST_F(TavoD, WindowStartsAtTheRowFactorAndCountsItsRows) {
  // Resolution 4, y 10: first row 10 x 9 + 51 = 141; the crop and the transfer
  // counts of a 584-pixel row at 8 bits: one block and 9 words over.
  MakeDC();
  dc->resolution = 4;
  dc->bSetModeRoi(584, 440, 0, 10);
  const Wire w = Take();
  const Wire head(w.begin(), w.begin() + std::min<size_t>(w.size(), 14));
  EXPECT_EQ(head, (Wire{S(0x020E, 0x8D), S(0x020F, 0), S(0x0210, 0xB8), S(0x0211, 1), B(0xA200, 146), B(0xA400, 440),
                        B(0xA600, 2), B(0xA800, 9), B(0xE800, 1), B(0x5A00, 0x0901), B(0x5C00, 880), B(0x5E00, 0),
                        B(0xE800, 0), B(0xB600, 0)}));
  EXPECT_EQ(dc->frameHeight(), 440);

  // V4, resolution 2, 988 rows: the sensor counts 2 x 988 + 4.
  MakeV4();
  v4->resolution = 2;
  v4->bSetModeRoi(1024, 988, 64, 0);
  const Wire w4 = Take();
  const Wire head4(w4.begin(), w4.begin() + std::min<size_t>(w4.size(), 8));
  EXPECT_EQ(head4, (Wire{ST(0x020E, 51), ST(0x020F, 0), ST(0x0210, 0xBC), ST(0x0211, 7), T(0x0800, 256), T(0x0900, 988),
                         T(0x0A00, 25), T(0x0B00, 11)}));
  EXPECT_EQ(v4->regionWidth(), 1024u);
  EXPECT_EQ(v4->frameHeight(), 988u);
}

// A single software trigger longer than 5 s runs the long sequence; the next trigger
// ends it with the end pulse on the first bridge, and starts with the gate closed on V4.
TEST_F(TavoD, LongSingleExposureRunsItsOwnSequence) {
  MakeDC();
  dc->exposureMin = 6000000;
  ASSERT_EQ(dc->bTrigger(1), kOk);
  EXPECT_EQ(Take(), (Wire{S(0x0202, 0xA1), B(0xE600, 0), B(0x0A00, 0), B(0x0A00, 1), B(0x0A00, 0), B(0xE600, 1), kFlush,
                          S(0x0202, 0xA5), B(0xB600, 1), B(0xE800, 1), B(0xE800, 0), B(0x0A00, 1), S(0x0200, 6),
                          B(0xB600, 1)}));
  EXPECT_TRUE(dc->longExposurePending());
  ASSERT_EQ(dc->bTrigger(3), kOk);
  EXPECT_EQ(Take(), (Wire{B(0xB600, 0), S(0x0202, 0xA1), S(0x0200, 4), B(0x0A00, 0), kFlush, B(0xE800, 1), B(0xE800, 0),
                          B(0x0A00, 3), B(0xB800, 1), B(0xB800, 0)}));
  EXPECT_FALSE(dc->longExposurePending());
  // Video needs no end pulse.
  ASSERT_EQ(dc->bTrigger(0xFFFF), kOk);
  EXPECT_FALSE(Has(Take(), B(0xB800, 1)));

  MakeV4();
  v4->exposureMin = 6000000;
  ASSERT_EQ(v4->bTrigger(1), kOk);
  EXPECT_EQ(Take(), (Wire{S(0x0202, 0xA1), S(0x0200, 4), B(0x0100, 0), B(0x0100, 1), B(0x0100, 0), S(0x0202, 0xA5),
                          B(0x1F03, 1), B(0xB200, 1), kFlush, B(0xB200, 0), B(0x0100, 1), S(0x0200, 6), B(0x1F03, 1)}));
  ASSERT_EQ(v4->bTrigger(3), kOk);
  EXPECT_EQ(Take(), (Wire{B(0x1F03, 0), S(0x0202, 0xA1), S(0x0200, 4), B(0x0100, 0), B(0xB200, 1), kFlush, B(0xB200, 0),
                          B(0x0100, 3)}));
  // A failing step ends the trigger with its status.
  camera->failRequest(0x0B, LIBUSB_ERROR_IO);
  EXPECT_TRUE(Failed(v4->bTrigger(3)));
  EXPECT_FALSE(Has(Take(), B(0x0100, 3)));
}

// On V4 the frame counter is the start step's: the sensor start leaves it alone, and
// in a trigger mode the start step stops it.
TEST_F(TavoD, V4FrameCounterIsSetByThePreStart) {
  MakeV4();
  v4->setTriggerMode(1);
  ASSERT_EQ(v4->StartSensor(), kOk);
  const Wire start = Take();
  EXPECT_TRUE(std::none_of(start.begin(), start.end(), [](const std::string& e) { return e.rfind("B 0100", 0) == 0; }));
  EXPECT_EQ(start.back(), S(0x0200, 4));
  ASSERT_EQ(v4->bPreStart(), kOk);
  EXPECT_EQ(Take(), (Wire{B(0x0100, 0), B(0xEE00, 1)}));
  v4->setTriggerMode(0);
  ASSERT_EQ(v4->bPreStart(), kOk);
  EXPECT_EQ(Take(), (Wire{B(0x0100, 0xFFFF), B(0xEE00, 1)}));
}

TEST_F(TavoD, OpenReadsTheVersionOnlyOnV4) {
  const auto reads = [this](uint16_t reg) {
    const auto all = camera->requests();
    return std::count_if(all.begin(), all.end(), [reg](const auto& r) { return r.in && r.index == reg; });
  };
  Plug(0x1258);
  dc = std::make_unique<CTavoDC>(id.c_str(), cfg.get(), &model);
  ASSERT_EQ(dc->OpenUSB(), kOk);
  EXPECT_GT(reads(0xFFFF), 0);
  EXPECT_EQ(reads(0xFEFF), 0);

  Plug(0x1473);
  v4 = std::make_unique<CTavoDCV4>(id.c_str(), cfg.get(), &model);
  ASSERT_EQ(v4->OpenUSB(), kOk);
  EXPECT_GT(reads(0xFF00), 0);
  EXPECT_GT(reads(0xFE00), 0);
  EXPECT_EQ(v4->linkByte, kovsim::SimTavoD::kFeatureLevel);
  EXPECT_EQ(v4->deviceVersion(), kovsim::SimTavoD::kVersion);
  EXPECT_EQ(v4->GetCaps() & 1, 1u);
  uint16_t version = 0;
  ASSERT_EQ(v4->GetDeviceVersion(&version), kOk);
  EXPECT_EQ(version, kovsim::SimTavoD::kVersion);
}

// The first bridge's trigger of `count` frames outside the long exposure: the
// counter stops, the path is flushed, then the counter takes the count.
Wire ShortTrigger(uint16_t count) {
  return {B(0xB600, 0), S(0x0202, 0xA1), S(0x0200, 4), B(0x0A00, 0),
          kFlush,       B(0xE800, 1),    B(0xE800, 0), B(0x0A00, count)};
}

TEST_F(TavoD, ConversionGainAndBlackLevelReachTheirRegisters) {
  struct Case {
    const char* name;
    bool v4;
    uint8_t resolution;
    uint8_t format;
    std::function<Status(transport::CUsb&)> call;
    Wire wire;
  };
  constexpr uint8_t kRaw8 = KOVALINDER_PIXELFORMAT_RAW8, kRaw12 = KOVALINDER_PIXELFORMAT_RAW12;
  const Case cases[] = {
      {"low gain",
       false,
       0,
       kRaw8,
       [](transport::CUsb& d) { return d.bSetConversionGain(0); },
       {B(0x0600, 0), S(0x03DE, 0x84), S(0x03DF, 1), S(0x0500, 0), S(0x0502, 0), S(0x050A, 0), S(0x050B, 0),
        S(0x050C, 0), S(0x050D, 0)}},
      // Above resolution 2 the sensor keeps its tables: the bridge flag alone, or nothing on V4.
      {"gain at resolution 3",
       false,
       3,
       kRaw8,
       [](transport::CUsb& d) { return d.bSetConversionGain(1); },
       {B(0x0600, 1)}},
      {"V4 gain at resolution 3", true, 3, kRaw8, [](transport::CUsb& d) { return d.bSetConversionGain(1); }, {}},
      {"V4 high gain",
       true,
       1,
       kRaw8,
       [](transport::CUsb& d) { return d.bSetConversionGain(1); },
       {ST(0x03DE, 0xDA), ST(0x03DF, 0), ST(0x0500, 0x4D), ST(0x0502, 0xAD), ST(0x050A, 0x86), ST(0x050B, 0x10),
        ST(0x050C, 0x0E), ST(0x050D, 0x11)}},
      // 8 bits: sixteen times the level plus 8; wide samples: the level itself.
      {"black 8-bit",
       false,
       0,
       kRaw8,
       [](transport::CUsb& d) { return d.bSetBlackLevel(10); },
       {S(0x024A, 0xA8), S(0x024B, 0)}},
      {"V4 black wide",
       true,
       0,
       kRaw12,
       [](transport::CUsb& d) { return d.bSetBlackLevel(1000); },
       {S(0x024A, 0xE8), S(0x024B, 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.v4)
      MakeV4();
    else
      MakeDC();
    pipeline::PlBase& pl = c.v4 ? static_cast<pipeline::PlBase&>(*v4) : *dc;
    pl.resolution = c.resolution;
    pl.pixelFormat = c.format;
    EXPECT_EQ(c.call(c.v4 ? static_cast<transport::CUsb&>(*v4) : *dc), kOk);
    EXPECT_EQ(Take(), c.wire);
  }
}

// The V4 mode table goes out as one bulk: the sensor's rows of the resolution's
// table, then the bridge's resolution index as its last entry, before the window.
TEST_F(TavoD, V4SensorModeEndsItsTableWithTheResolution) {
  for (const uint8_t resolution : {0, 3, 4}) {
    SCOPED_TRACE(resolution);
    MakeV4();
    v4->resolution = resolution;
    v4->bSetSensorMode();
    const Wire w = Take();
    const auto index = std::find(w.begin(), w.end(), T(0x0400, resolution));
    ASSERT_NE(index, w.end());
    ASSERT_NE(index, w.begin());
    EXPECT_EQ(w.front(), ST(0x0201, resolution == 4 ? 0x0F : resolution == 3 ? 0x0B : 1));
    EXPECT_TRUE(std::all_of(w.begin(), index, [](const std::string& e) { return e.rfind("T 10", 0) == 0; }))
        << "only sensor rows before the index";
  }
}

// A still at another resolution: the counter stopped and the sensor port parked, the
// mode and whole-row window of the still's resolution, its conversion gain, then the
// port back and the counter running; the same on the way back.
TEST_F(TavoD, V4StillResolutionSwitchReprogramsTheModeBetweenCounterStopAndRun) {
  for (const auto& [from, to] : {std::pair<uint8_t, uint8_t>{0, 2}, {2, 0}, {0, 3}}) {
    SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
    MakeV4();
    v4->resolution = from;
    v4->SwitchStill(to, to != 0, false);
    EXPECT_EQ(v4->resolution, to);
    const Wire w = Take();
    ASSERT_GE(w.size(), 4u);
    EXPECT_EQ(Wire(w.begin(), w.begin() + 2), (Wire{B(0x0100, 0), B(0x1000, 1)}));
    EXPECT_EQ(Wire(w.end() - 2, w.end()), (Wire{B(0x1000, 4), B(0x0100, 0xFFFF)}));
    EXPECT_EQ(MissingInOrder(w, {T(0x0400, to), ST(0x020E, 51)}), Wire{});
    // The conversion-gain table (high: the record's default) only at resolutions up
    // to 2, after the window.
    const auto window = std::find(w.begin(), w.end(), ST(0x020E, 51));
    EXPECT_EQ(MissingInOrder(Wire(window, w.end()), {ST(0x03DE, 0xDA), ST(0x050D, 0x11)}).empty(), to <= 2);
  }
}

// The whole start on the first bridge (the pipeline's step before it aside): the
// start tables in order, the mode code and table, the whole-row window with its video
// run, sample width and conversion gain, and the start writes with the video run last.
TEST_F(TavoD, FirstBridgeStartRunsItsStepsInOrder) {
  MakeDC();
  ASSERT_EQ(dc->SensorStart(), kOk);
  const Wire w = Take();
  ASSERT_GT(w.size(), 31u);
  // 21 start entries, then 9, then the mode code and table W.
  EXPECT_EQ(w[0], S(0x0216, 0));
  EXPECT_EQ(w[20], S(0x02EC, 0x95));
  EXPECT_EQ(w[21], S(0x024A, 0));
  EXPECT_EQ(w[29], S(0x0458, 0x12));
  EXPECT_EQ(w[30], B(0x2000, 0));
  EXPECT_EQ(w[31], S(0x0201, 1));
  // 5280 x 3956 at (0, 0): vertical start 51, crop 1320 words from 72 / 4.
  const Wire window = {S(0x020E, 0x33), S(0x020F, 0),  S(0x0210, 0x74), S(0x0211, 0x0F), B(0xA200, 1320),
                       B(0xA400, 3956), B(0xA600, 18), B(0xA800, 0x17), B(0xE800, 1)};
  const Wire gain = {B(0x0200, 0), B(0x0600, 1), S(0x03DE, 0xDA), S(0x050D, 0x11)};
  EXPECT_EQ(MissingInOrder(w, Join({window, ShortTrigger(0xFFFF), gain})), Wire{});
  const Wire tail = Join({{B(0x0800, 0), S(0x0200, 4), B(0xEE00, 1)}, ShortTrigger(0xFFFF)});
  EXPECT_EQ(Wire(w.end() - static_cast<std::ptrdiff_t>(tail.size()), w.end()), tail);

  // In a trigger mode neither the window nor the start runs the counter.
  MakeDC();
  dc->setTriggerMode(1);
  ASSERT_EQ(dc->SensorStart(), kOk);
  const Wire triggered = Take();
  EXPECT_FALSE(Has(triggered, B(0x0A00, 0xFFFF)));
  EXPECT_EQ(Wire(triggered.end() - 3, triggered.end()), (Wire{B(0x0800, 0), S(0x0200, 4), B(0xEE00, 1)}));
}

// Every stream stop also switches the fan, and with it the cooler, off.
TEST_F(TavoD, FirstBridgeStopSwitchesTheCoolerAndFanOff) {
  MakeDC();
  ASSERT_EQ(dc->StopSensor(), kOk);
  EXPECT_EQ(Take(), (Wire{B(0x0A00, 0), S(0x0200, 1), B(0x2700, 0), B(0xE000, 0), B(0xF000, 0)}));
}

// A new trigger mode stops the counter (or runs it for video), then flushes the path.
TEST_F(TavoD, FirstBridgeTriggerModeSwitchStopsOrRunsTheCounterThenFlushes) {
  MakeDC();
  dc->setTriggerMode(1);
  dc->OnTriggerMode(0);
  EXPECT_EQ(Take(), Join({ShortTrigger(0), {kFlush}}));
  dc->setTriggerMode(0);
  dc->OnTriggerMode(1);
  EXPECT_EQ(Take(), Join({ShortTrigger(0xFFFF), {kFlush}}));
}

// A depth change while streaming stops the counter, switches the sample width and
// programs the kept region again with the wide transfer counts; in video mode the
// counter runs again at the end.
TEST_F(TavoD, FirstBridgeReconfigureKeepsTheRegionAndRunsAgain) {
  // 432 x 300 at (96, 60): vertical start 111, crop from (96 + 72) / 4; wide lines
  // of 864 bytes are one block of 512 and 44 parts, so two blocks a row.
  const Wire window = {S(0x020E, 0x6F), S(0x020F, 0),  S(0x0210, 0x2C), S(0x0211, 1), B(0xA200, 108),
                       B(0xA400, 300),  B(0xA600, 42), B(0xA800, 0x17), B(0xE800, 1), B(0x5A00, 0x2C01),
                       B(0x5C00, 600),  B(0x5E00, 0),  B(0xE800, 0)};
  for (const uint8_t mode : {0, 1}) {
    SCOPED_TRACE(mode ? "trigger mode" : "video");
    MakeDC();
    dc->setTriggerMode(mode);
    dc->bSetModeRoi(432, 300, 96, 60);
    camera->clearRequests();
    dc->pixelFormat = KOVALINDER_PIXELFORMAT_RAW12;
    // Without a pipeline object the speed step sends the line length alone.
    EXPECT_EQ(dc->bReconfigure(true), kOk);
    const Wire w = Take();
    const Wire head = Join({ShortTrigger(0), {B(0x0200, 1)}, window, mode ? Wire{} : ShortTrigger(0xFFFF)});
    ASSERT_GE(w.size(), head.size());
    EXPECT_EQ(Wire(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
    if (mode) {
      EXPECT_FALSE(Has(w, B(0x0A00, 0xFFFF)));
    } else {
      const Wire run = ShortTrigger(0xFFFF);
      EXPECT_EQ(Wire(w.end() - static_cast<std::ptrdiff_t>(run.size()), w.end()), run) << "the video run comes last";
    }
  }
}

// Each request of the first bridge's start and depth change is struck in turn. The
// start ends at a failure before its run writes and answers it, so the bridge is never
// started; the depth change answers it too, and since it stopped the counter first,
// in video mode the counter runs again after it.
TEST_F(TavoD, FirstBridgeStartAndDepthChangeAnswerTheirFirstFailure) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::function<Status()> call;
    Wire unstruck;  // the clean run's last requests, which are not struck
    std::function<void(const Wire&)> check;
  };
  const Wire run = ShortTrigger(0xFFFF);
  const Case cases[] = {
      {"start", [&] { MakeDC(); }, [&] { return dc->SensorStart(); },
       Join({{B(0x0800, 0), S(0x0200, 4), B(0xEE00, 1)}, run}),
       [&](const Wire& w) { EXPECT_FALSE(Has(w, B(0xEE00, 1))) << "a failed start started the bridge"; }},
      {"depth change",
       [&] {
         MakeDC();
         dc->bSetModeRoi(432, 300, 96, 60);
         camera->clearRequests();
         dc->pixelFormat = KOVALINDER_PIXELFORMAT_RAW12;
       },
       [&] { return dc->bReconfigure(true); }, run,
       [&](const Wire& w) {
         ASSERT_GE(w.size(), run.size());
         EXPECT_EQ(Wire(w.end() - static_cast<std::ptrdiff_t>(run.size()), w.end()), run) << "the counter runs again";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    kovsim::CountRequests();
    ASSERT_EQ(c.call(), kOk);
    const uint64_t n = kovsim::RequestsCounted();
    const Wire clean = Take();
    ASSERT_GT(clean.size(), c.unstruck.size());
    ASSERT_EQ(Wire(clean.end() - static_cast<std::ptrdiff_t>(c.unstruck.size()), clean.end()), c.unstruck);
    for (uint64_t k = 1; k + c.unstruck.size() <= n; ++k) {
      SCOPED_TRACE("request " + std::to_string(k) + " of " + std::to_string(n));
      c.prepare();
      kovsim::CountRequests(k);
      const Status status = c.call();
      ASSERT_TRUE(kovsim::Struck());
      kovsim::CountRequests();
      EXPECT_TRUE(Failed(status));
      c.check(Take());
    }
  }
}

// On V4 a depth change goes inside the path's hold: hold, flush, the sample width, the
// speed step for the new frame memory, and the hold released last.
// The V4 start's mode table, window, exposure, gain and conversion-gain writes count
// as much as its last sensor write: each failed one is answered.
TEST_F(TavoD, V4StartAnswersEveryFailedRequest) {
  testing::ExpectEveryFailedRequestAnswered(
      [&] {
        MakeV4();
        testing::AttachEngine(*v4, model);
      },
      [&] { return v4->SensorStart(); });
}

TEST_F(TavoD, V4ReconfigureHoldsThePathAroundTheChange) {
  MakeV4();
  v4->pixelFormat = KOVALINDER_PIXELFORMAT_RAW12;
  v4->bReconfigure(true);  // the speed step fails without a pipeline object
  const Wire w = Take();
  ASSERT_GT(w.size(), 4u);
  EXPECT_EQ(Wire(w.begin(), w.begin() + 3), (Wire{B(0xB200, 1), kFlush, B(0x0200, 1)}));
  EXPECT_EQ(w.back(), B(0xB200, 0));
}

// A write that fails is answered even where later writes of the sequence succeed,
// and the later writes still go out.
TEST_F(TavoD, FailedWritesAreAnsweredNotHidden) {
  struct Case {
    const char* name;
    bool v4;
    std::function<Status(CTavoDC*, CTavoDCV4*)> call;
    std::string last;  // the sequence's last request, which still goes out (none: one request)
  };
  const Case cases[] = {
      {"cooler on", false, [](CTavoDC* dc, CTavoDCV4*) { return dc->bSetTEC(1); }, B(0x2700, 1)},
      {"cooler off", false, [](CTavoDC* dc, CTavoDCV4*) { return dc->bSetTEC(0); }, B(0xF000, 0)},
      {"conversion gain", false, [](CTavoDC* dc, CTavoDCV4*) { return dc->bSetConversionGain(1); }, S(0x050D, 0x11)},
      {"exposure", false, [](CTavoDC* dc, CTavoDCV4*) { return dc->bSetExpoTime(10000); }, B(0x5000, 3990)},
      {"V4 cooler on", true, [](CTavoDC*, CTavoDCV4* v4) { return v4->bSetTEC(1); }, B(0x4200, 1)},
      {"V4 heater off", true, [](CTavoDC*, CTavoDCV4* v4) { return v4->bSetHeat(0); }, {}},
      {"V4 stop", true, [](CTavoDC*, CTavoDCV4* v4) { return v4->StopSensor(); }, {}},
      {"stop", false, [](CTavoDC* dc, CTavoDCV4*) { return dc->StopSensor(); }, B(0xF000, 0)},
      {"V4 reconfigure", true, [](CTavoDC*, CTavoDCV4* v4) { return v4->bReconfigure(false); }, B(0xB200, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.v4)
      MakeV4();
    else
      MakeDC();
    camera->failRequest(0x0B, LIBUSB_ERROR_IO);
    EXPECT_TRUE(Failed(c.call(dc.get(), v4.get())));
    const Wire w = Requests();
    if (!c.last.empty()) {
      ASSERT_FALSE(w.empty());
      EXPECT_EQ(w.back(), c.last);
    }
  }
}

// The first bridge's flush holds the frame-path pulse around the transfer's flush and
// ends at the first request that fails, answering it. A struck request never reaches
// the camera, so the wire holds only the steps before it.
TEST_F(TavoD, FlushAnswersTheStepThatFailsAndEndsThere) {
  struct Case {
    uint64_t strike;  // the request that fails, 1 the first; 0 none
    Wire wire;
  };
  const Case cases[] = {
      {0, {B(0xE800, 1), kFlush, B(0xE800, 0)}},
      {1, {}},
      {2, {B(0xE800, 1)}},
      {3, {B(0xE800, 1), kFlush}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strike);
    MakeDC();
    kovsim::CountRequests(c.strike);
    const Status status = dc->bFlush();
    EXPECT_EQ(kovsim::Struck(), c.strike != 0);
    kovsim::CountRequests();
    EXPECT_EQ(Failed(status), c.strike != 0);
    EXPECT_EQ(Requests(), c.wire);
  }
}

TEST_F(TavoD, TemperatureIsReadAndTheCoolerMovesIt) {
  MakeV4();
  int16_t before = 0;
  ASSERT_EQ(v4->bGetTemperature(&before), kOk);
  EXPECT_EQ(before, 215);
  ASSERT_EQ(v4->bSetTecTarget(-100), kOk);
  ASSERT_EQ(v4->bSetTEC(1), kOk);
  int16_t after = 0;
  ASSERT_EQ(v4->bGetTemperature(&after), kOk);
  EXPECT_LT(after, before);
}

}  // namespace
}  // namespace kov::models
