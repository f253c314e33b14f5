// The items of the current POSIX locale, read with nl_langinfo.

#include "support/LocaleItems.h"

#include <langinfo.h>

namespace quendry {

namespace {

std::string LangInfo(nl_item item) {
    // The text is copied at once, because a later nl_langinfo or setlocale call may overwrite the
    // storage behind the pointer; null becomes an empty string.
    const char* text = nl_langinfo(item);
    return text == nullptr ? std::string() : std::string(text);
}

} // namespace

// Reads the locale in force at the moment of the call, so setlocale has to run first; without it
// the items are those of the C locale.
TLocaleItems ReadLocaleItems() {
    TLocaleItems items;
    items.DateFormat = LangInfo(D_FMT);
    items.TimeFormat = LangInfo(T_FMT);
    items.TimeFormatAmPm = LangInfo(T_FMT_AMPM);
    items.AMString = LangInfo(AM_STR);
    items.PMString = LangInfo(PM_STR);
    items.Radix = LangInfo(RADIXCHAR);
    items.ThousandsSeparator = LangInfo(THOUSEP);
    for (int k = 0; k < 12; ++k) {
        const auto index = static_cast<std::size_t>(k);
        // Adding k works because the constants for successive months are successive integers.
        items.ShortMonthNames[index] = LangInfo(static_cast<nl_item>(ABMON_1 + k));
        items.LongMonthNames[index] = LangInfo(static_cast<nl_item>(MON_1 + k));
    }
    for (int k = 0; k < 7; ++k) {
        const auto index = static_cast<std::size_t>(k);
        items.ShortDayNames[index] = LangInfo(static_cast<nl_item>(ABDAY_1 + k));
        items.LongDayNames[index] = LangInfo(static_cast<nl_item>(DAY_1 + k));
    }
    return items;
}

std::string LocaleCharacterSet() {
    const std::string codeset = LangInfo(CODESET);
    // A locale that names no character set is taken to use UTF-8.
    return codeset.empty() ? std::string("UTF-8") : codeset;
}

} // namespace quendry
