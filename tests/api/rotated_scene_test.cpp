// A turned picture through the exports alone: with "Rotate" at 90 or 270 the processed
// image comes out with width and height swapped and the scene's quadrants turned a
// quarter, pulled and pushed, and the bitmap header of a pushed frame says so. Raw
// frames are never turned, and their header gives the pixel format's own depth.
#include <gtest/gtest.h>
#include <unistd.h>

#include <kovsim/sim.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "api/exports_fixture.h"
#include "kovalinder.h"
#include "test_time.h"

namespace {

constexpr uint16_t kColour = 0x115A;
constexpr unsigned kOptionRaw = 0x04, kOptionBitDepth = 0x06, kOptionRotate = 0x18, kOptionByteOrder = 0x2A;

// The region read, one tile of the scene.
constexpr unsigned kWidth = kov::testing::kTileWidth, kHeight = kov::testing::kTileHeight;

// Quadrant colours, clockwise from the top left: red, green, white, blue.
enum Colour { kRed, kGreen, kWhite, kBlue, kUnclear };
constexpr Colour kClockwise[4] = {kRed, kGreen, kWhite, kBlue};

// The colour about a point of a 24-bit image stored bottom row first, red first.
Colour ColourAt(const std::vector<uint8_t>& image, unsigned width, unsigned height, unsigned x0, unsigned y0) {
  const unsigned pitch = (width * 3 + 3) / 4 * 4;
  double sum[3] = {};
  for (unsigned y = y0 - 8; y < y0 + 8; ++y)
    for (unsigned x = x0 - 8; x < x0 + 8; ++x) {
      const size_t at = size_t{height - 1 - y} * pitch + size_t{x} * 3;
      for (int ch = 0; ch < 3; ++ch) sum[ch] += image[at + ch];
    }
  const bool r = sum[0] > 256 * 60, g = sum[1] > 256 * 60, b = sum[2] > 256 * 60;
  if (r && g && b) return kWhite;
  if (r && !g && !b) return kRed;
  if (g && !r && !b) return kGreen;
  if (b && !r && !g) return kBlue;
  return kUnclear;
}

// Whether the image shows the scene turned by a quarter, either way: its quadrants,
// clockwise, are the scene's shifted by one place.
bool TurnedByAQuarter(const std::vector<uint8_t>& image, unsigned width, unsigned height, std::string* seen) {
  const unsigned xs[4] = {width / 4, width * 3 / 4, width * 3 / 4, width / 4};
  const unsigned ys[4] = {height / 4, height / 4, height * 3 / 4, height * 3 / 4};
  std::array<Colour, 4> got{};
  for (int q = 0; q < 4; ++q) {
    got[q] = ColourAt(image, width, height, xs[q], ys[q]);
    *seen += "RGWB?"[got[q]];
  }
  for (const int shift : {1, 3}) {
    bool match = true;
    for (int q = 0; q < 4; ++q) match = match && got[q] == kClockwise[(q + shift) % 4];
    if (match) return true;
  }
  return false;
}

// The 40-byte bitmap header of the first push form.
struct BitmapHeader {
  int32_t width, height;
  uint16_t bitCount;
  uint32_t compression, sizeImage;
};
BitmapHeader ReadHeader(const void* header) {
  const auto* p = static_cast<const uint8_t*>(header);
  BitmapHeader h{};
  std::memcpy(&h.width, p + 4, 4);
  std::memcpy(&h.height, p + 8, 4);
  std::memcpy(&h.bitCount, p + 14, 2);
  std::memcpy(&h.compression, p + 16, 4);
  std::memcpy(&h.sizeImage, p + 20, 4);
  return h;
}

struct Pushed {
  size_t bytes = 0;
  std::mutex mutex;
  std::condition_variable cv;
  int seen = 0;
  BitmapHeader header{};
  std::vector<uint8_t> image;
};

// Keeps the third frame: the first ones may have been exposed before the settings held.
void OnPushed(const void* data, const void* header, int, void* ctx) {
  auto* p = static_cast<Pushed*>(ctx);
  if (!data || !header) return;
  std::lock_guard lock(p->mutex);
  if (++p->seen != 3) return;
  p->header = ReadHeader(header);
  p->image.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + p->bytes);
  p->cv.notify_all();
}

using kov::testing::Handle;

class RotatedScene : public kov::testing::QuadrantSceneTest {
 protected:
  // A colour camera reading one tile, with a fixed exposure.
  KovalinderHandle OpenCamera(Handle& handle) {
    kovsim::UnplugAll();
    if (!kovsim::Plug(0x0547, kColour, kovsim::Port{.bus = 1, .path = {1}})) return nullptr;
    handle.h = Kovalinder_Open(nullptr);
    KovalinderHandle h = handle.h;
    if (h == nullptr) return nullptr;
    Kovalinder_put_AutoExpoEnable(h, 0);
    Kovalinder_put_ExpoTime(h, 10000);
    Kovalinder_put_ExpoAGain(h, 100);
    if (Kovalinder_put_Roi(h, 0, 0, kWidth, kHeight) != 0) return nullptr;
    if (!KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionByteOrder, 0))) return nullptr;
    return h;
  }
};

TEST_F(RotatedScene, AQuarterTurnSwapsTheSizeAndTurnsTheQuadrantsPulledAndPushed) {
  for (const int degrees : {90, 270}) {
    for (const bool push : {false, true}) {
      SCOPED_TRACE(std::to_string(degrees) + (push ? " pushed" : " pulled"));
      Handle handle(nullptr);
      KovalinderHandle h = OpenCamera(handle);
      ASSERT_NE(h, nullptr);
      ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionRotate, degrees)));
      // The turned image: kHeight wide, kWidth high, rows padded to 4 bytes.
      const unsigned width = kHeight, height = kWidth;
      const size_t bytes = size_t{(width * 3 + 3) / 4 * 4} * height;
      int finalWidth = 0, finalHeight = 0;
      ASSERT_EQ(Kovalinder_get_FinalSize(h, &finalWidth, &finalHeight), 0);
      EXPECT_EQ(finalWidth, static_cast<int>(width));
      EXPECT_EQ(finalHeight, static_cast<int>(height));

      std::vector<uint8_t> image;
      unsigned gotWidth = 0, gotHeight = 0;
      if (push) {
        Pushed pushed;
        pushed.bytes = bytes;
        ASSERT_EQ(Kovalinder_StartPushMode(h, &OnPushed, &pushed), 0);
        {
          std::unique_lock lock(pushed.mutex);
          ASSERT_TRUE(pushed.cv.wait_for(lock, kov::testing::Patient(std::chrono::seconds(10)),
                                         [&] { return pushed.seen >= 3; }));
        }
        Kovalinder_Stop(h);
        gotWidth = static_cast<unsigned>(pushed.header.width);
        gotHeight = static_cast<unsigned>(pushed.header.height);
        EXPECT_EQ(pushed.header.bitCount, 24);
        EXPECT_EQ(pushed.header.sizeImage, bytes);
        image = pushed.image;
      } else {
        ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
        image.resize(bytes);
        KovalinderFrameInfoV4 info{};
        for (int i = 0; i < 3; ++i)
          ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), image.data(), 0, 0, 0, &info), 0);
        Kovalinder_Stop(h);
        gotWidth = info.width;
        gotHeight = info.height;
      }
      ASSERT_EQ(gotWidth, width);
      ASSERT_EQ(gotHeight, height);
      std::string seen;
      EXPECT_TRUE(TurnedByAQuarter(image, width, height, &seen)) << "quadrants clockwise: " << seen;
    }
  }
}

// Raw frames keep the sensor's shape under a quarter turn; their header carries the
// pixel format's depth and FourCC, not the size of the container a sample sits in.
TEST_F(RotatedScene, PushedRawFramesAreNotTurnedAndCarryTheFormatsDepth) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide" : "8 bits");
    Handle handle(nullptr);
    KovalinderHandle h = OpenCamera(handle);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionBitDepth, wide ? 1 : 0)));
    ASSERT_EQ(Kovalinder_put_Option(h, kOptionRaw, 1), 0);
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionRotate, 90)));
    unsigned fourcc = 0, bits = 0;
    ASSERT_EQ(Kovalinder_get_RawFormat(h, &fourcc, &bits), 0);
    Pushed pushed;
    pushed.bytes = size_t{kWidth} * kHeight * (wide ? 2 : 1);
    ASSERT_EQ(Kovalinder_StartPushMode(h, &OnPushed, &pushed), 0);
    {
      std::unique_lock lock(pushed.mutex);
      ASSERT_TRUE(
          pushed.cv.wait_for(lock, kov::testing::Patient(std::chrono::seconds(10)), [&] { return pushed.seen >= 3; }));
    }
    Kovalinder_Stop(h);
    EXPECT_EQ(pushed.header.width, static_cast<int32_t>(kWidth));
    EXPECT_EQ(pushed.header.height, static_cast<int32_t>(kHeight));
    EXPECT_EQ(pushed.header.bitCount, bits);
    EXPECT_EQ(pushed.header.compression, fourcc);
    if (wide) {
      EXPECT_GT(bits, 8u);
    }
  }
}

}  // namespace
