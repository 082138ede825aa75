// Region of interest, region lists, resolutions and still resolutions.
#include <gtest/gtest.h>

#include "device/handle_fixture.h"
#include "device/roi.h"

namespace kov::device::testing {
namespace {

using kov::testing::MakeColorModel;

// The 640 x 480 resolution of the test model.
constexpr RoiFrame kVga{.width = 640, .height = 480};

struct RoiCase {
  uint32_t x, y, w, h;
  RoiFrame frame;
  Status expected;
};

TEST(RoiCheck, RefusesWhatTheFrameCannotTake) {
  RoiFrame binned = kVga;
  binned.softBin = 3;
  RoiFrame fifth = kVga;
  fifth.softBin = 5;
  RoiFrame line = kVga;
  line.scanType = kLineScan;
  const RoiCase cases[] = {
      {0, 0, 0, 0, kVga, kOk},                     // the whole frame
      {0, 0, 640, 480, kVga, kOk},                 // the whole frame, spelt out
      {1, 0, 8, 8, kVga, kInvalidArg},             // odd
      {0, 0, 8, 0, kVga, kInvalidArg},             // bad width or height
      {0, 0, 6, 8, kVga, kInvalidArg},             // narrower than 8
      {2, 0, 640, 8, kVga, kInvalidArg},           // one step past the right edge
      {0, 474, 8, 8, kVga, kInvalidArg},           // past the bottom edge
      {632, 472, 8, 8, kVga, kOk},                 // the last corner
      {0xFFFFFFF0u, 0, 32, 8, kVga, kInvalidArg},  // an offset that would wrap round
      {0, 0, 8, 8, binned, kOk},                   // 8 / 3 rounds down to 2: still enough
      {0, 0, 8, 12, fifth, kInvalidArg},           // 8 / 5 rounds down to 0: too small
      {0, 2, 8, 8, line, kInvalidArg},             // line scan takes no vertical offset
      {0, 0, 8, 100000, line, kOk},                // line scan takes long strips
      {636, 0, 8, 2, line, kInvalidArg},           // width overflow
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckRoi(c.frame, c.x, c.y, c.w, c.h), c.expected) << c.x << ", " << c.y << ", " << c.w << ", " << c.h;
}

TEST(RoiCheck, FinalSizeBinsThenTurns) {
  RoiFrame f = kVga;
  f.softBin = 3;
  EXPECT_EQ(FinalSize(f, Region{0, 0, 200, 100}, true), (std::pair<int32_t, int32_t>{32, 66}));
  EXPECT_EQ(FinalSize(kVga, Region{}, false), (std::pair<int32_t, int32_t>{640, 480}));
}

TEST(HandleRegion, WholeFrameIsStoredAsZeroAndASecondCallIsUnchanged) {
  HandleFixture f(MakeColorModel());
  EXPECT_EQ(f.cam().put_Roi(0, 0, 640, 480), kFalse);  // already the whole frame
  EXPECT_EQ(f.cam().put_Roi(0, 0, 320, 240), kOk);
  EXPECT_EQ(f.cam().put_Roi(0, 0, 320, 240), kFalse);
  EXPECT_EQ(f.cam().put_Roi(0, 0, 640, 480), kOk);
  EXPECT_TRUE(f.handle->roi().requested.whole());
  EXPECT_EQ(f.cam().put_Roi(0, 0, 0, 0), kFalse);
}

TEST(HandleRegion, StoresAlignedRegionSavesItAndWritesItAtTheNextStart) {
  HandleFixture f(MakeColorModel());
  ASSERT_EQ(f.cam().put_Roi(16, 8, 320, 240), kOk);
  EXPECT_EQ(f.handle->roi().requested, (Region{16, 8, 336, 248}));
  EXPECT_EQ(f.unit().region, (Region{16, 8, 336, 248}));  // the device's current region
  EXPECT_TRUE(f.handle->roi().changed);
  unsigned x = 0, y = 0, w = 0, h = 0;
  EXPECT_EQ(f.cam().get_Roi(&x, &y, &w, &h), kOk);
  EXPECT_EQ((std::vector<unsigned>{x, y, w, h}), (std::vector<unsigned>{16, 8, 320, 240}));
  int fw = 0, fh = 0;
  EXPECT_EQ(f.cam().get_FinalSize(&fw, &fh), kOk);
  EXPECT_EQ(fw, 320);
  EXPECT_EQ(fh, 240);

  f.unit().clear();
  f.handle->writePendingRegion();
  f.handle->writePendingRegion();  // written once
  EXPECT_EQ(f.unit().callsOf("bWriteRoi"), (std::vector<std::string>{"bWriteRoi(16, 8, 336, 248)"}));
  EXPECT_FALSE(f.handle->roi().changed);
}

// A quarter turn swaps the size of processed pictures; raw data are not turned.
TEST(HandleRegion, FinalSizeSwapsForATurnUnlessRaw) {
  HandleFixture f(MakeColorModel());
  f.pl().PLNew(nullptr);
  ASSERT_TRUE(f.pl().engine8);
  {
    std::lock_guard lock(f.pl().engine8->paramLock);
    f.pl().engine8->cfg.flags |= pipeline::kCfgRotate90;
  }
  ASSERT_EQ(f.cam().put_Roi(0, 0, 320, 240), kOk);
  int w = 0, h = 0;
  EXPECT_EQ(f.cam().get_FinalSize(&w, &h), kOk);
  EXPECT_EQ((std::pair{w, h}), (std::pair{240, 320}));
  f.cfg().raw = 1;
  EXPECT_EQ(f.cam().get_FinalSize(&w, &h), kOk);
  EXPECT_EQ((std::pair{w, h}), (std::pair{320, 240}));
}

// Digital binning shrinks what the stream delivers, except for the formats that the
// software binning leaves alone.
TEST(HandleRegion, FinalSizeHalvesUnderDigitalBinningOnlyForFormatsItBins) {
  HandleFixture f(MakeColorModel());
  ASSERT_EQ(f.cam().put_Roi(0, 0, 320, 240), kOk);
  f.unit().digitalBinning = 0x82;
  const struct {
    uint8_t format;
    int w, h;
  } cases[] = {{KOVALINDER_PIXELFORMAT_RAW8, 160, 120},
               {KOVALINDER_PIXELFORMAT_RGB888, 160, 120},
               {KOVALINDER_PIXELFORMAT_UYVY, 320, 240}};
  for (const auto& c : cases) {
    f.pl().pixelFormat = c.format;
    int w = 0, h = 0;
    EXPECT_EQ(f.cam().get_FinalSize(&w, &h), kOk);
    EXPECT_EQ((std::pair{w, h}), (std::pair{c.w, c.h})) << int(c.format);
    const pipeline::FrameSize s = f.pl().CalibrationSize();
    EXPECT_EQ((std::pair{int(s.width), int(s.height)}), (std::pair{c.w, c.h})) << int(c.format);
  }
}

TEST(HandleRegion, RefusalLeavesTheStoredRegion) {
  HandleFixture f(MakeColorModel());
  ASSERT_EQ(f.cam().put_Roi(0, 0, 64, 64), kOk);
  EXPECT_EQ(f.cam().put_Roi(3, 0, 64, 64), kInvalidArg);
  EXPECT_EQ(f.handle->roi().requested, (Region{0, 0, 64, 64}));
}

TEST(HandleRegion, UpsideDownCountsFromTheBottomAndReadsBackAsGiven) {
  HandleFixture f(MakeColorModel());
  f.pl().upsideDown = 1;
  ASSERT_EQ(f.cam().put_Roi(0, 0, 100, 100), kOk);
  EXPECT_EQ(f.handle->roi().requested, (Region{0, 380, 100, 480}));
  unsigned x = 9, y = 9, w = 0, h = 0;
  f.cam().get_Roi(&x, &y, &w, &h);
  EXPECT_EQ((std::vector<unsigned>{x, y, w, h}), (std::vector<unsigned>{0, 0, 100, 100}));
}

TEST(HandleRegion, RegionListsOnAModelWithoutThem) {
  HandleFixture f(MakeColorModel());
  const unsigned xs[] = {0, 64}, ys[] = {0, 0}, ws[] = {64, 64}, hs[] = {64, 64};
  EXPECT_EQ(f.cam().put_RoiN(xs, ys, ws, hs, 1), kOk);  // as put_Roi
  EXPECT_EQ(f.handle->roi().requested, (Region{0, 0, 64, 64}));
  EXPECT_EQ(f.cam().put_RoiN(xs, ys, ws, hs, 2), kNotImplemented);
  EXPECT_EQ(f.cam().put_RoiN(nullptr, ys, ws, hs, 1), kPointer);
  EXPECT_EQ(f.cam().put_RoiN(nullptr, nullptr, nullptr, nullptr, 0), kOk);  // back to the whole frame
  EXPECT_TRUE(f.handle->roi().requested.whole());
}

TEST(HandleRegion, RegionListsAreCheckedThenOfferedToTheDevice) {
  Model m = MakeColorModel();
  m.regionCount = 2;
  HandleFixture f(m);
  const unsigned xs[] = {0, 600, 0}, ys[] = {0, 0, 0}, ws[] = {64, 64, 64}, hs[] = {64, 64, 64};
  EXPECT_EQ(f.cam().put_RoiN(xs, ys, ws, hs, 3), kInvalidArg);  // more than the model takes
  EXPECT_EQ(f.cam().put_RoiN(xs, ys, ws, hs, 2), kInvalidArg);  // 600 + 64 > 640
  const unsigned ok[] = {0, 64};
  // The device of this build takes no lists, and its answer is returned.
  EXPECT_EQ(f.cam().put_RoiN(ok, ys, ws, hs, 2), kNotImplemented);
}

TEST(HandleResolution, SizeSearchAndIndexRules) {
  HandleFixture f(MakeColorModel());
  ASSERT_EQ(f.cam().put_Roi(0, 0, 64, 64), kOk);
  EXPECT_EQ(f.cam().put_eSize(0), kOk);  // current: the region stays
  EXPECT_FALSE(f.handle->roi().requested.whole());
  EXPECT_EQ(f.cam().put_Size(0, 0), kInvalidArg);
  EXPECT_EQ(f.cam().put_Size(123, 0), kInvalidArg);
  EXPECT_EQ(f.cam().put_eSize(2), kInvalidArg);
  EXPECT_EQ(f.cam().put_Size(320, 0), kOk);  // first row of that width
  unsigned index = 9;
  f.cam().get_eSize(&index);
  EXPECT_EQ(index, 1u);
  EXPECT_TRUE(f.handle->roi().requested.whole());  // a new resolution clears the region
  EXPECT_EQ(f.pl().exposureMax, 1000000u);         // and takes its exposure range
  int w = 0, h = 0;
  EXPECT_EQ(f.cam().get_Size(&w, &h), kOk);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
}

TEST(HandleStill, StillResolutionsComeFromThePreviewRowsBelowStillCount) {
  Model m = MakeColorModel();
  m.info.stillCount = 1;
  HandleFixture f(m);
  IStillImage& still = *f.handle;
  EXPECT_EQ(still.get_StillResolutionNumber(), 1);
  int w = 0, h = 0;
  EXPECT_EQ(still.get_StillResolution(0, &w, &h), kOk);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(still.get_StillResolution(1, &w, &h), kInvalidArg);
  EXPECT_EQ(still.put_StillSize(320, 240), kInvalidArg);  // a preview row beyond stillCount
  EXPECT_EQ(still.put_StillSize(100, 100), kInvalidArg);
  EXPECT_EQ(still.put_StillSize(640, 480), kOk);
  EXPECT_EQ(still.put_eStillSize(1), kInvalidArg);
  unsigned index = 9;
  EXPECT_EQ(still.get_eStillSize(&index), kOk);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(still.get_StillSize(&w, &h), kOk);
  EXPECT_EQ(h, 480);
}

TEST(HandleStill, ExtraRowsServeModelsWithoutStillRows) {
  static constexpr ResolutionRow extra[] = {{.width = 1280, .height = 960}};
  Model m = MakeColorModel();
  HandleFixture none(m);
  unsigned index = 0;
  EXPECT_EQ(none.handle->get_eStillSize(&index), kInvalidArg);
  m.extraRows = extra;
  m.extraCount = 1;
  HandleFixture f(m);
  int w = 0, h = 0;
  EXPECT_EQ(f.handle->get_StillResolution(0, &w, &h), kOk);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(f.handle->get_eStillSize(&index), kOk);
}

}  // namespace
}  // namespace kov::device::testing
