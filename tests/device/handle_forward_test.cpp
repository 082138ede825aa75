// What the handle checks itself and what it forwards to the pipeline front, the
// pipeline object, the device and the settings store.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "base/clock.h"
#include "device/handle_fixture.h"

namespace kov::device::testing {
namespace {

using kov::testing::MakeColorModel;
using kov::testing::MakeMonoModel;

// A handle whose pipeline object exists, as it does once a stream has started.
struct Picture : HandleFixture {
  explicit Picture(Model m = MakeColorModel(), const char* params = "fake") : HandleFixture(std::move(m), params) {
    pl().PLNew(nullptr);
  }
};

struct SetterCase {
  const char* name;
  std::function<Status(ICam&, int)> put;
  std::function<Status(ICam&, int*)> get;
  int bad;
  int good;
};

TEST(HandleForwarding, SettersCheckTheirRangeAndGettersReadTheStoredValue) {
  const SetterCase cases[] = {
      {"Hue", &ICam::put_Hue, &ICam::get_Hue, 181, -90},
      {"Saturation", &ICam::put_Saturation, &ICam::get_Saturation, 256, 200},
      {"Brightness", &ICam::put_Brightness, &ICam::get_Brightness, -256, -64},
      {"Contrast", &ICam::put_Contrast, &ICam::get_Contrast, 256, 33},
  };
  Picture f;
  ASSERT_TRUE(f.pl().engine8 || f.pl().engine16);
  for (const auto& c : cases) {
    // Read first, so that the check after the refusal does not rest on a default value.
    int before = 0;
    ASSERT_EQ(c.get(f.cam(), &before), kOk) << c.name;
    EXPECT_EQ(c.put(f.cam(), c.bad), kInvalidArg) << c.name;
    int v = 0;
    c.get(f.cam(), &v);
    EXPECT_EQ(v, before) << c.name << ": a refused value changes nothing";
    EXPECT_EQ(c.put(f.cam(), c.good), kOk) << c.name;
    c.get(f.cam(), &v);
    EXPECT_EQ(v, c.good) << c.name;
    EXPECT_EQ(c.get(f.cam(), nullptr), kPointer) << c.name;
  }
}

TEST(HandleForwarding, AutoExposureTargetIsRefusedWholeAboveItsByte) {
  Picture f;
  unsigned short target = 0;
  // Gives the two refusals a value to spoil: 376 - 256 = 120 and 300 - 256 = 44 would show up here
  // if the target were cut to its low byte.
  ASSERT_EQ(f.cam().put_AutoExpoTarget(150), kOk);
  EXPECT_EQ(f.cam().put_AutoExpoTarget(376), kInvalidArg);  // not its low byte, 120
  EXPECT_EQ(f.cam().put_AutoExpoTarget(300), kInvalidArg);
  EXPECT_EQ(f.cam().get_AutoExpoTarget(&target), kOk);
  EXPECT_EQ(target, 150);
}

TEST(HandleForwarding, WithoutAPipelineObjectParameterGettersAnswerUnexpected) {
  HandleFixture f(MakeColorModel());
  // Both depths are dropped, so the parameters have no object to live in. get_Hue and
  // get_AutoExpoTarget report that with different codes, while get_HZ answers without the object.
  f.pl().engine8.reset();
  f.pl().engine16.reset();
  int v = 0;
  EXPECT_EQ(f.cam().get_Hue(&v), kUnexpected);
  unsigned short target = 0;
  EXPECT_EQ(f.cam().get_AutoExpoTarget(&target), kFail);
  EXPECT_EQ(f.cam().get_HZ(&v), kOk);
  EXPECT_EQ(v, 0);
}

TEST(HandleForwarding, MonochromeModelsRefuseColourAndAnswerTheirOwnWay) {
  Picture f(MakeMonoModel());
  int v = 0;
  EXPECT_EQ(f.cam().put_Hue(10), kNotImplemented);
  EXPECT_EQ(f.cam().get_Saturation(&v), kNotImplemented);
  EXPECT_EQ(f.cam().put_Chrome(1), kNotImplemented);
  // kFalse still fills the value: a monochrome model reports chrome as 1.
  EXPECT_EQ(f.cam().get_Chrome(&v), kFalse);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(f.cam().get_MonoMode(), 0);
  // Three unequal offsets are refused, as a monochrome picture has a single channel to apply them
  // to.
  const unsigned short unequal[3] = {1, 2, 3};
  EXPECT_EQ(f.cam().put_BlackBalance(unequal), kInvalidArg);
}

TEST(HandleForwarding, FlipsAnswerUnchangedOnASecondCall) {
  Picture f;
  EXPECT_EQ(f.cam().put_VFlip(1), kOk);
  // 5 counts as on, the same as the stored 1, so nothing changes and the answer is kFalse;
  // get_VFlip then reads 1, not 5.
  EXPECT_EQ(f.cam().put_VFlip(5), kFalse);
  int v = 0;
  f.cam().get_VFlip(&v);
  EXPECT_EQ(v, 1);
  f.cam().get_HFlip(&v);
  EXPECT_EQ(v, 0);
}

TEST(HandleWhiteBalance, GainsAreClampedSavedAndReadBack) {
  Picture f(MakeColorModel(), "fake;wb=rgb");
  // Each gain is limited to -127 to 127 and not refused: 200 becomes 127, -300 becomes -127 and -5
  // stays. The store and the getter both show the limited values.
  const int gains[3] = {200, -5, -300};
  ASSERT_EQ(f.cam().put_WhiteBalanceGain(gains), kOk);
  EXPECT_EQ(f.cfg().getInt("WBGainR", 0), 127);
  EXPECT_EQ(f.cfg().getInt("WBGainB", 0), -127);
  int out[3] = {99, 99, 99};
  EXPECT_EQ(f.cam().get_WhiteBalanceGain(out), kOk);
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[1], -5);
  EXPECT_EQ(out[2], -127);
  int tt = 0;
  EXPECT_EQ(f.cam().put_TempTint(6503, 1000), kNotImplemented);  // RGB-gain mode
  EXPECT_EQ(f.cam().get_TempTint(&tt, nullptr), kNotImplemented);
}

TEST(HandleWhiteBalance, TemperatureAndTintBoundsAndNeutralLight) {
  Picture f;
  const int gains[3] = {1, 1, 1};
  EXPECT_EQ(f.cam().put_WhiteBalanceGain(gains), kNotImplemented);  // temperature/tint mode
  // The accepted corners are (2000, 200) and (15000, 2500); 1999 and 2501 lie one step outside
  // them and are refused, not limited.
  EXPECT_EQ(f.cam().put_TempTint(1999, 1000), kInvalidArg);
  EXPECT_EQ(f.cam().put_TempTint(6500, 2501), kInvalidArg);
  EXPECT_EQ(f.cam().put_TempTint(2000, 200), kOk);
  EXPECT_EQ(f.cam().put_TempTint(15000, 2500), kOk);
  EXPECT_EQ(f.cam().put_TempTint(15000, 2500), kFalse);
  EXPECT_EQ(f.cam().put_TempTint(6503, 1000), kOk);
  // 6503 with tint 1000 is the neutral setting: the three channels get the same gain of 256.
  EXPECT_EQ(f.pl().engine8->wbGains, (std::array<int32_t, 3>{256, 256, 256}));
  EXPECT_EQ(f.cfg().getInt("WhiteBalanceTemp", 0), 6503);
  int t = 0, tint = 0;
  EXPECT_EQ(f.cam().get_TempTint(&t, &tint), kOk);
  EXPECT_EQ(t, 6503);
  EXPECT_EQ(tint, 1000);
}

TEST(HandleForwarding, LevelRangeWithLowNotBelowHighOpensTheChannel) {
  Picture f;
  // Channel 0 has low 200 above high 100 and is opened to 0 to 255 instead of failing the call;
  // channel 1 with 10 and 20 is kept.
  const unsigned short low[4] = {200, 10, 0, 0}, high[4] = {100, 20, 255, 255};
  ASSERT_EQ(f.cam().put_LevelRange(low, high), kOk);
  unsigned short lo[4], hi[4];
  ASSERT_EQ(f.cam().get_LevelRange(lo, hi), kOk);
  EXPECT_EQ(lo[0], 0);
  EXPECT_EQ(hi[0], 255);
  EXPECT_EQ(lo[1], 10);
  EXPECT_EQ(hi[1], 20);
  EXPECT_EQ(f.cam().put_LevelRange(low, nullptr), kPointer);
}

TEST(HandleForwarding, NullTablesClearTheLinearTable) {
  Picture f;
  static const uint8_t t8[256] = {};
  static const uint16_t t16[65536] = {};
  ASSERT_EQ(f.cam().put_Linear(t8, t16), kOk);
  // The front stores the caller's pointer and makes no copy, so a table has to outlive its use;
  // here the arrays are static.
  EXPECT_EQ(f.pl().linear8, t8);
  EXPECT_EQ(f.cam().put_Linear(t8, nullptr), kPointer);  // a 12-bit model needs both or neither
  ASSERT_EQ(f.cam().put_Linear(nullptr, nullptr), kOk);
  EXPECT_EQ(f.pl().linear8, nullptr);
  EXPECT_EQ(f.pl().linear16, nullptr);
  // The live object holds its own pointer, which must be cleared too or frames would go on reading
  // the old table.
  if (f.pl().engine8) {
    EXPECT_EQ(f.pl().engine8->linear8, nullptr);
  }
}

TEST(HandleExposure, AutoExposureRangeDefaultsChecksAndSaves) {
  Picture f;
  // Zeros ask for the defaults: 350000 for the longest time, and 500 and 100 for the gains. minT
  // starts at 9 below, so that reading 0 proves it was written.
  ASSERT_EQ(f.cam().put_AutoExpoRange(0, 0, 0, 0), kOk);
  unsigned maxT = 0, minT = 9;
  unsigned short maxG = 0, minG = 0;
  f.cam().get_AutoExpoRange(&maxT, &minT, &maxG, &minG);
  EXPECT_EQ(maxT, 350000u);
  EXPECT_EQ(minT, 0u);
  EXPECT_EQ(maxG, 500);
  EXPECT_EQ(minG, 100);
  // Saved, so that the next start does not reload older limits.
  EXPECT_EQ(f.cfg().getInt("AeMaxTime", 0), 350000);
  EXPECT_EQ(f.cfg().getInt("AeMaxGain", 0), 500);

  // The four refusals in turn: a time above the limit, a shortest time over the longest, a gain
  // under 100, and a lowest gain over the highest.
  EXPECT_EQ(f.cam().put_AutoExpoRange(5000001, 0, 0, 0), kInvalidArg);
  EXPECT_EQ(f.cam().put_AutoExpoRange(1000, 2000, 0, 0), kInvalidArg);  // min above max
  EXPECT_EQ(f.cam().put_AutoExpoRange(1000, 0, 99, 0), kInvalidArg);
  EXPECT_EQ(f.cam().put_AutoExpoRange(1000, 0, 200, 300), kInvalidArg);
  EXPECT_EQ(f.cam().put_AutoExpoRange(100000, 1000, 800, 200), kOk);
  EXPECT_EQ(f.cfg().getInt("AeMaxTime", 0), 100000);
  EXPECT_EQ(f.cfg().getInt("AeMaxGain", 0), 800);
}

TEST(HandleExposure, GainNeedsARangeAndSpeedIsCappedAndSaved) {
  Model m = MakeColorModel();
  // Equal bounds leave nothing to adjust, so both gain calls are refused, while the automatic gain
  // limit still reads as that one value.
  m.gain = {.min = 100, .max = 100, .def = 100};
  Picture f(m);
  unsigned short g = 0;
  EXPECT_EQ(f.cam().put_ExpoAGain(200), kNotImplemented);
  EXPECT_EQ(f.cam().get_ExpoAGain(&g), kNotImplemented);
  unsigned short maxG = 0;
  f.cam().get_MaxAutoExpoTimeAGain(nullptr, &maxG);
  EXPECT_EQ(maxG, 100);

  f.unit().clear();
  EXPECT_EQ(f.cam().put_Speed(9), kOk);
  EXPECT_EQ(f.cfg().getInt("FrameRate", 0), 3);  // the model's highest
}

TEST(HandleCooling, TemperatureFallsBackToAFreshGoodReading) {
  struct FakeClock : clock::Source {
    uint64_t now = 1'000'000'000;
    uint64_t nowMicros() override { return now; }
    void sleepMicros(uint64_t us) override { now += us; }
  } fake;
  clock::SetSourceForTest(&fake);
  Model m = MakeColorModel(Bit(Capability::Thermometer));
  HandleFixture f(m);
  short t = 0;
  f.unit().temperature = 215;
  ASSERT_EQ(f.cam().get_Temperature(&t), kOk);
  EXPECT_EQ(t, 215);
  f.unit().temperatureResult = kDeviceFailure;
  // 1.5 s after the good reading its value still stands in for a failed one. Another second makes
  // 2.5 s, and the failure comes through; the fallback at 1.5 s therefore did not count as a new
  // reading.
  fake.now += 1'500'000;
  t = 0;
  EXPECT_EQ(f.cam().get_Temperature(&t), kOk);
  EXPECT_EQ(t, 215);
  fake.now += 1'000'000;
  EXPECT_EQ(f.cam().get_Temperature(&t), kDeviceFailure);
  f.unit().temperatureResult = kOk;
  f.unit().temperature = 1001;  // implausible, and no fresh reading to fall back on
  EXPECT_EQ(f.cam().get_Temperature(&t), kFail);
  // fake is local to the test, so the global source must not keep pointing at it.
  clock::SetSourceForTest(nullptr);
  EXPECT_EQ(HandleFixture(MakeColorModel()).cam().get_Temperature(&t), kNotImplemented);
}

TEST(HandleCooling, CoolerOperationsNeedTheCooler) {
  HandleFixture f(MakeColorModel());
  int on = 0;
  short target = 0;
  EXPECT_EQ(f.cam().put_TEC(1), kNotImplemented);
  EXPECT_EQ(f.cam().get_TEC(&on), kNotImplemented);
  EXPECT_EQ(f.cam().put_TECTarget(-100), kNotImplemented);
  EXPECT_EQ(f.cam().get_TECTarget(&target), kNotImplemented);
  EXPECT_EQ(f.cam().put_Fan(1), kNotImplemented);
}

TEST(HandleDevice, EepromAddressesSkipTheLibrarysBytesUnlessRaw) {
  HandleFixture f(MakeColorModel());
  uint8_t buffer[4] = {};
  f.unit().clear();
  // One address plain, one with the top bit set; both reach the device as 16, so 0x80000010 loses
  // just that bit.
  f.cam().read_EEPROM(0x10, buffer, 4);
  f.cam().write_EEPROM(0x80000010u, buffer, 4);
  // The test device is no USB device, so nothing moves: only the raw bit is removed.
  EXPECT_EQ(f.unit().calls, (std::vector<std::string>{"bRdEEPROM(16, 4)", "bWrEEPROM(16, 4)"}));
  EXPECT_EQ(f.cam().read_EEPROM(0, nullptr, 4), kPointer);
  EXPECT_EQ(f.cam().read_EEPROM(0, buffer, 0), kInvalidArg);
}

TEST(HandleCallbacks, PipelineNotificationsReachTheHooks) {
  HandleFixture f(MakeColorModel());
  static int calls = 0;
  // A static keeps its value when the test is repeated in one process, hence the reset.
  calls = 0;
  // The hooks add 1 and 10, so the sum 11 means that each ran exactly once and neither stood in
  // for the other.
  f.cam().put_ExpoCallback([](void* ctx) { *static_cast<int*>(ctx) += 1; }, &calls);
  f.cam().put_ChromeCallback([](void* ctx) { *static_cast<int*>(ctx) += 10; }, &calls);
  ImplCallback& cb = *f.handle;
  cb.ExpoCallback();
  cb.ChromeCallback();
  EXPECT_EQ(calls, 11);
  f.cam().put_ExpoCallback(nullptr, nullptr);
  // A cleared hook is skipped, not called through null.
  cb.ExpoCallback();
  EXPECT_EQ(calls, 11);
}

TEST(HandleForwarding, VignettingIntegerFormsRoundTrip) {
  Picture f;
  ASSERT_EQ(f.cam().put_VignetAmountInt(50), kOk);
  int v = 0;
  EXPECT_EQ(f.cam().get_VignetAmountInt(&v), kOk);
  // The whole number is converted to the stored form and back, so rounding may cost one step.
  EXPECT_NEAR(v, 50, 1);
  ASSERT_EQ(f.cam().put_VignetMidPointInt(40), kOk);
  EXPECT_EQ(f.cam().get_VignetMidPointInt(&v), kOk);
  EXPECT_NEAR(v, 40, 1);
  ASSERT_EQ(f.cam().put_VignetEnable(1), kOk);
  const auto tables = f.pl().engine8->tables();
  ASSERT_TRUE(tables && tables->vignetGain && tables->vignetRadius);
  // One radius per pixel; widening before the multiplication keeps the product from being worked
  // out in a narrower type.
  EXPECT_EQ(tables->vignetRadius->size(), size_t{f.pl().engine8->width} * f.pl().engine8->height);
  EXPECT_DOUBLE_EQ(tables->vignetGain->front(), 1.0);  // no fall-off at the centre
}

TEST(HandleForwarding, VignettingValuesThatAreNotNumbersKeepTheStoredOnes) {
  Picture f;
  ASSERT_EQ(f.cam().put_VignetAmount(0.5), kOk);
  ASSERT_EQ(f.cam().put_VignetMidPoint(0.2), kOk);
  // NaN is neither below nor above a bound, so a plain range check would let it through. The
  // setters answer kOk and keep 0.5 and 0.2.
  ASSERT_EQ(f.cam().put_VignetAmount(std::nan("")), kOk);
  ASSERT_EQ(f.cam().put_VignetMidPoint(std::nan("")), kOk);
  double amount = 0, midpoint = 0;
  EXPECT_EQ(f.cam().get_VignetAmount(&amount), kOk);
  EXPECT_EQ(f.cam().get_VignetMidPoint(&midpoint), kOk);
  EXPECT_EQ(amount, 0.5);
  EXPECT_EQ(midpoint, 0.2);
}

TEST(HandleBinning, NamesAreMatchedExactlyAndANewValueResetsTheRegion) {
  HandleFixture f(MakeColorModel());
  EXPECT_EQ(f.cam().put_Binning("", ""), kNotImplemented);  // the device offers none
  f.unit().binnings = {"1x1", "2x2"};
  f.unit().binningMethods = {"average", "sum"};
  // A smaller region is set first, so that its reset by the new binning can be seen.
  ASSERT_EQ(f.cam().put_Roi(0, 0, 64, 64), kOk);
  EXPECT_EQ(f.cam().get_BinningNumber(), 2);
  EXPECT_EQ(f.cam().put_Binning("", ""), kFalse);  // the first of each: already so
  EXPECT_EQ(f.cam().put_Binning(nullptr, "median"), kInvalidArg);
  // Matching is case-sensitive, so 2X2 does not find 2x2.
  EXPECT_EQ(f.cam().put_Binning("2X2", nullptr), kInvalidArg);
  EXPECT_EQ(f.cam().put_Binning("2x2", "sum"), kOk);
  EXPECT_EQ(f.unit().hwBinX, 2);
  EXPECT_EQ(f.unit().hwBinY, 2);
  EXPECT_TRUE(f.handle->roi().requested.whole());
  EXPECT_TRUE(f.unit().called("bSetBinning"));
  const char *value = nullptr, *method = nullptr;
  EXPECT_EQ(f.cam().get_Binning(&value, &method), kOk);
  EXPECT_STREQ(value, "2x2");
  EXPECT_STREQ(method, "sum");
  // Binning by 2 turns the 640 x 480 frame into 320 x 240, so this asks for what is already set.
  EXPECT_EQ(f.cam().put_Roi(0, 0, 320, 240), kFalse);  // the binned frame is the whole region now
}

TEST(HandleSelfTrigger, RecordMustFitTheFrameAndRanges) {
  HandleFixture f(MakeColorModel(Bit(Capability::TriggerSelf)));
  SelfTriggerRecord r{.left = 0,
                      .top = 0,
                      .width = 64,
                      .height = 64,
                      .threshold1 = 1,
                      .threshold2 = 2,
                      .expoTime = 10000,
                      .expoGain = 100,
                      .count1 = 1,
                      .count2 = 1000,
                      .reserved = {}};
  EXPECT_EQ(f.cam().put_SelfTrigger(&r), kOk);
  EXPECT_EQ(f.cam().put_SelfTrigger(&r), kFalse);
  SelfTriggerRecord bad = r;
  // 600 + 64 = 664 goes beyond the 640 columns of the frame.
  bad.left = 600;
  EXPECT_EQ(f.cam().put_SelfTrigger(&bad), kInvalidArg);
  bad = r;
  bad.count2 = 1001;
  EXPECT_EQ(f.cam().put_SelfTrigger(&bad), kInvalidArg);
  SelfTriggerRecord out{};
  // The refused records left nothing behind: the getter returns the last accepted one.
  EXPECT_EQ(f.cam().get_SelfTrigger(&out), kOk);
  EXPECT_EQ(out, r);
  EXPECT_EQ(HandleFixture(MakeColorModel()).cam().put_SelfTrigger(&r), kNotImplemented);
}

TEST(HandleDevice, DefectListNeedsLoadedTables) {
  HandleFixture f(MakeColorModel());
  // Not null on purpose: the call has to clear the pointer even when it fails.
  void* list = reinterpret_cast<void*>(1);
  f.pl().defects.Clear();
  EXPECT_EQ(f.cam().ReadDefect(&list), kUnexpected);
  EXPECT_EQ(list, nullptr);
}

TEST(HandleIoLines, LineAndValueChecksComeBeforeTheLines) {
  Model m = MakeColorModel(Bit(Capability::TriggerExternal));
  // Four lines are numbered 0 to 3, so 4 is refused for code 2, while code 16, the trigger delay,
  // takes it.
  m.info.ioLineCount = 4;
  HandleFixture f(m);
  int out = 0;
  EXPECT_EQ(f.cam().IoControl(0, 1, 0, &out), kNotImplemented);  // no IO object
  f.unit().withIo = true;
  EXPECT_EQ(f.cam().IoControl(4, 2, 0, nullptr), kInvalidArg);  // no such line
  EXPECT_EQ(f.cam().IoControl(4, 16, 100, nullptr), kOk);       // trigger delay on line 4
  // One above the longest exposure, which bounds the delay as well.
  EXPECT_EQ(f.cam().IoControl(0, 16, static_cast<int>(f.pl().exposureMax) + 1, nullptr), kInvalidArg);
  EXPECT_EQ(f.cam().IoControl(1, 3, 0, nullptr), kPointer);  // a read needs somewhere to put it
  EXPECT_EQ(f.cam().IoControl(1, 3, 0, &out), kOk);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(f.cam().IoControl(2, 9, 0, &out), kOk);  // a code of the whole device
  // Only the three accepted calls are logged, so each refusal came before the lines were touched.
  EXPECT_EQ(f.unit().io.calls, (std::vector<std::string>{"4/16=100", "1/3=0", "0/9=0"}));
}

}  // namespace
}  // namespace kov::device::testing
