// The local time of an instant by the machine's time zone, with the daylight-saving rule
// in force in that instant's year.

#include "support/LocalClock.h"

#include <windows.h>

namespace quendry {

namespace {

constexpr std::int64_t SecondsFrom1601To1970 = 11644473600;
// FILETIME ends in year 30827; SYSTEMTIME and the zone conversion stop there too.
constexpr std::int64_t LastFileTimeSecond = 910692730085;

std::int64_t SecondsOf(const SYSTEMTIME& time) {
    FILETIME file{};
    if (!::SystemTimeToFileTime(&time, &file))
        return 0;
    const auto ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(file.dwHighDateTime) << 32) | file.dwLowDateTime);
    return ticks / 10000000;
}

} // namespace

TLocalTime LocalTimeAt(std::int64_t unixSeconds) {
    if (unixSeconds < -SecondsFrom1601To1970 ||
        unixSeconds > LastFileTimeSecond - SecondsFrom1601To1970)
        return {};
    const auto ticks = static_cast<std::uint64_t>(unixSeconds + SecondsFrom1601To1970) * 10000000u;
    const FILETIME file{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    if (!::FileTimeToSystemTime(&file, &utc) ||
        !::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return {};
    return TLocalTime{true, local.wYear, SecondsOf(local) - SecondsOf(utc)};
}

} // namespace quendry
