// The option table over a test-only model and a recording device: the dispatch of
// codes and names, the setters that restart the stream, the output and processing
// setters, and the pixel format brought back at open.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/global_config.h"
#include "device/handle_fixture.h"
#include "pipeline/pl_config.h"
#include "pipeline/pl_setter_support.h"
#include "settings/option_table.h"

namespace kov::settings {
namespace {

using device::testing::TestUnit;
using kov::testing::MakeColorModel;
using kov::testing::MakeMonoModel;

// These bits go into the unit's own caps, which the tests set after opening, and not into the
// model's capability flags.
constexpr uint64_t kMixedTriggerCap = uint64_t{1} << 1;
// The shift needs the 64-bit operand, since shifting a 32-bit one by 34 is undefined.
constexpr uint64_t kHardwareAeCap = uint64_t{1} << 34;

// The test unit, with a scan-type switch that records what it is given.
class OptionUnit : public TestUnit {
 public:
  using TestUnit::TestUnit;
  // rec logs the call and gives back the status set under this name in statuses, which is how a
  // test makes the device refuse a scan type.
  Status bSetScanType(uint8_t type) override { return rec("bSetScanType", type); }
  // Devices on the other transports open their stream instead of the USB device.
  Status bStreamOpen() override { return kOk; }
  Status bSetModeSeqTimestamp(uint8_t mode) override { return rec("bSetModeSeqTimestamp", mode); }
  // As a camera unit's start: the pipeline's first step, then the sensor.
  Status StartSensor() {
    // The pipeline step must run first, so that a restart rebuilds the engine for the changed
    // settings before the sensor starts.
    InitPipeLineStep1();
    return TestUnit::StartSensor();
  }
  // Every run of the stream resets the bulk pipe first, which asks this.
  uint8_t Is2630() override {
    ++runs;
    return 0;
  }
  size_t runs = 0;
};

// A handle the way a factory builds it, with the option table connected. `prepare`
// fills the settings store before the first open reads it.
struct Rig {
  // The order matters: the option table is installed before the handle exists, and prepare edits
  // the store before NewUsb opens the device, so saved values are seen by that first open. The run
  // counter is cleared last, so opening does not count as a restart.
  explicit Rig(Model m, void (*prepare)(Implcfg&) = nullptr) : model(std::move(m)) {
    InstallOptionTable();
    auto* cfg = new Implcfg(model, "fake");
    if (prepare) prepare(*cfg);
    handle = static_cast<device::ImplUsb<OptionUnit>*>(device::NewUsb<OptionUnit>("tp-1-1", cfg, model));
    unit().runs = 0;
  }
  ~Rig() { handle->close(); }

  ICam& cam() { return *handle; }
  OptionUnit& unit() { return *handle; }
  pipeline::PlBase& pl() { return *handle; }
  Implcfg& cfg() { return *static_cast<device::BaseImpl*>(handle)->cfg(); }
  bool started() { return static_cast<device::BaseImpl*>(handle)->started(); }

  Status put(unsigned code, int value) { return cam().put_Option(code, value); }
  // Only for reads that must succeed: any other status fails the test. Where a refusal is
  // expected, the tests call get_Option directly.
  int get(unsigned code) {
    int v = -12345;
    EXPECT_EQ(cam().get_Option(code, &v), kOk) << "code " << code;
    return v;
  }
  // Starts the stream; restarts() then counts the runs begun since.
  Status start() {
    const Status s = cam().start(
        nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr);
    unit().runs = 0;
    return s;
  }
  size_t restarts() { return unit().runs; }

  Model model;
  device::ImplUsb<OptionUnit>* handle = nullptr;
};

// ---- Dispatch ----

TEST(OptionDispatch, CodesOutsideTheTableAndListedGapsAnswerTheirStatus) {
  Rig r(MakeColorModel());
  struct Case {
    uint32_t code;
    Status put, get;
  };
  // 0x80000015 is code 0x15 with the top bit set, a second form of the black level code. It is
  // therefore refused for lack of the capability and not as an unknown code.
  const Case cases[] = {
      {0, kInvalidArg, kInvalidArg},
      {3, kInvalidArg, kInvalidArg},
      {152, kInvalidArg, kInvalidArg},
      {0x1000, kInvalidArg, kInvalidArg},
      {0x1007, kInvalidArg, kInvalidArg},
      {0x1012, kInvalidArg, kInvalidArg},
      {0x08000000, kInvalidArg, kInvalidArg},
      {0x03000005, kInvalidArg, kInvalidArg},
      {32, kNotImplemented, kNotImplemented},          // listed as not implemented for setting
      {0x80000015, kNotImplemented, kNotImplemented},  // the model has no black level
  };
  for (const Case& c : cases) {
    int v = 0;
    EXPECT_EQ(r.put(c.code, 1), c.put) << "code " << c.code;
    EXPECT_EQ(r.cam().get_Option(c.code, &v), c.get) << "code " << c.code;
  }
}

// On a mono model the null output pointer is reported only for 0x0B, which the model supports. For
// 0x0D and 0x15 the missing capability answers first, so a caller can probe support without a
// buffer.
TEST(OptionDispatch, TheCapabilityTestComesBeforeTheNullPointer) {
  Rig mono(MakeMonoModel());
  EXPECT_EQ(mono.cam().get_Option(0x0D, nullptr), kNotImplemented) << "colour matrix on a mono camera";
  EXPECT_EQ(mono.cam().get_Option(0x15, nullptr), kNotImplemented) << "black level without the capability";
  EXPECT_EQ(mono.cam().get_Option(0x0B, nullptr), kPointer);
}

TEST(OptionDispatch, NamesReachTheSameSettersWhateverTheirCase) {
  Rig r(MakeColorModel(Bit(Capability::TriggerSoftware)));
  EXPECT_EQ(r.cam().put_Int("triggermode", 1), kOk);
  EXPECT_EQ(r.get(0x0B), 1);
  // kFalse means the value was already set. Getting it here proves that both spellings reach the
  // same stored trigger mode.
  EXPECT_EQ(r.cam().put_Int("TRIGGERMODE", 1), kFalse);
  EXPECT_EQ(r.cam().put_Int("", 0), kInvalidArg);
  int v = 0;
  EXPECT_EQ(r.cam().put_Int("PixelFormat", 2), kOk);
  EXPECT_EQ(r.cam().get_Int("pixelformat", &v), kOk);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(r.get(0x1A), 2);
}

// ---- The setters that restart the stream ----

TEST(RestartingOptions, AStartedStreamRestartsAroundTheChangeAndAStoppedOneOnlyChanges) {
  Rig r(MakeColorModel());
  ASSERT_EQ(r.put(0x1A, 2), kOk);
  EXPECT_EQ(r.restarts(), 0u) << "stopped: no start";
  EXPECT_EQ(r.pl().pixelFormat, 2);
  ASSERT_EQ(r.start(), kOk);
  EXPECT_EQ(r.put(0x1A, 0), kOk);
  const size_t restarted = r.restarts();
  EXPECT_GT(restarted, 0u);
  EXPECT_TRUE(r.started());
  EXPECT_EQ(r.get(0x1A), 0);
  EXPECT_EQ(r.get(0x06), 0);
  // Three ways to leave the stream alone: 0 is already the format, 3 is one the model lacks, and
  // 21 is an invalid number. The run count taken above must still hold after them.
  EXPECT_EQ(r.put(0x1A, 0), kFalse);
  EXPECT_EQ(r.put(0x1A, 3), kNotImplemented) << "a format the model lacks";
  EXPECT_EQ(r.put(0x1A, 21), kInvalidArg);
  EXPECT_EQ(r.restarts(), restarted) << "refusals restart nothing";
  r.cam().stop(false);
}

TEST(RestartingOptions, FromInsideAnEventCallbackTheyAnswerWrongThreadAndChangeNothing) {
  Rig r(MakeColorModel());
  struct Probe {
    Rig* rig;
    // The event arrives on another thread while the test waits, hence the atomics. The answer is
    // stored before done is set, so once the loop sees done it can read the final answer.
    std::atomic<Status> answer{kOk};
    std::atomic<bool> done{false};
  } probe{&r};
  // The test unit reads no frames, so every read failure is an event.
  const auto onEvent = [](unsigned, void* ctx) {
    auto* p = static_cast<Probe*>(ctx);
    // Events can keep coming until the stream stops; only the first one tries the change, so the
    // answer is not overwritten.
    if (p->done.load()) return;
    p->answer = p->rig->put(0x1A, 2);
    p->done = true;
  };
  ASSERT_EQ(r.cam().start(nullptr, nullptr, nullptr, nullptr, onEvent, nullptr, &probe), kOk);
  // Waits up to 2000 sleeps of at least one millisecond, about two seconds, and leaves as soon as
  // the callback has answered.
  for (int i = 0; i < 2000 && !probe.done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(probe.done.load());
  EXPECT_EQ(probe.answer.load(), kWrongThread);
  EXPECT_EQ(r.pl().pixelFormat, 0);
  r.cam().stop(false);
}

TEST(RestartingOptions, APixelFormatIsCheckedAgainstTheDeviceBeforeTheStreamStops) {
  Rig r(MakeColorModel());
  ASSERT_EQ(r.start(), kOk);
  r.unit().epfFormats[0] = {0};  // the current format is excluded, the new one is not
  EXPECT_EQ(r.put(0x1A, 2), kOk);
  r.unit().epfFormats[0] = {0};
  EXPECT_EQ(r.put(0x1A, 0), kNotImplemented) << "the new format is excluded";
  EXPECT_EQ(r.pl().pixelFormat, 2);
  EXPECT_TRUE(r.started());
  r.cam().stop(false);
}

// Asking for bit depth 1 picks a concrete pixel format. With format 2 excluded at resolution 0,
// the choice falls to format 1, and reading the depth back still gives 1. A model of 8 bits has
// nothing wider, so both reading and writing are refused.
TEST(RestartingOptions, BitDepthTakesTheWidestFormatTheDeviceDelivers) {
  Rig r(MakeColorModel(Bit(Capability::Raw10)));
  r.unit().epfFormats[0] = {2};  // RAW12 not at this resolution
  EXPECT_EQ(r.put(0x06, 1), kOk);
  EXPECT_EQ(r.pl().pixelFormat, 1) << "RAW10";
  EXPECT_EQ(r.get(0x06), 1);
  EXPECT_EQ(r.put(0x06, 0), kOk);
  EXPECT_EQ(r.pl().pixelFormat, 0);
  EXPECT_EQ(r.put(0x06, 0), kFalse);

  Model narrow = MakeColorModel();
  narrow.maxBitDepth = 8;
  Rig eight(narrow);
  int v = 0;
  EXPECT_EQ(eight.put(0x06, 1), kNotImplemented);
  EXPECT_EQ(eight.cam().get_Option(0x06, &v), kNotImplemented);
}

TEST(RestartingOptions, TriggerModeValidatesStoresAndTellsTheDeviceBeforeTheRestart) {
  Model m = MakeColorModel(Bits({Capability::TriggerSoftware, Capability::TriggerExternal}));
  Rig r(m);
  EXPECT_EQ(r.put(0x0B, 3), kNotImplemented) << "no IO lines";
  EXPECT_EQ(r.put(0x0B, 5), kInvalidArg);
  // Mode 3 was refused above. It is accepted once both the pipeline's mixedTrigger and the unit's
  // capability bit are set.
  r.pl().mixedTrigger = 1;
  r.unit().caps = kMixedTriggerCap;
  EXPECT_EQ(r.put(0x0B, 3), kOk);
  EXPECT_EQ(r.get(0x0B), 3);
  EXPECT_EQ(r.cam().put_Int("TriggerMode", 3), kFalse);
  int stored = -1;
  ASSERT_TRUE(r.cfg().tryGetInt("TriggerMode", stored));
  // Mode 3 is stored as 2, although the option itself reads back 3, so the saved number alone does
  // not tell the two modes apart.
  EXPECT_EQ(stored, 2);

  ASSERT_EQ(r.start(), kOk);
  // Drops the calls made by opening and starting, so the order checked below is that of the
  // restart only.
  r.unit().clear();
  EXPECT_EQ(r.put(0x0B, 1), kOk);
  const auto names = r.unit().names();
  // Gives the position of the first call with that name, or the list size when there is none. That
  // is why OnTriggerMode must first be shown to be in the list.
  const auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  ASSERT_LT(at("OnTriggerMode"), static_cast<long>(names.size()));
  // The recorded argument is 2, the value in the store before this change, and not the new mode 1.
  EXPECT_EQ(r.unit().callsOf("OnTriggerMode"), std::vector<std::string>{"OnTriggerMode(2)"});
  EXPECT_LT(at("OnTriggerMode"), at("StartSensor"));
  EXPECT_EQ(r.get(0x0B), 1);
  r.cam().stop(false);
}

// The low hex digit is the factor and the high one the method. 0x41 has factor 1, which bins
// nothing, so the method is dropped and 1 is stored; sending 0x41 again then answers kFalse. 0x88
// keeps both digits. 0 and 9 are outside the factor range, and a refused value leaves the stored
// one as it was.
TEST(RestartingOptions, DigitalBinningChecksFactorMethodAndSize) {
  Rig r(MakeColorModel());
  struct Case {
    int value;
    Status status;
    int stored;
  };
  const Case cases[] = {
      {2, kOk, 2},         {0x41, kOk, 1},      {0x41, kFalse, 1},      {0x42, kNotImplemented, 1},
      {9, kInvalidArg, 1}, {0, kInvalidArg, 1}, {0x32, kInvalidArg, 1}, {0x88, kOk, 0x88},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.put(0x17, c.value), c.status) << c.value;
    EXPECT_EQ(r.get(0x17), c.stored) << c.value;
  }
  r.cfg().raw = 1;
  EXPECT_EQ(r.put(0x17, 0x42), kOk) << "the plain sum with raw output";
  // With this region 8 / 5 is 1 in whole numbers, which rounds down to an even size of 0, under
  // the smallest size of 2.
  r.unit().region = {.left = 0, .top = 0, .right = 8, .bottom = 8};
  EXPECT_EQ(r.put(0x17, 5), kInvalidArg) << "8 / 5 leaves no even size of 2";
}

TEST(RestartingOptions, RotationRestartsOnlyWhenWidthAndHeightSwap) {
  Rig r(MakeColorModel());
  // Starting from 270 matters: 270 and 90 both swap width and height, so that step keeps the frame
  // size. Going on to 180 swaps them back and costs exactly one run.
  ASSERT_EQ(r.put(0x18, 270), kOk);
  EXPECT_EQ(r.put(0x18, 45), kInvalidArg);
  ASSERT_EQ(r.start(), kOk);
  EXPECT_EQ(r.put(0x18, 90), kOk);
  EXPECT_EQ(r.restarts(), 0u) << "a quarter turn to a quarter turn keeps the frame";
  EXPECT_EQ(r.get(0x18), 90);
  EXPECT_EQ(r.put(0x18, 180), kOk);
  EXPECT_EQ(r.restarts(), 1u);
  EXPECT_EQ(r.get(0x18), 180);
  r.cam().stop(false);
}

TEST(RestartingOptions, ByteOrderIsStoredAndReachesTheRebuiltPipeline) {
  Rig r(MakeColorModel());
  ASSERT_EQ(r.start(), kOk);
  // Any nonzero value is stored as 1, so 7 reads back as 1 and a following 1 is no change.
  EXPECT_EQ(r.put(0x2A, 7), kOk);
  EXPECT_EQ(r.get(0x2A), 1);
  EXPECT_EQ(r.put(0x2A, 1), kFalse);
  ASSERT_TRUE(r.pl().engine8);
  EXPECT_TRUE(r.pl().engine8->bgr) << "the restart built the object for the new order";
  r.cam().stop(false);
}

TEST(RestartingOptions, ARefusedScanTypeRestartsWithTheOldOne) {
  Model m = MakeColorModel();
  Rig none(m);
  EXPECT_EQ(none.put(0x8E, 1), kNotImplemented);
  // The largest scan type also decides support: at the model's default the option is not
  // implemented, and with 1 the values 0 and 1 are valid while 2 and -1 are refused.
  m.scanTypeMax = 1;
  Rig r(m);
  EXPECT_EQ(r.put(0x8E, 2), kInvalidArg);
  EXPECT_EQ(r.put(0x8E, -1), kInvalidArg);
  ASSERT_EQ(r.start(), kOk);
  // The device now fails the call in the middle of a restart. The caller gets the device's own
  // status, the old type 0 stays, and the stream comes back after a single run.
  r.unit().statuses["bSetScanType"] = kDeviceFailure;
  EXPECT_EQ(r.put(0x8E, 1), kDeviceFailure);
  EXPECT_EQ(r.get(0x8E), 0);
  EXPECT_TRUE(r.started()) << "the stream runs on with the old type";
  EXPECT_EQ(r.restarts(), 1u);
  r.unit().statuses.erase("bSetScanType");
  EXPECT_EQ(r.put(0x8E, 1), kOk);
  EXPECT_EQ(r.get(0x8E), 1);
  int stored = -1;
  ASSERT_TRUE(r.cfg().tryGetInt("ScanType", stored));
  EXPECT_EQ(stored, 1);
  r.cam().stop(false);
}

// The stored type must reach the device once at open, or the handle would report a type the device
// does not have. Writing the same value afterwards answers kFalse.
TEST(RestartingOptions, TheScanTypeAndTimestampModeHandedToTheDeviceAreTheOnesReadBack) {
  Model m = MakeColorModel();
  m.scanTypeMax = 1;
  Rig stored(m, [](Implcfg& cfg) { cfg.putInt("ScanType", 1); });
  EXPECT_EQ(std::count(stored.unit().calls.begin(), stored.unit().calls.end(), "bSetScanType(1)"), 1);
  EXPECT_EQ(stored.get(0x8E), 1);
  EXPECT_EQ(stored.put(0x8E, 1), kFalse) << "already the device's type";

  // Devices on the other transports are handed the restored values again at the end.
  Model other = m;
  other.info.flag |= Bit(Capability::Transport45);
  Rig resent(other, [](Implcfg& cfg) { cfg.putInt("ScanType", 1); });
  EXPECT_EQ(std::count(resent.unit().calls.begin(), resent.unit().calls.end(), "bSetScanType(1)"), 2);
  EXPECT_EQ(resent.get(0x8E), 1);
  // The sequence and time-stamp mode is handed on as the handle keeps it.
  resent.unit().caps |= uint64_t{1} << 23;
  ASSERT_TRUE(Succeeded(resent.put(0x7B, 1)));
  ASSERT_EQ(resent.get(0x7B), 1);
  resent.unit().calls.clear();
  // The path does not exist, yet Load answers kOk and sends the timestamp mode again. The call
  // list was cleared just before, so the one recorded call comes from Load.
  ASSERT_EQ(resent.cam().Load("/nonexistent-folder/settings.json"), kOk);
  EXPECT_EQ(std::count(resent.unit().calls.begin(), resent.unit().calls.end(), "bSetModeSeqTimestamp(1)"), 1);

  m.scanTypeDefault = 1;
  Rig factory(m);
  // kOk and not kFalse shows that the handle opened with the model's default of 1. Moving to 0
  // first makes the later return to 1 visible.
  ASSERT_EQ(factory.put(0x8E, 0), kOk);
  EXPECT_EQ(factory.cam().put_Str("Factory", ""), kOk);
  EXPECT_EQ(factory.get(0x8E), 1) << "the factory record's scan type";
}

// ---- Output and processing ----

TEST(OutputOptions, RawMapsItsValueAndOnlyItsSecondFormChangesWhileStreaming) {
  Rig r(MakeColorModel());
  struct Case {
    int value;
    Status status;
    int read;
  };
  const Case cases[] = {{5, kOk, 1}, {1, kFalse, 1}, {-7, kOk, -1}, {0, kOk, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(r.put(0x04, c.value), c.status) << c.value;
    EXPECT_EQ(r.get(0x04), c.read) << c.value;
  }
  ASSERT_EQ(r.put(0x04, 1), kOk);
  ASSERT_EQ(r.start(), kOk);
  EXPECT_EQ(r.put(0x04, -1), kOk);
  EXPECT_EQ(r.put(0x04, 1), kOk);
  EXPECT_EQ(r.put(0x04, 0), kUnexpected);
  EXPECT_EQ(r.get(0x04), 1);
  r.cam().stop(false);

  // This is global state shared with the other tests, so it is put back at the end. With it set,
  // writing 1 reads back as -1. The checks in between are EXPECT, which carry on after a failure
  // and so still reach the reset.
  Config().Raw2 = true;
  Rig second(MakeColorModel());
  EXPECT_EQ(second.put(0x04, 1), kOk);
  EXPECT_EQ(second.get(0x04), -1);
  Config().Raw2 = false;
}

// Three refusals with different causes: form 1 needs more than 8 bits, form 3 needs a mono sensor,
// and 6 is not a form. On mono, form 4 is accepted while stopped, and a running stream then
// refuses the move to 3.
TEST(OutputOptions, OutputFormNeedsDepthAndAMonoSensorForItsForms) {
  Model narrow = MakeColorModel();
  narrow.maxBitDepth = 8;
  Rig eight(narrow);
  EXPECT_EQ(eight.put(0x0C, 1), kNotImplemented);
  EXPECT_EQ(eight.put(0x0C, 3), kNotImplemented) << "grey on a colour sensor";
  EXPECT_EQ(eight.put(0x0C, 6), kInvalidArg);
  EXPECT_EQ(eight.put(0x0C, 2), kOk);
  EXPECT_EQ(eight.get(0x0C), 2);
  Rig mono(MakeMonoModel());
  EXPECT_EQ(mono.put(0x0C, 4), kOk);
  ASSERT_EQ(mono.start(), kOk);
  EXPECT_EQ(mono.put(0x0C, 3), kUnexpected);
  EXPECT_EQ(mono.get(0x0C), 4);
  mono.cam().stop(false);
}

TEST(OutputOptions, SwitchesCompareStoreAndRefuseWhereTheBuffersDependOnThem) {
  Rig r(MakeColorModel());
  // code, whether a running stream refuses it
  const std::pair<unsigned, bool> switches[] = {{0x16, true}, {0x23, true}, {0x51, false}, {0x78, false}};
  for (auto [code, refused] : switches) {
    const int before = r.get(code);
    EXPECT_EQ(r.put(code, before), kFalse) << code;
    // Writes 5 to turn a switch on, to show that any nonzero value is stored as 1.
    EXPECT_EQ(r.put(code, before ? 0 : 5), kOk) << code;
    EXPECT_EQ(r.get(code), before ? 0 : 1) << code;
  }
  // Code 0x96 does not compare with the stored value, so repeating it answers kOk where the
  // switches above answer kFalse.
  EXPECT_EQ(r.put(0x96, 1), kOk);
  EXPECT_EQ(r.put(0x96, 1), kOk) << "no comparison";
  ASSERT_EQ(r.start(), kOk);
  for (auto [code, refused] : switches) {
    const int before = r.get(code);
    EXPECT_EQ(r.put(code, before ? 0 : 1), refused ? kUnexpected : kOk) << code;
  }
  EXPECT_EQ(r.put(0x96, 0), kUnexpected);
  EXPECT_EQ(r.put(0x95, 3), kUnexpected);
  r.cam().stop(false);
}

// The level is stored in 12-bit units and converted for the current 8-bit format: 16 becomes 16 *
// 16 = 256 in the store and goes to the device as 16. The limit 31 becomes 31 * 16 = 496, so 32
// and 497 are refused. Code 0x15 uses the current units, 0x80000015 the stored ones.
TEST(OutputOptions, BlackLevelIsKeptAtTheWidestDepthAndSentInTheCurrentUnits) {
  Rig r(MakeColorModel(Bit(Capability::BlackLevel)));
  // Marks the device as ready without starting the stream, so setters send their values at once.
  r.pl().deviceReady = 1;
  r.unit().clear();
  EXPECT_EQ(r.put(0x15, 16), kOk);
  EXPECT_EQ(r.pl().blackLevel, 256);
  EXPECT_EQ(r.unit().callsOf("bSetBlackLevel"), std::vector<std::string>{"bSetBlackLevel(16)"});
  EXPECT_EQ(r.get(0x15), 16);
  EXPECT_EQ(r.get(0x80000015), 256);
  EXPECT_EQ(r.put(0x15, 16), kFalse);
  EXPECT_EQ(r.put(0x15, 32), kInvalidArg) << "31 at 8 bits is the most";
  EXPECT_EQ(r.put(0x15, -1), kInvalidArg);
  EXPECT_EQ(r.put(0x80000015, 496), kOk);
  EXPECT_EQ(r.put(0x80000015, 497), kInvalidArg);
  r.pl().deviceReady = 0;
  // Here kFalse does not mean unchanged: the store moves to 3 * 16 = 48, but nothing is sent.
  EXPECT_EQ(r.put(0x15, 3), kFalse) << "stored, sent at the next start";
  EXPECT_EQ(r.pl().blackLevel, 48);

  Model narrow = MakeColorModel(Bit(Capability::BlackLevel));
  narrow.info.flag &= ~Bit(Capability::Raw12);
  // At 8 bits the stored and current units are the same, so 31 is sent as it is and stays the
  // limit.
  narrow.maxBitDepth = 8;
  Rig eight(narrow);
  eight.pl().deviceReady = 1;
  EXPECT_EQ(eight.put(0x15, 32), kInvalidArg);
  EXPECT_EQ(eight.put(0x15, 31), kOk);
  EXPECT_EQ(eight.unit().callsOf("bSetBlackLevel").back(), "bSetBlackLevel(31)");
}

TEST(OutputOptions, AePolicyPushesWhatLeavesAutomaticControlOrAnswersTheChange) {
  for (const uint64_t caps : {uint64_t{0}, kHardwareAeCap}) {
    Rig r(MakeColorModel(Bit(Capability::SensorExposure0)));
    r.unit().caps = caps;
    r.pl().deviceReady = 1;
    // The lambda takes auto because the pipeline may hold either the 8-bit or the 16-bit engine.
    // Automatic exposure is turned on with policy 0, so the change to 2 has something to act on.
    pipeline::setter::WithEngine(r.pl(), [](auto& e) {
      e.cfg.aeMode = 1;
      e.cfg.aePolicy = 0;
    });
    r.unit().clear();
    const Status s = r.put(0x10, 2);
    EXPECT_EQ(r.get(0x10), 2);
    if (caps) {
      EXPECT_EQ(s, kOk);
      EXPECT_TRUE(r.unit().called("bSetExpoTime"));
      EXPECT_TRUE(r.unit().called("bSetExpoGain"));
    } else {
      // Without hardware auto exposure the setter answers the positive number 6 and not kOk, so
      // callers must not treat every nonzero status as a failure.
      EXPECT_EQ(s, 6);
    }
    EXPECT_EQ(r.put(0x10, 4), kInvalidArg);
  }
  Model fixedGain = MakeColorModel();
  // Equal minimum and maximum leave no gain to control, so policy 1 is refused, while 0 is already
  // set.
  fixedGain.gain = {.min = 100, .max = 100, .def = 100};
  Rig r(fixedGain);
  EXPECT_EQ(r.put(0x10, 0), kFalse);
  EXPECT_EQ(r.put(0x10, 1), kNotImplemented);
}

TEST(OutputOptions, DemosaicMethodsAndToneMapping) {
  Model m = MakeColorModel();
  // One still resolution is set up, so that the video and still methods can differ. Code 0x12
  // writes both, 0x13 reads the video one and 0x14 the still one; once they are 2 and 3, 0x12 has
  // no single answer and reading it fails.
  m.info.stillCount = 1;
  Rig r(m);
  EXPECT_EQ(r.put(0x12, 5), kInvalidArg);
  EXPECT_EQ(r.put(0x12, 2), kOk);
  EXPECT_EQ(r.get(0x12), 2);
  EXPECT_EQ(r.put(0x14, 3), kOk);
  int v = 0;
  EXPECT_EQ(r.cam().get_Option(0x12, &v), kInvalidArg) << "video and still differ";
  EXPECT_EQ(r.get(0x13), 2);
  EXPECT_EQ(r.get(0x14), 3);
  Rig mono(MakeMonoModel());
  EXPECT_EQ(mono.put(0x12, 1), kFalse);

  EXPECT_EQ(r.put(0x0A, 1), kNotImplemented) << "no tone-mapping capability";
  // Changes only the local model. The first rig holds its own copy, so a second one is built to
  // see the capability.
  m.curveCapable = 1;
  Rig tone(m);
  EXPECT_EQ(tone.put(0x0A, 3), kInvalidArg);
  EXPECT_EQ(tone.put(0x0A, 1), kOk);
  EXPECT_EQ(tone.get(0x0A), 1);
  EXPECT_EQ(tone.put(0x0A, 1), kFalse);
}

// ---- After the first open ----

TEST(PostCfg, TheSavedPixelFormatIsRestoredAndThePipelineBuiltForIt) {
  // The saved format must be in the store before the open, because the engine is built for it
  // then. Format 2 gives the 16-bit engine and no 8-bit one; a saved format the model lacks falls
  // back to 0 and the 8-bit engine.
  Rig r(MakeColorModel(), [](Implcfg& cfg) { cfg.putUchar("PixelFormat", 2); });
  EXPECT_EQ(r.pl().pixelFormat, 2);
  EXPECT_TRUE(r.pl().engine16) << "RAW12 on a 12-bit model is processed in 16 bits";
  EXPECT_FALSE(r.pl().engine8);

  Rig missing(MakeColorModel(), [](Implcfg& cfg) { cfg.putUchar("PixelFormat", 3); });
  EXPECT_EQ(missing.pl().pixelFormat, 0) << "a format the model lacks is not taken";
  EXPECT_TRUE(missing.pl().engine8);
}

}  // namespace
}  // namespace kov::settings
