/*
 * Drives a pipeline front over a test model, a settings store and a recording device, and compares
 * the returned status, the value the front keeps and the calls that reached the device. Fronts are
 * local to a test, so no state passes between tests. Within a test the recorder keeps collecting,
 * so it is cleared before a step whose calls are counted afresh. Scripted statuses make the device
 * refuse a call, which shows what the front keeps, saves and sends again after a failure.
 */
#include "pipeline/pl_base.h"

#include <gtest/gtest.h>

#include <string>

#include "store/implcfg.h"
#include "tests/pipeline/pipeline_fixture.h"

namespace kov::pipeline {
namespace {

using kov::testing::Front;
using kov::testing::MakeColorModel;
using kov::testing::MakeMonoModel;

TEST(PlBase, SupportedFormatsComeFromTheModelBits) {
  // One added bit gives three formats, because the plain colour model already carries Raw8 and
  // Raw12.
  Front colour(MakeColorModel(Bit(Capability::Raw12Pack)));
  EXPECT_EQ(colour.pl->formatCount, 3);
  EXPECT_TRUE(colour.pl->formatSupported[KOVALINDER_PIXELFORMAT_RAW8]);
  EXPECT_TRUE(colour.pl->formatSupported[KOVALINDER_PIXELFORMAT_RAW12]);
  EXPECT_TRUE(colour.pl->formatSupported[KOVALINDER_PIXELFORMAT_RAW12PACK]);
  EXPECT_EQ(colour.pl->pixelFormat, KOVALINDER_PIXELFORMAT_RAW8);

  // With no supported format left, the model's default is not kept either: it names RAW12, yet
  // pixelFormat ends as 0.
  Model none = MakeColorModel();
  none.info.flag &= ~Bits({Capability::Raw8, Capability::Raw12});
  none.defaultPixelFormat = KOVALINDER_PIXELFORMAT_RAW12;
  Front bare(none);
  EXPECT_EQ(bare.pl->formatCount, 0);
  EXPECT_EQ(bare.pl->pixelFormat, 0);

  Model rawOnly = MakeColorModel();
  rawOnly.info.flag &= ~Bit(Capability::Raw8);
  rawOnly.defaultPixelFormat = KOVALINDER_PIXELFORMAT_RAW8;  // not supported: the lowest supported one
  Front raw(rawOnly);
  EXPECT_EQ(raw.pl->pixelFormat, KOVALINDER_PIXELFORMAT_RAW12);
}

TEST(PlBase, ConstructionTakesTheModelAndStoreDefaults) {
  Model m = MakeColorModel(Bit(Capability::BlackLevel));
  // The first two numbers come back below as the lower and upper gain limits of the auto exposure.
  m.gain = {50, 300, 100};
  Front f(m, "fake;wb=rgb");
  const PlBase& pl = *f.pl;
  EXPECT_STREQ(pl.name, "Test Colour Camera@WBRGB");
  EXPECT_TRUE(pl.records.empty());
  EXPECT_EQ(pl.blackLevel, 4 * 16);  // 8-bit level scaled to the 12-bit depth
  EXPECT_EQ(pl.aeMaxGain, 300);
  EXPECT_EQ(pl.aeMinGain, 50);
  EXPECT_EQ(pl.exposureMin, 100u);  // the default resolution's row
  EXPECT_EQ(pl.exposureMax, 2000000u);
  EXPECT_EQ(pl.triggerExposure, 2000000u);
  EXPECT_EQ(pl.videoExposure, 10000u);
  EXPECT_EQ(pl.aeMaxTime, 350000u);
  EXPECT_EQ(pl.aeMinTime, 100u);
  EXPECT_EQ(pl.speed, 1);
  EXPECT_EQ(pl.bandwidth, 100);

  Model cooled = MakeMonoModel();
  cooled.tecTarget = {-300, 300, 50};
  Front unset(cooled);
  // The target is read during construction, after which a change in the store has no effect on
  // that object. The front inside the rig already exists, so further objects are built over the
  // same model and store: -2731 yields to the model's 50, while -100 is taken as it is.
  unset.cfg.defTecTarget = -2731;
  PlBase again(&unset.model, &unset.cfg);
  EXPECT_EQ(again.tecTarget, 50);
  EXPECT_STREQ(again.name, "Test Mono Camera");
  unset.cfg.defTecTarget = -100;
  PlBase set(&unset.model, &unset.cfg);
  EXPECT_EQ(set.tecTarget, -100);
}

TEST(PlBase, SpeedIsSentOnceUnlessForcedOrRefused) {
  Front f(MakeColorModel());
  f.pl->deviceReady = 1;
  f.pl->PLNew(nullptr);
  EXPECT_EQ(f.pl->tSetSpeed(1, false), kFalse);  // the current level
  EXPECT_FALSE(f.cam.called("bSetSpeed"));

  EXPECT_EQ(f.pl->tSetSpeed(1, true), kOk);
  EXPECT_EQ(f.cam.callsOf("bSetSpeed"), std::vector<std::string>{"bSetSpeed(1)"});
  EXPECT_TRUE(f.cam.called("bSetExpoTime"));  // the exposure follows the speed

  f.cam.clear();
  f.cam.statuses["bSetSpeed"] = kDeviceFailure;
  EXPECT_EQ(f.pl->tSetSpeed(2, false), kDeviceFailure);
  // The refused level is kept as the current one, so comparing levels alone would make the next
  // call return kFalse. The front must also remember that the send failed.
  EXPECT_EQ(f.pl->speed, 2);
  f.cam.statuses.clear();
  EXPECT_EQ(f.pl->tSetSpeed(2, false), kOk);  // refused before: sent again
  // Counts the refused call and the repeat; clearing the statuses leaves the recorded calls in
  // place.
  EXPECT_EQ(f.cam.callsOf("bSetSpeed").size(), 2u);
  EXPECT_EQ(f.pl->tSetSpeed(2, false), kFalse);

  f.cam.clear();
  f.pl->deviceReady = 0;
  f.pl->tSetSpeed(3, false);
  EXPECT_FALSE(f.cam.called("bSetSpeed"));
}

TEST(PlBase, SpeedOnPreciseModelsSetsBandwidthAndPreciseRate) {
  Front f(MakeColorModel(Bit(Capability::PreciseFrameRate) | Bit(Capability::Transport45)));
  f.cam.preciseMin = 0;
  f.cam.preciseMax = 900;
  f.pl->tSetSpeed(1, true);
  // (1 * 100 + 100) / (3 + 1) = 50
  EXPECT_EQ(f.cam.callsOf("bSetBandwidth"), std::vector<std::string>{"bSetBandwidth(50, 1)"});
  // The rate sent is the upper end of the range that the device reports, here 0 to 900.
  EXPECT_EQ(f.cam.callsOf("bSetPrecise"), std::vector<std::string>{"bSetPrecise(900)"});
  EXPECT_FALSE(f.cam.called("bSetSpeed"));
}

TEST(PlBase, BandwidthTakesTheLowByteWithinOneToHundred) {
  struct Case {
    uint32_t percent;
    uint8_t stored;
  };
  // The cut to the low byte comes before the clamp: 300 is 256 + 44 and stores 44, where clamping
  // first would give 100. 250 fits in the byte and is clamped to 100.
  for (const Case c : {Case{0, 1}, Case{250, 100}, Case{300, 44}, Case{55, 55}}) {
    Front f(MakeColorModel());
    EXPECT_EQ(f.pl->SetBandwidthLoose(c.percent), kOk) << c.percent;
    EXPECT_EQ(f.pl->bandwidth, c.stored) << c.percent;
    EXPECT_EQ(f.cam.callsOf("bSetBandwidth"),
              std::vector<std::string>{"bSetBandwidth(" + std::to_string(c.stored) + ", 1)"});
    EXPECT_EQ(f.cfg.getUint("Bandwidth", 0), c.stored);
  }
  Front f(MakeColorModel());
  // A new front already holds 100, so nothing changes. Yet 250 above, which also ends as 100,
  // returned kOk and was sent, so the test for an unchanged value looks at the request before the
  // clamp.
  EXPECT_EQ(f.pl->SetBandwidthLoose(100), kFalse);
  f.cam.statuses["bSetBandwidth"] = kDeviceFailure;
  EXPECT_EQ(f.pl->SetBandwidthLoose(40), kDeviceFailure);
  EXPECT_EQ(f.pl->bandwidth, 40);
  // Zero is the fallback passed to getUint and is below the lowest level that can be stored, 1, so
  // it shows that the key was not written.
  EXPECT_EQ(f.cfg.getUint("Bandwidth", 0), 0u);  // saved only after success
  f.cam.statuses.clear();
  EXPECT_EQ(f.pl->SetBandwidthLoose(40), kOk);  // the refused value goes again
  EXPECT_EQ(f.cfg.getUint("Bandwidth", 0), 40u);
}

TEST(PlBase, PreciseRateIsClampedToTheDeviceRange) {
  Front native(MakeColorModel(Bit(Capability::Transport51)));
  native.cam.preciseMin = 10;
  native.cam.preciseMax = 5;  // not above the lower end: lower end + 1
  // A rate of 0 is ignored before any device call.
  native.pl->SetPrecise(0);
  EXPECT_TRUE(native.cam.calls.empty());
  native.pl->SetPrecise(1000);
  EXPECT_EQ(native.pl->precise, 11u);
  EXPECT_EQ(native.cam.callsOf("bSetPrecise"), std::vector<std::string>{"bSetPrecise(11)"});

  Front emulated(MakeColorModel());
  emulated.pl->deviceReady = 1;
  emulated.pl->PLNew(nullptr);
  emulated.cam.preciseMax = 500;
  // Without the transport bit no precise rate is sent. The exposure times go out again instead,
  // with the sequence entries numbered from 1.
  emulated.pl->seqExposures = {1000, 2000};
  emulated.pl->SetPrecise(700);
  EXPECT_EQ(emulated.pl->precise, 500u);
  EXPECT_FALSE(emulated.cam.called("bSetPrecise"));
  EXPECT_TRUE(emulated.cam.called("bSetExpoTime"));
  EXPECT_EQ(emulated.cam.callsOf("bSetSeqExpoTime"),
            (std::vector<std::string>{"bSetSeqExpoTime(1, 1000)", "bSetSeqExpoTime(2, 2000)"}));
}

TEST(PlBase, FrameBytesFollowThePixelFormat) {
  struct Case {
    uint8_t format;
    uint32_t w, h, trailer;
    bool roi;
    uint32_t bytes;
  };
  // The trailer is added after the packed size is rounded: 32 + 68 = 100, whereas rounding 22 + 68
  // = 90 would give a different total. Unpacked formats are not rounded, as 100 + 4 = 104 shows.
  const Case cases[] = {
      {KOVALINDER_PIXELFORMAT_RAW12PACK, 3, 5, 68, false, 68 + 32},  // 22 bytes rounded up to 32
      {KOVALINDER_PIXELFORMAT_RAW10PACK, 4, 4, 0, false, 32},        // 20 -> 32
      {KOVALINDER_PIXELFORMAT_RAW14PACK, 8, 2, 0, false, 32},        // 28 -> 32
      {KOVALINDER_PIXELFORMAT_RAW8, 10, 10, 4, false, 104},
      {KOVALINDER_PIXELFORMAT_RAW12, 10, 10, 0, false, 200},
      {KOVALINDER_PIXELFORMAT_HDR8HL, 10, 10, 0, false, 200},
      {KOVALINDER_PIXELFORMAT_RGB888, 10, 10, 0, false, 300},
      {KOVALINDER_PIXELFORMAT_UYVY, 10, 10, 0, false, 200},
      {KOVALINDER_PIXELFORMAT_GMCY8, 10, 10, 0, false, 100},
      {KOVALINDER_PIXELFORMAT_RAW12, 100, 100, 0, true, 2 * 20 * 10},  // the region's pixels
  };
  Front f(MakeColorModel());
  for (const Case& c : cases) {
    FrontBuffer b;
    b.pixelFormat = c.format;
    b.trailerBytes = c.trailer;
    b.roi = c.roi;
    // The edges are left, top, right and bottom, so the region is 20 x 10. It is set for all rows
    // but counts only where roi is true, and there it replaces the 100 x 100 passed in.
    b.roiRect = {10, 10, 30, 20};
    EXPECT_EQ(f.pl->FrameBytes(&b, c.w, c.h), c.bytes) << int(c.format);
  }
}

}  // namespace
}  // namespace kov::pipeline
