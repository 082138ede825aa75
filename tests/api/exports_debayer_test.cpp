#include <gtest/gtest.h>

#include <vector>

#include "kovalinder.h"

namespace {

constexpr unsigned kRGGB = 'R' | 'G' << 8 | 'G' << 16 | 'B' << 24;

TEST(DeBayerExports, AnswerWhetherTheyWroteAndLeaveTheOutputAloneWhenNot) {
  const int width = 6, height = 4;
  std::vector<unsigned char> raw(width * height, 100);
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

}  // namespace
