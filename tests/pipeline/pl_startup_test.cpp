#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pipeline/pl_base.h"
#include "pipeline/pl_params.h"
#include "tests/pipeline/pipeline_fixture.h"

namespace kov::pipeline {
namespace {

using kov::testing::Front;
using kov::testing::MakeColorModel;
using kov::testing::MakeMonoModel;

std::array<uint16_t, 3> Offsets(const PlBase& pl) {
  const PLConfigT& c = pl.engine16 ? pl.engine16->cfg : pl.engine8->cfg;
  return {c.blackBalance[0], c.blackBalance[1], c.blackBalance[2]};
}

void SetOffsets(PlBase& pl, uint16_t r, uint16_t g, uint16_t b) {
  PLConfigT& c = pl.engine16 ? pl.engine16->cfg : pl.engine8->cfg;
  c.blackBalance[0] = r, c.blackBalance[1] = g, c.blackBalance[2] = b;
}

TEST(PlInit, KeepsAMatchingObject) {
  Front f(MakeColorModel());
  EXPECT_EQ(f.pl->PLInit(KOVALINDER_PIXELFORMAT_RAW8), 1);  // none yet
  auto first = f.pl->engine8;
  ASSERT_TRUE(first);
  EXPECT_EQ(f.pl->PLInit(KOVALINDER_PIXELFORMAT_RAW8), 0);
  EXPECT_EQ(f.pl->engine8, first);
}

// A format chosen while stopped and then taken back while streaming finds the object
// made for the format it returns to: the object stays, and the recorded format is its.
TEST(PlInit, AKeptObjectLeavesItsFormatRecorded) {
  Front f(MakeColorModel());
  f.pl->PLInit(KOVALINDER_PIXELFORMAT_RAW8);
  const auto first = f.pl->engine8;
  f.pl->PutPixelFormat(KOVALINDER_PIXELFORMAT_RAW12, false);
  ASSERT_EQ(f.pl->pixelFormat, KOVALINDER_PIXELFORMAT_RAW12);
  EXPECT_EQ(f.pl->engine8, first) << "a choice while stopped builds nothing";
  f.pl->PutPixelFormat(KOVALINDER_PIXELFORMAT_RAW8, true);
  EXPECT_EQ(f.pl->engine8, first);
  EXPECT_FALSE(f.pl->engine16);
  EXPECT_EQ(f.pl->pixelFormat, KOVALINDER_PIXELFORMAT_RAW8);
}

TEST(PlInit, ReCreationKeepsTheParametersAndScalesTheBlackBalance) {
  Front f(MakeColorModel());
  f.pl->PLInit(KOVALINDER_PIXELFORMAT_RAW8);
  SetOffsets(*f.pl, 4, 5, 6);
  f.pl->engine8->cfg.hue = 45;
  f.pl->engine8->aeMark = true;

  EXPECT_EQ(f.pl->PLInit(KOVALINDER_PIXELFORMAT_RAW12), 1);
  ASSERT_TRUE(f.pl->engine16);
  EXPECT_FALSE(f.pl->engine8);
  EXPECT_EQ(Offsets(*f.pl), (std::array<uint16_t, 3>{64, 80, 96}));
  EXPECT_EQ(f.pl->engine16->cfg.hue, 45);
  EXPECT_TRUE(f.pl->engine16->aeMark);
  EXPECT_EQ(f.cfg.getInt("Hue", 0), 45);  // saved before the old object went

  // A new geometry at the same sample width keeps the offsets.
  f.pl->resolution = 1;
  EXPECT_EQ(f.pl->PLInit(KOVALINDER_PIXELFORMAT_RAW12), 1);
  EXPECT_EQ(f.pl->engine16->width, 320u);
  EXPECT_EQ(Offsets(*f.pl), (std::array<uint16_t, 3>{64, 80, 96}));

  EXPECT_EQ(f.pl->PLInit(KOVALINDER_PIXELFORMAT_RAW8), 1);
  ASSERT_TRUE(f.pl->engine8);
  EXPECT_EQ(Offsets(*f.pl), (std::array<uint16_t, 3>{4, 5, 6}));
}

TEST(PlInit, ObjectInFlightOutlivesTheReCreation) {
  Front f(MakeColorModel());
  f.pl->PLInit(KOVALINDER_PIXELFORMAT_RAW8);
  std::shared_ptr<PLEngine<uint8_t>> frame = f.pl->engine8;  // a frame's own reference
  f.pl->bgr = 1;
  EXPECT_EQ(f.pl->PLInit(KOVALINDER_PIXELFORMAT_RAW8), 1);
  EXPECT_NE(f.pl->engine8, frame);
  EXPECT_EQ(frame->width, 640u);
  EXPECT_TRUE(frame->tables());
}

TEST(PutPixelFormat, SwitchesThroughTheDeviceByFormatCount) {
  Front two(MakeColorModel());
  two.pl->deviceReady = 1;
  two.pl->PutPixelFormat(KOVALINDER_PIXELFORMAT_RAW12, true);
  EXPECT_EQ(two.pl->pixelFormat, KOVALINDER_PIXELFORMAT_RAW12);
  EXPECT_TRUE(two.pl->engine16);
  EXPECT_EQ(two.cam.callsOf("bReconfigure"), std::vector<std::string>{"bReconfigure(1)"});
  EXPECT_EQ(two.cfg.getUint("PixelFormat", 99), KOVALINDER_PIXELFORMAT_RAW12);

  Front three(MakeColorModel(Bit(Capability::Raw10)));
  three.pl->PutPixelFormat(KOVALINDER_PIXELFORMAT_RAW10, true);
  EXPECT_EQ(three.cam.callsOf("OnPixelFormat"), std::vector<std::string>{"OnPixelFormat(0)"});
  EXPECT_FALSE(three.cam.called("bReconfigure"));

  three.cam.clear();
  three.pl->PutPixelFormat(KOVALINDER_PIXELFORMAT_RAW10, true);  // the current one
  three.pl->PutPixelFormat(KOVALINDER_PIXELFORMAT_RAW16, true);  // not supported
  EXPECT_TRUE(three.cam.calls.empty());
}

TEST(PutPixelFormat, WhileStoppedOnlyRecordsTheChoice) {
  Front f(MakeColorModel());
  f.cam.epfFormats[1] = {KOVALINDER_PIXELFORMAT_RAW12};
  f.pl->PutPixelFormat(KOVALINDER_PIXELFORMAT_RAW12, false);
  EXPECT_EQ(f.pl->pixelFormat, KOVALINDER_PIXELFORMAT_RAW12);
  EXPECT_FALSE(f.pl->engine8 || f.pl->engine16);
  EXPECT_TRUE(f.cam.calls.empty());
  EXPECT_EQ(f.cfg.getUint("PixelFormat0", 99), KOVALINDER_PIXELFORMAT_RAW12);  // per resolution
}

TEST(SwitchPipeline, TakesThePreciseRateStoredForTheNewFormat) {
  Front f(MakeColorModel(Bit(Capability::PreciseFrameRate)));
  f.cfg.putUint("Precise20", 77);  // format 2 at resolution 0
  f.pl->SwitchPipeline(KOVALINDER_PIXELFORMAT_RAW12, false);
  EXPECT_EQ(f.pl->precise, 77u);
  f.pl->SwitchPipeline(KOVALINDER_PIXELFORMAT_RAW8, false);  // nothing stored: kept
  EXPECT_EQ(f.pl->precise, 77u);
}

TEST(InitPipeLine, StepOneMakesTheObjectAndMarksTheDeviceReady) {
  Front f(MakeColorModel());
  f.pl->resolution = 1;
  f.pl->InitPipeLineStep1();
  EXPECT_EQ(f.pl->deviceReady, 1);
  EXPECT_EQ(f.pl->exposureMax, 1000000u);  // the row of resolution 1
  ASSERT_TRUE(f.pl->engine8);
  EXPECT_EQ(f.pl->engine8->maxExposure, 1000000u);
  EXPECT_EQ(f.pl->engine8->width, 320u);
}

TEST(InitPipeLine, StepTwoPushesTheCameraAutoExposureInOrder) {
  Front f(MakeColorModel());
  f.cam.caps = 1ull << 34;
  f.pl->InitPipeLineStep1();
  f.cam.clear();
  f.pl->InitPipeLineStep2();
  EXPECT_TRUE(f.pl->engine8->hwAeActive);
  std::vector<std::string> ae;
  for (const auto& n : f.cam.names())
    if (n.rfind("bSetAE", 0) == 0 || n == "bSetHz") ae.push_back(n);
  // The mode goes once from the auto-exposure switch and last from the start-up.
  const std::vector<std::string> tail = {"bSetHz",       "bSetAEOverThreshold", "bSetAETimeRange",  "bSetAEGainRange",
                                         "bSetAETarget", "bSetAEPolicy",        "bSetAEOverPolicy", "bSetAEThreshold",
                                         "bSetAEDamp",   "bSetAEPeak",          "bSetAEMode"};
  ASSERT_GE(ae.size(), tail.size());
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), ae.end() - tail.size()));
  EXPECT_EQ(f.cam.callsOf("bSetAEOverThreshold"), std::vector<std::string>{"bSetAEOverThreshold(230)"});
}

TEST(InitPipeLine, StepTwoResetsTheCameraProcessorOutsideItsOwnUse) {
  Model isp = MakeColorModel(Bit(Capability::Isp));
  isp.ispBits = 10;
  Front f(isp, "fake");
  f.cfg.ispEnable = -1;  // never in use
  f.pl->InitPipeLineStep1();
  f.cam.clear();
  f.pl->InitPipeLineStep2();
  EXPECT_EQ(f.pl->ispActive, 1);
  EXPECT_EQ(f.cam.callsOf("bIspSetWB"), std::vector<std::string>{"bIspSetWB(256, 256, 256)"});
  EXPECT_EQ(f.cam.callsOf("bIspSetBB"), std::vector<std::string>{"bIspSetBB(0, 0, 0)"});
  EXPECT_EQ(f.cam.callsOf("bIspSetMatrix").size(), 1u);
  ASSERT_EQ(f.cam.callsOf("bIspSetGamma"), std::vector<std::string>{"bIspSetGamma(10)"});
  ASSERT_EQ(f.cam.lastGammaTable.size(), 1024u);
  EXPECT_EQ(f.cam.lastGammaTable[1023], 1023);
}

TEST(InitPipeLine, StepTwoSendsTheBlackLevelInTheFormatsUnits) {
  Front f(MakeColorModel(Bit(Capability::BlackLevel)));
  f.pl->pixelFormat = KOVALINDER_PIXELFORMAT_RAW8;
  f.pl->InitPipeLineStep1();
  f.pl->InitPipeLineStep2();
  // 64 at 12 bits is 4 at 8 bits.
  EXPECT_EQ(f.cam.callsOf("bSetBlackLevel"), std::vector<std::string>{"bSetBlackLevel(4)"});
}

TEST(InitPipeLine, StepTwoSendsOnlyValuesWithinTheModelRanges) {
  Model m = MakeColorModel(Bits({Capability::Fan, Capability::Heater, Capability::LightSource}));
  m.info.maxFanSpeed = 3;
  m.heaterMax = 5;
  m.lightSourceMax = 100;
  Front f(m);
  f.pl->InitPipeLineStep1();
  f.pl->fanSpeed = 2;
  f.pl->heater = 6;
  f.pl->lightSource = 100;
  f.cam.clear();
  f.pl->InitPipeLineStep2();
  EXPECT_EQ(f.cam.callsOf("bSetFan"), std::vector<std::string>{"bSetFan(2)"});
  EXPECT_FALSE(f.cam.called("bSetHeat"));
  EXPECT_EQ(f.cam.callsOf("bSetLightSource"), std::vector<std::string>{"bSetLightSource(100)"});

  f.pl->fanSpeed = 4;
  f.pl->heater = 5;
  f.cam.open = false;  // closed: nothing of these goes out
  f.cam.clear();
  f.pl->InitPipeLineStep2();
  EXPECT_FALSE(f.cam.called("bSetFan"));
  EXPECT_FALSE(f.cam.called("bSetHeat"));
  EXPECT_FALSE(f.cam.called("bSetLightSource"));
}

TEST(InitPipeLine, StepTwoSetsBandwidthAndPreciseRateOnPreciseModels) {
  Front f(MakeColorModel(Bit(Capability::PreciseFrameRate)));
  f.cam.preciseMin = 2;
  f.cam.preciseMax = 40;
  f.pl->bandwidth = 0;  // stored values out of range are fitted
  f.pl->InitPipeLineStep1();
  f.cam.clear();
  f.pl->InitPipeLineStep2();
  EXPECT_EQ(f.cam.callsOf("bSetBandwidth"), std::vector<std::string>{"bSetBandwidth(1, 0)"});
  EXPECT_EQ(f.pl->precise, 40u);  // no stored value: the top of the range
  f.pl->precise = 10;
  f.cam.clear();
  f.pl->InitPipeLineStep2();
  EXPECT_EQ(f.pl->precise, 10u);
}

}  // namespace
}  // namespace kov::pipeline
