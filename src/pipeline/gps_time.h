// The GPS receiver's date and time fields, and UTC nanoseconds since 1970-01-01.
#pragma once

#include <cstdint>
#include <span>

namespace kov::pipeline {

// The receiver's 15-byte time record: bytes 0..5 the tens and units of the year after
// 2000, the month and the day; 6 hour, 7 minute, 8 second; 9..10 milliseconds and
// 11..12 microseconds (little-endian u16); 13..14 nanoseconds (low byte, high byte).
inline constexpr size_t kGpsTimeBytes = 15;

// UTC nanoseconds of the record. Month 0 is December of the year before and months
// past 12 carry into the following years, as the receiver's fields do; days and the
// clock fields are taken as they come. Dates beyond the year 2554 wrap.
uint64_t GpsTimeToNs(std::span<const uint8_t, kGpsTimeBytes> record);

struct UtcDateTime {
  uint16_t year, month, day;  // month and day from 1
  uint16_t hour, minute, second;
  uint16_t millisecond, microsecond, nanosecond;
};

// The calendar fields of a UTC time; false when the calendar breakdown fails.
bool NsToDateTime(uint64_t ns, UtcDateTime& out);

}  // namespace kov::pipeline
