/*
 * Feeds small synthetic frames to a pipeline object and checks what is left in the output image,
 * the raw buffer, the histogram, the settings and the notifications. Many cases replace the
 * demosaic by a hook that writes a known pattern, so a change made before it shows in the mosaic
 * it received and one made after it shows in the output. Settings normally go through rig.set,
 * which edits the block under its lock and derives the tables again, so it must come before the
 * frame that should use them. Request flags, counters and balance results live in the engine and
 * carry over between runs on the same rig.
 */
#include "pipeline/frame_body.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "base/capability.h"
#include "base/pixel_format.h"
#include "imaging/demosaic.h"
#include "test_model.h"
#include "tests/pipeline/pipeline_fixture.h"

namespace kov::pipeline {
namespace {

using testing::BodyRig;

constexpr uint8_t Format(PixelFormat f) { return static_cast<uint8_t>(f); }

// Settings that make every stripe stage work: colour, curve, levels, tone, vignetting
// and the histogram.
void BusySettings(PLConfigT& c) {
  c.hue = 30;
  c.saturation = 170;
  c.gamma = 120;
  c.contrast = 20;
  c.brightness = 5;
  // The comma keeps both assignments in the loop, so all four entries get the range 12 to 230.
  for (int i = 0; i < 4; ++i) c.levelLow[i] = 12, c.levelHigh[i] = 230;
  c.vignetting = 1;
  c.vignetAmount = 60;
  c.vignetMidpoint = 0.1;
  c.flags |= kCfgToneMapping2;
}

// Sets curveCapable on a colour model for the tests whose settings include gamma or tone mapping.
Model CurveModel() {
  Model m = testing::MakeColorModel();
  m.curveCapable = 1;
  return m;
}

// Renders one source frame twice on the same rig, first before any worker is started and then with
// the requested number, and requires equal output bytes and equal histograms. Since the first run
// is the reference, the workers must not be started earlier.
template <class T>
void ExpectWorkersMatch(uint8_t format, uint8_t kind, bool bgr, bool mono, int w, int h, unsigned workers) {
  SCOPED_TRACE(::testing::Message() << "format " << int(format) << " kind " << int(kind) << " bgr " << bgr << " mono "
                                    << mono << " " << w << "x" << h << " workers " << workers);
  BodyRig<T> rig(CurveModel(), format, kind, w, h, bgr);
  // Monochrome goes in with the other settings in one change, so the tables are derived once from
  // the complete block.
  rig.set([&](PLConfigT& c) {
    BusySettings(c);
    c.monochrome = mono ? 1 : 0;
  });
  // Samples are masked to the engine's own depth, so a 12-bit format gets values up to 4095 rather
  // than 65535.
  const int bits = rig.engine->bitDepth;
  const auto source = rig.frame(7, bits);
  // Wide output is also held in a byte vector, so one comparison serves both sample sizes; the
  // bytes are then passed as the 16-bit buffer and the 8-bit pointer stays null.
  const bool wideOut = kind == kRgb48 || kind == kRgb64;
  const size_t bytes = wideOut ? rig.template outputBytes<uint16_t>(w, h) : rig.template outputBytes<uint8_t>(w, h);

  // Both runs must start alike. The raw data is copied afresh because corrections may be made in
  // place, the histogram request is raised again because a run uses it up, and the output is
  // zeroed so that unwritten row padding compares equal.
  auto once = [&](std::vector<uint8_t>& out) {
    auto raw = source;
    rig.engine->histogramRequest = 1;
    out.assign(bytes, 0);
    uint16_t* out16 = wideOut ? reinterpret_cast<uint16_t*>(out.data()) : nullptr;
    EXPECT_TRUE(rig.run(raw.data(), wideOut ? nullptr : out.data(), out16));
    return rig.histogram();
  };
  std::vector<uint8_t> alone, shared;
  const auto histAlone = once(alone);
  // A start that yields fewer workers than asked for ends the helper here, as the comparison would
  // then not test the intended split.
  ASSERT_EQ(rig.engine->workers.start(workers), workers);
  const auto histShared = once(shared);
  rig.engine->workers.stop();
  EXPECT_EQ(alone, shared);
  EXPECT_EQ(histAlone, histShared);
  // Exact float comparison works because the bins hold whole counts far below 2^24: 64 x 48 gives
  // 3072 and 70 x 37 gives 2590.
  float total = 0;
  for (float v : histShared[0]) total += v;
  EXPECT_EQ(total, float(w) * float(h));  // published as counts
}

TEST(FrameBody, WorkersGiveTheSameImageAndHistogram) {
  // The second size has 37 rows, a prime number, so two to 36 stripes cannot all have the same
  // height; that exercises uneven stripe borders.
  for (const auto& [w, h] : {std::pair{64, 48}, std::pair{70, 37}})
    for (unsigned n : {1u, 3u, 7u}) {
      ExpectWorkersMatch<uint8_t>(Format(PixelFormat::Raw8), kRgb24, false, false, w, h, n);
      ExpectWorkersMatch<uint8_t>(Format(PixelFormat::Raw8), kRgb32, true, false, w, h, n);
      ExpectWorkersMatch<uint8_t>(Format(PixelFormat::Raw8), kRgb24, false, true, w, h, n);
      ExpectWorkersMatch<uint16_t>(Format(PixelFormat::Raw12), kRgb24, false, false, w, h, n);
      ExpectWorkersMatch<uint16_t>(Format(PixelFormat::Raw12), kRgb48, true, false, w, h, n);
    }
}

// A demosaic hook that counts its calls and fills the output with a known pattern, so
// that any later stage that touches a pixel shows.
struct PatternHook {
  int calls = 0;
  uint32_t fourcc = 0;
  // Number of output bytes Fn fills. It must match the buffer of the coming run: a larger value
  // writes past its end, and zero writes nothing.
  size_t bytes = 0;
  std::vector<uint8_t> seen;  // the mosaic it was handed (8-bit frames)
  // Static so that it fits a plain function pointer; the object comes back through ctx. Byte i
  // becomes (i * 7 + 3) mod 256, so byte 0 is 3, byte 1 is 10 and byte 37 wraps from 262 to 6.
  // Neighbouring bytes differ, so a shifted or swapped pixel shows too.
  static int32_t Fn(uint32_t fourcc, int32_t w, int32_t h, const void* src, void* dst, int32_t, void* ctx) {
    auto* self = static_cast<PatternHook*>(ctx);
    ++self->calls;
    self->fourcc = fourcc;
    auto* d = static_cast<uint8_t*>(dst);
    for (size_t i = 0; i < self->bytes; ++i) d[i] = static_cast<uint8_t>(i * 7 + 3);
    const auto* s = static_cast<const uint8_t*>(src);
    // Copies one byte per sample. For a 16-bit frame that is only the first half of the mosaic, so
    // seen is compared in 8-bit tests alone.
    self->seen.assign(s, s + size_t(w) * size_t(h));
    return 0;
  }
  // Must use the same formula as Fn, since tests compare the two byte for byte.
  std::vector<uint8_t> pattern() const {
    std::vector<uint8_t> p(bytes);
    for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
    return p;
  }
};

// Stores the address of the hook in the engine, so the hook must stay alive for as long as frames
// are run on this rig.
template <class T>
void Hook(BodyRig<T>& rig, PatternHook& hook, size_t bytes) {
  hook.bytes = bytes;
  rig.engine->demosaicHook = {.fn = &PatternHook::Fn, .ctx = &hook};
}

TEST(FrameBody, DefaultFrameCostsOneDemosaicAndNothingElse) {
  {
    BodyRig<uint8_t> rig(testing::MakeColorModel(), Format(PixelFormat::Raw8), kRgb24, 64, 48);
    PatternHook hook;
    Hook(rig, hook, rig.outputBytes<uint8_t>(64, 48));
    // Workers are running on purpose: with them available, a stripe count of zero at the end shows
    // that no pass was handed out.
    ASSERT_EQ(rig.engine->workers.start(3), 3u);
    auto raw = rig.frame();
    // The default settings ask for no sample correction, so the raw buffer must come back
    // identical to this copy, including the spare samples after the image.
    const auto delivered = raw;
    std::vector<uint8_t> out(hook.bytes);
    EXPECT_TRUE(rig.run(raw.data(), out.data()));
    EXPECT_EQ(hook.calls, 1);
    EXPECT_EQ(out, hook.pattern());
    EXPECT_EQ(raw, delivered);
    EXPECT_EQ(rig.engine->workers.stripeRows(0), 0);  // no pass was started
  }
  {
    // The same check for 16-bit frames, where the image goes to the wide buffer and no 8-bit
    // buffer is given.
    BodyRig<uint16_t> rig(testing::MakeColorModel(), Format(PixelFormat::Raw12), kRgb48, 32, 16);
    PatternHook hook;
    Hook(rig, hook, rig.outputBytes<uint16_t>(32, 16));
    auto raw = rig.frame(3, 12);
    std::vector<uint8_t> out(hook.bytes);
    EXPECT_TRUE(rig.run(raw.data(), nullptr, reinterpret_cast<uint16_t*>(out.data())));
    EXPECT_EQ(hook.calls, 1);
    EXPECT_EQ(out, hook.pattern());
  }
}

// A raw RGGB frame of one colour per site.
std::vector<uint8_t> TintedMosaic(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> f(size_t(w) * size_t(h));
  // Sites whose column and row differ in parity are green, even-even sites red and odd-odd sites
  // blue: (0,0) is r, (1,0) and (0,1) are g, (1,1) is b.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) f[size_t(y * w + x)] = (x & 1) != (y & 1) ? g : ((y & 1) == 0 ? r : b);
  return f;
}

// A crop starting at an odd column or row shifts the colour pattern of the delivered samples. With
// a left edge of 1, for example, the first sample is green instead of red, and the demosaic has to
// be told so or the channels would come out mixed up.
TEST(FrameBody, OddCropKeepsTheColours) {
  struct Case {
    int32_t left, top;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{0, 1}, Case{1, 1}}) {
    SCOPED_TRACE(::testing::Message() << c.left << "," << c.top);
    BodyRig<uint8_t> rig(testing::MakeColorModel(), Format(PixelFormat::Raw8), kRgb24, 32, 16);
    // The mosaic built below is only right for this pattern, so a model with another one ends the
    // test here.
    ASSERT_EQ(rig.engine->bayer, 1);
    // Left, top, right, bottom, with the last two exclusive: the region is always 20 x 10 and,
    // with offsets of at most 1, stays inside 32 x 16.
    const int32_t crop[4] = {c.left, c.top, c.left + 20, c.top + 10};
    // The delivered frame holds the region only.
    auto full = TintedMosaic(32, 16, 80, 160, 120);
    std::vector<uint8_t> raw(20 * 10);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 20; ++x) raw[size_t(y * 20 + x)] = full[size_t((y + c.top) * 32 + x + c.left)];
    std::vector<uint8_t> out(rig.outputBytes<uint8_t>(20, 10));
    ASSERT_TRUE(rig.run(raw.data(), out.data(), nullptr, crop));
    const ptrdiff_t stride = imaging::OutputStride<uint8_t>(20, 3);
    // Pixel 7 of stored row 5 lies well inside the image, so no border handling is involved. Each
    // colour is flat, so interpolation must return exactly 80, 160 and 120, in that order because
    // bgr is left off.
    const uint8_t* px = out.data() + 5 * stride + 7 * 3;
    EXPECT_EQ(px[0], 80);
    EXPECT_EQ(px[1], 160);
    EXPECT_EQ(px[2], 120);
  }
}

// Shows both modes of the black offset step: without preserveRaw the delivered buffer itself is
// corrected, with it the demosaic gets a corrected copy and the buffer stays as it was.
TEST(FrameBody, PreserveRawCorrectsACopy) {
  for (const bool preserve : {false, true}) {
    BodyRig<uint8_t> rig(testing::MakeColorModel(), Format(PixelFormat::Raw8), kRgb24, 16, 8);
    rig.engine->preserveRaw = preserve;
    // In an 8-bit frame only the low byte 0x05 counts, so a sample of 100 becomes 95 and one of 3
    // stops at 0 instead of wrapping.
    rig.set([](PLConfigT& c) { c.blackBalance[0] = c.blackBalance[1] = c.blackBalance[2] = 0x0105; });
    PatternHook hook;
    Hook(rig, hook, rig.outputBytes<uint8_t>(16, 8));
    auto raw = rig.frame();
    const auto delivered = raw;
    std::vector<uint8_t> out(hook.bytes);
    rig.run(raw.data(), out.data());
    // frame() adds 4096 spare samples, so only the first 16 * 8 = 128 are the image and can be
    // compared with what the hook saw.
    std::vector<uint8_t> expected(delivered.begin(), delivered.begin() + 16 * 8);
    for (auto& v : expected) v = v > 5 ? uint8_t(v - 5) : 0;  // the offsets' low byte
    EXPECT_EQ(hook.seen, expected) << "preserve " << preserve;
    const std::vector<uint8_t> head(raw.begin(), raw.begin() + 16 * 8);
    EXPECT_EQ(head, preserve ? std::vector<uint8_t>(delivered.begin(), delivered.begin() + 16 * 8) : expected);
  }
}

TEST(FrameBody, OneShotWhiteBalanceMakesATintedGreyNeutral) {
  BodyRig<uint8_t> rig(testing::MakeColorModel(), Format(PixelFormat::Raw8), kRgb24, 32, 16);
  // The measuring rectangle covers the whole frame, so all sites of the tinted mosaic count.
  rig.engine->awbRect = {0, 0, 32, 16};
  int notified = 0;
  rig.engine->notify.tempTintOnce = [&](int, int) { ++notified; };
  PatternHook hook;
  Hook(rig, hook, rig.outputBytes<uint8_t>(32, 16));
  std::vector<uint8_t> out(hook.bytes);
  auto frame = TintedMosaic(32, 16, 80, 160, 120);
  // The request is served by the next frame, which is measured and triggers the notification; the
  // gains found reach the samples only from the frame after it.
  rig.engine->balance.RequestAwb();
  rig.run(frame.data(), out.data());
  EXPECT_EQ(notified, 1);
  // The buffer is filled again so that the second frame has the original tint, whatever the first
  // run did to it in place.
  frame = TintedMosaic(32, 16, 80, 160, 120);
  rig.run(frame.data(), out.data());  // the new tables apply from the next frame on
  ASSERT_EQ(hook.seen.size(), 32u * 16u);
  // The hook saw the mosaic after the gains and before any interpolation. At width 32, index 0 is
  // the red site (0,0), index 1 the green site (1,0) and index 33 the blue site (1,1).
  const int red = hook.seen[0], green = hook.seen[1], blue = hook.seen[33];
  EXPECT_NEAR(red, green, 3);
  EXPECT_NEAR(blue, green, 3);
  EXPECT_EQ(notified, 1);  // once only
}

TEST(FrameBody, OneShotBlackBalanceWaitsOutAnInterrupt) {
  BodyRig<uint8_t> rig(testing::MakeColorModel(), Format(PixelFormat::Raw8), kRgb24, 32, 16);
  rig.engine->abbRect = {0, 0, 32, 16};
  std::vector<std::array<uint16_t, 3>> done;
  rig.engine->notify.blackBalanceOnce = [&](const uint16_t* o) { done.push_back({o[0], o[1], o[2]}); };
  std::vector<uint8_t> out(rig.outputBytes<uint8_t>(32, 16));
  rig.engine->balance.RequestAbb();
  // With the interrupt raised the frame is dropped unmeasured, and the request has to stay pending
  // rather than be lost.
  rig.engine->interrupt = 1;
  auto frame = TintedMosaic(32, 16, 6, 9, 12);
  rig.run(frame.data(), out.data());
  EXPECT_TRUE(done.empty());
  EXPECT_TRUE(rig.engine->balance.abbPending());
  rig.engine->interrupt = 0;
  // Runs the same buffer again without refilling it, which relies on the interrupted run having
  // left the samples alone.
  rig.run(frame.data(), out.data());
  ASSERT_EQ(done.size(), 1u);
  // On a flat tint the measured offsets are the site values themselves, and they also end up in
  // the parameter block.
  EXPECT_EQ(done[0], (std::array<uint16_t, 3>{6, 9, 12}));
  EXPECT_EQ(rig.engine->cfg.blackBalance[2], 12);
}

// One rig serves all five frames because the blink phase is counted in the engine. Frames 1 and 5
// are plain; 2, 3 and 4 carry the mark.
TEST(FrameBody, AeRectangleBlinksThreeFramesOfFour) {
  BodyRig<uint8_t> rig(testing::MakeColorModel(), Format(PixelFormat::Raw8), kRgb24, 16, 8);
  PatternHook hook;
  Hook(rig, hook, rig.outputBytes<uint8_t>(16, 8));
  // Right and bottom are exclusive: columns 2 to 4 and rows 1 and 2 are marked.
  rig.engine->aeRect = {2, 1, 5, 3};
  rig.engine->aeMark = true;
  const ptrdiff_t stride = imaging::OutputStride<uint8_t>(16, 3);
  for (int frame = 1; frame <= 5; ++frame) {
    auto raw = rig.frame();
    std::vector<uint8_t> out(hook.bytes);
    rig.run(raw.data(), out.data());
    auto expected = hook.pattern();
    if (frame % 4 != 1)
      for (int y = 1; y < 3; ++y)
        for (int x = 2; x < 5; ++x)
          for (int k = 0; k < 3; ++k) {
            // The image is stored bottom row first, so row 1 of the rectangle is found in stored
            // row 8 - 1 - 1 = 6. The mark inverts the bytes, and the whole area is inverted, not
            // just its outline.
            auto& b = expected[size_t((8 - 1 - y) * stride + x * 3 + k)];
            b = uint8_t(~b);
          }
    EXPECT_EQ(out, expected) << "frame " << frame;
  }
}

// 0xFFFF scaled from 12 to 8 bits would give 4095, far outside the 256 bins. All 8 x 4 = 32 pixels
// must be counted in bin 255 instead.
TEST(FrameBody, HistogramClampsSamplesAboveTheDepth) {
  BodyRig<uint16_t> rig(testing::MakeColorModel(), Format(PixelFormat::Raw12), kRgb48, 8, 4);
  PatternHook hook;
  Hook(rig, hook, rig.outputBytes<uint16_t>(8, 4));
  hook.bytes = rig.outputBytes<uint16_t>(8, 4);
  // Every output sample 0xFFFF: far above the 12 bits of the depth.
  rig.engine->demosaicHook = {
      .fn = [](uint32_t, int32_t, int32_t, const void*, void* dst, int32_t, void* ctx) -> int32_t {
        std::memset(dst, 0xFF, static_cast<PatternHook*>(ctx)->bytes);
        return 0;
      },
      .ctx = &hook};
  rig.engine->histogramRequest = 1;
  auto raw = rig.frame(1, 12);
  std::vector<uint8_t> out(hook.bytes);
  rig.run(raw.data(), nullptr, reinterpret_cast<uint16_t*>(out.data()));
  const auto hist = rig.histogram();
  EXPECT_EQ(hist[1][255], 32.0f);
  EXPECT_EQ(rig.engine->histogramRequest.load(), 0u);  // a one-frame request is served
}

TEST(FrameBody, RaisedInterruptTouchesNothing) {
  BodyRig<uint8_t> rig(testing::MakeColorModel(), Format(PixelFormat::Raw8), kRgb24, 16, 8);
  // A nonzero offset gives the correction step something to do, so an untouched raw buffer shows
  // that the step was skipped.
  rig.set([](PLConfigT& c) { c.blackBalance[0] = 9; });
  rig.engine->interrupt = 1;
  // An interrupted frame still uses up one of the requested frames, so 3 becomes 2.
  rig.engine->histogramRequest = 3;
  auto raw = rig.frame();
  const auto delivered = raw;
  // The fill value makes any write to the output visible.
  std::vector<uint8_t> out(rig.outputBytes<uint8_t>(16, 8), 0xAA);
  EXPECT_FALSE(rig.run(raw.data(), out.data()));
  EXPECT_EQ(raw, delivered);
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xAA));
  EXPECT_EQ(rig.engine->histogramRequest.load(), 2u);
}

TEST(FrameBody, GreyOutputStaysInsideItsRows) {
  for (const bool binned : {false, true}) {
    BodyRig<uint8_t> rig(testing::MakeMonoModel(), Format(PixelFormat::Raw8), kGray8, 10, 6);
    rig.set([](PLConfigT& c) {
      c.vignetting = 1;
      c.vignetAmount = 80;
      c.gamma = 150;
    });
    // The rectangle is far larger than the image, so the mark has to be clipped to the size
    // processed, also after binning.
    rig.engine->aeRect = {0, 0, 1000, 1000};
    rig.engine->aeMark = true;
    rig.engine->aeMarkCounter = 1;                      // the next frame shows the mark
    const int w = binned ? 4 : 10, h = binned ? 2 : 6;  // 10 / 2 rounded down to even
    const ptrdiff_t stride = imaging::OutputStride<uint8_t>(w, 1);
    // Sixteen guard bytes follow the last row. Where a row has no padding the column check below
    // has nothing to look at, and these bytes alone catch an overrun at the end.
    std::vector<uint8_t> out(size_t(stride) * h + 16, 0xA5);
    auto raw = rig.frame();
    EXPECT_TRUE(rig.run(raw.data(), out.data(), nullptr, nullptr, binned ? 2 : 1));
    for (int y = 0; y < h; ++y)
      for (ptrdiff_t x = w; x < stride; ++x) EXPECT_EQ(out[size_t(y * stride + x)], 0xA5) << y << "," << x;
    for (size_t i = size_t(stride) * h; i < out.size(); ++i) EXPECT_EQ(out[i], 0xA5) << i;
  }
}

// Software binning changes only raw and RGB888 frames; a YUV or GMCY frame keeps its
// size whatever factor the handle asks for.
TEST(FrameBody, OnlyFormatsThatAreBinnedShrink) {
  struct Case {
    uint8_t format;
    int w, h;  // of the output
  };
  // Sizes expected from a 16 x 8 frame with factor 2: the raw frame halves to 8 x 4, the other two
  // stay whole.
  for (const Case c : {Case{Format(PixelFormat::Raw8), 8, 4}, Case{Format(PixelFormat::Uyvy), 16, 8},
                       Case{Format(PixelFormat::Gmcy8), 16, 8}}) {
    BodyRig<uint8_t> rig(testing::MakeColorModel(), c.format, kRgb24, 16, 8);
    const ptrdiff_t stride = imaging::OutputStride<uint8_t>(16, 3);
    // Sized for the unbinned image, so a frame that wrongly keeps its size writes into the checked
    // tail and not past the buffer.
    std::vector<uint8_t> out(size_t(stride) * 8, 0xA5);
    auto raw = rig.frame();
    ASSERT_TRUE(rig.run(raw.data(), out.data(), nullptr, nullptr, 2)) << int(c.format);
    const ptrdiff_t used = imaging::OutputStride<uint8_t>(c.w, 3) * c.h;
    // Only asks that something was written in the expected area; the next check, that nothing was
    // written after it, is the strict one.
    EXPECT_NE(std::count(out.begin(), out.begin() + used, uint8_t{0xA5}), used) << int(c.format);
    EXPECT_EQ(std::count(out.begin() + used, out.end(), uint8_t{0xA5}), ptrdiff_t(out.size()) - used) << int(c.format);
  }
}

// Vignetting follows the size processed: a binned frame is corrected as an unbinned
// frame of its size, and a cropped frame is not corrected at all.
TEST(FrameBody, VignettingUsesTheSizeProcessedAndSkipsCroppedFrames) {
  // Each call processes a 16 x 12 image, reached directly, by binning or by cropping, so the
  // results can be compared byte for byte.
  auto run = [](int ew, int eh, uint32_t bin, const int32_t* crop) {
    BodyRig<uint8_t> rig(testing::MakeMonoModel(), Format(PixelFormat::Raw8), kGray8, ew, eh);
    rig.set([](PLConfigT& c) {
      c.vignetting = 1;
      c.vignetAmount = 80;
    });
    // A flat grey input means that any difference between output pixels comes from the vignetting
    // correction.
    std::vector<uint8_t> raw(size_t(ew) * eh + 4096, 100);
    std::vector<uint8_t> out(size_t(imaging::OutputStride<uint8_t>(16, 1)) * 12);
    EXPECT_TRUE(rig.run(raw.data(), out.data(), nullptr, crop, bin));
    return out;
  };
  const auto whole = run(16, 12, 1, nullptr);
  // With rows of 16 bytes, 192 / 2 + 8 = 104 is column 8 of row 6, the middle of the image.
  EXPECT_GT(whole.front(), whole[whole.size() / 2 + 8]);  // a corner against the centre
  EXPECT_EQ(run(32, 24, 2, nullptr), whole);
  // A centred 16 x 12 region of the 32 x 24 frame. Correction would brighten its corners, so equal
  // bytes throughout show that none was applied.
  const int32_t crop[4] = {8, 6, 24, 18};
  const auto cropped = run(32, 24, 1, crop);
  EXPECT_EQ(std::count(cropped.begin(), cropped.end(), cropped.front()), ptrdiff_t(cropped.size()));
}

TEST(FrameBody, WideFramesNarrowByTheBitDepth) {
  BodyRig<uint16_t> rig(testing::MakeColorModel(), Format(PixelFormat::Raw12), kRgb24, 4, 2);
  // Narrowing 12 bits to 8 drops four bits: 4095 and 4080 give 255, 4079 gives 254 and 16 gives 1.
  // The array is static so that the hook, which must be captureless, can read it; its four entries
  // match the frame width.
  static const uint16_t kValues[] = {4095, 4080, 4079, 16};
  rig.engine->demosaicHook = {
      .fn = [](uint32_t, int32_t w, int32_t h, const void*, void* dst, int32_t, void*) -> int32_t {
        const ImageView<uint16_t> img(static_cast<uint16_t*>(dst), w, h, 3, imaging::OutputStride<uint16_t>(w, 3));
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (int k = 0; k < 3; ++k) img.at(x, y, k) = kValues[x];
        return 0;
      },
      .ctx = nullptr};
  // With a 16-bit buffer as well, both images come out: the 8-bit one narrowed.
  for (const bool both : {false, true}) {
    auto raw = rig.frame(1, 12);
    std::vector<uint8_t> out(rig.outputBytes<uint8_t>(4, 2));
    // outputBytes counts bytes, so it is halved to get 16-bit elements.
    std::vector<uint16_t> out16(rig.outputBytes<uint16_t>(4, 2) / 2);
    EXPECT_TRUE(rig.run(raw.data(), out.data(), both ? out16.data() : nullptr));
    const uint8_t expected[] = {255, 255, 254, 1};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(out[size_t(x * 3)], expected[x]) << x << (both ? " with both" : "");
    if (both) {
      for (int x = 0; x < 4; ++x) EXPECT_EQ(out16[size_t(x * 3)], kValues[x]) << x;
    }
  }
}

TEST(FrameBody, ColourInputIsConvertedIntoThePaddedLayout) {
  Model m = testing::MakeColorModel(Bits({Capability::Uyvy, Capability::Rgb888, Capability::Yuv411}));
  {
    BodyRig<uint8_t> rig(m, Format(PixelFormat::Uyvy), kRgb24, 6, 2);
    // Row 0 black, row 1 white: U, Y0, V, Y1 per pair of pixels.
    std::vector<uint8_t> yuv(6 * 2 * 2);
    // Two bytes per pixel make a row 12 bytes long. Chroma 128 is neutral, and luma 16 and 235 are
    // black and white in video range, which must be stretched to nearly 0 and 255.
    for (int i = 0; i < 6; ++i) {
      yuv[size_t(i) * 2] = 128;
      yuv[size_t(i) * 2 + 1] = 16;
      yuv[12 + size_t(i) * 2] = 128;
      yuv[12 + size_t(i) * 2 + 1] = 235;
    }
    const ptrdiff_t stride = imaging::OutputStride<uint8_t>(6, 3);
    // Six pixels take 18 bytes and two bytes of padding follow, so the offsets checked below
    // depend on this stride.
    ASSERT_EQ(stride, 20);
    std::vector<uint8_t> out(size_t(stride) * 2, 0x5A);
    EXPECT_TRUE(rig.run(yuv.data(), out.data()));
    EXPECT_LE(out[0], 2);
    EXPECT_EQ(out[18], 0x5A);  // the padding of row 0 is not written
    EXPECT_GE(out[20], 250);   // row 1 begins after the padding
    EXPECT_GE(out[20 + 17], 250);
  }
  {
    // For this 4:1:1 frame the run has to report failure and leave the output as it was, although
    // the model lists the format.
    BodyRig<uint8_t> rig(m, Format(PixelFormat::Yuv411), kRgb24, 6, 2);
    std::vector<uint8_t> data(64), out(64, 0x5A);
    EXPECT_FALSE(rig.run(data.data(), out.data()));
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0x5A));
  }
}

TEST(FrameBody, ZeroOffsetIsRemovedBeforeTheBody) {
  Model m = testing::MakeColorModel();
  m.zeroOffset = 16;
  testing::TestUnit unit(&m);
  unit.softZeroOffset = 1;
  // Subtracting 16 stops at zero: 10 and 16 become 0, 17 becomes 1 and 1000 becomes 984.
  std::vector<uint16_t> samples = {10, 1000, 16, 17};
  FrontBuffer buffer;
  buffer.pixelFormat = Format(PixelFormat::Raw12);
  buffer.data = reinterpret_cast<uint8_t*>(samples.data());
  unit.BlackLevelBin(&buffer, 2, 2);
  EXPECT_EQ(samples, (std::vector<uint16_t>{0, 984, 0, 1}));
  // With the software switch off the samples stay as they are, even though the model still has an
  // offset of 16.
  unit.softZeroOffset = 0;
  samples = {10, 1000, 16, 17};
  unit.BlackLevelBin(&buffer, 2, 2);
  EXPECT_EQ(samples, (std::vector<uint16_t>{10, 1000, 16, 17}));
}

// Mono cameras with the level range in the camera append a statistics block after the
// samples; a frame that does not hold all of it is processed without it.
TEST(FrameBody, CameraStatisticsAreReadOnlyWhenTheFrameHoldsThem) {
  constexpr int kW = 8, kH = 4;
  // The last byte used, the valid flag at 0x851, is also the last byte of the block, so a frame
  // one byte short lacks exactly that flag.
  constexpr size_t kSamples = kW * kH, kBlock = 0x852;
  std::vector<uint8_t> raw(kSamples + kBlock, 100);
  uint8_t* block = raw.data() + kSamples;
  std::memset(block, 0, kBlock);
  block[0x840] = 10;   // low
  block[0x848] = 200;  // high
  block[0x851] = 1;    // the level range is valid
  struct Case {
    const char* name;
    size_t bytes;
    bool taken;
  } const cases[] = {
      {"samples alone", 0, false},
      {"ends at the image", kSamples, false},
      {"one byte short", kSamples + kBlock - 1, false},
      {"whole block", kSamples + kBlock, true},
  };
  // A new rig per case keeps levels taken from one block from showing up in the next case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BodyRig<uint8_t> rig(testing::MakeMonoModel(Bit(Capability::LevelRangeHardware)), Format(PixelFormat::Raw8), kGray8,
                         kW, kH);
    int events = 0;
    rig.unit->hooks.onDeviceEvent = [&](unsigned code, int, const unsigned char*) { events += code == 0x0C; };
    auto frame = raw;
    std::vector<uint8_t> out(rig.outputBytes<uint8_t>(kW, kH));
    EXPECT_TRUE(rig.run(frame.data(), out.data(), nullptr, nullptr, 1, false, c.bytes));
    EXPECT_EQ(events, c.taken ? 1 : 0);
    // The levels are read under the lock that guards the parameter block. Without a block they
    // keep the defaults, 0 and 255.
    std::lock_guard lock(rig.engine->paramLock);
    EXPECT_EQ(rig.engine->cfg.levelLow[0], c.taken ? 10 : 0);
    EXPECT_EQ(rig.engine->cfg.levelHigh[0], c.taken ? 200 : 255);
  }
}

// A camera may send samples above the bit depth: the level, curve and tone tables
// give them the top value, as the histograms count them in the top bin.
TEST(FrameBody, SamplesAboveTheDepthShowAsTheTopValue) {
  struct Case {
    const char* name;
    bool mono;
    uint8_t kind;
    void (*settings)(PLConfigT&);
  } const cases[] = {
      {"mono levels", true, kGray16, [](PLConfigT& c) { c.levelHigh[3] = 128; }},
      {"mono curve", true, kGray16, [](PLConfigT& c) { c.gamma = 150; }},
      {"mono pseudo colour", true, kRgb48, [](PLConfigT& c) { c.pseudoPalette = 3; }},
      {"colour hue and saturation", false, kRgb48,
       [](PLConfigT& c) {
         c.hue = 30;
         c.saturation = 170;
       }},
      {"colour levels and tone", false, kRgb48,
       [](PLConfigT& c) {
         for (int i = 0; i < 4; ++i) c.levelHigh[i] = 128;
         c.flags |= kCfgToneMapping2;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Model m = c.mono ? testing::MakeMonoModel() : CurveModel();
    m.curveCapable = 1;
    BodyRig<uint16_t> rig(m, Format(PixelFormat::Raw12), c.kind, 8, 4);
    rig.set(c.settings);
    // Renders a frame filled with one sample value and returns the output bytes, so that different
    // inputs can be compared.
    auto image = [&](uint16_t sample) {
      std::vector<uint16_t> raw(8 * 4 + 16, sample);
      std::vector<uint8_t> out(rig.outputBytes<uint16_t>(8, 4));
      EXPECT_TRUE(rig.run(raw.data(), nullptr, reinterpret_cast<uint16_t*>(out.data())));
      return out;
    };
    const auto top = image(4095);
    // Guards against a trivial pass: if the output were all black, the comparisons below would
    // hold without proving anything.
    EXPECT_NE(top, std::vector<uint8_t>(top.size(), 0));
    // 4096 is the first value above 12 bits and would turn into 0 if the extra bits were just
    // masked off. 0xFFFF would mask to 4095 and hide that mistake, so both are needed.
    EXPECT_EQ(image(4096), top);
    EXPECT_EQ(image(0xFFFF), top);
  }
}

// Setters rebuild and publish the tables while frames run over the workers; run under
// the thread sanitizer this shows any unguarded read.
TEST(FrameBody, SettersRacingFramesAreClean) {
  BodyRig<uint8_t> rig(CurveModel(), Format(PixelFormat::Raw8), kRgb24, 64, 48);
  rig.set(BusySettings);
  // Checked before the thread exists, because a failed assertion returns at once and destroying a
  // thread that was not joined ends the program.
  ASSERT_EQ(rig.engine->workers.start(3), 3u);
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    for (int i = 0; !stop; ++i) {
      // The values keep changing but stay in range: hue 0 to 89, gamma 100 to 149, and a low level
      // of at most 29, well below the high level of 230.
      rig.set([i](PLConfigT& c) {
        c.hue = i % 90;
        c.gamma = 100 + i % 50;
        c.levelLow[0] = uint8_t(i % 30);
      });
      rig.engine->histogramRequest = 1;
      // Held only to the end of this pass of the loop, so the next rig.set does not take the
      // parameter lock while the statistics lock is held.
      std::lock_guard lock(rig.engine->statsLock);
      (void)rig.engine->histogram[0][0];
    }
  });
  std::vector<uint8_t> out(rig.outputBytes<uint8_t>(64, 48));
  // Pixels are not compared, since the settings a frame meets depend on timing.
  for (int frame = 0; frame < 40; ++frame) {
    auto raw = rig.frame(uint32_t(frame));
    rig.run(raw.data(), out.data());
  }
  // The setter has to be joined before the workers stop and the rig goes out of scope, as it uses
  // the rig by reference.
  stop = true;
  setter.join();
  rig.engine->workers.stop();
}

}  // namespace
}  // namespace kov::pipeline
