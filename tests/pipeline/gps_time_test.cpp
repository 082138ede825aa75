/*
 * Checks two conversions: a receiver's time record into nanoseconds since 1970, and such
 * nanoseconds into UTC calendar fields. A helper packs a readable date into record bytes, and
 * table rows pair these records with known results. Two rows of the breakdown test get their input
 * from the first conversion, so an error there shows up in both tests.
 */
#include "pipeline/gps_time.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace kov::pipeline {
namespace {

using Record = std::array<uint8_t, kGpsTimeBytes>;

// Year, month and day as the receiver's digit pairs, then hour, minute, second.
Record Date(int year, int month, int day, uint8_t hour = 0, uint8_t minute = 0, uint8_t second = 0) {
  // The digits are not range-checked, which lets the cases go past a normal date: 2100 gives yy =
  // 100 and a tens byte of 10, and month 25 becomes the pair 2, 5.
  const int yy = year - 2000;
  return {static_cast<uint8_t>(yy / 10),
          static_cast<uint8_t>(yy % 10),
          static_cast<uint8_t>(month / 10),
          static_cast<uint8_t>(month % 10),
          static_cast<uint8_t>(day / 10),
          static_cast<uint8_t>(day % 10),
          hour,
          minute,
          second,
          0,
          0,
          0,
          0,
          0,
          0};
}

constexpr uint64_t kNs = 1'000'000'000;

TEST(GpsTime, DateFieldsGiveUtcNanoseconds) {
  struct Case {
    const char* what;
    Record record;
    uint64_t unixSeconds;  // from an independent calendar
  };
  const Case cases[] = {
      {"leap day", Date(2024, 2, 29, 12), 1709208000},
      {"month 0 is December of the year before", Date(2024, 0, 29, 12), 1703851200},
      {"month 13 is January of the next year", Date(2023, 13, 1), 1704067200},
      {"month 25 carries two years", Date(2022, 25, 1), 1704067200},
      {"2000 is a leap year", Date(2000, 2, 29, 23, 59, 59), 951868799},
      {"2100 is not: its 29 February is 1 March", Date(2100, 2, 29), 4107542400},
      {"last day of a century year", Date(2099, 12, 31), 4102358400},
  };
  for (const Case& c : cases) EXPECT_EQ(GpsTimeToNs(c.record), c.unixSeconds * kNs) << c.what;
}

TEST(GpsTime, SubSecondFieldsAreLittleEndian) {
  Record record = Date(2024, 2, 29, 12);
  // 999 ms (0x03E7), 456 us (0x01C8), 789 ns (0x0315).
  record[9] = 0xE7;
  record[10] = 0x03;
  record[11] = 0xC8;
  record[12] = 0x01;
  record[13] = 0x15;
  record[14] = 0x03;
  // The three fields add up as 999 * 1000000 + 456 * 1000 + 789. Read high byte first, the
  // milliseconds alone would be 0xE703 = 59139.
  EXPECT_EQ(GpsTimeToNs(record), 1709208000 * kNs + 999'456'789);
}

TEST(GpsTime, NanosecondsBreakDownIntoCalendarFields) {
  struct Case {
    uint64_t ns;
    UtcDateTime expected;
  };
  // UINT64_MAX is 18446744073 whole seconds and 709551615 ns, which split into 709, 551 and 615.
  // The row with month 0 must come back as December 2023.
  const Case cases[] = {
      {GpsTimeToNs(Date(2024, 2, 29, 12)) + 123'456'789, {2024, 2, 29, 12, 0, 0, 123, 456, 789}},
      {GpsTimeToNs(Date(2024, 0, 31, 23, 59, 59)) + 999'999'999, {2023, 12, 31, 23, 59, 59, 999, 999, 999}},
      {0, {1970, 1, 1, 0, 0, 0, 0, 0, 0}},
      // The last second that 64 bits of nanoseconds hold.
      {UINT64_MAX, {2554, 7, 21, 23, 34, 33, 709, 551, 615}},
  };
  for (const Case& c : cases) {
    UtcDateTime t{};
    ASSERT_TRUE(NsToDateTime(c.ns, t)) << c.ns;
    const UtcDateTime& e = c.expected;
    EXPECT_EQ((std::array{t.year, t.month, t.day, t.hour, t.minute, t.second}),
              (std::array{e.year, e.month, e.day, e.hour, e.minute, e.second}))
        << c.ns;
    EXPECT_EQ((std::array{t.millisecond, t.microsecond, t.nanosecond}),
              (std::array{e.millisecond, e.microsecond, e.nanosecond}))
        << c.ns;
  }
}

}  // namespace
}  // namespace kov::pipeline
