/*
 * Checks SoftwareBinning, which shrinks a frame in place by a factor n, against a slow reference
 * and against values worked out by hand. RandomFrame makes the input, Reference computes the
 * expected buffer from a copy, and Binned runs the code under test on a copy of its own, so one
 * input serves both. Whole buffers are compared there, which also pins the bytes behind the
 * shorter result: they must still hold the input. The other tests fix the overflow behaviour of
 * the methods, the two sampling layouts and the calls that must change nothing.
 */
#include "imaging/binning.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/pixel_format.h"
#include "simd_targets.h"

namespace kov::imaging {
namespace {

// A frame as the bytes of its buffer.
struct Frame {
  std::vector<uint8_t> bytes;
  template <class T>
  T sample(size_t i) const {
    // Going through memcpy reads a 16-bit sample out of a byte buffer without aliasing trouble; i
    // counts samples, not bytes.
    T v;
    std::memcpy(&v, bytes.data() + i * sizeof(T), sizeof(T));
    return v;
  }
  template <class T>
  void set(size_t i, T v) {
    std::memcpy(bytes.data() + i * sizeof(T), &v, sizeof(T));
  }
};

bool StoredInBytes(uint8_t format) { return format == 0 || format == 8; }

// Straight from the definition, into a copy: the source set of every output sample,
// its sum and the method's combination.
template <class T>
Frame Reference(const Frame& in, uint32_t width, uint32_t height, int n, uint8_t method, uint8_t format,
                bool keepBayer) {
  const int channels = format == 8 ? 3 : 1;
  const uint32_t bits = Info(static_cast<PixelFormat>(format)).bits;
  // The ceiling belongs to the format, not to its storage: 12 bits kept in a 16-bit sample give
  // 4095.
  const uint32_t maxValue = (1u << bits) - 1;
  // Both sides are rounded down to even so that the result holds whole 2 x 2 mosaic cells. 7
  // columns binned by 2 give 3, then 2; binned by 4 they give 1, then 0, and nothing is written.
  const uint32_t outWidth = (width / n) & ~1u, outHeight = (height / n) & ~1u;
  Frame out = in;
  if (outHeight == 0) return out;
  for (uint32_t r = 0; r < outHeight; ++r)
    for (uint32_t c = 0; c < outWidth; ++c)
      for (int ch = 0; ch < channels; ++ch) {
        uint64_t sum = 0;
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) {
            // With the mosaic kept, a sample combines n x n samples of its own colour, two apart,
            // inside a cell of 2n x 2n. For n = 2, output row 1 reads rows 1 and 3; without the
            // mosaic it reads rows 2 and 3. In both layouts the last row read is n * outHeight -
            // 1, so the source is not overrun.
            const bool mosaic = keepBayer && channels == 1;
            const uint32_t y = mosaic ? 2 * n * (r / 2) + r % 2 + 2 * i : n * r + i;
            const uint32_t x = mosaic ? 2 * n * (c / 2) + c % 2 + 2 * j : n * c + j;
            sum += in.sample<T>((static_cast<size_t>(y) * width + x) * channels + ch);
          }
        // Method 0 clamps to the format's range, 64 lets the cast below drop the high bits, and
        // other values, such as 128 or 7, average and round down.
        const uint64_t value = method == 0 ? std::min<uint64_t>(sum, maxValue) : method == 64 ? sum : sum / (n * n);
        out.set<T>((static_cast<size_t>(r) * outWidth + c) * channels + ch, static_cast<T>(value));
      }
  return out;
}

Frame RandomFrame(uint32_t width, uint32_t height, uint8_t format, uint32_t seed) {
  const size_t samples = static_cast<size_t>(width) * height * (format == 8 ? 3 : 1);
  // Raw 16-bit samples may exceed the format's range; the saturating sum must cope.
  return {test::RandomSamples<uint8_t>(samples * (StoredInBytes(format) ? 1 : 2), 255, seed)};
}

Frame Binned(Frame frame, uint32_t width, uint32_t height, int n, uint8_t method, uint8_t format, bool keepBayer) {
  SoftwareBinning(frame.bytes.data(), width, height, static_cast<uint8_t>(n), method, format, keepBayer);
  return frame;
}

TEST(SoftwareBinning, EqualsTheReferenceForEveryFactorMethodFormatAndLayout) {
  struct Dim {
    uint32_t width, height;
  };
  // The sizes mix odd widths with heights that run out at different factors: 4 rows can be binned
  // by 2 only, 6 rows by 2 and 3, while 16 x 16 still gives 2 x 2 at n = 8.
  const std::vector<Dim> sizes{{7, 40}, {16, 16}, {100, 10}, {131, 19}, {270, 6}, {529, 4}};
  test::ForEachSimdTarget([&] {
    for (const uint8_t format : {0, 1, 2, 4, 8, 12, 13, 16})
      for (int n = 2; n <= 8; ++n)
        for (const uint8_t method : {0, 64, 128, 7})
          for (const bool keepBayer : {false, true})
            for (const auto& [width, height] : sizes) {
              SCOPED_TRACE(testing::Message() << "format " << int{format} << " n " << n << " method " << int{method}
                                              << " keepBayer " << keepBayer << " " << width << " x " << height);
              // The seed comes from the case itself, so a failing case repeats with the same
              // samples.
              const Frame in = RandomFrame(width, height, format, width + n + method);
              const Frame expected = StoredInBytes(format)
                                         ? Reference<uint8_t>(in, width, height, n, method, format, keepBayer)
                                         : Reference<uint16_t>(in, width, height, n, method, format, keepBayer);
              ASSERT_EQ(Binned(in, width, height, n, method, format, keepBayer).bytes, expected.bytes);
            }
  });
}

TEST(SoftwareBinning, CombinesFullSamplesByTheMethod) {
  struct Case {
    uint8_t format;
    uint32_t sample;
    uint32_t saturated, wrapped, averaged;
  };
  // Four equal samples are summed: 4 x 65535 = 262140 wraps to 65532 in 16 bits, and 4 x 200 = 800
  // clamps to 255 or wraps to 32 in 8. Format 2 clamps at 12 bits but wraps only at 16, so 4 x
  // 4095 = 16380 survives.
  for (const Case& c : std::vector<Case>{{4, 65535, 65535, 65532, 65535},
                                         {2, 4095, 4095, 16380, 4095},
                                         {0, 255, 255, 252, 255},
                                         {8, 200, 255, 32, 200}}) {
    SCOPED_TRACE(testing::Message() << "format " << int{c.format});
    const bool bytes = StoredInBytes(c.format);
    const size_t samples = 8 * 8 * (c.format == 8 ? 3 : 1);
    const size_t outSamples = samples / 4;
    for (const auto& [method, expected] :
         {std::pair<uint8_t, uint32_t>{0, c.saturated}, {64, c.wrapped}, {128, c.averaged}}) {
      Frame frame{std::vector<uint8_t>(samples * (bytes ? 1 : 2))};
      for (size_t i = 0; i < samples; ++i)
        bytes ? frame.set<uint8_t>(i, static_cast<uint8_t>(c.sample))
              : frame.set<uint16_t>(i, static_cast<uint16_t>(c.sample));
      frame = Binned(frame, 8, 8, 2, method, c.format, true);
      for (size_t i = 0; i < outSamples; ++i)
        ASSERT_EQ(bytes ? frame.sample<uint8_t>(i) : frame.sample<uint16_t>(i), expected) << "method " << int{method};
    }
  }
}

TEST(SoftwareBinning, KeepsTheMosaicOrCombinesBlocks) {
  Frame frame{std::vector<uint8_t>(32)};
  for (uint16_t y = 0; y < 4; ++y)
    for (uint16_t x = 0; x < 4; ++x) frame.set<uint16_t>(y * 4u + x, static_cast<uint16_t>(16 * y + x));
  auto head = [](const Frame& f) {
    return std::vector<uint16_t>{f.sample<uint16_t>(0), f.sample<uint16_t>(1), f.sample<uint16_t>(2),
                                 f.sample<uint16_t>(3)};
  };
  // With the mosaic kept, sample 0 is 0 + 2 + 32 + 34 = 68, from rows and columns 0 and 2; as a
  // plain block it is 0 + 1 + 16 + 17 = 34.
  EXPECT_EQ(head(Binned(frame, 4, 4, 2, 64, 4, true)), (std::vector<uint16_t>{68, 72, 132, 136}));
  EXPECT_EQ(head(Binned(frame, 4, 4, 2, 64, 4, false)), (std::vector<uint16_t>{34, 42, 162, 170}));

  // The average rounds down: a 3 x 3 block summing to 17 gives 1.
  Frame small{std::vector<uint8_t>(36)};
  // In a frame 6 wide, bytes 0 and 7 are (0, 0) and (1, 1), both in the first block; 17 / 9 is cut
  // to 1.
  small.bytes[0] = 9;
  small.bytes[7] = 8;
  EXPECT_EQ(Binned(small, 6, 6, 3, 128, 0, false).bytes[0], 1);
}

TEST(SoftwareBinning, LeavesTheFrameForFactorsFormatsAndSizesItDoesNotBin) {
  const Frame in = RandomFrame(40, 40, 4, 3);
  // 40 / 9 is 4, so the frame is large enough for factor 9; the factor itself is what gets
  // refused, as 0 and 1 are.
  for (const int n : {0, 1, 9}) EXPECT_EQ(Binned(in, 40, 40, n, 0, 4, false).bytes, in.bytes) << n;
  for (const uint8_t format : {5, 6, 7, 9, 10, 11, 21, 200})
    EXPECT_EQ(Binned(in, 40, 20, 2, 0, format, false).bytes, in.bytes) << int{format};
  // 7 / 4 is 1, which rounds down to an even 0, so there is no output row.
  EXPECT_EQ(Binned(in, 40, 7, 4, 0, 4, true).bytes, in.bytes) << "fewer than 2n rows";
  EXPECT_EQ(Binned(in, 7, 40, 4, 0, 4, false).bytes, in.bytes) << "fewer than 2n columns";
  const Frame rgb = RandomFrame(40, 40, 8, 4);
  EXPECT_EQ(Binned(rgb, 40, 40, 2, 0, 8, true).bytes, Binned(rgb, 40, 40, 2, 0, 8, false).bytes)
      << "RGB888 ignores keepBayer";
}

}  // namespace
}  // namespace kov::imaging
