// The sensor and stream setters: measuring rectangles, the auto-exposure limits and
// thresholds, mains frequency, cooling, lanes, timed triggers, the trigger-mode check
// and the keys of the settings store.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/capability.h"
#include "base/status.h"
#include "pipeline/pl_base.h"
#include "tests/pipeline/pipeline_fixture.h"

namespace kov::testing {
namespace {

using pipeline::PlBase;

// Half of what mixed triggering needs: ValidateTriggerMode also wants the mixedTrigger field set.
constexpr uint64_t kMixedTriggerCap = uint64_t{1} << 1;
// Without this bit SetAePercent still succeeds but sends nothing.
constexpr uint64_t kAePercentCap = uint64_t{1} << 7;
// Moves the defect correction of SetDefectEanble from the pipeline into the camera.
constexpr uint64_t kDefectHwCap = uint64_t{1} << 16;
// Decides whether SetABBRect sends its rectangle; without it the rectangle is only stored.
constexpr uint64_t kBlackBalanceCap = uint64_t{1} << 17;

// A device with lanes, timed triggers, a motor count and binning settings.
class SensorCam : public RecordingCam {
 public:
  // The range starts at 0, so a highest lane of 0 leaves nothing to choose, and SetLane answers
  // kNotImplemented.
  uint16_t highestLane = 0;
  std::vector<std::string> binnings;
  std::vector<std::vector<uint16_t>> triggerRecords;
  std::pair<uint32_t, uint32_t> GetLaneRange() override { return {0, highestLane}; }
  Status bSetLaneNumber(uint32_t v) override { return rec("bSetLaneNumber", v); }
  Status bSetSeqNum(uint32_t n) override { return rec("bSetSeqNum", n); }
  Status bSetTimedTrigger(uint32_t index, const uint16_t r[9]) override {
    // The nine words are copied, because the pointer is only known to be good during the call.
    triggerRecords.emplace_back(r, r + 9);
    return rec("bSetTimedTrigger", index);
  }
  // Empty unless a test fills it, which decides whether SaveRoi adds the binning to its keys.
  std::vector<std::string> GetBinning() override { return binnings; }
};

// The base builds the setters around its own camera, then the device pointer is turned to cam2.
// Tests on this rig must set up and read cam2, since calls no longer reach cam.
struct SensorRig : SetterRig {
  explicit SensorRig(Model m = MakeColorModel(kSensorExposureBit), uint64_t caps = 0, bool engine = true)
      : SetterRig(m, caps, engine) {
    // The capabilities given to the base went to the other camera and have to be repeated here.
    cam2.caps = caps;
    pl->device = &cam2;
  }
  SensorCam cam2;
};

// The three rectangle setters share their checks, so one table runs through all of them by member
// pointer.
TEST(PixelRects, AreCheckedAgainstTheFrameAndStoredOnce) {
  struct Case {
    const char* name;
    std::array<int32_t, 4> rect;
    Status first;
  };
  // The numbers are left, top, right and bottom, with the last two just outside the rectangle. So
  // 10 to 14 is 4 wide, the smallest size accepted, and 640 and 480 are still valid edges of the
  // frame.
  const Case cases[] = {
      {"4 x 4", {10, 10, 14, 14}, kOk},
      {"whole frame", {0, 0, 640, 480}, kOk},
      {"3 wide", {10, 10, 13, 14}, kInvalidArg},
      {"3 high", {10, 10, 14, 13}, kInvalidArg},
      {"negative", {-1, 10, 14, 14}, kInvalidArg},
      {"past the right", {10, 10, 641, 14}, kInvalidArg},
      {"past the bottom", {10, 10, 14, 481}, kInvalidArg},
  };
  using RectSetter = Status (PlBase::*)(const int32_t*);
  for (RectSetter set : {&PlBase::SetAERect, &PlBase::SetAWBRect, &PlBase::SetABBRect}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      SetterRig rig;
      const pipeline::IntRect before = rig.e().aeRect;
      EXPECT_EQ((rig.pl.get()->*set)(c.rect.data()), c.first);
      if (c.first == kOk) {
        // The same rectangle a second time is unchanged, which is not an error.
        EXPECT_EQ((rig.pl.get()->*set)(c.rect.data()), kFalse);
      } else {
        EXPECT_EQ(rig.e().aeRect.left, before.left);
        // No setter may mark its rectangle as given in pixels after a refusal; all three flags are
        // checked, so a setter that touches another's flag fails too.
        EXPECT_FALSE(rig.e().aeRectInPixels || rig.e().awbRectInPixels || rig.e().abbRectInPixels);
      }
    }
    SetterRig bare(MakeColorModel(), 0, false);
    // The first case is a valid rectangle, so the status comes from the missing object.
    EXPECT_EQ((bare.pl.get()->*set)(cases[0].rect.data()), kUnexpected);
  }
  SetterRig rig;
  const int32_t r[4] = {100, 50, 300, 150};
  ASSERT_EQ(rig.pl->SetAERect(r), kOk);
  EXPECT_TRUE(rig.e().aeRectInPixels);
  EXPECT_EQ(rig.e().aeRect.right, 300);
  EXPECT_TRUE(rig.cam.calls.empty());  // no camera statistics: nothing sent
}

// The camera receives left, width, distance from the bottom edge and height, not the four edges
// that the setters take.
TEST(PixelRects, GoToTheCameraFromTheBottomEdgeOfItsFrame) {
  const Model isp = MakeColorModel(Bit(Capability::Isp));
  const int32_t r[4] = {100, 50, 300, 150};

  SetterRig whole(isp, kBlackBalanceCap);
  ASSERT_EQ(whole.pl->SetAERect(r), kOk);
  ASSERT_EQ(whole.pl->SetAWBRect(r), kOk);
  ASSERT_EQ(whole.pl->SetABBRect(r), kOk);
  // From edges 100, 50, 300, 150: width 300 - 100 = 200, distance 480 - 150 = 330, height 150 - 50
  // = 100.
  EXPECT_EQ(whole.cam.calls, (Calls{"bIspSetAERect(100, 200, 330, 100)", "bIspSetAWBRect(100, 200, 330, 100)",
                                    "bIspSetABBRect(100, 200, 330, 100)"}));

  SetterRig region(isp);
  // The camera now delivers only part of the frame, so positions must be given relative to that
  // part.
  region.cam.region = {50, 40, 400, 300};
  ASSERT_EQ(region.pl->SetAERect(r), kOk);
  ASSERT_EQ(region.pl->SetABBRect(r), kOk);  // no black balance in this camera
  // Left becomes 100 - 50 = 50 and the distance from the bottom 300 - 150 = 150. Width and height
  // do not change.
  EXPECT_EQ(region.cam.calls, Calls{"bIspSetAERect(50, 200, 150, 100)"});

  SetterRig flipped(isp);
  flipped.pl->upsideDown = 1;
  flipped.cam.region = {0, 0, 640, 400};     // mirrored: rows 80..480
  // The answer is still kOk: a rectangle outside the camera's region is stored for the pipeline
  // but not sent, and so it is missing from the calls below.
  ASSERT_EQ(flipped.pl->SetAERect(r), kOk);  // top 50 lies outside
  const int32_t low[4] = {100, 200, 300, 300};
  ASSERT_EQ(flipped.pl->SetAERect(low), kOk);
  // The mirrored region ends at row 480, which gives 480 - 300 = 180.
  EXPECT_EQ(flipped.cam.calls, Calls{"bIspSetAERect(100, 200, 180, 100)"});

  SetterRig hwAe(MakeColorModel(), kHwAeCap);  // a camera with its own AE measures too
  ASSERT_EQ(hwAe.pl->SetAERect(r), kOk);
  EXPECT_EQ(hwAe.cam.names(), Calls{"bIspSetAERect"});
}

// While the camera's auto-exposure is active, a setting must be accepted by the camera before it
// is stored. Each case goes through refusal, success and repetition.
TEST(AeSettings, StoreOnceAndGoToACameraWithItsOwnAutoExposure) {
  struct Case {
    const char* name;
    std::function<Status(PlBase&)> set;
    const char* sent;
  };
  // The two damping setters share one camera method that carries both values, so each sends its
  // own next to the other's current 0.
  const Case cases[] = {
      {"threshold", [](PlBase& p) { return p.SetAeThreshold(9); }, "bSetAEThreshold(9)"},
      {"time damping", [](PlBase& p) { return p.SetExpoTimeDamp(300); }, "bSetAEDamp(300, 0)"},
      {"gain damping", [](PlBase& p) { return p.SetExpoGainDamp(200); }, "bSetAEDamp(0, 200)"},
      {"mains 50 Hz", [](PlBase& p) { return p.PL_SetLightFrquency(1); }, "bSetHz(1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetterRig rig(MakeColorModel(), kHwAeCap);
    // Without this the settings would only be stored and the planted failure never met.
    rig.hwAeActive();
    // Cuts the expected text at the bracket, since the fake camera finds its planted answers by
    // method name alone.
    rig.cam.statuses[std::string(c.sent).substr(0, std::string(c.sent).find('('))] = kDeviceFailure;
    const auto before = rig.e().cfg;
    EXPECT_EQ(c.set(*rig.pl), kDeviceFailure);
    EXPECT_EQ(std::memcmp(&before, &rig.e().cfg, sizeof before), 0);  // refused: not kept
    rig.cam.statuses.clear();
    // Drops the refused attempt from the record, so that the first entry below belongs to the
    // retry.
    rig.cam.clear();
    EXPECT_EQ(c.set(*rig.pl), kOk);
    // Only the first call is compared, which leaves a setter free to make further calls after it.
    EXPECT_EQ(rig.cam.calls.front(), c.sent);
    EXPECT_EQ(c.set(*rig.pl), kFalse);

    SetterRig bare(MakeColorModel(), 0, false);
    EXPECT_EQ(c.set(*bare.pl), kUnexpected);
  }
  SetterRig rig;
  ASSERT_EQ(rig.pl->SetAeThreshold(9), kOk);
  // The threshold is also handed to the running loop, not just to the configuration.
  EXPECT_EQ(rig.e().ae.threshold, 9u);
  EXPECT_EQ(rig.pl->SetAeThldTrigger(12), kOk);
  EXPECT_EQ(rig.e().cfg.aeThresholdTrigger, 12u);
  EXPECT_EQ(rig.pl->SetAeThldTrigger(12), kFalse);
  EXPECT_TRUE(rig.cam.calls.empty());
}

TEST(PL_SetLightFrquency, RefusesModeThreeAndSnapsTheExposureToTheNewPeriod) {
  SetterRig rig;
  EXPECT_EQ(rig.pl->PL_SetLightFrquency(3), kInvalidArg);
  // An exposure of 15000 microseconds is one and a half flicker periods at 50 Hz, so it has to
  // move once mode 1 is set.
  ASSERT_EQ(rig.pl->SetExpoTime(15000), kOk);
  rig.cam.clear();
  ASSERT_EQ(rig.pl->PL_SetLightFrquency(1), kOk);
  // Light on 50 Hz mains flickers every 10000 microseconds; 15000 is moved to 20000, two whole
  // periods, so that each row gathers the same amount of light.
  EXPECT_EQ(rig.cam.calls, Calls{"bSetExpoTime(20000)"});
  EXPECT_EQ(rig.pl->PL_SetLightFrquency(1), kFalse);
}

TEST(AutoExpoLimits, MaximumAndMinimumWithTheirChecksAndKeys) {
  SetterRig rig(MakeColorModel(kSensorExposureBit), kHwAeCap);
  rig.hwAeActive();
  // Zero for either value asks for its default, here 350000 and 500. The result is kept in three
  // places: the setter object, the pipeline object and the store.
  ASSERT_EQ(rig.pl->SetMaxAutoExpoTimeGain(0, 0), kOk);
  EXPECT_EQ(rig.pl->aeMaxTime, 350000u);
  EXPECT_EQ(rig.pl->aeMaxGain, 500);
  EXPECT_EQ(rig.e().aeMaxTime, 350000u);
  EXPECT_EQ(rig.e().aeMaxGain, 500);
  EXPECT_EQ(rig.store->getUint("AeMaxTime", 0), 350000u);
  EXPECT_EQ(rig.store->getUint("AeMaxGain", 0), 500u);
  // Time and gain travel as two separate ranges, time first.
  EXPECT_EQ(rig.cam.names(), (Calls{"bSetAETimeRange", "bSetAEGainRange"}));

  EXPECT_EQ(rig.pl->SetMaxAutoExpoTimeGain(6000000, 0), kInvalidArg);
  EXPECT_EQ(rig.pl->SetMaxAutoExpoTimeGain(100000, 5001), kInvalidArg);
  // Written directly, to give the next call a minimum above the maximum it asks for.
  rig.pl->aeMinTime = 2000;
  EXPECT_EQ(rig.pl->SetMaxAutoExpoTimeGain(1000, 200), kInvalidArg);  // below the minimum
  // None of the three refusals may disturb the limits set before.
  EXPECT_EQ(rig.pl->aeMaxTime, 350000u);

  EXPECT_EQ(rig.pl->SetMinAutoExpoTimeGain(400000, 200), kInvalidArg);  // above the maximum
  ASSERT_EQ(rig.pl->SetMinAutoExpoTimeGain(50, 150), kOk);
  // The setter object keeps the 50 as requested, while the pipeline object gets a raised value.
  // The two can therefore differ.
  EXPECT_EQ(rig.pl->aeMinTime, 50u);
  EXPECT_EQ(rig.e().aeMinTime, rig.e().minExposure);  // raised to the object's minimum
  EXPECT_EQ(rig.e().aeMinGain, 150);

  // Without an object the maximum is still kept and saved.
  SetterRig bare(MakeColorModel(), 0, false);
  // The status reports the missing object only after the limits have been kept.
  EXPECT_EQ(bare.pl->SetMaxAutoExpoTimeGain(200000, 300), kUnexpected);
  EXPECT_EQ(bare.store->getUint("AeMaxTime", 0), 200000u);
  EXPECT_EQ(bare.pl->SetMinAutoExpoTimeGain(100, 100), kUnexpected);
}

// Compares the complete list of camera calls, so an extra call fails as well as a missing one.
TEST(Forwarding, SettersThatGoToTheCamera) {
  struct Case {
    const char* name;
    // Added to the sensor exposure bit that every rig in the table gets.
    uint64_t modelFlags;
    uint64_t caps;
    std::function<Status(PlBase&)> set;
    Status result;
    Calls calls;
  };
  const uint64_t cg = Bit(Capability::ConversionGain);
  // Several cases come in pairs, with and without the capability, because an absent one has two
  // outcomes: the value is handled without the camera and answers kOk, or the setter refuses with
  // kNotImplemented. Global reset 0 is unchanged on a new rig and sends nothing.
  const Case cases[] = {
      {"defect in camera", 0, kDefectHwCap, [](PlBase& p) { return p.SetDefectEanble(0); }, kOk, {"bSetDefectHw(0)"}},
      {"defect in pipeline", 0, 0, [](PlBase& p) { return p.SetDefectEanble(0); }, kOk, {}},
      {"ae percent", 0, kAePercentCap, [](PlBase& p) { return p.SetAePercent(30); }, kOk, {"bSetAePercent(30)"}},
      {"ae percent, not in camera", 0, 0, [](PlBase& p) { return p.SetAePercent(30); }, kOk, {}},
      {"anti-shutter", 0, 0, [](PlBase& p) { return p.SetAntiShutter(1); }, kOk, {"bSetAntiShutter(1)"}},
      {"conversion gain", cg, 0, [](PlBase& p) { return p.PL_SetCG(2); }, kOk, {"bSetConversionGain(2)"}},
      {"no conversion gain", 0, 0, [](PlBase& p) { return p.PL_SetCG(1); }, kNotImplemented, {}},
      {"global reset", 0, 0, [](PlBase& p) { return p.SetGlobalReset(1); }, kOk, {"bSetGlobalReset(1)"}},
      {"global reset unchanged", 0, 0, [](PlBase& p) { return p.SetGlobalReset(0); }, kFalse, {}},
      {"awb continuous", 0, 0, [](PlBase& p) { return p.PL_SetAwbContinuous(-3); }, kOk, {}},
      {"awb continuous mono",
       Bit(Capability::Mono),
       0,
       [](PlBase& p) { return p.PL_SetAwbContinuous(1); },
       kNotImplemented,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetterRig rig(MakeColorModel(kSensorExposureBit | c.modelFlags), c.caps);
    EXPECT_EQ(c.set(*rig.pl), c.result);
    EXPECT_EQ(rig.cam.calls, c.calls);
  }

  SetterRig rig(MakeColorModel(Bit(Capability::ConversionGain)));
  ASSERT_EQ(rig.pl->PL_SetCG(3), kOk);
  // Value 3 sets both flags together, so the gain acts as a pair of bits.
  EXPECT_EQ(rig.e().cfg.flags & (pipeline::kCfgConversionGainLow | pipeline::kCfgConversionGainHigh),
            pipeline::kCfgConversionGainLow | pipeline::kCfgConversionGainHigh);
  ASSERT_EQ(rig.pl->SetDefectSW(0), kOk);
  EXPECT_FALSE(rig.e().cfg.flags & pipeline::kCfgDefectCorrection);
  ASSERT_EQ(rig.pl->SetAePercent(130), kOk);  // not stored, still sent where the camera takes it
  EXPECT_EQ(rig.e().cfg.aePercent, 0);

  rig.cam.statuses["bSetGlobalReset"] = kDeviceFailure;
  EXPECT_EQ(rig.pl->SetGlobalReset(1), kDeviceFailure);
  rig.cam.statuses.clear();
  EXPECT_EQ(rig.pl->SetGlobalReset(1), kOk);  // refused before: sent again
  EXPECT_EQ(rig.store->getInt("GlobalResetMode", -1), 1);
  // The mode is kept whole; the device takes its low byte.
  rig.cam.clear();
  // 257 is 0x101, whose low byte is 1, the same byte the camera already has. It is still sent,
  // because the comparison uses the whole mode.
  EXPECT_EQ(rig.pl->SetGlobalReset(257), kOk);
  EXPECT_EQ(rig.pl->SetGlobalReset(257), kFalse);
  EXPECT_EQ(rig.cam.callsOf("bSetGlobalReset"), std::vector<std::string>{"bSetGlobalReset(1)"});
  EXPECT_EQ(rig.store->getInt("GlobalResetMode", -1), 257);
  rig.pl->deviceReady = 0;  // kept for the next start
  EXPECT_EQ(rig.pl->SetAntiShutter(0), kFalse);
}

TEST(SetLane, NeedsLanesAndKeepsToTheirRange) {
  SensorRig rig;
  EXPECT_EQ(rig.pl->SetLane(1), kNotImplemented);
  // From here lanes 0 to 3 exist, so 4 is the first number out of range, and the status changes
  // from kNotImplemented to kInvalidArg.
  rig.cam2.highestLane = 3;
  EXPECT_EQ(rig.pl->SetLane(4), kInvalidArg);
  ASSERT_EQ(rig.pl->SetLane(2), kOk);
  // The refused lane 4 never reached the camera.
  EXPECT_EQ(rig.cam2.calls, Calls{"bSetLaneNumber(2)"});
  EXPECT_EQ(rig.store->getInt("Lane", -1), 2);
}

TEST(Cooling, TecAndTargetWithTheirLimits) {
  Model cooled = MakeColorModel(Bits({Capability::CoolerSwitch, Capability::Cooler, Capability::Fan}));
  cooled.fanDefault = 2;
  // Limits of the model for the target; the setter also applies a minimum from the store.
  cooled.tecTarget = {.min = -500, .max = 300, .def = 0};

  // The temporary rig lives until the end of the whole expression, so the call still has its
  // camera.
  EXPECT_EQ(SetterRig(MakeColorModel()).pl->SetTEC(1), kNotImplemented);
  EXPECT_EQ(SetterRig(MakeColorModel()).pl->SetTECTarget(0), kNotImplemented);

  SetterRig rig(cooled);
  // This store setting ties the fan to the cooler.
  rig.store->tecFan = 1;
  rig.pl->fanSpeed = 0;  // switching the cooler on starts the fan
  ASSERT_EQ(rig.pl->SetTEC(1), kOk);
  // The fan starts first, at the model's default speed 2, and the cooler follows.
  EXPECT_EQ(rig.cam.calls, (Calls{"bSetFan(2)", "bSetTEC(1)"}));
  EXPECT_EQ(rig.pl->fanSpeed, 2);
  // The busy mark must be down again when the call returns.
  EXPECT_FALSE(rig.pl->tecBusy);

  EXPECT_EQ(rig.pl->SetTECTarget(-501), kInvalidArg);
  rig.store->minTecTarget = -200;  // the store's own limit
  // -300 is inside the model's range of -500 to 300 but below the -200 of the store, so the
  // stricter of the two limits decides.
  EXPECT_EQ(rig.pl->SetTECTarget(-300), kInvalidArg);
  rig.cam.clear();
  ASSERT_EQ(rig.pl->SetTECTarget(-150), kOk);
  EXPECT_EQ(rig.cam.calls, Calls{"bSetTecTarget(-150)"});
  rig.cam.open = false;
  // With the device closed the target is kept and not sent, which kFalse reports.
  EXPECT_EQ(rig.pl->SetTECTarget(-100), kFalse);
  EXPECT_EQ(rig.pl->tecTarget, -100);
}

TEST(SetTimedTriggerHigh, CombinesTheHalvesIntoADateForTheCamera) {
  SensorRig rig;
  // Two slots, so index 2 is the first one outside the list.
  rig.pl->timedTriggers.assign(2, 0);
  EXPECT_EQ(rig.pl->SetTimedTriggerHigh(2, 0), kInvalidArg);

  // 2024-03-05T06:07:08.009010011 UTC
  const uint64_t ns = 1709618828ull * 1000000000ull + 9010011ull;
  rig.pl->timedTriggers[1] = ns & 0xFFFFFFFFu;  // the low half comes first
  // Passing the high half completes the 64-bit time and sends it. The low half must already be in
  // the slot, or the camera would get a wrong date.
  ASSERT_EQ(rig.pl->SetTimedTriggerHigh(1, static_cast<uint32_t>(ns >> 32)), kOk);
  EXPECT_EQ(rig.pl->timedTriggers[1], ns);
  ASSERT_EQ(rig.cam2.triggerRecords.size(), 1u);
  // Year less 2000, month, day, hour, minute, second, then milliseconds, microseconds and
  // nanoseconds as three separate numbers.
  EXPECT_EQ(rig.cam2.triggerRecords[0], (std::vector<uint16_t>{24, 3, 5, 6, 7, 8, 9, 10, 11}));

  ASSERT_EQ(rig.pl->SetTimedTriggerHigh(0, 0), kOk);
  // A time of 0 is not turned into a date in 1970: all fields stay 0, and the year 0 - 2000 wraps
  // in 16 bits to 63536.
  EXPECT_EQ(rig.cam2.triggerRecords[1], (std::vector<uint16_t>{uint16_t(0 - 2000), 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SetMotorNumber, SizesTheMotorListOnlyWhenTheCameraTakesIt) {
  SensorRig rig;
  rig.cam2.statuses["bSetSeqNum"] = kDeviceFailure;
  EXPECT_EQ(rig.pl->SetMotorNumber(4), kDeviceFailure);
  // The list grows only after the camera has agreed, so its size matches a count the camera holds.
  EXPECT_TRUE(rig.pl->motorValues.empty());
  rig.cam2.statuses.clear();
  ASSERT_EQ(rig.pl->SetMotorNumber(4), kOk);
  EXPECT_EQ(rig.pl->motorValues, (std::vector<uint32_t>{0, 0, 0, 0}));
}

// The mode is passed by pointer and may be rewritten: a valid mixed mode 3 comes back as external
// mode 2 with the flag set to 1.
TEST(ValidateTriggerMode, AcceptsWhatTheModelAndDeviceSupport) {
  struct Case {
    const char* name;
    uint64_t modelFlags;
    uint64_t caps;
    // The model's half of the mixed support, to be met together with the device bit.
    uint8_t mixed;
    uint32_t mode;
    Status result;
    uint32_t modeAfter;
    uint8_t flag;
  };
  const uint64_t sw = Bit(Capability::TriggerSoftware), ext = Bit(Capability::TriggerExternal);
  // Mode 4 without its capability answers kInvalidArg, like the unknown mode 5, while the other
  // unsupported modes answer kNotImplemented. A model with no trigger flags still accepts software
  // mode 1, but one that has only the external trigger refuses it.
  const Case cases[] = {
      {"video", sw | ext, 0, 0, 0, kOk, 0, 0},
      {"software", sw, 0, 0, 1, kOk, 1, 0},
      {"external without it", sw, 0, 0, 2, kNotImplemented, 2, 0},
      {"software without it", ext, 0, 0, 1, kNotImplemented, 1, 0},
      {"mixed", sw | ext, kMixedTriggerCap, 1, 3, kOk, 2, 1},
      {"mixed, model lacks it", sw | ext, kMixedTriggerCap, 0, 3, kNotImplemented, 3, 0},
      {"mixed, device lacks it", sw | ext, 0, 1, 3, kNotImplemented, 3, 0},
      {"five", sw | ext, 0, 0, 5, kInvalidArg, 5, 0},
      {"self without it", sw | ext, 0, 0, 4, kInvalidArg, 4, 0},
      {"self", Bit(Capability::TriggerSelf), 0, 0, 4, kOk, 4, 0},
      {"simulated", 0, 0, 0, 1, kOk, 1, 0},
      {"no external", 0, 0, 0, 2, kNotImplemented, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built without a pipeline object, which the check does not need.
    SetterRig rig(MakeColorModel(c.modelFlags), c.caps, false);
    rig.pl->mixedTrigger = c.mixed;
    uint32_t mode = c.mode;
    // No case expects 9, so a flag that was never written shows up.
    uint8_t flag = 9;
    EXPECT_EQ(rig.pl->ValidateTriggerMode(&mode, &flag), c.result);
    EXPECT_EQ(mode, c.modeAfter);
    // After a refusal the flag has no promised value, but the mode must still be the one passed
    // in.
    if (c.result == kOk) {
      EXPECT_EQ(flag, c.flag);
    }
  }
}

TEST(SaveRoi, DecidesFromItsArgumentsAndNamesKeysByBinning) {
  SensorRig rig;
  rig.cam2.region = {0, 0, 100, 100};  // what the device holds does not matter
  rig.pl->SaveRoi(0, 0, 640, 480);
  // -1 marks the whole frame, and the default 7 proves that the key was really written.
  EXPECT_EQ(rig.store->getInt("roi0", 7), -1);
  // The default comes back, so no offsets or sizes are saved for a whole frame.
  EXPECT_EQ(rig.store->getInt("xWidth0", 7), 7);

  rig.cam2.region = {};
  rig.pl->SaveRoi(16, 8, 320, 240);
  // 0 marks that the four keys below hold a region.
  EXPECT_EQ(rig.store->getInt("roi0", 7), 0);
  EXPECT_EQ(rig.store->getUint("xOffset0", 0), 16u);
  EXPECT_EQ(rig.store->getUint("xWidth0", 0), 320u);
  EXPECT_EQ(rig.store->getUint("yOffset0", 0), 8u);
  EXPECT_EQ(rig.store->getUint("yHeight0", 0), 240u);

  rig.cam2.binnings = {"1x1", "2x2"};
  // With binning modes listed, the current 2 x 2 is added to each key, so roi0 becomes roi022.
  // Each binning thus remembers a region of its own.
  rig.cam2.hwBinX = rig.cam2.hwBinY = 2;
  rig.pl->SaveRoi(0, 0, 100, 100);
  EXPECT_EQ(rig.store->getInt("roi022", 7), 0);
  EXPECT_EQ(rig.store->getUint("xWidth022", 0), 100u);
}

TEST(SettingsKeys, BlackBalanceAndTheCheckedRead) {
  SetterRig colour;
  const uint16_t offsets[3] = {4, 5, 6};
  // The second argument becomes the end of the key names, which keeps several sets apart in one
  // store.
  colour.pl->SaveBlackBalance(offsets, 2);
  EXPECT_EQ(colour.store->getInt("BBR2", -1), 4);
  EXPECT_EQ(colour.store->getInt("BBG2", -1), 5);
  EXPECT_EQ(colour.store->getInt("BBB2", -1), 6);

  SetterRig mono(MakeMonoModel());
  mono.pl->SaveBlackBalance(offsets, 2);
  // A mono camera saves one offset only, the middle one, under the green key; the red key stays
  // absent.
  EXPECT_EQ(mono.store->getInt("BBR2", -1), -1);
  EXPECT_EQ(mono.store->getInt("BBG2", -1), 5);

  colour.store->putUint("AeMaxTime", 20000);
  uint32_t v = 9;
  EXPECT_TRUE(PlBase::CfgTryGetUInt(colour.store, "AeMaxTime", &v, 10000, 5000000));
  EXPECT_EQ(v, 20000u);
  // Set back so that the last check can show that neither failed read wrote to it.
  v = 9;
  // 20000 is stored but lies below the lower limit 30000, so it is treated like an absent key and
  // the caller keeps its own value.
  EXPECT_FALSE(PlBase::CfgTryGetUInt(colour.store, "AeMaxTime", &v, 30000, 5000000));
  EXPECT_FALSE(PlBase::CfgTryGetUInt(colour.store, "Absent", &v, 0, 5000000));
  EXPECT_EQ(v, 9u);
}

}  // namespace
}  // namespace kov::testing
