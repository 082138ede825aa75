// The application's image hooks and the processing stages through the exports alone:
// the process hook and the demosaic callback on streamed and still frames of colour and
// mono cameras, the histogram callback's planes and flags, software binning of raw
// frames, and pseudo colour, the negative, the level range, hue and saturation and the
// demosaic method of processed frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <kovsim/sim.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "api/exports_fixture.h"
#include "base/image_view.h"
#include "imaging/demosaic.h"
#include "imaging/demosaic_ahd.h"
#include "imaging/hot_pixels.h"
#include "imaging/unsharp.h"
#include "kovalinder.h"
#include "test_time.h"

namespace {

using kov::ImageView;
using kov::testing::Handle;

constexpr uint16_t kColour = 0x115A, kMono = 0x115C;
constexpr unsigned kOptionRaw = 0x04, kOptionBitDepth = 0x06, kOptionRgb = 0x0C, kOptionDigitalBinning = 0x17,
                   kOptionByteOrder = 0x2A, kOptionPseudoEnable = 0x65, kOptionDemosaicVideo = 0x13,
                   kOptionPseudoStart = 0x63, kOptionPseudoEnd = 0x64;
constexpr unsigned kYYYY = 0x59595959;
constexpr unsigned kWidth = 250, kHeight = 98;  // a region neither side of which is a multiple of 4

unsigned Pitch(unsigned width, unsigned spp) { return (width * spp + 3) / 4 * 4; }

// What the hooks saw, in order.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> order;  // "p68", "p70", "d"
  std::vector<unsigned> processFourcc, demosaicFourcc, processStill;
  std::vector<int> processWidth, processHeight, demosaicWidth, demosaicHeight, demosaicBits;
  int spp = 3;
  uint8_t fill = 77;
};

int OnProcess(int stage, unsigned still, unsigned fourcc, int width, int height, const void*, int, void* ctx) {
  auto* s = static_cast<Seen*>(ctx);
  std::lock_guard lock(s->mutex);
  s->order.push_back("p" + std::to_string(stage));
  s->processFourcc.push_back(fourcc);
  s->processStill.push_back(still);
  s->processWidth.push_back(width);
  s->processHeight.push_back(height);
  return 0;
}

// Fills samples 0..2 of every pixel with one value, 8-bit output.
int OnDemosaic(unsigned fourcc, int width, int height, const void*, void* dst, int bitDepth, void* ctx) {
  auto* s = static_cast<Seen*>(ctx);
  {
    std::lock_guard lock(s->mutex);
    s->order.push_back("d");
    s->demosaicFourcc.push_back(fourcc);
    s->demosaicWidth.push_back(width);
    s->demosaicHeight.push_back(height);
    s->demosaicBits.push_back(bitDepth);
  }
  auto* out = static_cast<uint8_t*>(dst);
  const unsigned pitch = Pitch(static_cast<unsigned>(width), static_cast<unsigned>(s->spp));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < std::min(s->spp, 3); ++k) out[size_t(y) * pitch + size_t(x) * s->spp + k] = s->fill;
  return 0;
}

KovalinderHandle OpenCamera(Handle& handle, uint16_t product) {
  kovsim::UnplugAll();
  if (!kovsim::Plug(0x0547, product, kovsim::Port{.bus = 1, .path = {1}})) return nullptr;
  handle.h = Kovalinder_Open(nullptr);
  KovalinderHandle h = handle.h;
  if (h == nullptr) return nullptr;
  Kovalinder_put_AutoExpoEnable(h, 0);
  Kovalinder_put_ExpoTime(h, 10000);
  Kovalinder_put_ExpoAGain(h, 100);
  if (Kovalinder_put_Roi(h, 0, 0, kWidth, kHeight) != 0) return nullptr;
  return h;
}

class ImageHooks : public kov::testing::QuadrantSceneTest {};

// A demosaic callback takes the first write of every streamed frame over, for a colour
// camera (with the mosaic's code) and a mono one (with YYYY); the process hook comes
// first with stage 68 and YYYY, and the frame pulled is what the callback wrote.
TEST_F(ImageHooks, DemosaicCallbackWritesEveryStreamedFrameAfterTheProcessHook) {
  for (const uint16_t product : {kColour, kMono}) {
    SCOPED_TRACE(product == kColour ? "colour" : "mono");
    Handle handle(nullptr);
    KovalinderHandle h = OpenCamera(handle, product);
    ASSERT_NE(h, nullptr);
    Seen seen;
    ASSERT_EQ(Kovalinder_put_Process(h, &OnProcess, &seen), 0);
    ASSERT_EQ(Kovalinder_put_Demosaic(h, &OnDemosaic, &seen), 0);
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    const unsigned pitch = Pitch(kWidth, 3);
    std::vector<uint8_t> image(size_t(pitch) * kHeight, 0);
    KovalinderFrameInfoV4 info{};
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), image.data(), 0, 24, 0, &info), 0);
    Kovalinder_Stop(h);
    ASSERT_EQ(info.width, kWidth);
    ASSERT_EQ(info.height, kHeight);
    for (unsigned y = 0; y < kHeight; ++y)
      for (unsigned x = 0; x < kWidth * 3; ++x)
        ASSERT_EQ(image[size_t(y) * pitch + x], 77) << "row " << y << " sample " << x;

    std::lock_guard lock(seen.mutex);
    ASSERT_GE(seen.demosaicFourcc.size(), 3u);
    // The body announces stages of its own; the one just before each demosaic call is
    // stage 68, with the video frame's still flag 0.
    size_t hooks = 0;
    for (size_t i = 0; i < seen.order.size(); ++i) {
      if (seen.order[i] != "d") {
        EXPECT_EQ(seen.processFourcc[hooks], kYYYY);
        EXPECT_EQ(seen.processStill[hooks], 0u);
        EXPECT_EQ(seen.processWidth[hooks], int(kWidth));
        EXPECT_EQ(seen.processHeight[hooks], int(kHeight));
        ++hooks;
        continue;
      }
      ASSERT_GT(i, 0u);
      EXPECT_EQ(seen.order[i - 1], "p68") << i;
    }
    for (int w : seen.demosaicWidth) EXPECT_EQ(w, int(kWidth));
    for (int v : seen.demosaicHeight) EXPECT_EQ(v, int(kHeight));
    for (int b : seen.demosaicBits) EXPECT_EQ(b, 8);
    for (unsigned f : seen.demosaicFourcc) {
      if (product == kMono)
        EXPECT_EQ(f, kYYYY);
      else
        EXPECT_TRUE(f == 0x47524247 || f == 0x42474752 || f == 0x52474742 || f == 0x47425247) << std::hex << f;
    }
  }
}

// A still is announced with the process hook's stage 70 (still 1, YYYY), and its
// demosaic stage 68 follows with still 1.
TEST_F(ImageHooks, StillIsAnnouncedWithStage70BeforeItsDemosaic) {
  Handle handle(nullptr);
  KovalinderHandle h = OpenCamera(handle, kColour);
  ASSERT_NE(h, nullptr);
  Seen seen;
  // Video frames keep coming unpulled (only the newest waits), so a back is free for
  // the still however slow the machine.
  ASSERT_EQ(Kovalinder_put_RealTime(h, 1), 0);
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
  int fullWidth = 0, fullHeight = 0;
  ASSERT_EQ(Kovalinder_get_Resolution(h, 0, &fullWidth, &fullHeight), 0);
  std::vector<uint8_t> image(size_t(Pitch(unsigned(fullWidth), 3)) * unsigned(fullHeight), 0);
  KovalinderFrameInfoV4 info{};
  ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), image.data(), 0, 24, 0, &info), 0);
  ASSERT_EQ(Kovalinder_put_Process(h, &OnProcess, &seen), 0);
  ASSERT_EQ(Kovalinder_Snap(h, 0), 0);
  ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(10000), image.data(), 1, 24, 0, &info), 0);
  Kovalinder_Stop(h);
  std::lock_guard lock(seen.mutex);
  // Video frames come before and after, and they too pass stage 70 (with still 0) on
  // their way through the raw corrections; find the still's entry and its demosaic.
  bool found = false;
  for (size_t i = 0; i < seen.order.size(); ++i) {
    if (seen.order[i] != "p70" || seen.processStill[i] != 1u) continue;
    found = true;
    EXPECT_EQ(seen.processFourcc[i], kYYYY);
    EXPECT_EQ(seen.processWidth[i], int(info.width));
    EXPECT_EQ(seen.processHeight[i], int(info.height));
    size_t j = i + 1;
    while (j < seen.order.size() && !(seen.order[j] == "p68" && seen.processStill[j] == 1u)) ++j;
    EXPECT_LT(j, seen.order.size()) << "no stage 68 with still 1 after the still's stage 70";
  }
  EXPECT_TRUE(found);
}

struct Histograms {
  std::mutex mutex;
  std::vector<unsigned> flags;
  std::vector<std::vector<uint64_t>> planeSums;
};

void OnHistogram(const unsigned* hist, unsigned flags, void* ctx) {
  auto* s = static_cast<Histograms*>(ctx);
  const unsigned bins = 1u << (flags & 0xFF);
  const unsigned planes = (flags & 0x8000) ? 1 : 3;
  std::vector<uint64_t> sums;
  for (unsigned p = 0; p < planes; ++p)
    sums.push_back(std::accumulate(hist + p * bins, hist + (p + 1) * bins, uint64_t{0}));
  std::lock_guard lock(s->mutex);
  s->flags.push_back(flags);
  s->planeSums.push_back(sums);
}

// Colour frames give three planes with the bit depth in the flags, mono frames one plane
// with 0x8000; every plane counts each pixel of the region once, at 8 bits and at the
// sensor's full depth.
TEST_F(ImageHooks, HistogramCountsEveryPixelOncePerPlane) {
  struct Case {
    uint16_t product;
    int wide;
    bool chrome;  // a colour camera switched to monochrome output
  };
  for (const Case c : {Case{kColour, 0, false}, Case{kColour, 1, false}, Case{kMono, 0, false}, Case{kMono, 1, false},
                       Case{kColour, 0, true}}) {
    SCOPED_TRACE(std::string(c.product == kColour ? "colour" : "mono") + (c.wide ? " wide" : " 8 bits") +
                 (c.chrome ? " chrome" : ""));
    Handle handle(nullptr);
    KovalinderHandle h = OpenCamera(handle, c.product);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionBitDepth, c.wide)));
    if (c.chrome) {
      ASSERT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Chrome(h, 1)));
    }
    Histograms got;
    ASSERT_EQ(Kovalinder_GetHistogramV2(h, &OnHistogram, &got), 0);
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    std::vector<uint8_t> image(size_t(Pitch(kWidth, 3)) * kHeight);
    KovalinderFrameInfoV4 info{};
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), image.data(), 0, 24, 0, &info), 0);
    unsigned fourcc = 0, bits = 0;
    ASSERT_EQ(Kovalinder_get_RawFormat(h, &fourcc, &bits), 0);
    Kovalinder_Stop(h);
    std::lock_guard lock(got.mutex);
    ASSERT_FALSE(got.flags.empty());
    const unsigned flags = got.flags.back();
    const bool grey = c.product == kMono || c.chrome;
    EXPECT_EQ(flags, (grey ? 0x8000u : 0u) | (c.wide ? bits : 8u)) << std::hex << flags;
    for (uint64_t sum : got.planeSums.back()) EXPECT_EQ(sum, uint64_t{kWidth} * kHeight);
  }
}

// A histogram asked for once comes once: a later stream, over a pipeline made anew for
// another depth, region or thread setting, does not call it again.
TEST_F(ImageHooks, OneHistogramComesOnceAcrossNewPipelines) {
  Handle handle(nullptr);
  KovalinderHandle h = OpenCamera(handle, kColour);
  ASSERT_NE(h, nullptr);
  std::atomic<int> calls{0};
  const auto onHistogram = [](const float*, const float*, const float*, const float*, void* ctx) {
    ++*static_cast<std::atomic<int>*>(ctx);
  };
  std::vector<uint8_t> image(size_t(Pitch(kWidth, 3)) * kHeight);
  KovalinderFrameInfoV4 info{};
  const auto pull = [&](int frames) {
    for (int i = 0; i < frames; ++i)
      ASSERT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), image.data(), 0, 24, 0, &info), 0);
  };
  ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
  ASSERT_EQ(Kovalinder_GetHistogram(h, onHistogram, &calls), 0);
  pull(3);
  Kovalinder_Stop(h);
  ASSERT_EQ(calls.load(), 1);
  constexpr unsigned kOptionMultiThread = 0x16;
  const struct {
    const char* name;
    std::function<KovalinderStatus()> change;
  } changes[] = {
      {"depth", [&] { return Kovalinder_put_Option(h, kOptionBitDepth, 1); }},
      {"region", [&] { return Kovalinder_put_Roi(h, 0, 0, kWidth / 2 * 2 - 20, kHeight); }},
      {"threads", [&] { return Kovalinder_put_Option(h, kOptionMultiThread, 0); }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(KOVALINDER_SUCCEEDED(c.change()));
    ASSERT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    pull(3);
    Kovalinder_Stop(h);
    EXPECT_EQ(calls.load(), 1);
  }
}

// Raw frames binned by 2 in software, at 8 bits and at the sensor's depth: the size
// halves (rounded down to even); a uniform area keeps its level with the average,
// saturates at the format's largest value with the sum and wraps in its storage with
// the plain sum.
TEST_F(ImageHooks, SoftwareBinningOfRawFramesAveragesSaturatesOrWraps) {
  struct Grabbed {
    unsigned width = 0, height = 0, bits = 0;
    std::vector<uint16_t> samples;
  };
  auto grab = [](uint16_t product, bool wide, int binning) {
    Grabbed g;
    Handle handle(nullptr);
    KovalinderHandle h = OpenCamera(handle, product);
    if (!h) return g;
    EXPECT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionBitDepth, wide ? 1 : 0)));
    EXPECT_EQ(Kovalinder_put_Option(h, kOptionRaw, 1), 0);
    EXPECT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionDigitalBinning, binning)));
    unsigned fourcc = 0;
    EXPECT_EQ(Kovalinder_get_RawFormat(h, &fourcc, &g.bits), 0);
    EXPECT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    const unsigned bytes = wide ? 2 : 1;
    std::vector<uint8_t> image(size_t(kWidth) * kHeight * bytes, 0);
    KovalinderFrameInfoV4 info{};
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), image.data(), 0, 8, 0, &info), 0);
    Kovalinder_Stop(h);
    g.width = info.width;
    g.height = info.height;
    for (size_t i = 0; i < image.size(); i += bytes)
      g.samples.push_back(wide ? uint16_t(image[i] | image[i + 1] << 8) : image[i]);
    return g;
  };
  for (const uint16_t product : {kColour, kMono})
    for (const bool wide : {false, true}) {
      SCOPED_TRACE(std::string(product == kColour ? "colour" : "mono") + (wide ? " wide" : " 8 bits"));
      const Grabbed full = grab(product, wide, 1), avg = grab(product, wide, 0x82), sum = grab(product, wide, 0x02),
                    plain = grab(product, wide, 0x42);
      ASSERT_EQ(full.width, kWidth);
      ASSERT_EQ(full.height, kHeight);
      const unsigned bw = (kWidth / 2) & ~1u, bh = (kHeight / 2) & ~1u;  // 124 x 48
      for (const Grabbed* g : {&avg, &sum, &plain}) {
        EXPECT_EQ(g->width, bw);
        EXPECT_EQ(g->height, bh);
      }
      const unsigned top = (1u << full.bits) - 1, storage = wide ? 0xFFFF : 0xFF;
      // Sites well inside the top-left quadrant, of both parities.
      for (unsigned y = 10; y < 12; ++y)
        for (unsigned x = 10; x < 12; ++x) {
          const unsigned v = full.samples[size_t(y * 2 - y % 2) * kWidth + (x * 2 - x % 2)];
          EXPECT_EQ(avg.samples[size_t(y) * bw + x], v) << x << "," << y;
          EXPECT_EQ(sum.samples[size_t(y) * bw + x], std::min(4 * v, top)) << x << "," << y;
          EXPECT_EQ(plain.samples[size_t(y) * bw + x], (4 * v) & storage) << x << "," << y;
        }
    }
}

// One processed frame of the colour camera's region, after the settings took hold.
std::vector<uint16_t> Processed(uint16_t product, bool wide, const std::function<void(KovalinderHandle)>& set,
                                unsigned* depth = nullptr) {
  Handle handle(nullptr);
  KovalinderHandle h = OpenCamera(handle, product);
  std::vector<uint16_t> samples;
  if (!h) return samples;
  EXPECT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionBitDepth, wide ? 1 : 0)));
  if (wide) {
    EXPECT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionRgb, 1)));
  }
  set(h);
  unsigned fourcc = 0;
  if (depth) {
    EXPECT_EQ(Kovalinder_get_RawFormat(h, &fourcc, depth), 0);
  }
  EXPECT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
  const unsigned bytesPerSample = wide ? 2 : 1;
  const size_t pitch = (size_t{kWidth} * 3 * bytesPerSample + 3) / 4 * 4;
  std::vector<uint8_t> image(pitch * kHeight, 0);
  KovalinderFrameInfoV4 info{};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), image.data(), 0, wide ? 48 : 24, 0, &info),
              0);
  Kovalinder_Stop(h);
  for (unsigned y = 0; y < kHeight; ++y)
    for (unsigned x = 0; x < kWidth * 3; ++x) {
      const uint8_t* p = image.data() + y * pitch + x * bytesPerSample;
      samples.push_back(wide ? uint16_t(p[0] | p[1] << 8) : p[0]);
    }
  return samples;
}

// Pseudo colour "Red" gives each pixel (luma, 0, 0), the luma index taken as the
// truncated sum of the channel weights; the negative turns s into max - s, at 8 bits
// and in rgb48 at the sensor's depth.
TEST_F(ImageHooks, PseudoColourAndNegativeOfStreamedFrames) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "pseudo rgb48" : "pseudo rgb24");
    unsigned depth = 8;
    const auto plain = Processed(
        kColour, wide, [](KovalinderHandle) {}, &depth);
    ASSERT_EQ(plain.size(), size_t{kWidth} * kHeight * 3);
    const auto red = Processed(
        kColour, wide, [](KovalinderHandle h) { EXPECT_EQ(Kovalinder_put_Option(h, kOptionPseudoEnable, 24), 0); });
    ASSERT_EQ(red.size(), plain.size());
    const int max = wide ? (1 << depth) - 1 : 255;
    for (size_t i = 0; i < plain.size(); i += 3) {
      const int luma = static_cast<int>(0.299 * plain[i] + 0.587 * plain[i + 1] + 0.114 * plain[i + 2]);
      ASSERT_EQ(red[i], std::min(luma, max)) << "pixel " << i / 3;
      ASSERT_EQ(red[i + 1], 0) << "pixel " << i / 3;
      ASSERT_EQ(red[i + 2], 0) << "pixel " << i / 3;
    }
  }
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "rgb48" : "rgb24");
    unsigned depth = 8;
    const auto base = Processed(
        kColour, wide, [](KovalinderHandle) {}, &depth);
    const auto negative =
        Processed(kColour, wide, [](KovalinderHandle h) { EXPECT_EQ(Kovalinder_put_Negative(h, 1), 0); });
    ASSERT_EQ(negative.size(), base.size());
    const int max = wide ? (1 << depth) - 1 : 255;
    for (size_t i = 0; i < base.size(); ++i) ASSERT_EQ(negative[i], max - base[i]) << "sample " << i;
  }
}

// Level entries 0, 1 and 2 act on output samples 0, 1 and 2, in RGB and in BGR order:
// a high end of 128 in entry 0 doubles sample 0 and leaves the others.
TEST_F(ImageHooks, LevelRangeEntriesActOnOutputSamplesInEitherByteOrder) {
  for (const bool wide : {false, true})
    for (const int bgr : {0, 1}) {
      SCOPED_TRACE(std::string(bgr ? "bgr" : "rgb") + (wide ? " rgb48" : " rgb24"));
      auto order = [bgr](KovalinderHandle h) {
        EXPECT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionByteOrder, bgr)));
      };
      unsigned depth = 8;
      const auto plain = Processed(kColour, wide, order, &depth);
      const auto levels = Processed(kColour, wide, [&](KovalinderHandle h) {
        order(h);
        unsigned short low[4] = {0, 0, 0, 0}, high[4] = {128, 255, 255, 255};
        EXPECT_EQ(Kovalinder_put_LevelRange(h, low, high), 0);
      });
      ASSERT_EQ(levels.size(), plain.size());
      const int max = wide ? (1 << depth) - 1 : 255;
      for (size_t i = 0; i < plain.size(); ++i) {
        const int expected = i % 3 == 0 ? std::min(plain[i] * 255 / 128, max) : plain[i];
        ASSERT_EQ(levels[i], expected) << "sample " << i;
      }
    }
}

// Writes a busy scene (a slope, stripes and speckles in each channel) as a PPM file.
std::string WriteBusyScene() {
  const std::string path = ::testing::TempDir() + std::to_string(::getpid()) + "-busy.ppm";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "";
  std::fprintf(f, "P6\n%u %u\n255\n", kov::testing::kTileWidth, kov::testing::kTileHeight);
  uint32_t noise = 12345;
  for (unsigned y = 0; y < kov::testing::kTileHeight; ++y)
    for (unsigned x = 0; x < kov::testing::kTileWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const uint8_t px[3] = {static_cast<uint8_t>((x + y) % 256), static_cast<uint8_t>((x / 7 + y / 5) % 2 ? 230 : 20),
                             static_cast<uint8_t>(noise >> 24)};
      std::fwrite(px, 1, 3, f);
    }
  std::fclose(f);
  return path;
}

// The raw mosaic of the region, at 8 bits or at the sensor's depth, and its code.
template <class T>
std::vector<T> RawMosaic(uint8_t* bayer, unsigned* bits) {
  std::vector<T> raw;
  Handle handle(nullptr);
  KovalinderHandle h = OpenCamera(handle, kColour);
  if (!h) return raw;
  EXPECT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionBitDepth, sizeof(T) == 2 ? 1 : 0)));
  EXPECT_EQ(Kovalinder_put_Option(h, kOptionRaw, 1), 0);
  unsigned fourcc = 0;
  EXPECT_EQ(Kovalinder_get_RawFormat(h, &fourcc, bits), 0);
  *bayer = 4;
  for (uint8_t code = 0; code < 4; ++code)
    if (kov::imaging::DemosaicHookFourCC(code) == fourcc) *bayer = code;
  EXPECT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
  raw.resize(size_t{kWidth} * kHeight);
  KovalinderFrameInfoV4 info{};
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), raw.data(), 0, 8, 0, &info), 0);
  Kovalinder_Stop(h);
  return raw;
}

// Each processed frame equals the chosen method run on the raw mosaic of the same scene,
// stored bottom-up in R, G, B order.
template <class T>
void ExpectFramesDemosaicedByEachMethod() {
  uint8_t bayer = 4;
  unsigned bits = 8;
  const std::vector<T> raw = RawMosaic<T>(&bayer, &bits);
  ASSERT_LT(bayer, 4);
  ASSERT_EQ(raw.size(), size_t{kWidth} * kHeight);
  const kov::imaging::ColorIndex table = kov::imaging::MakeColorIndex(false);
  const ImageView<const T> src(raw.data(), kWidth, kHeight);
  kov::imaging::AhdWorkspace<T> workspace(kWidth, kHeight);
  const ptrdiff_t pitch = kov::imaging::OutputStride<T>(kWidth, 3);
  std::vector<T> bilinear;
  for (int method = 0; method <= 4; ++method) {
    SCOPED_TRACE(method);
    std::vector<T> expected(size_t(pitch) * kHeight, 0);
    const kov::imaging::DemosaicOutput<T> dst{ImageView<T>(expected.data(), kWidth, kHeight, 3, pitch), false,
                                              int(bits)};
    switch (method) {
      case 1: kov::imaging::DemosaicVng<T>(bayer, table, src, dst); break;
      case 2: kov::imaging::DemosaicPpg<T>(bayer, table, src, dst); break;
      case 3: ASSERT_TRUE(kov::imaging::DemosaicAhd<T>(bayer, table, src, dst, workspace)); break;
      default: kov::imaging::DemosaicBilinear<T>(bayer, table, src, dst); break;
    }
    // The scene tells the methods apart.
    if (method == 0) bilinear = expected;
    if (method >= 1 && method <= 3) {
      EXPECT_NE(expected, bilinear);
    }
    const auto got = Processed(kColour, sizeof(T) == 2, [method](KovalinderHandle h) {
      EXPECT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionDemosaicVideo, method)));
    });
    ASSERT_EQ(got.size(), size_t{kWidth} * kHeight * 3);
    for (unsigned y = 0; y < kHeight; ++y)
      for (unsigned x = 0; x < kWidth * 3; ++x)
        ASSERT_EQ(got[size_t(y) * kWidth * 3 + x], expected[size_t(y) * pitch + x]) << "row " << y << " sample " << x;
  }
}

// The video demosaic method reaches the frames, in rgb24 from 8-bit mosaics and in rgb48
// from mosaics of the sensor's depth.
TEST_F(ImageHooks, VideoFramesAreDemosaicedByTheChosenMethod) {
  const std::string busy = WriteBusyScene();
  ASSERT_FALSE(busy.empty());
  setenv("KOVALINDER_SIM_SCENE", busy.c_str(), 1);
  {
    SCOPED_TRACE("rgb24");
    ExpectFramesDemosaicedByEachMethod<uint8_t>();
  }
  {
    SCOPED_TRACE("rgb48");
    ExpectFramesDemosaicedByEachMethod<uint16_t>();
  }
  unsetenv("KOVALINDER_SIM_SCENE");
  std::remove(busy.c_str());
}

// The hue/saturation matrix as fixed point, row-major, from hue in degrees and
// saturation (128 neutral).
std::array<int64_t, 9> HsbFixed(int hue, int saturation) {
  const double h = hue * 3.14159265358979323846 / 180, sat = saturation / 128.0;
  const double u = sat * std::cos(h), w = sat * std::sin(h);
  const double m[9] = {
      0.299 + 0.701 * u + 0.16774 * w,  0.587 - 0.587 * u + 0.329309 * w, 0.114 - 0.114 * u - 0.497049 * w,
      0.299 - 0.299 * u - 0.328113 * w, 0.587 + 0.413 * u + 0.035467 * w, 0.114 - 0.114 * u + 0.292646 * w,
      0.299 - 0.299 * u + 1.249547 * w, 0.587 - 0.587 * u - 1.046339 * w, 0.114 + 0.886 * u - 0.203207 * w};
  std::array<int64_t, 9> p{};
  for (int i = 0; i < 9; ++i) p[i] = static_cast<int64_t>(m[i] * 16384);
  return p;
}

// Hue and saturation act on each pixel as the fixed-point matrix, red, green and blue
// wherever the byte order puts them; a gradient between two given colours is indexed by
// the pixel's luma, and with only one colour given pseudo colour stays off.
TEST_F(ImageHooks, HueSaturationAndCustomGradientOfStreamedFrames) {
  for (const int bgr : {0, 1}) {
    SCOPED_TRACE(bgr ? "bgr" : "rgb");
    auto order = [bgr](KovalinderHandle h) {
      EXPECT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionByteOrder, bgr)));
    };
    const int red = bgr ? 2 : 0, blue = 2 - red;
    const auto plain = Processed(kColour, false, order);
    ASSERT_EQ(plain.size(), size_t{kWidth} * kHeight * 3);
    for (const auto& [hue, saturation] : {std::pair{90, 128}, std::pair{0, 200}, std::pair{-150, 60}}) {
      SCOPED_TRACE(::testing::Message() << "hue " << hue << " saturation " << saturation);
      const auto got = Processed(kColour, false, [&, hue = hue, saturation = saturation](KovalinderHandle h) {
        order(h);
        EXPECT_EQ(Kovalinder_put_Hue(h, hue), 0);
        EXPECT_EQ(Kovalinder_put_Saturation(h, saturation), 0);
      });
      ASSERT_EQ(got.size(), plain.size());
      const auto p = HsbFixed(hue, saturation);
      for (size_t i = 0; i < plain.size(); i += 3) {
        const int64_t in[3] = {plain[i + red], plain[i + 1], plain[i + blue]};
        const int at[3] = {red, 1, blue};
        for (int r = 0; r < 3; ++r) {
          const int64_t v = (p[3 * r] * in[0] + p[3 * r + 1] * in[1] + p[3 * r + 2] * in[2]) >> 14;
          ASSERT_EQ(got[i + at[r]], std::clamp<int64_t>(v, 0, 255)) << "pixel " << i / 3 << " channel " << r;
        }
      }
    }
    const auto gradient = Processed(kColour, false, [&](KovalinderHandle h) {
      order(h);
      EXPECT_EQ(Kovalinder_put_Option(h, kOptionPseudoStart, 0x302010), 0);
      EXPECT_EQ(Kovalinder_put_Option(h, kOptionPseudoEnd, 0x0080F0), 0);
      EXPECT_EQ(Kovalinder_put_Option(h, kOptionPseudoEnable, -1), 0);
    });
    ASSERT_EQ(gradient.size(), plain.size());
    const double start[3] = {0x10, 0x20, 0x30}, end[3] = {0xF0, 0x80, 0x00};
    for (size_t i = 0; i < plain.size(); i += 3) {
      const int luma = static_cast<int>(0.299 * plain[i + red] + 0.587 * plain[i + 1] + 0.114 * plain[i + blue]);
      const double t = std::min(luma, 255) / 255.0;
      const int at[3] = {red, 1, blue};
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(gradient[i + at[c]], std::lround(((1 - t) * start[c] / 255 + t * end[c] / 255) * 255))
            << "pixel " << i / 3 << " channel " << c;
    }
    const auto half = Processed(kColour, false, [&](KovalinderHandle h) {
      order(h);
      EXPECT_EQ(Kovalinder_put_Option(h, kOptionPseudoStart, 0x302010), 0);
      EXPECT_EQ(Kovalinder_put_Option(h, kOptionPseudoEnable, -1), 0);
    });
    EXPECT_EQ(half, plain);
  }
}

// Sharpening reaches the frames: each processed frame equals the unsharp mask with the
// strength, radius and threshold set, run on the same frame unsharpened, in rgb24 and,
// for the mono camera, gray8.
TEST_F(ImageHooks, SharpeningOfStreamedFramesUsesTheSetStrengthRadiusAndThreshold) {
  const std::string busy = WriteBusyScene();
  ASSERT_FALSE(busy.empty());
  setenv("KOVALINDER_SIM_SCENE", busy.c_str(), 1);
  for (const uint16_t product : {kColour, kMono}) {
    SCOPED_TRACE(product == kColour ? "colour" : "mono");
    const bool grey = product == kMono;
    auto grab = [&](bool sharpen) {
      Handle handle(nullptr);
      KovalinderHandle h = OpenCamera(handle, product);
      std::vector<uint8_t> image;
      if (!h) return image;
      if (grey) {
        EXPECT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionRgb, 3)));
      }
      if (sharpen) {
        EXPECT_EQ(Kovalinder_put_Int(h, "SharpenStrength", 150), 0);
        EXPECT_EQ(Kovalinder_put_Int(h, "SharpenRadius", 3), 0);
        EXPECT_EQ(Kovalinder_put_Int(h, "SharpenThreshold", 4), 0);
      }
      EXPECT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
      image.assign(size_t(Pitch(kWidth, grey ? 1 : 3)) * kHeight, 0);
      KovalinderFrameInfoV4 info{};
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), image.data(), 0, grey ? 8 : 24, 0, &info), 0);
      Kovalinder_Stop(h);
      return image;
    };
    std::vector<uint8_t> expected = grab(false);
    const std::vector<uint8_t> plain = expected;
    const std::vector<uint8_t> got = grab(true);
    ASSERT_EQ(got.size(), expected.size());
    const int spp = grey ? 1 : 3;
    kov::imaging::UnsharpWorkspace<uint8_t> workspace(kWidth, spp);
    ASSERT_TRUE(kov::imaging::UnsharpMask<uint8_t>(
        {.strength = 150, .radius = 3, .threshold = 4, .grey = grey, .bitDepth = 8},
        ImageView<uint8_t>(expected.data(), kWidth, kHeight, spp, Pitch(kWidth, spp)), workspace));
    // Row padding is not the stage's: compare the pixels.
    const size_t pitch = Pitch(kWidth, spp);
    size_t sharpened = 0;
    for (unsigned y = 0; y < kHeight; ++y)
      for (unsigned x = 0; x < kWidth * spp; ++x) {
        ASSERT_EQ(got[y * pitch + x], expected[y * pitch + x]) << "row " << y << " sample " << x;
        sharpened += got[y * pitch + x] != plain[y * pitch + x];
      }
    EXPECT_GT(sharpened, size_t{kWidth} * kHeight / 10);
  }
  unsetenv("KOVALINDER_SIM_SCENE");
  std::remove(busy.c_str());
}

// Hot- and cold-pixel removal reaches the frames: a mono camera's raw mosaic is corrected
// before it is laid out, a colour camera's output image after it is finished; each
// processed frame equals the kernel run there on the frame without the thresholds.
TEST_F(ImageHooks, HotAndColdPixelsAreRemovedWithTheSetThresholds) {
  const std::string busy = WriteBusyScene();
  ASSERT_FALSE(busy.empty());
  setenv("KOVALINDER_SIM_SCENE", busy.c_str(), 1);
  const kov::imaging::DefectThresholds thresholds{.dead = 70, .hot = 60};
  for (const uint16_t product : {kColour, kMono}) {
    SCOPED_TRACE(product == kColour ? "colour" : "mono");
    const bool mono = product == kMono;
    auto grab = [&](bool raw, bool remove) {
      Handle handle(nullptr);
      KovalinderHandle h = OpenCamera(handle, product);
      std::vector<uint8_t> image;
      if (!h) return image;
      if (raw) {
        EXPECT_EQ(Kovalinder_put_Option(h, kOptionRaw, 1), 0);
      }
      if (remove) {
        EXPECT_EQ(Kovalinder_put_Int(h, "DynamicDefectDead", int(thresholds.dead)), 0);
        EXPECT_EQ(Kovalinder_put_Int(h, "DynamicDefectHot", int(thresholds.hot)), 0);
      }
      EXPECT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
      image.assign(raw ? size_t{kWidth} * kHeight : size_t(Pitch(kWidth, 3)) * kHeight, 0);
      KovalinderFrameInfoV4 info{};
      for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), image.data(), 0, raw ? 8 : 24, 0, &info),
                  0);
      Kovalinder_Stop(h);
      return image;
    };
    const size_t pitch = Pitch(kWidth, 3);
    std::vector<uint8_t> expected(pitch * kHeight, 0);
    if (mono) {
      // Corrected raw samples, laid out bottom-up as three equal samples.
      std::vector<uint8_t> raw = grab(true, false);
      kov::imaging::RemoveHotPixelsMono<uint8_t>(thresholds, ImageView<uint8_t>(raw.data(), kWidth, kHeight));
      for (unsigned y = 0; y < kHeight; ++y)
        for (unsigned x = 0; x < kWidth; ++x)
          for (int k = 0; k < 3; ++k) expected[(kHeight - 1 - y) * pitch + x * 3 + k] = raw[y * kWidth + x];
    } else {
      expected = grab(false, false);
      kov::imaging::RemoveHotPixelsRgb<uint8_t>(thresholds,
                                                ImageView<uint8_t>(expected.data(), kWidth, kHeight, 3, pitch));
    }
    const std::vector<uint8_t> plain = grab(false, false), got = grab(false, true);
    size_t corrected = 0;
    for (unsigned y = 0; y < kHeight; ++y)
      for (unsigned x = 0; x < kWidth * 3; ++x) {
        ASSERT_EQ(got[y * pitch + x], expected[y * pitch + x]) << "row " << y << " sample " << x;
        corrected += got[y * pitch + x] != plain[y * pitch + x];
      }
    EXPECT_GT(corrected, 0u);
  }
  unsetenv("KOVALINDER_SIM_SCENE");
  std::remove(busy.c_str());
}

// A mono camera's rgb32 pixels carry the grey value three times and 0 in the fourth
// byte; the negative inverts all four bytes.
TEST_F(ImageHooks, MonoRgb32PixelsAndTheirNegative) {
  auto grab = [](bool negative) {
    Handle handle(nullptr);
    KovalinderHandle h = OpenCamera(handle, kMono);
    std::vector<uint8_t> image;
    if (!h) return image;
    EXPECT_TRUE(KOVALINDER_SUCCEEDED(Kovalinder_put_Option(h, kOptionRgb, 2)));
    if (negative) {
      EXPECT_EQ(Kovalinder_put_Negative(h, 1), 0);
    }
    EXPECT_EQ(Kovalinder_StartPullModeWithCallback(h, nullptr, nullptr), 0);
    image.assign(size_t{kWidth} * 4 * kHeight, 0x55);
    KovalinderFrameInfoV4 info{};
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(Kovalinder_WaitImageV4(h, kov::testing::PatientMillis(5000), image.data(), 0, 32, 0, &info), 0);
    Kovalinder_Stop(h);
    return image;
  };
  const auto plain = grab(false), negative = grab(true);
  ASSERT_EQ(plain.size(), negative.size());
  for (size_t i = 0; i < plain.size(); i += 4) {
    ASSERT_EQ(plain[i + 1], plain[i]) << "pixel " << i / 4;
    ASSERT_EQ(plain[i + 2], plain[i]) << "pixel " << i / 4;
    ASSERT_EQ(plain[i + 3], 0) << "pixel " << i / 4;
    for (int k = 0; k < 4; ++k) ASSERT_EQ(negative[i + k], 255 - plain[i + k]) << "pixel " << i / 4 << " byte " << k;
  }
}

// Pseudo colour of a mono camera: the grey value indexes the palette ("Red": red entry
// i is i, green and blue 0).
TEST_F(ImageHooks, MonoPseudoColourIndexesThePaletteByTheGreyValue) {
  const std::string busy = WriteBusyScene();
  ASSERT_FALSE(busy.empty());
  setenv("KOVALINDER_SIM_SCENE", busy.c_str(), 1);
  const auto plain = Processed(kMono, false, [](KovalinderHandle) {});
  const auto got = Processed(
      kMono, false, [](KovalinderHandle h) { EXPECT_EQ(Kovalinder_put_Option(h, kOptionPseudoEnable, 24), 0); });
  ASSERT_EQ(got.size(), plain.size());
  std::set<int> greys;
  for (size_t i = 0; i < plain.size(); i += 3) {
    const int g = plain[i];
    greys.insert(g);
    ASSERT_EQ(got[i], g) << "pixel " << i / 3;
    ASSERT_EQ(got[i + 1], 0) << "pixel " << i / 3;
    ASSERT_EQ(got[i + 2], 0) << "pixel " << i / 3;
  }
  EXPECT_GT(greys.size(), 100u);
  std::remove(busy.c_str());
}

}  // namespace
