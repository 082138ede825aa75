/*
 * Converts a GPS receiver's time record into a count of UTC nanoseconds since 1970, and splits
 * such a count into calendar fields. The first direction does its own calendar arithmetic from a
 * day count and a month table; the second leaves the date to gmtime_r and divides only the
 * fraction itself. Neither keeps any state.
 */
#include "pipeline/gps_time.h"

#include <ctime>
#include <limits>

namespace kov::pipeline {
namespace {

constexpr uint64_t kNsPerSecond = 1'000'000'000;
// Gregorian days from 1 January of year 1 to 1 January 1970: 365 x 1969 + 492 - 19 + 4 = 719162.
constexpr int64_t kDaysFrom0001To1970 = 719162;

constexpr int kDaysBeforeMonth[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

constexpr bool IsLeapYear(int64_t year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

}  // namespace

uint64_t GpsTimeToNs(std::span<const uint8_t, kGpsTimeBytes> record) {
  int64_t year = 2000 + 10 * record[0] + record[1];
  int64_t month = 10 * record[2] + record[3];
  const int64_t day = 10 * record[4] + record[5];
  if (month == 0) {
    month = 12;
    year -= 1;
  } else if (month >= 13) {
    // Counting months from 0 keeps December in its own year: month 24 carries 23 / 12 = 1 year and
    // stays 12, month 25 carries 2 years and becomes 1.
    year += (month - 1) / 12;
    month = (month - 1) % 12 + 1;
  }
  const int64_t y = year - 1;
  // Never negative: the year is at least 1999.
  const int64_t days = 365 * y + y / 4 - y / 100 + y / 400 + kDaysBeforeMonth[IsLeapYear(year)][month - 1] + day - 1 -
                       kDaysFrom0001To1970;
  const uint64_t seconds = static_cast<uint64_t>(days) * 86400 + 3600u * record[6] + 60u * record[7] + record[8];
  const uint64_t ms = record[9] | (record[10] << 8);
  const uint64_t us = record[11] | (record[12] << 8);
  // Unsigned throughout, so a far-future date wraps rather than overflowing.
  return seconds * kNsPerSecond + ms * 1'000'000 + us * 1000 + 256u * record[14] + record[13];
}

bool NsToDateTime(uint64_t ns, UtcDateTime& out) {
  const uint64_t seconds = ns / kNsPerSecond;
  // A count that time_t cannot hold is refused before the cast, which could turn it into another
  // date.
  if (seconds > static_cast<uint64_t>(std::numeric_limits<time_t>::max())) return false;
  const time_t t = static_cast<time_t>(seconds);
  tm utc{};
  if (gmtime_r(&t, &utc) == nullptr) return false;
  const uint64_t rest = ns % kNsPerSecond;
  out = {
      .year = static_cast<uint16_t>(utc.tm_year + 1900),
      .month = static_cast<uint16_t>(utc.tm_mon + 1),
      .day = static_cast<uint16_t>(utc.tm_mday),
      .hour = static_cast<uint16_t>(utc.tm_hour),
      .minute = static_cast<uint16_t>(utc.tm_min),
      .second = static_cast<uint16_t>(utc.tm_sec),
      .millisecond = static_cast<uint16_t>(rest / 1'000'000),
      .microsecond = static_cast<uint16_t>(rest % 1'000'000 / 1000),
      .nanosecond = static_cast<uint16_t>(rest % 1000),
  };
  return true;
}

}  // namespace kov::pipeline
