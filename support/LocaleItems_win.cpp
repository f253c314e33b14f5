// The user's regional settings, read with GetLocaleInfoEx.

#include "support/LocaleItems.h"

#include "support/LocalePicture.h"

#include "support/WideText.h"

#include <windows.h>

namespace quendry {

namespace {

std::string LocaleText(LCTYPE item) {
    wchar_t buffer[256] = {};
    const int length = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, item, buffer, 256);
    if (length <= 1)
        return {};
    return WideToUtf8(buffer, static_cast<std::size_t>(length - 1));
}

} // namespace

TLocaleItems ReadLocaleItems() {
    TLocaleItems items;
    items.DateFormat = StrftimeFromPicture(LocaleText(LOCALE_SSHORTDATE));
    const std::string time = StrftimeFromPicture(LocaleText(LOCALE_STIMEFORMAT));
    items.TimeFormat = time;
    items.TimeFormatAmPm = time.find("%I") != std::string::npos ? time : "%I:%M:%S %p";
    items.AMString = LocaleText(LOCALE_S1159);
    items.PMString = LocaleText(LOCALE_S2359);
    items.Radix = LocaleText(LOCALE_SDECIMAL);
    items.ThousandsSeparator = LocaleText(LOCALE_STHOUSAND);
    for (std::size_t k = 0; k < 12; ++k) {
        items.ShortMonthNames[k] = LocaleText(static_cast<LCTYPE>(LOCALE_SABBREVMONTHNAME1 + k));
        items.LongMonthNames[k] = LocaleText(static_cast<LCTYPE>(LOCALE_SMONTHNAME1 + k));
    }
    // Windows counts the days from Monday (DAYNAME1); the items start on Sunday.
    for (std::size_t k = 0; k < 7; ++k) {
        const auto day = static_cast<LCTYPE>((k + 6) % 7);
        items.ShortDayNames[k] = LocaleText(LOCALE_SABBREVDAYNAME1 + day);
        items.LongDayNames[k] = LocaleText(LOCALE_SDAYNAME1 + day);
    }
    return items;
}

std::string LocaleCharacterSet() {
    // Every text the program reads from Windows comes as UTF-16 and is kept as UTF-8.
    return "UTF-8";
}

} // namespace quendry
