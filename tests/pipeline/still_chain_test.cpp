#include "pipeline/still_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// The contrast/brightness/gamma table at 8 bits, from its definition.
std::vector<int> RefCurve8(int contrast, int brightness, int gamma) {
  const int max = 255;
  const double mid = 256 * 0.5;
  std::vector<int> c(256), b(256), g(256), t(256);
  for (int i = 0; i <= max; ++i) {
    if (contrast == 0)
      c[i] = i;
    else {
      const double v = ((i - mid) * contrast) / 255 + i;
      c[i] = v > max ? max : v < 0 ? 0 : int(v);
    }
    if (brightness == 0)
      b[i] = i;
    else if (brightness < 0)
      b[i] = std::min(i + brightness * i / 255, max);
    else {
      const double k = 255.0 / (255 - brightness) - 1, v = k * i + i;
      b[i] = v > max ? max : (v < 0 || v != v) ? 0 : int(v);
    }
    if (gamma == 100)
      g[i] = i;
    else {
      const double v = max * std::pow(double(i) / max, gamma / 100.0);
      g[i] = v > max ? max : int(v);
    }
  }
  for (int i = 0; i <= max; ++i) t[i] = g[b[c[i]]];
  return t;
}

int RefLevel(int i, int low, int high, int bits) {
  const int max = (1 << bits) - 1, s = bits - 8;
  const int x = std::max(i - (low << s), 0);
  const double v = x * 255.0 / (high - low);
  return v > max ? max : v < 0 ? 0 : int(v);
}

// A mono still in rgb24 and gray8 at an odd size: contrast, brightness and gamma take
// every sample through one table, and the grey level range follows; rows come bottom-up,
// and nothing past a row's pixels is written.
TEST(StillChain, MonoStillPassesCurveThenGreyLevels) {
  for (const uint8_t kind : {kRgb24, kGray8}) {
    SCOPED_TRACE(int(kind));
    const int w = 5, h = 3;
    BodyRig<uint8_t> rig(testing::MakeMonoModel(), static_cast<uint8_t>(PixelFormat::Raw8), kind, w, h);
    rig.set([](PLConfigT& c) {
      c.contrast = 40;
      c.gamma = 150;
      c.levelLow[3] = 16;
      c.levelHigh[3] = 235;
    });
    std::vector<uint8_t> raw(w * h);
    for (int i = 0; i < w * h; ++i) raw[i] = static_cast<uint8_t>(i * 17 + 3);
    const std::vector<uint8_t> before = raw;
    const int spp = kind == kGray8 ? 1 : 3;
    const size_t pitch = imaging::OutputStride<uint8_t>(w, spp);
    std::vector<uint8_t> out(pitch * h + 16, 0xEE);
    ASSERT_TRUE(StillChain(*rig.engine, raw.data(), out.data(), kind == kGray8 ? 8 : 24, w, h));
    const auto curve = RefCurve8(40, 0, 150);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < spp; ++k)
          EXPECT_EQ(out[(h - 1 - y) * pitch + x * spp + k], RefLevel(curve[before[y * w + x]], 16, 235, 8))
              << x << "," << y << " sample " << k;
    for (int y = 0; y < h; ++y)
      for (size_t i = size_t(w) * spp; i < pitch; ++i) EXPECT_EQ(out[y * pitch + i], 0xEE) << "padding " << y;
  }
}

// The 8-bit chain subtracts the low 8 bits of each black level.
TEST(StillChain, EightBitChainSubtractsTheLowByteOfTheBlackLevel) {
  BodyRig<uint8_t> rig(testing::MakeMonoModel(), static_cast<uint8_t>(PixelFormat::Raw8), kRgb24, 4, 1);
  rig.set([](PLConfigT& c) { c.blackBalance[0] = c.blackBalance[1] = c.blackBalance[2] = 260; });
  std::vector<uint8_t> raw = {0, 4, 5, 10};
  std::vector<uint8_t> out(imaging::OutputStride<uint8_t>(4, 3), 0);
  ASSERT_TRUE(StillChain(*rig.engine, raw.data(), out.data(), 24, 4, 1));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[6], 1);
  EXPECT_EQ(out[9], 6);
}

// Colour levels: entries 0, 1 and 2 act on output samples 0, 1 and 2 in either order.
TEST(StillChain, ColourLevelsActOnOutputSamplesInEitherOrder) {
  for (const bool bgr : {false, true}) {
    SCOPED_TRACE(bgr);
    const int w = 3, h = 3;
    BodyRig<uint8_t> rig(testing::MakeColorModel(), static_cast<uint8_t>(PixelFormat::Raw8), kRgb24, w, h, bgr);
    rig.set([](PLConfigT& c) {
      c.levelLow[0] = 10, c.levelLow[1] = 20, c.levelLow[2] = 30;
      c.levelHigh[0] = 200, c.levelHigh[1] = 210, c.levelHigh[2] = 220;
    });
    rig.engine->demosaicHook = {
        .fn = [](uint32_t, int32_t ww, int32_t hh, const void*, void* dst, int32_t, void*) -> int32_t {
          const ImageView<uint8_t> img(static_cast<uint8_t*>(dst), ww, hh, 3, imaging::OutputStride<uint8_t>(ww, 3));
          for (int y = 0; y < hh; ++y)
            for (int x = 0; x < ww; ++x) img.at(x, y, 0) = 100, img.at(x, y, 1) = 120, img.at(x, y, 2) = 140;
          return 0;
        },
        .ctx = nullptr};
    std::vector<uint8_t> raw(w * h, 50);
    std::vector<uint8_t> out(imaging::OutputStride<uint8_t>(w, 3) * h, 0);
    ASSERT_TRUE(StillChain(*rig.engine, raw.data(), out.data(), 24, w, h));
    EXPECT_EQ(out[0], RefLevel(100, 10, 200, 8));
    EXPECT_EQ(out[1], RefLevel(120, 20, 210, 8));
    EXPECT_EQ(out[2], RefLevel(140, 30, 220, 8));
  }
}

// The 16-bit chain in gray8 output: each working sample becomes (s >> (bits - 8)) & 0xFF,
// one sample per pixel, and the padding of each row stays.
TEST(StillChain, SixteenBitGreyStillNarrowsOneSamplePerPixel) {
  const int w = 5, h = 3;
  BodyRig<uint16_t> rig(testing::MakeMonoModel(), static_cast<uint8_t>(PixelFormat::Raw12), kGray8, w, h);
  std::vector<uint16_t> raw(w * h);
  for (int i = 0; i < w * h; ++i) raw[i] = static_cast<uint16_t>(i * 271 + 15);
  const auto before = raw;
  const size_t pitch = imaging::OutputStride<uint8_t>(w, 1);
  std::vector<uint8_t> out(pitch * h + 8, 0xEE);
  ASSERT_TRUE(StillChain(*rig.engine, raw.data(), out.data(), 8, w, h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(out[(h - 1 - y) * pitch + x], (before[y * w + x] >> 4) & 0xFF) << x << "," << y;
    for (size_t i = w; i < pitch; ++i) EXPECT_EQ(out[y * pitch + i], 0xEE);
  }
  for (size_t i = pitch * h; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
}

}  // namespace
}  // namespace kov::pipeline
