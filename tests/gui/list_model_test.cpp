// The table layer: batches, the automatic-sorting mode and the sort itself.

#include "app/ListView.h"
#include "support/RegionalFormats.h"
#include "support/TableSort.h"
#include "support/Tovrek_CtrlRtns.h"
#include "support/Tovrek_StrUtils.h"
#include "tests/common/CannedFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

using quendry::TListItem;
using quendry::TListModel;

namespace {

// These tests check how TListModel orders its rows and shows its cells. The fixture starts each
// test with the rows c, a, b, automatic sorting off, and a counter of the Sorted signal, so a test
// can tell a sort that ran from an order that merely looks right. Batches suspend automatic
// sorting and their outermost end makes up for it; the sort itself is compared with
// CompareListItems and SortedRowOrder. The last test puts several locales in force to check how
// cell bytes become text.
TListItem Row(const std::string& text) {
    TListItem row;
    row.SubItems = {text};
    return row;
}

std::vector<std::string> Texts(const TListModel& model) {
    std::vector<std::string> out;
    for (const TListItem& item : model.Items())
        out.push_back(item.SubItems.at(0));
    return out;
}

class ListModelTest : public testing::Test {
  protected:
    void SetUp() override {
        quendry::RegionalFormats = quendry::UnitedStatesFormats();
        // Column 0 is the caption, which Row leaves empty; column 1 shows SubItems[0]. Sorting is
        // therefore by column 1, and false means ascending.
        model.SetColumns({{"", 25, Qt::AlignLeft, {}}, {"Text", 100, Qt::AlignLeft, {}}});
        model.SetSortOrder(1, false);
        QObject::connect(&model, &TListModel::Sorted, [this] { ++sorts; });
        for (const char* text : {"c", "a", "b"})
            model.Add(Row(text));
    }
    TListModel model;
    int sorts = 0;
};

TEST_F(ListModelTest, AddingAppendsAndNeverSorts) {
    // Sorts c, a, b into a, b, c. The "0" added next would come first in a sort, so finding it
    // last shows that Add only appends.
    model.SetAutoSort(true);
    model.Add(Row("0"));
    EXPECT_EQ(Texts(model), (std::vector<std::string>{"a", "b", "c", "0"}));
}

TEST_F(ListModelTest, OnlyTheSwitchFromOffToOnSorts) {
    model.SetAutoSort(true);
    EXPECT_EQ(Texts(model), (std::vector<std::string>{"a", "b", "c"}));
    model.Add(Row("0"));
    // The first switch has already counted a sort; from here on only new ones count.
    sorts = 0;
    model.SetAutoSort(true);
    EXPECT_EQ(sorts, 0) << "already on: nothing happens";
    model.SetAutoSort(false);
    EXPECT_EQ(sorts, 0) << "switching off never sorts";
    model.SetAutoSort(true);
    EXPECT_EQ(Texts(model), (std::vector<std::string>{"0", "a", "b", "c"}));
}

TEST_F(ListModelTest, EndOfTheLastBatchSortsWhenTheModeWasOn) {
    model.SetAutoSort(true);
    // The outer batch remembers that the mode was on and turns it off. The inner pair must neither
    // sort nor turn it back on.
    model.BeginUpdate();
    EXPECT_FALSE(model.AutoSort()) << "off for the duration of the batch";
    model.BeginUpdate();
    model.Add(Row("0"));
    model.EndUpdate();
    EXPECT_EQ(Texts(model), (std::vector<std::string>{"a", "b", "c", "0"})) << "inner end";
    model.EndUpdate();
    EXPECT_TRUE(model.AutoSort());
    EXPECT_EQ(Texts(model), (std::vector<std::string>{"0", "a", "b", "c"}));
}

TEST_F(ListModelTest, EndOfBatchKeepsTheOrderWhileTheModeIsOff) {
    {
        // The batch ends with this block, when its destructor runs, so the checks have to stand
        // after it.
        quendry::TListBatch batch(model);
        model.Clear();
        model.Add(Row("z"));
        model.Add(Row("y"));
    }
    EXPECT_EQ(sorts, 0);
    EXPECT_EQ(Texts(model), (std::vector<std::string>{"z", "y"}));
}

TEST_F(ListModelTest, BatchEndsWhenAnErrorLeavesIt) {
    model.SetAutoSort(true);
    try {
        // The batch is destroyed while the exception leaves the try block, before the handler
        // runs. That end restores the mode and sorts, which brings "0" to the front.
        quendry::TListBatch batch(model);
        model.Add(Row("0"));
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(model.Updating());
    EXPECT_EQ(Texts(model).front(), "0");
}

TEST_F(ListModelTest, SortEndsAndKeepsEveryRowUnderACyclicComparison) {
    // Numbers by value, the rest as text: 9 < 10 < 1x < 9, so no order satisfies the
    // comparison.
    const char* const cycle[] = {"9", "10", "1x"};
    // Proves the cycle first: 9 is less than 10 by value, "10" is less than "1x" because '0' comes
    // before 'x', and "1x" is less than "9" because '1' comes before '9'.
    for (int i = 0; i < 3; ++i) {
        const TListItem a = Row(cycle[i]);
        const TListItem b = Row(cycle[(i + 1) % 3]);
        ASSERT_EQ(quendry::CompareListItems(&a, &b, 1), -1) << cycle[i];
    }
    model.Clear();
    // 7 leaves 1 when divided by 3, so i * 7 runs through the cycle in turn and gives 1000 rows of
    // each text.
    for (int i = 0; i < 3000; ++i)
        model.Add(Row(cycle[(i * 7) % 3]));
    std::vector<std::string> before = Texts(model);
    model.CustomSort();
    std::vector<std::string> after = Texts(model);
    // No particular order can be expected, so both lists are put in plain string order and
    // compared only for content: no row lost, doubled or changed.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
}

TEST_F(ListModelTest, EqualRowsKeepTheirOrder) {
    model.SetSortOrder(0, false); // the captions, all empty
    model.CustomSort();
    EXPECT_EQ(Texts(model), (std::vector<std::string>{"c", "a", "b"}));
}

TEST_F(ListModelTest, AWholeSortTakesTheOrderOfTheRowSort) {
    model.SetSortOrder(1, true);
    // A copy, because the order below names rows by their places before the sort.
    const std::vector<TListItem> before = model.Items();
    model.CustomSort();
    // One sort from CustomSort; SetSortOrder alone sent no signal.
    EXPECT_EQ(sorts, 1);
    const std::vector<std::size_t> order = quendry::SortedRowOrder(
        before, 1, true, quendry::RegionalFormats, quendry::CurrentLocalYear());
    std::vector<std::string> expected;
    // Each entry is the old place of the row that belongs there: c, a, b in descending order gives
    // 0, 2, 1.
    for (std::size_t from : order)
        expected.push_back(before[from].SubItems.at(0));
    EXPECT_EQ(Texts(model), expected);
    // The literal keeps the test from passing if the model and SortedRowOrder shared the same
    // wrong order.
    EXPECT_EQ(Texts(model), (std::vector<std::string>{"c", "b", "a"}));
}

TEST_F(ListModelTest, BackgroundComesFromTheCallbacksAtPaintTime) {
    // The colours carry the arguments, so the checks see which callback was asked and for which
    // cell: column 0 asks for the row, column 1 for the subitem, with 9 as its mark.
    model.OnCustomDrawItem = [](int row) { return QColor(row, 0, 0); };
    model.OnCustomDrawSubItem = [](int row, int subItem) { return QColor(row, subItem, 9); };
    EXPECT_EQ(model.data(model.index(2, 0), Qt::BackgroundRole).value<QColor>(), QColor(2, 0, 0));
    EXPECT_EQ(model.data(model.index(1, 1), Qt::BackgroundRole).value<QColor>(), QColor(1, 1, 9));
}

} // namespace

namespace {

// Puts a locale in force for LC_ALL while it lives; "" when it is not there.
class TScopedLocale {
  public:
    explicit TScopedLocale(const char* name) {
        ::setenv("LOCPATH", QUENDRY_TEST_LOCALE_ROOT, 1);
        // LOCPATH has to be set by now, since glibc looks there for the locale's files. On failure
        // setlocale returns null and leaves the locale as it was.
        const char* set = std::setlocale(LC_ALL, name);
        name_ = set ? set : "";
    }
    ~TScopedLocale() {
        // Goes back to "C", the locale main chooses through LC_ALL, and not to whatever was in
        // force before.
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
    }
    // A copy's destructor would reset the locale while the other object still relies on it.
    TScopedLocale(const TScopedLocale&) = delete;
    TScopedLocale& operator=(const TScopedLocale&) = delete;
    const std::string& Name() const { return name_; }

  private:
    std::string name_;
};

// Cells hold the bytes the system gave; they show in the locale's character set.
TEST(ListModelText, CellsAreReadInTheLocalesCharacterSet) {
    struct Case {
        const char* locale;
        const char* bytes;
    };
    // One name in two encodings: é is the single byte E9 in ISO-8859-1 and the pair C3 A9 in
    // UTF-8. All cases must show the same text.
    const Case cases[] = {
        {"en_US.ISO-8859-1", "Ren\xe9 M\xfcller"},
        {"en_US.UTF-8", "Ren\xc3\xa9 M\xc3\xbcller"},
        // An ASCII locale reads UTF-8, as Qt does for every system text.
        {"C", "Ren\xc3\xa9 M\xc3\xbcller"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        // Declared before the model, so the locale is in force for as long as the model lives.
        const TScopedLocale locale(c.locale);
        ASSERT_EQ(locale.Name(), c.locale) << "the locale suite compiles it into the build tree";
        TListModel model;
        model.SetColumns({{"", 25, Qt::AlignLeft, {}}, {"Full name", 150, Qt::AlignLeft, {}}});
        model.Add(Row(c.bytes));
        model.Add(Row("plain"));
        EXPECT_EQ(model.data(model.index(0, 1)).toString(),
                  QStringLiteral(u"Ren\u00e9 M\u00fcller"));
        EXPECT_EQ(model.data(model.index(1, 1)).toString(), "plain");
    }
}

} // namespace
