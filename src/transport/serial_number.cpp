/*
 * Checks a serial number in steps: measure it and refuse unprintable characters, copy it, then
 * parse the digits after the first two characters. The length picks the form: 31 characters get
 * the full date, time, tail and prefix checks, while 9 to 30 need only three numbers that parse.
 */
#include "transport/serial_number.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/log.h"

namespace kov::transport {
namespace {

constexpr size_t kLongForm = 31;
constexpr size_t kShortestForm = 9;

bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

size_t ValidateSn(const char* text) noexcept {
  if (!text) return 0;
  size_t length = 0;
  // The bound is tested before the character is read, so an unterminated text of 31 characters is
  // not overrun.
  for (; length < kLongForm && text[length] != '\0'; ++length) {
    // std::isgraph is undefined for negative values, which a plain char can hold.
    const auto c = static_cast<unsigned char>(text[length]);
    if (!std::isgraph(c)) {
      KOV_LOG(Error, "%s: bad char, %hhu", "ValidateSn", c);
      return 0;
    }
  }
  // The extra zero byte ends the string for sscanf even at full length.
  char copy[kLongForm + 1] = {};
  std::memcpy(copy, text, length);
  if (length < kLongForm) {
    if (length < kShortestForm) {
      KOV_LOG(Error, "%s: bad snlen = %d", "ValidateSn", static_cast<int>(length));
      return 0;
    }
    unsigned a = 0, b = 0, c = 0;
    if (std::sscanf(copy + 2, "%2u%02u%02u", &a, &b, &c) != 3) {
      KOV_LOG(Error, "%s: bad sscanf", "ValidateSn");
      return 0;
    }
    return length;
  }
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(copy + 2, "%2u%02u%02u%02u%02u%02u", &year, &month, &day, &hour, &minute, &second) != 6) {
    KOV_LOG(Error, "%s: bad sscanf", "ValidateSn");
    return 0;
  }
  if (year < 11 || year > 99 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
      second > 59) {
    KOV_LOG(Error, "%s: bad date/time, %u, %u, %u, %u, %u, %u", "ValidateSn", year, month, day, hour, minute, second);
    return 0;
  }
  // The tail starts after 2 letters and 12 date and time digits.
  for (size_t i = 14; i < kLongForm; ++i) {
    if (!IsCapital(copy[i]) && !(copy[i] >= '0' && copy[i] <= '9')) {
      KOV_LOG(Error, "%s: bad tail char", "ValidateSn");
      return 0;
    }
  }
  if (!IsCapital(copy[0]) || !IsCapital(copy[1])) {
    KOV_LOG(Error, "%s: bad first two char", "ValidateSn");
    return 0;
  }
  return kLongForm;
}

}  // namespace kov::transport
