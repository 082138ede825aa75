// The handle's picture calls that the pipeline object must act on: rebuilt tables,
// one-shot balance requests, the application's processing callbacks, and the
// device-open and device-started state that the pipeline front's setters read.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "device/handle_fixture.h"
#include "imaging/demosaic.h"

namespace kov::device::testing {
namespace {

using kov::testing::MakeColorModel;
using kov::testing::MakeMonoModel;

// Adds a live pipeline object to the handle. e() dereferences the 8-bit engine without a check, so
// it suits only models and settings that create that one.
struct Picture : HandleFixture {
  explicit Picture(Model m = MakeColorModel(), const char* params = "fake") : HandleFixture(std::move(m), params) {
    pl().PLNew(nullptr);
  }
  pipeline::PLEngine<uint8_t>& e() { return *pl().engine8; }
};

Model CurveModel() {
  Model m = MakeColorModel();
  m.curveCapable = 1;
  return m;
}

TEST(HandleTables, ChangesThroughTheHandleRepublishTheirTables) {
  using Tables = pipeline::DerivedTables<uint8_t>;
  struct Case {
    const char* name;
    const char* params;
    std::function<Status(ICam&)> call;
    // Picks the address of the one table a call has to rebuild; the test compares addresses, not
    // contents.
    std::function<const void*(const Tables&)> member;
  };
  auto wb = [](const Tables& t) -> const void* { return t.wb.get(); };
  auto levels = [](const Tables& t) -> const void* { return t.levels.get(); };
  auto tone = [](const Tables& t) -> const void* { return t.tone.get(); };
  auto curve = [](const Tables& t) -> const void* { return t.curve.get(); };
  // Static, so that the tables outlive each handle whether it copies them or keeps the pointers;
  // curve16 alone takes 128 KiB.
  static const uint8_t curve8[256] = {};
  static const uint16_t curve16[65536] = {};
  static const int gains[3] = {40, 0, -30};
  static const unsigned short initial[3] = {300, 256, 200};
  static const unsigned short low[4] = {10, 10, 10, 10}, high[4] = {200, 200, 200, 200};
  // The gain row needs wb=rgb, because the default temperature/tint mode refuses gains. 0xFB
  // stands in three rows, since a single put_ParamWord has to renew the levels, curve and balance
  // tables alike.
  const Case cases[] = {
      {"WhiteBalanceGain", "fake;wb=rgb", [](ICam& c) { return c.put_WhiteBalanceGain(gains); }, wb},
      {"TempTint", "fake", [](ICam& c) { return c.put_TempTint(4000, 1100); }, wb},
      {"InitWBGain", "fake", [](ICam& c) { return c.put_InitWBGain(initial); }, wb},
      {"LevelRange", "fake", [](ICam& c) { return c.put_LevelRange(low, high); }, levels},
      {"Curve", "fake", [](ICam& c) { return c.put_Curve(curve8, curve16); }, tone},
      {"ParamWord levels", "fake", [](ICam& c) { return static_cast<BaseImpl&>(c).put_ParamWord(0xFB); }, levels},
      {"ParamWord curve", "fake", [](ICam& c) { return static_cast<BaseImpl&>(c).put_ParamWord(0xFB); }, curve},
      {"ParamWord balance", "fake", [](ICam& c) { return static_cast<BaseImpl&>(c).put_ParamWord(0xFB); }, wb},
  };
  for (const Case& c : cases) {
    Picture f(CurveModel(), c.params);
    const auto before = f.e().tables();
    ASSERT_TRUE(before) << c.name;
    ASSERT_EQ(c.call(f.cam()), kOk) << c.name;
    const auto after = f.e().tables();
    EXPECT_NE(c.member(*after), c.member(*before)) << c.name << ": nothing rebuilt the table";
  }
}

TEST(HandleTables, TheCameraThatAppliesTheLevelRangeGetsNoSoftwareTables) {
  Picture f(MakeColorModel(Bit(Capability::LevelRangeHardware)));
  const auto before = f.e().tables();
  static const unsigned short low[4] = {10, 10, 10, 10}, high[4] = {200, 200, 200, 200};
  ASSERT_EQ(f.cam().put_LevelRange(low, high), kOk);
  // The call succeeds, yet the levels table keeps its address: nothing was built for the software
  // path.
  EXPECT_EQ(f.e().tables()->levels, before->levels);
}

struct OneShot {
  // One log for all callbacks, since plain function pointers carry no state of their own; a test
  // clears it before it compares entries. Gains and black offsets log just their first channel.
  static inline std::vector<std::string> log;
  static void TempTint(int t, int n, void*) { log.push_back("tt " + std::to_string(t) + " " + std::to_string(n)); }
  static void Gains(const int g[3], void*) { log.push_back("rgb " + std::to_string(g[0])); }
  static void Black(const unsigned short v[3], void*) { log.push_back("bb " + std::to_string(v[0])); }
};

Status Start(ICam& cam) {
  // Only the fifth argument is given, a callback that does nothing.
  return cam.start(
      nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr);
}

TEST(HandleOneShot, BalanceCallsArmTheFrontAndRequestTheObject) {
  Picture f;
  EXPECT_EQ(f.cam().AwbOnce(&OneShot::TempTint, nullptr), kUnexpected);  // not started
  ASSERT_EQ(Start(f.cam()), kOk);
  ASSERT_TRUE(f.pl().engine8);
  // Taken after the start, because a restart may put a new object in place of the one Picture
  // made.
  auto& e = *f.pl().engine8;
  OneShot::log.clear();

  EXPECT_EQ(f.cam().AwbInit(&OneShot::Gains, nullptr), kNotImplemented);  // temperature/tint mode
  // A refused call must not leave a request behind.
  EXPECT_EQ(e.balance.AwbDue(0, 0, false), pipeline::BalanceStep::kNone);
  ASSERT_EQ(f.cam().AwbOnce(&OneShot::TempTint, nullptr), kOk);
  EXPECT_EQ(e.balance.AwbDue(0, 0, false), pipeline::BalanceStep::kMeasure);
  // The object's completion reaches the application once, through the handle.
  e.notify.tempTintOnce(5000, 900);
  e.notify.tempTintOnce(5100, 900);
  EXPECT_EQ(OneShot::log, std::vector<std::string>{"tt 5000 900"});

  ASSERT_EQ(f.cam().AbbOnce(&OneShot::Black, nullptr), kOk);
  EXPECT_TRUE(e.balance.abbPending());
  const uint16_t offsets[3] = {7, 8, 9};
  e.notify.blackBalanceOnce(offsets);
  EXPECT_EQ(OneShot::log.back(), "bb 7");
  f.cam().stop(false);
}

TEST(HandleOneShot, GainModeTakesOnlyTheInitialBalanceAndMonoNone) {
  // The mode turns the answers round: AwbOnce is refused with gains, and AwbInit is refused with
  // temperature and tint.
  Picture rgb(MakeColorModel(), "fake;wb=rgb");
  ASSERT_EQ(Start(rgb.cam()), kOk);
  EXPECT_EQ(rgb.cam().AwbOnce(&OneShot::TempTint, nullptr), kNotImplemented);
  ASSERT_EQ(rgb.cam().AwbInit(&OneShot::Gains, nullptr), kOk);
  EXPECT_EQ(rgb.pl().engine8->balance.AwbDue(0, 0, false), pipeline::BalanceStep::kMeasure);
  rgb.cam().stop(false);

  Picture mono(MakeMonoModel());
  ASSERT_EQ(Start(mono.cam()), kOk);
  EXPECT_EQ(mono.cam().AwbOnce(&OneShot::TempTint, nullptr), kNotImplemented);
  EXPECT_EQ(mono.cam().AbbOnce(&OneShot::Black, nullptr), kOk);  // black balance has no mono test
  mono.cam().stop(false);
}

// The application's demosaic callback fills the output with a known byte.
struct AppDemosaic {
  int calls = 0;
  // The callback ignores its unnamed arguments and fills this many bytes, so the value has to
  // match the output buffer before a frame runs.
  size_t bytes = 0;
  static int32_t Fn(uint32_t, int32_t, int32_t, const void*, void* dst, int32_t, void* ctx) {
    auto* self = static_cast<AppDemosaic*>(ctx);
    ++self->calls;
    std::fill_n(static_cast<uint8_t*>(dst), self->bytes, uint8_t{0xA5});
    return 0;
  }
};

TEST(HandleCallbacks, DemosaicCallbackReachesTheLiveObjectAndTheNextOne) {
  Picture f;
  AppDemosaic app;
  f.cam().put_Demosaic(&AppDemosaic::Fn, &app);
  EXPECT_EQ(f.e().demosaicHook.fn, &AppDemosaic::Fn);
  EXPECT_EQ(f.e().demosaicHook.ctx, &app);

  // A new object (a format switch, a restart) takes it over, and its frames call it.
  pipeline::PL_Delete(f.pl().engine8);
  f.pl().PLNew(nullptr);
  // Fetched again, as a reference taken before the deletion would dangle.
  auto& e = f.e();
  e.width = 32, e.height = 16;
  app.bytes = static_cast<size_t>(imaging::OutputStride<uint8_t>(32, e.components)) * 16;
  // The output starts as zeros, so 0xA5 in each byte shows that the callback's fill reached the
  // end of the buffer.
  std::vector<uint8_t> raw(32 * 16 + 4096, 50), out(app.bytes, 0);
  ASSERT_TRUE(f.pl().PipeLineByte(raw.data(), out.data(), nullptr, 1, false, nullptr));
  EXPECT_EQ(app.calls, 1);
  EXPECT_EQ(out, std::vector<uint8_t>(app.bytes, 0xA5));

  f.cam().put_Demosaic(nullptr, nullptr);
  ASSERT_TRUE(f.pl().PipeLineByte(raw.data(), out.data(), nullptr, 1, false, nullptr));
  // Still 1: the null callback took the hook out, and the frame succeeded without it.
  EXPECT_EQ(app.calls, 1);
}

TEST(HandleState, DeviceOpenAndStartedFollowTheHandle) {
  HandleFixture f(MakeColorModel());
  EXPECT_EQ(f.pl().deviceOpen.load(), 1);
  EXPECT_EQ(f.pl().deviceStarted.load(), 0);
  ASSERT_EQ(Start(f.cam()), kOk);
  EXPECT_EQ(f.pl().deviceStarted.load(), 1);
  f.cam().stop(false);
  EXPECT_EQ(f.pl().deviceStarted.load(), 0);
  EXPECT_EQ(f.pl().deviceOpen.load(), 1);

  // The unit copies this static value while it is built, so it is set just before and put back
  // right after; left failing, it would break the open of units built later.
  TestUnit::nextOpenResult = kDeviceFailure;
  HandleFixture failed(MakeColorModel());
  TestUnit::nextOpenResult = kOk;
  // The handle exists even though its open failed; the flag is what tells the two cases apart.
  EXPECT_EQ(failed.pl().deviceOpen.load(), 0);
}

}  // namespace
}  // namespace kov::device::testing
