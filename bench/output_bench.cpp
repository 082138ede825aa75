// Output-side kernels against OpenCV: rotation by 90 degrees, 2 x 2 average binning
// and the unsharp mask.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "bench_table.h"
#include "imaging/binning.h"
#include "imaging/demosaic.h"
#include "imaging/output_stage.h"
#include "imaging/unsharp.h"

namespace {

using kov::ImageView;
using namespace kov::imaging;

constexpr int kRgb = 3;

// An rgb24 frame in the output layout, in a buffer that holds it in either orientation.
struct RgbFrame {
  // Must stay declared before pixels, whose initialiser reads it; members are initialised in
  // declaration order.
  ptrdiff_t stride = OutputStride<uint8_t>(bench::kWidth, kRgb);
  // Turning the frame swaps row length and row count, and the stride is worked out per row, so the
  // two orientations can need different sizes. The larger one is allocated.
  std::vector<uint8_t> pixels = bench::RandomFrame<uint8_t>(
      std::max<size_t>(static_cast<size_t>(stride) * bench::kHeight,
                       static_cast<size_t>(OutputStride<uint8_t>(bench::kHeight, kRgb)) * bench::kWidth),
      255);
  // Describes the unrotated kWidth x kHeight frame on each call, whatever a kernel has left in the
  // buffer.
  ImageView<uint8_t> view() { return ImageView<uint8_t>(pixels.data(), bench::kWidth, bench::kHeight, kRgb, stride); }
};

void BM_OurRotate90(benchmark::State& state) {
  RgbFrame frame;
  // Built once outside the loop, so setting up the scratch memory is not part of the measured
  // time.
  RotationWorkspace workspace(bench::kWidth, bench::kHeight, kRgb, 1);
  const OutputStageParams params{.flagWord = kFlagRotate90};
  for (auto _ : state) {
    // Built anew for each run, so the stage is handed the unrotated dimensions every time. The
    // pixels themselves are not restored.
    OutputImages images{.image8 = frame.view()};
    benchmark::DoNotOptimize(OutputStage(params, images, workspace));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OurRotate90)->Unit(benchmark::kMillisecond);

void BM_CvRotate90(benchmark::State& state) {
  RgbFrame frame;
  // The Mat borrows the buffer without copying, so frame must outlive it. Its step is in bytes,
  // which equals the stride here because samples are one byte.
  cv::Mat src(bench::kHeight, bench::kWidth, CV_8UC3, frame.pixels.data(), static_cast<size_t>(frame.stride));
  // Rows and columns are swapped to the shape cv::rotate produces, so it need not allocate inside
  // the loop.
  cv::Mat dst(bench::kWidth, bench::kHeight, CV_8UC3);
  for (auto _ : state) {
    cv::rotate(src, dst, cv::ROTATE_90_CLOCKWISE);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CvRotate90)->Unit(benchmark::kMillisecond);

// With ours at 13 ms and the peer at 20 ms the ratio is 0.65 and the goal is met; at 15 ms it is
// 0.75 and is not.
const bool kRotateRow = bench::AddRow({"rotation by 90, rgb24", "BM_OurRotate90", "BM_CvRotate90", 0.7, "cv::rotate"});

// Binning works in place, so every run starts from a fresh copy of the frame; the copy
// is not timed.
void BM_OurBinAverage2x2(benchmark::State& state) {
  const auto frame = bench::RandomFrame<uint16_t>(bench::kPixels, 65535);
  std::vector<uint16_t> work(frame.size());
  for (auto _ : state) {
    state.PauseTiming();
    // Without this copy the second run would bin the output of the first.
    std::memcpy(work.data(), frame.data(), frame.size() * sizeof(uint16_t));
    state.ResumeTiming();
    SoftwareBinning(work.data(), bench::kWidth, bench::kHeight, 2, kBinAverage, 4, false);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OurBinAverage2x2)->Unit(benchmark::kMillisecond);

// Source and destination are separate here, so the input survives each run and needs no copy or
// timer pause.
void BM_CvResizeArea2x2(benchmark::State& state) {
  auto frame = bench::RandomFrame<uint16_t>(bench::kPixels, 65535);
  const cv::Mat src(bench::kHeight, bench::kWidth, CV_16UC1, frame.data());
  // Both sides of the frame are even, so halving gives exactly 3112 x 2084 with no row or column
  // left over.
  cv::Mat dst(bench::kHeight / 2, bench::kWidth / 2, CV_16UC1);
  for (auto _ : state) {
    // The zero factors make OpenCV derive the scale from the sizes: 6224 / 3112 = 2. At that whole
    // factor INTER_AREA averages each 2 x 2 block.
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_AREA);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CvResizeArea2x2)->Unit(benchmark::kMillisecond);

const bool kBinRow = bench::AddRow(
    {"2 x 2 average binning, 16-bit", "BM_OurBinAverage2x2", "BM_CvResizeArea2x2", 1.0, "cv::resize INTER_AREA"});

// Strength 100 and radius 2: the peer's Gaussian with the same 5-tap kernel, then
// 2 x image - blur.
void BM_OurUnsharpRadius2(benchmark::State& state) {
  RgbFrame frame;
  UnsharpWorkspace<uint8_t> workspace(bench::kWidth, kRgb);
  const UnsharpParams params{.strength = 100, .radius = 2};
  for (auto _ : state) {
    benchmark::DoNotOptimize(UnsharpMask<uint8_t>(params, frame.view(), workspace));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OurUnsharpRadius2)->Unit(benchmark::kMillisecond);

void BM_CvGaussianAddWeighted(benchmark::State& state) {
  RgbFrame frame;
  cv::Mat image(bench::kHeight, bench::kWidth, CV_8UC3, frame.pixels.data(), static_cast<size_t>(frame.stride));
  // Allocated up front in the final size and type, so neither call below has to allocate while
  // timed.
  cv::Mat blur(image.size(), image.type()), sharp(image.size(), image.type());
  for (auto _ : state) {
    // With sigma 0 OpenCV picks the kernel from the size; for 5 taps that is 1 4 6 4 1 over 16.
    cv::GaussianBlur(image, blur, cv::Size(5, 5), 0);
    // Results saturate to 0..255: a pixel of 200 with a blur of 120 gives 280, stored as 255,
    // while a flat area stays as it was. Writing to sharp leaves image intact for the next run.
    cv::addWeighted(image, 2.0, blur, -1.0, 0, sharp);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CvGaussianAddWeighted)->Unit(benchmark::kMillisecond);

const bool kUnsharpRow = bench::AddRow({"unsharp mask, radius 2, rgb24", "BM_OurUnsharpRadius2",
                                        "BM_CvGaussianAddWeighted", 1.5, "GaussianBlur + addWeighted"});

}  // namespace
