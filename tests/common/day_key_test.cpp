/*
 * Tests that day_key turns a millisecond timestamp into the local calendar day, written as
 * year-month-day, for the zone named by TZ. Cases set POSIX TZ strings through ScopedEnv, so no
 * zone database is needed. They cover negative times, offsets west and east of UTC,
 * daylight-saving changes and the extreme values of Timestamp.
 */
#include "common/day_key.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "test_util.h"

namespace quorvex {
namespace {

struct DayKeyCase {
  const char* tz;
  Timestamp ts;
  const char* expected;
};

// Timestamp counts milliseconds, so one second is 1000 units and one hour is 3,600,000.
constexpr Timestamp kSecond = 1000;
constexpr Timestamp kHour = 3600 * kSecond;
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";  // POSIX form: no tz database needed

TEST(DayKeyTest, LocalDateAcrossZonesAndMidnights) {
  // Negative times round down to the earlier day: -1 ms is the last millisecond of the day before
  // the epoch, and -86400 seconds minus 1 ms falls one day earlier still. With JST-9, at UTC+9,
  // the first local day ends 15 hours after the epoch, so 15 * kHour - kSecond is its last second.
  // The extreme values show that years longer than four digits and negative years are printed in
  // full.
  const DayKeyCase cases[] = {
      {"UTC0", 0, "1970-01-01"},
      {"UTC0", -1, "1969-12-31"},  // floor, not truncation toward zero
      {"UTC0", -999, "1969-12-31"},
      {"UTC0", -1000, "1969-12-31"},
      {"UTC0", -86400 * kSecond, "1969-12-31"},
      {"UTC0", -86400 * kSecond - 1, "1969-12-30"},
      {"UTC0", 86400 * kSecond - 1, "1970-01-01"},
      {"UTC0", 86400 * kSecond, "1970-01-02"},
      {kNewYork, 0, "1969-12-31"},  // west of UTC
      {"JST-9", 0, "1970-01-01"},   // east of UTC
      {"JST-9", 15 * kHour - kSecond, "1970-01-01"},
      {"JST-9", 15 * kHour, "1970-01-02"},
      // Local midnight in winter (UTC-5), at the spring change (UTC-4) and after the 25-hour day.
      {kNewYork, 1705294800 * kSecond - kSecond, "2024-01-14"},
      {kNewYork, 1705294800 * kSecond, "2024-01-15"},
      {kNewYork, 1710129600 * kSecond - kSecond, "2024-03-10"},
      {kNewYork, 1710129600 * kSecond, "2024-03-11"},
      {kNewYork, 1730696400 * kSecond - kSecond, "2024-11-03"},
      {kNewYork, 1730696400 * kSecond, "2024-11-04"},
      {"UTC0", 1710129600 * kSecond, "2024-03-11"},
      {"UTC0", std::numeric_limits<Timestamp>::max(), "292278994-08-17"},
      {"UTC0", std::numeric_limits<Timestamp>::min(), "-292275055-05-16"},
      {"UTC0", -62135596800 * kSecond, "0001-01-01"},
      {"UTC0", -62135596800 * kSecond - 1, "0000-12-31"},
  };
  for (const auto& c : cases) {
    // ScopedEnv restores TZ when it leaves scope at the end of each iteration.
    testing::ScopedEnv tz("TZ", c.tz);
    EXPECT_EQ(day_key(c.ts), c.expected) << "TZ=" << c.tz << " ts=" << c.ts;
  }
}

TEST(DayKeyTest, SameInstantDiffersBetweenZones) {
  // The same instant falls on different local days at UTC-8 and at UTC+9.
  const Timestamp ts = 1710129600 * kSecond;  // 04:00 UTC
  std::string west, east;
  {
    testing::ScopedEnv tz("TZ", "PST8");
    west = day_key(ts);
  }
  {
    testing::ScopedEnv tz("TZ", "JST-9");
    east = day_key(ts);
  }
  EXPECT_EQ(west, "2024-03-10");
  EXPECT_EQ(east, "2024-03-11");
}

}  // namespace
}  // namespace quorvex
