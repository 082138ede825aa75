/*
 * Tests the in-place last steps on an output image: mirroring, flipping, turning, inverting and
 * pseudo colour. The Stage helper wraps a view in OutputImages, runs OutputStage with a scratch
 * workspace and writes the resulting view back, because a quarter turn changes width, height and
 * stride while the memory stays the same. Most checks compare the memory itself, so padding and
 * stale samples count as well. Turns are compared with a per-pixel mapping, the other steps with
 * small images worked out by hand.
 */
#include "imaging/output_stage.h"

#include <gtest/gtest.h>

#include <vector>

#include "imaging/demosaic.h"
#include "simd_targets.h"

namespace kov::imaging {
namespace {

constexpr uint8_t kPad = 0xEE;

// An output image in the padded layout, with room for it in either orientation.
template <class T>
struct Image {
  int width, height, spp;
  std::vector<T> samples;

  Image(int w, int h, int channels, uint32_t maxValue, uint32_t seed) : width(w), height(h), spp(channels) {
    // A quarter turn can need more memory than the original layout. For 5 x 3 with 3 samples of 8
    // bits, upright rows take 16 x 3 = 48 bytes and turned rows 12 x 5 = 60, so 60 are reserved.
    const size_t size = std::max(static_cast<size_t>(OutputStride<T>(w, channels)) * h,
                                 static_cast<size_t>(OutputStride<T>(h, channels)) * w);
    samples.assign(size, static_cast<T>(kPad));
    // The random samples are packed without gaps. The loop below spreads them over the padded rows
    // and leaves kPad in between.
    auto random = test::RandomSamples<T>(static_cast<size_t>(w) * h * channels, maxValue, seed);
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < w * channels; ++i)
        samples[y * OutputStride<T>(w, channels) + i] = random[y * w * channels + i];
  }
  // Always describes the upright layout. After a quarter turn, use the view that Stage has
  // updated, since this one would read the memory with the old width and stride.
  ImageView<T> view() { return ImageView<T>(samples.data(), width, height, spp, OutputStride<T>(width, spp)); }
  // Pixel (x, y) of a view of this image's memory.
  static const T* pixel(ImageView<T> v, int x, int y) { return &v.at(x, y); }
};

template <class T>
OutputImages Images(ImageView<T> view) {
  OutputImages images;
  // The sample type picks the slot; the other view keeps its default.
  if constexpr (sizeof(T) == 1)
    images.image8 = view;
  else
    images.image16 = view;
  return images;
}

template <class T>
OutputStageResult Stage(const OutputStageParams& params, ImageView<T>& view, uint32_t maxW = 200, uint32_t maxH = 200) {
  // Scratch for frames up to maxW x maxH. Tests pass a smaller size to provoke kNoScratch.
  RotationWorkspace workspace(maxW, maxH, view.channels(), sizeof(T));
  OutputImages images = Images(view);
  const OutputStageResult result = OutputStage(params, images, workspace);
  // Copies the view back, so the caller sees the turned dimensions.
  if constexpr (sizeof(T) == 1)
    view = images.image8;
  else
    view = images.image16;
  return result;
}

TEST(FlipImage, MirrorsPixelsAndFlipsRowsWithoutTouchingThePadding) {
  std::vector<uint8_t> rgb{1, 2, 3, 4, 5, 6, 7, 8, 9, kPad, kPad, kPad};
  // Whole pixels change places while the samples inside each keep their order, so 1, 2, 3 moves to
  // the end as 1, 2, 3.
  FlipImage<uint8_t>(kMirrorRows, ImageView<uint8_t>(rgb.data(), 3, 1, 3, 12));
  EXPECT_EQ(rgb, (std::vector<uint8_t>{7, 8, 9, 4, 5, 6, 1, 2, 3, kPad, kPad, kPad}));

  std::vector<uint16_t> column{1, 2, 3, 4, 5};
  FlipImage<uint16_t>(kMirrorRows, ImageView<uint16_t>(column.data(), 1, 5, 1, 1));
  EXPECT_EQ(column, (std::vector<uint16_t>{1, 2, 3, 4, 5})) << "width 1 mirrors nothing";
  FlipImage<uint16_t>(kFlipRows, ImageView<uint16_t>(column.data(), 1, 5, 1, 1));
  EXPECT_EQ(column, (std::vector<uint16_t>{5, 4, 3, 2, 1}));
}

template <class T>
void CheckTurnsAgainstReference(uint32_t maxValue) {
  auto sizes = test::kOddSizes;
  sizes.push_back({150, 133});  // several tiles each way
  sizes.push_back({66, 67});
  for (const auto& [width, height] : sizes)
    for (int spp : {1, 3, 4}) {
      SCOPED_TRACE(testing::Message() << width << " x " << height << " spp " << spp);
      Image<T> original(width, height, spp, maxValue, width * 7 + spp);
      // This view reads the memory of original, which is never modified; every operation below
      // works on a copy.
      const ImageView<T> before = original.view();

      // Mirror plus flip is the rotation by 180 degrees; both together undo each other.
      Image<T> flipped = original, turned = original;
      FlipImage<T>(kMirrorRows | kFlipRows, flipped.view());
      Rotate180Image<T>(turned.view());
      EXPECT_EQ(flipped.samples, turned.samples);
      Rotate180Image<T>(flipped.view());
      EXPECT_EQ(flipped.samples, original.samples);

      for (const uint32_t flag : {kFlagRotate90, kFlagRotate270}) {
        // Every pixel lands at its turned place, and no other sample of the memory changes.
        Image<T> expected = original;
        const ptrdiff_t turnedStride = OutputStride<T>(height, spp);
        for (int y = 0; y < height; ++y)
          for (int x = 0; x < width; ++x) {
            // The 90 degree turn is counterclockwise: in a 4 x 2 image, pixel (3, 0) goes to row
            // 0, column 0, and (3, 1) to row 0, column 1. For 270 degrees, pixel (0, 1) goes to
            // row 0, column 0.
            const int row = flag == kFlagRotate90 ? width - 1 - x : x;
            const int column = flag == kFlagRotate90 ? y : height - 1 - y;
            for (int c = 0; c < spp; ++c) expected.samples[row * turnedStride + column * spp + c] = before.at(x, y, c);
          }
        test::ForEachSimdTarget([&] {
          // The stage turns the image in place, so each run needs a fresh copy.
          Image<T> image = original;
          ImageView<T> view = image.view();
          ASSERT_EQ(Stage<T>({.flagWord = flag}, view, 200, 200), OutputStageResult::kDone);
          ASSERT_EQ(view.width(), height);
          ASSERT_EQ(view.height(), width);
          ASSERT_EQ(view.stride(), turnedStride);
          ASSERT_EQ(image.samples, expected.samples) << (flag == kFlagRotate90 ? "90" : "270");
        });
      }
    }
}

TEST(OutputStage, TurnsEveryPixelToItsPlace) {
  CheckTurnsAgainstReference<uint8_t>(255);
  CheckTurnsAgainstReference<uint16_t>(65535);
}

TEST(OutputStage, TurnsAGreyImageByQuarters) {
  // 4 x 2, pitch 4; the turned image is 2 wide and 4 high, also pitch 4.
  const std::vector<uint8_t> grey{0, 1, 2, 3, 10, 11, 12, 13};
  auto turned = [&](uint32_t flags) {
    std::vector<uint8_t> memory = grey;
    // The upright image fills 8 bytes, but four turned rows of pitch 4 need 16.
    memory.resize(16, kPad);  // room for the turned layout
    ImageView<uint8_t> view(memory.data(), 4, 2, 1, 4);
    Stage<uint8_t>({.flagWord = flags}, view);
    return memory;
  };
  const uint8_t u = 0;  // stale padding of the turned rows is not looked at
  auto pixels = [&](std::vector<uint8_t> m) {
    // Columns 2 and 3 of the turned rows may still hold old pixels, so they are set to 0 before
    // comparing.
    for (size_t row = 0; row < 4; ++row) m[row * 4 + 2] = m[row * 4 + 3] = u;
    return m;
  };
  EXPECT_EQ(pixels(turned(kFlagRotate90)), (std::vector<uint8_t>{3, 13, u, u, 2, 12, u, u, 1, 11, u, u, 0, 10, u, u}));
  EXPECT_EQ(pixels(turned(kFlagRotate270)), (std::vector<uint8_t>{10, 0, u, u, 11, 1, u, u, 12, 2, u, u, 13, 3, u, u}));
  EXPECT_EQ(turned(kFlagRotate90 | kFlagRotate180), turned(kFlagRotate90)) << "90 degrees wins";
}

TEST(OutputStage, InvertsEverySampleUpToTheBitDepth) {
  std::vector<uint8_t> rgb32{0, 1, 254, 255};
  ImageView<uint8_t> view8(rgb32.data(), 1, 1, 4, 4);
  Stage<uint8_t>({.flagWord = kFlagNegative}, view8);
  // Each sample v becomes 255 - v, the fourth one of the pixel included.
  EXPECT_EQ(rgb32, (std::vector<uint8_t>{255, 254, 1, 0}));

  std::vector<uint16_t> rgb48{0, 4095, 100, kPad};
  ImageView<uint16_t> view16(rgb48.data(), 1, 1, 3, 4);
  Stage<uint16_t>({.flagWord = kFlagNegative, .bitDepth = 12}, view16);
  // At 12 bits the result is 4095 - v, so 100 gives 3995. The fourth value is padding here, not a
  // sample, and stays.
  EXPECT_EQ(rgb48, (std::vector<uint16_t>{4095, 0, 3995, kPad}));
}

// Palettes whose three channels are told apart: red i, green max - i, blue i / 2.
struct Palettes {
  Palette8 p8;
  Palette16 p16;
  std::vector<double> luma[3];
  Palettes() {
    for (size_t i = 0; i < 256; ++i) {
      p8.channel[0][i] = static_cast<uint8_t>(i);
      p8.channel[1][i] = static_cast<uint8_t>(255 - i);
      p8.channel[2][i] = static_cast<uint8_t>(i / 2);
    }
    for (size_t i = 0; i < 65536; ++i) {
      p16.channel[0][i] = static_cast<uint16_t>(i);
      p16.channel[1][i] = static_cast<uint16_t>(65535 - i);
      p16.channel[2][i] = static_cast<uint16_t>(i / 2);
    }
    const double weights[3] = {0.299, 0.587, 0.114};
    for (int c = 0; c < 3; ++c)
      for (size_t i = 0; i < 65536; ++i) luma[c].push_back(weights[c] * static_cast<double>(i));
  }
  // The result holds raw pointers to the palettes and luma tables of this object, which must
  // outlive every use of it.
  OutputStageParams params(bool bgr, bool mono, int bitDepth) const {
    return {.pseudoColor = true,
            .colorBgr = bgr,
            .monochrome = mono,
            .bitDepth = bitDepth,
            .lumaWeight = {luma[0].data(), luma[1].data(), luma[2].data()},
            .palette8 = &p8,
            .palette16 = &p16};
  }
};

TEST(OutputStage, PseudoColourLooksUpTheLumaOrTheBlueSample) {
  const Palettes palettes;
  // Index 124 yields red 124, green 255 - 124 = 131 and blue 62, stored in reverse when bgr is
  // set. Monochrome cases skip the luma and take the blue sample, 40 here, from position 2, or
  // from position 0 when bgr is set. The fourth sample keeps its 9.
  struct Case {
    bool bgr, mono;
    std::vector<uint8_t> pixel, expected;
  };
  // Luma of R 200, G 100, B 50: 59.8 + 58.7 + 5.7 = 124.2, index 124.
  for (const Case& c : std::vector<Case>{{false, false, {200, 100, 50, 9}, {124, 131, 62, 9}},
                                         {true, false, {50, 100, 200, 9}, {62, 131, 124, 9}},
                                         {false, true, {1, 2, 40, 9}, {40, 215, 20, 9}},
                                         {true, true, {40, 2, 1, 9}, {20, 215, 40, 9}}}) {
    std::vector<uint8_t> pixel = c.pixel;
    ImageView<uint8_t> view(pixel.data(), 1, 1, 4, 4);
    Stage<uint8_t>(palettes.params(c.bgr, c.mono, 8), view);
    EXPECT_EQ(pixel, c.expected) << "bgr " << c.bgr << " mono " << c.mono;
  }

  // A 16-bit index stops at the bit depth's largest value.
  std::vector<uint16_t> bright{65535, 65535, 65535, 0};
  ImageView<uint16_t> view16(bright.data(), 1, 1, 3, 4);
  Stage<uint16_t>(palettes.params(false, false, 12), view16);
  // The luma of white, 65535, is cut to index 4095. Only the index is limited, not the palette's
  // output: green comes out as 61440, far above the 12-bit maximum.
  EXPECT_EQ(bright, (std::vector<uint16_t>{4095, 65535 - 4095, 2047, 0}));

  std::vector<uint8_t> grey{7, 8, 9, 10};
  ImageView<uint8_t> greyView(grey.data(), 4, 1, 1, 4);
  Stage<uint8_t>(palettes.params(false, true, 8), greyView);
  EXPECT_EQ(grey, (std::vector<uint8_t>{7, 8, 9, 10})) << "one sample per pixel takes no pseudo colour";
}

TEST(OutputStage, StopsWhenInterruptedOrWithoutScratch) {
  Image<uint8_t> image(5, 3, 3, 255, 1);
  const auto before = image.samples;
  // Set before the call, so none of the requested steps may run: mirroring, inverting and turning
  // would each alter the samples compared below.
  std::atomic<bool> interrupted{true};
  ImageView<uint8_t> view = image.view();
  EXPECT_EQ(Stage<uint8_t>(
                {.mirrorDirection = 3, .flagWord = kFlagNegative | kFlagRotate90, .interrupted = &interrupted}, view),
            OutputStageResult::kInterrupted);
  EXPECT_EQ(image.samples, before);

  // A frame larger than the workspace was made for keeps its orientation.
  interrupted = false;
  // The 5 x 3 frame does not fit a 2 x 2 workspace.
  EXPECT_EQ(Stage<uint8_t>({.flagWord = kFlagRotate270, .interrupted = &interrupted}, view, 2, 2),
            OutputStageResult::kNoScratch);
  // The view must keep its width as well as its samples; turned dimensions over unturned memory
  // would misread every row.
  EXPECT_EQ(view.width(), 5);
  EXPECT_EQ(image.samples, before);
}

}  // namespace
}  // namespace kov::imaging
