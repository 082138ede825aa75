// A known scene through the exports alone: four coloured quadrants, none like another,
// come out in their colours and in their places in every output mode, pulled and
// pushed. Processed images, colour or grey, are stored like bitmaps, bottom row first,
// unless "UpsideDown" is on; raw frames keep the sensor's order, top row first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <kovsim/sim.h>

#include <algorithm>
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
constexpr uint16_t kMono = 0x115C;
constexpr unsigned kOptionRaw = 0x04, kOptionBitDepth = 0x06, kOptionRgb = 0x0C, kOptionUpsideDown = 0x23,
                   kOptionByteOrder = 0x2A;
constexpr int kRaw = -1;

// The region read, one tile of the scene, so that each quadrant is seen once.
constexpr unsigned kWidth = kov::testing::kTileWidth, kHeight = kov::testing::kTileHeight;

// Quadrants as the scene shows them: red top left, green top right, blue bottom left,
// white bottom right.
struct Rgb {
  double r, g, b;
};
constexpr Rgb kRed{1, 0, 0}, kGreen{0, 1, 0}, kBlue{0, 0, 1}, kWhite{1, 1, 1};
Rgb SceneAt(unsigned x, unsigned y) {
  const bool right = x >= kWidth / 2, bottom = y >= kHeight / 2;
  return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
}

struct Mode {
  const char* name;
  uint16_t product;
  int rgb;  // output mode of the "RGB" option, or kRaw
  bool wide;
  bool bgr = false;
  bool upsideDown = false;
};

// A delivered frame and how the mode lays it out.
struct Frame {
  std::vector<uint8_t> bytes;
  unsigned width = 0, height = 0;
};

struct Layout {
  unsigned bytesPerSample, samplesPerPixel, rowPitch;
  bool bottomUp;
  int red, blue;       // sample of a pixel, or of the mosaic's 2 x 2 cell
  const char* mosaic;  // colours of the raw cell in memory order, or null
};

double Sample(const Frame& f, const Layout& l, size_t offset) {
  if (l.bytesPerSample == 1) return f.bytes[offset];
  uint16_t v;
  std::memcpy(&v, &f.bytes[offset], 2);
  return v;
}

// The mean colour of a 16 x 16 window about scene point (x, y).
Rgb MeanAt(const Frame& f, const Layout& l, unsigned x0, unsigned y0) {
  double sum[3] = {}, count[3] = {};
  for (unsigned y = y0 - 8; y < y0 + 8; ++y)
    for (unsigned x = x0 - 8; x < x0 + 8; ++x) {
      const unsigned row = l.bottomUp ? f.height - 1 - y : y;
      const size_t at = size_t{row} * l.rowPitch + size_t{x} * l.samplesPerPixel * l.bytesPerSample;
      if (l.mosaic) {
        const char c = l.mosaic[(y & 1) * 2 + (x & 1)];
        const int ch = c == 'R' ? 0 : c == 'B' ? 2 : 1;
        sum[ch] += Sample(f, l, at);
        ++count[ch];
      } else if (l.samplesPerPixel == 1) {
        for (int ch = 0; ch < 3; ++ch) sum[ch] += Sample(f, l, at), ++count[ch];
      } else {
        sum[0] += Sample(f, l, at + l.red * l.bytesPerSample);
        sum[1] += Sample(f, l, at + l.bytesPerSample);
        sum[2] += Sample(f, l, at + l.blue * l.bytesPerSample);
        for (double& c : count) ++c;
      }
    }
  return {sum[0] / count[0], sum[1] / count[1], sum[2] / count[2]};
}

// Whether a measured colour is the scene's: its lit channels well above its dark ones.
bool LooksLike(const Rgb& seen, const Rgb& want) {
  const double lit[3] = {want.r, want.g, want.b}, got[3] = {seen.r, seen.g, seen.b};
  double dimmestLit = 1e9, brightestDark = 0;
  for (int ch = 0; ch < 3; ++ch) {
    if (lit[ch] > 0)
      dimmestLit = std::min(dimmestLit, got[ch]);
    else
      brightestDark = std::max(brightestDark, got[ch]);
  }
  return dimmestLit > 2 * brightestDark + 8;
}

// The image's layout as the mode promises it.
Layout LayoutOf(const Mode& m, unsigned fourcc, char (&mosaic)[5]) {
  Layout l{.bytesPerSample = m.wide ? 2u : 1u};
  if (m.rgb == kRaw) {
    l.samplesPerPixel = 1;
    l.rowPitch = kWidth * l.bytesPerSample;
    l.bottomUp = false;
    std::memcpy(mosaic, &fourcc, 4);
    if (m.product != kMono) l.mosaic = mosaic;
  } else {
    static constexpr unsigned kSamples[] = {3, 3, 4, 1, 1, 4};
    l.samplesPerPixel = kSamples[m.rgb];
    l.rowPitch = (kWidth * l.samplesPerPixel * l.bytesPerSample + 3) / 4 * 4;
    l.bottomUp = !m.upsideDown;
    l.red = m.bgr ? 2 : 0;
    l.blue = m.bgr ? 0 : 2;
  }
  return l;
}

struct Pushed {
  size_t bytes = 0;  // of one image
  std::mutex mutex;
  std::condition_variable cv;
  int seen = 0;
  Frame frame;
};

// Keeps the third frame: the first ones may have been exposed before the settings held.
void OnPushed(const void* data, const KovalinderFrameInfoV4* info, int, void* ctx) {
  auto* p = static_cast<Pushed*>(ctx);
  if (!data || !info) return;
  std::lock_guard lock(p->mutex);
  if (++p->seen != 3) return;
  p->frame.width = info->width;
  p->frame.height = info->height;
  if (info->width == kWidth && info->height == kHeight)
    p->frame.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + p->bytes);
  p->cv.notify_all();
}

using kov::testing::Handle;

class Scene : public kov::testing::QuadrantSceneTest {};

TEST_F(Scene, EachOutputModeShowsTheQuadrantsInTheirColoursAndPlacesPulledAndPushed) {
  const Mode modes[] = {
      {"rgb24", kColour, 0, false},
      {"rgb48", kColour, 1, true},
      {"rgb32", kColour, 2, false},
      {"rgb64", kColour, 5, true},
      {"rgb24 bgr upside-down", kColour, 0, false, true, true},
      {"gray8", kMono, 3, false},
      {"gray16", kMono, 4, true},
      {"raw8", kColour, kRaw, false},
      {"raw16", kColour, kRaw, true},
      {"raw8 mono", kMono, kRaw, false},
  };
  for (const Mode& m : modes) {
    for (const bool push : {false, true}) {
      SCOPED_TRACE(std::string(m.name) + (push ? " pushed" : " pulled"));
      kovsim::UnplugAll();
      ASSERT_TRUE(kovsim::Plug(0x0547, m.product, kovsim::Port{.bus = 1, .path = {1}}));
      Pushed pushed;
      Handle handle(Kovalinder_Open(nullptr));
      KovalinderHandle h = handle.h;
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(Kovalinder_put_AutoExpoEnable(h, 0), 0);
      ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_ExpoTime(h, 10000)));
      ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_ExpoAGain(h, 100)));
      ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, kWidth, kHeight), 0);
      ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionBitDepth, m.wide ? 1 : 0)));
      if (m.rgb == kRaw)
        ASSERT_EQ(Kovalinder_put_Option(h, kOptionRaw, 1), 0);
      else
        ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionRgb, m.rgb)));
      ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionByteOrder, m.bgr)));
      ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionUpsideDown, m.upsideDown)));
      unsigned fourcc = 0, bits = 0;
      ASSERT_EQ(Kovalinder_get_RawFormat(h, &fourcc, &bits), 0);
      char mosaic[5] = {};
      const Layout l = LayoutOf(m, fourcc, mosaic);
      pushed.bytes = size_t{l.rowPitch} * kHeight;

      Frame frame;
      if (push) {
        ASSERT_EQ(Kovalinder_StartPushModeV4(h, &OnPushed, &pushed, nullptr, nullptr), 0);
        std::unique_lock lock(pushed.mutex);
        ASSERT_TRUE(pushed.cv.wait_for(lock, kov::testing::Patient(std::chrono::seconds(10)),
                                       [&] { return pushed.seen >= 3; }));
        frame = pushed.frame;
      } else {
        ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
        frame.bytes.resize(pushed.bytes);
        KovalinderFrameInfoV4 info{};
        for (int i = 0; i < 3; ++i)
          ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), frame.bytes.data(), 0, 0, 0, &info),
                    0);
        frame.width = info.width;
        frame.height = info.height;
      }
      Kovalinder_Stop(h);
      ASSERT_EQ(frame.width, kWidth);
      ASSERT_EQ(frame.height, kHeight);

      // The quadrants' centres, in the scene's order: top left, top right, bottom left,
      // bottom right.
      const unsigned xs[] = {kWidth / 4, kWidth * 3 / 4}, ys[] = {kHeight / 4, kHeight * 3 / 4};
      double luma[4];
      for (int q = 0; q < 4; ++q) {
        const unsigned x = xs[q & 1], y = ys[q >> 1];
        const Rgb seen = MeanAt(frame, l, x, y);
        luma[q] = seen.g;
        if (m.product == kColour) {
          EXPECT_TRUE(LooksLike(seen, SceneAt(x, y)))
              << "quadrant " << q << " reads " << seen.r << ", " << seen.g << ", " << seen.b;
        }
      }
      // A grey sensor sees blue darkest, then red, green, white.
      if (m.product == kMono) {
        EXPECT_LT(luma[2], luma[0]);
        EXPECT_LT(luma[0], luma[1]);
        EXPECT_LT(luma[1], luma[3]);
      }
    }
  }
}

}  // namespace

// A raw frame handed back to the deBayer with the code that the camera reports comes
// out in the scene's colours, at both depths.
TEST_F(Scene, RawFramesDeBayerIntoTheirColoursWithTheReportedCode) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "raw16" : "raw8");
    kovsim::UnplugAll();
    ASSERT_TRUE(kovsim::Plug(0x0547, kColour, kovsim::Port{.bus = 1, .path = {1}}));
    Handle handle(Kovalinder_Open(nullptr));
    KovalinderHandle h = handle.h;
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(Kovalinder_put_AutoExpoEnable(h, 0), 0);
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_ExpoTime(h, 10000)));
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_ExpoAGain(h, 100)));
    ASSERT_EQ(Kovalinder_put_Roi(h, 0, 0, kWidth, kHeight), 0);
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionBitDepth, wide ? 1 : 0)));
    ASSERT_EQ(Kovalinder_put_Option(h, kOptionRaw, 1), 0);
    unsigned fourcc = 0, bits = 0;
    ASSERT_EQ(Kovalinder_get_RawFormat(h, &fourcc, &bits), 0);

    std::vector<uint8_t> raw(size_t{kWidth} * kHeight * (wide ? 2 : 1));
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    KovalinderFrameInfoV4 info{};
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), raw.data(), 0, 0, 0, &info), 0);
    Kovalinder_Stop(h);
    ASSERT_EQ(info.width, kWidth);
    ASSERT_EQ(info.height, kHeight);

    Frame frame{.width = kWidth, .height = kHeight};
    const Mode rgb24{"rgb24", kColour, 0, false, true};
    char unused[5] = {};
    const Layout l = LayoutOf(rgb24, fourcc, unused);
    frame.bytes.resize(size_t{l.rowPitch} * kHeight);
    ASSERT_EQ(Kovalinder_deBayer(fourcc, int(kWidth), int(kHeight), raw.data(), frame.bytes.data(),
                                 static_cast<unsigned char>(bits)),
              0);
    const unsigned xs[] = {kWidth / 4, kWidth * 3 / 4}, ys[] = {kHeight / 4, kHeight * 3 / 4};
    for (int q = 0; q < 4; ++q) {
      const unsigned x = xs[q & 1], y = ys[q >> 1];
      const Rgb seen = MeanAt(frame, l, x, y);
      EXPECT_TRUE(LooksLike(seen, SceneAt(x, y))) << std::hex << fourcc << std::dec << " quadrant " << q << " reads "
                                                  << seen.r << ", " << seen.g << ", " << seen.b;
    }
  }
}
