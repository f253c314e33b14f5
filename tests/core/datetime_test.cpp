/*
 * Checks the conversions between calendar dates, file times, Unix seconds and day numbers, where
 * day 0 is 1899-12-30 and the time of day is a fraction. Dates are checked in both directions, and
 * the Unix cases switch the process time zone before converting.
 */
#include "support/Tovrek_Datetime.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace quendry {
namespace {

struct DateCase {
    int year, month, day;
    double days;
};

// Each row is encoded and its day number decoded again, so both directions must agree, also for
// negative days before 1899-12-30.
TEST(EncodeDate, KnownDays) {
    const DateCase cases[] = {
        {1899, 12, 30, 0},     {1899, 12, 31, 1},   {1900, 1, 1, 2},
        {1970, 1, 1, 25569},   {2003, 2, 1, 37653}, {2000, 2, 29, 36585},
        {1601, 1, 1, -109205}, {1, 1, 1, -693593},  {9999, 12, 31, 2958465},
    };
    for (const auto& c : cases) {
        double days = -1;
        ASSERT_TRUE(TryEncodeDate(c.year, c.month, c.day, days)) << c.year << "-" << c.month;
        EXPECT_EQ(days, c.days) << c.year << "-" << c.month << "-" << c.day;
        TDateTimeParts parts;
        DecodeDate(static_cast<std::int64_t>(c.days), parts);
        EXPECT_EQ(parts.Year, c.year);
        EXPECT_EQ(parts.Month, c.month);
        EXPECT_EQ(parts.Day, c.day);
    }
}

// 1900 is no leap year because it divides by 100 but not by 400, while 2000-02-29 is accepted
// above. Years 0 and 10000 lie just outside the range 1 to 9999.
TEST(EncodeDate, RejectsDatesThatDoNotExist) {
    const DateCase cases[] = {{0, 1, 1, 0},     {10000, 1, 1, 0}, {2004, 2, 30, 0},
                              {1900, 2, 29, 0}, {2003, 13, 1, 0}, {2003, 0, 1, 0},
                              {2003, 4, 31, 0}, {2003, 1, 0, 0}};
    for (const auto& c : cases) {
        double days = 0;
        EXPECT_FALSE(TryEncodeDate(c.year, c.month, c.day, days)) << c.year << "-" << c.month;
    }
}

TEST(DecodeDate, Weekday) {
    TDateTimeParts parts;
    DecodeDate(0, parts); // 1899-12-30, a Saturday
    EXPECT_EQ(parts.DayOfWeek, 6);
    DecodeDate(37653, parts); // 2003-02-01, a Saturday
    EXPECT_EQ(parts.DayOfWeek, 6);
    // A negative day needs care: in C++ -109205 % 7 is -5, so a plain remainder would give no
    // valid weekday.
    DecodeDate(-109205, parts); // 1601-01-01, a Monday
    EXPECT_EQ(parts.DayOfWeek, 1);
}

// A millisecond is 10,000 ticks, so 12,345,678 ticks are 1234 ms with 5678 ticks dropped. The
// fraction is added even to a negative day.
TEST(FileTimeToDateTime, Values) {
    EXPECT_EQ(FileTimeToDateTime(0), -109205.0);
    // One day and 12 hours, 250 ms after 1601-01-01.
    const std::uint64_t ft = (86'400'000ULL + 43'200'250ULL) * 10'000;
    EXPECT_DOUBLE_EQ(FileTimeToDateTime(ft), -109204.0 + 43'200'250.0 / 86'400'000.0);
    // Sub-millisecond ticks are dropped, milliseconds kept.
    EXPECT_DOUBLE_EQ(FileTimeToDateTime(1'234'5678), 1234.0 / 86'400'000.0 - 109205.0);
    // Past year 9999 the date part cannot be encoded and becomes 0.
    EXPECT_LT(FileTimeToDateTime(~0ULL), 1.0);
}

class LocalZone : public ::testing::Test {
  protected:
    // TZ belongs to the whole process, and tzset makes the C library read it again. TearDown
    // therefore leaves UTC for the tests that follow.
    void Use(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    void TearDown() override { Use("UTC"); }
};

TEST_F(LocalZone, UnixTimeFollowsTheZoneAndDaylightSaving) {
    struct Case {
        const char* zone;
        std::uint32_t seconds;
        double expected;
    } cases[] = {
        {"UTC", 0, 25569.0},
        {"UTC", 86400 + 43200, 25570.5},
        {"Europe/Berlin", 0, 25569.0 + 1.0 / 24},             // winter: UTC+1
        {"Europe/Berlin", 1'057'017'600, 37803.0 + 2.0 / 24}, // 2003-07-01, summer: UTC+2
        {"America/New_York", 0, 25568.0 + 19.0 / 24},         // 1969-12-31 19:00
        {"UTC", 4'294'967'295U,
         75279.0 + (6 * 3600 + 28 * 60 + 15) / 86400.0}, // 2106-02-07 06:28:15
    };
    // The zone must be set before the conversion. The tolerance of 1e-9 day is about 0.09 ms.
    for (const auto& c : cases) {
        Use(c.zone);
        EXPECT_NEAR(UnixTimeToDateTime(c.seconds), c.expected, 1e-9) << c.zone << " " << c.seconds;
    }
}

} // namespace
} // namespace quendry
