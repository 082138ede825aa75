/*
 * Tests the colour matrix built from hue, saturation and a camera matrix, and the product tables
 * that apply it to samples. CalcHsbMatrix returns the coefficients in fixed point and fills the
 * tables, which HsbChannel then reads to compute one output channel, so a table has to be built
 * before it is read. The last test covers which rebuild SetHsb asks for after a change.
 */
#include "imaging/hue_saturation.h"

#include <gtest/gtest.h>

#include <memory>

namespace kov::imaging {
namespace {

constexpr std::array<double, 9> kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

struct MatrixCase {
  int hue;
  int saturation;
  std::array<double, 9> colorMatrix;
  // Coefficients times 16384, row by row: the row is the output channel and the column the input,
  // so index 6 is blue from red.
  std::array<int32_t, 9> fixed;
};

TEST(HueSaturation, FixedPointMatrixOfHueSaturationAndColourMatrix) {
  // Values are truncated once, at the end: 0.299 x 16384 = 4898.8 gives 4898, and doubled by the
  // colour matrix 9797.6 gives 9797, not 2 x 4898 = 9796.
  const MatrixCase cases[] = {
      {0, 128, kIdentity, {16384, 0, 0, 0, 16384, 0, 0, 0, 16384}},
      {0, 0, kIdentity, {4898, 9617, 1867, 4898, 9617, 1867, 4898, 9617, 1867}},
      {180, 128, kIdentity, {-6586, 19234, 3735, 9797, 2850, 3735, 9797, 19234, -12648}},
      {90, 128, kIdentity, {7647, 15012, -6275, -476, 10198, 6662, 25371, -7525, -1461}},
      // The colour matrix is applied first: its red column scales the red input.
      {0, 0, {2, 0, 0, 0, 1, 0, 0, 0, 1}, {9797, 9617, 1867, 9797, 9617, 1867, 9797, 9617, 1867}},
  };
  auto tables = std::make_unique<HsbTables<uint8_t>>();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "hue " << c.hue << ", saturation " << c.saturation);
    const HsbMatrix m = CalcHsbMatrix({c.hue, c.saturation, 0}, c.colorMatrix, 8, *tables);
    EXPECT_EQ(m.fixed, c.fixed);
    for (int k = 0; k < 9; ++k) {
      EXPECT_EQ(tables->product[k][255], int64_t{c.fixed[k]} * 255);
      EXPECT_DOUBLE_EQ(m.camera()[k], c.fixed[k] / 16384.0);
    }
  }
  // The loop left the tables of its last case behind, so the identity is built again.
  CalcHsbMatrix({0, 128, 0}, kIdentity, 8, *tables);
  EXPECT_EQ(tables->product[0][255], 4177920);
  EXPECT_EQ(HsbChannel<uint8_t>(*tables, 1, 10, 20, 30, 255), 20);
}

TEST(HueSaturation, LargeCoefficientsOnSixteenBitSamplesNeitherWrapNorLoseTheirSign) {
  // On the heap, since nine tables with an entry per 16-bit sample run to megabytes.
  auto tables = std::make_unique<HsbTables<uint16_t>>();
  const HsbMatrix m = CalcHsbMatrix({90, 255, 0}, kIdentity, 16, *tables);
  ASSERT_EQ(m.fixed[6], 45684);
  // Blue from a full red input: 45684 x 65535 leaves 32 bits, and the result clips high.
  EXPECT_EQ(HsbChannel<uint16_t>(*tables, 2, 65535, 0, 0, 65535), 65535);
  EXPECT_EQ(tables->product[6][65535], int64_t{45684} * 65535);
  // Red from a full blue input has a negative coefficient and clips to 0.
  ASSERT_LT(m.fixed[2], 0);
  EXPECT_EQ(HsbChannel<uint16_t>(*tables, 0, 0, 0, 65535, 65535), 0);
  // Twelve-bit tables clip at 4095.
  CalcHsbMatrix({90, 255, 0}, kIdentity, 12, *tables);
  EXPECT_EQ(HsbChannel<uint16_t>(*tables, 2, 4095, 0, 0, 4095), 4095);
}

TEST(HueSaturation, SetterRebuildsOnlyWhatTheChangeCallsFor) {
  HsbParams stored;
  EXPECT_EQ(SetHsb(stored, {0, 128, 0}, false), HsbUpdate::kNone);
  EXPECT_EQ(SetHsb(stored, {30, 128, 0}, false), HsbUpdate::kMatrix);
  EXPECT_EQ(stored.hue, 30);
  EXPECT_EQ(SetHsb(stored, {30, 128, -40}, false), HsbUpdate::kMatrixAndCurve);
  EXPECT_EQ(stored.brightness, -40);
  // Saturation 300 is stored as 255; brightness is unchanged, so the curve needs no rebuild.
  EXPECT_EQ(SetHsb(stored, {30, 300, -40}, false), HsbUpdate::kMatrix);
  EXPECT_EQ(stored.saturation, 255);
  // With true as the last argument nothing is stored, although hue and brightness both differ.
  EXPECT_EQ(SetHsb(stored, {400, 128, 0}, true), HsbUpdate::kNone);
  EXPECT_EQ(stored.hue, 30);
  EXPECT_EQ(stored.brightness, -40);
}

}  // namespace
}  // namespace kov::imaging
