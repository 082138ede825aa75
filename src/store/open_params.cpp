// The open parameter string: "key=value" tokens separated by ";", such as
// ";eeprom=0x40;wb=rgb;ae=false". Keys and literal values are compared exactly.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "store/implcfg.h"

namespace kov {
namespace {

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool IsCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view SkipSpace(std::string_view text) {
  while (!text.empty() && IsCSpace(text.front())) text.remove_prefix(1);
  return text;
}

// The leading decimal integer, as C's atoi reads it (0 when there is none), saturated
// where atoi would overflow.
int32_t LeadingInt(std::string_view text) {
  text = SkipSpace(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = std::min<int64_t>(value * 10 + (c - '0'), int64_t{1} << 32);
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The leading floating-point number, as C's atof reads it but in every locale.
double LeadingDouble(std::string_view text) {
  text = SkipSpace(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  auto format = std::chars_format::general;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    format = std::chars_format::hex;
    text.remove_prefix(2);
  }
  double value = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), value, format).ec != std::errc()) value = 0;
  return negative ? -value : value;
}

// Truncated towards zero into 32 bits; negative (and not-a-number) gives 0.
uint32_t TruncateUnsigned(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967296.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

// "true" and "false", else the leading integer's truth.
uint8_t Switch(std::string_view value) {
  if (value == "true") return 1;
  if (value == "false") return 0;
  return LeadingInt(value) != 0 ? 1 : 0;
}

}  // namespace

void Implcfg::parseOpenParams(std::string_view params) {
  constexpr uint32_t kMinBlockPercent = 10;
  constexpr uint32_t kMaxBlockPercent = 1000;
  for (const std::string_view token : Split(params, ';')) {
    if (token.empty()) continue;
    const auto parts = Split(token, '=');
    if (parts.size() > 2) continue;
    const std::string_view key = parts[0];
    if (key == "eeprom" || key == "ini" || key == "json" || key == "fake") {
      storeType = key.front();  // 'e', 'i', 'j', or 'f' for memory only
      if (parts.size() == 2) location = parts[1];
      KOV_LOG(Debug, "%s: %c, %s", "parse", storeType, location.c_str());
      continue;
    }
    // Every other key needs a value.
    if (parts.size() != 2) continue;
    const std::string_view value = parts[1];
    if (key == "preset") {
      presetName = value;
      KOV_LOG(Debug, "%s: preset = %s", "parse", presetName.c_str());
    } else if (key == "wb") {
      if (value == "temptint") wbTempTint = 1;
      if (value == "rgb") wbTempTint = 0;
      KOV_LOG(Debug, "%s: temptint = %s", "parse", wbTempTint ? "true" : "false");
    } else if (key == "ae") {
      autoExpo = Switch(value);
    } else if (key == "tecfan") {
      tecFan = Switch(value);
    } else if (key == "god") {
      god = 1;
    } else if (key == "disableaf") {
      disableAf = 1;
    } else if (key == "vflip") {
      vflip = 1;
    } else if (key == "hflip") {
      hflip = 1;
    } else if (key == "usbblocksize") {
      const uint32_t percent = TruncateUnsigned(LeadingDouble(value));
      if (percent >= kMinBlockPercent && percent <= kMaxBlockPercent) usbBlockSize = percent;
      KOV_LOG(Debug, "%s: usbblocksize = %u, %u", "parse", usbBlockSize, percent);
    } else if (key == "cpulatency") {
      cpuLatency = LeadingInt(value);
      KOV_LOG(Debug, "%s: cpulatency = %d", "parse", cpuLatency);
    }
  }
}

}  // namespace kov
