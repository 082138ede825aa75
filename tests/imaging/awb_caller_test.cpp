#include "imaging/awb_caller.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace kov::imaging {
namespace {

// A blue, green, red image with rows padded to 4 bytes; rows are counted as in the
// buffer (row 0 first), and the padding is filled with a marker.
template <class T>
struct Image {
  int width, height;
  size_t rowBytes;
  std::vector<uint8_t> bytes;

  Image(int w, int h, std::array<T, 3> bgr)
      : width(w), height(h), rowBytes((size_t(w) * 3 * sizeof(T) + 3) & ~size_t{3}), bytes(rowBytes * h, 0xA5) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Set(x, y, bgr);
  }
  void Set(int x, int bufferRow, std::array<T, 3> bgr) {
    std::memcpy(bytes.data() + bufferRow * rowBytes + size_t(x) * 3 * sizeof(T), bgr.data(), sizeof bgr);
  }
  std::array<T, 3> At(int x, int bufferRow) const {
    std::array<T, 3> bgr;
    std::memcpy(bgr.data(), bytes.data() + bufferRow * rowBytes + size_t(x) * 3 * sizeof(T), sizeof bgr);
    return bgr;
  }
  Status Balance(int left, int top, int right, int bottom, int bits) {
    return AwbOnce(bytes.data(), width, height, left, top, right, bottom, bits);
  }
};

using Bgr8 = std::array<uint8_t, 3>;
using Bgr16 = std::array<uint16_t, 3>;

TEST(AwbOnce, GreyWorldOfTheRectangleRebalancesTheWholeImage) {
  Image<uint8_t> img(3, 4, {100, 150, 255});
  // The rectangle's top row, 1, is buffer row 4 - 1 - 1 = 2.
  img.Set(1, 2, {50, 100, 200});
  img.Set(2, 2, {50, 100, 200});
  EXPECT_EQ(img.Balance(1, 1, 3, 2, 8), kOk);
  EXPECT_EQ(img.At(1, 2), (Bgr8{200, 200, 200}));
  EXPECT_EQ(img.At(0, 0), (Bgr8{255, 255, 255}));  // outside the rectangle, clipped
  EXPECT_EQ(img.bytes[9], 0xA5);                   // padding untouched
}

TEST(AwbOnce, RectangleCountsRowsFromTheTopOfABottomUpImage) {
  Image<uint8_t> img(2, 100, {100, 100, 100});
  for (int y = 90; y < 100; ++y) img.Set(0, y, {50, 100, 200});
  EXPECT_EQ(img.Balance(0, 0, 1, 10, 8), kOk);
  EXPECT_EQ(img.At(0, 95), (Bgr8{200, 200, 200}));
}

TEST(AwbOnce, ImageIsLeftAsItIsWhenThereIsNothingToBalance) {
  const struct {
    const char* name;
    Bgr8 colour;
    int left, top, right, bottom;
  } cases[] = {
      {"equal means", {80, 80, 80}, 0, 0, 4, 4},
      {"rectangle outside", {50, 100, 200}, 4, 0, 8, 4},
      {"empty rectangle", {50, 100, 200}, 2, 2, 2, 3},
      {"no blue", {0, 100, 200}, 0, 0, 4, 4},
      {"black", {0, 0, 0}, 0, 0, 4, 4},
      {"no green", {50, 0, 200}, 0, 0, 4, 4},
  };
  for (const auto& c : cases) {
    Image<uint8_t> img(4, 4, c.colour);
    const auto before = img.bytes;
    EXPECT_EQ(img.Balance(c.left, c.top, c.right, c.bottom, 8), kFalse) << c.name;
    EXPECT_EQ(img.bytes, before) << c.name;
  }
}

TEST(AwbOnce, RectangleIsClippedToTheImage) {
  Image<uint8_t> img(3, 3, {50, 100, 200});
  img.Set(0, 0, {60, 100, 200});  // seen only when the whole image is measured
  EXPECT_EQ(img.Balance(-10, -10, 100, 100, 8), kOk);
  // Blue mean 51.1, so the blue gain is 500 and not 512.
  EXPECT_EQ(img.At(1, 1)[0], static_cast<uint8_t>(50 * (500 / 128.0)));
}

TEST(AwbOnce, SixteenBitTablesClipAtTheBitDepthAndTakeOversizedSamples) {
  Image<uint16_t> img(3, 2, {500, 1000, 2000});
  img.Set(2, 0, {4095, 4095, 65535});  // above 12 bits: read as the largest value
  EXPECT_EQ(img.Balance(0, 0, 2, 2, 12), kOk);
  EXPECT_EQ(img.At(0, 0), (Bgr16{2000, 2000, 2000}));
  EXPECT_EQ(img.At(2, 0), (Bgr16{4095, 4095, 4095}));

  Image<uint16_t> full(2, 2, {5000, 10000, 20000});
  EXPECT_EQ(full.Balance(0, 0, 2, 2, 16), kOk);
  EXPECT_EQ(full.At(1, 1), (Bgr16{20000, 20000, 20000}));
}

TEST(AwbOnce, ArgumentsThatDescribeNoImage) {
  Image<uint8_t> img(2, 2, {50, 100, 200});
  EXPECT_EQ(AwbOnce(nullptr, 2, 2, 0, 0, 2, 2, 8), kPointer);
  EXPECT_EQ(img.Balance(0, 0, 2, 2, 17), kInvalidArg);
  EXPECT_EQ(AwbOnce(img.bytes.data(), 0, 2, 0, 0, 2, 2, 8), kFalse);
  EXPECT_EQ(AwbOnce(img.bytes.data(), 2, -1, 0, 0, 2, 2, 8), kFalse);
  EXPECT_EQ(AwbOnce(nullptr, -5, 2, 0, 0, 2, 2, 8), kFalse);
  EXPECT_EQ(img.At(0, 0), (Bgr8{50, 100, 200}));
}

}  // namespace
}  // namespace kov::imaging
