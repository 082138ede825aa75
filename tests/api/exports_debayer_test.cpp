/*
 * Checks the conversion of raw frames to colour on small hand-worked inputs and on one
 * sensor-sized frame. Output buffers are filled with 0xEE before a call, so bytes left alone can
 * be told from bytes written. Mosaic input gives rows padded to four bytes, while packed 4:2:2
 * input gives pixels without padding. The large frame is compared with a plain loop that computes
 * the same formula.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "kovalinder.h"

namespace {

// The first letter lands in the lowest byte, as << binds tighter than |, so the value is
// 0x42474752.
constexpr unsigned kRGGB = 'R' | 'G' << 8 | 'G' << 16 | 'B' << 24;
constexpr unsigned kYUY2 = 'Y' | 'U' << 8 | 'Y' << 16 | '2' << 24;
constexpr unsigned kYUYV = 'Y' | 'U' << 8 | 'Y' << 16 | 'V' << 24;

TEST(DeBayerExports, AnswerWhetherTheyWroteAndLeaveTheOutputAloneWhenNot) {
  const int width = 6, height = 4;
  std::vector<unsigned char> raw(width * height, 100);
  // Rows are rounded up to four bytes: 6 pixels take 18 bytes and (18 + 3) / 4 * 4 = 20, which
  // leaves two padding bytes a row.
  const size_t pitch24 = (width * 3 + 3) / 4 * 4;
  std::vector<unsigned char> out(pitch24 * height, 0xEE);

  EXPECT_EQ(Kovalinder_deBayer(kRGGB, width, height, nullptr, out.data(), 8), KOVALINDER_E_POINTER);
  EXPECT_EQ(Kovalinder_deBayer(kRGGB, width, height, raw.data(), nullptr, 8), KOVALINDER_E_POINTER);
  EXPECT_EQ(Kovalinder_deBayer(kRGGB, -width, height, raw.data(), out.data(), 8), KOVALINDER_E_INVALIDARG);
  EXPECT_EQ(Kovalinder_deBayerV2(kRGGB, width, height, raw.data(), out.data(), 8, 48), KOVALINDER_E_INVALIDARG);
  for (unsigned char b : out) ASSERT_EQ(b, 0xEE);

  // A flat mosaic demosaics to the same grey everywhere; the row padding stays.
  EXPECT_EQ(Kovalinder_deBayer(kRGGB, width, height, raw.data(), out.data(), 8), KOVALINDER_S_OK);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * 3; ++x) ASSERT_EQ(out[y * pitch24 + x], 100) << x << "," << y;
    for (size_t x = width * 3; x < pitch24; ++x) ASSERT_EQ(out[y * pitch24 + x], 0xEE);
  }
}

// Packed 4:2:2 input (U, Y, V, Y for each pair of pixels) becomes blue, green, red,
// three bytes a pixel, top row first and without row padding, whatever the bits.
TEST(DeBayerExports, PackedFourTwoTwoFramesBecomeBgrPixelPairs) {
  struct Case {
    const char* name;
    int width, height;
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;  // the bytes written; those after stay as they were
    KovalinderStatus status;
  };
  // In the first case V = 255 gives 127 * 0.813 = 103 and 127 * 1.596 = 202, and Y = 100 gives 84
  // * 1.164 = 97. Blue is 97, green 97 - 103 clamps to 0 and red 97 + 202 clamps to 255. The two
  // negative sides multiply to 2, so a check of the product alone would accept them.
  const Case cases[] = {
      {"both chroma clamps", 2, 1, {128, 100, 255, 200}, {97, 0, 255, 214, 111, 255}, KOVALINDER_S_OK},
      {"black, white and both luma clamps",
       2,
       2,
       {128, 16, 128, 235, 128, 255, 128, 0},
       {0, 0, 0, 254, 254, 254, 255, 255, 255, 0, 0, 0},
       KOVALINDER_S_OK},
      {"blue and red saturated", 2, 1, {240, 41, 110, 41}, {255, 0, 1, 255, 0, 1}, KOVALINDER_S_OK},
      {"green and blue floored", 2, 1, {90, 81, 240, 81}, {0, 0, 253, 0, 0, 253}, KOVALINDER_S_OK},
      {"an odd count leaves the last pixel",
       3,
       1,
       {128, 100, 255, 200, 128, 50},
       {97, 0, 255, 214, 111, 255},
       KOVALINDER_S_OK},
      {"one pixel", 1, 1, {128, 100}, {}, KOVALINDER_E_INVALIDARG},
      {"no width", 0, 2, {128, 100, 128, 100}, {}, KOVALINDER_E_INVALIDARG},
      {"two negative sides", -2, -1, {128, 100, 255, 200}, {}, KOVALINDER_E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const unsigned fourcc : {kYUY2, kYUYV}) {
      // Eight spare bytes catch a write beyond the last pair; in the refused cases the whole
      // buffer must keep its 0xEE.
      std::vector<uint8_t> out(c.out.size() + 8, 0xEE);
      EXPECT_EQ(Kovalinder_deBayerV2(fourcc, c.width, c.height, c.in.data(), out.data(), 0, 64), c.status);
      EXPECT_TRUE(std::equal(c.out.begin(), c.out.end(), out.begin()));
      EXPECT_TRUE(std::all_of(out.begin() + c.out.size(), out.end(), [](uint8_t b) { return b == 0xEE; }));
    }
  }
  uint8_t in[4] = {128, 100, 255, 200}, out[6];
  EXPECT_EQ(Kovalinder_deBayer(kYUY2, 2, 1, nullptr, out, 8), KOVALINDER_E_POINTER);
  EXPECT_EQ(Kovalinder_deBayer(kYUY2, 2, 1, in, nullptr, 8), KOVALINDER_E_POINTER);
}

// A whole sensor's frame of odd width, converted on three threads at once, gives each
// of them the pixels that the formula gives, and its last, unpaired pixel is left.
TEST(DeBayerExports, AFullFourTwoTwoFrameOfOddWidthConvertsOnEveryThread) {
  // 6223 * 4167 is 25931241, an odd count, so one pixel has no partner. Pairs run on across row
  // ends: the last pixel of the first row shares its chroma with the first pixel of the second.
  const int width = 6223, height = 4167;
  const size_t n = size_t{width} * height;
  std::vector<uint8_t> in(n * 2);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  std::vector<uint8_t> expect(n * 3 + 3, 0xEE);
  auto clamp = [](int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
  for (size_t p = 0; p + 1 < n; p += 2) {
    const uint8_t* g = &in[p * 2];
    // Each product is cut toward zero before the sums; adding first and converting once would give
    // other bytes.
    const int ub = static_cast<int>((g[0] - 128) * 2.018f), ug = static_cast<int>((g[0] - 128) * 0.391f);
    const int vg = static_cast<int>((g[2] - 128) * 0.813f), vr = static_cast<int>((g[2] - 128) * 1.596f);
    for (int k = 0; k < 2; ++k) {
      const int l = static_cast<int>((g[1 + 2 * k] - 16) * 1.164f);
      uint8_t* o = &expect[(p + k) * 3];
      o[0] = clamp(l + ub);
      o[1] = clamp(l - vg - ug);
      o[2] = clamp(l + vr);
    }
  }
  std::vector<std::vector<uint8_t>> outs(3, std::vector<uint8_t>(expect.size(), 0xEE));
  std::vector<KovalinderStatus> statuses(outs.size());
  std::vector<std::thread> threads;
  // Each thread takes its index by value, since t moves on, and writes only its own status and
  // buffer. Both vectors have their full size before the first thread starts, so no element moves.
  for (size_t t = 0; t < outs.size(); ++t)
    threads.emplace_back(
        [&, t] { statuses[t] = Kovalinder_deBayer(kYUY2, width, height, in.data(), outs[t].data(), 8); });
  for (std::thread& t : threads) t.join();
  for (size_t t = 0; t < outs.size(); ++t) {
    EXPECT_EQ(statuses[t], KOVALINDER_S_OK);
    EXPECT_TRUE(outs[t] == expect) << "thread " << t;
  }
}

}  // namespace
