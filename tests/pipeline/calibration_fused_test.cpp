#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pipeline/calibration.h"

namespace kov::pipeline {
namespace {

// The one-pass flat and dark correction leaves every sample as the two corrections in
// turn do, on widths that are no multiple of a vector, on padded rows, with gains that
// clamp at the top value and dark samples above the flattened one.
TEST(FlatThenDark, MatchesTheTwoCorrectionsInTurn) {
  struct Case {
    int width, height, stride;
    uint32_t maxSample;
  };
  const Case cases[] = {
      {1, 1, 1, 4095}, {7, 3, 9, 4095}, {33, 5, 33, 65535}, {101, 4, 104, 16383}, {517, 3, 520, 65535}};
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    const size_t n = size_t(c.width) * size_t(c.height);
    FlatField<uint16_t>::Map flat{.width = c.width, .height = c.height, .maxSample = c.maxSample};
    DarkField<uint16_t>::Map dark{.width = c.width, .height = c.height, .maxSample = c.maxSample};
    for (size_t i = 0; i < n; ++i) {
      // Up to 4 x unity; up to 256 x, past 16 bits; or the largest gain.
      const uint32_t kind = rng() % 3;
      flat.values.push_back(kind == 0 ? rng() % 16384 : kind == 1 ? rng() % (1u << 20) : 0xFFFFFFFFu);
      dark.values.push_back(static_cast<uint16_t>(rng() % (c.maxSample / 8 + 1)));
    }
    std::vector<uint16_t> frame(size_t(c.stride) * size_t(c.height));
    for (uint16_t& s : frame) s = static_cast<uint16_t>(rng() % (c.maxSample + 1));
    std::vector<uint16_t> plain = frame, fused = frame;
    ImageView<uint16_t> pv(plain.data(), c.width, c.height, 1, c.stride);
    ImageView<uint16_t> fv(fused.data(), c.width, c.height, 1, c.stride);
    ASSERT_TRUE(FlatField<uint16_t>::Apply(flat, pv, pv, false));
    ASSERT_TRUE(DarkField<uint16_t>::Apply(dark, pv, pv, false));
    ASSERT_TRUE(ApplyFlatThenDark<uint16_t>(flat, dark, fv, fv));
    EXPECT_EQ(fused, plain) << c.width << " x " << c.height;
  }
}

TEST(FlatThenDark, RefusesMapsThatDoNotFitAndLeavesTheFrame) {
  FlatField<uint16_t>::Map flat{.width = 4, .height = 2, .maxSample = 4095, .values = std::vector<uint32_t>(8, 8192)};
  DarkField<uint16_t>::Map dark{.width = 4, .height = 3, .maxSample = 4095, .values = std::vector<uint16_t>(12, 1)};
  std::vector<uint16_t> frame(8, 100);
  ImageView<uint16_t> v(frame.data(), 4, 2);
  EXPECT_FALSE(ApplyFlatThenDark<uint16_t>(flat, dark, v, v));
  dark.height = 2;
  dark.values.resize(8);
  dark.planes = 3;  // a colour map takes the per-channel path
  EXPECT_FALSE(ApplyFlatThenDark<uint16_t>(flat, dark, v, v));
  EXPECT_EQ(frame, std::vector<uint16_t>(8, 100));
}

}  // namespace
}  // namespace kov::pipeline
