// Header clicks on the table model against the plain comparison: whatever keys, threads,
// reversals or kept orders the model uses, each click must leave the rows where a stable
// merge sort by CompareListItems puts them from the order before the click.

#include "accounts/table/TableModel.h"
#include "support/MergeSort.h"
#include "support/RegionalFormats.h"
#include "support/Tovrek_CtrlRtns.h"
#include "support/Tovrek_StrUtils.h"
#include "tests/common/CannedFormats.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace quendry {
namespace {

// Columns of the rows below, as CellText counts.
constexpr int Name = 1, LastLogon = 2, Count = 3, Sid = 4, Mixed = 5;

using TCellMaker = std::function<void(std::mt19937&, TListItem&)>;

// A name from a small pool, so many rows tie, most beginning alike.
void AddName(std::mt19937& random, TListItem& row) {
    static const char* const starts[] = {"user00", "user0", "User00", "admin", "", "user00a"};
    std::string name = starts[random() % 6];
    for (unsigned i = random() % 3; i > 0; --i)
        name += static_cast<char>('a' + random() % 3);
    row.SubItems.push_back(name);
}

// Never, an unknown (empty) cell, or one of a few written dates, some within one second.
void AddLastLogon(std::mt19937& random, TListItem& row) {
    const auto column = static_cast<int>(row.SubItems.size()) + 1;
    switch (random() % 4) {
    case 0:
        row.SubItems.emplace_back("Never");
        row.Values.push_back({column, TCellValue::TKind::Never, 0});
        return;
    case 1:
        row.SubItems.emplace_back();
        return;
    default: {
        const double value = 45000 + static_cast<double>(random() % 40) / 3 +
                             static_cast<double>(random() % 3) / 864000;
        row.SubItems.push_back(DateTimeText(value, RegionalFormats));
        row.Values.push_back({column, TCellValue::TKind::DateTime, value});
    }
    }
}

void AddCount(std::mt19937& random, TListItem& row) {
    const unsigned count = random() % 25;
    row.SubItems.push_back(count == 24 ? std::string() : std::to_string(count * 7 % 23));
}

void AddSid(std::mt19937& random, TListItem& row) {
    row.SubItems.push_back(random() % 5 == 0 ? std::string()
                                             : "S-1-5-21-7-" + std::to_string(random() % 40 * 97));
}

// Dates, numbers and texts together: a comparison that is no order, sorted by merging.
void AddMixed(std::mt19937& random, TListItem& row) {
    static const char* const cells[] = {"9", "10", "1x", "1/2/2004", "12/31/2003", "x", ""};
    row.SubItems.emplace_back(cells[random() % 7]);
}

std::vector<TListItem> MakeRows(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<TListItem> rows(count);
    for (TListItem& row : rows)
        for (const TCellMaker& add :
             std::vector<TCellMaker>{AddName, AddLastLogon, AddCount, AddSid, AddMixed})
            add(random, row);
    return rows;
}

// The order a click on column must give from before, by the plain comparison.
std::vector<std::uint32_t> PlainSort(const std::vector<TListItem>& rows,
                                     std::vector<std::uint32_t> before, int column,
                                     bool descending) {
    const int year = CurrentLocalYear();
    MergeSort(before.begin(), before.end(), [&](std::uint32_t a, std::uint32_t b) {
        const int compare = CompareListItems(&rows[a], &rows[b], column, RegionalFormats, year);
        return descending ? -compare : compare;
    });
    return before;
}

class ClickSortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = RegionalFormats;
        RegionalFormats = UnitedStatesFormats();
    }
    void TearDown() override { RegionalFormats = saved_; }

  private:
    TRegionalFormats saved_;
};

TEST_F(ClickSortTest, EveryClickOrdersAsTheStableMergeSortOfThePlainComparison) {
    struct TCase {
        const char* Name;
        std::size_t Rows;
        // Keys made on the model's thread before the first click, or by the clicks.
        bool Prepared;
        std::vector<int> Clicks;
    };
    // Same column clicked again (reversed), back to a column sorted before (kept keys, rows
    // in another order), and a column that is no order in between.
    const std::vector<int> clicks{Name,  Name,      Name, LastLogon, LastLogon, Name,
                                  Count, Count,     Sid,  Sid,       Mixed,     Mixed,
                                  Sid,   LastLogon, Name, -1,        Mixed,     Count};
    // The small table under two collations; the large one, whose keys are made on several
    // threads and before the first click, once.
    const std::vector<TCase> cases{
        {"a few thousand rows", 3000, false, clicks},
        {"a few thousand rows", 3000, false, clicks},
        {"rows read on several threads",
         66000,
         true,
         {LastLogon, LastLogon, Name, Name, Count, Sid}},
    };
    const char* const collations[] = {"C", "C.UTF-8", "C"};
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const TCase& c = cases[k];
        if (std::setlocale(LC_COLLATE, collations[k]) == nullptr)
            continue;
        SCOPED_TRACE(std::string(c.Name) + " under " + collations[k]);
        const std::vector<TListItem> rows = MakeRows(c.Rows, 5);
        TTableModel model;
        for (const TListItem& row : rows)
            model.Add(row);
        if (c.Prepared)
            model.PrepareSortKeys({Name, LastLogon, Count, Sid});
        for (std::size_t i = 0; i < c.Clicks.size(); ++i) {
            const std::vector<std::uint32_t> before = model.Shown();
            model.SortByColumn(c.Clicks[i]);
            ASSERT_EQ(model.Shown(), PlainSort(rows, before, c.Clicks[i], model.SortDescending()))
                << "click " << i << " on column " << c.Clicks[i]
                << (model.SortDescending() ? " descending" : " ascending");
        }
    }
    std::setlocale(LC_COLLATE, "C");
}

TEST_F(ClickSortTest, RowsChangingWhileKeysAreMadeStopThemAndTheNewRowsSort) {
    const std::vector<TListItem> rows = MakeRows(66001, 9);
    TTableModel model;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i)
        model.Add(rows[i]);
    std::vector<std::uint32_t> order = model.Shown();
    // A row added, the table cleared and filled again, the keys forgotten: each while the
    // keys are being made.
    model.PrepareSortKeys({Name, LastLogon});
    model.Add(rows.back());
    order.push_back(static_cast<std::uint32_t>(rows.size() - 1));
    model.SortByColumn(Name);
    EXPECT_EQ(model.Shown(), PlainSort(rows, order, Name, false));

    model.PrepareSortKeys({LastLogon});
    order = model.Shown();
    model.ForgetSortKeys();
    model.SortByColumn(LastLogon);
    EXPECT_EQ(model.Shown(), PlainSort(rows, order, LastLogon, false));

    model.PrepareSortKeys({Name, Count});
    model.Clear();
    EXPECT_EQ(model.RowCount(), 0U);
    for (std::size_t i = 0; i < 1000; ++i)
        model.Add(rows[i]);
    model.PrepareSortKeys({Count});
    model.WaitForSortKeys();
    order = model.Shown();
    model.SortByColumn(Count);
    EXPECT_EQ(model.Shown(), PlainSort(std::vector<TListItem>(rows.begin(), rows.begin() + 1000),
                                       order, Count, false));
}

} // namespace
} // namespace quendry
