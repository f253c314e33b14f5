// The user's locale is not available on this system: the settings are those of the C
// locale.

#include "support/LocaleItems.h"

namespace quendry {

TLocaleItems ReadLocaleItems() {
    TLocaleItems items;
    items.DateFormat = "%m/%d/%y";
    items.TimeFormat = "%H:%M:%S";
    items.TimeFormatAmPm = "%I:%M:%S %p";
    items.AMString = "AM";
    items.PMString = "PM";
    items.Radix = ".";
    items.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    items.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                            "July",    "August",   "September", "October", "November", "December"};
    items.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    items.LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                          "Thursday", "Friday", "Saturday"};
    return items;
}

std::string LocaleCharacterSet() {
    return "UTF-8";
}

} // namespace quendry
