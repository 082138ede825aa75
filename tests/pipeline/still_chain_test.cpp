#include "pipeline/still_chain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/pixel_format.h"
#include "imaging/demosaic.h"
#include "imaging/output_stage.h"
#include "test_model.h"
#include "tests/pipeline/pipeline_fixture.h"

namespace kov::pipeline {
namespace {

using testing::BodyRig;

constexpr uint8_t Format(PixelFormat f) { return static_cast<uint8_t>(f); }

// A demosaic hook that writes one value into samples 0..2 of every pixel and records
// the mosaic and the code it was handed.
struct FillHook {
  uint16_t value = 0;
  int components = 3;
  int calls = 0;
  uint32_t fourcc = 0;
  std::vector<uint8_t> seen;
  template <class T>
  static int32_t Fn(uint32_t fourcc, int32_t w, int32_t h, const void* src, void* dst, int32_t, void* ctx) {
    auto* self = static_cast<FillHook*>(ctx);
    ++self->calls;
    self->fourcc = fourcc;
    const ImageView<T> img(static_cast<T*>(dst), w, h, self->components, imaging::OutputStride<T>(w, self->components));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < 3; ++k) img.at(x, y, k) = static_cast<T>(self->value);
    const auto* s = static_cast<const T*>(src);
    self->seen.assign(s, s + size_t(w) * size_t(h));
    return 0;
  }
};

TEST(StillChain, TheRequestNamesTheLayout) {
  struct Case {
    uint32_t bits;
    int components;
    bool wide;
  };
  // The handle's own kind is rgb24 in every case; the still follows its request.
  for (const Case c : {Case{48, 3, true}, Case{64, 4, true}, Case{24, 3, false}, Case{32, 4, false}}) {
    SCOPED_TRACE(c.bits);
    BodyRig<uint16_t> rig(testing::MakeColorModel(), Format(PixelFormat::Raw12), kRgb24, 4, 2);
    FillHook hook{.value = 4079, .components = c.components};
    rig.engine->demosaicHook = {.fn = &FillHook::Fn<uint16_t>, .ctx = &hook};
    auto raw = rig.frame(1, 12);
    const size_t bytes = c.wide ? size_t(imaging::OutputStride<uint16_t>(4, c.components)) * 2 * 2
                                : size_t(imaging::OutputStride<uint8_t>(4, c.components)) * 2;
    std::vector<uint8_t> out(bytes + 8, 0xEE);
    ASSERT_TRUE(StillChain(*rig.engine, raw.data(), out.data(), c.bits, 4, 2));
    EXPECT_EQ(hook.calls, 1);
    for (size_t i = bytes; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << "past the image at " << i;
    if (c.wide) {
      uint16_t first;
      std::memcpy(&first, out.data(), 2);
      EXPECT_EQ(first, 4079);
    } else {
      EXPECT_EQ(out[0], 254);  // 4079 >> 4
      if (c.components == 4) {
        EXPECT_EQ(out[3], 0);  // the fourth byte is defined
      }
    }
  }
}

TEST(StillChain, NarrowingTruncates) {
  for (const auto& [value, expected] : {std::pair<uint16_t, uint8_t>{4095, 255}, {4080, 255}, {4079, 254}, {15, 0}}) {
    BodyRig<uint16_t> rig(testing::MakeColorModel(), Format(PixelFormat::Raw12), kRgb24, 4, 2);
    FillHook hook{.value = value};
    rig.engine->demosaicHook = {.fn = &FillHook::Fn<uint16_t>, .ctx = &hook};
    auto raw = rig.frame(1, 12);
    std::vector<uint8_t> out(size_t(imaging::OutputStride<uint8_t>(4, 3)) * 2);
    ASSERT_TRUE(StillChain(*rig.engine, raw.data(), out.data(), 24, 4, 2));
    EXPECT_EQ(out[0], expected) << value;
  }
}

TEST(StillChain, BlackLevelUnlessTheCameraSubtractsIt) {
  for (const bool camera : {false, true}) {
    BodyRig<uint8_t> rig(testing::MakeColorModel(), Format(PixelFormat::Raw8), kRgb24, 4, 2);
    rig.set([](PLConfigT& c) { c.blackBalance[0] = c.blackBalance[1] = c.blackBalance[2] = 4; });
    rig.engine->device.bit17 = camera;
    FillHook hook;
    rig.engine->demosaicHook = {.fn = &FillHook::Fn<uint8_t>, .ctx = &hook};
    std::vector<uint8_t> raw = {0, 3, 4, 5, 10, 200, 255, 1};
    std::vector<uint8_t> out(size_t(imaging::OutputStride<uint8_t>(4, 3)) * 2);
    ASSERT_TRUE(StillChain(*rig.engine, raw.data(), out.data(), 24, 4, 2));
    const std::vector<uint8_t> expected =
        camera ? std::vector<uint8_t>{0, 3, 4, 5, 10, 200, 255, 1} : std::vector<uint8_t>{0, 0, 0, 1, 6, 196, 251, 0};
    EXPECT_EQ(hook.seen, expected) << "camera " << camera;
  }
}

TEST(StillChain, GmcyStillsAreDemosaiced) {
  Model m = testing::MakeColorModel(Bits({Capability::Gmcy8}));
  BodyRig<uint8_t> rig(m, Format(PixelFormat::Gmcy8), kRgb24, 4, 2);
  FillHook hook;
  rig.engine->demosaicHook = {.fn = &FillHook::Fn<uint8_t>, .ctx = &hook};
  std::vector<uint8_t> raw(8, 9);
  std::vector<uint8_t> out(size_t(imaging::OutputStride<uint8_t>(4, 3)) * 2);
  ASSERT_TRUE(StillChain(*rig.engine, raw.data(), out.data(), 24, 4, 2));
  EXPECT_EQ(hook.calls, 1);
  EXPECT_EQ(hook.fourcc, imaging::DemosaicHookFourCC(rig.engine->bayer));
}

TEST(StillChain, EveryModePassesTheOutputStage) {
  for (const uint32_t bits : {24u, 48u}) {
    BodyRig<uint16_t> rig(testing::MakeColorModel(), Format(PixelFormat::Raw12), kRgb24, 2, 1);
    rig.set([](PLConfigT& c) { c.mirror = imaging::kMirrorRows; });
    // Pixel 0 dark, pixel 1 bright: the mirror swaps them.
    rig.engine->demosaicHook = {
        .fn = [](uint32_t, int32_t w, int32_t h, const void*, void* dst, int32_t, void*) -> int32_t {
          const ImageView<uint16_t> img(static_cast<uint16_t*>(dst), w, h, 3, imaging::OutputStride<uint16_t>(w, 3));
          for (int k = 0; k < 3; ++k) img.at(0, 0, k) = 16, img.at(1, 0, k) = 4000;
          return 0;
        },
        .ctx = nullptr};
    auto raw = rig.frame(1, 12);
    std::vector<uint8_t> out(32);
    ASSERT_TRUE(StillChain(*rig.engine, raw.data(), out.data(), bits, 2, 1));
    if (bits == 48) {
      uint16_t first;
      std::memcpy(&first, out.data(), 2);
      EXPECT_EQ(first, 4000);
    } else {
      EXPECT_EQ(out[0], 4000 >> 4);
    }
  }
}

TEST(StillChain, AnImpossibleLayoutIsRefused) {
  BodyRig<uint8_t> rig(testing::MakeColorModel(), Format(PixelFormat::Raw8), kRgb24, 4, 2);
  std::vector<uint8_t> raw(8), out(64, 0x11);
  EXPECT_FALSE(StillChain(*rig.engine, raw.data(), out.data(), 48, 4, 2));
  EXPECT_EQ(out, std::vector<uint8_t>(64, 0x11));
}

}  // namespace
}  // namespace kov::pipeline
