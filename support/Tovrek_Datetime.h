#pragma once
// Date-time values and the conversions that produce them.

#include <cstdint>

namespace quendry {

// Whole part: days since 1899-12-30; fraction: time of day.
using DateTimeValue = double;

// Calendar fields of a date-time, proleptic Gregorian.
struct TDateTimeParts {
    int Year = 0;  // 1..9999 when valid
    int Month = 0; // 1..12
    int Day = 0;   // 1..31
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
    int DayOfWeek = 0; // 0 = Sunday
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);

// Days since 1899-12-30; false when the fields name no date in 1..9999.
bool TryEncodeDate(int year, int month, int day, double& days);
// Fraction of a day; false when a field is out of range.
bool TryEncodeTime(int hour, int minute, int second, int millisecond, double& fraction);

// Splits a whole day count (days since 1899-12-30) into year, month, day and weekday.
void DecodeDate(std::int64_t days, TDateTimeParts& parts);

// File time: 100 ns intervals since 1601-01-01, split without any time-zone rule.
DateTimeValue FileTimeToDateTime(std::uint64_t fileTime);

// Seconds since 1970-01-01 UTC, shown in the machine's local time (zone and DST rules).
DateTimeValue UnixTimeToDateTime(std::int64_t seconds);

} // namespace quendry
