#include "support/MergeSort.h"
#include "support/RegionalFormats.h"
#include "support/SortKeys.h"
#include "support/TableSort.h"
#include "tests/common/CannedFormats.h"

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace quendry {
namespace {

using namespace std::string_literals;

// Fixed, so the results do not depend on the day the tests run. The keys and the reference
// comparison must be given the same year to be comparable.
constexpr int Year = 2024;

// Cells chosen to sit on every border the comparison has.
std::vector<std::string> AdversarialCells() {
    return {
        "",
        "0",
        "-0",
        "9",
        "10",
        "1x",
        "+7",
        ".",
        "e5",
        "-",
        " 1",
        "12 KB",
        "1,234.5",
        "1.234,5",
        "1.234.567",
        "1.5",
        "1,5",
        "1.2.3",
        "$5",
        "0x1F",
        "1e4932",
        "1e4933",
        "-1e4933",
        "1e99999",
        "-1e99999",
        "1e-99999",
        "0e9999",
        "12/31/2003",
        "1/2/2004",
        "1/2",
        "2/30/2004",
        "1/1/73",
        "1/1/74",
        "1/1/0073",
        "01.02.2003",
        "1.5.2003",
        "10:05",
        "10",
        "10 PM",
        "10:05 PM",
        "12:30 AM",
        "13:00 PM",
        "10:05:07.250",
        "10:05.250",
        "10:05:07,250",
        "1/2/2003 10:20 and more words",
        "1/2/2003 and more words",
        "1/2 10:05 to 3/4",
        "01 Feb 2003",
        "1/2/1800 6:00",
        "a",
        "B",
        "abc",
        "\0"s,
        "a\0b"s,
        "a\0"s,
        "\xff\xfe",
        "\xc3\x28",
        "1\xe2\x80\xaf"
        "234",
        std::string(5000, '9'),
        std::string(300, '0') + "1/2/2003",
        "0:00",
        "0.000",
        "1/2/2003",
        "S-1-5-21-7-1000",
        "S-1-5-21-7-999",
        "S-1-5-32-544",
        "S-1-5",
        "S-1-5-",
        "S-1-05-1",
        "S-1-5-4294967296",
        "S-1-5-21-x",
        "s-1-5-21",
    };
}

// The table's prepared comparison, in both directions, against the row comparison. Pairs
// run in order, so a text key made late for a date or a number is checked as well.
void ExpectKeysAgreeWithRows(const std::vector<std::string>& cells,
                             const TRegionalFormats& formats) {
    // Each row gets a single cell. Column 1 is SubItems[0], so the column number is one more than
    // the index.
    std::vector<TListItem> rows(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i)
        rows[i].SubItems = {cells[i]};
    const TRowOrder ascending = PrepareRowSort(rows, 1, false, formats, Year);
    const TRowOrder descending = PrepareRowSort(rows, 1, true, formats, Year);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // Starts at 0 and not at i + 1, so a pair is asked both ways round and a row is also
        // compared with itself, which must tie.
        for (std::size_t j = 0; j < cells.size(); ++j) {
            const int expected = CompareListItems(&rows[i], &rows[j], 1, formats, Year);
            ASSERT_EQ(ascending(i, j), expected)
                << "'" << cells[i].substr(0, 30) << "' vs '" << cells[j].substr(0, 30) << "'";
            // Descending order is the exact negation: ties stay 0 and only the sign of the other
            // answers turns. The messages cut each cell to 30 bytes because one of them is 5000
            // digits long.
            ASSERT_EQ(descending(i, j), -expected)
                << "'" << cells[i].substr(0, 30) << "' vs '" << cells[j].substr(0, 30) << "'";
        }
    }
}

TEST(SortKeys, AgreeWithCompareListItemsOnBorderCells) {
    const auto cells = AdversarialCells();
    // The same cells run under both settings, because a text such as "1,234.5" or "01.02.2003" can
    // mean different things in each.
    ExpectKeysAgreeWithRows(cells, UnitedStatesFormats());
    ExpectKeysAgreeWithRows(cells, GermanFormats());
}

// Texts glued from pieces that mean something to the recognisers.
std::vector<std::string> RandomCells(std::mt19937& random, std::size_t count) {
    static const std::string pieces[] = {
        "0",     "1",       "7", "12", "31", "2003", "99", " ", "/",   ":",    ".",
        ",",     "-",       "+", "e",  "E",  "AM",   "pm", "x", "\0"s, "\xff", "\xe2\x80\xaf",
        "e4933", "e-99999", "B",
    };
    // Zero pieces is allowed and gives an empty cell.
    std::uniform_int_distribution<std::size_t> length(0, 6);
    // Both bounds of the distribution are inclusive, hence the - 1.
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < count; ++i) {
        std::string cell;
        for (std::size_t n = length(random); n > 0; --n)
            cell += pieces[piece(random)];
        cells.push_back(cell);
    }
    return cells;
}

TEST(SortKeys, AgreeWithCompareListItemsOnRandomCells) {
    // A fixed seed makes a failure repeatable. The distributions are not specified exactly by the
    // standard, so another standard library may build other cells from it.
    std::mt19937 random(20241215);
    const auto cells = RandomCells(random, 400);
    ExpectKeysAgreeWithRows(cells, UnitedStatesFormats());
    ExpectKeysAgreeWithRows(cells, GermanFormats());
}

TEST(SortKeys, AgreeUnderAUtf8Collation) {
    // With a null pointer setlocale only asks for the current name. The returned text may be
    // overwritten by the next call, so it is copied before the locale is changed.
    const char* previous = std::setlocale(LC_COLLATE, nullptr);
    const std::string saved = previous ? previous : "C";
    // A failed setlocale changes nothing, so skipping here needs no restore.
    if (std::setlocale(LC_COLLATE, "C.UTF-8") == nullptr)
        GTEST_SKIP() << "no C.UTF-8 locale";
    std::mt19937 random(7);
    auto cells = RandomCells(random, 200);
    // Adds whole multi-byte characters, an accented letter and a currency sign, which the
    // collation can place among the others.
    cells.push_back("\xc3\xa9");
    cells.push_back("\xe2\x82\xac");
    ExpectKeysAgreeWithRows(cells, UnitedStatesFormats());
    // The locale belongs to the whole process and would leak into later tests. A failed ASSERT in
    // the helper leaves only the helper, so this line is still reached.
    std::setlocale(LC_COLLATE, saved.c_str());
}

// Cells the program wrote from values, beside texts that only look like them.
std::vector<TListItem> WrittenRows(const TRegionalFormats& formats) {
    // Day numbers with the time as a fraction: 25569.0 is midnight at the start of 1970 and
    // 25569.5 is noon. The two values near 45292.25 lie one second apart, so a format without
    // seconds writes them alike. Negative values and 2958465, the last day of 9999, reach far
    // outside any two-digit year window.
    const double values[] = {25569.0, 25569.5,  45292.25,  45292.25 + 1.0 / 86400, -1.25, -36522.0,
                             73050.0, 73415.99, 2958465.0, 45657.999988426};
    std::vector<TListItem> rows;
    for (const double value : values) {
        TListItem row;
        row.SubItems = {DateTimeText(value, formats)};
        // The value stands beside the text and names column 1, so the comparison can use what the
        // text has lost.
        row.Values = {{1, TCellValue::TKind::DateTime, value}};
        rows.push_back(row);
    }
    // The last two counts do not fit a signed 32-bit integer, but a double holds them exactly.
    for (const std::uint32_t count : {0u, 9u, 10u, 2147483648u, 4294967295u}) {
        TListItem row;
        row.SubItems = {std::to_string(count)};
        row.Values = {{1, TCellValue::TKind::Number, static_cast<double>(count)}};
        rows.push_back(row);
    }
    // These rows get no Values. Under M/d/yy the text "1/1/70" is the same as the one written from
    // 25569.0, and only the missing value tells the two rows apart.
    for (const char* text : {"", "1/1/70", "01.01.70", "70", "x", "1/1/1970", "12/31/69"}) {
        TListItem row;
        row.SubItems = {text};
        rows.push_back(row);
    }
    return rows;
}

TEST(SortKeys, AgreeWithCompareListItemsOnWrittenCells) {
    // The formats lose different amounts: the first keeps the full year, the next three cut it to
    // two digits, and d/M drops it.
    for (const char* dateFormat : {"M/d/yyyy", "M/d/yy", "dd.MM.yy", "yy-MM-dd", "d/M"}) {
        SCOPED_TRACE(dateFormat);
        TRegionalFormats formats = UnitedStatesFormats();
        formats.ShortDateFormat = dateFormat;
        formats.LongTimeFormat = "h:mm AMPM"; // the seconds are lost
        const std::vector<TListItem> rows = WrittenRows(formats);
        const TRowOrder ascending = PrepareRowSort(rows, 1, false, formats, Year);
        for (std::size_t i = 0; i < rows.size(); ++i)
            for (std::size_t j = 0; j < rows.size(); ++j)
                ASSERT_EQ(ascending(i, j), CompareListItems(&rows[i], &rows[j], 1, formats, Year))
                    << "'" << rows[i].SubItems[0] << "' vs '" << rows[j].SubItems[0] << "'";
    }
}

// With a two-digit year 1970 is written 1/1/70, which the text's reading puts in 2070.
TEST(SortKeys, WrittenDatesKeepTheirCentury) {
    TRegionalFormats formats = UnitedStatesFormats();
    formats.ShortDateFormat = "M/d/yy";
    // Captures formats by reference, so the change of LongTimeFormat further down applies to rows
    // made after it. With written false the row has the same text but no value.
    const auto row = [&](double value, bool written) {
        TListItem item;
        item.SubItems = {DateTimeText(value, formats)};
        if (written)
            item.Values = {{1, TCellValue::TKind::DateTime, value}};
        return item;
    };
    const double never = 25569.0;       // 1970-01-01, written 1/1/70
    const double newest = 46386.75;     // 2026-12-31 18:00
    const double pastWindow = -36522.0; // 1800-01-01, written 1/1/00, read as 2000
    ASSERT_EQ(row(never, true).SubItems[0], "1/1/70");
    ASSERT_EQ(row(pastWindow, true).SubItems[0], "1/1/00");
    // Index 0 is 2026, 1 is 1970 with its value, 2 is 1800 with its value, and 3 has the text of
    // 1970 alone.
    const std::vector<TListItem> rows{row(newest, true), row(never, true), row(pastWindow, true),
                                      row(never, false)};
    // By value 25569 comes before 46386.75. By text alone 1/1/70 would be 2070 and the answer
    // would be 1.
    EXPECT_EQ(CompareListItems(&rows[1], &rows[0], 1, formats, 2026), -1);
    EXPECT_EQ(CompareListItems(&rows[2], &rows[1], 1, formats, 2026), -1);
    // A text the program did not write from a value keeps the text's reading: 2070.
    EXPECT_EQ(CompareListItems(&rows[3], &rows[0], 1, formats, 2026), 1);
    // The years in order are 1800, 1970, 2026 and 2070, which are rows 2, 1, 0 and 3. No two tie,
    // so descending is the plain reverse.
    EXPECT_EQ(SortedRowOrder(rows, 1, false, formats, 2026),
              (std::vector<std::size_t>{2, 1, 0, 3}));
    EXPECT_EQ(SortedRowOrder(rows, 1, true, formats, 2026), (std::vector<std::size_t>{3, 0, 1, 2}));

    // What else the text lost stays lost: the minutes written, the seconds not.
    formats.LongTimeFormat = "h:mm AMPM";
    // Noon and one second past noon are both written with the same minute, so the rows tie
    // although their values differ.
    const std::vector<TListItem> minutes{row(never + 0.5, true),
                                         row(never + 0.5 + 1.0 / 86400, true)};
    EXPECT_EQ(CompareListItems(&minutes[0], &minutes[1], 1, formats, 2026), 0);
}

TEST(SortKeys, SecurityIdentifiersReadOnlyInTheirStrictForm) {
    struct Case {
        const char* text;
        bool sid;
    };
    const Case cases[] = {
        {"S-1-5", true},
        {"S-1-5-21-7-1000", true},
        {"S-1-0-0", true},
        {"S-255-281474976710655-4294967295", true},
        {"S-256-5", false},
        {"S-1-281474976710656", false},
        {"S-1-5-4294967296", false},
        {"S-1", false},
        {"S-1-5-", false},
        {"S-1--5", false},
        {"S-1-05", false},
        {"s-1-5", false},
        {"S-1-5-21 ", false},
        {"S-1-5-+2", false},
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", true},
        {"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", false},
        {"S-1-5-0000000000000000001", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SidSortKey(c.text).has_value(), c.sid) << c.text;
}

TEST(SortKeys, SecurityIdentifiersSortByTheirNumbers) {
    const std::vector<std::string> sids = {"S-1-5-21-7-1000",
                                           "S-1-5-21-7-10",
                                           "S-1-5-21-7-1",
                                           "S-1-5-32-544",
                                           "S-1-5-21-7",
                                           "S-1-5-21-7-101",
                                           "",
                                           "S-1-5-21-7-100",
                                           "S-1-5-21-7-0"};
    const std::vector<std::string> expected = {"",
                                               "S-1-5-21-7",
                                               "S-1-5-21-7-0",
                                               "S-1-5-21-7-1",
                                               "S-1-5-21-7-10",
                                               "S-1-5-21-7-100",
                                               "S-1-5-21-7-101",
                                               "S-1-5-21-7-1000",
                                               "S-1-5-32-544"};
    const TRegionalFormats formats = UnitedStatesFormats();
    // The ranked sort of a column of identifiers and the merge sort of the row comparison,
    // and with a lookup failure's text among them.
    for (const bool withText : {false, true}) {
        std::vector<std::string> cells = sids;
        if (withText)
            cells.push_back("No mapping between account names and security IDs was done.");
        const TColumnSort sort(
            cells.size(),
            [&](std::size_t row) {
                return TSortCell{cells[row], nullptr, false};
            },
            formats, Year);
        EXPECT_EQ(sort.Ranked(), !withText);
        std::vector<std::uint32_t> order(cells.size());
        for (std::uint32_t i = 0; i < order.size(); ++i)
            order[i] = i;
        sort.Sort(order, false);
        std::vector<std::string> sorted;
        for (const std::uint32_t row : order)
            sorted.push_back(cells[row]);
        std::vector<std::string> want = expected;
        if (withText)
            want.insert(want.begin() + 1, cells.back()); // "N" before "S" by collation
        EXPECT_EQ(sorted, want) << withText;
        sort.Sort(order, true);
        EXPECT_EQ(cells[order.front()], want.back());
    }
    // The row comparison, which the export's and the window's sorts agree with.
    std::vector<TListItem> rows(2);
    rows[0].SubItems = {"S-1-10"};
    rows[1].SubItems = {"S-1-9"};
    EXPECT_EQ(CompareListItems(&rows[0], &rows[1], 1, formats, Year), 1);
    EXPECT_EQ(SortedRowOrder(rows, 1, false, formats, Year), (std::vector<std::size_t>{1, 0}));
}

TEST(SortKeys, MissingRowsAndNegativeColumnsTie) {
    TListItem row;
    row.SubItems = {"5"};
    const auto formats = UnitedStatesFormats();
    const TCellKey five = MakeRowKey(&row, 1, formats, Year);
    // A null row or a negative column gives a key that ties with the "5". A column past the end of
    // a row is another matter: it counts as empty text and takes part in the order.
    const TCellKey missing = MakeRowKey(nullptr, 1, formats, Year);
    const TCellKey negative = MakeRowKey(&row, -1, formats, Year);
    EXPECT_EQ(CompareCellKeys(five, missing), 0);
    EXPECT_EQ(CompareCellKeys(negative, five), 0);
    EXPECT_EQ(CompareCellKeys(five, MakeRowKey(&row, 2, formats, Year)), 1); // against ""

    TListItem other;
    other.SubItems = {"7", "x"};
    const std::vector<TListItem> rows{row, other};
    // With a negative column the prepared order ties these rows too, although 5 and 7 differ.
    EXPECT_EQ(PrepareRowSort(rows, -1, false, formats, Year)(0, 1), 0);
    EXPECT_EQ(PrepareRowSort(rows, 1, false, formats, Year)(0, 1), -1);
    // The first row has no second cell, so empty text meets "x". That is -1 ascending, turned to 1
    // by the descending flag.
    EXPECT_EQ(PrepareRowSort(rows, 2, true, formats, Year)(0, 1), 1) << "missing cell is empty";
}

// 10 after 9 (numbers), 9 after 1x (text), 1x after 10 (text): a cycle.
int CycleCompare(const std::string& a, const std::string& b) {
    TListItem x;
    TListItem y;
    x.SubItems = {a};
    y.SubItems = {b};
    return CompareListItems(&x, &y, 1, UnitedStatesFormats(), Year);
}

TEST(MergeSort, KeepsEveryElementWhenTheComparisonCycles) {
    // Confirms the cycle first: 9 before 10, 10 before 1x, 1x before 9. Without these checks a
    // change to the comparison could leave the test passing on an ordinary order.
    ASSERT_EQ(CycleCompare("9", "10"), -1);
    ASSERT_EQ(CycleCompare("1x", "9"), -1);
    ASSERT_EQ(CycleCompare("10", "1x"), -1);

    std::vector<std::string> cells;
    for (int i = 0; i < 200; ++i)
        cells.push_back(i % 3 == 0 ? "10" : i % 3 == 1 ? "9" : "1x");
    std::mt19937 random(3);
    std::shuffle(cells.begin(), cells.end(), random);
    auto sorted = cells;
    MergeSort(sorted.begin(), sorted.end(), CycleCompare);
    // No order is right for a cycle, so only the contents are checked. Both lists are sorted as
    // plain strings, which is a proper order, and must then be equal.
    std::sort(cells.begin(), cells.end());
    auto check = sorted;
    std::sort(check.begin(), check.end());
    EXPECT_EQ(check, cells);
}

TEST(MergeSort, SortsStablyAndCopesWithEveryLength) {
    // Covers the empty range, a single element, and lengths on either side of powers of two up to
    // 64.
    for (std::size_t n = 0; n <= 70; ++n) {
        std::vector<std::pair<int, std::size_t>> values;
        std::mt19937 random(static_cast<unsigned>(n));
        // Only five keys, so ties are plentiful from small lengths on. The second member is the
        // starting position, and comparing whole pairs with the stable_sort result shows any tie
        // that changed order.
        for (std::size_t i = 0; i < n; ++i)
            values.emplace_back(static_cast<int>(random() % 5), i);
        auto expected = values;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        MergeSort(values.begin(), values.end(),
                  [](const auto& a, const auto& b) { return a.first - b.first; });
        EXPECT_EQ(values, expected) << n;
    }
}

TEST(MergeSort, ARandomAnswerStillKeepsEveryElement) {
    std::vector<int> values(1000);
    for (int i = 0; i < 1000; ++i)
        values[i] = i;
    std::mt19937 random(11);
    // The answer is -1, 0 or 1 and may differ when the same pair is asked again. The cast comes
    // before the subtraction because the generator's result is unsigned and 0 - 1 would wrap.
    MergeSort(values.begin(), values.end(),
              [&](int, int) { return static_cast<int>(random() % 3) - 1; });
    // After a proper sort, values[i] equals i for all 1000 places only if no number was lost or
    // doubled.
    std::sort(values.begin(), values.end());
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(values[i], i);
}

TEST(MergeSort, AComparisonThatThrowsLeavesTheRangeAsItWas) {
    // "c" and "a" are out of order at the start, so a sort that had already moved them in place
    // when the exception came would be noticed.
    std::vector<std::string> values = {"c", "a", "b", "d"};
    const auto before = values;
    int calls = 0;
    EXPECT_THROW(MergeSort(values.begin(), values.end(),
                           [&](const std::string& a, const std::string& b) {
                               // Throws on the third call, when the sort is under way but four
                               // elements are not yet in order.
                               if (++calls == 3)
                                   throw std::runtime_error("stop");
                               return a.compare(b);
                           }),
                 std::runtime_error);
    EXPECT_EQ(values, before);
}

} // namespace
} // namespace quendry
