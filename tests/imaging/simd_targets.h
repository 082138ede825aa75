// Shared by the kernel tests: every check runs once per SIMD target that this machine
// has and the library was built for, on small random frames.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "hwy/targets.h"

namespace kov::imaging::test {

// Runs f() with each SIMD target in turn forced, then restores the normal choice.
template <class F>
void ForEachSimdTarget(F&& f) {
  for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
    hwy::SetSupportedTargetsForTest(target);
    SCOPED_TRACE(hwy::TargetName(target));
    f();
  }
  hwy::SetSupportedTargetsForTest(0);
}

// count samples, uniform over 0 .. maxValue, from a fixed seed.
template <class T>
std::vector<T> RandomSamples(size_t count, uint32_t maxValue, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<uint32_t> value(0, maxValue);
  std::vector<T> samples(count);
  for (T& s : samples) s = static_cast<T>(value(random));
  return samples;
}

// Frame sizes that reach the odd edges and the scalar tails of every vector width.
struct Size {
  int width;
  int height;
};
inline const std::vector<Size> kOddSizes{{1, 1}, {2, 1},  {1, 3},  {3, 3},  {5, 4},
                                         {7, 9}, {17, 6}, {33, 5}, {70, 7}, {131, 11}};

}  // namespace kov::imaging::test
