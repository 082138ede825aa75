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
#include "models/tavod_model.h"

namespace kov::models {
namespace {

using testing::TavoDModel;
using transport::Region;
using Wire = std::vector<std::string>;

// Sleeps take no time; the reading advances by what was slept.
class InstantClock final : public clock::Source {
 public:
  uint64_t nowMicros() override { return now_.load(); }
  void sleepMicros(uint64_t micros) override { now_ += micros ? micros : 1; }

 private:
  std::atomic<uint64_t> now_{1'000'000};
};

std::string Text(const char* form, uint16_t reg, uint16_t value) {
  char text[32];
  std::snprintf(text, sizeof text, form, reg, value);
  return text;
}
// A single bridge write and a triple of a V4 bulk.
std::string B(uint16_t reg, uint16_t value) { return Text("B %04x=%04x", reg, value); }
std::string T(uint16_t reg, uint16_t value) { return Text("T %04x=%04x", reg, value); }
// A sensor register through the sensor port, single or in a bulk.
std::string S(uint16_t reg, uint8_t value) { return B(0x1000 | reg >> 8, (reg & 0xFF) << 8 | value); }
std::string ST(uint16_t reg, uint8_t value) { return T(0x1000 | reg >> 8, (reg & 0xFF) << 8 | value); }
const std::string kFlush = "flush";

class TavoD : public ::testing::Test {
 protected:
  void SetUp() override { clock::SetSourceForTest(&clock_); }
  void TearDown() override {
    dc.reset();
    v4.reset();
    cfg.reset();
    kovsim::UnplugAll();
    clock::SetSourceForTest(nullptr);
  }

  void Plug(uint16_t product) {
    dc.reset();
    v4.reset();
    kovsim::UnplugAll();
    model = TavoDModel(product);
    camera = std::dynamic_pointer_cast<kovsim::SimTavoD>(kovsim::MakeDevice(0x0547, product));
    ASSERT_TRUE(camera);
    camera->setPaced(false);
    ASSERT_TRUE(kovsim::Plug(camera, kovsim::Port{.bus = 1, .path = {1}}));
    std::snprintf(id, sizeof id, "usb-0547-%04x-1-1", product);
    cfg = std::make_unique<Implcfg>(model, "");
  }
  // A unit opened and ready for sensor writes, as the first start-up step leaves it.
  template <class Unit>
  void Ready(Unit& unit) {
    ASSERT_EQ(unit.OpenUSB(), kOk);
    unit.openStatus = kOk;
    unit.deviceReady = 1;
    unit.speed = 3;
    camera->clearRequests();
  }
  void MakeDC(uint16_t product = 0x1258) {
    Plug(product);
    dc = std::make_unique<CTavoDC>(id, cfg.get(), &model);
    Ready(*dc);
  }
  void MakeV4(uint16_t product = 0x1473) {
    Plug(product);
    v4 = std::make_unique<CTavoDCV4>(id, cfg.get(), &model);
    Ready(*v4);
  }

  // The requests that program the camera, in order, unscrambled; bulks one entry a line.
  Wire Requests() const {
    Wire out;
    for (const auto& r : camera->requests()) {
      const auto word = [&r](size_t i) { return static_cast<uint16_t>(r.data[i] | r.data[i + 1] << 8); };
      switch (r.code) {
        case 0x0B:
          if (!r.in) out.push_back(B(r.index, r.value));
          break;
        case 0x22:
          for (size_t i = 0; i + 6 <= r.data.size(); i += 6)
            if (word(i) != 0xFFFF) out.push_back(T(word(i + 2), word(i + 4)));
          break;
        case 0x2A: out.push_back(kFlush); break;
        default: break;
      }
    }
    return out;
  }
  Wire Take() {
    Wire w = Requests();
    camera->clearRequests();
    return w;
  }
  bool Has(const Wire& wire, const std::string& entry) const {
    return std::find(wire.begin(), wire.end(), entry) != wire.end();
  }

  InstantClock clock_;
  Model model;
  std::shared_ptr<kovsim::SimTavoD> camera;
  char id[32] = {};
  std::unique_ptr<Implcfg> cfg;
  std::unique_ptr<CTavoDC> dc;
  std::unique_ptr<CTavoDCV4> v4;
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
  dc = std::make_unique<CTavoDC>(id, cfg.get(), &model);
  ASSERT_EQ(dc->OpenUSB(), kOk);
  EXPECT_GT(reads(0xFFFF), 0);
  EXPECT_EQ(reads(0xFEFF), 0);

  Plug(0x1473);
  v4 = std::make_unique<CTavoDCV4>(id, cfg.get(), &model);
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
