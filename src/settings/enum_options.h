// The enumerated options: for each setting that takes one of a few named values, its
// name and its values with their labels. The single vocabulary of those values.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kov::settings {

struct EnumValue {
  int32_t value;
  const char* label;
};

struct EnumOption {
  const char* name = nullptr;  // null in the empty row that lookups answer for "unknown"
  bool indexed = false;        // may be followed by an IO line number ("LineMode0")
  std::span<const EnumValue> values;

  bool has(int32_t v) const {
    for (const EnumValue& e : values)
      if (e.value == v) return true;
    return false;
  }
};

// All rows, in table order.
std::span<const EnumOption> EnumOptions();

// The first row whose name equals `name` ignoring the case of A to Z (whole names
// only), or the empty row.
const EnumOption& FindEnumOption(std::string_view name);

}  // namespace kov::settings
