// The board operations that several families share, where the families' rows make
// them differ: the thermometer's two wake forms and its coldest count, the V4
// cooler's and fan's pauses, and the triple tables of the V4 bulks.
#include "models/family_common.h"

#include <gtest/gtest.h>

#include <kovsim/sim.h>
#include <kovsim/tavoe.h>

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "models/sim_unit_fixture.h"
#include "models/tavoe.h"
#include "models/tavoe_model.h"

namespace kov::models {
namespace {

using models::testing::B;
using models::testing::BridgeWire;
using models::testing::InstantClock;
using models::testing::Wire;

constexpr uint16_t kThermometerReg = 0x8800;

// Holds an opened TavoE unit over a simulated camera. The requests of the open are cleared, so the
// counts in a test cover only what the test itself sends.
class FamilyCommon : public ::testing::Test {
 protected:
  void SetUp() override {
    clock::SetSourceForTest(&clock_);
    model = testing::TavoEModel(0x12BF);
    camera = models::testing::PlugCamera<kovsim::SimTavoE>(0x12BF);
    ASSERT_TRUE(camera);
    cfg = std::make_unique<Implcfg>(model, "");
    unit = std::make_unique<CTavoEM>(models::testing::UsbId(0x12BF).c_str(), cfg.get(), &model);
    ASSERT_EQ(unit->OpenUSB(), kOk);
    camera->clearRequests();
  }
  void TearDown() override {
    // The unit was given a raw pointer to the settings store, so it goes first. The clock source
    // is a member of the fixture and must be unhooked before the fixture dies.
    unit.reset();
    cfg.reset();
    kovsim::UnplugAll();
    clock::SetSourceForTest(nullptr);
  }

  // The single writes to the thermometer's register, and its reads.
  int Writes() const {
    int n = 0;
    for (const auto& r : camera->requests()) n += r.code == 0x0B && !r.in && r.index == kThermometerReg;
    return n;
  }
  int Reads() const {
    int n = 0;
    for (const auto& r : camera->requests()) n += r.code == 0x0A && r.index == kThermometerReg;
    return n / 2;  // every read asks twice
  }

  InstantClock clock_;
  Model model;
  std::unique_ptr<Implcfg> cfg;
  std::shared_ptr<kovsim::SimTavoE> camera;
  std::unique_ptr<CTavoEM> unit;
};

// A wake is two register writes, sent only while lastWriteValue is 0. If the first write fails,
// the second is not sent: the unchecked form still reads and returns kOk, whereas the checked form
// returns kFail without reading.
TEST_F(FamilyCommon, AFailedWakeWriteFailsTheCheckedFormAndStopsTheWakeOfTheOther) {
  struct Case {
    const char* what;
    bool checked;
    uint8_t coolerOn;
    bool failWake;
    Status status;
    int writes, reads;
  };
  const Case cases[] = {
      {"asleep", false, 0, false, kOk, 2, 1},
      {"asleep, checked", true, 0, false, kOk, 2, 1},
      {"cooler running: awake", true, 1, false, kOk, 0, 1},
      {"failed wake: read all the same", false, 0, true, kOk, 1, 1},
      {"failed wake, checked: no reading", true, 0, true, kFail, 1, 0},
  };
  for (const Case& c : cases) {
    camera->clearRequests();
    unit->lastWriteValue = c.coolerOn;
    // The failed write is still recorded by the camera, which is why these rows expect one write
    // and not none.
    if (c.failWake) camera->failRequest(0x0B, LIBUSB_ERROR_IO);
    int16_t tenths = 0;
    const Thermometer t{.reg = kThermometerReg, .coldest = -2730, .wakeChecked = c.checked};
    EXPECT_EQ(ReadTemperature(*unit, t, &tenths), c.status) << c.what;
    EXPECT_EQ(Writes(), c.writes) << c.what;
    EXPECT_EQ(Reads(), c.reads) << c.what;
  }
  // A null result pointer is reported as kPointer.
  EXPECT_EQ(ReadTemperature(*unit, {.reg = kThermometerReg}, nullptr), kPointer);
}

// Sleeps take no time and are kept with the number of requests sent before each.
class PauseLog final : public clock::Source {
 public:
  // One sleep: `after` is the number of requests the camera had recorded when it began, which
  // fixes its place between two writes.
  struct Pause {
    size_t after;
    uint64_t ms;
    bool operator==(const Pause&) const = default;
  };
  explicit PauseLog(const kovsim::SimCamera& camera) : camera_(camera) {}
  // Time stands still here, so this source suits calls with fixed sleeps; a loop waiting for a
  // deadline on it would not end.
  uint64_t nowMicros() override { return 0; }
  void sleepMicros(uint64_t micros) override {
    // A sleep of zero is dropped, so a pause configured as 0 ms looks the same as no pause.
    if (micros) pauses.push_back({camera_.requests().size(), micros / 1000});
  }
  std::vector<Pause> pauses;

 private:
  // Held by reference: the camera must outlive the log.
  const kovsim::SimCamera& camera_;
};

TEST_F(FamilyCommon, TheV4CoolerAndFanPauseOnlyWhereTheBoardAsksAndTellTheThermometer) {
  // The order matters: the values index the `wanted` array below.
  enum Call { kOn, kOff, kFanOff, kFanOn };
  struct Case {
    const char* what;
    V4CoolerPauses pauses;
    Call call;
    std::vector<PauseLog::Pause> slept;
  };
  // Fields left out mean no pause. With every pause set, switching on sleeps after the second and
  // third writes, before 0x4400 and 0x4800; switching off sleeps before 0x4500, and so does
  // stopping the fan.
  const V4CoolerPauses offOnly{.offMs = 20}, every{.stagesMs = 10, .offMs = 10, .fanOffMs = 10};
  const Case cases[] = {
      {"none: on", {}, kOn, {}},
      {"none: off", {}, kOff, {}},
      {"none: fan off", {}, kFanOff, {}},
      {"off pause: on", offOnly, kOn, {}},
      {"off pause: off", offOnly, kOff, {{1, 20}}},
      {"off pause: fan off", offOnly, kFanOff, {}},
      {"every pause: on", every, kOn, {{2, 10}, {3, 10}}},
      {"every pause: off", every, kOff, {{1, 10}}},
      {"every pause: fan off", every, kFanOff, {{2, 10}}},
      {"every pause: fan on", every, kFanOn, {}},
  };
  const Wire on{B(0x4200, 0), B(0x4900, 0), B(0x4400, 0), B(0x4800, 0x30), B(0x4200, 1)};
  const Wire off{B(0x4200, 0), B(0x4500, 0)};
  const Wire fanOff{B(0x4200, 0), B(0x4A00, 0), B(0x4500, 0)};
  const Wire fanOn{B(0x4900, 0)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    camera->clearRequests();
    // Starts from the opposite of what on, off and fan off must leave, so a call that forgets to
    // update the value fails. The fan's start begins at 1 and must keep it.
    unit->lastWriteValue = c.call == kOn ? 0 : 1;
    PauseLog log(*camera);
    clock::SetSourceForTest(&log);
    Status s = kOk;
    switch (c.call) {
      case kOn: s = SwitchV4Cooler(*unit, true, c.pauses); break;
      case kOff: s = SwitchV4Cooler(*unit, false, c.pauses); break;
      case kFanOff: s = SwitchV4Fan(*unit, 0, c.pauses); break;
      case kFanOn: s = SwitchV4Fan(*unit, 2, c.pauses); break;
    }
    // The log lives for one pass of the loop, so the fixture's clock has to be back before it is
    // destroyed.
    clock::SetSourceForTest(&clock_);
    EXPECT_EQ(s, kOk);
    const Wire* wanted[] = {&on, &off, &fanOff, &fanOn};
    EXPECT_EQ(BridgeWire(*camera, false), *wanted[c.call]);
    EXPECT_EQ(log.pauses, c.slept);
    // The thermometer wakes only while the cooler is off; the fan's start leaves it.
    EXPECT_EQ(unit->lastWriteValue.load(), c.call == kOff || c.call == kFanOff ? 0 : 1);
  }
}

// The limit belongs to the board: -2730 is no reading where the coldest count is -2730, but a
// valid one where it is -27300.
TEST(FamilyCommonReadings, TheColdestCountIsNoReadingAndTheNextOneIs) {
  struct Case {
    int16_t raw, coldest;
    Status status;
  };
  // Every board counts tenths of a degree; the older boards take only -27300 or below
  // as no reading, the TavoE bridge -2730 or below.
  const Case cases[] = {{-27300, -27300, kFail}, {-27299, -27300, kOk}, {-2730, -2730, kFail},
                        {-2729, -2730, kOk},     {-2730, -27300, kOk},  {215, -2730, kOk}};
  for (const Case& c : cases) {
    int16_t tenths = 0;
    // The count arrives as an unsigned word and must be taken as signed: -2730 comes in as 62806.
    EXPECT_EQ(TenthsOfReading(static_cast<uint16_t>(c.raw), c.coldest, &tenths), c.status) << c.raw;
    // A refused count must leave the result at 0.
    EXPECT_EQ(tenths, c.status == kOk ? c.raw : 0) << c.raw;
  }
}

// Each step becomes three words: a leading word that tells bridge from sensor, the register and
// the value. A pause has 0xFFFF in the first two and its length in the third.
TEST(FamilyCommonTriples, BridgePairsTakePausesAndSensorRegistersTheirLowByte) {
  const transport::RegPair pairs[] = {{0x0800, 0x1234}, {transport::kPauseRegister, 10}, {0x0100, 1}};
  Triples table;
  table.bridge(pairs);
  const std::vector<uint16_t> bridge(table.words().begin(), table.words().end());
  EXPECT_EQ(bridge, (std::vector<uint16_t>{0x02BA, 0x0800, 0x1234, 0xFFFF, 0xFFFF, 10, 0x02BA, 0x0100, 1}));

  Triples t;
  // Values are cut to fit: the sensor's 0x1FF keeps its low byte 0xFF, and the bridge's 0x10001
  // keeps its low 16 bits, 1. The calls chain, and the words must come out in call order.
  t.sensor(0x3042, 0x1FF).pause(5).bridge(0x0200, 0x10001);
  const std::vector<uint16_t> mixed(t.words().begin(), t.words().end());
  EXPECT_EQ(mixed, (std::vector<uint16_t>{0x0120, 0x3042, 0xFF, 0xFFFF, 0xFFFF, 5, 0x02BA, 0x0200, 1}));
}

}  // namespace
}  // namespace kov::models
