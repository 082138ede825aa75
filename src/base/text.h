// Small text helpers shared by the name tables.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace kov {

// Folds A to Z only; every other byte compares unchanged, as the name tables require.
constexpr char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

constexpr bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Copies text into a fixed buffer, cutting it so that the terminating zero fits.
inline void CopyTruncated(char* out, size_t capacity, std::string_view text) {
  if (capacity == 0) return;
  const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace kov
