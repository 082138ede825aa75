// Test frames and plain references for the gradient-steered demosaic methods.
//
// A reference writes into its own copy of the output buffer through the same row rule
// (source row y in output row y, or height - 1 - y for a bottom-up image), so a test
// compares whole buffers: padding and a fourth sample must come out unchanged too.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imaging/demosaic.h"

namespace kov::imaging::test {

// What the mosaic looks like: the patterns reach the branches that plain noise rarely does.
enum class Pattern {
  kNoise,      // uniform over 0 .. maxv
  kSmooth,     // a gentle slope with a little noise: monotone greens, small gradients
  kEdges,      // only values near 0 and near maxv: sharp edges, extreme products
  kOverRange,  // 16-bit samples up to 65535 whatever the bit depth
};

inline const char* PatternName(Pattern p) {
  switch (p) {
    case Pattern::kNoise: return "noise";
    case Pattern::kSmooth: return "smooth";
    case Pattern::kEdges: return "edges";
    case Pattern::kOverRange: return "over-range";
  }
  return "?";
}

template <class T>
std::vector<T> MakeMosaic(int w, int h, int bits, Pattern pattern, uint32_t seed) {
  std::mt19937 random(seed);
  const uint32_t maxv = (1u << bits) - 1;
  std::vector<T> s(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t v = 0;
      switch (pattern) {
        case Pattern::kNoise: v = random() % (maxv + 1); break;
        case Pattern::kSmooth:
          v = (maxv / 4 + (x * 7 + y * 3) * (maxv / 256 + 1) + random() % (maxv / 32 + 2)) % (maxv + 1);
          break;
        case Pattern::kEdges: v = random() % 2 ? maxv - random() % 4 : random() % 4; break;
        case Pattern::kOverRange: v = random() % (sizeof(T) == 1 ? 256u : 65536u); break;
      }
      s[static_cast<size_t>(y) * w + x] = static_cast<T>(v);
    }
  return s;
}

// One output buffer, pre-filled with noise so that untouched samples show.
template <class T>
struct Output {
  int width, height, channels;
  bool sourceOrder;
  int bits;
  ptrdiff_t stride;
  std::vector<T> data;

  Output(int w, int h, int ch, bool rowsInSourceOrder, int bitDepth, uint32_t seed)
      : width(w),
        height(h),
        channels(ch),
        sourceOrder(rowsInSourceOrder),
        bits(bitDepth),
        stride(OutputStride<T>(w, ch)),
        data(static_cast<size_t>(stride) * (h > 0 ? h : 1)) {
    std::mt19937 random(seed);
    for (T& v : data) v = static_cast<T>(random());
  }

  DemosaicOutput<T> view() {
    return DemosaicOutput<T>{ImageView<T>(data.data(), width, height, channels, stride), sourceOrder, bits};
  }
  int maxv() const { return static_cast<int>((1u << bits) - 1); }
  // Sample m of the pixel of source position (y, x).
  T& at(int y, int x, int m) {
    const int row = sourceOrder ? y : height - 1 - y;
    return data[static_cast<size_t>(row) * stride + static_cast<size_t>(x) * channels + m];
  }
};

// One configuration of a frame and its output.
struct Case {
  int width, height;
  uint8_t bayer;
  int bits;
  int channels;
  bool bgr;
  bool sourceOrder;
  Pattern pattern;
  uint32_t seed;

  std::string Describe() const {
    return std::to_string(width) + "x" + std::to_string(height) + " bayer " + std::to_string(bayer) + " bits " +
           std::to_string(bits) + " ch " + std::to_string(channels) + (bgr ? " bgr" : " rgb") +
           (sourceOrder ? " top-down " : " bottom-up ") + PatternName(pattern);
  }
};

// Sizes from none-written (3) over border-only (4) and a single interior pixel (5) to
// odd frames with rows of both parities, and rows several vectors wide with a tail.
inline const std::vector<std::pair<int, int>> kMethodSizes{{3, 3}, {4, 4}, {4, 9},   {5, 5},   {6, 5},  {5, 8},
                                                           {7, 7}, {9, 6}, {12, 11}, {23, 17}, {41, 9}, {66, 12}};

// Every Bayer code, both orders, both sample counts, every pattern, over the sizes; bit
// depths for the sample type: 8 for uint8_t, 10, 12 and 16 for uint16_t.
template <class T>
std::vector<Case> MethodCases() {
  std::vector<Case> cases;
  const std::vector<int> depths = sizeof(T) == 1 ? std::vector<int>{8} : std::vector<int>{10, 12, 16};
  uint32_t seed = 1;
  for (const auto& [w, h] : kMethodSizes)
    for (uint8_t bayer = 0; bayer < 4; ++bayer)
      for (const Pattern pattern : {Pattern::kNoise, Pattern::kSmooth, Pattern::kEdges, Pattern::kOverRange}) {
        const int bits = depths[seed % depths.size()];
        cases.push_back(Case{w, h, bayer, bits, 3 + static_cast<int>(seed % 2), (seed / 2) % 2 == 1,
                             (seed / 4) % 2 == 1, pattern, seed});
        ++seed;
      }
  return cases;
}

// The mosaic seen by a reference: raw samples and colour indices at source positions.
template <class T>
struct Mosaic {
  int w, h;
  const std::vector<T>& s;
  const ColorIndex& table;
  uint8_t bayer;
  int S(int y, int x) const { return s[static_cast<size_t>(y) * w + x]; }
  int k(int y, int x) const { return ColorAt(table, bayer, x, y); }
  bool inside(int y, int x) const { return y >= 0 && y < h && x >= 0 && x < w; }
  bool interior(int y, int x) const { return y >= 2 && y <= h - 3 && x >= 2 && x <= w - 3; }
};

inline int RefClamp(int v, int maxv) { return v < 0 ? 0 : v > maxv ? maxv : v; }

// The frame fill, straight from its description: each frame pixel from the other
// colours among its eight neighbours inside the image.
template <class T>
void ReferenceBorderFill(const Mosaic<T>& m, Output<T>& out) {
  if (m.w < 4 || m.h < 4) return;
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) {
      if (m.interior(y, x)) continue;
      const int c0 = m.k(y, x);
      int sum[3] = {0, 0, 0}, count[3] = {0, 0, 0};
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if ((dy == 0 && dx == 0) || !m.inside(y + dy, x + dx)) continue;
          const int c = m.k(y + dy, x + dx);
          if (c == c0) continue;
          sum[c] += m.S(y + dy, x + dx);
          ++count[c];
        }
      for (int c = 0; c < 3; ++c) {
        if (c == c0)
          out.at(y, x, c) = static_cast<T>(m.S(y, x));
        else
          out.at(y, x, c) = static_cast<T>(std::min(sum[c] / count[c], out.maxv()));
      }
    }
}

// Runs `method` and `reference` on the same frame and initial output, and compares the
// whole buffers.
template <class T, class Method, class Reference>
void ExpectMethodMatchesReference(const Case& c, Method&& method, Reference&& reference) {
  SCOPED_TRACE(c.Describe());
  const std::vector<T> raw = MakeMosaic<T>(c.width, c.height, c.bits, c.pattern, c.seed);
  const ColorIndex table = MakeColorIndex(c.bgr);
  const ImageView<const T> src(raw.data(), c.width, c.height);
  Output<T> ours(c.width, c.height, c.channels, c.sourceOrder, c.bits, c.seed * 7 + 1);
  Output<T> expected = ours;
  method(c.bayer, table, src, ours.view());
  reference(Mosaic<T>{c.width, c.height, raw, table, c.bayer}, expected);
  ASSERT_EQ(ours.data, expected.data);
}

}  // namespace kov::imaging::test
