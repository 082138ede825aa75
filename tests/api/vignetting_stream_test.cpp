// Vignetting through the exports on a streaming camera at full resolution: each
// corrected pixel is the uncorrected one with its luma scaled by the gain of its
// distance from the centre, the corner pixel included, in 8- and 16-bit output.
#include <gtest/gtest.h>

#include <kovsim/sim.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include "api/exports_fixture.h"
#include "api/one_camera_fixture.h"
#include "kovalinder.h"
#include "test_time.h"

namespace {

constexpr unsigned kOptionBitDepth = 0x06, kOptionRgb = 0x0C;
// The mono camera whose full frame puts its top-left pixel at the rounded half-diagonal.
constexpr uint16_t kMiroBMono = 0x10FF;
constexpr unsigned kWidth = 1920, kHeight = 1080;

class VignettingStream : public kov::testing::QuadrantSceneTest {};

// A frame processed after every setting made so far has reached the pipeline.
std::vector<uint8_t> SettledFrame(KovalinderHandle h, size_t bytes) {
  std::vector<uint8_t> frame(bytes);
  KovalinderFrameInfoV4 info{};
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), frame.data(), 0, 0, 0, &info), 0);
  return frame;
}

// The gain of a radius, and the correction of one pixel, as the correction defines them.
double Gain(int radius, double amount, double midpoint, int rounded) {
  const double t = std::max(radius - midpoint * rounded, 0.0) / rounded;
  const double k = std::cos(amount * t);
  const double k4 = k * k * k * k;
  return amount >= 0 ? 1 / k4 : k4;
}
int Corrected(double v, double f, double red, double green, double blue, double constant, int full) {
  const double out =
      (0.29901792 * f + red) * v + (0.58697404 * f + green) * v + (0.11399476 * f + blue) * v + 18.6304 * f + constant;
  if (out < 0) return 0;
  if (out > full) return full;
  return static_cast<int>(out);
}

TEST_F(VignettingStream, EachPixelIsScaledByTheGainOfItsRadius) {
  struct Case {
    const char* name;
    int rgb;       // output mode
    int wide;      // pixel format of the sensor's depth
    int amount;    // integer scale
    int midpoint;  // integer scale
  };
  const Case cases[] = {
      {"rgb24 brightening", 0, 0, 100, 20},
      {"rgb24 darkening", 0, 0, -100, 0},
      {"rgb24 flat inside the widest midpoint", 0, 0, 60, 100},
      {"rgb48 brightening", 1, 1, 70, 10},
      {"rgb48 darkening", 1, 1, -80, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kovsim::UnplugAll();
    ASSERT_TRUE(kovsim::Plug(kov::testing::kSimVendor, kMiroBMono, kovsim::Port{.bus = 1, .path = {1}}));
    kov::testing::Handle handle(Kovalinder_Open(nullptr));
    const KovalinderHandle h = handle.h;
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Kovalinder_put_AutoExpoEnable(h, 0), 0);
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_ExpoTime(h, 10000)));
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_ExpoAGain(h, 100)));
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionBitDepth, c.wide)));
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionRgb, c.rgb)));
    unsigned fourcc = 0, bits = 0;
    ASSERT_EQ(Kovalinder_get_RawFormat(h, &fourcc, &bits), 0);
    const int full = c.wide ? (1 << bits) - 1 : 255;
    const size_t sampleBytes = c.wide ? 2 : 1;
    const size_t bytes = size_t{kWidth} * kHeight * 3 * sampleBytes;  // rows need no padding

    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    const std::vector<uint8_t> plain = SettledFrame(h, bytes);
    ASSERT_EQ(Kovalinder_put_VignetAmountInt(h, c.amount), 0);
    ASSERT_EQ(Kovalinder_put_VignetMidPointInt(h, c.midpoint), 0);
    ASSERT_EQ(Kovalinder_put_VignetEnable(h, 1), 0);
    ASSERT_EQ(Kovalinder_Flush(h) >= 0, true);
    const std::vector<uint8_t> corrected = SettledFrame(h, bytes);
    Kovalinder_Stop(h);

    const double amount = c.amount * std::numbers::pi / 180 * 0.6, midpoint = c.midpoint * 0.0025;
    const int rounded = static_cast<int>(std::sqrt(kWidth * 0.5 * kWidth * 0.5 + kHeight * 0.5 * kHeight * 0.5) + 0.5);
    ASSERT_EQ(rounded, 1101);
    auto sample = [&](const std::vector<uint8_t>& frame, size_t i) {
      if (!c.wide) return int{frame[i]};
      uint16_t v;
      std::memcpy(&v, &frame[i * 2], 2);
      return int{v};
    };
    size_t off = 0, changed = 0, firstAt = 0;
    int maxRadius = 0;
    for (unsigned row = 0; row < kHeight; ++row)
      for (unsigned col = 0; col < kWidth; ++col) {
        const int dx = int{kWidth / 2} - int(col), dy = int{kHeight / 2} - int(row);
        const int radius = static_cast<int>(std::sqrt(double(dx * dx + dy * dy)));
        maxRadius = std::max(maxRadius, radius);
        const double f = Gain(radius, amount, midpoint, rounded);
        const size_t at = (size_t{row} * kWidth + col) * 3;
        const double v = sample(plain, at);  // a grey pixel: three equal samples
        const int expect[3] = {Corrected(v, f, -0.29895, -0.58701, 0.88595, -18.635, full),
                               Corrected(v, f, -0.299, 0.41304, -0.11403, -18.639, full),
                               Corrected(v, f, 0.70096, -0.58701, -0.11395, -18.634, full)};
        for (int k = 0; k < 3; ++k) {
          const int got = sample(corrected, at + k);
          if (got != sample(plain, at + k)) ++changed;
          // Cosines of another library may differ in the last bit, and truncation
          // turns that into one step at most.
          if (std::abs(got - expect[k]) > 1 && off++ == 0) firstAt = at + k;
        }
      }
    EXPECT_EQ(maxRadius, rounded) << "the corner lies at the rounded half-diagonal";
    EXPECT_GT(changed, 0u);
    EXPECT_EQ(off, 0u) << "first at sample " << firstAt << " (row " << firstAt / 3 / kWidth << ", column "
                       << firstAt / 3 % kWidth << "): " << sample(corrected, firstAt) << " from "
                       << sample(plain, firstAt);
  }
}

// The integer setters clamp on the stored scales, radians within [-100, 100] and a
// midpoint within [0, 0.25], and the getters read the stored values back.
TEST_F(VignettingStream, IntegerSettersClampTheStoredValues) {
  ASSERT_TRUE(kovsim::Plug(kov::testing::kSimVendor, kMiroBMono, kovsim::Port{.bus = 1, .path = {1}}));
  kov::testing::Handle handle(Kovalinder_Open(nullptr));
  const KovalinderHandle h = handle.h;
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
  struct Case {
    bool amount;
    int put, get;
  };
  const Case cases[] = {
      {true, 50, 50},  {true, -100, -100}, {true, 10000, 9549}, {true, -10000, -9549},
      {false, 40, 40}, {false, 150, 100},  {false, -10, 0},     {false, 100, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.amount ? "amount " : "midpoint ") << c.put);
    int got = 12345;
    if (c.amount) {
      ASSERT_EQ(Kovalinder_put_VignetAmountInt(h, c.put), 0);
      ASSERT_EQ(Kovalinder_get_VignetAmountInt(h, &got), 0);
    } else {
      ASSERT_EQ(Kovalinder_put_VignetMidPointInt(h, c.put), 0);
      ASSERT_EQ(Kovalinder_get_VignetMidPointInt(h, &got), 0);
    }
    EXPECT_NEAR(got, c.get, 1) << "up to truncation";
  }
  Kovalinder_Stop(h);
}

}  // namespace
