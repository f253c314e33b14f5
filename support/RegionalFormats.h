#pragma once
// The user's separators, date and time patterns, designators and names, and the date
// text written with them. Deriving the settings from a locale lives in LocaleFormats.cpp,
// reading the locale in LocaleItems_<os>.cpp, writing date texts in DateTimeText.cpp.

#include "support/Tovrek_Datetime.h"

#include "support/LocaleItems.h"

#include <array>
#include <string>

namespace quendry {

// The order of day, month and year in a numeric date.
enum class TDateOrder { MonthDayYear, DayMonthYear, YearMonthDay };

struct TRegionalFormats {
    // One character each, as UTF-8 (one code point, possibly several bytes).
    // Empty means the locale gave no character: it matches and writes nothing.
    std::string DateSeparator = "/";
    std::string TimeSeparator = ":";
    std::string DecimalSeparator = ".";
    std::string ThousandSeparator = ",";

    std::string ShortDateFormat = "m/d/yy";
    std::string LongDateFormat = "mmmm d, yyyy";
    std::string ShortTimeFormat = "h:mm AMPM";
    std::string LongTimeFormat = "h:mm:ss AMPM";

    std::string TimeAMString = "am";
    std::string TimePMString = "pm";

    std::array<std::string, 12> ShortMonthNames{};
    std::array<std::string, 12> LongMonthNames{};
    std::array<std::string, 7> ShortDayNames{}; // Sunday first
    std::array<std::string, 7> LongDayNames{};  // Sunday first

    // Sort keys made under one set of formats are reused only under the same set.
    bool operator==(const TRegionalFormats&) const = default;
};

// The long time pattern built from the clock settings, never read whole from the locale.
std::string BuildLongTimeFormat(bool twelveHourClock, bool leadingZero, bool designatorFirst);

// A one-character setting: the value when it is exactly one character, the empty text
// when it is empty, the fallback when it is longer.
std::string OneCharacterSetting(const std::string& value, const std::string& fallback);

// The settings a locale's values give: separators and patterns derived from its strftime
// patterns, the one-character rule applied.
TRegionalFormats FormatsFromLocaleItems(const TLocaleItems& items);

// FormatsFromLocaleItems(ReadLocaleItems()).
TRegionalFormats ReadLocaleFormats();

// The program-wide set. Filled at start-up by LoadRegionalFormats.
extern TRegionalFormats RegionalFormats;

// setlocale(LC_ALL, "") and fill RegionalFormats from the user's locale.
void LoadRegionalFormats();

// The date text of a value: the date by the short date pattern, then a blank and the
// time by the long time pattern unless the time is exactly midnight.
std::string DateTimeText(DateTimeValue value, const TRegionalFormats& formats);
std::string DateTimeText(DateTimeValue value);

// The calendar fields DateTimeText writes of a value (milliseconds rounded, the time counted
// forward from midnight also before 1899-12-30); false when the value names no moment in
// the years 1 to 9999, which DateTimeText writes as the empty text.
bool DecodeDateTime(DateTimeValue value, TDateTimeParts& parts);

// Writes one value by any pattern of the pattern letters (the engine behind DateTimeText).
std::string FormatDateTime(const std::string& pattern, DateTimeValue value,
                           const TRegionalFormats& formats);

} // namespace quendry
