/*
 * Converts between calendar fields, Windows file times, Unix seconds and day counts from
 * 1899-12-30. Both directions of the calendar arithmetic run in whole numbers through 1970-based
 * day counts, and Epoch1899 shifts between the two origins. A Unix time is first moved to local
 * time and to the 1601 origin, then takes the file-time path, which decodes the day and encodes it
 * again as a floating-point value.
 */
#include "support/Tovrek_Datetime.h"

#include "support/LocalClock.h"

namespace quendry {

namespace {

constexpr std::int64_t MillisecondsPerDay = 86'400'000;
// 1601-01-01 lies this many days before 1899-12-30.
constexpr std::int64_t DaysFrom1601To1899 = 109'205;
// 369 years of 365 days plus 89 leap days, in seconds.
constexpr std::int64_t SecondsFrom1601To1970 = 369LL * 31'536'000 + 7'689'600;

// Days since 1970-01-01 of a proleptic Gregorian date (valid for any year >= 1).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    // Years start in March here, so January and February belong to the year before and the leap
    // day comes last. 1899-12-30 gives era 4, year 299 of it, day 304, and in the end -25569.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146'097 + doe - 719'468;
}

// 1899-12-30 counted from 1970-01-01.
const std::int64_t Epoch1899 = DaysFromCivil(1899, 12, 30);

} // namespace

bool IsLeapYear(int year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
    static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    return lengths[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

bool TryEncodeDate(int year, int month, int day, double& days) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return false;
    // Written only on success. 1970-01-01 gives 0 - (-25569) = 25569.
    days = static_cast<double>(DaysFromCivil(year, month, day) - Epoch1899);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, double& fraction) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999)
        return false;
    // 23:59:59.999 gives 86,399,999 ms, so the fraction stays below 1 and cannot spill into the
    // next day.
    const std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
    fraction = static_cast<double>(ms) / static_cast<double>(MillisecondsPerDay);
    return true;
}

void DecodeDate(std::int64_t days, TDateTimeParts& parts) {
    // Civil date from days since 1970-01-01, era by era of 400 years.
    const std::int64_t z = days + Epoch1899 + 719'468;
    // Division truncates toward zero, so negative counts are shifted first to round down and keep
    // doe in 0..146096.
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const std::int64_t doe = z - era * 146'097;
    // The corrections take out the leap days before dividing. On the era's last day, 146096
    // becomes 145999 and gives year 399, where plain division would give 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    parts.Year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
    parts.Month = static_cast<int>(m);
    parts.Day = static_cast<int>(d);
    // 1899-12-30 was a Saturday.
    parts.DayOfWeek = static_cast<int>(((days + 6) % 7 + 7) % 7);
}

DateTimeValue FileTimeToDateTime(std::uint64_t fileTime) {
    const std::uint64_t totalMs = fileTime / 10'000;
    const auto dayIndex = static_cast<std::int64_t>(totalMs / MillisecondsPerDay);
    const auto msOfDay = static_cast<std::int64_t>(totalMs % MillisecondsPerDay);

    TDateTimeParts parts;
    DecodeDate(dayIndex - DaysFrom1601To1899, parts);

    double timePart = 0;
    if (!TryEncodeTime(
            static_cast<int>(msOfDay / 3'600'000), static_cast<int>(msOfDay / 60'000 % 60),
            static_cast<int>(msOfDay / 1000 % 60), static_cast<int>(msOfDay % 1000), timePart))
        timePart = 0;
    double datePart = 0;
    // A 64-bit file time can reach past year 9999; the date then counts as 0 and the time of day
    // alone is returned.
    if (!TryEncodeDate(parts.Year, parts.Month, parts.Day, datePart))
        datePart = 0;
    return datePart + timePart;
}

DateTimeValue UnixTimeToDateTime(std::int64_t seconds) {
    // Shown times are local: the zone's offset at that instant, daylight saving included.
    const TLocalTime local = LocalTimeAt(seconds);
    const std::int64_t offset = local.Known ? local.UtcOffsetSeconds : 0;
    // Second 0 with no offset is 11,644,473,600 seconds after 1601, day 134774, which ends as
    // 25569.
    const std::int64_t fileSeconds = seconds + SecondsFrom1601To1970 + offset;
    return FileTimeToDateTime(static_cast<std::uint64_t>(fileSeconds) * 10'000'000ULL);
}

} // namespace quendry
