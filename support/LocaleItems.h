#pragma once
// What the system's locale says, before it becomes the program's regional formats: one
// implementation per OS in LocaleItems_<os>.cpp.

#include <array>
#include <string>

namespace quendry {

// The raw values of a locale the settings are made from (on POSIX, nl_langinfo items).
struct TLocaleItems {
    std::string DateFormat;         // D_FMT, a strftime pattern
    std::string TimeFormat;         // T_FMT
    std::string TimeFormatAmPm;     // T_FMT_AMPM
    std::string AMString;           // AM_STR
    std::string PMString;           // PM_STR
    std::string Radix;              // RADIXCHAR
    std::string ThousandsSeparator; // THOUSEP
    std::array<std::string, 12> ShortMonthNames{};
    std::array<std::string, 12> LongMonthNames{};
    std::array<std::string, 7> ShortDayNames{}; // Sunday first
    std::array<std::string, 7> LongDayNames{};
};

// The values of the current locale (after setlocale(LC_ALL, "")). One implementation per
// OS; empty values where the system has no way to tell.
TLocaleItems ReadLocaleItems();

// The character set the current locale writes texts in, as the system names it ("UTF-8",
// "ISO-8859-1", "ANSI_X3.4-1968" for ASCII); "UTF-8" where the system has no way to tell.
std::string LocaleCharacterSet();

} // namespace quendry
