// Packed 4:2:2 to 24-bit colour against OpenCV's conversion of the same layout, and
// against our own kernel held to plain scalar code.
#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>

#include "bench_table.h"
#include "hwy/targets.h"
#include "imaging/yuv.h"

namespace {

void OurUyvy(benchmark::State& state, bool scalar) {
  // UYVY packs two pixels into four bytes, hence two bytes a pixel here against three in the
  // output.
  const auto src = bench::RandomFrame<uint8_t>(bench::kPixels * 2, 255);
  std::vector<uint8_t> dst(bench::kPixels * 3);
  // Highway keeps this choice for the whole process, not for this call alone.
  if (scalar) hwy::SetSupportedTargetsForTest(HWY_SCALAR);
  for (auto _ : state) {
    kov::imaging::Uyvy2Rgb24(src.data(), dst.data(), bench::kWidth, bench::kHeight);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  // Zero lifts the restriction; without it, benchmarks run after the scalar one would stay held to
  // scalar code too.
  hwy::SetSupportedTargetsForTest(0);
}
void BM_OurUyvyToBgr24(benchmark::State& state) { OurUyvy(state, false); }
void BM_OurUyvyToBgr24Scalar(benchmark::State& state) { OurUyvy(state, true); }

void BM_CvUyvyToBgr24(benchmark::State& state) {
  auto pixels = bench::RandomFrame<uint8_t>(bench::kPixels * 2, 255);
  // The Mat borrows the vector's memory without copying, so pixels must outlive src.
  const cv::Mat src(bench::kHeight, bench::kWidth, CV_8UC2, pixels.data());
  cv::Mat dst(bench::kHeight, bench::kWidth, CV_8UC3);
  for (auto _ : state) {
    // dst already has the result's size and type, so cvtColor reuses its buffer and the loop times
    // no allocation.
    cv::cvtColor(src, dst, cv::COLOR_YUV2BGR_UYVY);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
}

BENCHMARK(BM_OurUyvyToBgr24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurUyvyToBgr24Scalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvUyvyToBgr24)->Unit(benchmark::kMillisecond);

}  // namespace
