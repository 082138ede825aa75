// Unpacking of packed 12-bit frames in place, against a copy of the unpacked bytes and
// against our own kernel held to plain scalar code.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_table.h"
#include "hwy/targets.h"
#include "imaging/raw12pack.h"

namespace {

// Two 12-bit samples share 3 bytes, so the packed frame takes kPixels * 3 / 2 = 38,912,448 bytes.
// The buffer must hold at least that, since the loop copies the whole packed frame into it.
void OurUnpack(benchmark::State& state, bool scalar) {
  const auto packed = bench::RandomFrame<uint8_t>(bench::kPixels * 3 / 2, 255);
  std::vector<uint8_t> buf(kov::imaging::Raw12PackBufferBytes(bench::kWidth, bench::kHeight, 0));
  // This limits Highway's dispatch for the whole process, not just for this function.
  if (scalar) hwy::SetSupportedTargetsForTest(HWY_SCALAR);
  for (auto _ : state) {
    state.PauseTiming();
    // Unpacking overwrites its input, so each run needs the packed bytes back; the pause keeps
    // this copy out of the time.
    std::memcpy(buf.data(), packed.data(), packed.size());
    state.ResumeTiming();
    kov::imaging::UnpackRaw12Pack(buf.data(), 0, bench::kWidth, bench::kHeight);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  // Zero lifts the restriction; otherwise benchmarks run later would stay on scalar code.
  hwy::SetSupportedTargetsForTest(0);
}
void BM_OurUnpackRaw12Pack(benchmark::State& state) { OurUnpack(state, false); }
void BM_OurUnpackRaw12PackScalar(benchmark::State& state) { OurUnpack(state, true); }

void BM_MemcpyRaw16(benchmark::State& state) {
  std::vector<uint8_t> from(bench::kPixels * 2, 1), to(bench::kPixels * 2);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), to.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
}

// No row is added for these three, so their times appear in the console output but not in the
// table of goals.
BENCHMARK(BM_OurUnpackRaw12Pack)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OurUnpackRaw12PackScalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyRaw16)->Unit(benchmark::kMillisecond);

}  // namespace
