// The TavoB driver over the simulated camera: the board-id poll, the register values
// of exposure, gain, speed and window worked out from their formulas, region
// alignment, the V3 trailer and block counts, the long exposure with its footer, and
// the siblings' small differences.
#include "models/tavob.h"

#include <gtest/gtest.h>
#include <kovsim/sim.h>
#include <kovsim/tavob.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/flags.h"
#include "device/impl_usb.h"
#include "models/sim_unit_fixture.h"
#include "models/tavob_model.h"

namespace kov::models {
namespace {

using models::testing::InstantClock;
using namespace testing;
using transport::Region;

constexpr uint8_t kRaw8 = KOVALINDER_PIXELFORMAT_RAW8;
constexpr uint8_t kRaw12 = KOVALINDER_PIXELFORMAT_RAW12;

struct Product {
  const char* code;
  uint64_t flag;
  uint16_t id;
};
constexpr Product kFirstMono{"TavoBM", kTavoBMonoUsb3, 0x106D};
constexpr Product kFirstMonoUsb2{"TavoBM", kTavoBMonoUsb2, 0x1076};
constexpr Product kV3Mono{"TavoBMV3", kTavoBMonoV3Usb3, 0x11F6};
constexpr Product kV3Colour{"TavoBCV3", kTavoBColourV3Usb3, 0x11EA};
constexpr Product kV3ColourUsb2{"TavoBCV3", kTavoBColourV3Usb2, 0x11EB};

class TavoB : public ::testing::Test {
 protected:
  void SetUp() override { clock::SetSourceForTest(&clock_); }
  void TearDown() override {
    unit.reset();
    cfg.reset();
    kovsim::UnplugAll();
    clock::SetSourceForTest(nullptr);
  }

  void Make(const Product& p) {
    unit.reset();
    kovsim::UnplugAll();
    model = TavoBModel(p.code, p.flag, p.id);
    camera = testing::PlugCamera<kovsim::SimTavoB>(p.id);
    ASSERT_TRUE(camera);
    const std::string id = testing::UsbId(p.id);
    cfg = std::make_unique<Implcfg>(model, "");
    unit = std::make_unique<CTavoB>(id.c_str(), cfg.get(), &model);
  }

  // Opened and ready for sensor writes, as the first start-up step leaves it.
  void Open(const Product& p) {
    Make(p);
    ASSERT_EQ(unit->OpenUSB(), kOk);
    unit->openStatus = kOk;
    unit->deviceReady = 1;
    camera->clearRequests();
  }

  std::vector<std::string> Wire() const { return TavoBWire(*camera); }
  int Reads(uint16_t reg) const { return models::testing::RegisterReads(*camera, reg); }

  InstantClock clock_;
  Model model;
  std::shared_ptr<kovsim::SimTavoB> camera;
  std::unique_ptr<Implcfg> cfg;
  std::unique_ptr<CTavoB> unit;
};

TEST_F(TavoB, OpensAtTheFirstReadAndPollsEvery30MsForThreeSeconds) {
  Make(kFirstMono);
  uint64_t before = clock::NowMillis();
  ASSERT_EQ(unit->OpenUSB(), kOk);
  EXPECT_EQ(Reads(0xFFFF), 1);
  EXPECT_EQ(Reads(0xFEFF), 0) << "the first board reads its version on demand";
  EXPECT_LT(clock::NowMillis() - before, 30u) << "no poll pause before the first read";

  Make(kFirstMono);
  camera->setRegister(0xFFFF, 0x1234);
  before = clock::NowMillis();
  EXPECT_EQ(unit->OpenUSB(), kDeviceFailure);
  const uint64_t spent = clock::NowMillis() - before;
  EXPECT_GE(spent, 3000u);
  EXPECT_LT(spent, 3040u);
  // A read is two requests 1 ms apart, then a 30 ms pause.
  EXPECT_EQ(Reads(0xFFFF), 98);

  // The V3 board reads its version after the id, and keeps it.
  Make(kV3Mono);
  camera->setDeviceVersion(0x0300);
  ASSERT_EQ(unit->OpenUSB(), kOk);
  EXPECT_EQ(Reads(0xFEFF), 1);
  uint16_t version = 0;
  EXPECT_EQ(unit->GetDeviceVersion(&version), kOk);
  EXPECT_EQ(version, 0x0300);
  EXPECT_EQ(Reads(0xFEFF), 1);
}

// Exposure, gain and speed by their formulas: the requests of one setter call.
TEST_F(TavoB, ExposureGainAndSpeedWriteTheirFormulasValues) {
  struct Case {
    const char* what;
    Product product;
    uint8_t resolution, format;
    std::function<Status(CTavoB&)> call;
    std::vector<std::string> wire;
  };
  const auto speed0 = [](CTavoB& u) { return u.bSetSpeed(0); };
  const auto expo = [speed0](uint32_t t) {
    return [speed0, t](CTavoB& u) {
      speed0(u);  // line length 1980
      return u.bSetExpoTime(t);
    };
  };
  const auto gain = [](uint16_t g) { return [g](CTavoB& u) { return u.bSetExpoGain(g); }; };
  const Case cases[] = {
      // lines = 10000 x 53.539 / 1980 + 0.5 = 270; F = 3506 + 101; S = F - lines.
      {"10 ms",
       kFirstMono,
       0,
       kRaw8,
       expo(10000),
       {B(0x8000, 1980), S(0x56, 0), S(0x57, 3337), B(0x4000, 0), B(0x5000, 3607)}},
      // 27040 lines are past F - 10: the shutter stays at 10 and the frame grows.
      {"1 s",
       kFirstMono,
       0,
       kRaw8,
       expo(1000000),
       {B(0x8000, 1980), S(0x56, 0), S(0x57, 10), B(0x4000, 0), B(0x5000, 27050)}},
      {"1 us",
       kFirstMono,
       0,
       kRaw8,
       expo(1),
       {B(0x8000, 1980), S(0x56, 0), S(0x57, 3606), B(0x4000, 0), B(0x5000, 3607)}},
      // V3: (540000 + 990) / 1980 = 273 lines; F = 3506 + 303.
      {"V3 10 ms",
       kV3Mono,
       0,
       kRaw8,
       expo(10000),
       {B(0x4200, 1980), S(0x56, 0), S(0x57, 3536), B(0x4000, 0), B(0x4100, 3809)}},
      // -9 dB / 0.09375 below 256, clamped to 160; +3 dB at full depth; 6 dB - 9 dB.
      {"gain 100", kFirstMono, 0, kRaw8, gain(100), {S(0x52, 160), S(0x54, 0x100)}},
      {"gain 100 wide", kFirstMono, 0, kRaw12, gain(100), {S(0x52, 288), S(0x54, 0x100)}},
      {"gain 200", kFirstMono, 0, kRaw8, gain(200), {S(0x52, 224), S(0x54, 0x100)}},
      {"gain 10000", kFirstMono, 0, kRaw8, gain(10000), {S(0x52, 576), S(0x54, 0x100)}},
      {"V3 gain 100 wide", kV3Mono, 0, kRaw12, gain(100), {S(0x52, 256), S(0x54, 0x100)}},
      {"V3 gain 100 binned wide", kV3Mono, 1, kRaw12, gain(100), {S(0x52, 160), S(0x54, 0x100)}},
      {"speed 5 slow binned wide",
       kFirstMonoUsb2,
       1,
       kRaw12,
       [](CTavoB& u) { return u.bSetSpeed(5); },
       {B(0x8000, 12880)}},
      {"speed 5 slow full wide",
       kFirstMonoUsb2,
       0,
       kRaw12,
       [](CTavoB& u) { return u.bSetSpeed(5); },
       {B(0x8000, 6440)}},
      {"speed 3 fast binned wide", kFirstMono, 1, kRaw12, [](CTavoB& u) { return u.bSetSpeed(3); }, {B(0x8000, 720)}},
      {"V3 speed 0 slow full wide", kV3ColourUsb2, 0, kRaw12, speed0, {B(0x4200, 47808)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(c.product);
    unit->resolution = c.resolution;
    unit->pixelFormat = c.format;
    EXPECT_EQ(c.call(*unit), kOk);
    EXPECT_EQ(Wire(), c.wire);
  }
  EXPECT_EQ(unit->GetLineLength(), 47808u) << "the chosen line length is kept";
}

TEST_F(TavoB, AFailedWriteIsAnsweredWhileTheRestStillGoOut) {
  Open(kFirstMono);
  // The first half of the shutter write fails; the line length is the starting 6440.
  camera->failRequest(0x0B, LIBUSB_ERROR_IO);
  EXPECT_LT(unit->bSetExpoTime(10000), 0);
  std::vector<std::string> w = Wire();
  ASSERT_GE(w.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(w.end() - 3, w.end()),
            (std::vector<std::string>{S(0x57, 3524), B(0x4000, 0), B(0x5000, 3607)}));
  camera->clearRequests();
  camera->failRequest(0x0B, LIBUSB_ERROR_IO);  // the cooler's enable write
  EXPECT_LT(unit->bSetTEC(0), 0);
  w = Wire();
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.back(), B(0xF000, 0));
}

// The V3 start answers the first failure of its run writes and still sends the rest:
// the transfer gate's failed write no longer hides behind the start's last status.
TEST_F(TavoB, TheV3StartAnswersAFailedRunWriteAndSendsTheRest) {
  Open(kV3Mono);
  ASSERT_EQ(unit->SensorStart(), kOk);
  const auto whole = camera->requests();
  const auto gate = std::find_if(whole.begin(), whole.end(), [](const kovsim::Request& r) {
    return !r.in && r.code == 0x0B && r.index == 0x5200 && r.value == 1;
  });
  ASSERT_NE(gate, whole.end());
  Open(kV3Mono);
  kovsim::CountRequests(static_cast<uint64_t>(gate - whole.begin()) + 1);
  EXPECT_TRUE(Failed(unit->SensorStart()));
  EXPECT_TRUE(kovsim::Struck());
  kovsim::CountRequests();
  const auto struck = camera->requests();
  ASSERT_EQ(struck.size() + 1, whole.size());
  EXPECT_EQ(struck.back().index, whole.back().index) << "the writes after it still go out";
}

// A software trigger that enters the long exposure ends at its first failed request
// and answers it, the hand-over's black level and the exposure and speed steps among
// them: a long frame at another exposure or black level than asked is never started.
// Each request is struck in turn; the sensor's start, the clean run's last request,
// must then stay unsent.
TEST_F(TavoB, ALongExposureTriggerEndsAtItsFirstFailure) {
  for (const Product& p : {kFirstMono, kV3Mono}) {
    SCOPED_TRACE(p.code);
    const auto prepare = [&] {
      Open(p);
      unit->setTriggerMode(1);
      // Without a pipeline object the exposure asked for is the shortest one.
      unit->exposureMin = 6'000'000;
      unit->WriteMode(4640, 3506, 0, 0);  // the region the long window reads
      camera->clearRequests();
    };
    ASSERT_NO_FATAL_FAILURE(prepare());
    kovsim::CountRequests();
    ASSERT_EQ(unit->bTrigger(1), kOk);
    ASSERT_TRUE(unit->longExposure());
    const uint64_t n = kovsim::RequestsCounted();
    const std::vector<std::string> clean = Wire();
    ASSERT_FALSE(clean.empty());
    for (uint64_t k = 1; k <= n; ++k) {
      SCOPED_TRACE("request " + std::to_string(k) + " of " + std::to_string(n));
      ASSERT_NO_FATAL_FAILURE(prepare());
      kovsim::CountRequests(k);
      const Status status = unit->bTrigger(1);
      ASSERT_TRUE(kovsim::Struck());
      kovsim::CountRequests();
      EXPECT_TRUE(Failed(status));
      const std::vector<std::string> wire = Wire();
      EXPECT_EQ(std::find(wire.begin(), wire.end(), clean.back()), wire.end());
    }
  }
}

// The V3 flush holds the transfer path off around the transfer's flush and ends at the
// first request that fails, answering it. A struck request never reaches the camera,
// so the wire holds only the steps before it.
TEST_F(TavoB, TheV3FlushAnswersTheStepThatFailsAndEndsThere) {
  struct Case {
    uint64_t strike;  // the request that fails, 1 the first; 0 none
    std::vector<std::string> wire;
  };
  const Case cases[] = {
      {0, {B(0x5200, 0), "flush", B(0x5200, 1)}},
      {1, {}},
      {2, {B(0x5200, 0)}},
      {3, {B(0x5200, 0), "flush"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.strike);
    Open(kV3Mono);
    kovsim::CountRequests(c.strike);
    const Status status = unit->bFlush();
    EXPECT_EQ(kovsim::Struck(), c.strike != 0);
    kovsim::CountRequests();
    EXPECT_EQ(Failed(status), c.strike != 0);
    EXPECT_EQ(Wire(), c.wire);
  }
}

// Away from full resolution the first board's depth change stops the stream, sets the
// sample width, sends the speed again and runs; the full-resolution reset stays out.
TEST_F(TavoB, AFirstBoardDepthChangeAtABinnedResolutionOnlyResendsTheSpeed) {
  Open(kFirstMono);
  unit->resolution = 1;
  unit->pixelFormat = kRaw12;
  unit->speed = 3;
  unit->bReconfigure(true);
  EXPECT_EQ(Wire(), (std::vector<std::string>{B(0x0200, 1), B(0x8000, 720)}));
  std::vector<uint16_t> states;
  for (const auto& r : camera->requests())
    if (r.code == 0x01 && !r.in) states.push_back(r.value);
  EXPECT_EQ(states, (std::vector<uint16_t>{0, 3}));
}

// A depth change while streaming: at full resolution it resets the sensor's mode
// around the run commands (the first board stops the stream state, clears the bridge's
// long-exposure register unscrambled and pulses its mode lines, runs, stops and runs
// again, then sets the sample width and the speed and runs the stream state; the V3
// board holds its transfer path instead); away from it the V3 board only writes the
// window again. Only video mode ends with the counter running.
TEST_F(TavoB, ADepthChangeResetsTheModeAtFullResolutionAndRunsOnlyInVideo) {
  const std::vector<std::string> prepare = {B(0x0A00, 0), B(0xB600, 0), B(0xE600, 1), B(0x1200, 5)};
  struct Case {
    Product product;
    uint8_t resolution, triggerMode;
    std::vector<std::string> wire;  // in this order, others between them
    std::string last;
    long runs;  // run commands' counter writes
  };
  const std::vector<std::string> firstReset = {B(0xE600, 1),     B(0x2400, 1),     B(0x2800, 1),    B(0x1200, 4),
                                               S(0x2D, 0x1041),  S(0x1CC, 0),      S(0x2CC, 0),     B(0x0200, 1),
                                               B(0xA200, 0x244), B(0xA400, 0xDC6), B(0xA600, 0x0A), B(0xA800, 26)};
  const std::vector<std::string> v3Reset = {B(0x0A00, 0),     "flush",      B(0x5200, 0),    B(0x0200, 1), B(0xB600, 0),
                                            B(0xE600, 1),     B(0x1200, 4), S(0x2D, 0x1041), S(0x1CC, 0),  S(0x2CC, 0),
                                            B(0xA200, 0x488), B(0x5200, 1), "flush",         B(0x5200, 1)};
  const Case cases[] = {
      {kFirstMono, 0, 0,
       Join({firstReset,
             prepare,
             {B(0x0A00, 0xFFFF)},
             prepare,
             {B(0x0A00, 0), "flush"},
             prepare,
             {B(0x0A00, 0xFFFF), B(0x0200, 1)}}),
       B(0x8000, 1320), 4},
      // In a trigger mode the stream is left stopped: no last run command.
      {kFirstMono, 0, 1,
       Join({firstReset, prepare, {B(0x0A00, 0xFFFF)}, prepare, {B(0x0A00, 0), "flush", B(0x0200, 1)}}),
       B(0x8000, 1320), 2},
      {kV3Mono, 0, 0, v3Reset, B(0x0A00, 0xFFFF), 1},
      {kV3Mono, 0, 1, v3Reset, B(0x5200, 1), 0},
      // Away from full resolution the V3 board writes the window and runs.
      {kV3Mono, 1, 0,
       Join({{B(0x0A00, 0), "flush", B(0x5200, 0), B(0x0200, 1), B(0xA200, 0x240), B(0x5200, 1)},
             prepare,
             {B(0x0A00, 0xFFFF)}}),
       B(0x0A00, 0xFFFF), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.product.code) + " at " + std::to_string(c.resolution) +
                 (c.triggerMode ? " in a trigger mode" : " in video"));
    Open(c.product);
    unit->speed = 3;
    unit->resolution = c.resolution;
    unit->setTriggerMode(c.triggerMode);
    unit->WriteMode(kTavoBRows[c.resolution].width, kTavoBRows[c.resolution].height, 0, 0);
    camera->clearRequests();
    unit->pixelFormat = kRaw12;
    unit->bReconfigure(true);
    const std::vector<std::string> w = Wire();
    EXPECT_EQ(MissingInOrder(w, c.wire), std::vector<std::string>{});
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back(), c.last);
    EXPECT_EQ(std::count(w.begin(), w.end(), B(0x0A00, 0xFFFF)), c.runs);
    if (c.resolution != 0) {
      EXPECT_EQ(std::find(w.begin(), w.end(), B(0x1200, 4)), w.end()) << "the mode reset is the full resolution's";
    }
    // The first board brackets it with the stream state and clears 0xB600 unscrambled.
    std::vector<std::string> plain;
    for (const auto& r : camera->requests()) {
      if (r.code == 0x01 && !r.in) plain.push_back("stream " + std::to_string(r.value));
      if (r.code == 0x0D && !r.in) plain.push_back(Text("raw %04x=%04x", r.index, r.value));
    }
    EXPECT_EQ(plain, c.product.id == kFirstMono.id ? (std::vector<std::string>{"stream 0", "raw b600=0000", "stream 3"})
                                                   : std::vector<std::string>{});
  }
}

// A trigger-mode change stops the counter (or runs it for video), then stops the stream.
TEST_F(TavoB, ATriggerModeChangeStopsOrRunsTheCounterThenTheStream) {
  for (const Product& p : {kFirstMono, kV3Mono}) {
    for (const uint8_t mode : {0, 1}) {
      SCOPED_TRACE(std::string(p.code) + (mode ? " to trigger" : " to video"));
      Open(p);
      unit->WriteMode(4640, 3506, 0, 0);
      unit->setTriggerMode(mode);
      camera->clearRequests();
      unit->OnTriggerMode(mode ? 0 : 1);
      const std::vector<std::string> w = Wire();
      ASSERT_GE(w.size(), 5u);
      EXPECT_EQ(std::vector<std::string>(w.begin(), w.begin() + 4),
                (std::vector<std::string>{B(0x0A00, 0), B(0xB600, 0), B(0xE600, 1), B(0x1200, 5)}));
      EXPECT_EQ(w.back(), "flush");
      const auto runs = std::count(w.begin(), w.end(), B(0x0A00, 0xFFFF));
      EXPECT_EQ(runs, mode ? 0 : p.id == kV3Mono.id ? 1 : 2);
    }
  }
}

// The operations the first board leaves to the transport and the device base, and the
// V3 board's own real-time switch.
TEST_F(TavoB, TheFirstBoardKeepsTheBaseOperationsAndTheV3BoardHasItsOwnRealTimeSwitch) {
  struct Case {
    const char* what;
    Product product;
    uint8_t triggerMode;
    std::function<Status(CTavoB&)> call;
    Status result;
    std::vector<std::string> wire;
  };
  const Case cases[] = {
      {"real time", kFirstMono, 0, [](CTavoB& u) { return u.bSetDdrRealtime(1); }, kOk, {B(0xB000, 1)}},
      {"heater", kFirstMono, 0, [](CTavoB& u) { return u.bSetHeat(1); }, kNotImplemented, {}},
      {"conversion gain", kFirstMono, 0, [](CTavoB& u) { return u.bSetConversionGain(1); }, kNotImplemented, {}},
      {"flush", kFirstMono, 0, [](CTavoB& u) { return u.bFlush(); }, kOk, {B(0xB200, 1), "flush", B(0xB200, 0)}},
      {"reload in video", kFirstMono, 0, [](CTavoB& u) { return u.bReload(); }, kOk, {B(0xB400, 0)}},
      {"reload in a trigger mode",
       kFirstMono,
       1,
       [](CTavoB& u) { return u.bReload(); },
       kOk,
       {B(0xB400, 0), B(0xB400, 1)}},
      {"fan on", kFirstMono, 0, [](CTavoB& u) { return u.bSetFan(1); }, kOk, {B(0xB000, 0)}},
      {"fan off",
       kFirstMono,
       0,
       [](CTavoB& u) { return u.bSetFan(0); },
       kOk,
       {B(0x2700, 0), B(0xE000, 0), B(0xF000, 0)}},
      {"V3 real time", kV3Mono, 0, [](CTavoB& u) { return u.bSetDdrRealtime(1); }, kOk, {B(0x5100, 1)}},
      {"V3 reload in video", kV3Mono, 0, [](CTavoB& u) { return u.bReload(); }, kOk, {B(0x5F00, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(c.product);
    unit->setTriggerMode(c.triggerMode);
    EXPECT_EQ(c.call(*unit), c.result);
    EXPECT_EQ(Wire(), c.wire);
  }
}

// A single trigger of a long exposure at the binned resolution, request by request as
// each board wants it: the long window, the sensor held at a short exposure with the
// long line length, the exposure sent, the sensor hand-over and the exposure start.
// The next long trigger starts at the hand-over; a short one leaves the mode.
TEST_F(TavoB, ALongExposureAtTheBinnedResolutionRunsEachBoardsSequence) {
  struct Case {
    Product product;
    std::vector<std::string> enter;  // in this order, others between them
  };
  const std::vector<std::string> start = {S(0x06, 0x73FF), S(0x11, 0x3C42), S(0x1C, 0),
                                          S(0x00, 0),      S(0xD600, 0x10), S(0x05, 0x1000)};
  const Case cases[] = {
      {kFirstMono,
       Join({{B(0x0200, 0),   B(0xA200, 0x180), B(0xA400, 0x6EA), B(0xA600, 0x11), B(0xA800, 3),    B(0x1200, 5),
              B(0x8000, 600), B(0xB600, 0),     B(0xE600, 0),     S(0x0A, 1),      B(0x0A00, 0),    B(0x0A00, 1),
              B(0x0A00, 0),   B(0xE600, 1),     B(0xB600, 1),     S(0x1DC, 0x20),  S(0x1DD, 0xDE4), S(0x1CC, 0),
              S(0x0A, 1),     B(0x0A00, 0),     S(0x60, 0x11),    B(0x0A00, 1)},
             start})},
      {kV3Mono, Join({{B(0x0200, 0),   B(0xA200, 0x240),       B(0xA400, 0x6EA),    B(0xA600, 0x0F), B(0xA800, 1),
                       B(0x5200, 0),   B(0x5A00, 4 | 32 << 8), B(0x5C00, 1770 * 5), B(0x5E00, 0),    B(0x5200, 1),
                       B(0x1200, 5),   B(0x4200, 600),         B(0xB600, 0),        B(0xE600, 0),    S(0x0A, 1),
                       B(0x0A00, 0),   B(0x0A00, 1),           B(0x0A00, 0),        B(0xE600, 1),    B(0xB600, 1),
                       S(0x1DC, 0x20), S(0x1DD, 0xDE4),        S(0x0A, 1),          B(0x0A00, 0),    S(0x60, 0x11),
                       B(0x0A00, 1)},
                      start})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product.code);
    Open(c.product);
    unit->resolution = 1;
    unit->WriteMode(2304, 1750, 0, 0);
    unit->setTriggerMode(1);
    unit->exposureMin = 6'000'000;  // the current exposure without a pipeline object
    camera->clearRequests();
    ASSERT_EQ(unit->bTrigger(1), kOk);
    std::vector<std::string> w = Wire();
    EXPECT_EQ(MissingInOrder(w, c.enter), std::vector<std::string>{});
    EXPECT_EQ(w.back(), S(0x05, 0x1000));
    EXPECT_TRUE(unit->longExposure());
    if (c.product.id == kV3Mono.id) {
      EXPECT_EQ(std::count(w.begin(), w.end(), S(0x1CC, 0)), 1) << "only the black-level push";
    }
    // Already in the mode: the hand-over first.
    camera->clearRequests();
    ASSERT_EQ(unit->bTrigger(1), kOk);
    w = Wire();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.front(), B(0x1200, 5));
    EXPECT_EQ(std::find(w.begin(), w.end(), B(0xA800, c.product.id == kV3Mono.id ? 1 : 3)), w.end());
    // A short exposure leaves the mode through the hand-over and the normal window.
    unit->exposureMin = 100'000;
    camera->clearRequests();
    ASSERT_EQ(unit->bTrigger(1), kOk);
    w = Wire();
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.front(), B(0x1200, 5));
    EXPECT_NE(std::find(w.begin(), w.end(), B(0xA800, c.product.id == kV3Mono.id ? 0x0E : 0x10)), w.end());
    EXPECT_EQ(w.back(), B(0x0A00, 1));
    EXPECT_FALSE(unit->longExposure());
  }
}

// The sensor start of each resolution: the mode code, the mode, the whole row of the
// resolution as the window.
TEST_F(TavoB, TheStartProgramsTheModeAndWholeRowOfItsResolution) {
  struct Case {
    Product product;
    uint8_t resolution, format;
    std::vector<std::string> wire;  // in this order
  };
  const Case cases[] = {
      {kFirstMono, 0, kRaw8, {B(0x2000, 0), B(0x1200, 1), B(0x0200, 0), S(0x218, 3534), B(0xA200, 580)}},
      {kFirstMono, 0, kRaw12, {B(0x2000, 0), B(0x1200, 4), B(0x0200, 1), B(0xA200, 0x244), B(0xA400, 0xDC6)}},
      {kFirstMono, 1, kRaw8, {B(0x2000, 1), B(0x1200, 2), B(0xA200, 0x180), B(0xA400, 0x6EA), B(0xA800, 0x10)}},
      {kFirstMono, 2, kRaw8, {B(0x2000, 2), B(0x1200, 3), B(0xA200, 0x100), B(0xA400, 0x49C), B(0xA800, 0x10)}},
      {kV3Mono, 0, kRaw12, {B(0x5200, 0), B(0x2000, 0), B(0x1200, 4), B(0xA200, 0x488), B(0xA800, 0x16)}},
      {kV3Mono, 2, kRaw8, {B(0x5200, 0), B(0x2000, 2), B(0x1200, 3), B(0xA200, 0x180), B(0xA800, 0x0E)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.product.code) + " " + std::to_string(c.resolution));
    Open(c.product);
    unit->resolution = c.resolution;
    unit->pixelFormat = c.format;
    unit->SensorStart();  // without a pipeline object the speed step answers unexpected
    EXPECT_EQ(MissingInOrder(Wire(), c.wire), std::vector<std::string>{});
  }
}

// The black level that the run and stop commands push is the front's, in the bits of
// the current format, as the sensor takes it at that depth and resolution.
TEST_F(TavoB, TheRunCommandsPushTheBlackLevelInTheFormatsBits) {
  struct Case {
    uint8_t resolution, format;
    uint16_t sensor;
  };
  // 160 at 12 bits: 10 at 8 bits, sent four times over; at 12 bits as it is at full
  // resolution and a quarter of it binned.
  for (const Case& c : {Case{0, kRaw8, 40}, Case{0, kRaw12, 160}, Case{1, kRaw12, 40}}) {
    SCOPED_TRACE(std::to_string(c.resolution) + (c.format == kRaw8 ? " 8-bit" : " wide"));
    Open(kFirstMono);
    unit->resolution = c.resolution;
    unit->pixelFormat = c.format;
    unit->blackLevel = 160;
    ASSERT_EQ(unit->bTrigger(0), kOk);
    const std::vector<std::string> w = Wire();
    EXPECT_EQ(MissingInOrder(w, {S(0x1CC, c.sensor), S(0x2CC, c.sensor)}), std::vector<std::string>{});
  }
}

// A stop whose stop command fails at its first write still parks the sensor, and
// answers the failure.
TEST_F(TavoB, AStopWhoseStopCommandFailsStillParksTheSensor) {
  for (const Product& p : {kFirstMono, kV3Mono}) {
    SCOPED_TRACE(p.code);
    Open(p);
    unit->WriteMode(4640, 3506, 0, 0);
    camera->clearRequests();
    kovsim::CountRequests(1);
    EXPECT_TRUE(Failed(unit->SensorStop()));
    EXPECT_TRUE(kovsim::Struck());
    kovsim::CountRequests();
    EXPECT_EQ(Wire(), (std::vector<std::string>{S(0x00, 0)}));
  }
}

TEST_F(TavoB, RegionsAlignToTheBridgeGrid) {
  Open(kFirstMono);
  const struct {
    Region in, out;
  } full[] = {
      {{10, 11, 100, 101}, {0, 10, 240, 250}},
      // Widened to the left, where there is room.
      {{4500, 0, 4632, 3506}, {4392, 0, 4632, 3506}},
      // The bridge reads whole columns of 24: the last one reaches past the frame's edge.
      {{4320, 100, 4640, 500}, {4320, 100, 4656, 500}},
      {{0, 0, 0, 0}, {0, 0, 4640, 3506}},
  };
  for (const auto& c : full) EXPECT_EQ(unit->RoiAlign(c.in), c.out);
  // The buffers hold the widest aligned window with the bridge's extra rows at 8 bits,
  // and the whole frame with them at wide samples, each with the longest trailer.
  const Region widest = unit->RoiAlign({0, 0, 4640, 3506});
  EXPECT_EQ(widest.right, 4656u);
  EXPECT_GE(unit->LargestFrameBytes(), size_t{widest.right} * (3506 + 20) + 68);
  EXPECT_GE(unit->LargestFrameBytes(), size_t{4640} * (3506 + 20) * 2 + 68);
  unit->pixelFormat = kRaw12;
  EXPECT_EQ(unit->RoiAlign({96, 60, 576, 360}), (Region{0, 0, 4640, 3506})) << "wide samples read the whole frame";
  unit->pixelFormat = kRaw8;
  unit->resolution = 1;
  EXPECT_EQ(unit->RoiAlign({96, 60, 576, 360}), (Region{0, 0, 2304, 1750}));
}

TEST_F(TavoB, TheV3WindowCountsItsTransferBlocks) {
  Open(kV3Mono);
  unit->WriteMode(4640, 3506, 0, 0);
  const std::vector<std::string> w = Wire();
  // 4640 bytes a line: 9 blocks of 512 and 4 words of 8; 3526 lines of 10 blocks.
  for (const auto& want :
       {B(0xA200, 1160), B(0xA400, 3526), B(0xA600, 13), B(0xA800, 20), S(0x2DC, 35), S(0x2DD, 3506 + 50),
        S(0x209, 3506 + 80), B(0x5A00, 9 | 4 << 8), B(0x5C00, 35260), B(0x5E00, 0)})
    EXPECT_NE(std::find(w.begin(), w.end(), want), w.end()) << want;
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ(w.back(), B(0x0A00, 0)) << "the window step ends with the frames stopped";

  camera->clearRequests();
  unit->pixelFormat = kRaw12;
  unit->WriteMode(4640, 3506, 0, 0);
  const std::vector<std::string> wide = Wire();
  // 9280 bytes: 18 blocks and 8 words; 3526 x 19 = 66994 = 0x1 0x05B2.
  for (const auto& want : {B(0xA200, 0x488), B(0x5A00, 18 | 8 << 8), B(0x5C00, 1458), B(0x5E00, 1)})
    EXPECT_NE(std::find(wide.begin(), wide.end(), want), wide.end()) << want;
}

TEST_F(TavoB, TheV3TrailerAndReloadFollowTheDeviceVersion) {
  for (const uint16_t version : {767, 768}) {
    SCOPED_TRACE(version);
    Make(kV3Mono);
    camera->setDeviceVersion(version);
    ASSERT_EQ(unit->OpenUSB(), kOk);
    EXPECT_EQ(unit->GetCaps() & 1, version >= 768 ? 1u : 0u);
    unit->deviceReady = 1;
    unit->resolution = 2;  // the smallest frame
    ASSERT_EQ(unit->SensorStart(), kOk);
    std::vector<uint8_t> block(size_t{1536} * 1180 + 68);
    pipeline::FrontBuffer b;
    b.pixelFormat = kRaw8;
    b.data = b.baseData = block.data();
    b.capacity = block.size();
    std::atomic<bool> running{true};
    ASSERT_EQ(unit->DataProcess(&b, 1536, 1160, &running), 1);
    EXPECT_EQ(b.trailerBytes, version >= 768 ? 68u : 20u);
    EXPECT_EQ((b.info.flag & (kFrameSeqValid | kFrameTimestampValid)) != 0, version >= 768);
    if (version >= 768) {
      ASSERT_EQ(unit->DataProcess(&b, 1536, 1160, &running), 1);
      EXPECT_EQ(b.info.seq, camera->framesMade() - 1);
    }
  }
}

// The mono V3 model gives up at a failed first reload write; the colour one goes on to
// the second, and both answer the failure.
TEST_F(TavoB, TheV3SiblingsDifferInTheirReload) {
  for (const auto& [product, writes] : {std::pair{kV3Mono, 1u}, std::pair{kV3Colour, 2u}}) {
    SCOPED_TRACE(product.code);
    Open(product);
    unit->setTriggerMode(1);
    camera->failRequest(0x0B, LIBUSB_ERROR_IO);
    EXPECT_LT(unit->bReload(), 0);
    EXPECT_EQ(Wire().size(), writes);
  }
}

TEST_F(TavoB, TheCoolerTakesTheSensorTowardsItsTarget) {
  Open(kFirstMono);
  int16_t before = 0, after = 0;
  ASSERT_EQ(unit->bGetTemperature(&before), kOk);
  EXPECT_EQ(Wire(), (std::vector<std::string>{B(0x6000, 0), B(0x6000, 0)})) << "the thermometer is woken first";
  ASSERT_EQ(unit->bSetTecTarget(-100), kOk);
  ASSERT_EQ(unit->bSetTEC(1), kOk);
  camera->clearRequests();
  for (int i = 0; i < 12; ++i) ASSERT_EQ(unit->bGetTemperature(&after), kOk);
  EXPECT_TRUE(Wire().empty()) << "a running cooler keeps the thermometer awake";
  EXPECT_GT(before, 150);
  EXPECT_NEAR(after, -100, 5);
}

}  // namespace
}  // namespace kov::models
