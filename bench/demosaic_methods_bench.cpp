// The PPG, VNG and AHD demosaics against LibRaw's methods of the same names, on one
// 12-bit RGGB mosaic in 16-bit samples.
//
// LibRaw is handed the raw Bayer buffer through open_bayer and unpacked once; each
// timed run then starts from a fresh copy of its four-sample image (the copy is not
// timed) and calls only the interpolation, which includes LibRaw's own border pass. Ours
// writes rgb48 from the mosaic, its border fill included.
#include <benchmark/benchmark.h>
#include <libraw/libraw.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench_table.h"
#include "imaging/demosaic.h"
#include "imaging/demosaic_ahd.h"

// LibRaw may be built with OpenMP; one thread on both sides. Weak, so that a LibRaw
// without it still links.
extern "C" void omp_set_num_threads(int) __attribute__((weak));

namespace {

using kov::ImageView;
using namespace kov::imaging;

constexpr int kBits = 12;
constexpr uint8_t kRggb = 1;  // our code for R G / G B

const std::vector<uint16_t>& Mosaic() {
  static const std::vector<uint16_t> frame = bench::RandomFrame<uint16_t>(bench::kPixels, (1u << kBits) - 1);
  return frame;
}

// The interpolation steps are protected members of LibRaw.
class Peer : public LibRaw {
 public:
  using LibRaw::ahd_interpolate;
  using LibRaw::ppg_interpolate;
  using LibRaw::pre_interpolate;
  using LibRaw::vng_interpolate;
};

// LibRaw with the mosaic unpacked into its image, and a copy of that image to start
// every run from.
struct PeerFrame {
  std::vector<uint16_t> raw = Mosaic();
  std::unique_ptr<Peer> peer = std::make_unique<Peer>();
  std::vector<uint16_t> start;
  bool ok = false;

  PeerFrame() {
    if (omp_set_num_threads) omp_set_num_threads(1);
    const unsigned bytes = static_cast<unsigned>(raw.size() * sizeof(uint16_t));
    ok = peer->open_bayer(reinterpret_cast<unsigned char*>(raw.data()), bytes, bench::kWidth, bench::kHeight, 0, 0, 0,
                          0, 0, LIBRAW_OPENBAYER_RGGB, 16 - kBits, 0, 0) == LIBRAW_SUCCESS &&
         peer->unpack() == LIBRAW_SUCCESS && peer->raw2image() == LIBRAW_SUCCESS;
    if (!ok) return;
    peer->pre_interpolate();  // the step before interpolation in LibRaw's own processing
    start.assign(&peer->imgdata.image[0][0], &peer->imgdata.image[0][0] + bench::kPixels * 4);
  }
};

template <class Interpolate>
void RunPeer(benchmark::State& state, Interpolate interpolate) {
  PeerFrame frame;
  if (!frame.ok) {
    state.SkipWithError("LibRaw refused the mosaic");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(frame.peer->imgdata.image, frame.start.data(), frame.start.size() * sizeof(uint16_t));
    state.ResumeTiming();
    interpolate(*frame.peer);
    benchmark::ClobberMemory();
  }
}

struct OurFrame {
  ptrdiff_t stride = OutputStride<uint16_t>(bench::kWidth, 3);
  std::vector<uint16_t> pixels = std::vector<uint16_t>(static_cast<size_t>(stride) * bench::kHeight);
  ColorIndex table = MakeColorIndex(false);
  ImageView<const uint16_t> src{Mosaic().data(), bench::kWidth, bench::kHeight};
  DemosaicOutput<uint16_t> out() {
    return DemosaicOutput<uint16_t>{ImageView<uint16_t>(pixels.data(), bench::kWidth, bench::kHeight, 3, stride), true,
                                    kBits};
  }
};

void BM_OurPpg(benchmark::State& state) {
  OurFrame frame;
  for (auto _ : state) {
    DemosaicPpg<uint16_t>(kRggb, frame.table, frame.src, frame.out());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OurPpg)->Unit(benchmark::kMillisecond);

void BM_LibRawPpg(benchmark::State& state) {
  RunPeer(state, [](Peer& p) { p.ppg_interpolate(); });
}
BENCHMARK(BM_LibRawPpg)->Unit(benchmark::kMillisecond);

void BM_OurVng(benchmark::State& state) {
  OurFrame frame;
  for (auto _ : state) {
    DemosaicVng<uint16_t>(kRggb, frame.table, frame.src, frame.out());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OurVng)->Unit(benchmark::kMillisecond);

void BM_LibRawVng(benchmark::State& state) {
  RunPeer(state, [](Peer& p) { p.vng_interpolate(); });
}
BENCHMARK(BM_LibRawVng)->Unit(benchmark::kMillisecond);

void BM_OurAhd(benchmark::State& state) {
  OurFrame frame;
  AhdWorkspace<uint16_t> workspace(bench::kWidth, bench::kHeight);
  for (auto _ : state) {
    benchmark::DoNotOptimize(DemosaicAhd<uint16_t>(kRggb, frame.table, frame.src, frame.out(), workspace));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OurAhd)->Unit(benchmark::kMillisecond);

void BM_LibRawAhd(benchmark::State& state) {
  RunPeer(state, [](Peer& p) { p.ahd_interpolate(); });
}
BENCHMARK(BM_LibRawAhd)->Unit(benchmark::kMillisecond);

const bool kRows = bench::AddRow({"PPG, 12-bit to 48", "BM_OurPpg", "BM_LibRawPpg", 0.5, "LibRaw's PPG"}) &&
                   bench::AddRow({"VNG, 12-bit to 48", "BM_OurVng", "BM_LibRawVng", 0.5, "LibRaw's VNG"}) &&
                   bench::AddRow({"AHD, 12-bit to 48", "BM_OurAhd", "BM_LibRawAhd", 0.7, "LibRaw's AHD"});

}  // namespace
