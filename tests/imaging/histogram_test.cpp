/*
 * Tests Histogram, which counts samples into bins per colour plane, or into one grey plane, and
 * hands them to a callback. Take runs it once with Keep as the callback and returns the copy that
 * Keep made, so each test compares complete count arrays and flags.
 */
#include "imaging/histogram.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "imaging/demosaic.h"
#include "simd_targets.h"

namespace kov::imaging {
namespace {

struct Delivered {
  std::vector<uint32_t> counts;
  uint32_t flags = 0;
  int calls = 0;
};

void Keep(const uint32_t* counts, uint32_t flags, void* ctx) {
  auto* d = static_cast<Delivered*>(ctx);
  // The low byte of flags is the bit depth: 8 gives 256 bins, and three planes make 768 unless the
  // grey bit is set.
  const size_t size = (size_t{1} << (flags & 0xFF)) * (flags & kHistogramGrey ? 1 : 3);
  // Copied during the callback, so the result does not rely on the delivered pointer later.
  d->counts.assign(counts, counts + size);
  d->flags = flags;
  ++d->calls;
}

template <class T>
Delivered Take(const std::vector<T>& samples, int width, int height, int spp, bool grey, bool bgr, int bitDepth) {
  Delivered d;
  HistogramCounts counts(bitDepth);
  Histogram<T>({.grey = grey, .colorBgr = bgr, .callback = Keep, .ctx = &d},
               ImageView<const T>(samples.data(), width, height, spp, OutputStride<T>(width, spp)), counts);
  // Exactly one delivery is expected, for an empty image too.
  EXPECT_EQ(d.calls, 1);
  return d;
}

TEST(Histogram, CountsRedGreenAndBlueInThatOrder) {
  // The fourth byte is row padding; if it were counted, bin 238 would not be zero.
  const std::vector<uint8_t> bgrRed{0, 0, 255, 0xEE}, rgbRed{255, 0, 0, 0xEE};
  for (const auto& [samples, bgr] : {std::pair{bgrRed, true}, std::pair{rgbRed, false}}) {
    const Delivered d = Take<uint8_t>(samples, 1, 1, 3, false, bgr, 8);
    EXPECT_EQ(d.flags, 8u);
    std::vector<uint32_t> expected(768, 0);
    // Planes follow each other as red, green, blue. A pure red pixel counts in bin 255 of the
    // first and in bin 0 of the others.
    expected[255] = expected[256 + 0] = expected[512 + 0] = 1;
    EXPECT_EQ(d.counts, expected) << "bgr " << bgr;
  }
}

TEST(Histogram, CountsEveryPixelOnceWhateverTheStride) {
  struct Case {
    int spp;
    bool grey;
    int bitDepth;
    // The bit depth, plus 0x8000 for a grey histogram.
    uint32_t flags;
  };
  for (const Case& c : std::vector<Case>{{1, true, 8, 0x8008},
                                         {3, true, 12, 0x800C},
                                         {3, false, 12, 12},
                                         {4, false, 16, 16},
                                         {4, true, 10, 0x800A}}) {
    SCOPED_TRACE(testing::Message() << "spp " << c.spp << " bits " << c.bitDepth);
    const int width = 7, height = 5;
    const ptrdiff_t stride = OutputStride<uint16_t>(width, c.spp);
    // Values reach past 2^bitDepth: those count in the top bin.
    auto samples = test::RandomSamples<uint16_t>(static_cast<size_t>(stride) * height, 65535, c.spp);
    const Delivered d = Take<uint16_t>(samples, width, height, c.spp, c.grey, false, c.bitDepth);
    EXPECT_EQ(d.flags, c.flags);

    const uint32_t bins = 1u << c.bitDepth;
    std::vector<uint32_t> expected(bins * (c.grey ? 1 : 3), 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        for (int plane = 0; plane < (c.grey ? 1 : 3); ++plane) {
          // In grey mode plane stays 0, so only the first sample of a pixel counts, even with 3 or
          // 4 per pixel.
          const uint32_t v = samples[static_cast<size_t>(y * stride + x * c.spp + plane)];
          // At 12 bits a sample of 50000 goes to bin 4095.
          ++expected[plane * bins + std::min(v, bins - 1)];
        }
    EXPECT_EQ(d.counts, expected);
    // The padding holds random values as well; counting it would push the sum past 7 x 5 = 35.
    EXPECT_EQ(std::accumulate(d.counts.begin(), d.counts.begin() + bins, 0u), uint32_t{width * height});
  }
}

TEST(Histogram, AnEmptyImageDeliversZeros) {
  const Delivered d = Take<uint8_t>({}, 0, 0, 3, false, false, 8);
  EXPECT_EQ(d.counts, std::vector<uint32_t>(768, 0));
}

}  // namespace
}  // namespace kov::imaging
