/*
 * Checks how a date and time, held as a day number with the time as its fraction, becomes text
 * under given regional settings. Tables pair values made by At with patterns and canned American
 * or German settings, and compare the result of FormatDateTime or DateTimeText. Oversized and
 * self-naming patterns follow, where CharacterCount measures the output because the limit is in
 * characters, not bytes. The last tests read the C locale and the initial value of the global
 * RegionalFormats, so a test that changes that global has to put it back.
 */
#include "support/RegionalFormats.h"
#include "tests/common/CannedFormats.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace quendry {
namespace {

// 2003-02-01 is day 37653, a Saturday.
constexpr double Feb1st2003 = 37653.0;

// Adds the time as a share of the day's 86,400,000 milliseconds: 13:05:07.089 is 47,107,089 of
// them, about 0.5452. Only for days from 0 on; below that the fraction counts away from zero, and
// day -1 at 6:00 is -1.25, not -0.75.
double At(double day, int hour, int minute, int second, int millisecond = 0) {
    return day + (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / 86'400'000.0;
}

// Counts UTF-8 characters; false through `valid` when the text is not well-formed.
std::size_t CharacterCount(const std::string& text, bool& valid) {
    std::size_t count = 0;
    valid = true;
    // The loop counts one character per round, while the body moves i on by that character's
    // bytes.
    for (std::size_t i = 0; i < text.size(); ++count) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // Bytes 0x80 to 0xBF only continue a character, and 0xC0 and 0xC1 could only begin an
        // overlong form, so none of them may lead.
        if (lead >= 0x80 && lead < 0xC2)
            valid = false;
        for (std::size_t k = 1; k < length; ++k) {
            // The length test comes first so that a character cut off at the end is not read past
            // the text.
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                valid = false;
        }
        i += length;
    }
    return count;
}

// A byte that is not UTF-8 passes when it stands alone, as an 8-bit code page writes a character
// that way. Longer values must be exactly one well-formed UTF-8 character, or the fallback is
// taken.
TEST(OneCharacterSetting, OneCharacterIsOneCodePoint) {
    const struct {
        const char* value;
        const char* expected;
    } cases[] = {
        {".", "."},
        {"", ""},                                 // empty stays empty: it matches nothing
        {"\xE2\x80\xAF", "\xE2\x80\xAF"},         // U+202F, fr_FR's thousands separator
        {"\xC3\xA9", "\xC3\xA9"},                 // é
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, // four bytes, one character
        {"\xA0", "\xA0"},                         // one byte of an 8-bit code page
        {"ab", "FALLBACK"},                       // two characters
        {"\xE2\x80\xAF\xE2\x80\xAF", "FALLBACK"}, // two characters of three bytes
        {".\xE2\x80\xAF", "FALLBACK"},
        {"\xE2\x80", "FALLBACK"},     // a character cut short
        {"\xC0\xAE", "FALLBACK"},     // overlong form of "."
        {"\xED\xA0\x80", "FALLBACK"}, // a surrogate
        {"\xA0\xA0", "FALLBACK"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OneCharacterSetting(c.value, "FALLBACK"), c.expected) << c.value;
}

// The cases are the eight combinations of the three flags. With a 24-hour clock there is no
// designator, so designatorFirst changes nothing there.
TEST(BuildLongTimeFormat, FromTheClockSettings) {
    const struct {
        bool twelveHour, leadingZero, designatorFirst;
        const char* expected;
    } cases[] = {
        {true, false, false, "h:mm:ss AMPM"}, {true, true, false, "hh:mm:ss AMPM"},
        {true, false, true, "AMPM h:mm:ss"},  {true, true, true, "AMPM hh:mm:ss"},
        {false, false, false, "h:mm:ss"},     {false, true, false, "hh:mm:ss"},
        {false, false, true, "h:mm:ss"},      {false, true, true, "hh:mm:ss"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildLongTimeFormat(c.twelveHour, c.leadingZero, c.designatorFirst), c.expected)
            << c.twelveHour << c.leadingZero << c.designatorFirst;
    }
}

TRegionalFormats UnitedStatesShort() {
    // Month-day-year m/d/yy, 12-hour clock without leading zero, designator after.
    TRegionalFormats f = UnitedStatesFormats();
    // Replaces a format with a four-digit year, so that the cases also cover yy: 1970 gives 70.
    f.ShortDateFormat = "m/d/yy";
    f.LongTimeFormat = BuildLongTimeFormat(true, false, false);
    return f;
}

TEST(DateTimeText, UnitedStatesAndGermanSettings) {
    const TRegionalFormats german = GermanFormats();
    const TRegionalFormats us = UnitedStatesShort();
    TRegionalFormats usDesignatorFirst = us;
    usDesignatorFirst.LongTimeFormat = BuildLongTimeFormat(true, false, true);
    TRegionalFormats twoCharacterSeparator = UnitedStatesFormats();
    // Two characters are no valid separator, so this gives "/" and the date below reads 1/2/2003
    // and not 1--2--2003.
    twoCharacterSeparator.DateSeparator = OneCharacterSetting("--", "/");
    twoCharacterSeparator.ShortDateFormat = "d/M/yyyy";

    // The time is left out when it is midnight to the second: 0:00:00.999 gives the date alone,
    // 0:00:01 gives both. A negative value splits into its whole day and the size of its fraction,
    // so -1.25 is day -1 at 0.25, or 6:00, and -0.5 is the same noon of day 0 as 0.5. The day
    // numbers -693593 and 2958465 are the first and last with a text.
    const struct {
        const TRegionalFormats* formats;
        double value;
        const char* expected;
    } cases[] = {
        {&german, At(Feb1st2003, 10, 5, 7), "01.02.2003 10:05:07"},
        {&german, Feb1st2003, "01.02.2003"},
        {&german, At(Feb1st2003, 0, 0, 0, 999), "01.02.2003"}, // milliseconds do not count
        {&german, At(Feb1st2003, 23, 59, 59), "01.02.2003 23:59:59"},
        {&us, At(25569, 13, 0, 0), "1/1/70 1:00:00 PM"},
        {&usDesignatorFirst, At(25569, 13, 0, 0), "1/1/70 PM 1:00:00"},
        {&us, At(25569, 0, 0, 1), "1/1/70 12:00:01 AM"},
        {&us, At(25569, 12, 30, 0), "1/1/70 12:30:00 PM"},
        {&us, 0.5, "12/30/99 12:00:00 PM"},
        {&twoCharacterSeparator, Feb1st2003, "1/2/2003"},
        // The millisecond total is rounded: 0.4 ms before midnight is the next day.
        {&german, Feb1st2003 + 86'399'999.6 / 86'400'000.0, "02.02.2003"},
        // Before 1899-12-30 the time still counts forward from midnight.
        {&us, -1.25, "12/29/99 6:00:00 AM"},
        {&us, -0.5, "12/30/99 12:00:00 PM"},
        {&german, -693593.0, "01.01.0001"},
        {&german, 2958465.0, "31.12.9999"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DateTimeText(c.value, *c.formats), c.expected) << c.value;
}

TEST(DateTimeText, ProgramWideSettings) {
    const TRegionalFormats saved = RegionalFormats;
    RegionalFormats = GermanFormats();
    EXPECT_EQ(DateTimeText(At(Feb1st2003, 10, 5, 7)), "01.02.2003 10:05:07");
    // Reached even when the comparison above fails, because EXPECT_EQ does not leave the test.
    // Without it the later test of the initial values would see German settings.
    RegionalFormats = saved;
}

TEST(DateTimeText, ValuesOutsideTheCalendarHaveNoText) {
    const TRegionalFormats us = UnitedStatesFormats();
    // The range has to be checked while the value is still a double, since converting NaN or 1e300
    // to an integer is undefined in C++. The values 2958466 and -693594 lie one day outside the
    // calendar on either side.
    const double cases[] = {std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            1e300,
                            -1e300,
                            2958466.0, // 10000-01-01
                            -693594.0, // 0000-12-31
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::lowest()};
    for (const double value : cases) {
        EXPECT_EQ(DateTimeText(value, us), "") << value;
        // Not even the quoted literal is written: the whole text is empty.
        EXPECT_EQ(FormatDateTime("'x' d", value, us), "") << value;
    }
}

TEST(FormatDateTime, PatternLetters) {
    const TRegionalFormats us = UnitedStatesFormats();
    const TRegionalFormats german = GermanFormats();
    // Day 1, month 2, hour 13 and minute 5 all differ, so the output shows whether an m was read
    // as month or minutes and whether the hour is in 12-hour form.
    const double afternoon = At(Feb1st2003, 13, 5, 7, 89);
    const double midnight = At(Feb1st2003, 0, 5, 0);
    // A run longer than the longest known form counts as that form, so ddddddd reads as dddddd and
    // MMMMM as mmmm. An m looks back at the last unquoted letter: in "h 'x' m" that is still h and
    // gives minute 5, in "h x m" it is x and gives month 2. In "hh:mm mm" the second mm follows an
    // m, so it is the month again.
    const struct {
        const TRegionalFormats* formats;
        double value;
        const char* pattern;
        const char* expected;
    } cases[] = {
        {&us, afternoon, "d dd ddd dddd", "1 01 Sat Saturday"},
        {&us, afternoon, "ddddd", "2/1/2003"},
        {&us, afternoon, "dddddd", "Saturday, February 01, 2003"},
        {&us, afternoon, "ddddddd", "Saturday, February 01, 2003"},
        {&us, afternoon, "D DD DDD", "1 01 Sat"}, // letters in either case
        {&us, afternoon, "m mm mmm mmmm MMMMM", "2 02 Feb February February"},
        {&german, afternoon, "mmm mmmm dddd", "Feb Februar Samstag"},
        {&us, afternoon, "y yy yyy yyyy", "03 03 2003 2003"},
        {&us, afternoon, "h hh n nn s ss", "13 13 5 05 7 07"},
        {&us, afternoon, "z zz zzz", "89 89 089"},
        // m and mm are minutes when the last letter before them was h.
        {&us, afternoon, "h:m", "13:5"},
        {&us, afternoon, "hh:mm:ss", "13:05:07"},
        {&us, afternoon, "h m", "13 5"},
        {&us, afternoon, "h 'x' m", "13 x 5"},
        {&us, afternoon, "h x m", "13 x 2"},
        {&us, afternoon, "h mmm", "13 Feb"},
        {&us, afternoon, "hh:mm mm", "13:05 02"},
        // The 12-hour form: an element earlier, or the first a after the hour begins one.
        {&us, afternoon, "h am/pm", "1 pm"},
        {&us, afternoon, "h AM/PM", "1 PM"},
        {&us, afternoon, "h Am/pM", "1 pM"},
        {&us, afternoon, "h a/p", "1 p"},
        {&us, afternoon, "h A/P", "1 P"},
        {&us, afternoon, "h ampm", "1 PM"},
        {&us, afternoon, "ampm h", "PM 1"},
        {&us, afternoon, "am/pm h", "pm 1"},
        {&us, midnight, "h:nn ampm", "12:05 AM"},
        {&us, midnight, "h:nn", "0:05"},
        {&us, At(Feb1st2003, 12, 0, 0), "hh a/p", "12 p"},
        {&us, afternoon, "h h ampm", "13 1 PM"},     // the look-ahead stops at the next h
        {&us, afternoon, "h 'am/pm'", "13 am/pm"},   // quoted text is no element
        {&us, afternoon, "h mar ampm", "13 5ar PM"}, // the first a decides
        {&us, afternoon, "a", "a"},
        {&german, afternoon, "h ampm", "1 "}, // no designators in German
        {&us, afternoon, "t", "1:05 PM"},
        {&us, afternoon, "tt", "1:05:07 PM"},
        {&german, afternoon, "t|tt", "13:05|13:05:07"},
        {&us, afternoon, "/ :", "/ :"},
        {&german, afternoon, "d/m/yy", "1.2.03"},
        {&german, afternoon, "dd-mm-yyyy", "01-02-2003"}, // a literal hyphen stays
        {&us, afternoon, "\"d\" 'm' \"it's\"", "d m it's"},
        {&us, afternoon, "'unterminated d", "unterminated d"},
        {&us, afternoon, "x#-.\xC3\xA7 cegq", "x#-.\xC3\xA7 cegq"},
        {&us, afternoon, "", ""},
    };
    // The forms am/pm and a/p take their letters and case from the pattern, so Am/pM gives "pM",
    // while ampm takes the designator from the settings. German has none, yet "h ampm" still turns
    // 13 into 1. In "h mar ampm" the first a after the h begins no element, so the hour stays 13,
    // though the later ampm still writes PM.
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(c.pattern, c.value, *c.formats), c.expected) << c.pattern;
}

TEST(FormatDateTime, MillisecondsRoundHalfToEven) {
    const TRegionalFormats us = UnitedStatesFormats();
    const struct {
        double milliseconds;
        const char* expected;
    } cases[] = {{0.5, "000"}, {1.5, "002"}, {2.5, "002"}, {2.6, "003"}, {998.4, "998"}};
    // Day 0 leaves the double's full precision to the fraction; a day number such as 37653 would
    // use up digits and blur the exact halves.
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime("zzz", c.milliseconds / 86'400'000.0, us), c.expected)
            << c.milliseconds;
}

TEST(FormatDateTime, PatternsThatNameThemselvesEnd) {
    TRegionalFormats f = UnitedStatesFormats();
    f.ShortDateFormat = "[ddddd]";
    f.LongTimeFormat = "<tt>";
    // The inserted format may name itself once more, and the third ddddd writes nothing. That
    // leaves two pairs of brackets.
    EXPECT_EQ(FormatDateTime("ddddd", Feb1st2003, f), "[[]]");
    EXPECT_EQ(DateTimeText(At(Feb1st2003, 1, 0, 0), f), "[[]] <<>>");
}

TEST(FormatDateTime, OutputIsLimitedTo256Characters) {
    TRegionalFormats f = GermanFormats();
    // A designator longer than the limit shows that text from the settings is cut too, not only
    // text from the pattern.
    f.TimePMString = std::string(1000, 'P');
    std::string manyMonths;
    for (int k = 0; k < 100; ++k)
        manyMonths += "mmmm ";
    std::string manyAccents;
    for (int k = 0; k < 300; ++k)
        manyAccents += "\xC3\xA4";
    // The month name März holds a two-byte character, so 256 characters of output take more than
    // 256 bytes.
    const double march = At(37681, 13, 0, 0); // 2003-03-01, März
    const std::string cases[] = {std::string(300, 'x'), "ampm", manyMonths, manyAccents,
                                 "'" + std::string(1000, 'q') + "'"};
    for (const auto& pattern : cases) {
        const std::string text = FormatDateTime(pattern, march, f);
        bool valid = false;
        EXPECT_EQ(CharacterCount(text, valid), 256u) << pattern.substr(0, 10);
        EXPECT_TRUE(valid) << pattern.substr(0, 10);
    }
    f.ShortDateFormat = manyMonths;
    f.LongTimeFormat = manyMonths;
    bool valid = false;
    // Date and time would each fill the limit by themselves, so this shows that it holds for the
    // joined text and not for each half.
    EXPECT_EQ(CharacterCount(DateTimeText(march, f), valid), 256u);
    EXPECT_TRUE(valid);
}

TEST(FormatDateTime, HostilePatternsStayBounded) {
    TRegionalFormats f = UnitedStatesFormats();
    std::string selfNaming;
    // The result has 13,108 groups of ddddd and no other character. Expanding each group in full
    // over two levels would take about 172 million steps without writing anything, so a limit on
    // the output alone would not end it early.
    while (selfNaming.size() < 65536)
        selfNaming += "ddddd";
    f.ShortDateFormat = selfNaming; // every ddddd names the whole pattern again
    f.LongDateFormat = selfNaming;
    std::string hourHunt = "h";
    // The search for an a after the h has to pass all these quotes and finds none.
    hourHunt += std::string(65536, '\'');
    std::string manyHours;
    while (manyHours.size() < 65536)
        manyHours += "h'a";
    std::string invalidUtf8;
    for (int k = 0; k < 65536; ++k)
        invalidUtf8 += static_cast<char>(0x80 + k % 128);
    const std::string cases[] = {selfNaming,
                                 "dddddd" + selfNaming,
                                 hourHunt,
                                 manyHours,
                                 std::string(65536, '\''),
                                 std::string(65536, 'h') + "ampm",
                                 std::string(65536, '\0'),
                                 invalidUtf8};
    for (const auto& pattern : cases) {
        const std::string text = FormatDateTime(pattern, At(Feb1st2003, 13, 0, 0), f);
        bool valid = false;
        EXPECT_LE(CharacterCount(text, valid), 256u);
        // A UTF-8 character has at most four bytes. The size is checked on its own because
        // CharacterCount trusts the lead byte for the length, and invalid input can make it skip
        // bytes. For the same reason valid is not compared here.
        EXPECT_LE(text.size(), 256u * 4);
    }
    EXPECT_LE(DateTimeText(At(Feb1st2003, 13, 0, 0), f).size(), 256u * 4);
}

TEST(ReadLocaleFormats, TheCLocale) {
    // The core tests run in the C locale: its settings are known.
    const TRegionalFormats f = ReadLocaleFormats();
    EXPECT_EQ(f.DateSeparator, "/");
    EXPECT_EQ(f.TimeSeparator, ":");
    EXPECT_EQ(f.DecimalSeparator, ".");
    EXPECT_EQ(f.ThousandSeparator, ""); // none: matches nothing
    EXPECT_EQ(f.ShortDateFormat, "MM/dd/yy");
    EXPECT_EQ(f.LongTimeFormat, "hh:mm:ss");
    EXPECT_EQ(f.TimeAMString, "AM");
    EXPECT_EQ(f.TimePMString, "PM");
    EXPECT_EQ(f.LongMonthNames[1], "February");
    EXPECT_EQ(f.ShortDayNames[0], "Sun");
    // Letters count in either case, so MM is the month, while the mm after hh is the minutes: 02
    // and 05 here.
    EXPECT_EQ(DateTimeText(At(Feb1st2003, 13, 5, 7), f), "02/01/03 13:05:07");
}

TEST(RegionalFormats, StartsWithTheValuesOfAFailedRead) {
    // Before LoadRegionalFormats has run, texts are still written sensibly.
    EXPECT_EQ(RegionalFormats.DateSeparator, "/");
    EXPECT_EQ(RegionalFormats.ShortDateFormat, "m/d/yy");
    EXPECT_EQ(RegionalFormats.LongTimeFormat, "h:mm:ss AMPM");
    // AMPM in the format only names the designator; its case comes from the settings, which start
    // with a lower-case "pm".
    EXPECT_EQ(DateTimeText(At(Feb1st2003, 13, 0, 0)), "2/1/03 1:00:00 pm");
    EXPECT_EQ(FormatDateTime("mmm dddd", Feb1st2003, RegionalFormats), "Feb Saturday");
}

} // namespace
} // namespace quendry
