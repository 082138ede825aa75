/*
 * Compares UnsharpMask with a slow version in double precision that follows the definition: a
 * horizontal blur, a vertical blur of its result, then the difference to the original added back.
 * Images use the padded output layout, and whole buffers are compared, so stray writes to the
 * padding or to a fourth channel are caught too. The workspace is created for a largest width and
 * channel count and passed into each call. Further tests cover zero strength, clamping and an
 * image too wide for the workspace.
 */
#include "imaging/unsharp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "imaging/demosaic.h"
#include "simd_targets.h"

namespace kov::imaging {
namespace {

// Fills each image before its samples are set, so the row padding has a known value that must
// survive.
constexpr uint16_t kPad = 0xEE;

// The blur weights as defined, in double precision.
std::vector<double> Weights(int radius) {
  const int k = 2 * radius + 1;
  std::vector<double> w;
  if (k == 3) w = {0.25, 0.5, 0.25};
  if (k == 5) w = {0.0625, 0.25, 0.375, 0.25, 0.0625};
  if (k == 7) w = {0.03125, 0.109375, 0.21875, 0.28125, 0.21875, 0.109375, 0.03125};
  // Radius 1 to 3 use the fixed weights above, larger ones a Gaussian: radius 4 has 9 taps, m = 4
  // and sigma = 0.3 * 3 + 0.8 = 1.7. A radius below 1 would leave the list empty.
  if (k >= 9) {
    const double m = (k - 1) * 0.5, sigma = 0.3 * (m - 1) + 0.8;
    for (int i = 0; i < k; ++i) w.push_back(std::exp(-(i - m) * (i - m) / (2 * sigma * sigma)));
  }
  double sum = 0;
  for (double v : w) sum += v;
  // Scales the weights to a sum of 1; the fixed lists already add up to 1, so this matters for the
  // Gaussian.
  for (double& v : w) v *= 1 / sum;
  return w;
}

// An image in the padded output layout.
template <class T>
struct Image {
  int width, height, spp;
  // Counted in samples, as at() uses it. It must stay declared before samples, whose size is
  // computed from it during construction.
  ptrdiff_t stride;
  std::vector<T> samples;
  Image(int w, int h, int channels)
      : width(w),
        height(h),
        spp(channels),
        stride(OutputStride<T>(w, channels)),
        samples(static_cast<size_t>(stride) * h, static_cast<T>(kPad)) {}
  T& at(int x, int y, int c) { return samples[static_cast<size_t>(y * stride + x * spp + c)]; }
  ImageView<T> view() { return ImageView<T>(samples.data(), width, height, spp, stride); }
};

// Straight from the definition: copy, horizontal pass into tmp, vertical pass into the
// blurred image, both renormalised over the taps inside; then sharpen.
template <class T>
Image<T> Reference(Image<T> image, const UnsharpParams& p) {
  if (p.strength < 1) return image;
  const std::vector<double> w = Weights(p.radius);
  const int k = static_cast<int>(w.size()), h = k / 2;
  // With four samples per pixel the fourth is never filtered and keeps its value.
  const int channels = p.grey ? 1 : 3;
  Image<T> copy = image, tmp = image, blur = image;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      for (int c = 0; c < channels; ++c) {
        // Taps outside the image are dropped and the rest divided by their own sum: at x = 0 with
        // radius 1 the weights 0.5 and 0.25 are divided by 0.75. Edges thus do not darken.
        double s = 0, sw = 0;
        for (int j = 0; j < k; ++j)
          if (x + j - h >= 0 && x + j - h < image.width) {
            s += w[j] * copy.at(x + j - h, y, c);
            sw += w[j];
          }
        tmp.at(x, y, c) = static_cast<T>(s / sw + 0.5);
      }
  for (int x = 0; x < image.width; ++x)
    for (int y = 0; y < image.height; ++y)
      for (int c = 0; c < channels; ++c) {
        // Reads tmp, which is already rounded to whole samples. That intermediate rounding is part
        // of the expected result, so keeping fractions between the passes would change it.
        double s = 0, sw = 0;
        for (int j = 0; j < k; ++j)
          if (y + j - h >= 0 && y + j - h < image.height) {
            s += w[j] * tmp.at(x, y + j - h, c);
            sw += w[j];
          }
        blur.at(x, y, c) = static_cast<T>(s / sw + 0.5);
      }
  // Turns percent into 128ths, cut down: 37 gives 47 and 500 gives 640.
  const int amount = p.strength * 128 / 100;
  const int maxValue = (1 << p.bitDepth) - 1;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      for (int c = 0; c < channels; ++c) {
        const int o = copy.at(x, y, c), d = o - blur.at(x, y, c);
        int r = o;
        // A difference equal to the threshold leaves the sample alone. The shift rounds negative
        // products downwards: d = -1 with amount 47 gives -1, where a division by 128 would give
        // 0.
        if (p.threshold == 0 || std::abs(d) > static_cast<int>(p.threshold)) r = o + ((d * amount) >> 7);
        image.at(x, y, c) = static_cast<T>(std::clamp(r, 0, maxValue));
      }
  return image;
}

template <class T>
Image<T> RandomImage(int width, int height, int spp, uint32_t maxValue, uint32_t seed) {
  Image<T> image(width, height, spp);
  const auto random = test::RandomSamples<T>(static_cast<size_t>(width) * height * spp, maxValue, seed);
  size_t n = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < spp; ++c) image.at(x, y, c) = random[n++];
  return image;
}

template <class T>
void CheckAgainstReference(int bitDepth) {
  const uint32_t maxValue = (1u << bitDepth) - 1;
  // One workspace, wider than the widest image, serves all sizes, radii and targets, so rows left
  // over from an earlier call must not affect a later one.
  UnsharpWorkspace<T> workspace(140, 4);
  test::ForEachSimdTarget([&] {
    for (const auto& [width, height] : std::vector<test::Size>{{1, 1}, {3, 2}, {8, 5}, {21, 23}, {70, 9}, {131, 6}})
      for (int spp : {1, 3, 4})
        for (int radius : {1, 2, 3, 4, 7, 10}) {
          const bool grey = spp == 1;
          // Covers strengths from 37 to 500; the threshold is 10 at radius 2, 15 at radius 3 and 0
          // at the others. Radius 10 reaches past both edges of the small images.
          const UnsharpParams params{.strength = radius == 2 ? 500 : 37 * radius,
                                     .radius = radius,
                                     .threshold = radius % 3 == 1 ? 0u : 5u * radius,
                                     .grey = grey,
                                     .bitDepth = bitDepth};
          SCOPED_TRACE(testing::Message() << width << " x " << height << " spp " << spp << " radius " << radius);
          Image<T> image = RandomImage<T>(width, height, spp, maxValue, width + spp + radius);
          const Image<T> expected = Reference(image, params);
          ASSERT_TRUE(UnsharpMask<T>(params, image.view(), workspace));
          ASSERT_EQ(image.samples, expected.samples);
        }
  });
}

TEST(UnsharpMask, EqualsTheDoublePrecisionDefinitionOnEveryTarget) {
  CheckAgainstReference<uint8_t>(8);
  CheckAgainstReference<uint16_t>(12);
  CheckAgainstReference<uint16_t>(16);
}

TEST(UnsharpMask, ZeroStrengthTouchesNothingAndTakesNoMemory) {
  UnsharpWorkspace<uint8_t> workspace(16, 3);
  Image<uint8_t> image = RandomImage<uint8_t>(16, 4, 3, 255, 2);
  const auto before = image.samples;
  EXPECT_TRUE(UnsharpMask<uint8_t>({.strength = 0}, image.view(), workspace));
  EXPECT_EQ(image.samples, before);
  // A workspace gets its memory when filtering first needs it, not on construction.
  EXPECT_FALSE(workspace.hasMemory());
}

TEST(UnsharpMask, ClampsABrightLineAtFullStrength) {
  // A bright column on black, 12-bit samples: the sides go to 0, the line to 4095.
  UnsharpWorkspace<uint16_t> workspace(9, 1);
  // The blurred line is 0.375 * 3000 = 1125, so the line becomes 3000 + 1875 * 5 = 12375 and is
  // clamped to 4095. Its neighbours blur to 750 and fall to -3750, clamped to 0.
  Image<uint16_t> image(9, 3, 1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) image.at(x, y, 0) = x == 4 ? 3000 : 0;
  ASSERT_TRUE(
      UnsharpMask<uint16_t>({.strength = 500, .radius = 2, .grey = true, .bitDepth = 12}, image.view(), workspace));
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(image.at(4, y, 0), 4095);
    EXPECT_EQ(image.at(3, y, 0), 0);
    EXPECT_EQ(image.at(5, y, 0), 0);
  }
}

TEST(UnsharpMask, RefusesAnImageWiderThanItsWorkspace) {
  // One pixel narrower than the image, so the call must fail before it writes anything.
  UnsharpWorkspace<uint8_t> workspace(4, 3);
  Image<uint8_t> image = RandomImage<uint8_t>(5, 5, 3, 255, 3);
  const auto before = image.samples;
  EXPECT_FALSE(UnsharpMask<uint8_t>({.strength = 100}, image.view(), workspace));
  EXPECT_EQ(image.samples, before);
}

}  // namespace
}  // namespace kov::imaging
