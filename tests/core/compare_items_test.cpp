#include "support/Tovrek_CtrlRtns.h"
#include "tests/common/CannedFormats.h"

#include <gtest/gtest.h>
#include <string>

namespace quendry {
namespace {

using namespace std::string_literals;

const TRegionalFormats US = UnitedStatesFormats();
const TRegionalFormats DE = GermanFormats();
constexpr int Year = 2024;

TListItem Row(std::string cell) {
    TListItem item;
    item.SubItems = {"name", std::move(cell)};
    return item;
}

struct Case {
    const TRegionalFormats* formats;
    std::string first;
    std::string second;
    int expected;
};

// Column 2 of two rows holding the texts; checks the reverse order gives the negation.
void Check(const Case& c) {
    const TListItem a = Row(c.first);
    const TListItem b = Row(c.second);
    EXPECT_EQ(CompareListItems(&a, &b, 2, *c.formats, Year), c.expected)
        << "'" << c.first << "' vs '" << c.second << "'";
}

TEST(CompareListItems, ReadsDatesNumbersAndText) {
    const Case cases[] = {
        {&US, "9", "10", -1}, // numbers; as text 10 would come first
        {&US, "10", "9", 1},
        {&US, "10", "1x", -1},               // text
        {&US, "9", "1x", 1},                 // text
        {&US, "12/31/2003", "1/2/2004", -1}, // dates; as text it would come after
        {&US, "1/2/2004", "12/31/2003", 1},
        {&US, "1/2/2003 10:20", "1/2/2003 9:20", 1},
        {&US, "10:05 PM", "11:00", 1},
        {&US, "12:30 AM", "0:29", 1},
        {&US, "1/1/73", "1/1/74", 1},       // 2073 against 1974
        {&US, "2/30/2004", "2/29/2004", 1}, // the first is no date: text
        {&US, "1,234.5", "999", 1},
        {&US, "1,234.5", "1234.5", 0},
        {&US, "12 KB", "9 KB", 1},
        {&US, ".", "e5", 0},
        {&US, "-0", "0", 0},
        {&US, "1e99999", "1e4932", 1},
        {&US, "-1e99999", "-1e4932", -1},
        {&US, "1e-99999", "0", 0},
        {&US, "", "1/2/2004", -1}, // empty compares as text, before
        {&US, "", "5", -1},
        {&US, "1/2/2004", "", 1},
        {&US, "", "", 0},
        {&US, "abc", "abd", -1},
        {&US, "B", "a", -1}, // byte order under LC_COLLATE=C
        {&US, "same", "same", 0},
        {&DE, "1.234,5", "999", 1},
        {&DE, "01.02.2003", "31.01.2003", 1},
        {&DE, "1.234.567", "1.234,5", 1}, // numbers: 1234567 against 1234.5
        {&DE, "1.5", "1.25", 1},
        {&DE, "01 Feb 2003", "2", -1}, // number 1
        {&DE, "01 Feb 2003", "01 Jan 2003", 0},
        // A date that also reads as a number compares as a number with a plain number.
        {&DE, "1.5.2003", "7", 1},
    };
    for (const auto& c : cases) {
        Check(c);
        Check({c.formats, c.second, c.first, -c.expected});
    }
}

TEST(CompareListItems, OverflowEndsTheComparisonOnlyWhereItIsRead) {
    const Case cases[] = {
        {&US, "1e4933", "5", 0},
        {&US, "5", "1e4933", 0},
        {&US, "1e4933", "1e4933", 0},
        {&US, std::string(65536, '9'), "5", 0}, // 64 KB of digits
        // The first text is no number: the second is never read, text order decides.
        {&US, "abc", "1e4933", 1},
        {&US, "", "1e4933", -1},
        // The first overflows before the second is looked at.
        {&US, "1e4933", "abc", 0},
        // A date that is no number against an overflow: text order, no error.
        {&US, "1/2/2003", "1e4933", -1},
    };
    for (const auto& c : cases)
        Check(c);
}

TEST(CompareListItems, RowsColumnsAndMissingCells) {
    TListItem a;
    a.Caption = "";
    a.SubItems = {"b", "10"};
    TListItem b;
    b.Caption = "";
    b.SubItems = {"a"};
    TListItem c;
    c.Caption = "x";

    EXPECT_EQ(CompareListItems(&a, &b, 0, US, Year), 0); // empty captions tie
    EXPECT_EQ(CompareListItems(&a, &c, 0, US, Year), -1);
    EXPECT_EQ(CompareListItems(&a, &b, 1, US, Year), 1);
    EXPECT_EQ(CompareListItems(&a, &b, 2, US, Year), 1); // "10" against the missing cell
    EXPECT_EQ(CompareListItems(&b, &a, 2, US, Year), -1);
    EXPECT_EQ(CompareListItems(&b, &c, 2, US, Year), 0); // both missing
    EXPECT_EQ(CompareListItems(&a, &b, 99, US, Year), 0);
    for (int column : {-1, -2, -2147483647 - 1}) {
        EXPECT_EQ(CompareListItems(&a, &b, column, US, Year), 0) << column;
        EXPECT_EQ(CompareListItems(&b, &c, column, US, Year), 0) << column;
    }
    EXPECT_EQ(CompareListItems(nullptr, &b, 1, US, Year), 0);
    EXPECT_EQ(CompareListItems(&a, nullptr, 1, US, Year), 0);
    EXPECT_EQ(CompareListItems(nullptr, nullptr, 1, US, Year), 0);
}

TEST(CompareLocaleText, EmbeddedNulsCompareDeterministically) {
    const std::string texts[] = {
        ""s,     "\0"s, "\0\0"s, "a"s,    "a\0"s,      "a\0b"s,
        "a\0c"s, "ab"s, "b\0a"s, "\xff"s, "\xc3\x28"s, "a\0\xff"s,
    };
    for (const auto& x : texts) {
        EXPECT_EQ(CompareLocaleText(x, x), 0);
        for (const auto& y : texts) {
            const int r = CompareLocaleText(x, y);
            EXPECT_EQ(r, -CompareLocaleText(y, x));
            EXPECT_TRUE(r >= -1 && r <= 1);
            if (x != y) {
                EXPECT_NE(r, 0) << "distinct texts tie under C collation";
            }
        }
    }
    EXPECT_EQ(CompareLocaleText("a"s, "a\0"s), -1);
    EXPECT_EQ(CompareLocaleText("a\0b"s, "a\0c"s), -1);
    EXPECT_EQ(CompareLocaleText("a\0c"s, "ab"s), -1);
}

} // namespace
} // namespace quendry
