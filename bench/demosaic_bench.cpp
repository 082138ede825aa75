// Bilinear demosaic against OpenCV's Bayer conversion and against a copy of the output.
#include <benchmark/benchmark.h>

#include <cstring>
#include <opencv2/imgproc.hpp>

#include "bench_table.h"
#include "imaging/demosaic.h"

namespace {

using kov::ImageView;
using namespace kov::imaging;

// The random samples carry no pattern of their own, so this code alone tells our kernels which
// colour each site holds. It has to name the same layout as the OpenCV conversion code in CvBayer,
// or the two sides would interpolate different mosaics.
constexpr uint8_t kRggb = 1;

template <class T>
void OurBilinear(benchmark::State& state, int bitDepth) {
  // The limit follows from the depth: 8 gives 255 and 16 gives 65535. RandomFrame casts each
  // sample to T, so bitDepth must not exceed the width of T.
  const auto raw = bench::RandomFrame<T>(bench::kPixels, (1u << bitDepth) - 1);
  std::vector<T> out(bench::kPixels * 3);
  const ImageView<const T> src(raw.data(), bench::kWidth, bench::kHeight);
  const DemosaicOutput<T> dst{ImageView<T>(out.data(), bench::kWidth, bench::kHeight, 3), true, bitDepth};
  // The table and both buffers are made before the loop, so only the interpolation is timed.
  const ColorIndex colorIndex = MakeColorIndex(true);
  for (auto _ : state) {
    DemosaicBilinear<T>(kRggb, colorIndex, src, dst);
    // Nothing reads the output, so these two calls make the compiler treat it as used and its
    // stores as visible; otherwise it could drop work from the loop.
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
void BM_OurBilinear8To24(benchmark::State& state) { OurBilinear<uint8_t>(state, 8); }
void BM_OurBilinear16To48(benchmark::State& state) { OurBilinear<uint16_t>(state, 16); }

void BM_OurBilinear12To24(benchmark::State& state) {
  const auto raw = bench::RandomFrame<uint16_t>(bench::kPixels, 4095);
  std::vector<uint8_t> out(bench::kPixels * 3);
  const ImageView<const uint16_t> src(raw.data(), bench::kWidth, bench::kHeight);
  const DemosaicOutput<uint8_t> dst{ImageView<uint8_t>(out.data(), bench::kWidth, bench::kHeight, 3), false, 8};
  const ColorIndex colorIndex = MakeColorIndex(true);
  for (auto _ : state) {
    // The 12 has to agree with the 4095 limit of the samples above, which is 2^12 - 1.
    DemosaicBilinearNarrow(kRggb, colorIndex, src, dst, 12);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

template <class T>
void CvBayer(benchmark::State& state, int depth) {
  auto raw = bench::RandomFrame<T>(bench::kPixels, depth == CV_8U ? 255 : 65535);
  const cv::Mat src(bench::kHeight, bench::kWidth, CV_MAKETYPE(depth, 1), raw.data());
  // Size and type already match what cvtColor produces, so it reuses this buffer and no allocation
  // falls into the timed loop.
  cv::Mat dst(bench::kHeight, bench::kWidth, CV_MAKETYPE(depth, 3));
  for (auto _ : state) {
    // OpenCV names a Bayer pattern by the second and third pixels of the second row, so its BG is
    // the mosaic that starts R G / G B, the layout of kRggb.
    cv::cvtColor(src, dst, cv::COLOR_BayerBG2BGR);
    benchmark::DoNotOptimize(dst.data);
    benchmark::ClobberMemory();
  }
}
void BM_CvBayer8To24(benchmark::State& state) { CvBayer<uint8_t>(state, CV_8U); }
void BM_CvBayer16To48(benchmark::State& state) { CvBayer<uint16_t>(state, CV_16U); }

// A copy of as many bytes as the demosaic writes.
void Copy(benchmark::State& state, size_t bytes) {
  // Both vectors are written here, so their pages are already in memory when timing starts.
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}
void BM_Memcpy24(benchmark::State& state) { Copy(state, bench::kPixels * 3); }
// Three 16-bit samples make 6 bytes a pixel, 155,649,792 bytes for the frame.
void BM_Memcpy48(benchmark::State& state) { Copy(state, bench::kPixels * 6); }

// The table finds results by the exact benchmark name. Options that add a suffix to it, such as
// Arg or Threads, would make PrintTable skip the row silently.
BENCHMARK(BM_OurBilinear8To24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvBayer8To24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurBilinear16To48)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CvBayer16To48)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy48)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurBilinear12To24)->Unit(benchmark::kMillisecond);

// AddRow returns true, so the && chain reaches every row, and it runs before main prints the
// table. The 12-bit row has our own 16-bit kernel as its peer and must be no slower than it.
const bool kRows =
    bench::AddRow({"bilinear, 8-bit to 24", "BM_OurBilinear8To24", "BM_CvBayer8To24", 0.8, "OpenCV cvtColor"}) &&
    bench::AddRow({"bilinear, 8-bit to 24", "BM_OurBilinear8To24", "BM_Memcpy24", 1.5, "memcpy"}) &&
    bench::AddRow({"bilinear, 16-bit to 48", "BM_OurBilinear16To48", "BM_CvBayer16To48", 0.8, "OpenCV cvtColor"}) &&
    bench::AddRow({"bilinear, 16-bit to 48", "BM_OurBilinear16To48", "BM_Memcpy48", 1.5, "memcpy"}) &&
    bench::AddRow({"bilinear, 12-bit to 24", "BM_OurBilinear12To24", "BM_OurBilinear16To48", 1.0, "our 16-bit to 48"});

}  // namespace
