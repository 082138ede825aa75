/*
 * Checks the tone curves at 8 bits and above, and the rules that choose between them.
 * CalcToneMapLut builds what a mode needs into ToneTables, and ToneTable8 and ToneTable16 then
 * return the table to use, so they are called with the same inputs after it. An application's
 * curve wins over the fixed curve, and the fixed curve over the filmic one. With none of them the
 * result is null and the tables stay untouched.
 */
#include "imaging/tone_curve.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kov::imaging {
namespace {

TEST(ToneCurve, FixedSixteenBitCurveIsMonotoneThroughItsPointsAndAgreesWithTheEightBitOne) {
  const auto& t16 = FixedToneTable16();
  for (size_t i = 1; i < t16.size(); ++i) ASSERT_LE(t16[i - 1], t16[i]) << i;
  for (size_t i = 0; i <= 263; ++i) ASSERT_EQ(t16[i], 0) << i;
  EXPECT_EQ(t16[65535], 65535);
  const uint16_t every4096[16] = {0,     6907,  15356, 22777, 29483, 35373, 40754, 45634,
                                  49730, 53312, 56540, 59110, 61207, 62965, 64250, 65021};
  for (size_t k = 0; k < 16; ++k) EXPECT_EQ(t16[4096 * k], every4096[k]) << k;
  // Multiplying by 257 spreads 0 to 255 over the full 16-bit range, 255 * 257 = 65535, and the
  // high byte of the result must then match the 8-bit table.
  for (size_t i = 0; i < 256; ++i) EXPECT_EQ(t16[257 * i] >> 8, kFixedToneTable8[i]) << i;
}

TEST(ToneCurve, FilmicCurveAtEightBits) {
  auto tables = std::make_unique<ToneTables>();
  CalcToneMapLut({.bitDepth = 8, .flagWord = kToneFilmicFlag}, *tables);
  const auto& t = tables->map8;
  // The filmic curve lifts black: input 0 gives 1, not 0.
  const uint8_t start[8] = {1, 2, 4, 6, 9, 12, 15, 18};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(t[i], start[i]) << i;
  const uint8_t every16[16] = {1, 43, 79, 109, 134, 154, 172, 186, 199, 209, 219, 227, 234, 240, 245, 250};
  for (int k = 0; k < 16; ++k) EXPECT_EQ(t[16 * k], every16[k]) << k;
  EXPECT_EQ(t[255], 255);
  EXPECT_EQ(ToneTable8(nullptr, kToneFilmicFlag, *tables), t.data());
}

TEST(ToneCurve, FilmicCurveAtTwelveAndSixteenBits) {
  auto tables = std::make_unique<ToneTables>();
  CalcToneMapLut({.bitDepth = 12, .flagWord = kToneFilmicFlag}, *tables);
  // The same lift at other depths is one 8-bit step: 4095 / 255 gives 16 here and 65535 / 255
  // gives 257 below.
  EXPECT_EQ(tables->map16[0], 16);
  EXPECT_EQ(tables->map16[1], 17);
  EXPECT_EQ(tables->map16[2048], 3193);
  EXPECT_EQ(tables->map16[4095], 4095);
  CalcToneMapLut({.bitDepth = 16, .flagWord = kToneFilmicFlag}, *tables);
  EXPECT_EQ(tables->map16[0], 257);
  EXPECT_EQ(tables->map16[1], 258);
  EXPECT_EQ(tables->map16[32768], 51109);
  EXPECT_EQ(tables->map16[65535], 65535);
}

TEST(ToneCurve, FixedCurveIsCutDownBelowSixteenBitsAndWinsOverTheFilmicOne) {
  auto tables = std::make_unique<ToneTables>();
  const ToneInputs in{.bitDepth = 12, .flagWord = kToneFixedFlag | kToneFilmicFlag};
  CalcToneMapLut(in, *tables);
  // Takes every 16th entry of the 16-bit curve and drops 4 bits of its value: i = 256 reads entry
  // 4096, which is 6907, and stores 431.
  for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(tables->map16[i], FixedToneTable16()[16 * i] >> 4) << i;
  EXPECT_EQ(ToneTable16(in, *tables), tables->map16.data());
  // At 16 bits the fixed table needs no cutting, so it is returned itself and not through map16.
  EXPECT_EQ(ToneTable16({.bitDepth = 16, .flagWord = in.flagWord}, *tables), FixedToneTable16().data());
  EXPECT_EQ(ToneTable8(nullptr, in.flagWord, *tables), kFixedToneTable8.data());
}

TEST(ToneCurve, ApplicationCurveIsReadDirectlyAtSixteenBitsAndCutDownBelow) {
  std::vector<uint16_t> curve(65536);
  // A falling curve cannot be mistaken for the fixed one, which rises.
  for (size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<uint16_t>(65535 - i);
  auto tables = std::make_unique<ToneTables>();
  // The filler shows which entries were written: none at 16 bits, and the first 1024 at 10 bits.
  tables->map16.fill(7);

  const ToneInputs full{.bitDepth = 16, .flagWord = kToneFixedFlag, .curve16 = curve.data()};
  CalcToneMapLut(full, *tables);
  EXPECT_EQ(tables->map16[0], 7);
  EXPECT_EQ(tables->map16[65535], 7);
  EXPECT_EQ(ToneTable16(full, *tables), curve.data());

  const ToneInputs ten{.bitDepth = 10, .flagWord = kToneFixedFlag, .curve16 = curve.data()};
  CalcToneMapLut(ten, *tables);
  // Ten bits means a step of 64 and a shift of 6: i = 1 reads 65471 and stores 1022.
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(tables->map16[i], curve[64 * i] >> 6) << i;
  EXPECT_EQ(tables->map16[1024], 7);
  EXPECT_EQ(ToneTable16(ten, *tables), tables->map16.data());

  const uint8_t curve8[256] = {};
  EXPECT_EQ(ToneTable8(curve8, kToneFixedFlag, *tables), curve8);
}

TEST(ToneCurve, NoModeAndNoCurveMeansNoStageAndNothingBuilt) {
  auto tables = std::make_unique<ToneTables>();
  tables->map8.fill(3);
  tables->map16.fill(3);
  CalcToneMapLut({.bitDepth = 8}, *tables);
  CalcToneMapLut({.bitDepth = 12}, *tables);
  EXPECT_EQ(tables->map8[200], 3);
  EXPECT_EQ(tables->map16[200], 3);
  EXPECT_EQ(ToneTable8(nullptr, 0, *tables), nullptr);
  EXPECT_EQ(ToneTable16({.bitDepth = 12}, *tables), nullptr);
}

}  // namespace
}  // namespace kov::imaging
