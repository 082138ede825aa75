// The picture setters: range checks, unchanged values, the tables they rebuild, the
// values they send to the camera and the keys they save.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/capability.h"
#include "base/status.h"
#include "pipeline/pl_base.h"
#include "tests/pipeline/pipeline_fixture.h"

namespace kov::testing {
namespace {

using Setter = std::function<Status(pipeline::PlBase&)>;

// Second argument of the rigs in the SetUSM test, where the camera has a sharpening stage of its
// own that has to be driven or switched off.
constexpr uint64_t kSharpeningCap = uint64_t{1} << 3;

// Each setter is called first on a rig with a pipeline object and then on one without. The two
// parts separate the range check from the check for the object, which answer with different
// statuses.
TEST(PictureSetters, RefuseOutOfRangeAndAnswerUnexpectedWithoutAPipelineObject) {
  struct Case {
    const char* name;
    Setter call;
    // Status expected while a pipeline object exists. Anything but kOk also demands that the
    // configuration stays as it was.
    Status withEngine;
  };
  // Values sit one step past a limit, with a few on the limit to show that it is included: hue
  // -181 is refused and -180 taken, gamma 19 is refused and 20 taken. SetUSM takes packed fields,
  // so 11u << 16 is radius 11 with strength 0. Level mode 0 is valid in itself, so its missing
  // tables answer kPointer and not kInvalidArg.
  const Case cases[] = {
      {"hue 181", [](auto& p) { return p.SetHue(181); }, kInvalidArg},
      {"hue -181", [](auto& p) { return p.SetHue(-181); }, kInvalidArg},
      {"hue -180", [](auto& p) { return p.SetHue(-180); }, kOk},
      {"saturation 256", [](auto& p) { return p.SetSaturation(256); }, kInvalidArg},
      {"brightness -256", [](auto& p) { return p.SetBrightness(-256); }, kInvalidArg},
      {"contrast 256", [](auto& p) { return p.SetContrast(256); }, kInvalidArg},
      {"gamma 19", [](auto& p) { return p.SetGamma(19); }, kInvalidArg},
      {"gamma 181", [](auto& p) { return p.SetGamma(181); }, kInvalidArg},
      {"gamma 20", [](auto& p) { return p.SetGamma(20); }, kOk},
      {"target 15", [](auto& p) { return p.SetAutoExpoTarget(15); }, kInvalidArg},
      {"target 221", [](auto& p) { return p.SetAutoExpoTarget(221); }, kInvalidArg},
      {"pseudo start top byte", [](auto& p) { return p.SetPseudoStart(0x01000000); }, kInvalidArg},
      {"pseudo palette 28", [](auto& p) { return p.SetPseudoEnable(28); }, kInvalidArg},
      {"pseudo palette -2", [](auto& p) { return p.SetPseudoEnable(-2); }, kInvalidArg},
      {"level mode 3", [](auto& p) { return p.SetLevelRangeV2(3, nullptr, nullptr, nullptr); }, kInvalidArg},
      {"level without tables", [](auto& p) { return p.SetLevelRangeV2(0, nullptr, nullptr, nullptr); }, kPointer},
      {"usm strength 501", [](auto& p) { return p.SetUSM(501); }, kInvalidArg},
      {"usm radius 11", [](auto& p) { return p.SetUSM(11u << 16); }, kInvalidArg},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case keeps a value accepted earlier from counting as unchanged in a later
    // case.
    SetterRig rig;
    const auto before = rig.e().cfg;
    EXPECT_EQ(c.call(*rig.pl), c.withEngine);
    if (c.withEngine != kOk) {
      // Comparing the whole structure catches a refused setter that wrote to some other field, not
      // just to its own.
      EXPECT_EQ(std::memcmp(&before, &rig.e().cfg, sizeof before), 0);
    }
  }

  // These arguments are all in range, so kUnexpected can only come from the missing object.
  const Setter needEngine[] = {
      [](auto& p) { return p.SetHue(10); },         [](auto& p) { return p.SetContrast(10); },
      [](auto& p) { return p.SetGamma(90); },       [](auto& p) { return p.SetMonochrome(1); },
      [](auto& p) { return p.SetNegative(true); },  [](auto& p) { return p.SetPseudoStart(0xFF0000); },
      [](auto& p) { return p.SetPseudoEnable(3); }, [](auto& p) { return p.SetAutoExpoTarget(100); },
  };
  // The third argument false builds the rig without a pipeline object, so rig.e() must not be used
  // on it.
  SetterRig bare(MakeColorModel(), 0, false);
  for (const auto& call : needEngine) EXPECT_EQ(call(*bare.pl), kUnexpected);
  // SetMonochrome was among the refused calls and must not have announced a change.
  EXPECT_EQ(bare.chromeChanged, 0);
}

TEST(PictureSetters, HueAndContrastRebuildTheirTablesOnlyWhenChanged) {
  SetterRig rig;
  // Handles are compared, not contents: a different handle means that the tables were built again,
  // the same one that they were left alone.
  auto tables = rig.e().tables();
  ASSERT_EQ(rig.pl->SetHue(30), kOk);
  EXPECT_EQ(rig.e().cfg.hue, 30);
  EXPECT_NE(rig.e().tables(), tables);

  tables = rig.e().tables();
  EXPECT_EQ(rig.pl->SetHue(30), kOk);  // unchanged: nothing rebuilt
  EXPECT_EQ(rig.e().tables(), tables);

  // Contrast and gamma bring each other into range; unchanged answers 1.
  rig.e().cfg.contrast = 300;
  // The 300 was written straight into the configuration, past the check in SetContrast. SetGamma
  // pulls it back to 255, the highest contrast that the setter itself accepts.
  ASSERT_EQ(rig.pl->SetGamma(150), kOk);
  EXPECT_EQ(rig.e().cfg.contrast, 255);
  EXPECT_EQ(rig.e().cfg.gamma, 150);
  // The handle still dates from before SetGamma, so this compares the old curve with the new one.
  EXPECT_NE(rig.e().tables()->curve, tables->curve);
  // Gamma and contrast answer kFalse for an unchanged value, whereas SetHue above answers kOk.
  // Callers that test for kOk alone see a difference.
  EXPECT_EQ(rig.pl->SetGamma(150), kFalse);
  // 255 was never set by a caller here. It counts as unchanged because the clamp in SetGamma
  // stored it.
  EXPECT_EQ(rig.pl->SetContrast(255), kFalse);
  rig.e().cfg.gamma = 400;
  // The same correction in the other direction: gamma 400 falls to 180, the upper limit of
  // SetGamma.
  ASSERT_EQ(rig.pl->SetContrast(-20), kOk);
  EXPECT_EQ(rig.e().cfg.gamma, 180);

  // A mono camera keeps neutral colours.
  SetterRig mono(MakeMonoModel(kSensorExposureBit));
  // The call succeeds although the hue is not stored, so kOk does not prove that the value took
  // effect.
  EXPECT_EQ(mono.pl->SetHue(30), kOk);
  EXPECT_EQ(mono.e().cfg.hue, 0);
}

TEST(PictureSetters, MonochromeNegativeRotationAndPseudoColour) {
  SetterRig rig;
  ASSERT_EQ(rig.pl->SetMonochrome(1), kOk);
  EXPECT_EQ(rig.e().cfg.monochrome, 1);
  // Counts the announcements: a successful SetMonochrome makes exactly one.
  EXPECT_EQ(rig.chromeChanged, 1);

  ASSERT_EQ(rig.pl->SetNegative(true), kOk);
  EXPECT_TRUE(rig.e().cfg.flags & pipeline::kCfgNegative);
  ASSERT_EQ(rig.pl->SetNegative(false), kOk);
  EXPECT_FALSE(rig.e().cfg.flags & pipeline::kCfgNegative);

  rig.pl->PL_SetRotate(90);
  EXPECT_EQ(rig.e().cfg.flags & pipeline::kCfgRotateMask, pipeline::kCfgRotate90);
  rig.pl->PL_SetRotate(270);
  EXPECT_EQ(rig.e().cfg.flags & pipeline::kCfgRotateMask, pipeline::kCfgRotate270);
  // An angle without a flag of its own clears the rotation bits instead of keeping the 270 set
  // before.
  rig.pl->PL_SetRotate(45);
  EXPECT_EQ(rig.e().cfg.flags & pipeline::kCfgRotateMask, 0u);

  ASSERT_EQ(rig.pl->SetPseudoStart(0xFF0000), kOk);
  // The setter puts 0x80 in the top byte, so 0xFF0000 is stored as 0x80FF0000. An argument that
  // already uses the top byte is refused, as 0x01000000 is in the first test.
  EXPECT_EQ(rig.e().cfg.pseudoStart, 0x80FF0000u);
  // The comparison has to allow for the added byte, or a repeated colour would look new each time.
  EXPECT_EQ(rig.pl->SetPseudoStart(0xFF0000), kFalse);
  ASSERT_EQ(rig.pl->SetPseudoEnable(-1), kOk);
  // Palette -1 is the one negative value accepted and is held as 255. The repeated call must
  // recognise -1 in that stored form to answer kFalse.
  EXPECT_EQ(rig.e().cfg.pseudoPalette, 255);
  EXPECT_EQ(rig.pl->SetPseudoEnable(-1), kFalse);

  rig.e().components = 1;  // grey output has no colours
  EXPECT_EQ(rig.pl->SetPseudoEnd(0x0000FF), kNotImplemented);
}

// A new target restarts the software loop and, once the camera's own auto-exposure is active, must
// be accepted by the camera before it is kept.
TEST(SetAutoExpoTarget, ResetsTheLoopAndSendsToACameraWithItsOwnAutoExposure) {
  SetterRig rig(MakeColorModel(kSensorExposureBit), kHwAeCap);
  // A leftover loop state, planted so that the zero checked below proves a reset.
  rig.e().ae.status = 3;
  ASSERT_EQ(rig.pl->SetAutoExpoTarget(100), kOk);
  EXPECT_EQ(rig.e().cfg.aeTarget, 100);
  EXPECT_EQ(rig.e().ae.status, 0u);
  // The delay restarts one short of the model's step count.
  EXPECT_EQ(rig.e().ae.delay, rig.model.autoExpoStep - 1);
  EXPECT_TRUE(rig.cam.calls.empty());  // the camera's AE is not active yet
  EXPECT_EQ(rig.pl->SetAutoExpoTarget(100), kFalse);

  rig.hwAeActive();
  // The fake camera looks up its answer by method name; a refused call is still recorded in calls.
  rig.cam.statuses["bSetAETarget"] = kDeviceFailure;
  EXPECT_EQ(rig.pl->SetAutoExpoTarget(90), kDeviceFailure);
  // The old target stays after a refusal. Had 90 been kept, the retry would be taken for an
  // unchanged value and never reach the camera.
  EXPECT_EQ(rig.e().cfg.aeTarget, 100);
  rig.cam.statuses.clear();
  EXPECT_EQ(rig.pl->SetAutoExpoTarget(90), kOk);
  EXPECT_EQ(rig.cam.calls, (Calls{"bSetAETarget(90)", "bSetAETarget(90)"}));
}

TEST(SetDenoise, SavesAndSendsAndSendsARefusedValueAgain) {
  SetterRig rig(MakeColorModel(), 0, false);  // no pipeline object needed
  rig.cam.statuses["bSetDenoise"] = kDeviceFailure;
  EXPECT_EQ(rig.pl->SetDenoise(3), kDeviceFailure);
  // The default -1 comes back because the key is absent: a refused value is not saved.
  EXPECT_EQ(rig.store->getInt("Denoise", -1), -1);
  rig.cam.statuses.clear();
  EXPECT_EQ(rig.pl->SetDenoise(3), kOk);
  EXPECT_EQ(rig.cam.calls, (Calls{"bSetDenoise(3)", "bSetDenoise(3)"}));
  EXPECT_EQ(rig.store->getInt("Denoise", -1), 3);
  EXPECT_EQ(rig.pl->SetDenoise(3), kFalse);
  EXPECT_EQ(rig.cam.calls.size(), 2u);

  rig.pl->deviceReady = 0;  // no stream has prepared the camera: kept for the next start
  // The value is new, yet the answer is kFalse because nothing was sent. Here kFalse does not mean
  // unchanged, as the stored 5 shows.
  EXPECT_EQ(rig.pl->SetDenoise(5), kFalse);
  EXPECT_EQ(rig.pl->denoise, 5);
  EXPECT_EQ(rig.cam.calls.size(), 2u);
}

TEST(SetUSM, SharpensInTheCameraOrInThePipeline) {
  // Strength is in the low 16 bits, radius in bits 16 to 23 and threshold in bits 24 to 31, which
  // gives 300, 0 and 7.
  constexpr uint32_t kPacked = 300 | 0u << 16 | 7u << 24;  // radius 0 means 2

  SetterRig soft(MakeColorModel(), kSharpeningCap);
  ASSERT_EQ(soft.pl->SetUSM(kPacked), kOk);
  EXPECT_EQ(soft.pl->sharpenRadius, 2);
  // Strength 0 goes to the camera with the real radius and threshold, so the picture is not
  // sharpened twice.
  EXPECT_EQ(soft.cam.calls, Calls{"bSetUsm(0, 2, 7)"});  // the camera's own is switched off
  EXPECT_EQ(soft.e().usmStrength, 300);
  EXPECT_EQ(soft.e().usmRadius, 2);
  EXPECT_EQ(soft.e().usmThreshold, 7);
  EXPECT_EQ(soft.store->getInt("UsmStrength", -1), 300);
  EXPECT_EQ(soft.store->getInt("UsmRadius", -1), 2);
  EXPECT_EQ(soft.store->getInt("UsmThreshold", -1), 7);
  // The packed radius is still 0 while the stored one is 2. The replacement must come before the
  // comparison, or the same argument would never count as unchanged.
  EXPECT_EQ(soft.pl->SetUSM(kPacked), kFalse);

  SetterRig camera(MakeColorModel(), kSharpeningCap);
  // With the capability present, this store setting hands the sharpening to the camera; the first
  // rig left it alone and sharpened in the pipeline.
  camera.store->usmSelect = 1;
  camera.cam.statuses["bSetUsm"] = kDeviceFailure;
  EXPECT_EQ(camera.pl->SetUSM(kPacked), kDeviceFailure);
  camera.cam.statuses.clear();
  ASSERT_EQ(camera.pl->SetUSM(kPacked), kOk);  // refused before: sent again
  EXPECT_EQ(camera.cam.calls, (Calls{"bSetUsm(300, 2, 7)", "bSetUsm(300, 2, 7)"}));
  // The pipeline's strength stays 0 while the camera does the work.
  EXPECT_EQ(camera.e().usmStrength, 0);

  SetterRig bare(MakeColorModel(), 0, false);  // stored and saved without an object
  // The status reports the missing object, but the values are kept all the same, so kUnexpected
  // does not mean that nothing changed.
  EXPECT_EQ(bare.pl->SetUSM(kPacked), kUnexpected);
  EXPECT_EQ(bare.pl->sharpenStrength, 300);
  EXPECT_EQ(bare.store->getInt("UsmStrength", -1), 300);
}

TEST(SetLevelRangeV2, ManualRangesInThePipelineOrInTheCamera) {
  // The third entry is 50 in both tables. Such an empty range cannot be stretched and is replaced
  // by 0 to 255, while the other three entries pass unchanged.
  const uint16_t low[4] = {10, 20, 50, 0};
  const uint16_t high[4] = {200, 220, 50, 255};

  SetterRig soft;
  ASSERT_EQ(soft.pl->SetLevelRangeV2(0, nullptr, low, high), kOk);
  // A reference, so the checks below read the configuration as the call left it.
  const auto& c = soft.e().cfg;
  EXPECT_EQ((std::array{c.levelLow[0], c.levelLow[1], c.levelLow[2], c.levelLow[3]}),
            (std::array<uint8_t, 4>{10, 20, 0, 0}));
  EXPECT_EQ((std::array{c.levelHigh[0], c.levelHigh[1], c.levelHigh[2], c.levelHigh[3]}),
            (std::array<uint8_t, 4>{200, 220, 255, 255}));
  EXPECT_TRUE(soft.cam.calls.empty());
  EXPECT_EQ(soft.store->getInt("LevelRange", -1), -1);  // nothing saved here
  // 642 runs past the 640 columns of the frame. The level tables are valid, so the region alone
  // causes the refusal.
  const int32_t outside[4] = {0, 0, 642, 480};
  EXPECT_EQ(soft.pl->SetLevelRangeV2(0, outside, low, high), kInvalidArg);
  const int32_t negative[4] = {-2, 0, 100, 100};
  EXPECT_EQ(soft.pl->SetLevelRangeV2(0, negative, low, high), kInvalidArg);

  // With this model flag the ranges go to the camera, and the mode, region and levels are kept and
  // saved.
  SetterRig hw(MakeColorModel(Bit(Capability::LevelRangeHardware)));
  const int32_t region[4] = {8, 8, 640, 480};
  ASSERT_EQ(hw.pl->SetLevelRangeV2(0, region, low, high), kOk);
  EXPECT_EQ(hw.pl->levelRangeMode, 0);
  EXPECT_EQ(hw.pl->levelRangeRect, (std::array<uint32_t, 4>{8, 8, 640, 480}));
  EXPECT_EQ(hw.store->getInt("LevelRange", -1), 0);
  // One byte per entry, the first lowest: 10 + 20 * 256 = 5130. The upper two bytes are 0, the
  // third because of its replaced range.
  EXPECT_EQ(hw.store->getInt("LevelRangeLow", -1), 10 | 20 << 8);
  // With 255 in the top byte the packed value is negative as a signed integer, -9016, hence the
  // cast.
  EXPECT_EQ(hw.store->getInt("LevelRangeHigh", 0), static_cast<int32_t>(200u | 220u << 8 | 255u << 16 | 255u << 24));
  // Mode 65534 reaches the camera as 0 but is saved whole.
  ASSERT_EQ(hw.pl->SetLevelRangeV2(65534, nullptr, low, high), kOk);
  ASSERT_EQ(hw.pl->SetLevelRangeV2(1, nullptr, nullptr, nullptr), kOk);
  EXPECT_EQ(hw.store->getInt("LevelRange", -1), 65534);  // automatic once is not saved
  ASSERT_EQ(hw.pl->SetLevelRangeV2(2, nullptr, nullptr, nullptr), kOk);
  EXPECT_EQ(hw.store->getInt("LevelRange", -1), 2);
  EXPECT_EQ(hw.cam.calls,
            (Calls{"bWriteLevelRange(0)", "bWriteLevelRange(0)", "bWriteLevelRange(1)", "bWriteLevelRange(2)"}));

  hw.cam.statuses["bWriteLevelRange"] = kDeviceFailure;
  // Mode 2 is already set, yet the call goes out again and reports the failure: this setter does
  // not skip an unchanged mode.
  EXPECT_EQ(hw.pl->SetLevelRangeV2(2, nullptr, nullptr, nullptr), kDeviceFailure);
  EXPECT_EQ(hw.pl->SetLevelRangeV2(1, nullptr, nullptr, nullptr), kDeviceFailure);
  EXPECT_EQ(hw.pl->levelRangeMode, 2);  // the frames do not start counting for a refused mode
  hw.cam.statuses.clear();
  hw.cam.calls.clear();
  ASSERT_EQ(hw.pl->SetLevelRangeV2(1, nullptr, nullptr, nullptr), kOk);
  EXPECT_EQ(hw.pl->levelRangeMode, 1);
  EXPECT_EQ(hw.cam.calls, Calls{"bWriteLevelRange(1)"});
  hw.pl->deviceReady = 0;  // no stream has prepared the camera: kept for the next start
  hw.cam.calls.clear();
  // Neither call can be sent, so both answer kFalse even though their arguments are accepted. Mode
  // 65535 passes without tables; mode 0 still brings them.
  EXPECT_EQ(hw.pl->SetLevelRangeV2(65535, region, nullptr, nullptr), kFalse);
  EXPECT_EQ(hw.pl->SetLevelRangeV2(0, nullptr, low, high), kFalse);
  EXPECT_TRUE(hw.cam.calls.empty());
}

TEST(CalcLevelRangeAuto, ClipsAboutSixPerMilleAtEachEnd) {
  SetterRig rig;
  // With 256 equal bins each holds about 3.9 per mille. One bin is short of six per mille and two
  // reach 7.8, so both levels move in by two, to 2 and 253.
  for (auto& h : rig.e().histogram) h.fill(40.0f);  // counts: equal fractions of 1/256
  rig.pl->CalcLevelRangeAuto();
  EXPECT_EQ(rig.e().cfg.levelLow[0], 2);
  EXPECT_EQ(rig.e().cfg.levelHigh[3], 253);

  for (auto& h : rig.e().histogram) h.fill(0.0f);
  rig.e().histogram[1][100] = 5;  // one histogram with all samples in one bin
  rig.e().histogram[0][100] = 5;
  rig.pl->CalcLevelRangeAuto();  // the empty histograms keep the whole range
  // Histogram 2 has no samples and so no total from which to take fractions.
  EXPECT_EQ(rig.e().cfg.levelLow[2], 0);
  EXPECT_EQ(rig.e().cfg.levelHigh[2], 255);

  for (auto& h : rig.e().histogram) h.fill(0.0f);
  for (auto& h : rig.e().histogram) h[100] = 5;
  // A value left from earlier, so that the 0 checked below proves that the level was written
  // again.
  rig.e().cfg.levelLow[0] = 50;
  rig.pl->CalcLevelRangeAuto();  // every sample in one bin: low = high, so the whole range
  EXPECT_EQ(rig.e().cfg.levelLow[0], 0);
  EXPECT_EQ(rig.e().cfg.levelHigh[0], 255);
}

TEST(ApplyColorMatrix, NormalisesRowsAndHonoursTheSwitch) {
  SetterRig rig;
  // The row sums are 2, 1 and 1, so only the first row needs scaling. The negative entry counts
  // towards its sum: 0.2 + 0.9 - 0.1 = 1.
  rig.pl->colorMatrix = {2.0, 0.0, 0.0, 0.2, 0.9, -0.1, 0.0, 0.0, 1.0};
  rig.pl->ApplyColorMatrix();
  EXPECT_DOUBLE_EQ(rig.e().matrix[0], 1.0);  // row sum 2: scaled by 1/2
  EXPECT_DOUBLE_EQ(rig.e().matrix[4], 0.9);  // row sum 1: kept
  EXPECT_TRUE(rig.e().matrixNotIdentity);

  rig.pl->matrixSwitch = 0;
  rig.pl->ApplyColorMatrix();
  // This entry was 0.2 while the matrix was applied. Switching off writes the identity and clears
  // the flag along with it.
  EXPECT_DOUBLE_EQ(rig.e().matrix[3], 0.0);
  EXPECT_FALSE(rig.e().matrixNotIdentity);

  rig.pl->matrixSwitch = 1;
  // A zero in the first entry marks the matrix as absent. Had it been applied, the 0.2 in the
  // second row would have set the flag again.
  rig.pl->colorMatrix[0] = 0.0;  // no matrix: nothing changes
  rig.pl->ApplyColorMatrix();
  EXPECT_FALSE(rig.e().matrixNotIdentity);
}

}  // namespace
}  // namespace kov::testing
