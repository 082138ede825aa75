// The table that imaging_bench prints: each row sets one of our benchmarks against a
// peer's, measured in the same run, with the largest ratio that meets the goal.
//
//     BENCHMARK(BM_OurRotate90)->Unit(benchmark::kMillisecond);
//     BENCHMARK(BM_CvRotate90)->Unit(benchmark::kMillisecond);
//     static const bool kRows = bench::AddRow({"rotation by 90, rgb24", "BM_OurRotate90", "BM_CvRotate90",
//                                              0.7, "cv::rotate"});
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace bench {

// The frame every kernel is timed on.
inline constexpr int kWidth = 6224;
inline constexpr int kHeight = 4168;
inline constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

struct Row {
  std::string kernel;     // what the row measures, as the goal names it
  std::string ours;       // benchmark name of our kernel
  std::string peer;       // benchmark name of the peer
  double maxRatio;        // our time may be at most maxRatio x the peer's
  std::string peerLabel;  // how the goal names the peer
};

// Registers a row; call it from a static initialiser.
bool AddRow(Row row);

// Samples uniform over 0 .. maxValue from a fixed seed, so that every run times the same data.
template <class T>
std::vector<T> RandomFrame(size_t count, uint32_t maxValue, uint32_t seed = 1) {
  std::mt19937 random(seed);
  std::vector<T> samples(count);
  for (T& s : samples) s = static_cast<T>(random() % (maxValue + 1));
  return samples;
}

}  // namespace bench
