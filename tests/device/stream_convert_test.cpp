// Depth and row-distance checks and conversions of pulled frames.
#include <gtest/gtest.h>

#include <vector>

#include "base/status.h"
#include "device/stream_convert.h"

namespace kov::device {
namespace {

TEST(StreamConvert, CheckBits) {
  struct Case {
    uint8_t mode, format;
    int bits;
    Status status;
    int after;
  };
  const Case cases[] = {
      {1, 2, 8, kInvalidArg, 8},  // rgb48 on a 12-bit format refuses 8 bits
      {1, 0, 8, kOk, 8},          // on an 8-bit format it narrows to rgb24
      {0, 0, 0, kOk, 24},        {5, 2, 0, kOk, 64},          {5, 0, 0, kOk, 32},          {4, 2, 24, kInvalidArg, 24},
      {3, 2, 16, kOk, 16},       {0, 0, 40, kInvalidArg, 40}, {0, 0, 12, kInvalidArg, 12}, {6, 2, 0, kInvalidArg, 0},
  };
  for (const Case& c : cases) {
    int bits = c.bits;
    EXPECT_EQ(CheckBits(c.mode, c.format, bits), c.status) << int(c.mode) << "/" << int(c.format) << "/" << c.bits;
    EXPECT_EQ(bits, c.after);
  }
}

TEST(StreamConvert, RowPitches) {
  std::vector<uint8_t> src(Stride(5, 24) * 2, 9), dst(64, 0);
  EXPECT_EQ(CopyImage(src.data(), 0, 5, 2, dst.data(), 24, -1), kOk);  // packed: 15-byte rows
  EXPECT_EQ(dst[29], 9);
  EXPECT_EQ(dst[30], 0);
  std::fill(dst.begin(), dst.end(), 0);
  EXPECT_EQ(CopyImage(src.data(), 0, 5, 2, dst.data(), 24, 0), kOk);  // padded: 16-byte rows
  EXPECT_EQ(dst[15], 9);                                              // whole-image copy keeps the source's padding
  EXPECT_EQ(CopyImage(src.data(), 0, 5, 2, dst.data(), 24, 14), kInvalidArg);
  EXPECT_EQ(CopyRaw(src.data(), 2, 3, 2, dst.data(), 5), kInvalidArg);
}

TEST(StreamConvert, ConversionsNeverRescale) {
  // One pixel in each source mode.
  const uint8_t rgb24[4] = {10, 20, 30, 0};
  const uint8_t gray8[4] = {200, 0, 0, 0};
  uint16_t rgb48[4] = {1000, 2000, 3000, 0};
  uint8_t out[16];

  std::fill(std::begin(out), std::end(out), 0xAA);
  ASSERT_EQ(CopyImage(rgb24, 0, 1, 1, out, 8, -1), kOk);
  EXPECT_EQ(out[0], 10);

  std::fill(std::begin(out), std::end(out), 0xAA);
  ASSERT_EQ(CopyImage(rgb24, 0, 1, 1, out, 32, -1), kOk);
  EXPECT_EQ(out[3], 0);  // rgb24 to 32 bits writes a fourth byte 0

  std::fill(std::begin(out), std::end(out), 0xAA);
  ASSERT_EQ(CopyImage(gray8, 3, 1, 1, out, 32, -1), kOk);
  EXPECT_EQ(out[2], 200);
  EXPECT_EQ(out[3], 0xAA);  // gray to 32 bits leaves the fourth byte

  std::fill(std::begin(out), std::end(out), 0xAA);
  ASSERT_EQ(CopyImage(gray8, 3, 1, 1, out, 48, -1), kOk);
  const uint16_t* wide = reinterpret_cast<const uint16_t*>(out);
  EXPECT_EQ(wide[0], 200);
  EXPECT_EQ(wide[2], 200);

  std::fill(std::begin(out), std::end(out), 0xAA);
  ASSERT_EQ(CopyImage(reinterpret_cast<const uint8_t*>(rgb48), 1, 1, 1, out, 64, -1), kOk);
  EXPECT_EQ(wide[1], 2000);
  EXPECT_EQ(wide[3], 0xAAAA);  // rgb48 to 64 bits leaves the fourth sample

  std::fill(std::begin(out), std::end(out), 0xAA);
  ASSERT_EQ(CopyImage(reinterpret_cast<const uint8_t*>(rgb48), 1, 1, 1, out, 16, -1), kOk);
  EXPECT_EQ(wide[0], 1000);
}

}  // namespace
}  // namespace kov::device
