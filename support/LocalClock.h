#pragma once
// What the machine's local clock says about an instant: its zone's offset from UTC
// (daylight saving included) and the local year. One implementation per OS.

#include <cstdint>

namespace quendry {

struct TLocalTime {
    bool Known = false; // false when the system cannot tell; then UTC is shown
    int Year = 1970;
    std::int64_t UtcOffsetSeconds = 0;
};

TLocalTime LocalTimeAt(std::int64_t unixSeconds);

} // namespace quendry
