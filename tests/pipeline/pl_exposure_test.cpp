// Exposure time and gain: the snapping to the mains period, the setters' checks, and
// the pushes to the sensor with their memory of what was sent.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/capability.h"
#include "base/status.h"
#include "pipeline/pl_base.h"
#include "tests/pipeline/pipeline_fixture.h"

namespace kov::testing {
namespace {

using pipeline::PlBase;

// With this bit set, the cases below expect one bSetExpoBoth call in place of separate exposure
// and gain calls.
constexpr uint64_t kExpoBothCap = uint64_t{1} << 7;
// With this bit set, each plain push is followed by its bSetSeq twin for index 0, so one setter
// makes two device calls.
constexpr uint64_t kSequencerCap = uint64_t{1} << 28;

// A camera that applies exposures in steps of 100 us, plus 7.
class MappingCam : public RecordingCam {
 public:
  // Integer division drops the remainder first: 12345 / 100 * 100 + 7 gives 12307. The odd 7 shows
  // in a result whether the device's mapping was applied.
  uint32_t MapValue(uint32_t t) override { return t / 100 * 100 + 7; }
};

// A request is rounded to the nearest whole number of periods, then limited, then handed to the
// device. Mains 1 uses a period of 10000 us, mains 0 one of 8333 us, and mains 2 leaves the time
// as it is.
TEST(RealExpoTime, SnapsToTheMainsPeriodIn64BitsAndMapsThroughTheDevice) {
  struct Case {
    uint8_t mains;
    uint32_t maxExposure;
    uint32_t requested;
    uint32_t real;
  };
  // With a period of 10000 us, 14999 is nearer to one period and 15000 already rounds up to two.
  // 4000 would round to no period at all and is lifted to one.
  const Case cases[] = {
      {1, 2000000, 14999, 10000},
      {1, 2000000, 15000, 20000},
      {1, 2000000, 4000, 10000},  // n = 0
      {1, 15000, 16000, 10000},   // 20000 is above the maximum: one period less
      {0, 2000000, 10000, 8333},
      {0, 2000000, 4000, 8333},
      {0, 0xFFFFFFFF, 2000000000, 2000000000},  // 3t does not fit 32 bits
      {2, 2000000, 12345, 12345},
  };
  SetterRig rig;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.mains) << " " << c.requested);
    // Both inputs are written for each case because the rig is shared and would otherwise carry
    // the previous case's values over.
    rig.e().cfg.mains = c.mains;
    rig.e().maxExposure = c.maxExposure;
    EXPECT_EQ(PlBase::PL_RealExpoTime(rig.e(), c.requested), c.real);
  }

  MappingCam mapping;
  rig.pl->device = &mapping;
  rig.e().maxExposure = 2000000;
  rig.e().cfg.mains = 2;
  EXPECT_EQ(PlBase::PL_RealExpoTime(rig.e(), 12345), 12307u);
  rig.e().cfg.mains = 1;
  // 15000 snaps to 20000 first and is then mapped to 20007. Mapping first and snapping after would
  // end on a plain 20000, so this fixes the order of the two steps.
  EXPECT_EQ(PlBase::PL_RealExpoTime(rig.e(), 15000), 20007u);
  EXPECT_EQ(PlBase::PL_RealExpoTime(rig.e(), 1), 10000u);  // a request of 1 is not mapped
}

// A value outside its range is refused before anything is stored or sent, so the configured
// exposure stays as it was and the camera sees no call.
TEST(SetExpoTime, RefusesOutOfRangeAndWorksOnlyWithAPipelineObject) {
  SetterRig rig;
  const uint32_t before = rig.e().cfg.exposure;
  EXPECT_EQ(rig.pl->SetExpoTime(2000001), kInvalidArg);
  EXPECT_EQ(rig.pl->SetExpoTime(99), kInvalidArg);
  EXPECT_EQ(rig.pl->SetExpoGain(5001), kInvalidArg);
  EXPECT_EQ(rig.pl->SetExpoGain(99), kInvalidArg);
  EXPECT_EQ(rig.e().cfg.exposure, before);
  EXPECT_TRUE(rig.cam.calls.empty());

  // The false builds a rig without the pipeline object. The values passed here are in range, so
  // kUnexpected comes from the missing object and not from the range check.
  SetterRig bare(MakeColorModel(kSensorExposureBit), 0, false);
  EXPECT_EQ(bare.pl->SetExpoTime(20000), kUnexpected);
  EXPECT_EQ(bare.pl->SetExpoGain(200), kUnexpected);
  EXPECT_EQ(bare.pl->SetAutoExpoEnable(1), kUnexpected);
  EXPECT_EQ(bare.pl->ExpoTime(true), kUnexpected);
  EXPECT_TRUE(bare.cam.calls.empty());
}

TEST(SetExpoTime, StoresSendsOnceAndKeepsTriggerAndVideoExposureApart) {
  SetterRig rig;
  // Non-zero starting values make it visible that a new exposure resets the auto exposure state.
  rig.e().ae.delay = 7;
  rig.e().ae.status = 3;
  ASSERT_EQ(rig.pl->SetExpoTime(20000), kOk);
  // The call list is compared as a whole, so an extra call to the camera would fail the test as
  // well.
  EXPECT_EQ(rig.cam.calls, Calls{"bSetExpoTime(20000)"});
  EXPECT_EQ(rig.e().cfg.exposure, 20000u);
  EXPECT_EQ(rig.e().curExposure, 20000u);
  EXPECT_EQ(rig.e().ae.delay, 0u);
  EXPECT_EQ(rig.e().ae.status, 0u);
  EXPECT_EQ(rig.pl->videoExposure, 20000u);
  EXPECT_EQ(rig.expoChanged, 1);

  // The same value again is not sent; a forced push is.
  ASSERT_EQ(rig.pl->SetExpoTime(20000), kOk);
  EXPECT_EQ(rig.cam.calls.size(), 1u);
  // Passing true skips the comparison with the value sent last, which is why the same 20000 goes
  // out a second time.
  ASSERT_EQ(rig.pl->ExpoTime(true), kOk);
  EXPECT_EQ(rig.cam.callsOf("bSetExpoTime").size(), 2u);

  // In trigger mode a new exposure is filed under triggerExposure only. The video value stays at
  // 20000, so the two modes do not overwrite each other.
  rig.cam.setTriggerMode(1);
  const uint32_t video = rig.pl->videoExposure;
  ASSERT_EQ(rig.pl->SetExpoTime(30000), kOk);
  EXPECT_EQ(rig.pl->triggerExposure, 30000u);
  EXPECT_EQ(rig.pl->videoExposure, video);
}

// A value counts as sent only when the whole push succeeded. If it were remembered after a
// refusal, the next call with the same value would be skipped and the camera would keep its old
// setting.
TEST(ExpoPushes, ARefusedValueIsSentAgainOnTheNextCall) {
  SetterRig rig(MakeColorModel(kSensorExposureBit), kSequencerCap);
  // The sequencer call is the one that fails, after the plain call has gone through. The retry
  // must therefore repeat both and not just the failed half.
  rig.cam.statuses["bSetSeqExpoTime"] = kDeviceFailure;
  EXPECT_EQ(rig.pl->SetExpoTime(20000), kDeviceFailure);
  // A failed push does not announce a change to the handle.
  EXPECT_EQ(rig.expoChanged, 0);
  rig.cam.statuses.clear();
  rig.cam.clear();
  EXPECT_EQ(rig.pl->SetExpoTime(20000), kOk);
  EXPECT_EQ(rig.cam.calls, (Calls{"bSetExpoTime(20000)", "bSetSeqExpoTime(0, 20000)"}));

  // Here the plain gain call itself is refused, and the retry again sends the plain and the
  // sequencer call.
  rig.cam.statuses["bSetExpoGain"] = kDeviceFailure;
  EXPECT_EQ(rig.pl->SetExpoGain(300), kDeviceFailure);
  rig.cam.statuses.clear();
  rig.cam.clear();
  EXPECT_EQ(rig.pl->SetExpoGain(300), kOk);
  EXPECT_EQ(rig.cam.calls, (Calls{"bSetExpoGain(300)", "bSetSeqExpoGain(0, 300)"}));
  rig.cam.clear();
  // The successful retry was remembered, so an unforced push of the same gain finds nothing to do.
  EXPECT_EQ(rig.pl->ExpoGain(300, false), kOk);
  EXPECT_TRUE(rig.cam.calls.empty());
}

TEST(ExpoPushes, WhatIsNotSent) {
  // No sensor exposure: nothing goes out, the handle still hears of it.
  Model noSensorExposure = MakeColorModel();
  // All three sensor exposure bits must go, since the test is about a model with none of them.
  noSensorExposure.info.flag &=
      ~Bits({Capability::SensorExposure0, Capability::SensorExposure1, Capability::SensorExposure2});
  SetterRig plain(noSensorExposure);
  EXPECT_EQ(plain.pl->SetExpoTime(20000), kOk);
  EXPECT_EQ(plain.pl->SetExpoGain(300), kOk);
  EXPECT_EQ(plain.cam.calls, Calls{});
  // One notice for the exposure and one for the gain, although neither reached the camera.
  EXPECT_EQ(plain.expoChanged, 2);

  // Device not ready: remembered, sent by the next forced push.
  SetterRig idle;
  idle.pl->deviceReady = 0;
  // The setter still reports success while the device is not ready. The value is kept in the
  // configuration, and CallExpoBoth delivers it later.
  EXPECT_EQ(idle.pl->SetExpoTime(20000), kOk);
  EXPECT_TRUE(idle.cam.calls.empty());
  idle.pl->deviceReady = 1;
  idle.pl->CallExpoBoth();
  EXPECT_EQ(idle.cam.names(), (Calls{"bSetExpoTime", "bSetExpoGain"}));

  // A precise frame rate emulated by the exposure waits for a precise value.
  SetterRig precise(MakeColorModel(kSensorExposureBit | Bit(Capability::PreciseFrameRate)));
  // kFalse tells the caller that nothing was sent and that this is no error. Once precise is
  // non-zero the same call goes through.
  EXPECT_EQ(precise.pl->PSetExpoTime(20000), kFalse);
  EXPECT_TRUE(precise.cam.calls.empty());
  precise.pl->precise = 5;
  EXPECT_EQ(precise.pl->PSetExpoTime(20000), kOk);
  EXPECT_EQ(precise.cam.calls, Calls{"bSetExpoTime(20000)"});

  // A model without a gain range gets no gain from CallExpoBoth.
  Model fixedGain = MakeColorModel(kSensorExposureBit);
  // Equal minimum and maximum leave no gain to choose.
  fixedGain.gain = {.min = 100, .max = 100, .def = 100};
  SetterRig fixed(fixedGain);
  fixed.pl->CallExpoBoth();
  EXPECT_EQ(fixed.cam.names(), Calls{"bSetExpoTime"});
}

// When the camera's own auto exposure reports a result, only the part it did not apply is sent.
// The expected calls show policy 0 leaving the gain to send, policy 2 the exposure, and policies 1
// and 3 nothing.
TEST(ExpoBoth, SendsWhatTheCameraDidNotApplyItself) {
  struct Case {
    uint64_t caps;
    bool fromAeHw;
    uint32_t aeMode;
    uint8_t policy;
    Calls expected;
  };
  // With the combined call there is no half push: under policy 0 only the gain is left over, yet
  // exposure and gain go out together. Where the sequencer bit is set too, its two calls follow
  // the combined one.
  const Case cases[] = {
      {0, false, 1, 1, {"bSetExpoTime(20000)", "bSetExpoGain(300)"}},
      {kHwAeCap, false, 1, 1, {"bSetExpoTime(20000)", "bSetExpoGain(300)"}},
      {kHwAeCap, true, 0, 1, {"bSetExpoTime(20000)", "bSetExpoGain(300)"}},  // AE off: both
      {kHwAeCap, true, 1, 0, {"bSetExpoGain(300)"}},
      {kHwAeCap, true, 1, 2, {"bSetExpoTime(20000)"}},
      {kHwAeCap, true, 1, 1, {}},
      {kHwAeCap, true, 1, 3, {}},
      {kExpoBothCap, false, 1, 1, {"bSetExpoBoth(20000, 300)"}},
      {kExpoBothCap | kHwAeCap, true, 1, 0, {"bSetExpoBoth(20000, 300)"}},
      {kExpoBothCap | kHwAeCap, true, 1, 3, {}},
      {kExpoBothCap | kSequencerCap,
       false,
       1,
       1,
       {"bSetExpoBoth(20000, 300)", "bSetSeqExpoTime(0, 20000)", "bSetSeqExpoGain(0, 300)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.caps << " hw " << c.fromAeHw << " mode " << c.aeMode
                                      << " policy " << int(c.policy));
    // Each case needs its own rig, because the memory of sent values from one case would suppress
    // calls in the next.
    SetterRig rig(MakeColorModel(kSensorExposureBit), c.caps);
    rig.e().cfg.exposure = 20000;
    rig.e().cfg.aeMode = c.aeMode;
    rig.e().cfg.aePolicy = c.policy;
    EXPECT_EQ(rig.pl->ExpoBoth(300, c.fromAeHw), kOk);
    EXPECT_EQ(rig.cam.calls, c.expected);
    // The handle is told once even in the cases where no call goes out, as the values in force
    // have still changed.
    EXPECT_EQ(rig.expoChanged, 1);
    // The same result again changes nothing.
    rig.cam.clear();
    EXPECT_EQ(rig.pl->ExpoBoth(300, c.fromAeHw), kOk);
    EXPECT_TRUE(rig.cam.calls.empty());
    EXPECT_EQ(rig.expoChanged, 1);
  }
}

TEST(ExpoBoth, OnlyTheChangedValueGoesOutAndARefusalIsRetried) {
  SetterRig rig;
  rig.e().cfg.exposure = 20000;
  ASSERT_EQ(rig.pl->ExpoBoth(300, false), kOk);
  rig.cam.clear();
  // The exposure is still 20000 as sent before, so only the step from 300 to 400 in gain causes a
  // call.
  ASSERT_EQ(rig.pl->ExpoBoth(400, false), kOk);
  EXPECT_EQ(rig.cam.calls, Calls{"bSetExpoGain(400)"});

  rig.cam.clear();
  // Now the exposure differs and the gain does not. After the refusal the retry sends 30000 alone,
  // since the gain of 400 is still remembered as sent.
  rig.e().cfg.exposure = 30000;
  rig.cam.statuses["bSetExpoTime"] = kDeviceFailure;
  EXPECT_EQ(rig.pl->ExpoBoth(400, false), kDeviceFailure);
  rig.cam.statuses.clear();
  rig.cam.clear();
  EXPECT_EQ(rig.pl->ExpoBoth(400, false), kOk);
  EXPECT_EQ(rig.cam.calls, Calls{"bSetExpoTime(30000)"});

  // The combined call follows the same rule: when it is refused, both values count as unsent and
  // the retry repeats them in one call.
  SetterRig both(MakeColorModel(kSensorExposureBit), kExpoBothCap);
  both.e().cfg.exposure = 20000;
  both.cam.statuses["bSetExpoBoth"] = kDeviceFailure;
  EXPECT_EQ(both.pl->ExpoBoth(300, false), kDeviceFailure);
  both.cam.statuses.clear();
  both.cam.clear();
  EXPECT_EQ(both.pl->ExpoBoth(300, false), kOk);
  EXPECT_EQ(both.cam.calls, Calls{"bSetExpoBoth(20000, 300)"});
}

TEST(SetAutoExpoEnable, ArmsTheLoopAndResendsOnACameraWithItsOwnAutoExposure) {
  SetterRig rig;
  rig.e().ae.status = 2;
  ASSERT_EQ(rig.pl->SetAutoExpoEnable(1), kOk);
  EXPECT_EQ(rig.e().cfg.aeMode, 1u);
  EXPECT_EQ(rig.e().ae.status, 0u);
  // The delay starts one short of the model's step count, and an old status is cleared so that the
  // loop starts afresh.
  EXPECT_EQ(rig.e().ae.delay, rig.model.autoExpoStep - 1);
  EXPECT_EQ(rig.cam.names(), Calls{"bSetExpoTime"});  // unforced: the exposure was not sent yet

  SetterRig hw(MakeColorModel(kSensorExposureBit), kHwAeCap);
  hw.hwAeActive();
  ASSERT_EQ(hw.pl->SetAutoExpoEnable(1), kOk);
  // Switching the camera's own loop on sends the mode and nothing else.
  EXPECT_EQ(hw.cam.calls, Calls{"bSetAEMode(1)"});
  hw.cam.clear();
  ASSERT_EQ(hw.pl->SetAutoExpoEnable(0), kOk);
  // Switching it off sends the mode first, then the stored exposure and gain.
  EXPECT_EQ(hw.cam.names(), (Calls{"bSetAEMode", "bSetExpoTime", "bSetExpoGain"}));
  hw.cam.clear();
  ASSERT_EQ(hw.pl->SetAutoExpoEnable(0), kOk);  // forced: sent again
  EXPECT_EQ(hw.cam.names(), (Calls{"bSetAEMode", "bSetExpoTime", "bSetExpoGain"}));

  hw.cam.statuses["bSetAEMode"] = kDeviceFailure;
  // A refusal of the mode call becomes the setter's result.
  EXPECT_EQ(hw.pl->SetAutoExpoEnable(1), kDeviceFailure);
}

// The limits are passed as maximum time, minimum time, maximum gain, minimum gain. Swapping a pair
// would still compile, so keep to this order.
TEST(SetAutoExpoRange, ZeroKeepsALimitAndOthersAreClampedToTheRanges) {
  SetterRig rig(MakeColorModel(kSensorExposureBit), kHwAeCap);
  auto& e = rig.e();
  e.minExposure = 100, e.maxExposure = 1000000;
  e.aeMinTime = 100, e.aeMaxTime = 350000, e.aeMinGain = 100, e.aeMaxGain = 500;

  PlBase::PL_SetAutoExpoRange(e, 0, 0, 0, 0);
  EXPECT_EQ(e.aeMaxTime, 350000u);
  EXPECT_EQ(e.aeMaxGain, 500);
  EXPECT_TRUE(rig.cam.calls.empty());  // the camera's own AE is not active yet

  rig.hwAeActive();
  // Every argument lies outside its range: 5000000 is cut to 1000000, 50 raised to 100, 9000 cut
  // to 5000 and 20 raised to 100. The camera is then sent the clamped pairs, minimum first.
  PlBase::PL_SetAutoExpoRange(e, 5000000, 50, 9000, 20);
  EXPECT_EQ(e.aeMaxTime, 1000000u);  // the object's maximum
  EXPECT_EQ(e.aeMinTime, 100u);      // the object's minimum
  EXPECT_EQ(e.aeMaxGain, 5000);      // the model's maximum
  EXPECT_EQ(e.aeMinGain, 100);
  EXPECT_EQ(rig.cam.calls, (Calls{"bSetAETimeRange(100, 1000000)", "bSetAEGainRange(100, 5000)"}));

  PlBase::PL_SetAutoExpoRange(e, 50, 2000000, 0, 0);  // below the minimum, above the maximum: kept
  EXPECT_EQ(e.aeMaxTime, 1000000u);
  EXPECT_EQ(e.aeMinTime, 100u);
}

// The grab thread pushes results through ExpoBoth while this thread uses the setters. Both paths
// share the memory of what was sent, which must still match the camera's last values afterwards.
TEST(ExpoBoth, RunsOnTheGrabThreadBesideTheSetters) {
  SetterRig rig(MakeColorModel(kSensorExposureBit), kSequencerCap);
  // Atomic because the change hook can run on either thread.
  std::atomic<int> changes{0};
  rig.pl->hooks.onExpoChanged = [&] { ++changes; };
  std::thread grab([&] {
    // Gains run from 100 to 149 here and from 200 to 202 in the setters, so the two threads never
    // agree on a value and keep replacing each other's.
    for (int i = 0; i < 2000; ++i) rig.pl->ExpoBoth(static_cast<uint16_t>(100 + i % 50), false);
  });
  for (int i = 0; i < 500; ++i) {
    rig.pl->SetExpoTime(1000 + 10 * (i % 7));
    rig.pl->SetExpoGain(static_cast<uint16_t>(200 + i % 3));
    rig.pl->SetAutoExpoEnable(i % 2);
  }
  // The join has to come before the recorded calls are cleared and compared, or the grab thread
  // could still be adding to them.
  grab.join();
  EXPECT_GT(changes.load(), 0);
  // What was sent last is what the next unforced push compares with.
  rig.cam.clear();
  ASSERT_EQ(rig.pl->ExpoTime(false), kOk);
  // Passing the gain sent last leaves nothing to change, so a call here would mean that the memory
  // and the configuration had drifted apart.
  EXPECT_EQ(rig.pl->ExpoBoth(rig.pl->lastGainSent, false), kOk);
  EXPECT_EQ(rig.cam.calls, Calls{});
}

}  // namespace
}  // namespace kov::testing
