// Per-value tables: one entry for every value that a sample type can hold, so that a
// look-up never leaves its table whatever the data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kov::imaging {

template <class T>
inline constexpr size_t kValueCount = size_t{1} << (8 * sizeof(T));

template <class T>
using ValueTable = std::array<T, kValueCount<T>>;

// The largest sample of `bits` significant bits (1..16).
constexpr uint32_t SampleMax(int bits) { return (uint32_t{1} << bits) - 1; }

}  // namespace kov::imaging
