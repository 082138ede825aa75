// Every option code that no present model can reach, over a test-only model that has
// all the capabilities and a device that records what it is sent: each code is set and
// read back as its row allows, and refused on a model and device without its needs.
// Then the stream's own options on a running stream and what a start takes from them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/flags.h"
#include "base/log.h"
#include "device/handle_fixture.h"
#include "pipeline/pl_base.h"
#include "settings/device_caps.h"
#include "settings/option_table.h"
#include "store/implcfg.h"

namespace kov::settings {
namespace {

using device::testing::TestUnit;
using kov::testing::MakeColorModel;

// Every device capability bit that an option tests.
constexpr uint64_t kAllDeviceCaps = (uint64_t{1} << 37) - 1;

// The test unit with the device operations of the options, recorded, and readings that
// answer what was written last.
class CodesUnit : public TestUnit {
 public:
  using TestUnit::TestUnit;
  uint64_t GetCaps() override { return deviceCaps; }
  Status bStreamOpen() override { return kOk; }  // the network camera's open
  uint32_t GetOverClock() override { return overClockMax; }
  uint32_t GetUserSetCount() override { return userSets; }
  std::pair<uint32_t, uint32_t> GetLaneRange() override { return {0, highestLane}; }
  int32_t GetTecVoltage() override { return tecVoltage; }
  uint32_t GetFocusPos() override { return focus; }
  uint32_t GetPreciseRateMax() override { return 100; }
  // A camera that has stopped sending: every read waits a little and brings nothing.
  int DataProcess(pipeline::FrontBuffer*, uint32_t, uint32_t, const std::atomic<bool>*) override {
    if (!stalled) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return 0;
  }
  std::atomic<bool> stalled{false};

  Status bSetTriggerCancelMode(uint8_t v) override { return rec("bSetTriggerCancelMode", v); }
  Status bSetBitRange(uint8_t v) override { return rec("bSetBitRange", v); }
  Status bSetCDS(uint8_t v) override { return rec("bSetCDS", v); }
  Status bSetLDC(uint8_t v) override { return rec("bSetLDC", v); }
  Status bSetLowPower(uint8_t v) override { return rec("bSetLowPower", v); }
  Status bSetOperationMode(uint8_t v) override { return rec("bSetOperationMode", v); }
  Status bSetTDITriggerMode(uint8_t v) override { return rec("bSetTDITriggerMode", v); }
  Status bSetTDIStage(uint16_t v) override { return rec("bSetTDIStage", v); }
  Status bSetFrameInterval(uint32_t v) override { return rec("bSetFrameInterval", v); }
  Status bSetVoltageBias(uint16_t v) override { return rec("bSetVoltageBias", v); }
  Status bSetBlackLevelAuto(uint8_t v) override { return rec("bSetBlackLevelAuto", v); }
  Status bSetAntiBlooming(uint8_t v) override { return rec("bSetAntiBlooming", v); }
  Status bSetTecVoltageMax(uint32_t v) override { return rec("bSetTecVoltageMax", v); }
  Status bSetExpoPreDelay(uint32_t v) override { return rec("bSetExpoPreDelay", v); }
  Status bSetExpoPostDelay(uint32_t v) override { return rec("bSetExpoPostDelay", v); }
  Status bSetLinePreDelay(uint32_t v) override { return rec("bSetLinePreDelay", v); }
  Status bSetLinePostDelay(uint32_t v) override { return rec("bSetLinePostDelay", v); }
  Status bSetTimedTriggerNum(uint32_t v) override { return rec("bSetTimedTriggerNum", v); }
  Status bSetTimedTrigger(uint32_t i, const uint16_t f[9]) override { return rec("bSetTimedTrigger", i, f[0]); }
  Status bSetFocusPos(uint32_t v) override {
    focus = v;
    return rec("bSetFocusPos", v);
  }
  Status bSetScanDirection(uint8_t v) override {
    scanDirection = v;
    return rec("bSetScanDirection", v);
  }
  Status GetScanDirection(int32_t* out) override { return *out = scanDirection, kOk; }
  Status bSetDigitalGain(int32_t v) override {
    digitalGain = v;
    return rec("bSetDigitalGain", v);
  }
  Status GetDigitalGain(int32_t* out) override { return *out = digitalGain, kOk; }
  Status bSetFpncHw(int32_t v) override { return rec("bSetFpncHw", v); }
  Status bSaveUserSet(uint32_t v) override { return rec("bSaveUserSet", v); }
  Status bLoadUserSet(uint32_t v) override { return rec("bLoadUserSet", v); }
  Status bSetHighFullwell() override { return rec("bSetHighFullwell"); }
  Status bSetModeSeqTimestamp(uint8_t v) override { return rec("bSetModeSeqTimestamp", v); }
  Status bSetZeroOffset(uint8_t v) override { return rec("bSetZeroOffset", v); }
  Status bSetSequencer(uint8_t v) override {
    sequencer = v;
    return rec("bSetSequencer", v);
  }
  Status GetSequencerMode(uint8_t* out) override { return *out = sequencer, kOk; }
  Status bSetSequencerLength(uint8_t v) override { return rec("bSetSequencerLength", v); }
  Status bSetSeqNum(uint32_t v) override { return rec("bSetSeqNum", v); }
  Status bSetMotorPos(uint32_t i, uint32_t p) override { return rec("bSetMotorPos", i, p); }
  Status bSetHeartbeat(uint16_t v) override {
    heartbeat = v;
    return rec("bSetHeartbeat", v);
  }
  Status GetHeartbeat(uint16_t* out) override { return *out = heartbeat, kOk; }
  Status bSetHwEvent(uint16_t e, uint16_t on) override {
    events[e] = on;
    return rec("bSetHwEvent", e, on);
  }
  Status GetHwEvent(uint16_t e) override { return events.count(e) ? events[e] : 0; }
  Status bResetSeqTimestamp(uint8_t v) override { return rec("bResetSeqTimestamp", v); }
  Status bResetSensor() override { return rec("bResetSensor"); }
  Status bSetLaneNumber(uint32_t v) override { return rec("bSetLaneNumber", v); }
  Status bWritePtr(const char* key, const void*, int32_t n) override {
    named[key] = n;
    return rec((std::string("bWritePtr:") + key).c_str(), n);
  }
  Status bReadPtr(const char* key, void* out, int32_t length) override {
    if (length != sizeof(int32_t) || !named.count(key)) return kNotImplemented;
    *static_cast<int32_t*>(out) = named[key];
    return kOk;
  }

  uint64_t deviceCaps = 0;
  uint32_t overClockMax = 0, userSets = 0, highestLane = 0, focus = 0;
  int32_t tecVoltage = 42, scanDirection = 0, digitalGain = 0;
  uint8_t sequencer = 0;
  uint16_t heartbeat = 0;
  std::map<uint16_t, uint16_t> events;
  std::map<std::string, int32_t> named;
};

// A model with every capability that an option needs and limits for each.
Model FullModel() {
  Model m = MakeColorModel(Bits({Capability::Heater, Capability::LightSource, Capability::LowNoise,
                                 Capability::HighFullWell, Capability::PreciseFrameRate, Capability::DeviceEvents,
                                 Capability::Cooler, Capability::Isp, Capability::FocusMotor,
                                 Capability::ConversionGainHdr, Capability::SensorExposure2, Capability::Transport45}));
  m.heaterMax = 3;
  m.lightSourceMax = 10;
  m.cdsMax = 3;
  m.antiBloomingMax = 4;
  m.voltageBias = {.min = 10, .max = 40};
  m.operationModeMax = 3;
  m.tdiTriggerModeMax = 2;
  m.tdiStageMax = 256;
  m.frameInterval = {.min = 10, .max = 0x20000};
  m.tecVoltageRange = 10 | (100u << 16);
  m.tecTarget = {.min = -500, .max = 300};
  m.lowPowerExpoTime = 1000;
  m.mechanicalShutter = 1;
  m.cdsDefault = 1;
  return m;
}

struct Rig {
  explicit Rig(Model m, uint64_t caps) : model(std::move(m)) {
    InstallOptionTable();
    handle = static_cast<device::ImplUsb<CodesUnit>*>(
        device::NewUsb<CodesUnit>("tp-1-1", new Implcfg(model, "fake"), model));
    unit().deviceCaps = caps;
    pl().deviceReady = 1;  // the device is open: settings go out at once
    pl().deviceOpen = 1;
  }
  ~Rig() { handle->close(); }

  ICam& cam() { return *handle; }
  CodesUnit& unit() { return *handle; }
  pipeline::PlBase& pl() { return *handle; }
  device::BaseImpl& base() { return *handle; }
  Status put(unsigned code, int value) { return cam().put_Option(code, value); }
  Status get(unsigned code, int* value) { return cam().get_Option(code, value); }

  Model model;
  device::ImplUsb<CodesUnit>* handle = nullptr;
};

constexpr int kNoRead = -0x7fffffff;  // the code cannot be read back

struct Code {
  uint32_t code;
  int32_t value;
  Status put;         // on the full model
  int32_t read;       // what the reading then gives, or kNoRead
  const char* sent;   // the device call it makes, or null
  bool needs = true;  // refused (0x80004001 both ways) without its capabilities
};

// In order: list lengths come before their entries.
const Code kCodes[] = {
    // Kept, and sent while the device is open.
    {0x28, 3, kOk, 3, "bSetTestPattern(3)", false},
    {0x69, 2, kOk, 2, "bSetReadoutMode(2)"},
    {0x75, 1, kOk, 1, "bSetTriggerCancelMode(1)"},
    {0x76, 1, kOk, 1, "bSetMechanicalShutter(3)"},  // the shutter follows the trigger: + 2
    {0x5D, 3, kOk, 3, "bSetOverClock(3)"},
    {0x7A, 5, kOk, 5, "bSetBitRange(5)"},
    {0x7B, 1, kOk, 1, "bSetModeSeqTimestamp(1)"},
    {0x6A, 0, kOk, 0, "bSetTaillight(0)"},
    {0x6E, 2, kOk, 2, "bSetCDS(2)"},
    {0x97, 1, kOk, 1, "bSetLDC(1)"},
    {0x38, 1, kOk, 1, "bSetStillMode(1)"},
    {0x55, 0, kOk, 0, "bSetHighFullwell()"},  // on from the model
    {0x66, 1, kFalse, 1, nullptr},            // switched by exposure time on this model
    {0x6F, 5000, kOk, 5000, nullptr},
    {0x35, 50, kOk, 50, "bSetDenoise(50)"},
    {0x70, 1, kOk, 1, "bSetZeroOffset(1)"},
    {0x1005, 0, kOk, 0, "bSetDefectHw(0)"},
    {0x37, 2, kOk, 2, "bSetHeat(2)"},
    {0x43, 5, kOk, 5, "bSetLightSource(5)"},
    {0x57, (200 << 16) | 30, kOk, (200 << 16) | 30, "bSetHdrKB(200, 30)"},
    {0x58, 1000, kOk, 1000, "bSetHdrThreshold(1000)"},
    // Sent first, kept when taken.
    {0x8F, 2, kOk, 2, "bSetOperationMode(2)"},
    {0x90, 2, kOk, 2, "bSetTDITriggerMode(2)"},
    {0x91, 100, kOk, 100, "bSetTDIStage(100)"},
    {0x92, 70000, kOk, 70000, "bSetFrameInterval(70000)"},
    {0x21, 50, kOk, 50, "bSetTecVoltageMax(50)"},
    // Kept, then sent.
    {0x7F, 20, kOk, 20, "bSetVoltageBias(20)"},
    {0x89, 1, kOk, 1, "bSetBlackLevelAuto(1)"},
    {0x8B, 2, kOk, 2, "bSetAntiBlooming(2)"},
    {0x2D, 50, kOk, 50, nullptr},
    // Sequencer, timed triggers, motor, events, heartbeat.
    {0x33, 1, kOk, 1, "bSetSequencer(1)"},
    {0x34, 3, kOk, 3, "bSetSequencerLength(3)"},
    {0x01000002, 5000, kOk, 5000, "bSetSeqExpoTime(2, 5000)", false},
    {0x02000001, 200, kOk, 200, "bSetSeqExpoGain(1, 200)", false},
    {0x7C, 2, kOk, 2, "bSetTimedTriggerNum(2)"},
    {0x20000001, 5, kOk, 5, nullptr},
    {0x40000001, 0x18000000, kOk, 0x18000000, "bSetTimedTrigger(1, 24)"},  // 2024: years from 2000
    {0x62, 3, kOk, 3, "bSetSeqNum(3)", false},
    {0x10000002, 100, kOk, 100, "bSetMotorPos(2, 100)", false},
    {0x04000000, 1, kOk, 1, nullptr},
    {0x04004001, 1, kOk, 1, "bSetHwEvent(16385, 1)"},
    {0x44, 500, kOk, 500, "bSetHeartbeat(500)"},
    // The handle and the device's services.
    {0x01, 500, kOk, 500, nullptr, false},
    {0x02, 2, kOk, 2, nullptr, false},
    {0x11, 10, kOk, 10, nullptr, false},
    {0x1C, 1, kFalse, 1, nullptr, false},  // kept for the next start
    {0x30, 0, kOk, 0, nullptr, false},
    {0x31, 8, kOk, 8, nullptr, false},
    {0x41, 6, kOk, 6, nullptr, false},
    {0x2B, 800, kOk, 800, nullptr, false},
    {0x4E, 7, kOk, 7, "bSetExpoPreDelay(7)"},
    {0x4F, 8, kOk, 8, "bSetExpoPostDelay(8)"},
    {0x52, 9, kOk, 9, "bSetLinePreDelay(9)"},
    {0x53, 10, kOk, 10, "bSetLinePostDelay(10)"},
    {0x5A, 2, kOk, 2, "bWritePtr:gigetimeout(1)"},
    {0x71, 50, kOk, 50, "bWritePtr:gvcptimeout(50)"},
    {0x72, 5, kOk, 5, "bWritePtr:gvcpretry(5)"},
    {0x73, 30, kOk, 30, "bWritePtr:gvspwaitpercent(30)"},
    {0x5F, 1, kOk, 1, nullptr},
    {0x24, 30, kOk, 30, "bSetFocusPos(30)"},
    {0x88, 2, kOk, 2, "bSetScanDirection(2)", false},
    {0x1001, 7, kOk, 7, "bSetDigitalGain(7)", false},
    {0x8A, 1, kOk, 1, "bSaveUserSet(1)"},  // reading loads the set in the caller's variable
    {0x74, 2, kOk, kNoRead, "bResetSeqTimestamp(2)", false},
    {0x1003, 4, kOk, kNoRead, "bSetFpncHw(4)"},
    {0x5E, 0, kOk, kNoRead, "bResetSensor()", false},
    {0x7E, 2, kOk, 2, "bSetLaneNumber(2)"},
};

TEST(OptionCodes, EachCodeIsSetAndReadAsItsRowAllowsAndRefusedWithoutItsNeeds) {
  Rig full(FullModel(), kAllDeviceCaps);
  full.unit().overClockMax = 4;
  full.unit().userSets = 2;
  full.unit().highestLane = 3;
  Rig bare(MakeColorModel(), 0);
  for (const Code& c : kCodes) {
    SCOPED_TRACE(::testing::Message() << "code 0x" << std::hex << c.code);
    full.unit().clear();
    EXPECT_EQ(full.put(c.code, c.value), c.put);
    if (c.sent) {
      EXPECT_EQ(full.unit().calls, std::vector<std::string>{c.sent});
    }
    if (c.read != kNoRead) {
      int v = c.code == 0x8A ? 1 : c.code == 0x7E ? 0 : -12345;  // both read the caller's variable
      EXPECT_EQ(full.get(c.code, &v), kOk);
      EXPECT_EQ(v, c.read);
    }
    if (c.needs) {
      int v = 0;
      EXPECT_EQ(bare.put(c.code, c.value), kNotImplemented);
      EXPECT_EQ(bare.get(c.code, &v), kNotImplemented);
    }
  }
  EXPECT_EQ(full.unit().named["gigetimeout"], 1);
  EXPECT_EQ(full.pl().preciseInUse.load(), 1) << "a precise rate replaces the speed level";
  // What the stores record for the next open.
  Implcfg& cfg = *full.base().cfg();
  EXPECT_EQ(cfg.getUcharRange("Overclock", 0, 0, 255), 3);
  EXPECT_EQ(cfg.getUcharRange("CDS", 0, 0, 255), 2);
}

TEST(OptionCodes, ReadOnlyCodesAnswerTheModelsAndDevicesFigures) {
  Rig full(FullModel(), kAllDeviceCaps);
  full.unit().overClockMax = 4;
  struct Reading {
    uint32_t code;
    int32_t value;
  };
  const Reading readings[] = {
      {0x36, 3},                                        // heater maximum
      {0x42, 10},                                       // light-source maximum
      {0x54, static_cast<int32_t>(10 | (100u << 16))},  // cooler-voltage range
      {0x5C, 4},                                        // over-clock maximum
      {0x80, static_cast<int32_t>(10 | (40u << 16))},   // voltage-bias range
      {0x8C, 4},                                        // anti-blooming maximum
      {0x8D, 3},                                        // CDS maximum
      {0x93, 10},
      {0x94, 0x20000},
      {0x6D, static_cast<int32_t>((300u << 16) | 0xFE0C)},  // cooler-target range, low half -500
      {0x20, 42},                                           // the cooler voltage
      {0x2C, 100},                                          // precise rate: no stream needed off USB
  };
  for (const Reading& r : readings) {
    int v = 0;
    EXPECT_EQ(full.get(r.code, &v), kOk) << std::hex << r.code;
    EXPECT_EQ(v, r.value) << std::hex << r.code;
    EXPECT_EQ(full.put(r.code, 1), r.code == 0x36 || r.code == 0x54 || r.code == 0x8C || r.code == 0x8D ||
                                           r.code == 0x93 || r.code == 0x94 || r.code == 0x6D
                                       ? kInvalidArg
                                       : kNotImplemented)
        << std::hex << r.code;
  }
}

TEST(OptionCodes, ValuesOutsideTheirRangeAnswerInvalidAndChangeNothing) {
  Rig r(FullModel(), kAllDeviceCaps);
  ASSERT_EQ(r.put(0x62, 3), kOk);  // three motor positions
  struct Bad {
    uint32_t code;
    int32_t value;
  };
  const Bad cases[] = {
      {0x01, 250},        {0x01, -1},          {0x02, 4},     {0x11, 64},      {0x31, 1},       {0x31, 1025},
      {0x41, 1},          {0x41, 1025},        {0x2B, 499},   {0x1C, 2},       {0x3D, 4},       {0x3F, 2},
      {0x8F, 0},          {0x8F, 4},           {0x91, 257},   {0x92, 9},       {0x92, 0x20001}, {0x7F, 41},
      {0x8B, 5},          {0x6E, 4},           {0x7A, 9},     {0x37, 4},       {0x43, -1},      {0x35, 101},
      {0x57, 0},          {0x57, 25501 << 16}, {0x58, 4095},  {0x21, 101},     {0x2D, 101},     {0x34, 0},
      {0x34, 256},        {0x44, 50},          {0x44, 10001}, {0x04004005, 1}, {0x10000003, 5}, {0x10000001, 703},
      {0x01000100, 5000}, {0x02000100, 200},   {0x7C, -1},    {0x5A, 3},       {0x71, 19},      {0x72, 21},
      {0x73, 101},        {0x29, 1},           {0x7D, 65},    {0x60, 1001},    {0x4A, 101},     {0x62, 21},
  };
  for (const Bad& c : cases) {
    r.unit().clear();
    EXPECT_EQ(r.put(c.code, c.value), kInvalidArg) << std::hex << c.code << " " << std::dec << c.value;
    EXPECT_TRUE(r.unit().calls.empty()) << std::hex << c.code;
  }
}

TEST(OptionCodes, TheSameValueAgainAnswersOneAndSendsNothing) {
  Rig r(FullModel(), kAllDeviceCaps);
  for (uint32_t code : {0x28u, 0x69u, 0x8Fu, 0x7Fu, 0x01u, 0x31u, 0x2Bu}) {
    const int value = code == 0x01 ? 500 : code == 0x31 ? 8 : code == 0x2B ? 600 : code == 0x7F ? 20 : 2;
    ASSERT_EQ(r.put(code, value), kOk) << std::hex << code;
    r.unit().clear();
    EXPECT_EQ(r.put(code, value), kFalse) << std::hex << code;
    EXPECT_TRUE(r.unit().calls.empty()) << std::hex << code;
  }
  EXPECT_EQ(r.put(0x30, 1), kFalse) << "the callback thread is on from the start";
}

TEST(OptionCodes, EachFormKeepsWhatItsDeviceAnswerAllows) {
  Rig r(FullModel(), kAllDeviceCaps);
  int v = 0;
  // Kept and sent when open: a closed device takes it at the next open, answering 1.
  r.pl().deviceReady = 0;
  EXPECT_EQ(r.put(0x69, 2), kFalse);
  EXPECT_FALSE(r.unit().called("bSetReadoutMode"));
  EXPECT_EQ(r.get(0x69, &v), kOk);
  EXPECT_EQ(v, 2);
  // ... and a failing device keeps the new value for the next open.
  r.pl().deviceReady = 1;
  r.unit().statuses["bSetReadoutMode"] = kFail;
  EXPECT_EQ(r.put(0x69, 3), kFail);
  EXPECT_EQ(r.get(0x69, &v), kOk);
  EXPECT_EQ(v, 3);
  // Sent first: a failure keeps the old value and records nothing.
  r.unit().statuses["bSetOperationMode"] = kFail;
  EXPECT_EQ(r.put(0x8F, 2), kFail);
  EXPECT_EQ(r.get(0x8F, &v), kOk);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(r.base().cfg()->getUcharRange("OperationMode", 9, 0, 255), 9);
  // The frame interval compares all its bits: one above 16 bits differs from 0x1000A.
  ASSERT_EQ(r.put(0x92, 0xA), kOk);
  EXPECT_EQ(r.put(0x92, 0x1000A), kOk);
  EXPECT_TRUE(r.unit().called("bSetFrameInterval"));
  // The cooler-voltage limit is written only when the device took it.
  r.unit().statuses["bSetTecVoltageMax"] = kFail;
  EXPECT_EQ(r.put(0x21, 60), kFail);
  EXPECT_EQ(r.get(0x21, &v), kOk);
  EXPECT_EQ(v, 0);
}

// An open camera that no stream has prepared keeps the pipeline side's sensor settings
// for the next start and answers 1 (the defect switch answers the software switch's
// 0); once prepared, each goes out at once. The fan asks the device whether it is open.
TEST(OptionCodes, SensorSettingsWaitUntilAStreamPreparesTheCamera) {
  struct Case {
    unsigned code;
    int value;
    Status stopped;
    const char* sent;
  };
  const Case cases[] = {
      {0x4B, 1, kFalse, "bSetAntiShutter(1)"},    {0x4A, 40, kFalse, "bSetAePercent(40)"},
      {0x3A, 1, kFalse, "bSetGlobalReset(1)"},    {0x35, 30, kFalse, "bSetDenoise(30)"},
      {0x19, 1, kFalse, "bSetConversionGain(1)"}, {0x15, 5, kFalse, "bSetBlackLevel(5)"},
      {0x40, 0, kOk, "bSetDefectHw(0)"},
  };
  Model m = FullModel();
  m.info.flag |= Bits({Capability::BlackLevel, Capability::ConversionGain, Capability::Fan});
  for (const bool ready : {false, true}) {
    Rig r(m, kAllDeviceCaps);
    r.unit().open = true;
    r.pl().deviceReady = ready ? 1 : 0;
    ASSERT_EQ(r.put(0x6A, 0), ready ? kOk : kFalse);  // the factory record turns the tail light on
    for (const Case& c : cases) {
      r.unit().clear();
      EXPECT_EQ(r.put(c.code, c.value), ready ? kOk : c.stopped) << std::hex << c.code;
      EXPECT_EQ(r.unit().called(c.sent), ready) << c.sent;
    }
    // The factory record goes through the preset applier.
    r.unit().clear();
    ASSERT_EQ(r.put(0x1F, 0), kOk);
    for (const char* sent : {"bSetBlackLevel", "bSetDefectHw", "bSetTaillight"})
      EXPECT_EQ(r.unit().called(sent), ready) << sent << (ready ? " prepared" : " stopped");
    EXPECT_TRUE(r.unit().called("bSetFan"));
  }
}

// The same holds for the level range in the camera and for every setting of the
// stored-and-sent form, set alone or by the preset applier: a stopped camera keeps
// them all.
TEST(OptionCodes, StoredAndSentSettingsWaitForAPreparedCamera) {
  Model m = FullModel();
  m.info.flag |=
      Bits({Capability::BlackLevel, Capability::ConversionGain, Capability::Fan, Capability::LevelRangeHardware});
  m.lowPowerExpoTime = 0;
  Rig r(m, kAllDeviceCaps);
  r.unit().open = true;
  r.pl().deviceReady = 0;
  r.unit().overClockMax = 4;
  const unsigned short low[4] = {10, 10, 10, 10}, high[4] = {200, 200, 200, 200};
  EXPECT_EQ(r.cam().put_LevelRangeV2(0, nullptr, low, high), kFalse);
  EXPECT_EQ(r.cam().put_LevelRangeV2(2, nullptr, nullptr, nullptr), kOk);
  EXPECT_EQ(r.cam().put_LevelRangeV2(0xFFFF, nullptr, nullptr, nullptr), kFalse);
  EXPECT_FALSE(r.unit().called("bWriteLevelRange"));
  struct Case {
    unsigned code;
    int value;
  };
  const Case cases[] = {{0x28, 3}, {0x97, 1}, {0x38, 1}, {0x66, 1}, {0x69, 2}, {0x75, 1},
                        {0x76, 1}, {0x5D, 3}, {0x7A, 5}, {0x7B, 1}, {0x6E, 2}};
  for (const Case& c : cases) {
    r.unit().clear();
    EXPECT_EQ(r.put(c.code, c.value), kFalse) << std::hex << c.code;
    EXPECT_TRUE(r.unit().calls.empty()) << std::hex << c.code << ": " << r.unit().calls.front();
  }

  r.unit().clear();
  ASSERT_EQ(r.put(0x1F, 0), kOk);
  for (const char* kept :
       {"bWriteLevelRange", "bSetLowPower", "bSetReadoutMode", "bSetBitRange", "bSetCDS", "bSetOverClock",
        "bSetStillMode", "bSetTriggerCancelMode", "bSetExpoTime", "bSetExpoGain", "bSetSpeed"})
    EXPECT_FALSE(r.unit().called(kept)) << kept;
}

// The list and service options in the order their own tests go: a sequencer length is
// range-tested before its capability; a list entry of a camera no stream has prepared
// is kept without being sent; a failed device write keeps the entry it had.
TEST(OptionCodes, ListAndServiceOptionsKeepTheirOrderOfTests) {
  Rig bare(MakeColorModel(), 0);
  EXPECT_EQ(bare.put(0x34, 0), kInvalidArg) << "the range comes first";
  EXPECT_EQ(bare.put(0x34, 2), kNotImplemented);
  EXPECT_EQ(bare.put(0x25, 1), kNotImplemented) << "no lens mount";
  int v = 0;
  EXPECT_EQ(bare.get(0x2C, &v), kNotImplemented);

  Model m = FullModel();
  m.info.flag |= Bit(Capability::AutoFocus);
  Rig r(m, kAllDeviceCaps);
  ASSERT_EQ(r.put(0x2D, 50), kOk);  // a precise rate is stored: entries are sent
  ASSERT_EQ(r.put(0x34, 3), kOk);
  ASSERT_EQ(r.put(0x62, 3), kOk);
  r.pl().deviceReady = 0;
  r.unit().clear();
  EXPECT_EQ(r.put(0x01000001, 5000), kOk);
  EXPECT_EQ(r.put(0x02000002, 300), kOk);
  EXPECT_TRUE(r.unit().calls.empty()) << r.unit().calls.front();
  EXPECT_EQ(r.get(0x01000001, &v), kOk);
  EXPECT_EQ(v, 5000);
  EXPECT_EQ(r.get(0x02000002, &v), kOk);
  EXPECT_EQ(v, 300);

  r.pl().deviceReady = 1;
  for (const char* op : {"bSetSeqExpoTime", "bSetSeqExpoGain", "bSetMotorPos"}) r.unit().statuses[op] = kFail;
  EXPECT_EQ(r.put(0x01000001, 6000), kFail);
  EXPECT_EQ(r.put(0x02000002, 400), kFail);
  ASSERT_EQ(r.get(0x10000001, &v), kOk);
  const int motor = v;
  EXPECT_EQ(r.put(0x10000001, 200), kFail);
  const std::pair<uint32_t, int> kept[] = {{0x01000001, 5000}, {0x02000002, 300}, {0x10000001, motor}};
  for (const auto& [code, value] : kept) {
    EXPECT_EQ(r.get(code, &v), kOk);
    EXPECT_EQ(v, value) << std::hex << code;
  }

  r.unit().clear();
  EXPECT_EQ(r.put(0x0400F001, 1), kOk);
  EXPECT_EQ(r.unit().calls, std::vector<std::string>{"bSetHwEvent(61441, 1)"});
  EXPECT_EQ(r.put(0x3D, 5), kOk) << "bit 0 set: a hard flush";
  EXPECT_EQ(r.put(0x25, 1), kUnexpected) << "the engine runs only while streaming";
}

// A USB camera is prepared only by a stream's start, so each setting it kept while
// stopped reaches it with the start, once, and again with every later start.
TEST(OptionCodes, AStartGivesAUsbCameraTheSettingsKeptWhileStopped) {
  Model m = FullModel();
  m.info.flag &= ~caps::kNonUsbTransport;
  m.lowPowerExpoTime = 0;
  Rig r(m, kAllDeviceCaps);
  r.unit().overClockMax = 4;
  r.pl().deviceReady = 0;
  struct Case {
    unsigned code;
    int value;
    const char* sent;
  };
  const Case cases[] = {
      {0x5D, 3, "bSetOverClock(3)"}, {0x66, 1, "bSetLowPower(1)"},          {0x6E, 2, "bSetCDS(2)"},
      {0x7A, 5, "bSetBitRange(5)"},  {0x75, 1, "bSetTriggerCancelMode(1)"}, {0x7B, 1, "bSetModeSeqTimestamp(1)"},
      {0x97, 1, "bSetLDC(1)"}};
  for (const Case& c : cases) EXPECT_EQ(r.put(c.code, c.value), kFalse) << std::hex << c.code;
  for (int run = 0; run < 2; ++run) {
    r.unit().clear();
    ASSERT_EQ(r.cam().start(
                  nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr),
              kOk);
    r.cam().stop(false);
    for (const Case& c : cases) {
      const std::string name(c.sent, std::strchr(c.sent, '('));
      EXPECT_EQ(r.unit().callsOf(name), std::vector<std::string>{c.sent}) << "start " << run;
    }
  }
  // The factory record, applied while stopped, reaches the camera the same way.
  ASSERT_EQ(r.put(0x1F, 0), kOk);
  r.unit().clear();
  ASSERT_EQ(r.cam().start(
                nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr),
            kOk);
  r.cam().stop(false);
  EXPECT_EQ(r.unit().callsOf("bSetCDS"), std::vector<std::string>{"bSetCDS(1)"}) << "the model's default";
}

// A preset reaches a prepared camera with its low-noise bit (the camera applies its
// sensor mode again) and its level range in the camera.
TEST(OptionCodes, APresetGivesAPreparedCameraItsLowNoiseModeAndLevelRange) {
  Model m = FullModel();
  m.info.flag |= Bit(Capability::LevelRangeHardware);
  Rig r(m, kAllDeviceCaps);
  r.unit().clear();
  ASSERT_EQ(r.put(0x1F, 0), kOk);
  EXPECT_TRUE(r.unit().called("bSetStillMode(1)"));
  EXPECT_TRUE(r.unit().called("bWriteLevelRange(0)")) << "the factory record's manual range";
}

TEST(OptionCodes, ListEntriesFollowTheirLengths) {
  Rig r(FullModel(), kAllDeviceCaps);
  int v = 0;
  EXPECT_EQ(r.put(0x01000001, 5000), kInvalidArg) << "no sequencer entries yet";
  ASSERT_EQ(r.put(0x34, 255), kOk);
  EXPECT_EQ(r.put(0x010000FE, 5000), kOk) << "the last of 254 entries";
  EXPECT_EQ(r.put(0x010000FF, 5000), kInvalidArg);
  EXPECT_EQ(r.put(0x01000000, 3000), kOk) << "step 0 is the exposure itself";
  EXPECT_EQ(r.get(0x01000000, &v), kOk);
  EXPECT_EQ(v, 3000);
  ASSERT_EQ(r.put(0x34, 1), kOk);
  EXPECT_EQ(r.get(0x34, &v), kOk);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(r.get(0x010000FE, &v), kInvalidArg) << "emptied";
  // A timed trigger's low half clears its high half; only the high half sends.
  ASSERT_EQ(r.put(0x7C, 1), kOk);
  ASSERT_EQ(r.put(0x40000000, 0x18000000), kOk);
  r.unit().clear();
  ASSERT_EQ(r.put(0x20000000, 7), kOk);
  EXPECT_FALSE(r.unit().called("bSetTimedTrigger"));
  EXPECT_EQ(r.get(0x40000000, &v), kOk);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(r.put(0x20000001, 7), kInvalidArg) << "beyond the list";
  // A count beyond what a list may hold is refused before any memory is taken.
  EXPECT_EQ(r.put(0x7C, 0x7FFFFFFF), kInvalidArg);
}

TEST(OptionCodes, TheSettersWriteTheirOwnLines) {
  Rig r(FullModel(), kAllDeviceCaps);
  r.unit().overClockMax = 4;
  const std::string path = ::testing::TempDir() + "codes_" + std::to_string(::getpid()) + ".log";
  const uint32_t saved = Flags();
  SetFlags(flag::kLogDebug);
  ASSERT_EQ(log::OpenFile(path.c_str()), kOk);
  const std::pair<uint32_t, int32_t> calls[] = {
      {0x5D, 9}, {0x7A, 9}, {0x8F, 0}, {0x6E, 2},   {0x6E, -1},      {0x30, 1},       {0x69, 2},
      {0x6A, 0}, {0x20, 1}, {0x01, 7}, {0x91, 300}, {0x04004005, 1}, {0x01000100, 1}, {0x5F, -1},
  };
  for (const auto& [code, value] : calls) r.put(code, value);
  log::Close();
  SetFlags(saved);
  std::string text;
  {
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::remove(path.c_str());
  const char* expected[] = {
      "putOverClock: out of range, 9, [0, 4]",
      "putBitRange: out of range, 9, [0,  8]",
      "putOperationMode: out of range, 0, [1, 3]",
      "putCDS: -1",
      "putCDS: def = 1",
      "putCDS: cds, 1",
      "SetCDS: 1",
      "putCallbackThread: sfase, 1",
      "putReadoutMode: 2",
      "SetReadoutMode: 2",
      "SetTaillight: 0",
      "put_Option: notimpl, 32",
      "putNoFrameTimeout: invalidarg, 7",
      "putTDIStage: out of range, 300, [1, 256]",
      "putEventHardware: type = 0x4005, value = 1",
      "putEventHardware: invalidarg",
      "putSequencerExposureTime: invalidarg, index > 255",
      "putISP: -1",
  };
  for (const char* line : expected) EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(OptionCodes, AFailedCoolerVoltageReadingStandsOnTheLastGoodOneForTwoSeconds) {
  struct FakeClock : clock::Source {
    uint64_t now = 1'000'000'000;
    uint64_t nowMicros() override { return now; }
    void sleepMicros(uint64_t us) override { now += us; }
  } fake;
  Rig r(FullModel(), kAllDeviceCaps);
  clock::SetSourceForTest(&fake);
  int v = -7;
  r.unit().tecVoltage = 101;  // above the model's largest voltage: not a reading
  EXPECT_EQ(r.get(0x20, &v), kFail);
  EXPECT_EQ(v, -7) << "nothing is written before a failure";
  r.unit().tecVoltage = 60;
  ASSERT_EQ(r.get(0x20, &v), kOk);
  r.unit().tecVoltage = -1;
  fake.now += 2000 * 1000;
  v = 0;
  EXPECT_EQ(r.get(0x20, &v), kOk);
  EXPECT_EQ(v, 60);
  fake.now += 1000;
  EXPECT_EQ(r.get(0x20, &v), kFail) << "older than two seconds";
  r.unit().tecVoltage = static_cast<int32_t>(kNotImplemented);
  EXPECT_EQ(r.get(0x20, &v), kNotImplemented) << "passed back as the device says it";
  clock::SetSourceForTest(nullptr);
}

// ---- The stream's own options ----

Model StreamModel() { return MakeColorModel(Bit(Capability::DeviceEvents)); }

TEST(StreamOptions, OnARunningStreamSomeApplyAndSomeWaitForTheNextStart) {
  Rig r(StreamModel(), 0);
  ASSERT_EQ(r.cam().start(
                nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr),
            kOk);
  struct Case {
    uint32_t code;
    int32_t value;
    Status answer;
  };
  const Case cases[] = {
      {0x31, 8, kUnexpected},        // fronts: a USB device cannot take new ones now
      {0x41, 6, kOk},                // backs resize at once
      {0x30, 0, kUnexpected},        // the callback thread is chosen at start
      {0x04000000, 1, kUnexpected},  // so is the device event thread
      {0x11, 20, kOk},               // the delivery limit applies at once
      {0x02, 2, kOk},                // so does the threads' priority, as far as allowed
      {0x01, 1, kOk},                // the no-frame time-out waits for the next start
      {0x1F, 0, kUnexpected},        // factory defaults only while stopped
  };
  for (const Case& c : cases) EXPECT_EQ(r.put(c.code, c.value), c.answer) << std::hex << c.code;
  int v = 0;
  EXPECT_EQ(r.get(0x41, &v), kOk);
  EXPECT_EQ(v, 6);
  EXPECT_EQ(r.get(0x45, &v), kOk);
  EXPECT_GT(v, 0) << "the running stream's fronts";
  r.cam().stop(false);
  EXPECT_EQ(r.put(0x31, 8), kOk);
  EXPECT_EQ(r.put(0x04000000, 1), kOk);
  EXPECT_EQ(r.put(0x87, 5), kUnexpected) << "the line length needs a running stream";
  EXPECT_EQ(r.put(0x1F, 0), kOk);
  EXPECT_EQ(r.get(0x1F, &v), kInvalidArg) << "factory defaults cannot be read";
}

TEST(StreamOptions, AStartTakesTheNoFrameTimeOutEventThreadAndSecondBuffer) {
  Rig r(StreamModel(), 0);
  EXPECT_EQ(r.base().describeStream().noFrameTimeoutMs, 0u) << "off when built";
  ASSERT_EQ(r.put(0x01, 1), kOk);
  ASSERT_EQ(r.cam().put_ExpoTime(500000), kOk);
  EXPECT_EQ(r.base().describeStream().noFrameTimeoutMs, 2000u + 1000u) << "two exposures and two seconds";
  ASSERT_EQ(r.put(0x01, 700), kOk);
  EXPECT_EQ(r.base().describeStream().noFrameTimeoutMs, 700u);

  EXPECT_FALSE(r.base().describeStream().eventThread);
  ASSERT_EQ(r.put(0x04000000, 1), kOk);
  EXPECT_TRUE(r.base().describeStream().eventThread);

  // The wide image lent beside the 8-bit one needs its own room.
  ASSERT_EQ(r.put(0x1A, 2), kOk);  // RAW12
  EXPECT_EQ(r.base().describeStream().backBytes2, 0u);
  ASSERT_EQ(r.put(0x96, 1), kOk);
  const device::StreamSetup s = r.base().describeStream();
  EXPECT_EQ(s.backBytes2, size_t{s.width} * s.height * 6 + std::max(s.width, s.height) * 4) << "rgb48";
}

TEST(StreamOptions, AStalledCameraRaisesTheNoFrameEventAfterTheTimeOut) {
  Rig r(StreamModel(), 0);
  r.unit().stalled = true;
  ASSERT_EQ(r.put(0x01, 500), kOk);
  static std::atomic<int> noFrame{0};
  noFrame = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(r.cam().start(
                nullptr, nullptr, nullptr, nullptr,
                [](unsigned event, void*) {
                  if (event == 0x82) ++noFrame;
                },
                nullptr, nullptr),
            kOk);
  for (int i = 0; i < 300 && noFrame.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto waited = std::chrono::steady_clock::now() - start;
  r.cam().stop(false);
  EXPECT_GT(noFrame.load(), 0);
  EXPECT_GE(waited, std::chrono::milliseconds(500)) << "not before the time-out";
}

// On a running stream each of these setters compares the value with the one it keeps.
// When the device refused the last one, the same call answers the failure and then
// sends the value again instead of taking it as unchanged.
TEST(StreamOptions, AValueTheDeviceRefusedIsSentAgainByTheSameCall) {
  Model m = MakeColorModel(
      Bits({Capability::DeviceEvents, Capability::Fan, Capability::Cooler, Capability::CoolerSwitch,
            Capability::FrameMemory, Capability::SensorExposure2, Capability::Heater, Capability::LightSource}));
  m.info.maxFanSpeed = 3;
  m.heaterMax = 3;
  m.lightSourceMax = 10;
  m.cdsMax = 3;
  m.tecTarget = {.min = -500, .max = 300};
  Rig r(m, kCapCds);
  r.unit().binnings = {"1x1", "2x2"};
  r.unit().binningMethods = {"sum", "mean"};
  ASSERT_EQ(r.cam().start(
                nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr),
            kOk);
  struct Case {
    const char* sent;  // the device call that refuses
    std::function<Status(Rig&)> put;
  };
  const Case cases[] = {
      {"bSetFan", [](Rig& r) { return r.cam().put_Fan(2); }},
      {"bSetTEC", [](Rig& r) { return r.cam().put_TEC(1); }},
      {"bSetTecTarget", [](Rig& r) { return r.cam().put_TECTarget(-123); }},
      {"bSetHeat", [](Rig& r) { return r.put(0x37, 2); }},
      {"bSetLightSource", [](Rig& r) { return r.put(0x43, 7); }},
      {"bSetCDS", [](Rig& r) { return r.put(0x6E, 2); }},
      {"bSetDdrRealtime", [](Rig& r) { return r.cam().put_RealTime(1); }},
      {"bSetDdrRealtime", [](Rig& r) { return r.put(0x1C, -1); }},
      {"bSetBinning", [](Rig& r) { return r.cam().put_Binning(nullptr, "mean"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    r.unit().statuses[c.sent] = kFail;
    EXPECT_EQ(c.put(r), kFail);
    r.unit().statuses.erase(c.sent);
    r.unit().clear();
    EXPECT_EQ(c.put(r), kOk);
    EXPECT_TRUE(r.unit().called(c.sent)) << "taken as unchanged";
    r.unit().clear();
    EXPECT_EQ(c.put(r), kFalse) << "once sent, the value is unchanged";
    EXPECT_FALSE(r.unit().called(c.sent));
  }
}

// Stopping the fan stops the cooler first; a cooler that stays on keeps the fan running,
// and switching the cooler on starts the fan first. Both calls try the whole again.
TEST(StreamOptions, TheCoolerAndItsFanAreSentTogetherUntilBothAreTaken) {
  Model m =
      MakeColorModel(Bits({Capability::DeviceEvents, Capability::Fan, Capability::Cooler, Capability::CoolerSwitch}));
  m.info.maxFanSpeed = 3;
  m.fanDefault = 2;
  Rig r(m, 0);
  r.base().cfg()->tecFan = 1;
  ASSERT_EQ(r.cam().start(
                nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr),
            kOk);
  ASSERT_EQ(r.cam().put_Fan(0), kOk);
  ASSERT_EQ(r.cam().put_TEC(0), kFalse);

  r.unit().clear();
  r.unit().statuses["bSetFan"] = kFail;
  EXPECT_EQ(r.cam().put_TEC(1), kFail);
  EXPECT_FALSE(r.unit().called("bSetTEC")) << "a cooler without its fan";
  r.unit().statuses.clear();
  r.unit().clear();
  EXPECT_EQ(r.cam().put_TEC(1), kOk);
  EXPECT_EQ(r.unit().calls, (std::vector<std::string>{"bSetFan(2)", "bSetTEC(1)"}));

  r.unit().clear();
  r.unit().statuses["bSetTEC"] = kFail;
  EXPECT_EQ(r.cam().put_Fan(0), kFail);
  EXPECT_FALSE(r.unit().called("bSetFan")) << "the fan stopped under a running cooler";
  r.unit().statuses.clear();
  r.unit().clear();
  EXPECT_EQ(r.cam().put_Fan(0), kOk);
  EXPECT_EQ(r.unit().calls, (std::vector<std::string>{"bSetTEC(0)", "bSetFan(0)"}));
}

}  // namespace
}  // namespace kov::settings
