#pragma once
// The body shared by the TextToDateTime targets: only the settings differ.

#include "FuzzCheck.h"
#include "support/Tovrek_StrUtils.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

inline int FuzzTextToDateTime(const std::uint8_t* data, std::size_t size,
                              const quendry::TRegionalFormats& formats) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The current year moves the two-digit-year window; try its ends as well as a usual year.
    for (int year : {2024, 1, 49, 50, 9999}) {
        quendry::DateTimeValue value = -7;
        if (!quendry::TextToDateTime(text, value, formats, year))
            continue;
        // 0001-01-01 is day -693593, 9999-12-31 day 2958465; a time moves either less than a day.
        FUZZ_CHECK(std::isfinite(value));
        FUZZ_CHECK(value > -693594.0);
        FUZZ_CHECK(value < 2958466.0);
    }
    return 0;
}
