// Construction, first open, interface queries and destruction of the handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/log.h"
#include "device/handle_fixture.h"

namespace kov::device::testing {
namespace {

using kov::testing::MakeColorModel;

// Gives the position of the first match, or -1 for a name that was never logged. An absent name
// thus sorts below every present one, and a plain greater-than check between two positions fails
// when the later call is missing.
ptrdiff_t IndexOf(const std::vector<std::string>& names, const std::string& name) {
  auto it = std::find(names.begin(), names.end(), name);
  return it == names.end() ? -1 : it - names.begin();
}

TEST(HandleFirstOpen, OpensReadsTheDefectsAndEndsWithTheDevicesHook) {
  HandleFixture f(MakeColorModel());
  const auto names = f.unit().names();
  // The open must be the very first call. With it pinned at 0, the next check proves both that the
  // defect table was read and that it was read after the open, since an absent name would give -1.
  ASSERT_EQ(IndexOf(names, "OpenUSB"), 0);
  EXPECT_GT(IndexOf(names, "bReadDefect"), 0);
  EXPECT_EQ(names.back(), "OnFirstOpen");
  EXPECT_EQ(f.unit().openStatus.load(), kOk);
}

TEST(HandleFirstOpen, AFailedOpenIsKeptAndNotRetried) {
  // The result has to be set before the fixture exists, because the open runs while the handle is
  // being made. It is shared by the units to come, so it goes back to kOk at once.
  TestUnit::nextOpenResult = kDeviceFailure;
  HandleFixture f(MakeColorModel());
  TestUnit::nextOpenResult = kOk;
  ASSERT_NE(f.handle, nullptr);  // the factory still hands out the handle
  EXPECT_FALSE(f.unit().called("bReadDefect"));
  EXPECT_TRUE(f.unit().called("OnFirstOpen"));
  // Emptied so that the search for OpenUSB below sees just what CheckOpen causes, not the failed
  // open of the construction.
  f.unit().clear();
  EXPECT_EQ(f.handle->CheckOpen(), kDeviceFailure);
  EXPECT_FALSE(f.unit().called("OpenUSB"));
  // Operations that need the device answer the open's failure.
  uint8_t byte = 0;
  EXPECT_EQ(f.cam().read_EEPROM(0, &byte, 1), kDeviceFailure);
  EXPECT_EQ(f.handle->ST4PlusGuide(0, 10), kDeviceFailure);
}

TEST(HandleFirstOpen, WithoutASettingsStoreOnlyTheDeviceOpens) {
  // The flags are global to the process and matter while the fixture is built, so the old value
  // returns right after it. The exact list below also shows that bReadDefect is not called without
  // a store.
  const uint32_t old = UpdateFlags(0, flag::kNoStore);
  HandleFixture f(MakeColorModel());
  SetFlags(old);
  EXPECT_EQ(f.unit().names(), (std::vector<std::string>{"OpenUSB", "OnFirstOpen"}));
}

TEST(HandleFirstOpen, SharpeningLocationFollowsTheDeviceCapability) {
  HandleFixture f(MakeColorModel());
  EXPECT_EQ(f.cfg().usmSelect, 2u);  // no in-camera sharpening
}

TEST(HandleFirstOpen, AnswersTheDevicesFirstOpenStatus) {
  HandleFixture f(MakeColorModel());
  // The fixture's own first open is already over, so the status is set on the unit and FirstOpen
  // is called again by hand. It must hand back the hook's value unchanged.
  f.unit().firstOpenResult = 0x1234;
  EXPECT_EQ(f.handle->FirstOpen(), 0x1234);
}

// The capability lines of the first open, read back from a debug log.
std::vector<std::string> CapabilityLog(HandleFixture& f) {
  // The process id keeps test processes that run side by side from writing to the same file.
  const std::string path = ::testing::TempDir() + "handle_caps_" + std::to_string(::getpid()) + ".log";
  const uint32_t saved = Flags();
  SetFlags(flag::kLogDebug);
  EXPECT_EQ(log::OpenFile(path.c_str()), kOk);
  // The first open done by the constructor came before the log file was opened, so it is run again
  // here to get its lines into the file.
  f.handle->FirstOpen();
  // Closed before reading, so that the lines are all in the file when the stream below opens it.
  log::Close();
  SetFlags(saved);
  std::vector<std::string> lines;
  std::ifstream in(path);
  // Only the text behind the "log: " mark is kept, which drops whatever prefix the logger writes;
  // lines without the mark are skipped.
  for (std::string line; std::getline(in, line);)
    if (const size_t at = line.find("log: "); at != std::string::npos) lines.push_back(line.substr(at + 5));
  std::remove(path.c_str());
  return lines;
}

TEST(HandleFirstOpen, LogsTheCapabilitySetInItsOrder) {
  HandleFixture f(MakeColorModel(
      Bits({Capability::TriggerSoftware, Capability::TriggerExternal, Capability::BlackLevel, Capability::Heater})));
  f.unit().caps = (uint64_t{1} << 0) | (uint64_t{1} << 6) | (uint64_t{1} << 25) | (uint64_t{1} << 30);
  f.unit().binnings = {"1x1", "2x2"};
  f.unit().binningMethods = {"sum", "average"};
  const auto lines = CapabilityLog(f);
  // Each expected line, in the order written; the bits set show their "support" form,
  // the others theirs when absent.
  const std::vector<std::string> expected = {
      "sensor = color",
      "pixel format, def = RAW8",
      "trigger = software, external, multiple",
      "loop trigger, support",
      "triggermix, na",
      "black level, def = 4",
      "denoise, na",
      "cg, na",
      "reload, support",
      "loop trigger, support",
      "sequencer, na",
      "anti shutter, na",
      "hdrkb, na",
      "hwbin: 1x1,2x2; sum,average",
      "mode seq timestamp, support",
      "dynamic defect, software, def = 0, hhu",
      "reset seq timestamp, na",
      "mechanical shutter, trigger = 0",
      "uptime, na",
      "lane, na",
      "fan, na",
      "tec, na",
      "heat, max = 0, def = 0",
      "USB3.0",
      "scantype, na",
      "frame interval, na",
  };
  // Each search starts just behind the last match, from index 0 at first: after a match at 3 the
  // next starts at 4. Other lines may stand in between, but "loop trigger, support", listed twice,
  // must really be logged twice.
  ptrdiff_t last = -1;
  for (const std::string& want : expected) {
    const auto it = std::find(lines.begin() + (last + 1), lines.end(), want);
    ASSERT_NE(it, lines.end()) << "missing or out of order: " << want;
    last = it - lines.begin();
  }
}

TEST(HandleFirstOpen, CapabilityLogWithoutTheBitsUsesTheAbsentForms) {
  HandleFixture f(MakeColorModel());
  const auto lines = CapabilityLog(f);
  for (const char* want : {"reload, no", "trigger, na", "hwbin: na", "mechanical shutter, na", "heat, na",
                           "black level, na", "mode seq timestamp, na"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
  // Without a trigger kind there are no trigger details.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "loop trigger, na"), 1);
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "triggermix, na"), lines.end());
}

TEST(HandleDestruction, CloseDestroysFrontThenDeviceOnce) {
  // The list is shared by the tests of the process, so what earlier handles left in it has to go
  // first.
  Destroyed().clear();
  {
    HandleFixture f(MakeColorModel());
    f.handle->close();
    // The pointer is dead after close. Cleared, it leaves the fixture's destructor nothing to
    // close, and the size check after the block confirms that no second destruction is recorded.
    f.handle = nullptr;
    EXPECT_EQ(Destroyed(), (std::vector<std::string>{"pipeline front", "device"}));
  }
  EXPECT_EQ(Destroyed().size(), 2u);
}

TEST(HandleQuery, EveryInterfaceReachesEveryOther) {
  HandleFixture f(MakeColorModel());
  ICam& cam = f.cam();
  // A non-null start value shows that the query really writes its result.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(cam.QueryInterface(kIidUnknown.data(), &out), kOk);
  EXPECT_EQ(out, static_cast<void*>(&cam));
  EXPECT_EQ(cam.QueryInterface(kIidCam.data(), &out), kOk);
  EXPECT_EQ(out, static_cast<void*>(&cam));

  auto* version = QueryAs<IVersion>(cam, kIidVersion);
  ASSERT_NE(version, nullptr);
  void* still = nullptr;
  EXPECT_EQ(version->QueryInterface(kIidStillImage.data(), &still), kOk);
  // The cast to IStillImage comes before the one to void*, because with several base classes each
  // interface can lie at its own address within the handle.
  EXPECT_EQ(still, static_cast<void*>(static_cast<IStillImage*>(f.handle)));

  for (const InterfaceId* id : {&kIidSerialNumber, &kIidInternal, &kIidPreset, &kIidUpdate, &kIidST4}) {
    out = nullptr;
    EXPECT_EQ(cam.QueryInterface(id->data(), &out), kOk);
    EXPECT_NE(out, nullptr);
  }

  InterfaceId unknown = kIidCam;
  // One flipped bit in the last byte makes an id that a comparison of just the leading bytes would
  // still accept.
  unknown[15] ^= 1;
  // Non-null again, this time to prove that a refused query clears the pointer.
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(cam.QueryInterface(unknown.data(), &out), kNoInterface);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(cam.QueryInterface(kIidCam.data(), nullptr), kPointer);
}

TEST(HandleQuery, ReferenceCountsCountNothing) {
  HandleFixture f(MakeColorModel());
  // More releases than any count of 2 could survive: the answer stays 2 and the handle lives on
  // until close.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(f.cam().Release(), 2u);
  EXPECT_EQ(f.cam().AddRef(), 2u);
  unsigned index = 9;
  EXPECT_EQ(f.cam().get_eSize(&index), kOk);  // still usable
}

TEST(HandleInterfaces, SerialNumberModelNameAndGuideChecks) {
  HandleFixture f(MakeColorModel());
  char text[64];
  // The stored length decides whether there is a serial number: 0 answers kNotImplemented, 11
  // matches the text copied below.
  f.pl().serialLength = 0;
  EXPECT_EQ(f.handle->get_SerialNumber(text), kNotImplemented);
  std::strcpy(f.pl().serialNumber, "TP230101ABC");
  f.pl().serialLength = 11;
  EXPECT_EQ(f.handle->get_SerialNumber(text), kOk);
  EXPECT_STREQ(text, "TP230101ABC");
  EXPECT_EQ(f.handle->get_ModelName(text), kOk);
  EXPECT_STREQ(text, "Test Colour Camera");
  EXPECT_EQ(f.handle->get_SerialNumber(nullptr), kPointer);

  f.unit().clear();
  EXPECT_EQ(f.handle->ST4PlusGuide(5, 10), kInvalidArg);
  EXPECT_EQ(f.handle->ST4PlusGuide(1, 0), kInvalidArg);
  // Both bad calls, direction 5 and a zero duration, are turned down before anything reaches the
  // device.
  EXPECT_TRUE(f.unit().calls.empty());
  EXPECT_NE(f.handle->ST4PlusGuide(4, 0), kInvalidArg);  // stop needs no duration
}

TEST(HandleInterfaces, NominalFpsFallsBackToTheFirstRowAndTo25) {
  static constexpr ResolutionRow rows[] = {{.width = 640, .height = 480, .rateFigure = 60},
                                           {.width = 320, .height = 240, .rateFigure = 0}};
  Model m = MakeColorModel();
  m.resolutionRows = rows;
  HandleFixture f(m);
  // Row 0 gives its own 60, row 1 has a figure of 0 and gives 25, and index 7, beyond the two
  // rows, takes row 0's 60.
  EXPECT_EQ(f.handle->NominalFpsOf(0), 60u);
  EXPECT_EQ(f.handle->NominalFpsOf(1), 25u);
  EXPECT_EQ(f.handle->NominalFpsOf(7), 60u);
}

TEST(HandleStream, StartRunsTheSensorStartAndStopItsStop) {
  HandleFixture f(kov::testing::MakeColorModel());
  f.unit().clear();
  ASSERT_EQ(f.cam().start(
                nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr),
            kOk);
  // A second start during a run is refused, and the stop below still ends the first run normally.
  EXPECT_EQ(f.cam().start(
                nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr),
            kUnexpected);
  f.cam().stop(false);
  const auto names = f.unit().names();
  // Needed beside the next check, which would also pass if StartSensor were missing at -1.
  EXPECT_GE(IndexOf(names, "StartSensor"), 0);
  EXPECT_GT(IndexOf(names, "StopSensor"), IndexOf(names, "StartSensor"));
}

// The settings are written into the store at every stop, and at a close that finds the
// handle stopped.
TEST(HandleStream, StopAndCloseWriteTheSettingsIntoTheStore) {
  // Held by pointer so that the test can end the fixture itself and still count the flush its
  // close makes.
  auto f = std::make_unique<HandleFixture>(kov::testing::MakeColorModel());
  int flushes = 0;
  // A counter takes the place of the flush, so each save is seen without a store being written.
  static_cast<BaseImpl*>(f->handle)->flushCfg = [&] { ++flushes; };
  f->cam().stop(false);
  EXPECT_EQ(flushes, 0) << "a stop of a stopped handle saves nothing";
  ASSERT_EQ(f->cam().start(
                nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr),
            kOk);
  f->cam().stop(false);
  EXPECT_EQ(flushes, 1);
  // The handle is already stopped here, so this second flush comes from the close alone.
  f.reset();
  EXPECT_EQ(flushes, 2);
}

// A model with the focuser capability answers start with kFalse, as put_Roi does when there is
// nothing to change, and reports no resolutions.
TEST(HandleStream, AccessoriesHaveNothingToStream) {
  HandleFixture f(kov::testing::MakeColorModel(Bit(Capability::Focuser)));
  EXPECT_EQ(f.cam().start(
                nullptr, nullptr, nullptr, nullptr, [](unsigned, void*) {}, nullptr, nullptr),
            kFalse);
  EXPECT_EQ(f.cam().get_ResolutionNumber(), 0);
}

}  // namespace
}  // namespace kov::device::testing
