/*
 * Tests the Demosaic entry point: which hooks it calls, in which order and with what arguments,
 * and which method it runs for a method code. The two Record functions act as hooks and write what
 * they receive into a Calls object passed as their context. Fixture supplies a small 12-bit
 * mosaic, a marked output buffer and parameters that point into it. Since its random seed is
 * fixed, two fixtures hold the same mosaic, which lets a test run Demosaic on one and a method
 * directly on the other and compare the outputs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imaging/demosaic.h"
#include "imaging/demosaic_ahd.h"

namespace kov::imaging {
namespace {

// Everything the hooks were called with, in call order.
struct Calls {
  std::vector<std::string> order;
  // Starts at a value the tests do not expect, so a hook that was not called cannot pass for one
  // called with stage 68.
  int32_t stage = -1;
  uint32_t still = 0, processFourcc = 0, demosaicFourcc = 0;
  int32_t width = 0, height = 0, pixelFormat = 0, bitDepth = 0;
  const void* processSrc = nullptr;
  const void* demosaicSrc = nullptr;
  void* demosaicDst = nullptr;
  std::vector<uint16_t>* mosaicToOverwrite = nullptr;  // the process hook fills it with 77
};

int32_t RecordProcess(int32_t stage, uint32_t still, uint32_t fourcc, int32_t width, int32_t height, const void* src,
                      int32_t pixelFormat, void* ctx) {
  // The context must point to a live Calls object; there is no check.
  auto& c = *static_cast<Calls*>(ctx);
  c.order.push_back("process");
  c.stage = stage;
  c.still = still;
  c.processFourcc = fourcc;
  c.width = width;
  c.height = height;
  c.processSrc = src;
  c.pixelFormat = pixelFormat;
  // Changes the caller's mosaic in place, so a later reader sees 77 unless it took its samples
  // before the hook ran.
  if (c.mosaicToOverwrite) std::fill(c.mosaicToOverwrite->begin(), c.mosaicToOverwrite->end(), uint16_t{77});
  return 0;
}

int32_t RecordDemosaic(uint32_t fourcc, int32_t /*width*/, int32_t /*height*/, const void* src, void* dst,
                       int32_t bitDepth, void* ctx) {
  auto& c = *static_cast<Calls*>(ctx);
  c.order.push_back("demosaic");
  c.demosaicFourcc = fourcc;
  c.demosaicSrc = src;
  c.demosaicDst = dst;
  c.bitDepth = bitDepth;
  // Writes through a 16-bit pointer, so this hook fits only a 16-bit output. Sample 0 is the start
  // of the buffer.
  static_cast<uint16_t*>(dst)[0] = 4242;  // the hook's own mark, border pixel included
  return 0;
}

struct Fixture {
  static constexpr int kW = 9, kH = 7, kSpp = 3;
  std::vector<uint16_t> raw;
  std::vector<uint16_t> out;
  // The parameters keep the address of this table, so the fixture has to outlive them.
  ColorIndex colorIndex = MakeColorIndex(false);

  // 0xBEEF is 48879, far above the 12-bit range of the mosaic, so an output sample that was not
  // written stands out.
  Fixture() : raw(kW * kH), out(OutputStride<uint16_t>(kW, kSpp) * kH, 0xBEEF) {
    std::mt19937 rng(5);
    for (auto& s : raw) s = static_cast<uint16_t>(rng() % 4096);
  }
  ImageView<const uint16_t> src() const { return {raw.data(), kW, kH}; }
  DemosaicOutput<uint16_t> dst() {
    // Rows are bottom-up and the depth is 12 bits; the direct method calls below use the same
    // view, so their buffers can be compared as they are.
    return {ImageView<uint16_t>(out.data(), kW, kH, kSpp, OutputStride<uint16_t>(kW, kSpp)), false, 12};
  }
  DemosaicParams<uint16_t> params(uint8_t method) const {
    DemosaicParams<uint16_t> p;
    p.bayer = 2;
    p.colorIndex = &colorIndex;
    p.method = method;
    return p;
  }
};

TEST(Demosaic, ColourIndexPlacesRedAndBlueByOrder) {
  // Code by code: 1, b, r, 1 / r, 1, 1, b / b, 1, 1, r / 1, r, b, 1.
  EXPECT_EQ(MakeColorIndex(false), (ColorIndex{1, 2, 0, 1, 0, 1, 1, 2, 2, 1, 1, 0, 1, 0, 2, 1}));
  // The other order exchanges 0 and 2 and leaves the greens, which are 1, where they are.
  EXPECT_EQ(MakeColorIndex(true), (ColorIndex{1, 0, 2, 1, 2, 1, 1, 0, 0, 1, 1, 2, 1, 2, 0, 1}));
  EXPECT_EQ(RedSample(MakeColorIndex(false)), 0);
  EXPECT_EQ(RedSample(MakeColorIndex(true)), 2);
}

TEST(Demosaic, DemosaicHookReplacesEveryBuiltInMethod) {
  for (uint8_t method : {0, 1, 2, 3}) {
    Fixture f;
    Calls calls;
    auto p = f.params(method);
    p.demosaicHook = {RecordDemosaic, &calls};
    Demosaic(p, f.src(), f.dst());
    // Only the hook's mark may differ from the initial fill; a built-in method running before or
    // after it would change other samples.
    std::vector<uint16_t> expected(f.out.size(), 0xBEEF);
    expected[0] = 4242;
    EXPECT_EQ(f.out, expected) << "method " << int(method);
    // The hook gets the caller's own buffers, not copies.
    EXPECT_EQ(calls.demosaicSrc, f.raw.data());
    EXPECT_EQ(calls.demosaicDst, f.out.data());
    EXPECT_EQ(calls.bitDepth, 12);
  }
}

TEST(Demosaic, DemosaicHookIsToldTheHandedOutCodeOfTheLayout) {
  // Codes 0 to 3 each have a name of their own. Anything from 4 up is reported as grey, with 200
  // standing for a value far outside the table.
  const std::pair<uint8_t, const char*> cases[] = {{0, "GBRG"}, {1, "RGGB"}, {2, "BGGR"},
                                                   {3, "GRBG"}, {4, "YYYY"}, {200, "YYYY"}};
  for (auto [bayer, name] : cases) {
    Fixture f;
    Calls calls;
    auto p = f.params(0);
    p.bayer = bayer;
    p.demosaicHook = {RecordDemosaic, &calls};
    Demosaic(p, f.src(), f.dst());
    EXPECT_EQ(calls.demosaicFourcc, FourCC(name[0], name[1], name[2], name[3])) << int(bayer);
  }
}

TEST(Demosaic, ProcessHookComesFirstWithStage68AndGreyCode) {
  Fixture f;
  Calls calls;
  auto p = f.params(0);
  // These values differ from the zeros in a fresh Calls object, so the checks below show that they
  // were really passed on.
  p.still = 1;
  p.pixelFormat = 2;
  p.processHook = {RecordProcess, &calls};
  p.demosaicHook = {RecordDemosaic, &calls};
  Demosaic(p, f.src(), f.dst());
  EXPECT_EQ(calls.order, (std::vector<std::string>{"process", "demosaic"}));
  EXPECT_EQ(calls.stage, 68);
  EXPECT_EQ(calls.still, 1u);
  EXPECT_EQ(calls.processFourcc, kFourCCGrey);
  EXPECT_EQ(calls.width, Fixture::kW);
  EXPECT_EQ(calls.height, Fixture::kH);
  EXPECT_EQ(calls.processSrc, f.raw.data());
  EXPECT_EQ(calls.pixelFormat, 2);
}

TEST(Demosaic, MosaicIsReadAfterTheProcessHookReturns) {
  Fixture f;
  Calls calls;
  calls.mosaicToOverwrite = &f.raw;
  auto p = f.params(0);
  // No demosaic hook is set, so the built-in method has to read the mosaic. All samples are 77 by
  // then, and averages of equal samples stay 77.
  p.processHook = {RecordProcess, &calls};
  Demosaic(p, f.src(), f.dst());
  for (int y = 0; y < Fixture::kH; ++y)
    for (int i = 0; i < Fixture::kW * Fixture::kSpp; ++i)
      ASSERT_EQ(f.out[y * OutputStride<uint16_t>(Fixture::kW, Fixture::kSpp) + i], 77);
}

// Each method code runs the method it names; AHD without its work images, and every
// code that names no method, runs bilinear.
TEST(Demosaic, MethodCodeChoosesTheMethod) {
  using Run = void (*)(Fixture&, AhdWorkspace<uint16_t>*);
  const Run bilinear = [](Fixture& f, AhdWorkspace<uint16_t>*) { DemosaicBilinear(2, f.colorIndex, f.src(), f.dst()); };
  const Run vng = [](Fixture& f, AhdWorkspace<uint16_t>*) { DemosaicVng(2, f.colorIndex, f.src(), f.dst()); };
  const Run ppg = [](Fixture& f, AhdWorkspace<uint16_t>*) { DemosaicPpg(2, f.colorIndex, f.src(), f.dst()); };
  const Run ahd = [](Fixture& f, AhdWorkspace<uint16_t>* ws) {
    // AHD reports success through its return value; a failed run would leave nothing useful to
    // compare with.
    ASSERT_TRUE(DemosaicAhd(2, f.colorIndex, f.src(), f.dst(), *ws));
  };
  struct Case {
    uint8_t method;
    int workspaceWidth;  // 0: no workspace
    Run expected;
  };
  // The frame is 9 wide, so a workspace of width 64 is enough for AHD while one of width 8 is not
  // and leads to bilinear.
  const Case cases[] = {
      {0, 0, bilinear}, {4, 0, bilinear}, {5, 0, bilinear}, {255, 0, bilinear}, {1, 0, vng},
      {2, 0, ppg},      {3, 64, ahd},     {3, 0, bilinear}, {3, 8, bilinear}};  // a workspace made for a narrower frame
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "method " << int(c.method) << " workspace " << c.workspaceWidth);
    // Both workspaces are built for each case, but the first is handed over only when its width is
    // not 0. The reference run has its own, so the two runs share no work images.
    AhdWorkspace<uint16_t> ws(c.workspaceWidth, 64), reference(64, 64);
    Fixture ours, expected;
    auto p = ours.params(c.method);
    p.ahd = c.workspaceWidth ? &ws : nullptr;
    Demosaic(p, ours.src(), ours.dst());
    c.expected(expected, &reference);
    EXPECT_EQ(ours.out, expected.out);
  }
  // The methods differ on this frame, so the comparisons above tell them apart.
  Fixture a, b;
  // Both fixtures start out equal, so a difference in the outputs can come only from the method.
  bilinear(a, nullptr);
  vng(b, nullptr);
  EXPECT_NE(a.out, b.out);
}

}  // namespace
}  // namespace kov::imaging
