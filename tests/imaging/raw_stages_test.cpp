/*
 * Checks the black level and lookup table stages, which treat each mosaic sample according to the
 * colour of its site. VisitPlanes is the plain model behind both references: it turns a mosaic
 * code into four interleaved planes and hands over each pixel with its colour. The black level
 * stage is compared with it on each SIMD target, into a separate frame and in place; the table
 * stage works in place and runs on the normal target.
 */
#include "imaging/raw_stages.h"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

#include "simd_targets.h"

namespace kov::imaging {
namespace {

using test::ForEachSimdTarget;
using test::RandomSamples;

// Parities (row, column) of red and blue for codes 0..3, as the mosaic table gives them.
struct Sites {
  int redRow, redCol, blueRow, blueCol;
};
constexpr std::array<Sites, 4> kSites{{{0, 1, 1, 0}, {0, 0, 1, 1}, {1, 1, 0, 0}, {1, 0, 0, 1}}};

// Visits the mosaic plane by plane with steps of 2, as the stage is defined: both
// green planes, then blue, then red. fn(x, y, colour) with colour 0 red, 1 green, 2 blue.
template <class Fn>
void VisitPlanes(uint32_t bayer, int width, int height, Fn fn) {
  // Codes above 3 fall back to code 0, which the tests also expect of the stages.
  const Sites s = kSites[bayer < 4 ? bayer : 0];
  // Red and blue sit in opposite rows and columns, so the colour in column 1 shares its row with
  // the green in column 0. Code 1 has red at (0, 0) and blue at (1, 1), which makes this row 1.
  const int greenEvenRow = s.redCol == 0 ? s.blueRow : s.redRow;  // the row whose even columns are green
  // A plane whose first row or column lies outside the frame is simply empty, so a 1 x 1 frame
  // visits one plane.
  auto plane = [&](int row0, int col0, int colour) {
    for (int y = row0; y < height; y += 2)
      for (int x = col0; x < width; x += 2) fn(x, y, colour);
  };
  plane(greenEvenRow, 0, 1);
  plane(1 - greenEvenRow, 1, 1);
  plane(s.blueRow, s.blueCol, 2);
  plane(s.redRow, s.redCol, 0);
}

template <class T>
std::vector<T> ReferenceBlackLevel(uint32_t bayer, std::array<T, 3> levels, const std::vector<T>& src, int width,
                                   int height) {
  // The filler makes a pixel that no plane reached stand out.
  std::vector<T> out(src.size(), 0xAB);
  std::vector<int> visits(src.size(), 0);
  VisitPlanes(bayer, width, height, [&](int x, int y, int colour) {
    const size_t i = static_cast<size_t>(y) * width + x;
    // Raising the sample to the level first keeps the subtraction from going below zero: 25 at
    // level 30 becomes 30 - 30 = 0 and does not wrap.
    out[i] = static_cast<T>(std::max(src[i], levels[colour]) - levels[colour]);
    ++visits[i];
  });
  for (int v : visits) EXPECT_EQ(v, 1) << "every pixel belongs to exactly one plane";
  return out;
}

// Takes the frame by value and passes it as both source and destination, so the small cases below
// run in place.
std::vector<uint8_t> BlackLevel8(uint32_t bayer, int width, int height, std::vector<uint8_t> frame) {
  RawBlackLevel<uint8_t>(bayer, {10, 20, 30}, ImageView<const uint8_t>(frame.data(), width, height),
                         ImageView<uint8_t>(frame.data(), width, height));
  return frame;
}

TEST(RawBlackLevel, SubtractsTheLevelOfEachSitesColour) {
  // A flat 25 less the levels 10, 20 and 30 leaves 15 at red, 5 at green and 0 at blue, so each
  // result names the colour its site was given.
  const std::vector<uint8_t> flat(4, 25);
  EXPECT_EQ(BlackLevel8(1, 2, 2, flat), (std::vector<uint8_t>{15, 5, 5, 0}));  // R G / G B
  EXPECT_EQ(BlackLevel8(0, 2, 2, flat), (std::vector<uint8_t>{5, 15, 0, 5}));  // G R / B G
  EXPECT_EQ(BlackLevel8(3, 2, 2, flat), (std::vector<uint8_t>{5, 0, 15, 5}));  // G B / R G
  EXPECT_EQ(BlackLevel8(7, 2, 2, flat), BlackLevel8(0, 2, 2, flat)) << "unknown codes read as code 0";
  EXPECT_EQ(BlackLevel8(1, 1, 1, {25}), (std::vector<uint8_t>{15}));
  EXPECT_EQ(BlackLevel8(0, 1, 1, {25}), (std::vector<uint8_t>{5}));
  // Code 2 on 3 x 3: blue at the corners, red alone in the middle.
  EXPECT_EQ(BlackLevel8(2, 3, 3, std::vector<uint8_t>(9, 25)), (std::vector<uint8_t>{0, 5, 0, 5, 15, 5, 0, 5, 0}));
}

template <class T>
void CheckBlackLevelAgainstReference(uint32_t maxValue) {
  // Three different levels expose swapped colours, and all lie well inside the range, so random
  // samples fall on both sides of them. For 255 they are 85, 36 and 127.
  const std::array<T, 3> levels{static_cast<T>(maxValue / 3), static_cast<T>(maxValue / 7),
                                static_cast<T>(maxValue / 2)};
  ForEachSimdTarget([&] {
    // Codes 4 and 7 take the fallback to code 0 through all sizes and targets.
    for (const auto& [width, height] : test::kOddSizes)
      for (uint32_t bayer : {0u, 1u, 2u, 3u, 4u, 7u}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height << " code " << bayer);
        const auto src = RandomSamples<T>(static_cast<size_t>(width) * height, maxValue, width * 31 + bayer);
        const auto expected = ReferenceBlackLevel(bayer, levels, src, width, height);

        std::vector<T> dst(src.size(), 0xAB);
        // First serves as a snapshot to show that the source was not written, then becomes the
        // frame for the in-place run.
        auto copy = src;
        RawBlackLevel<T>(bayer, levels, ImageView<const T>(src.data(), width, height),
                         ImageView<T>(dst.data(), width, height));
        EXPECT_EQ(dst, expected);
        EXPECT_EQ(copy, src) << "a separate source stays as it was";

        RawBlackLevel<T>(bayer, levels, ImageView<const T>(copy.data(), width, height),
                         ImageView<T>(copy.data(), width, height));
        EXPECT_EQ(copy, expected) << "in place";
      }
  });
}

TEST(RawBlackLevel, EqualsThePlaneByPlaneReferenceOnEveryTarget) {
  CheckBlackLevelAgainstReference<uint8_t>(255);
  CheckBlackLevelAgainstReference<uint16_t>(65535);
  CheckBlackLevelAgainstReference<uint16_t>(4095);
}

template <class T>
void CheckLutAgainstReference() {
  // One entry for each value T can hold, 256 or 65536, so no sample can index past its table.
  constexpr size_t kEntries = size_t{1} << (8 * sizeof(T));
  std::array<std::vector<T>, 3> tables;
  // A different seed for each colour makes a lookup in the wrong table visible.
  for (uint32_t c = 0; c < 3; ++c) tables[c] = RandomSamples<T>(kEntries, kEntries - 1, 100 + c);
  const std::array<const T*, 3> pointers{tables[0].data(), tables[1].data(), tables[2].data()};
  for (const auto& [width, height] : test::kOddSizes)
    for (uint32_t bayer : {0u, 1u, 2u, 3u, 9u}) {
      auto frame = RandomSamples<T>(static_cast<size_t>(width) * height, kEntries - 1, width + bayer);
      auto expected = frame;
      VisitPlanes(bayer, width, height, [&](int x, int y, int colour) {
        T& s = expected[static_cast<size_t>(y) * width + x];
        // The old sample is the index and is then overwritten. This is right because VisitPlanes
        // reaches each pixel once; a second visit would map it twice.
        s = tables[colour][s];
      });
      RawLut<T>(bayer, pointers, ImageView<T>(frame.data(), width, height));
      EXPECT_EQ(frame, expected) << width << " x " << height << " code " << bayer;
    }
}

TEST(RawLut, LooksUpEachSampleInItsColoursTable) {
  CheckLutAgainstReference<uint8_t>();
  CheckLutAgainstReference<uint16_t>();
}

TEST(RawLut, IdentityTablesLeaveTheFrame) {
  std::vector<uint16_t> identity(65536);
  // Fills 0 to 65535; the counter wraps to 0 just after the last store, which is well defined for
  // an unsigned type.
  std::iota(identity.begin(), identity.end(), uint16_t{0});
  auto frame = RandomSamples<uint16_t>(35, 65535, 5);
  const auto before = frame;
  RawLut<uint16_t>(2, {identity.data(), identity.data(), identity.data()}, ImageView<uint16_t>(frame.data(), 7, 5));
  EXPECT_EQ(frame, before);
}

}  // namespace
}  // namespace kov::imaging
