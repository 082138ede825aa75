// Reading the ini file next to the library into the process-wide settings.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace kov::api {

// Getters of top-level ini keys; nothing when the key is absent, empty or malformed.
std::optional<std::string> CfgGetString(const boost::property_tree::ptree& tree, const char* key);
// Decimal first, then any base ("0x" hexadecimal, leading 0 octal); the whole text
// must convert. The value is clamped to [min, max].
std::optional<uint32_t> CfgGetUInt(const boost::property_tree::ptree& tree, const char* key, uint32_t min = 0,
                                   uint32_t max = UINT32_MAX);
std::optional<int32_t> CfgGetInt(const boost::property_tree::ptree& tree, const char* key, int32_t min = INT32_MIN,
                                 int32_t max = INT32_MAX);
// A number is true when not 0; otherwise only the exact text "true" is true.
std::optional<bool> CfgGetBool(const boost::property_tree::ptree& tree, const char* key);

// Applies every key of a parsed ini file, in the documented order.
void ApplyIniSettings(const boost::property_tree::ptree& tree);

// The largest ini file read: a few dozen process-wide keys fit in a hundredth of it.
inline constexpr uintmax_t kIniFileMaxBytes = uintmax_t{64} << 10;

// Parses the file and applies it; a malformed file, or one above kIniFileMaxBytes, is
// logged and applies nothing.
void ReadIniFile(const std::string& path);

}  // namespace kov::api
