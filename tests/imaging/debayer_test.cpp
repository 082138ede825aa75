/*
 * Checks DeBayer, which turns a raw frame into rows of 24 to 64-bit pixels and picks its path from
 * the four-character code: colour mosaic, grey or packed YUV. A Call owns the source and a
 * destination pre-filled with kFill, so a test can tell written bytes from untouched ones, in
 * refused calls as well as in row padding. The paths differ in ways that the tests pin down: a
 * mosaic comes out bottom-up, grey top-down, and packed YUV without padding between rows.
 */
#include "imaging/debayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include "imaging/yuv.h"

namespace kov::imaging {
namespace {

constexpr uint8_t kFill = 0xA7;  // what the destination holds before a call

// A source of width x height samples (bytes for inBits 8 or less) and a destination of
// height rows of the output pitch, pre-filled.
struct Call {
  int width, height;
  uint8_t inBits, outBits;
  std::vector<uint8_t> src;
  std::vector<uint8_t> dst;

  // Sizes below 1 are raised to 1 for the buffers only; run() still passes the original values.
  // The destination is sized for 64-bit pixels whatever outBits says, so a depth that must be
  // refused has room too.
  Call(int w, int h, uint8_t in, uint8_t out, uint32_t seed = 3)
      : width(w),
        height(h),
        inBits(in),
        outBits(out),
        src(static_cast<size_t>(std::max(w, 1)) * std::max(h, 1) * (in > 8 ? 2 : 1)),
        dst(static_cast<size_t>(DeBayerPitch(std::max(w, 1), 64)) * std::max(h, 1), kFill) {
    std::mt19937 rng(seed);
    // Depths up to 8 draw on the whole byte; deeper samples stay within their depth, 0 to 4095 for
    // 12 bits.
    const uint32_t range = 1u << (in > 8 ? in : 8);
    for (size_t i = 0; i < src.size() / sampleBytes(); ++i) setSample(i, rng() % range);
  }
  size_t sampleBytes() const { return inBits > 8 ? 2 : 1; }
  void setSample(size_t i, uint32_t v) {
    if (sampleBytes() == 2)
      reinterpret_cast<uint16_t*>(src.data())[i] = static_cast<uint16_t>(v);
    else
      src[i] = static_cast<uint8_t>(v);
  }
  uint32_t sample(int x, int y) const {
    const size_t i = static_cast<size_t>(y) * width + x;
    return sampleBytes() == 2 ? reinterpret_cast<const uint16_t*>(src.data())[i] : src[i];
  }
  Status run(uint32_t fourcc) { return DeBayer(fourcc, width, height, src.data(), dst.data(), inBits, outBits); }
  // This is the pitch of the requested depth, not the wider one behind the allocation: 5 pixels at
  // 24 bits take 16 bytes, not 40.
  int64_t pitch() const { return DeBayerPitch(width, outBits); }
  // Output sample c of pixel x in destination row r, 8 or 16 bits wide by outBits.
  uint32_t out(int x, int r, int c) const {
    // Only 24 and 48 bits have three samples to a pixel; the others have a fourth. At 48 bits,
    // sample 1 of pixel 2 is the 16-bit value 2 x 3 + 1 = 7 of its row.
    const int spp = outBits == 24 || outBits == 48 ? 3 : 4;
    const uint8_t* row = dst.data() + r * pitch();
    if (outBits >= 48) return reinterpret_cast<const uint16_t*>(row)[x * spp + c];
    return row[x * spp + c];
  }
  bool untouched() const {
    return std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == kFill; });
  }
};

TEST(DeBayer, RefusesNullPointersAndSizesBelowOne) {
  uint8_t buffer[64] = {};
  // A null pointer has its own status, kPointer, while a bad size gives kInvalidArg.
  EXPECT_EQ(DeBayer(kFourCCRGGB, 4, 4, nullptr, buffer, 8, 24), kPointer);
  EXPECT_EQ(DeBayer(kFourCCRGGB, 4, 4, buffer, nullptr, 8, 24), kPointer);
  EXPECT_EQ(DeBayer(kFourCCMono, 4, 4, nullptr, buffer, 8, 24), kPointer);
  for (uint32_t fourcc : {kFourCCRGGB, kFourCCMono, kFourCCYuy2})
    for (auto [w, h] : {std::pair{0, 4}, {4, 0}, {-1, 4}, {4, -5}}) {
      Call c(w, h, 8, 24);
      EXPECT_EQ(c.run(fourcc), kInvalidArg) << w << "x" << h;
      EXPECT_TRUE(c.untouched());
    }
}

TEST(DeBayer, UnsupportedCombinationsWriteNothing) {
  struct Case {
    uint32_t fourcc;
    int width, height;
    uint8_t inBits, outBits;
  };
  // A side of 3 is too small for a mosaic, though grey accepts 3 rows further down. 8-bit samples
  // are not widened to 48 or 64 bits, and grey refuses 16 bits to 48 although it takes 12 to 48.
  const Case cases[] = {
      {kFourCCRGGB, 3, 3, 8, 24},  {kFourCCRGGB, 3, 100, 12, 48}, {kFourCCRGGB, 100, 3, 12, 24},
      {kFourCCRGGB, 8, 8, 8, 48},  {kFourCCRGGB, 8, 8, 8, 64},    {kFourCCRGGB, 8, 8, 7, 24},
      {kFourCCRGGB, 8, 8, 17, 48}, {kFourCCRGGB, 8, 8, 0, 24},    {kFourCCRGGB, 8, 8, 8, 40},
      {kFourCCRGGB, 8, 8, 12, 56}, {kFourCCMono, 8, 8, 16, 48},   {kFourCCMono, 8, 8, 17, 24},
      {kFourCCMono, 8, 8, 8, 48},  {kFourCCMono, 8, 8, 8, 40},    {kFourCCGrey, 8, 8, 12, 56},
      {kFourCCYuy2, 1, 1, 8, 24},
  };
  for (const Case& k : cases) {
    Call c(k.width, k.height, k.inBits, k.outBits);
    EXPECT_EQ(c.run(k.fourcc), kInvalidArg) << std::hex << k.fourcc << std::dec << " " << k.width << "x" << k.height
                                            << " in " << int(k.inBits) << " out " << int(k.outBits);
    EXPECT_TRUE(c.untouched());
  }
}

// A lone red sample spreads to its neighbours by halves and quarters; red is the third
// byte, and source row y lands in row height - 1 - y.
TEST(DeBayer, LoneRedSampleSpreadsToItsNeighbours) {
  Call c(10, 10, 8, 24);
  std::fill(c.src.begin(), c.src.end(), 0);
  c.src[4 * 10 + 5] = 200;  // column 5, row 4: a red site of code 0
  ASSERT_EQ(c.run(kFourCCGBRG), kOk);
  // Takes source coordinates and undoes the vertical flip: source row 4 is destination row 5.
  auto red = [&](int x, int y) { return c.out(x, 9 - y, 2); };
  EXPECT_EQ(red(5, 4), 200u);
  for (auto [x, y] : {std::pair{4, 4}, {6, 4}, {5, 3}, {5, 5}}) EXPECT_EQ(red(x, y), 100u) << x << ", " << y;
  for (auto [x, y] : {std::pair{4, 3}, {6, 3}, {4, 5}, {6, 5}}) EXPECT_EQ(red(x, y), 50u) << x << ", " << y;
  // Two columns away lies the next red site, which keeps its own sample, 0.
  EXPECT_EQ(red(3, 4), 0u);
  EXPECT_EQ(c.out(5, 9 - 4, 0), 0u);  // no blue anywhere
  EXPECT_EQ(c.out(5, 9 - 4, 1), 0u);
}

// Each recognised code picks its layout; unknown codes, lower case included, are code 0.
TEST(DeBayer, FourCharacterCodesPickTheLayout) {
  const std::pair<uint32_t, uint8_t> cases[] = {{kFourCCGBRG, 0},
                                                {kFourCCRGGB, 1},
                                                {kFourCCBGGR, 2},
                                                {kFourCCGRBG, 3},
                                                {0, 0},
                                                {FourCC('r', 'g', 'g', 'b'), 0},
                                                {FourCC('b', 'g', 'g', 'r'), 0}};
  for (auto [fourcc, code] : cases) {
    Call c(9, 7, 8, 24);
    ASSERT_EQ(c.run(fourcc), kOk);
    // The sample at the top-left corner keeps its own value in its own colour.
    const uint8_t own = ColorAt(kDeBayerColorIndex, code, 0, 0);
    // Source row 0 is the last destination row, 6 of 7.
    EXPECT_EQ(c.out(0, 6, own), c.sample(0, 0)) << std::hex << fourcc;
    // The default seed gives both calls the same source, so the direct DemosaicBilinear call
    // yields the whole expected buffer, the untouched padding included.
    Call expected(9, 7, 8, 24);
    DemosaicBilinear<uint8_t>(
        code, kDeBayerColorIndex, ImageView<const uint8_t>(expected.src.data(), 9, 7),
        {ImageView<uint8_t>(expected.dst.data(), 9, 7, 3, static_cast<ptrdiff_t>(expected.pitch())), false, 8});
    EXPECT_EQ(c.dst, expected.dst) << std::hex << fourcc;
  }
  // RGGB: red in the third byte, blue in the first.
  Call c(8, 8, 8, 24);
  ASSERT_EQ(c.run(kFourCCRGGB), kOk);
  EXPECT_EQ(c.out(0, 7, 2), c.sample(0, 0));
  // The blue site is column 1 of source row 1, which lands in destination row 8 - 1 - 1 = 6.
  EXPECT_EQ(c.out(1, 6, 0), c.sample(1, 1));
}

TEST(DeBayer, UniformMosaicStaysUniformAtEveryDepth) {
  // Narrowing drops the low bits: 3000 >> 4 = 187, 1023 >> 2 = 255 and 65535 >> 8 = 255. The loops
  // below take in the border pixels, so their fill must not change a flat frame either.
  for (auto [inBits, outBits, v, expected] : {std::tuple{8, 24, 90u, 90u},
                                              {8, 32, 90u, 90u},
                                              {12, 48, 3000u, 3000u},
                                              {12, 64, 3000u, 3000u},
                                              {12, 24, 3000u, 3000u >> 4},
                                              {16, 32, 65535u, 255u},
                                              {10, 24, 1023u, 255u}}) {
    SCOPED_TRACE(::testing::Message() << inBits << " to " << outBits);
    Call c(13, 6, static_cast<uint8_t>(inBits), static_cast<uint8_t>(outBits));
    for (size_t i = 0; i < 13 * 6; ++i) c.setSample(i, v);
    ASSERT_EQ(c.run(kFourCCBGGR), kOk);
    for (int r = 0; r < 6; ++r)
      for (int x = 0; x < 13; ++x)
        for (int s = 0; s < 3; ++s) ASSERT_EQ(c.out(x, r, s), expected) << x << ", " << r;
  }
}

// 12-bit samples keep their range at 48 bits, and narrow to their top 8 bits at 24 and
// 32; the fourth byte of a narrowed pixel is 0, and the row padding stays untouched.
TEST(DeBayer, NarrowingKeepsTheTopEightBitsAndZeroesTheFourthByte) {
  // Both depths use seed 8 and so the same mosaic, which makes the 48-bit result the reference for
  // the narrowed ones.
  Call wide(11, 9, 12, 48, 8);
  ASSERT_EQ(wide.run(kFourCCGRBG), kOk);
  for (int r = 0; r < 9; ++r)
    for (int x = 0; x < 11; ++x)
      for (int s = 0; s < 3; ++s) ASSERT_LE(wide.out(x, r, s), 4095u);
  for (uint8_t outBits : {24, 32}) {
    Call narrow(11, 9, 12, outBits, 8);
    ASSERT_EQ(narrow.run(kFourCCGRBG), kOk);
    for (int r = 0; r < 9; ++r) {
      for (int x = 0; x < 11; ++x) {
        for (int s = 0; s < 3; ++s) ASSERT_EQ(narrow.out(x, r, s), wide.out(x, r, s) >> 4) << x << ", " << r;
        if (outBits == 32) {
          ASSERT_EQ(narrow.out(x, r, 3), 0u);
        }
      }
      // Eleven 24-bit pixels fill 33 bytes of a 36-byte row and leave 3 to check; at 32 bits the
      // 44 bytes need no padding.
      for (int64_t b = 11 * outBits / 8; b < narrow.pitch(); ++b) ASSERT_EQ(narrow.dst[r * narrow.pitch() + b], kFill);
    }
  }
}

TEST(DeBayer, EightBitMosaicAt32BitsKeepsTheFourthByte) {
  Call c(6, 5, 8, 32);
  ASSERT_EQ(c.run(kFourCCRGGB), kOk);
  // Nothing is narrowed here, and the fourth byte is then not written at all: it keeps the
  // caller's value instead of becoming 0.
  for (int r = 0; r < 5; ++r)
    for (int x = 0; x < 6; ++x) ASSERT_EQ(c.out(x, r, 3), kFill);
}

TEST(DeBayer, GreyIsExpandedTopDown) {
  struct Case {
    uint8_t inBits, outBits;
    uint32_t sample, colour;
  };
  // Unlike a mosaic, grey accepts an input depth of 0 and reads bytes. 0xABC loses four bits to
  // become 0xAB, 0x1FF loses one to become 0xFF, and 0xFFFF, out of range at 10 bits, must still
  // give 0xFF.
  const Case cases[] = {{8, 24, 200, 200},      {8, 32, 200, 200},     {0, 24, 17, 17},
                        {12, 24, 0xABC, 0xAB},  {12, 32, 0xABC, 0xAB}, {12, 48, 0xABC, 0xABC},
                        {12, 64, 0xABC, 0xABC}, {9, 24, 0x1FF, 0xFF},  {10, 24, 0xFFFF, 0xFF}};
  for (uint32_t fourcc : {kFourCCMono, kFourCCGrey})
    for (const Case& k : cases) {
      SCOPED_TRACE(::testing::Message() << int(k.inBits) << " to " << int(k.outBits));
      Call c(5, 3, k.inBits, k.outBits);
      c.setSample(0, k.sample);  // first pixel of the first source row
      ASSERT_EQ(c.run(fourcc), kOk);
      // Destination row 0 holds source row 0, so there is no flip as there is for a mosaic.
      for (int s = 0; s < 3; ++s) EXPECT_EQ(c.out(0, 0, s), k.colour);
      if (k.outBits == 32 || k.outBits == 64) {
        EXPECT_EQ(c.out(0, 0, 3), 0u);  // the fourth sample is 0
      }
      const int64_t rowBytes = 5 * k.outBits / 8;
      for (int64_t b = rowBytes; b < c.pitch(); ++b) EXPECT_EQ(c.dst[b], kFill);
    }
}

TEST(DeBayer, PackedYuvIgnoresBothDepthsAndIsNotPadded) {
  for (uint32_t fourcc : {kFourCCYuy2, kFourCCYuyv}) {
    Call c(5, 2, 0, 64);
    // A depth of 0 makes the constructor allocate one byte a pixel, but packed YUV takes two, so
    // the source is replaced before the call.
    c.src.assign(5 * 2 * 2, 0);
    for (size_t i = 0; i < c.src.size(); ++i) c.src[i] = static_cast<uint8_t>(16 + i * 11);
    ASSERT_EQ(c.run(fourcc), kOk);
    std::vector<uint8_t> expected(c.dst.size(), kFill);
    Uyvy2Rgb24(c.src.data(), expected.data(), 5, 2);
    EXPECT_EQ(c.dst, expected);
    // Two rows of 15 bytes lie back to back and end at byte 29; with rows padded to 16, the second
    // would reach byte 30.
    EXPECT_NE(c.dst[29], kFill);  // 30 contiguous bytes
    EXPECT_EQ(c.dst[30], kFill);
  }
}

TEST(DeBayer, RowPitchIsComputedInSixtyFourBits) {
  // 40,000,000 x 64 is 2.56 billion bits, more than a signed 32-bit integer holds. Rows are
  // rounded up to a multiple of 4 bytes: 15 becomes 16 and 30 becomes 32.
  EXPECT_EQ(DeBayerPitch(40'000'000, 64), 320'000'000);
  EXPECT_EQ(DeBayerPitch(5, 24), 16);
  EXPECT_EQ(DeBayerPitch(5, 48), 32);
}

}  // namespace
}  // namespace kov::imaging
