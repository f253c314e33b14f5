/*
 * Fills two complete sets of date, time and number settings by plain assignment, without asking
 * the system for a locale, so a test can compare formatted text with a fixed string. Each call
 * returns its own object, so a caller may alter one field without affecting other users.
 */
#pragma once
// Regional settings of the United States and of Germany, fixed so that tests, fuzz
// targets and benchmarks do not depend on the locales a machine has.

#include "support/RegionalFormats.h"

namespace quendry {

inline TRegionalFormats UnitedStatesFormats() {
    TRegionalFormats f;
    f.DateSeparator = "/";
    f.TimeSeparator = ":";
    f.DecimalSeparator = ".";
    f.ThousandSeparator = ",";
    f.ShortDateFormat = "M/d/yyyy";
    f.LongDateFormat = "dddd, MMMM dd, yyyy";
    f.ShortTimeFormat = "h:mm AMPM";
    f.LongTimeFormat = "h:mm:ss AMPM";
    f.TimeAMString = "AM";
    f.TimePMString = "PM";
    f.ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    f.LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                        "July",    "August",   "September", "October", "November", "December"};
    // Index 0 is Sunday in both sets, although a German week starts on Monday; month index 0 is
    // January.
    f.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    f.LongDayNames = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    return f;
}

inline TRegionalFormats GermanFormats() {
    TRegionalFormats f;
    f.DateSeparator = ".";
    f.TimeSeparator = ":";
    // Swapped against the United States set: 1,234.5 there is 1.234,5 here. The dot also separates
    // dates.
    f.DecimalSeparator = ",";
    f.ThousandSeparator = ".";
    f.ShortDateFormat = "dd.MM.yyyy";
    f.LongDateFormat = "dddd, d. MMMM yyyy";
    f.ShortTimeFormat = "hh:mm";
    f.LongTimeFormat = "hh:mm:ss";
    // Empty because the time patterns above count 24 hours and carry no AMPM marker.
    f.TimeAMString = "";
    f.TimePMString = "";
    f.ShortMonthNames = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun",
                         "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
    f.LongMonthNames = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                        "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
    f.ShortDayNames = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
    f.LongDayNames = {"Sonntag",    "Montag",  "Dienstag", "Mittwoch",
                      "Donnerstag", "Freitag", "Samstag"};
    return f;
}

} // namespace quendry
