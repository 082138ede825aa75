/*
 * Each test builds a Front over a made-up model, adjusts the model, camera, store or front fields,
 * and calls PLNew, which leaves its result in engine8 or engine16. The checks then read that
 * object directly: size, tables, buffers, settings and the callbacks that lead back to the front.
 * Inputs that shape the object must be in place before PLNew, while the one-shot slots and
 * processor switches are changed afterwards to show that the callbacks look them up when called.
 * Config() is shared by the whole process, so a test that changes it has to put it back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/global_config.h"
#include "pipeline/pl_base.h"
#include "pipeline/pl_params.h"
#include "tests/pipeline/pipeline_fixture.h"

namespace kov::pipeline {
namespace {

using kov::testing::Front;
using kov::testing::MakeColorModel;
using kov::testing::MakeMonoModel;

// The wide object needs both a 12-bit format and a model deeper than 8 bits. In the last case
// RAW12 on an 8-bit model still gives the narrow object.
TEST(PlNew, ChoosesTheInstanceByFormatAndModelDepth) {
  struct Case {
    uint8_t maxDepth;
    uint8_t format;
    bool wide;
    uint8_t bitDepth;
  };
  const Case cases[] = {
      {12, KOVALINDER_PIXELFORMAT_RAW12, true, 12},
      {12, KOVALINDER_PIXELFORMAT_RAW8, false, 8},
      {8, KOVALINDER_PIXELFORMAT_RAW12, false, 8},
  };
  for (const Case& c : cases) {
    Model m = MakeColorModel();
    m.maxBitDepth = c.maxDepth;
    Front f(m);
    f.pl->pixelFormat = c.format;
    f.pl->PLNew(nullptr);
    EXPECT_EQ(f.pl->engine16 != nullptr, c.wide) << int(c.maxDepth) << " " << int(c.format);
    EXPECT_EQ(f.pl->engine8 != nullptr, !c.wide);
    const uint8_t depth = f.pl->engine16 ? f.pl->engine16->bitDepth : f.pl->engine8->bitDepth;
    EXPECT_EQ(depth, c.bitDepth);
  }
}

TEST(PlNew, AnEmptyFrameMakesNoObject) {
  Front f(MakeColorModel());
  // Static storage keeps the row alive for as long as the model refers to the array.
  static const ResolutionRow kEmpty[] = {{.width = 0, .height = 480}};
  f.model.resolutionRows = kEmpty;
  // The width is zeroed in the row table and in the info's resolution list, so both describe the
  // same empty frame.
  f.model.info.resolutions[0] = {0, 480};
  f.pl->PLNew(nullptr);
  EXPECT_FALSE(f.pl->engine8);
  EXPECT_FALSE(f.pl->engine16);
}

TEST(PlNew, SetsUpGeometryTablesAndTheFrameSize) {
  Front f(MakeColorModel());
  f.cam.hwBinX = f.cam.hwBinY = 3;  // 640 / 3 = 213 -> 212, 480 / 3 = 160
  f.pl->bgr = 1;
  f.pl->outputKind = kRgb32;
  f.pl->PLNew(nullptr);
  auto& e = *f.pl->engine8;
  EXPECT_EQ(e.width, 212u);
  EXPECT_EQ(e.height, 160u);
  EXPECT_EQ(e.components, 4);
  // BGR order puts red at 0 and blue at 2.
  EXPECT_EQ(e.phaseTable[0], (std::array<uint8_t, 4>{1, 0, 2, 1}));
  // With red at 0 and blue at 2, green is 1: entry 0 reads green, red, blue, green, and entry 2
  // reads red, green, green, blue.
  EXPECT_EQ(e.phaseTable[2], (std::array<uint8_t, 4>{0, 1, 1, 2}));
  EXPECT_EQ(e.cfg.switches, 255);
  EXPECT_EQ(e.identity[1][200], 200);
  // Index 0 is red in this order, so the entry for sample 100 is the red weight 0.299 times 100.
  EXPECT_DOUBLE_EQ(e.lumaWeight[0][100], 29.9);
  // The 8-bit object builds straight into the output and keeps no intermediate image.
  EXPECT_TRUE(e.intermediate.empty());
  EXPECT_FALSE(e.statsRing);
}

TEST(PlNew, TheWideObjectKeepsAnIntermediateImageOnlyForNarrowOutputs) {
  struct Case {
    uint8_t kind;
    size_t size;
  };
  // Rows of 4 x 212 samples, two bytes each; wide output kinds are built in place.
  const Case cases[] = {{kRgb32, 2u * 160u * (4u * 212u)}, {kRgb24, 2u * 160u * (3u * 212u)}, {kRgb48, 0}};
  // For kRgb32 the size is 2 x 160 x 848 = 271360, for kRgb24 2 x 160 x 636 = 203520.
  for (const Case& c : cases) {
    Model m = MakeColorModel();
    m.maxBitDepth = 12;
    Front f(m);
    f.cam.hwBinX = f.cam.hwBinY = 3;
    f.pl->pixelFormat = KOVALINDER_PIXELFORMAT_RAW12;
    f.pl->outputKind = c.kind;
    f.pl->PLNew(nullptr);
    ASSERT_TRUE(f.pl->engine16);
    EXPECT_EQ(f.pl->engine16->intermediate.size(), c.size) << int(c.kind);
  }
}

TEST(PlNew, ReadsTheSavedKeysWithoutABlockAndKeepsAGivenBlock) {
  Front f(MakeColorModel());
  f.cfg.putInt("Hue", 33);
  f.cfg.putUint("ExposureTime0", 40000);
  f.pl->PLNew(nullptr);
  EXPECT_EQ(f.pl->engine8->cfg.hue, 33);
  EXPECT_EQ(f.pl->engine8->curExposure, 40000u);

  // Copied out first, because cfg belongs to the object deleted below.
  PLConfigT block = f.pl->engine8->cfg;
  block.hue = -5;
  PL_Delete(f.pl->engine8);
  f.pl->PLNew(&block);
  EXPECT_EQ(f.pl->engine8->cfg.hue, -5);  // the block, not the store
  // The store's 40000 reached the first object and travelled here inside the block, where only the
  // hue was changed.
  EXPECT_EQ(f.pl->engine8->cfg.exposure, 40000u);
}

TEST(PlNew, HandsOverWhatTheFrontKeeps) {
  Front f(MakeColorModel());
  f.pl->aeMaxTime = 200000;
  f.pl->aeMaxGain = 800;
  f.pl->sharpenRadius = 0;
  f.pl->sharpenStrength = 300;
  f.pl->histogramRequest = 3;
  f.pl->PLNew(nullptr);
  auto& e = *f.pl->engine8;
  EXPECT_EQ(e.aeMaxTime, 200000u);
  EXPECT_EQ(e.aeMaxGain, 800);
  EXPECT_EQ(e.usmStrength, 300);
  // The radius of 0 is replaced by 2, while the strength of 300 is kept.
  EXPECT_EQ(e.usmRadius, 2);
  EXPECT_EQ(e.histogramRequest.load(), 3u);

  Front big(MakeColorModel());
  // A strength of 501 is dropped and not cut to a limit, so the object shows 0.
  big.pl->sharpenStrength = 501;
  big.pl->PLNew(nullptr);
  EXPECT_EQ(big.pl->engine8->usmStrength, 0);  // out of range: the object's defaults
}

TEST(PlNew, FrameStatisticsRingWithTheOptionByte) {
  Front f(MakeColorModel(), "fake;god=1");
  f.pl->PLNew(nullptr);
  ASSERT_TRUE(f.pl->engine8->statsRing);
  EXPECT_EQ(f.pl->engine8->statsRing->window, 6u);
}

TEST(PlNew, HardwareAutoExposureOnlyWithTheDeviceBit) {
  Front plain(MakeColorModel());
  plain.pl->PLNew(nullptr);
  EXPECT_FALSE(plain.pl->engine8->hwAe.setMode);

  Front hw(MakeColorModel());
  hw.cam.caps = 1ull << 34;
  hw.pl->PLNew(nullptr);
  PLHwAeT& h = hw.pl->engine8->hwAe;
  // Stops the test before an empty callback could be called.
  ASSERT_TRUE(h.setMode && h.setHz && h.setPeak);
  h.setPeak(0);
  // Both 0 and 101 reach the camera as 100, so a low value is not raised to the nearest limit; 55
  // passes unchanged.
  h.setPeak(101);
  h.setPeak(55);
  EXPECT_EQ(hw.cam.callsOf("bSetAEPeak"),
            (std::vector<std::string>{"bSetAEPeak(100)", "bSetAEPeak(100)", "bSetAEPeak(55)"}));
  EXPECT_TRUE(hw.pl->engine8->device.hwAe);
}

// The callbacks are static functions that capture nothing, so they record into a static log. It
// outlives a test and must be cleared before use.
struct Once {
  static inline std::vector<std::string> log;
  static void TempTint(int t, int n, void*) { log.push_back("tt " + std::to_string(t) + " " + std::to_string(n)); }
  static void Gains(const int g[3], void*) { log.push_back("rgb " + std::to_string(g[0])); }
};

TEST(PlNew, OneShotCallbacksFireOnceAndPostTheirEvents) {
  Front f(MakeColorModel());
  std::vector<unsigned> events;
  f.pl->hooks.onDeviceEvent = [&](unsigned code, int, const unsigned char*) { events.push_back(code); };
  f.pl->PLNew(nullptr);
  PLNotifyT& n = f.pl->engine8->notify;
  Once::log.clear();
  // Armed after PLNew, so the callback has to read the front's slot at the time of the call.
  f.pl->tempTintOnce = {&Once::TempTint, nullptr};
  n.tempTintOnce(5000, 900);
  n.tempTintOnce(5100, 900);  // disarmed: only the event
  EXPECT_EQ(Once::log, std::vector<std::string>{"tt 5000 900"});
  EXPECT_EQ(events, (std::vector<unsigned>{0x02, 0x02}));

  events.clear();
  f.pl->rgbGainsOnce = {&Once::Gains, nullptr};
  const int gains[3] = {7, 8, 9};
  n.rgbGainsOnce(gains);  // the armed callback posts the event itself
  n.rgbGainsOnce(gains);
  EXPECT_EQ(Once::log.back(), "rgb 7");
  EXPECT_EQ(events, std::vector<unsigned>{0x06});

  n.eventProc(0x11);
  EXPECT_EQ(events.back(), 0x11u);
}

TEST(PlNew, CameraProcessorPushesNeedTheStreamAndTheOptions) {
  Front f(MakeColorModel(Bit(Capability::Isp)));
  f.pl->PLNew(nullptr);
  PLNotifyT& n = f.pl->engine8->notify;
  const int gains[3] = {300, 256, 256};
  n.ispWhiteBalance(gains);
  EXPECT_FALSE(f.cam.called("bIspSetWB"));  // the stream has not switched the processor on
  f.pl->ispActive = 1;
  n.ispWhiteBalance(gains);
  EXPECT_EQ(f.cam.callsOf("bIspSetWB"), std::vector<std::string>{"bIspSetWB(300, 256, 256)"});
  // Switches off the global option while the stream is still active, so the missing second push
  // can only come from the option. It is restored at once for later tests.
  Config().IspWB = false;
  n.ispWhiteBalance(gains);
  Config().IspWB = true;
  EXPECT_EQ(f.cam.callsOf("bIspSetWB").size(), 1u);
  // ispActive is still 1 here, so the store's ispEnable alone holds the black balance back.
  f.cfg.ispEnable = -1;
  const uint16_t offsets[3] = {1, 2, 3};
  n.ispBlackBalance(offsets);
  EXPECT_FALSE(f.cam.called("bIspSetBB"));
}

}  // namespace
}  // namespace kov::pipeline
