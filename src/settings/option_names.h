// Limits by name ("TempMin", "GammaDef"), switches and value words of the named
// features. Comparisons fold A to Z only.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"

namespace kov::settings {

enum class NameMatch { None = 0, Name = 1, Min = 2, Max = 3, Def = 4 };

// Compares `name` with `query`, also as query + "Min", "Max" or "Def". With `digits`
// the first argument may carry a trailing run of decimal digits that the second lacks.
NameMatch MatchOptionName(std::string_view name, std::string_view query, bool digits);

// 0 with the result; 0x80004001 for a known switch or option without that limit;
// 0x80070057 when nothing knows the name.
Status FindOptionLimit(std::string_view query, int32_t* result);

// Whether a feature is an on/off switch.
bool IsBoolOption(std::string_view name);

// Turns a value word into a number for a feature: a pixel-format name, an on/off
// word or a label of an enumerated option. False leaves the result untouched.
bool ParseValueName(std::string_view feature, std::string_view text, int32_t* result);

}  // namespace kov::settings
