#include "imaging/color_tables.h"

namespace kov::imaging {
namespace {

// The product in double precision, truncated.
constexpr std::array<uint8_t, 256> LumaWeights(double weight) noexcept {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(i * weight);
  return table;
}

// The sample difference as a float times a float constant, truncated toward zero.
constexpr std::array<int32_t, 256> YuvTerms(int offset, float factor) noexcept {
  std::array<int32_t, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<int32_t>(static_cast<float>(i - offset) * factor);
  return table;
}

}  // namespace

// Evaluated by the compiler: the tables are in place before any initialiser runs.
constinit const std::array<uint8_t, 256> LumaTableR = LumaWeights(0.299);
constinit const std::array<uint8_t, 256> LumaTableG = LumaWeights(0.587);
constinit const std::array<uint8_t, 256> LumaTableB = LumaWeights(0.114);

constinit const std::array<int32_t, 256> YuvTableY = YuvTerms(16, 1.164f);
constinit const std::array<int32_t, 256> YuvTableUG = YuvTerms(128, 0.391f);
constinit const std::array<int32_t, 256> YuvTableVG = YuvTerms(128, 0.813f);
constinit const std::array<int32_t, 256> YuvTableVR = YuvTerms(128, 1.596f);
constinit const std::array<int32_t, 256> YuvTableUB = YuvTerms(128, 2.018f);

}  // namespace kov::imaging
