#include "support/MergeSort.h"
#include "support/TableExport.h"
#include "support/TableRows.h"
#include "support/TableSort.h"
#include "tests/common/CannedFormats.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace quendry {
namespace {

using namespace std::string_literals;

// The kept-key sort and the merge sort must be given the same year, or their orders could not be
// compared.
constexpr int Year = 2024;

TListItem Row(std::string caption, std::vector<std::string> subItems, int image = -1,
              std::vector<TCellValue> values = {}) {
    TListItem row;
    row.Caption = std::move(caption);
    row.SubItems = std::move(subItems);
    row.ImageIndex = image;
    row.Values = std::move(values);
    return row;
}

void ExpectSameItem(const TListItem& a, const TListItem& b) {
    EXPECT_EQ(a.Caption, b.Caption);
    EXPECT_EQ(a.SubItems, b.SubItems);
    EXPECT_EQ(a.ImageIndex, b.ImageIndex);
    // Stops here on a difference in size, as the loop below indexes both lists by the length of
    // the first.
    ASSERT_EQ(a.Values.size(), b.Values.size());
    for (std::size_t i = 0; i < a.Values.size(); ++i) {
        EXPECT_EQ(a.Values[i].Column, b.Values[i].Column);
        EXPECT_EQ(a.Values[i].Kind, b.Values[i].Kind);
        EXPECT_EQ(a.Values[i].Value, b.Values[i].Value);
    }
}

TEST(TableRows, GiveBackEveryRowAsItWasAdded) {
    const std::vector<TListItem> items{
        Row("", {}),
        Row("", {"name", "", "a\0b"s}, 0, {{2, TCellValue::TKind::Number, 7}}),
        Row("cap", {std::string(600000, 'x'), "after a row larger than a block"}, 2,
            {{1, TCellValue::TKind::DateTime, 25569.5}, {3, TCellValue::TKind::Number, 1}}),
        Row("", {"last"}, 1),
        // Either side of the longest row whose text ends fit in two bytes.
        Row("", {std::string(65534, 'y'), "z"}, 0),
        Row("", {std::string(65535, 'y'), "z"}, 0),
        Row("", {"after them"}, 2),
    };
    TTableRows rows;
    for (const TListItem& item : items)
        rows.Add(item);
    ASSERT_EQ(rows.Count(), items.size());
    for (std::uint32_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        ExpectSameItem(rows.Item(i), items[i]);
        EXPECT_EQ(rows.Image(i), items[i].ImageIndex);
        for (int column = 0; column < 5; ++column) {
            EXPECT_EQ(rows.Text(i, column), *CellText(items[i], column));
            const TCellValue* expected = WrittenValue(items[i], column);
            const TCellValue* written = rows.Written(i, column);
            ASSERT_EQ(written == nullptr, expected == nullptr);
            if (written) {
                EXPECT_EQ(written->Value, expected->Value);
            }
        }
    }
    rows.Clear();
    EXPECT_EQ(rows.Count(), 0u);
    rows.Add(items[3]);
    ExpectSameItem(rows.Item(0), items[3]);
}

// Rows of every odd size with values, past many blocks: each row's values, ends and texts
// come back whatever size the rows before it had.
TEST(TableRows, RowsOfOddSizesAcrossBlocksKeepTheirValues) {
    TTableRows rows;
    std::vector<TListItem> items;
    for (int i = 0; i < 6000; ++i) {
        const auto n = static_cast<std::size_t>(i % 701);
        items.push_back(Row(std::string(n, 'c'), {std::to_string(i), std::string(n / 3, 's')},
                            i % 4,
                            {{i % 5, TCellValue::TKind::Number, i + 0.5},
                             {6, TCellValue::TKind::Never, -static_cast<double>(i)}}));
        if (i % 2 == 0)
            items.back().Values.pop_back();
        rows.Add(items.back());
    }
    for (std::uint32_t i = 0; i < items.size(); ++i) {
        ExpectSameItem(rows.Item(i), items[i]);
        const TCellValue* written = rows.Written(i, static_cast<int>(i % 5));
        ASSERT_NE(written, nullptr);
        EXPECT_EQ(written->Value, i + 0.5);
        EXPECT_EQ(rows.Text(i, 1), std::to_string(i));
        if (HasFailure())
            FAIL() << "row " << i;
    }
}

// Texts many rows repeat in a column are kept once: the rows give them back as they were,
// next to texts of their own, whichever cell they are in.
TEST(TableRows, TextsManyRowsRepeatComeBackFromTheOneCopy) {
    const std::vector<std::string> repeated{
        "Never", "SidTypeUser", "Home directory missing", "/bin/sh", std::string(64, 'r'), "abc"};
    TTableRows rows;
    std::vector<TListItem> items;
    for (int i = 0; i < 5000; ++i) {
        const auto r = [&](int k) {
            return repeated[static_cast<std::size_t>(i / 7 + k) % repeated.size()];
        };
        // A unique text in every other cell, one of the repeated ones between them, and
        // texts past the first 32 cells.
        std::vector<std::string> cells;
        for (int c = 0; c < 40; ++c)
            cells.push_back(c % 2 ? r(c) : "own " + std::to_string(i * 40 + c));
        items.push_back(Row(r(0), cells, i % 3, {{3, TCellValue::TKind::Never, -1.0 * i}}));
        rows.Add(items.back());
    }
    // A wide row keeps its own texts.
    items.push_back(Row("Never", {std::string(70000, 'w'), "SidTypeUser"}, 0));
    rows.Add(items.back());
    for (std::uint32_t i = 0; i < items.size(); ++i) {
        ExpectSameItem(rows.Item(i), items[i]);
        EXPECT_EQ(rows.Written(i, 3) != nullptr, i < 5000);
        if (HasFailure())
            FAIL() << "row " << i;
    }
    rows.Clear();
    rows.Add(items[0]);
    ExpectSameItem(rows.Item(0), items[0]);
}

TEST(TableRows, SaveInTheShownOrderAsTheRowsWould) {
    const std::vector<TListItem> items{Row("", {"b", "2"}), Row("", {}), Row("", {"a", "", "3"})};
    TTableRows rows;
    for (const TListItem& item : items)
        rows.Add(item);
    // Each entry names the added row shown at that place: {2, 0, 1} shows the third row first,
    // then the first and the second.
    rows.SetOrder({2, 0, 1});
    const std::vector<TListItem> shown{items[2], items[0], items[1]};
    EXPECT_EQ(HeldTableText({"One", "Two"}, rows), TableText({"One", "Two"}, shown));
}

// Chosen cells in a chosen order; a cell a row lacks is an empty field.
TEST(TableRows, SaveChosenColumnsInTheirOrder) {
    TTableRows rows;
    rows.Add(Row("x", {"b", "2"}));
    rows.Add(Row("", {"a", "", "3"}));
    rows.SetOrder({1, 0});
    // Column numbers start at 1 for the first sub-item, so 3 and 1 pick "3" and "a" from the row
    // shown first. The other row has no third sub-item and gives ";b"; its caption "x" is not
    // written.
    EXPECT_EQ(HeldTableText({"Three", "One"}, rows, {3, 1}), "Three;One\r\n3;a\r\n;b\r\n");
    EXPECT_EQ(HeldTableText({"Two"}, rows, {2}), "Two\r\n\r\n2\r\n");

    // Every column of rows of one width: the same bytes as the whole rows.
    TTableRows full;
    full.Add(Row("x", {"b", "2", ""}));
    full.Add(Row("", {"a", "", "3"}));
    EXPECT_EQ(HeldTableText({"One", "Two", "Three"}, full, {1, 2, 3}),
              HeldTableText({"One", "Two", "Three"}, full));
}

// The window's save writes a cell a spreadsheet would run as a formula after a "'".
TEST(TableRows, SaveWritesFormulaCellsAsText) {
    TTableRows rows;
    rows.Add(Row("", {"=cmd|' /C calc'!A0", "a-b", "-", "@x"}));
    rows.Add(Row("", {"+1", "", "b"}));
    EXPECT_EQ(HeldTableText({"One", "Two", "Three", "Four"}, rows, {1, 2, 3, 4}),
              "One;Two;Three;Four\r\n'=cmd|' /C calc'!A0;a-b;'-;'@x\r\n'+1;;b;\r\n");
}

// In pieces: the same bytes, in more than one piece for a large table, and no piece more
// once the writer says stop.
TEST(TableRows, SaveInPiecesWritesTheSameBytesAndStopsWhenAsked) {
    TTableRows rows;
    // About 50 bytes a row makes some 250 KB in all, enough that the text has to come in more than
    // one piece.
    for (int i = 0; i < 5000; ++i)
        rows.Add(Row("", {"user" + std::to_string(i), std::string(40, 'c')}));
    const std::string whole = HeldTableText({"One", "Two"}, rows, {1, 2});
    std::string joined;
    int pieces = 0;
    WriteHeldTableText({"One", "Two"}, rows, {1, 2}, [&](std::string_view piece) {
        joined += piece;
        ++pieces;
        return true;
    });
    EXPECT_EQ(joined, whole);
    EXPECT_GT(pieces, 1);
    EXPECT_EQ(whole, HeldTableText({"One", "Two"}, rows));

    pieces = 0;
    WriteHeldTableText({"One", "Two"}, rows, {1, 2}, [&](std::string_view) {
        ++pieces;
        // Refusing the first piece must end the writing, so the count stays at 1 although the
        // whole text needs more.
        return false;
    });
    EXPECT_EQ(pieces, 1);
}

// Columns the kept keys rank, and columns whose comparison is no order, which they sort as
// the merge sort does.
struct TColumnCase {
    const char* Name;
    std::vector<std::string> Cells;
    bool Ranked;
};

// Enough texts that begin alike for the long runs of equal bytes to sort by radix: the
// start of one another, of many lengths, some with a part after a NUL, many repeated.
std::vector<std::string> ManyTextsAlike() {
    std::mt19937 random(3);
    std::vector<std::string> texts;
    for (int i = 0; i < 5000; ++i) {
        std::string text = "user00000000000"s.substr(0, 1 + random() % 15);
        for (unsigned n = random() % 4; n > 0; --n)
            text += static_cast<char>("0a\x01\xff"[random() % 4]);
        if (random() % 9 == 0)
            text += "\0"s + static_cast<char>('a' + random() % 3);
        texts.push_back(text);
    }
    return texts;
}

TEST(ColumnSort, OrdersAsTheMergeSortFromAnyStartingOrder) {
    const std::vector<TColumnCase> cases{
        {"many texts that begin alike", ManyTextsAlike(), true},
        {"texts with repeats", {"b", "a", "B", "", "a", "abc", "b", " a"}, true},
        // Keys alike for more than eight and sixteen bytes, the start of one another, with
        // parts after a NUL.
        {"texts that begin alike",
         {"user000123\0"s, "user000123", "user000124", "user00012", "user000123",
          "user0001234567890123", "user0001234567890122", "user", "", "user000123\0b"s,
          "user000123\0a"s, "group1", "user000123 ", "user0001234567890123"},
         true},
        {"dates and empty cells",
         {"1/2/2004 10:00 AM", "", "12/31/2003", "", "1/2/2004 10:00 AM", "1/1/1999 11:59:59 PM"},
         true},
        {"numbers and empty cells", {"10", "", "9", "1,234.5", "-0", "0", ""}, true},
        {"dates beside a text", {"1/2/2004", "x", "12/31/2003", ""}, false},
        {"numbers beside texts", {"9", "10", "1x", "a"}, false},
        {"dates beside numbers", {"1/2/2004", "5", "12/31/2003"}, false},
        {"an overflow", {"1e4933", "5", ""}, false},
    };
    const auto formats = UnitedStatesFormats();
    std::mt19937 random(11);
    for (const TColumnCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TListItem> items;
        for (const std::string& cell : c.Cells)
            items.push_back(Row("", {cell}));
        const TCellReader cell = [&](std::size_t row) {
            return TSortCell{items[row].SubItems[0], nullptr, false};
        };
        const TColumnSort sort(items.size(), cell, formats, Year);
        EXPECT_EQ(sort.Ranked(), c.Ranked);
        for (int round = 0; round < 6; ++round) {
            std::vector<std::uint32_t> start(items.size());
            std::iota(start.begin(), start.end(), 0u);
            std::shuffle(start.begin(), start.end(), random);
            for (const bool descending : {false, true}) {
                std::vector<std::uint32_t> expected = start;
                MergeSort(expected.begin(), expected.end(),
                          PrepareCellSort(items.size(), cell, descending, formats, Year));
                std::vector<std::uint32_t> kept = start;
                sort.Sort(kept, descending);
                EXPECT_EQ(kept, expected) << (descending ? "descending" : "ascending");
            }
        }
    }
}

TEST(ColumnSort, WrittenDatesAndANegativeColumn) {
    TRegionalFormats formats = UnitedStatesFormats();
    formats.ShortDateFormat = "M/d/yy";
    // 1970 and 1800 written with two-digit years: the values put the century right.
    std::vector<TListItem> items;
    // The cells show just two digits of the year, so "00" does not tell 1800 from 2000; the value
    // passed along with the text does.
    for (const double value : {46386.75, 25569.0, -36522.0})
        items.push_back(
            Row("", {DateTimeText(value, formats)}, 0, {{1, TCellValue::TKind::DateTime, value}}));
    items.push_back(Row("", {""}));
    const TCellReader cell = [&](std::size_t row) {
        return TSortCell{items[row].SubItems[0], WrittenValue(items[row], 1), false};
    };
    const TColumnSort sort(items.size(), cell, formats, 2026);
    EXPECT_TRUE(sort.Ranked());
    std::vector<std::uint32_t> order{0, 1, 2, 3};
    sort.Sort(order, false);
    // Ascending order puts the empty cell first, then -36522, 25569 and 46386.75, which is the
    // reverse of how the rows were added.
    EXPECT_EQ(order, (std::vector<std::uint32_t>{3, 2, 1, 0}));

    const TColumnSort none(
        items.size(),
        [](std::size_t) {
            return TSortCell{{}, nullptr, true};
        },
        formats, 2026);
    order = {2, 0, 3, 1};
    // Descending must not turn tied rows round: with no cell to compare, the starting order has to
    // come back as it was.
    none.Sort(order, true);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{2, 0, 3, 1})) << "every pair ties";
}

} // namespace
} // namespace quendry
