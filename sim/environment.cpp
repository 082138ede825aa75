/*
 * Reads a comma-separated list of hexadecimal device ids from text. ParseDeviceList cuts and trims
 * the entries, ParseEntry splits each at its colon, and ParseHex16 checks the numbers. A bad entry
 * is set aside without stopping the rest.
 */
#include "kovsim/environment.h"

#include <optional>

namespace kovsim {
namespace {

constexpr uint16_t kVendor = 0x0547;

std::string_view Trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Takes one to four hex digits after an optional 0x, so the value fits 16 bits. A bare "0x" keeps
// its prefix and fails at the x; "00547" fails for its five digits.
std::optional<uint16_t> ParseHex16(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return std::nullopt;
    value = value * 16 + digit;
  }
  return static_cast<uint16_t>(value);
}

// "16C4" gives {0x0547, 0x16C4}, and "4b4 : 10" gives {0x04B4, 0x0010}. An empty side or a second
// colon makes the entry invalid.
std::optional<DeviceIds> ParseEntry(std::string_view entry) {
  const size_t colon = entry.find(':');
  if (colon == std::string_view::npos) {
    const auto product = ParseHex16(entry);
    if (!product) return std::nullopt;
    return DeviceIds{kVendor, *product};
  }
  const auto vendor = ParseHex16(Trim(entry.substr(0, colon)));
  const auto product = ParseHex16(Trim(entry.substr(colon + 1)));
  if (!vendor || !product) return std::nullopt;
  return DeviceIds{*vendor, *product};
}

}  // namespace

// Keeps order and duplicates. Bad entries are appended to rejected, trimmed but otherwise as
// typed; it may be null and isn't cleared first.
std::vector<DeviceIds> ParseDeviceList(std::string_view text, std::vector<std::string>* rejected) {
  std::vector<DeviceIds> out;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view entry = Trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // Empty entries, as after a trailing comma, are skipped and not counted as rejected.
    if (entry.empty()) continue;
    if (auto ids = ParseEntry(entry))
      out.push_back(*ids);
    else if (rejected)
      rejected->emplace_back(entry);
  }
  return out;
}

}  // namespace kovsim
