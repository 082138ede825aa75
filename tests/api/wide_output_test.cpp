// A camera read at its full sample width gives the same image in 8-bit and in 16-bit
// output, through the exports: each 8-bit sample is the 16-bit one shifted right by
// the sensor's bits beyond 8, in colour and in grey.
#include <gtest/gtest.h>

#include <kovsim/sim.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "api/exports_fixture.h"
#include "api/one_camera_fixture.h"
#include "kovalinder.h"
#include "test_time.h"

namespace {

constexpr unsigned kOptionBitDepth = 0x06, kOptionRgb = 0x0C;
constexpr unsigned kWidth = kov::testing::kTileWidth, kHeight = kov::testing::kTileHeight;

class WideOutput : public kov::testing::QuadrantSceneTest {};

// The third frame of a stream in the given "RGB" output.
std::vector<uint8_t> ThirdFrame(KovalinderHandle h, int rgb, size_t bytes) {
  EXPECT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionRgb, rgb)));
  std::vector<uint8_t> frame(bytes);
  EXPECT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
  KovalinderFrameInfoV4 info{};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), frame.data(), 0, 0, 0, &info), 0);
  Kovalinder_Stop(h);
  return frame;
}

TEST_F(WideOutput, EightBitSamplesAreTheWideOnesShiftedByTheDepth) {
  struct Case {
    const char* name;
    uint16_t product;
    int wide, narrow;  // "RGB" outputs
    unsigned samples;  // per pixel
  };
  const Case cases[] = {
      {"rgb48 and rgb24", 0x115A, 1, 0, 3},
      {"gray16 and gray8", 0x115C, 4, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kovsim::UnplugAll();
    ASSERT_TRUE(kovsim::Plug(kov::testing::kSimVendor, c.product, kovsim::Port{.bus = 1, .path = {1}}));
    kov::testing::Handle handle(Kovalinder_Open(nullptr));
    const KovalinderHandle h = handle.h;
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Kovalinder_put_AutoExpoEnable(h, 0), 0);
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_ExpoTime(h, 10000)));
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_ExpoAGain(h, 100)));
    ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, kWidth, kHeight), 0);
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionBitDepth, 1)));
    unsigned fourcc = 0, bits = 0;
    ASSERT_EQ(Kovalinder_get_RawFormat(h, &fourcc, &bits), 0);
    ASSERT_GT(bits, 8u);

    // Rows of both outputs need no padding at this width.
    const size_t samples = size_t{kWidth} * kHeight * c.samples;
    const std::vector<uint8_t> wide = ThirdFrame(h, c.wide, samples * 2);
    const std::vector<uint8_t> narrow = ThirdFrame(h, c.narrow, samples);
    size_t differing = 0, firstAt = 0;
    for (size_t i = 0; i < samples; ++i) {
      uint16_t v;
      std::memcpy(&v, &wide[i * 2], 2);
      if (narrow[i] != (v >> (bits - 8)) && differing++ == 0) firstAt = i;
    }
    EXPECT_EQ(differing, 0u) << "first at sample " << firstAt << " of a " << bits << "-bit camera";
  }
}

}  // namespace
