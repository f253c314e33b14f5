/*
 * Checks TextToNumber, which reads a long double by a region's separators. There are three
 * outcomes: true with a value, which is infinity or 0 for extreme exponents; false for a text that
 * is no number; and EOverflow for a number above the range of long double. The tables go through
 * ordinary, refused and extreme texts, mostly with United States formats and some with German
 * ones.
 */
#include "support/Tovrek_StrUtils.h"
#include "tests/common/CannedFormats.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace quendry {
namespace {

using namespace std::string_literals;

const TRegionalFormats US = UnitedStatesFormats();
const TRegionalFormats DE = GermanFormats();

struct NumberCase {
    const TRegionalFormats* formats;
    std::string text;
    bool ok;
    long double value;
};

TEST(TextToNumber, ReadsNumbers) {
    // Reading stops at the first blank, so "12 KB" is 12. A first reading takes the point as
    // decimal mark in any region, which makes the German "1.234" 1.234; "1.234.567" fails that
    // reading, and the next one removes the thousand separators. Digits may be missing before the
    // exponent: "e5" is 0.
    const NumberCase cases[] = {
        {&US, "1,234.5", true, 1234.5L},
        {&US, "12 KB", true, 12},
        {&US, "+7", true, 7},
        {&US, "-7", true, -7},
        {&US, ".", true, 0},
        {&US, "-.", true, 0},
        {&US, "e5", true, 0},
        {&US, "5.", true, 5},
        {&US, ".25", true, 0.25L},
        {&US, "0.1", true, 0.1L},
        {&US, "1.5E+3", true, 1500},
        {&US, "25e-1", true, 2.5L},
        {&US, "007", true, 7},
        {&US, "1,2,3", true, 123}, // separators are removed wherever they stand
        {&US, "18446744073709551615", true, 18446744073709551615.0L},
        {&DE, "1.234,5", true, 1234.5L},
        {&DE, "1.234.567", true, 1234567},
        {&DE, "1.5", true, 1.5L}, // the first reading already accepts the point
        {&DE, "1,5", true, 1.5L},
        {&DE, "1.234", true, 1.234L},
        {&US, "01 Feb 2003", true, 1},
        {&DE, "01 Feb 2003", true, 1},
    };
    for (const auto& c : cases) {
        // A value no case expects, so a call that leaves it untouched cannot pass for one that
        // read 0.
        long double value = -99;
        EXPECT_EQ(TextToNumber(c.text, value, *c.formats), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

TEST(TextToNumber, RejectsTextsThatAreNoNumbers) {
    // A leading blank leaves nothing in front of it to read, so " 1" is refused although "1 "
    // would not be. An exponent mark needs at least one digit after it, and a second decimal mark
    // makes the text invalid.
    const NumberCase cases[] = {
        {&US, "1.2.3", false, 0},   {&US, "$5", false, 0},         {&US, "0x1F", false, 0},
        {&US, "-", false, 0},       {&US, "+", false, 0},          {&US, "", false, 0},
        {&US, " 1", false, 0},      {&US, "1,234,5.6.", false, 0}, {&US, "e", false, 0},
        {&US, "1e", false, 0},      {&US, "1e+", false, 0},        {&US, "- 5", false, 0},
        {&US, "+-5", false, 0},     {&US, "\t5", false, 0},        {&US, "5\t", false, 0},
        {&US, "1/2", false, 0},     {&US, "10:05", false, 0},      {&DE, "1,2,3", false, 0},
        {&US, "1.5e3.2", false, 0}, {&US, "inf", false, 0},        {&US, "nan", false, 0},
    };
    for (const auto& c : cases) {
        long double value = 0;
        EXPECT_FALSE(TextToNumber(c.text, value, *c.formats)) << c.text;
    }
}

TEST(TextToNumber, HugeExponentsAreInfiniteAndTinyOnesZero) {
    // The scale is the exponent less the number of fraction digits. From 5120 up the result is
    // infinity and from -5120 down it is 0, so 5120 fraction digits without an exponent already
    // give 0. Leading zeros of the exponent do not count.
    struct Case {
        std::string text;
        long double value;
    } cases[] = {
        {"1e99999", std::numeric_limits<long double>::infinity()},
        {"-1e99999", -std::numeric_limits<long double>::infinity()},
        {"1e5120", std::numeric_limits<long double>::infinity()},
        // The exponent rule looks at the scale alone, whatever the digits are.
        {"0e5120", std::numeric_limits<long double>::infinity()},
        {"1e-99999", 0},
        {"1e-5120", 0},
        {"1e-5000", 0}, // below the smallest denormal: precision lost quietly
        {"1e" + std::string(5000, '9'), std::numeric_limits<long double>::infinity()},
        {"1e-" + std::string(5000, '9'), 0},
        {"1e" + std::string(5000, '0') + "5", 1e5L},
        {"0." + std::string(65536, '0') + "1", 0},
        // The rule looks at the scale, not the size: 5120 fraction digits make any value 0.
        {"1." + std::string(5120, '5'), 0},
    };
    for (const auto& c : cases) {
        long double value = -99;
        ASSERT_TRUE(TextToNumber(c.text, value, US)) << c.text.substr(0, 20);
        EXPECT_EQ(value, c.value) << c.text.substr(0, 20);
    }
    long double value = 0;
    // One fraction digit fewer puts the scale at -5119, inside the limit, and the value is read
    // normally.
    ASSERT_TRUE(TextToNumber("1." + std::string(5119, '5'), value, US));
    EXPECT_NEAR(static_cast<double>(value), 1.5555555555555556, 1e-15);
}

TEST(TextToNumber, ValuesAboveTheExtendedRangeRaiseOverflow) {
    // These scales are below 5120, so the value itself is worked out and found too large: with the
    // 80-bit format the maximum is about 1.19e4932, which 2e4932 exceeds. The last text is 1e6000
    // brought down to 1e5000.
    const std::string cases[] = {
        "1e4933",
        "-1e4933",
        "2e4932",
        "1,000e4931",
        "1e5119",
        std::string(5000, '9'),
        std::string(65536, '7'), // 64 KB of digits
        "1" + std::string(6000, '0') + "e-1000",
    };
    for (const auto& text : cases) {
        long double value = 0;
        EXPECT_THROW(TextToNumber(text, value, US), EOverflow) << text.substr(0, 20);
    }
    long double value = 0;
    // Only the part before the first blank is read.
    EXPECT_TRUE(TextToNumber("1 1e4933", value, US));
    // A text that is no number raises nothing.
    EXPECT_FALSE(TextToNumber("1e4933x", value, US));
}

TEST(TextToNumber, LongDigitRunsStayAccurate) {
    long double value = 0;
    // The ends of the range: the largest decade, and one kept only as a denormal.
    ASSERT_TRUE(TextToNumber("1e4932", value, US));
    EXPECT_NEAR(static_cast<double>(value / 1e4932L), 1.0, 1e-15);
    ASSERT_TRUE(TextToNumber("-1e-4940", value, US));
    // The tolerance is wider here because a denormal keeps fewer significant bits.
    EXPECT_NEAR(static_cast<double>(value / -1e-4940L), 1.0, 1e-9);
    // 6000 digits scaled down into range: the digits past the gathered ones only shift.
    ASSERT_TRUE(TextToNumber("1" + std::string(5999, '0') + "e-5100", value, US));
    EXPECT_NEAR(static_cast<double>(value / 1e899L), 1.0, 1e-15);
    // 15 behind 4000 zeros is 15e-4002, which the exponent brings back to exactly 15.
    ASSERT_TRUE(TextToNumber("0." + std::string(4000, '0') + "15e4002", value, US));
    EXPECT_EQ(value, 15);
}

TEST(TextToNumber, StrangeBytesAreNoNumbers) {
    // The s suffix keeps the length, so a NUL stays part of the text instead of ending it.
    const std::string cases[] = {
        "1\0"s + "2",
        "\0"s,
        "12\xff",
        "\xc3\x28",
        "1\xe2\x80\xaf"
        "234",
        "\x80",
    };
    for (const auto& text : cases) {
        long double value = 0;
        EXPECT_FALSE(TextToNumber(text, value, US));
    }
}

TEST(TextToNumber, MultiByteAndEmptySeparators) {
    // A changed copy, as the other tests share the global formats.
    TRegionalFormats french = DE;
    french.ThousandSeparator = "\xe2\x80\xaf"; // U+202F narrow no-break space
    french.DecimalSeparator = ",";
    long double value = 0;
    ASSERT_TRUE(TextToNumber("1\xe2\x80\xaf"
                             "234,5",
                             value, french));
    EXPECT_EQ(value, 1234.5L);
    // A lone byte of the separator is not the separator.
    EXPECT_FALSE(TextToNumber("1\xe2\x80"
                              "234",
                              value, french));

    TRegionalFormats none = US;
    none.ThousandSeparator = "";
    none.DecimalSeparator = "";
    EXPECT_FALSE(TextToNumber("1,234", value, none));
    // Works without any decimal separator set, because the first reading accepts the point by
    // itself.
    ASSERT_TRUE(TextToNumber("1.5", value, none));
    EXPECT_EQ(value, 1.5L);
}

} // namespace
} // namespace quendry
