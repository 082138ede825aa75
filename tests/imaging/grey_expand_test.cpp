/*
 * Tests MonoToOutput, which spreads a one-sample image over output pixels of 1, 3 or 4 samples in
 * padded rows. Expand fills the buffer with a marker before the call and returns all of it, so the
 * comparisons also cover samples that must stay unwritten. Small images are checked by hand,
 * random ones against a per-pixel reference, and the last test follows the two hooks through a
 * text log.
 */
#include "imaging/grey_expand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simd_targets.h"

namespace kov::imaging {
namespace {

// In 16-bit buffers the marker is the value 0x00EE.
constexpr uint8_t kUnwritten = 0xEE;

template <class T>
std::vector<T> Expand(const std::vector<T>& src, int width, int height, int spp, bool upsideDown,
                      const GreyExpandParams& params = {}) {
  // The stride counts samples, not bytes, so it sizes the vector directly.
  const ptrdiff_t stride = OutputStride<T>(width, spp);
  std::vector<T> out(static_cast<size_t>(stride) * height, static_cast<T>(kUnwritten));
  // With rowsInSourceOrder false the last source row comes first in memory; with true, source row
  // 0 does.
  MonoToOutput<T>(
      params, ImageView<const T>(src.data(), width, height),
      {.image = ImageView<T>(out.data(), width, height, spp, stride), .rowsInSourceOrder = upsideDown, .bitDepth = 12});
  return out;
}

TEST(MonoToOutput, WritesBottomUpThreeEqualSamplesAndLeavesThePadding) {
  const std::vector<uint8_t> src{1, 2, 3, 4, 5, 6};
  const uint8_t u = kUnwritten;
  // Three pixels of 3 samples fill 9 of the 12 in a row, so three markers must survive after each
  // row.
  EXPECT_EQ(Expand<uint8_t>(src, 3, 2, 3, false),
            (std::vector<uint8_t>{4, 4, 4, 5, 5, 5, 6, 6, 6, u, u, u, 1, 1, 1, 2, 2, 2, 3, 3, 3, u, u, u}));
  EXPECT_EQ(Expand<uint8_t>(src, 3, 2, 3, true),
            (std::vector<uint8_t>{1, 1, 1, 2, 2, 2, 3, 3, 3, u, u, u, 4, 4, 4, 5, 5, 5, 6, 6, 6, u, u, u}));
  // The fourth sample is written as 0, not left at the marker, and rows of 12 need no padding.
  EXPECT_EQ(Expand<uint8_t>(src, 3, 2, 4, true),
            (std::vector<uint8_t>{1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0, 4, 4, 4, 0, 5, 5, 5, 0, 6, 6, 6, 0}));
  EXPECT_EQ(Expand<uint8_t>({1, 2, 3, 4, 5}, 5, 1, 1, true), (std::vector<uint8_t>{1, 2, 3, 4, 5, u, u, u}));
}

// The reference writes pixel by pixel what the stage is defined to write.
template <class T>
std::vector<T> Reference(const std::vector<T>& src, int width, int height, int spp, bool upsideDown) {
  const ptrdiff_t stride = OutputStride<T>(width, spp);
  std::vector<T> out(static_cast<size_t>(stride) * height, static_cast<T>(kUnwritten));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // At height 2 with upsideDown false, y = 0 lands in output row 1 and y = 1 in row 0.
      T* p = &out[static_cast<size_t>((upsideDown ? y : height - 1 - y) * stride + x * spp)];
      const T g = src[static_cast<size_t>(y) * width + x];
      for (int c = 0; c < std::min(spp, 3); ++c) p[c] = g;
      if (spp == 4) p[3] = 0;
    }
  return out;
}

template <class T>
void CheckAgainstReference(uint32_t maxValue) {
  test::ForEachSimdTarget([&] {
    for (const auto& [width, height] : test::kOddSizes)
      for (int spp : {1, 3, 4})
        for (bool upsideDown : {false, true}) {
          const auto src = test::RandomSamples<T>(static_cast<size_t>(width) * height, maxValue, width * spp);
          EXPECT_EQ(Expand<T>(src, width, height, spp, upsideDown), Reference(src, width, height, spp, upsideDown))
              << width << " x " << height << " spp " << spp;
        }
  });
}

TEST(MonoToOutput, EqualsThePixelByPixelReferenceOnEveryTarget) {
  CheckAgainstReference<uint8_t>(255);
  CheckAgainstReference<uint16_t>(4095);
  // Expand passes bitDepth 12 here too, so samples above 4095 must come through unclipped.
  CheckAgainstReference<uint16_t>(65535);
}

struct HookLog {
  std::string calls;
};

TEST(MonoToOutput, ADemosaicHookWritesTheOutputAfterTheProcessHook) {
  HookLog log;
  GreyExpandParams params;
  params.still = 1;
  params.pixelFormat = 2;
  // Both hooks capture nothing and reach the log through ctx, so log has to outlive the Expand
  // calls.
  params.processHook = {[](int32_t stage, uint32_t still, uint32_t fourcc, int32_t width, int32_t height, const void*,
                           int32_t format, void* ctx) {
                          static_cast<HookLog*>(ctx)->calls +=
                              "process " + std::to_string(stage) + " " + std::to_string(still) + " " +
                              std::to_string(fourcc) + " " + std::to_string(width) + "x" + std::to_string(height) +
                              " " + std::to_string(format) + ";";
                          return int32_t{0};
                        },
                        &log};
  params.demosaicHook = {[](uint32_t fourcc, int32_t, int32_t, const void*, void* dst, int32_t bitDepth, void* ctx) {
                           static_cast<HookLog*>(ctx)->calls +=
                               "demosaic " + std::to_string(fourcc) + " " + std::to_string(bitDepth) + ";";
                           // Only the first sample is written. The five markers expected below
                           // show that the stage adds no pixels of its own once this hook is set.
                           static_cast<uint16_t*>(dst)[0] = 77;
                           return int32_t{0};
                         },
                         &log};
  const auto out = Expand<uint16_t>({9, 9}, 2, 1, 3, false, params);
  // One string holds both entries, so it checks the order of the hooks as well as their arguments.
  EXPECT_EQ(log.calls, "process 68 1 1499027801 2x1 2;demosaic 1499027801 12;");
  EXPECT_EQ(out, (std::vector<uint16_t>{77, kUnwritten, kUnwritten, kUnwritten, kUnwritten, kUnwritten}));

  // Without a demosaic hook the stage expands the samples itself, and the process hook still runs
  // once.
  params.demosaicHook = {};
  log.calls.clear();
  EXPECT_EQ(Expand<uint16_t>({9, 8}, 2, 1, 1, false, params), (std::vector<uint16_t>{9, 8}));
  EXPECT_EQ(log.calls, "process 68 1 1499027801 2x1 2;");
}

}  // namespace
}  // namespace kov::imaging
