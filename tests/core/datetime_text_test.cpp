/*
 * Checks how TextToDateTime reads dates, times and both together from text, giving a day number
 * plus a fraction of a day. Expected values come from the encoders through two small helpers, so a
 * fault there shows up here too. Formats and current year are passed in, which keeps results
 * independent of the machine's settings; the last test alone changes the process locale, and puts
 * it back.
 */
#include "support/Tovrek_StrUtils.h"
#include "tests/common/CannedFormats.h"

#include <clocale>
#include <gtest/gtest.h>
#include <string>

namespace quendry {
namespace {

using namespace std::string_literals;

const TRegionalFormats US = UnitedStatesFormats();
const TRegionalFormats DE = GermanFormats();
constexpr int Year = 2024;

// A date that cannot be encoded is reported as a test failure, but the helper still returns and
// the calling test goes on.
double Date(int y, int m, int d) {
    double days = 0;
    EXPECT_TRUE(TryEncodeDate(y, m, d, days));
    return days;
}

double Time(int h, int mi, int s = 0, int ms = 0) {
    double fraction = 0;
    EXPECT_TRUE(TryEncodeTime(h, mi, s, ms, fraction));
    return fraction;
}

struct Case {
    const TRegionalFormats* formats;
    std::string text;
    double value;
};

// A year of one or two digits is placed in a century, while 073 and 0073 mean the year 73. Digits
// after the seconds count milliseconds, so .5 is 5 ms and .250 is 250 ms. The text 1/2 10:05 to
// 3/4 takes the current year, and what follows the time is ignored.
TEST(TextToDateTime, ReadsDatesTimesAndBoth) {
    const Case cases[] = {
        {&US, "12/31/2003", Date(2003, 12, 31)},
        {&US, "1/2/2004", Date(2004, 1, 2)},
        {&US, "2/29/2004", Date(2004, 2, 29)},
        {&US, "1/1/73", Date(2073, 1, 1)},
        {&US, "1/1/74", Date(1974, 1, 1)},
        {&US, "1/1/0073", Date(73, 1, 1)},
        {&US, "1/1/073", Date(73, 1, 1)},
        {&US, "1/1/7", Date(2007, 1, 1)},
        {&US, " 1 / 2 / 2003 ", Date(2003, 1, 2)},
        {&US, "1/2/2003/", Date(2003, 1, 2)},
        {&US, "0001/02/2003", Date(2003, 1, 2)},
        {&US, "10:05", Time(10, 5)},
        {&US, "10:05 PM", Time(22, 5)},
        {&US, "10:05 pm", Time(22, 5)},
        {&US, "PM 10:05", Time(22, 5)},
        {&US, "12:30 AM", Time(0, 30)},
        {&US, "12:30 PM", Time(12, 30)},
        {&US, "10:05:07.250", Time(10, 5, 7, 250)},
        {&US, "10:05:07.5", Time(10, 5, 7, 5)},
        {&US, "23:59:59", Time(23, 59, 59)},
        {&US, "1/2/2003 10:20 and more words", Date(2003, 1, 2) + Time(10, 20)},
        {&US, "1/2/2003 10:20 PM", Date(2003, 1, 2) + Time(22, 20)},
        {&US, "1/2 10:05 to 3/4", Date(Year, 1, 2) + Time(10, 5)},
        {&US, "1/2/2003 ", Date(2003, 1, 2)},
        // Before 1899-12-30 the time is taken off the day number.
        {&US, "1/2/1800 6:00", Date(1800, 1, 2) - Time(6, 0)},
        {&DE, "01.02.2003", Date(2003, 2, 1)},
        {&DE, "1.2.03", Date(2003, 2, 1)},
        {&DE, "01.02.2003 10:05:07", Date(2003, 2, 1) + Time(10, 5, 7)},
        {&DE, "10:05:07,250", Time(10, 5, 7, 250)},
        // German has no designators; the literal forms still count.
        {&DE, "10:05 PM", Time(22, 5)},
    };
    for (const auto& c : cases) {
        // Starting at -1 shows that the call really writes the result.
        DateTimeValue value = -1;
        EXPECT_TRUE(TextToDateTime(c.text, value, *c.formats, Year)) << c.text;
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
}

// With a designator the hour must be 1 to 12, so 13:00 PM and 0:30 AM fail. Milliseconds need
// seconds before them and stop at 999. Extra words are accepted after a time, but not after a date
// alone.
TEST(TextToDateTime, RejectsWhatIsNoDateOrTime) {
    const Case cases[] = {
        {&US, "1/2", 0},
        {&US, "2/30/2004", 0},
        {&US, "2/29/2003", 0},
        {&US, "13/1/2004", 0},
        {&US, "1/1/10000", 0},
        {&US, "1/1/00000", 0},
        {&US, "10", 0},
        {&US, "10 PM", 0},
        {&US, "13:00 PM", 0},
        {&US, "0:30 AM", 0},
        {&US, "10:05.250", 0},
        {&US, "24:00", 0},
        {&US, "10:60", 0},
        {&US, "10:05:07.1000", 0},
        {&US, "10:", 0},
        {&US, ":05", 0},
        {&US, "10:05:", 0},
        {&US, "10:05 x", 0},
        {&US, "1/2/2003 and more words", 0},
        {&US, "01 Feb 2003", 0},
        {&US, "", 0},
        {&US, "a/b/c", 0},
        {&DE, "1.234.567", 0},
        {&DE, "1.5", 0},
        {&DE, "01/02/2003", 0},
        {&US, "10:05 AMX", 0},
        // A date followed by no time: the whole text is read as a time instead, and fails.
        {&US, "1/2/2003 x 10:05", 0},
        // The second point asks for a year, so the time is taken as one.
        {&DE, "3.4. 10:00", 0},
    };
    for (const auto& c : cases) {
        DateTimeValue value = -1;
        EXPECT_FALSE(TextToDateTime(c.text, value, *c.formats, Year)) << c.text;
        // A refusal must also set the result to 0, overwriting the -1 from above.
        EXPECT_EQ(value, 0) << c.text;
    }
}

// The window of 100 years starts 50 years before the current one. For 2024 it runs from 1974 to
// 2073, so 73 becomes 2073 and 74 becomes 1974; for 1960 it ends at 2009, so 09 becomes 2009.
TEST(TextToDateTime, TheWindowFollowsTheCurrentYear) {
    struct {
        int currentYear;
        const char* text;
        int year;
    } cases[] = {
        {2024, "1/1/73", 2073}, {2024, "1/1/74", 1974}, {2024, "1/1/00", 2000},
        {2000, "1/1/49", 2049}, {2000, "1/1/50", 1950}, {1960, "1/1/09", 2009},
    };
    for (const auto& c : cases) {
        DateTimeValue value = 0;
        ASSERT_TRUE(TextToDateTime(c.text, value, US, c.currentYear)) << c.text;
        EXPECT_EQ(value, Date(c.year, 1, 1)) << c.currentYear << " " << c.text;
    }
    DateTimeValue value = 0;
    // The second point stands after the time, so 3.4 is read without a year and gets 1999. Compare
    // 3.4. 10:00 above, which is refused.
    ASSERT_TRUE(TextToDateTime("3.4 10:00 5.6", value, DE, 1999));
    EXPECT_DOUBLE_EQ(value, Date(1999, 4, 3) + Time(10, 0));
}

// A pattern starting with the year, written y or e, gives year, month, day, and one starting with
// d gives day, month, year. Letter case does not matter for DD/MM/YYYY, and a pattern with none of
// these letters falls back to month, day, year.
TEST(TextToDateTime, DateOrderComesFromTheShortDatePattern) {
    struct {
        const char* pattern;
        const char* text;
        double value;
    } cases[] = {
        {"yyyy-MM-dd", "2001/2/3", Date(2001, 2, 3)},
        {"'Era' e/M/d", "2001/2/3", Date(2001, 2, 3)},
        {"M/d/yy", "1/2/2003", Date(2003, 1, 2)},
        {"dd/MM/yyyy", "1/2/2003", Date(2003, 2, 1)},
        {"DD/MM/YYYY", "1/2/2003", Date(2003, 2, 1)},
        {"xx", "1/2/2003", Date(2003, 1, 2)},
        {"dd/MM", "1/2", 0}, // one separator: no date whatever the pattern
    };
    // Only the pattern changes; the separator stays the US slash, which is why the texts use
    // slashes even under yyyy-MM-dd.
    TRegionalFormats formats = US;
    for (const auto& c : cases) {
        formats.ShortDateFormat = c.pattern;
        DateTimeValue value = -1;
        // A value of 0 in the table stands for a refusal, so no readable row may use 1899-12-30.
        EXPECT_EQ(TextToDateTime(c.text, value, formats, Year), c.value != 0) << c.pattern;
        EXPECT_EQ(value, c.value) << c.pattern;
    }
}

TEST(TextToDateTime, DesignatorsAndSeparatorsOfOtherLocales) {
    TRegionalFormats greek = DE;
    greek.TimeAMString = "\xcf\x80\xce\xbc"; // "πμ"
    greek.TimePMString = "\xce\xbc\xce\xbc"; // "μμ"
    TRegionalFormats multi = US;
    multi.DateSeparator = "\xe2\x88\x95"; // U+2215 division slash
    multi.TimeSeparator = "\xea\x9e\x89"; // U+A789 modifier letter colon
    // The literals are split after each separator because a hex escape takes in every hex digit
    // that follows: \x95 directly before 2 would become one escape.
    const Case cases[] = {
        {&greek, "10:05 \xce\xbc\xce\xbc", Time(22, 5)},
        {&greek, "10:05 pm", Time(22, 5)},
        {&multi,
         "1\xe2\x88\x95"
         "2\xe2\x88\x95"
         "2003",
         Date(2003, 1, 2)},
        {&multi,
         "10\xea\x9e\x89"
         "05",
         Time(10, 5)},
    };
    for (const auto& c : cases) {
        DateTimeValue value = 0;
        EXPECT_TRUE(TextToDateTime(c.text, value, *c.formats, Year)) << c.text;
        EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    }
    DateTimeValue value = 0;
    // A lone byte of a separator is not the separator.
    EXPECT_FALSE(TextToDateTime("1\xe2\x88"
                                "2\xe2\x88"
                                "2003",
                                value, multi, Year));
    // An empty separator matches nothing, so nothing qualifies.
    TRegionalFormats empty = US;
    empty.DateSeparator = "";
    empty.TimeSeparator = "";
    EXPECT_FALSE(TextToDateTime("1/2/2003 10:05", value, empty, Year));
}

// The s suffix keeps zero bytes inside the literals, where a plain C string would end. A zero byte
// is not accepted as a blank between date and time, nor before a time.
TEST(TextToDateTime, StrangeInputEndsWithAnAnswer) {
    const std::string cases[] = {
        std::string(65536, '1') + "/1/2003",
        std::string(65536, '/') + std::string(65536, ':'),
        "1/2/2003\0"s + "10:05",
        "\0"s + "10:05",
        "10:05 \xff\xfe",
        "10:05 \xc3",
        "1/\xc3\x28/2003",
        "10:05 A\xcc",
        "1e99999/1/1",
    };
    for (const auto& text : cases) {
        DateTimeValue value = -1;
        // Just the first 20 bytes go into the message, as some texts are over 64 KB long.
        EXPECT_FALSE(TextToDateTime(text, value, US, Year)) << text.substr(0, 20);
        EXPECT_EQ(value, 0);
    }
    // Leading zeros are read past the four-digit limit; text after the time is not looked at.
    const Case readable[] = {
        {&US, std::string(65536, '0') + "1/2/2003 10:05", Date(2003, 1, 2) + Time(10, 5)},
        {&US, "1/2/2003 10:05" + std::string(65536, ' ') + "\xff\0x"s,
         Date(2003, 1, 2) + Time(10, 5)},
    };
    for (const auto& c : readable) {
        DateTimeValue value = 0;
        EXPECT_TRUE(TextToDateTime(c.text, value, *c.formats, Year));
        EXPECT_DOUBLE_EQ(value, c.value);
    }
}

// The designator is set in small letters and the text has capitals, which differ in their UTF-8
// bytes (ce bc against ce 9c), so a match needs case folding beyond ASCII.
TEST(TextToDateTime, DesignatorsFoldCaseAsTheLocaleDoes) {
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    // The name is copied because a later setlocale call may overwrite the string the pointer
    // refers to.
    const std::string saved = previous ? previous : "C";
    // When this call fails the locale is unchanged, so skipping here leaves nothing to restore.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr)
        GTEST_SKIP() << "no C.UTF-8 locale";
    TRegionalFormats greek = DE;
    greek.TimePMString = "\xce\xbc\xce\xbc"; // "μμ"
    DateTimeValue value = 0;
    const bool upper = TextToDateTime("10:05 \xce\x9c\xce\x9c", value, greek, Year); // "ΜΜ"
    // The result is held in a variable so that the locale is restored before anything is checked
    // or reported.
    std::setlocale(LC_CTYPE, saved.c_str());
    EXPECT_TRUE(upper);
    EXPECT_DOUBLE_EQ(value, Time(22, 5));
}

} // namespace
} // namespace quendry
