// The table model every window shows: batches, the automatic sort, header clicks, the
// filter and what a view is told of each.

#include "accounts/table/TableModel.h"
#include "support/RegionalFormats.h"
#include "tests/common/CannedFormats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using quendry::TListItem;
using quendry::TTableModel;

namespace {

TListItem Row(const std::string& name, const std::string& comment = "") {
    TListItem row;
    row.SubItems = {name, comment};
    return row;
}

std::vector<std::string> Names(const TTableModel& model) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < model.RowCount(); ++i)
        out.emplace_back(model.CellText(i, 1));
    return out;
}

// Writes down what the model tells its view, one word an event.
class TRecordingView : public quendry::ITableModelView {
  public:
    explicit TRecordingView(const TTableModel& model) : model_(model) {}
    std::vector<std::string> Events;
    std::vector<std::uint32_t> Before, After;

  private:
    void ResetBegins() override { Events.push_back("reset"); }
    void ResetEnds() override { Events.push_back("reset-end"); }
    void RowInserting(std::size_t position) override {
        Events.push_back("insert " + std::to_string(position));
    }
    void RowInserted() override { Events.push_back("insert-end"); }
    void OrderChanging() override { Events.push_back("order"); }
    void OrderChanged(const std::vector<std::uint32_t>& before) override {
        Before = before;
        After = model_.Shown();
        Events.push_back("order-end");
    }
    void RowsSorted() override { Events.push_back("sorted"); }
    const TTableModel& model_;
};

class TableModelTest : public testing::Test {
  protected:
    void SetUp() override {
        saved_ = quendry::RegionalFormats;
        quendry::RegionalFormats = quendry::UnitedStatesFormats();
        for (const auto& [name, comment] : std::vector<std::pair<std::string, std::string>>{
                 {"carol", "Temp"}, {"Alice", "admin"}, {"bob", "ops"}, {"dave", ""}})
            model.Add(Row(name, comment));
        model.SetView(&view);
    }
    // The formats are the program's: the tests after these (in one process on Windows)
    // start from the values they had.
    void TearDown() override { quendry::RegionalFormats = saved_; }
    TTableModel model;
    TRecordingView view{model};
    quendry::TRegionalFormats saved_;
};

TEST_F(TableModelTest, CellsByShownPositionAndColumn) {
    EXPECT_EQ(model.RowCount(), 4u);
    EXPECT_EQ(model.CellText(1, 1), "Alice");
    EXPECT_EQ(model.CellText(1, 2), "admin");
    EXPECT_EQ(model.CellText(1, 0), "") << "the caption";
    EXPECT_EQ(model.CellText(1, 7), "") << "past the row's cells";
    EXPECT_EQ(model.CellText(1, -1), "");
    model.SortByColumn(1);
    EXPECT_EQ(model.CellText(0, 1), "Alice");
    EXPECT_EQ(model.RowAt(0), 1u) << "row numbers stay those of the adding";
}

TEST_F(TableModelTest, HeaderClicksSortAscendingThenReverseAndAnotherColumnAscending) {
    model.SortByColumn(1);
    EXPECT_EQ(Names(model), (std::vector<std::string>{"Alice", "bob", "carol", "dave"}));
    EXPECT_TRUE(model.AutoSort());
    model.SortByColumn(1);
    EXPECT_TRUE(model.SortDescending());
    EXPECT_EQ(Names(model), (std::vector<std::string>{"dave", "carol", "bob", "Alice"}));
    model.SortByColumn(2);
    EXPECT_EQ(model.SortColumn(), 2);
    EXPECT_FALSE(model.SortDescending());
    EXPECT_EQ(Names(model), (std::vector<std::string>{"dave", "carol", "Alice", "bob"}))
        << "the C locale collates capitals first";
    EXPECT_EQ(view.Events,
              (std::vector<std::string>{"order", "order-end", "sorted", "order", "order-end",
                                        "sorted", "order", "order-end", "sorted"}));
}

TEST_F(TableModelTest, AddingOutsideABatchInsertsAtTheEndAndNeverSorts) {
    model.SortByColumn(1);
    view.Events.clear();
    model.Add(Row("aaron"));
    EXPECT_EQ(view.Events, (std::vector<std::string>{"insert 4", "insert-end"}));
    EXPECT_EQ(Names(model).back(), "aaron");
}

TEST_F(TableModelTest, ABatchIsOneResetAndItsEndSortsWhenTheModeWasOn) {
    model.SortByColumn(1);
    view.Events.clear();
    {
        quendry::TTableBatch outer(model);
        EXPECT_FALSE(model.AutoSort()) << "off for the duration of the batch";
        {
            quendry::TTableBatch inner(model);
            model.Clear();
            model.Add(Row("zed"));
            model.Add(Row("amy"));
        }
        EXPECT_EQ(Names(model), (std::vector<std::string>{"zed", "amy"})) << "inner end";
    }
    EXPECT_TRUE(model.AutoSort());
    EXPECT_EQ(Names(model), (std::vector<std::string>{"amy", "zed"}));
    EXPECT_EQ(view.Events, (std::vector<std::string>{"reset", "sorted", "reset-end"}));
}

TEST_F(TableModelTest, AnOrderChangeTellsTheShownRowsBeforeAndAfter) {
    model.SetFilter(U"a", {1});
    model.SortByColumn(1);
    EXPECT_EQ(view.Before, (std::vector<std::uint32_t>{0, 1, 3}));
    EXPECT_EQ(view.After, (std::vector<std::uint32_t>{1, 0, 3}));
}

struct FilterCase {
    const char32_t* text;
    std::vector<int> columns;
    std::vector<std::string> shown;
};

TEST_F(TableModelTest, FilterKeepsRowsWithTheTextInAShownCellInAnyCase) {
    const FilterCase cases[] = {
        {U"", {1, 2}, {"carol", "Alice", "bob", "dave"}},
        {U"a", {1}, {"carol", "Alice", "dave"}},
        {U"AL", {1}, {"Alice"}},
        {U"aDmI", {1, 2}, {"Alice"}},
        {U"admin", {1}, {}}, // only in a column that is not shown
        {U"o", {1, 2}, {"carol", "bob"}},
        {U"carol ", {1}, {}},
        {U"mp", {2}, {"carol"}},
        {U"x", {}, {}},
        {U"b", {-1, 99, 1}, {"bob"}}, // columns the rows do not have hold nothing
    };
    for (const FilterCase& c : cases) {
        model.SetFilter(c.text, c.columns);
        EXPECT_EQ(Names(model), c.shown) << std::u32string(c.text).size();
        EXPECT_EQ(model.TotalCount(), 4u);
    }
}

// The narrowing to rows whose cell of a column is not empty (the accounts with findings),
// alone and with the text filter, and off again.
TEST_F(TableModelTest, RowsWithAnEmptyCellCanBeLeftOut) {
    model.SetNonEmptyColumn(2);
    EXPECT_TRUE(model.Filtered());
    EXPECT_EQ(Names(model), (std::vector<std::string>{"carol", "Alice", "bob"}));
    model.SetFilter(U"mp", {1, 2});
    EXPECT_EQ(Names(model), (std::vector<std::string>{"carol"}));
    model.Add(Row("erin", "x"));
    model.Add(Row("frank"));
    model.SetFilter(U"", {1, 2});
    EXPECT_EQ(Names(model), (std::vector<std::string>{"carol", "Alice", "bob", "erin"}));
    model.SetNonEmptyColumn(-1);
    EXPECT_FALSE(model.Filtered());
    EXPECT_EQ(model.RowCount(), 6u);
}

TEST_F(TableModelTest, FilteredTableSortsAddsAndClearsItsShownRows) {
    model.SetFilter(U"A", {1, 2});
    EXPECT_TRUE(model.Filtered());
    EXPECT_EQ(view.Events, (std::vector<std::string>{"reset", "reset-end"}));
    model.SortByColumn(1);
    EXPECT_EQ(Names(model), (std::vector<std::string>{"Alice", "carol", "dave"}));
    model.SortByColumn(1);
    EXPECT_EQ(Names(model), (std::vector<std::string>{"dave", "carol", "Alice"}));

    view.Events.clear();
    model.Add(Row("xavier"));
    EXPECT_EQ(view.Events, (std::vector<std::string>{"insert 3", "insert-end"}));
    model.Add(Row("bo"));
    EXPECT_EQ(view.Events.size(), 2u) << "a row the filter hides is told to nobody";
    EXPECT_EQ(model.RowCount(), 4u);
    EXPECT_EQ(model.TotalCount(), 6u);

    // A batch fills through the filter too, and sorts all rows at its end.
    {
        quendry::TTableBatch batch(model);
        model.Clear();
        for (const char* name : {"nina", "zoe", "anna", "ben"})
            model.Add(Row(name));
    }
    EXPECT_EQ(Names(model), (std::vector<std::string>{"nina", "anna"}));

    model.SetFilter(U"", {1, 2});
    EXPECT_FALSE(model.Filtered());
    EXPECT_EQ(Names(model), (std::vector<std::string>{"zoe", "nina", "ben", "anna"}));
}

TEST_F(TableModelTest, RowsSetWholeAreOneResetThroughTheFilterAndTheSort) {
    model.SetFilter(U"a", {1});
    model.SortByColumn(1);
    ASSERT_EQ(Names(model), (std::vector<std::string>{"Alice", "carol", "dave"}));
    view.Events.clear();

    quendry::TTableRows rows;
    for (const char* name : {"zoe", "nina", "bob", "anna", "ben"})
        rows.Add(Row(name));
    model.SetRows(std::move(rows));
    EXPECT_EQ(view.Events, (std::vector<std::string>{"reset", "sorted", "reset-end"}));
    EXPECT_EQ(model.TotalCount(), 5u);
    EXPECT_EQ(Names(model), (std::vector<std::string>{"anna", "nina"}));

    // The old rows are gone, and the new ones are all there once the filter goes.
    model.SetFilter(U"", {1});
    EXPECT_EQ(Names(model), (std::vector<std::string>{"anna", "ben", "bob", "nina", "zoe"}));

    // Keys kept from the last click were of the old rows: the next click reads the new ones.
    model.SortByColumn(1);
    EXPECT_EQ(Names(model), (std::vector<std::string>{"zoe", "nina", "bob", "ben", "anna"}));
}

TEST_F(TableModelTest, RowsSetWholeStopTheKeysBeingMadeOfTheOldOnes) {
    // Enough rows for their keys to be made on a thread, which the new rows must stop.
    const std::size_t count = TTableModel::kPreparedRows + 1000;
    quendry::TTableRows old;
    for (std::size_t i = 0; i < count; ++i)
        old.Add(Row("old" + std::to_string(count - i)));
    model.SetRows(std::move(old));
    model.PrepareSortKeys({1});
    quendry::TTableRows rows;
    for (std::size_t i = 0; i < count; ++i)
        rows.Add(Row("new" + std::to_string(100000 + (i * 7919) % count)));
    model.SetRows(std::move(rows));
    model.SortByColumn(1);
    ASSERT_EQ(model.RowCount(), count);
    EXPECT_EQ(model.CellText(0, 1), "new100000");
    EXPECT_EQ(model.CellText(count - 1, 1), "new" + std::to_string(100000 + count - 1));
}

TEST_F(TableModelTest, NewFilterColumnsFilterTheSameTextAgain) {
    model.SetFilter(U"admin", {1});
    EXPECT_EQ(model.RowCount(), 0u);
    model.SetFilterColumns({1, 2});
    EXPECT_EQ(Names(model), (std::vector<std::string>{"Alice"}));
    view.Events.clear();
    model.SetFilter(U"", {1});
    model.SetFilterColumns({2});
    EXPECT_EQ(view.Events, (std::vector<std::string>{"reset", "reset-end"}))
        << "without a text nothing is filtered again";
}

TEST_F(TableModelTest, ItemsAreTheShownRowsInOrder) {
    model.SetFilter(U"o", {1, 2});
    model.SortByColumn(1);
    const std::vector<TListItem> items = model.Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].SubItems, (std::vector<std::string>{"bob", "ops"}));
    EXPECT_EQ(model.Item(1).SubItems.at(0), "carol");
}

} // namespace
