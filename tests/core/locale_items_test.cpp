/*
 * Checks how FormatsFromLocaleItems turns a locale's strftime patterns, separators, designators
 * and names into the pictures and separators of TRegionalFormats. Each test starts from Items,
 * which takes the patterns and sets plain separators, then changes the items it is about and
 * compares the resulting fields. Dates are also written out with the result, so that a picture is
 * checked together with the text it produces.
 */
#include "support/RegionalFormats.h"

#include <gtest/gtest.h>

namespace quendry {
namespace {

// Counted in days from 1899-12-30, with the time of day as the fraction: adding 0.75 gives 18:00
// on the same day, a Saturday.
constexpr double Feb1st2003 = 37653.0;

TLocaleItems Items(const char* dateFormat, const char* timeFormat = "%T",
                   const char* timeFormatAmPm = "", const char* am = "", const char* pm = "") {
    TLocaleItems items;
    items.DateFormat = dateFormat;
    items.TimeFormat = timeFormat;
    items.TimeFormatAmPm = timeFormatAmPm;
    items.AMString = am;
    items.PMString = pm;
    items.Radix = ".";
    items.ThousandsSeparator = ",";
    return items;
}

TEST(FormatsFromLocaleItems, ShortDatePatternFromDateFormat) {
    // The first literal between two fields becomes the date separator, and a different one later
    // is quoted: %d.%m/%Y gives "." and a quoted slash. An apostrophe is put in double quotes and
    // a double quote in single ones. %-d and %e both become a single d. Some literals are split
    // because a hex escape would swallow the digits or the letters a to f that follow it.
    const struct {
        const char* dateFormat;
        const char* pattern;
        const char* separator;
        const char* written; // 2003-02-01 by that pattern
    } cases[] = {
        {"%m/%d/%y", "MM/dd/yy", "/", "02/01/03"},
        {"%m/%d/%Y", "MM/dd/yyyy", "/", "02/01/2003"},
        {"%d.%m.%Y", "dd.MM.yyyy", ".", "01.02.2003"},
        {"%Y-%m-%d", "yyyy-MM-dd", "-", "2003-02-01"},
        {"%F", "yyyy-MM-dd", "-", "2003-02-01"},
        {"%D", "MM/dd/yy", "/", "02/01/03"},
        {"%-d.%-m.%Y", "d.M.yyyy", ".", "1.2.2003"},
        {"%e/%m/%Y", "d/MM/yyyy", "/", "1/02/2003"},
        {"%Y. %m. %d.", "yyyy. MM. dd.", ".", "2003. 02. 01."},
        {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5",
         "yyyy\xE5\xB9\xB4MM\xE6\x9C\x88"
         "dd\xE6\x97\xA5",
         "\xE5\xB9\xB4",
         "2003\xE5\xB9\xB4"
         "02\xE6\x9C\x88"
         "01\xE6\x97\xA5"},
        // Literal letters, quotes and a second separator stay literal.
        {"%d de %B de %Y", "dd \"de\" MMMM \"de\" yyyy", " ", "01 de February de 2003"},
        {"%d.%m/%Y", "dd.MM\"/\"yyyy", ".", "01.02/2003"},
        {"%d:%m:%Y", "dd\":\"MM\":\"yyyy", ":", "01:02:2003"},
        {"%d'%m\"%Y", "dd\"'\"MM'\"'yyyy", "'", "01'02\"2003"},
        {"%a %d %b %Oy", "ddd dd MMM yy", " ", "Sat 01 Feb 03"},
        {"100%% %d/%m", "100% dd/MM", "/", "100% 01/02"},
        // No date in it, or a pattern that only names itself: the values of a failed read.
        {"", "m/d/yy", "/", "2/1/03"},
        {"%H:%M", "m/d/yy", "/", "2/1/03"},
        {"%x", "m/d/yy", "/", "2/1/03"},
        {"%d%m%Y", "ddMMyyyy", "/", "01022003"}, // no separator between the fields
        {"%d/%", "dd/", "/", "01/"},
    };
    for (const auto& c : cases) {
        TLocaleItems items = Items(c.dateFormat);
        // Only the names the cases write are needed: February is the second month, and Saturday
        // the seventh day of a week that starts on Sunday.
        items.ShortMonthNames = {"Jan", "Feb"};
        items.LongMonthNames = {"January", "February"};
        items.ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        const TRegionalFormats f = FormatsFromLocaleItems(items);
        EXPECT_EQ(f.ShortDateFormat, c.pattern) << c.dateFormat;
        EXPECT_EQ(f.DateSeparator, c.separator) << c.dateFormat;
        // The day number has no fraction, and the text expected for midnight is the date alone,
        // without a time.
        EXPECT_EQ(DateTimeText(Feb1st2003, f), c.written) << c.dateFormat;
    }
}

TEST(FormatsFromLocaleItems, ClockFromTimeFormats) {
    // A colon in the expected pictures stands for the separator, whatever that is: %l.%M.%S %p
    // gives h:mm:ss AMPM with "." beside it. The 24-hour pattern wins when both are there, as for
    // en_GB. Seconds missing from the source are still in the long picture, so %k:%M gives
    // h:mm:ss, and the short picture leaves them out.
    const struct {
        const char* timeFormat;
        const char* timeFormatAmPm;
        const char* am;
        const char* longTime;
        const char* shortTime;
        const char* separator;
    } cases[] = {
        {"%r", "%I:%M:%S %p", "AM", "hh:mm:ss AMPM", "hh:mm AMPM", ":"}, // en_US
        {"%T", "", "", "hh:mm:ss", "hh:mm", ":"},                        // de_DE
        {"%T", "%l:%M:%S %P %Z", "am", "hh:mm:ss", "hh:mm", ":"},        // en_GB
        {"%H:%M:%S", "%I:%M:%S %p", "AM", "hh:mm:ss", "hh:mm", ":"},     // C
        {"%p %I\xEC\x8B\x9C %M\xEB\xB6\x84 %S\xEC\xB4\x88", "", "AM", "AMPM hh:mm:ss", "AMPM hh:mm",
         "\xEC\x8B\x9C"},
        {"%-I:%M:%S %p", "", "AM", "h:mm:ss AMPM", "h:mm AMPM", ":"},
        {"%l.%M.%S %p", "", "AM", "h:mm:ss AMPM", "h:mm AMPM", "."},
        {"%k:%M", "", "", "h:mm:ss", "h:mm", ":"},
        {"%0k:%M", "", "", "hh:mm:ss", "hh:mm", ":"},
        {"%R", "", "", "hh:mm:ss", "hh:mm", ":"},
        // A 12-hour pattern without designators would lose the afternoon.
        {"%I:%M:%S", "", "", "hh:mm:ss", "hh:mm", ":"},
        // No hour in the time pattern: the 12-hour pattern speaks.
        {"", "%I:%M:%S %p", "AM", "hh:mm:ss AMPM", "hh:mm AMPM", ":"},
        // No hour anywhere, or patterns that only name themselves: a failed read.
        {"", "", "AM", "h:mm:ss AMPM", "h:mm AMPM", ":"},
        {"%X", "%r", "AM", "h:mm:ss AMPM", "h:mm AMPM", ":"},
        {"%H%M", "", "", "hh:mm:ss", "hh:mm", ":"},
    };
    for (const auto& c : cases) {
        // A locale without designators has neither of the two.
        const char* pm = c.am[0] == '\0' ? "" : "PM";
        // The date pattern stays the same for all cases, so only the clock items can change the
        // outcome.
        const TRegionalFormats f =
            FormatsFromLocaleItems(Items("%d.%m.%Y", c.timeFormat, c.timeFormatAmPm, c.am, pm));
        EXPECT_EQ(f.LongTimeFormat, c.longTime) << c.timeFormat;
        EXPECT_EQ(f.ShortTimeFormat, c.shortTime) << c.timeFormat;
        EXPECT_EQ(f.TimeSeparator, c.separator) << c.timeFormat;
    }
}

TEST(FormatsFromLocaleItems, OneCharacterSeparators) {
    // Length counts in characters, not bytes: U+202F takes three bytes in UTF-8 and is kept, while
    // two ASCII characters are not. An empty thousands separator is a valid answer and is not
    // replaced.
    const struct {
        const char* radix;
        const char* thousands;
        const char* expectedRadix;
        const char* expectedThousands;
    } cases[] = {
        {",", ".", ",", "."},
        {",", "\xE2\x80\xAF", ",", "\xE2\x80\xAF"}, // fr_FR: U+202F is one character
        {".", "", ".", ""},                         // none: matches nothing
        {"..", "''", ".", ","},                     // too long: the defaults
    };
    for (const auto& c : cases) {
        TLocaleItems items = Items("%d.%m.%Y");
        items.Radix = c.radix;
        items.ThousandsSeparator = c.thousands;
        const TRegionalFormats f = FormatsFromLocaleItems(items);
        EXPECT_EQ(f.DecimalSeparator, c.expectedRadix) << c.radix;
        EXPECT_EQ(f.ThousandSeparator, c.expectedThousands) << c.thousands;
    }
}

TEST(FormatsFromLocaleItems, DesignatorsAndNamesAsTheLocaleGivesThem) {
    TLocaleItems items = Items("%m/%d/%Y", "%r", "%I:%M:%S %p", "a.m.", "p.m.");
    items.LongMonthNames[1] = "febrero";
    // Split after the escape, since b, a and d are hex digits and would be read as part of it.
    // Index 6 is Saturday, as the day names start with Sunday.
    items.LongDayNames[6] = "s\xC3\xA1"
                            "bado";
    const TRegionalFormats f = FormatsFromLocaleItems(items);
    EXPECT_EQ(f.TimeAMString, "a.m.");
    EXPECT_EQ(f.TimePMString, "p.m.");
    // This picture keeps its order of fields here; the locale shows in the names put into it.
    EXPECT_EQ(f.LongDateFormat, "dddd, MMMM d, yyyy");
    // Six d's write the long date, so both replaced names appear.
    EXPECT_EQ(FormatDateTime("dddddd", Feb1st2003 + 0.75, f), "s\xC3\xA1"
                                                              "bado, febrero 1, 2003");
    // 0.75 of a day is 18:00, which the 12-hour picture from %r writes as 06:00:00 with the
    // locale's own designator.
    EXPECT_EQ(DateTimeText(Feb1st2003 + 0.75, f), "02/01/2003 06:00:00 p.m.");
}

} // namespace
} // namespace quendry
