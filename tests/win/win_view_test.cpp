// The Windows window's pieces that need no display: the table state the list view reads
// (sorting by header clicks, batches, the columns shown, the save and clipboard texts) and
// the texts of the status bar and the error box.

#include "accounts/table/AccountColumns.h"
#include "app/windows/TableState.h"
#include "support/RegionalFormats.h"
#include "support/TableExport.h"
#include "tests/common/CannedFormats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// After the core's headers, whose names the system's define as macros.
#include "app/windows/Dialogs.h"

namespace quendry {
namespace {

using winui::CountText;
using winui::ErrorBoxText;
using winui::TTableState;

TListItem Row(const std::string& name, const std::string& count, int image = UserImage) {
    TListItem row;
    row.SubItems = {name, "HOST", "S-1-5-21-1-" + name, "SidTypeUser", "", count, "", "", ""};
    row.ImageIndex = image;
    return row;
}

std::vector<std::string> Names(const TTableState& table) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < table.Count(); ++i)
        names.emplace_back(table.Cell(i, NameColumn));
    return names;
}

class TableStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegionalFormats = UnitedStatesFormats();
        // Counts sort as numbers ("10" after "9"), names as text.
        for (const auto& [name, count] : std::vector<std::pair<std::string, std::string>>{
                 {"carol", "9"}, {"alice", "10"}, {"bob", "9"}, {"dave", ""}})
            table.Add(Row(name, count));
    }
    std::vector<int> shown{ImageColumn, NameColumn, DomainColumn, LogonCountColumn};
    TTableState table{shown};
};

TEST_F(TableStateTest, HeaderClicksSortReverseAndMove) {
    EXPECT_EQ(Names(table), (std::vector<std::string>{"carol", "alice", "bob", "dave"}));
    EXPECT_EQ(table.SortColumn(), -1);
    EXPECT_FALSE(table.Shaded(NameColumn));
    const struct {
        int Column;
        std::vector<std::string> Names;
        bool Descending;
    } clicks[] = {
        {NameColumn, {"alice", "bob", "carol", "dave"}, false},
        {NameColumn, {"dave", "carol", "bob", "alice"}, true},
        {NameColumn, {"alice", "bob", "carol", "dave"}, false},
        // Another column sorts ascending again; equal counts keep their order; the empty
        // cell goes first.
        {LogonCountColumn, {"dave", "bob", "carol", "alice"}, false},
        {LogonCountColumn, {"alice", "bob", "carol", "dave"}, true},
    };
    for (const auto& click : clicks) {
        table.HeaderClick(click.Column);
        EXPECT_EQ(Names(table), click.Names) << click.Column;
        EXPECT_EQ(table.SortDescending(), click.Descending);
        EXPECT_TRUE(table.Shaded(click.Column));
        EXPECT_FALSE(table.Shaded(DomainColumn));
    }
}

TEST_F(TableStateTest, BatchesSortAtTheirEndOnceAHeaderWasClicked) {
    // Before any click a batch leaves the rows as added.
    table.BeginBatch();
    table.Add(Row("aaron", "1"));
    table.EndBatch();
    EXPECT_EQ(Names(table).back(), "aaron");

    table.HeaderClick(NameColumn);
    table.BeginBatch();
    table.Clear();
    table.Add(Row("zed", "1"));
    table.Add(Row("amy", "1"));
    // Nested batches: only the last end sorts.
    table.BeginBatch();
    table.Add(Row("max", "1"));
    table.EndBatch();
    EXPECT_EQ(Names(table), (std::vector<std::string>{"zed", "amy", "max"}));
    table.EndBatch();
    EXPECT_EQ(Names(table), (std::vector<std::string>{"amy", "max", "zed"}));

    // A click inside a batch takes effect at its end.
    table.BeginBatch();
    table.HeaderClick(NameColumn);
    table.EndBatch();
    EXPECT_EQ(Names(table), (std::vector<std::string>{"zed", "max", "amy"}));
    // An unmatched end changes nothing.
    table.EndBatch();
    EXPECT_EQ(table.Count(), 3u);
}

TEST_F(TableStateTest, ColumnsHideAndShowInTheTablesOrderKeepingOneCaptioned) {
    EXPECT_TRUE(table.SetShown(MembershipColumn, true));
    EXPECT_EQ(table.Shown(), (std::vector<int>{ImageColumn, NameColumn, DomainColumn,
                                               LogonCountColumn, MembershipColumn}));
    EXPECT_TRUE(table.SetShown(DomainColumn, false));
    EXPECT_TRUE(table.SetShown(DomainColumn, true));
    EXPECT_EQ(table.Shown()[2], DomainColumn);
    for (const int column : {NameColumn, DomainColumn, LogonCountColumn})
        EXPECT_TRUE(table.SetShown(column, false));
    // The last column with a caption stays; a column out of the table is refused.
    EXPECT_FALSE(table.CanHide(MembershipColumn));
    EXPECT_FALSE(table.SetShown(MembershipColumn, false));
    EXPECT_FALSE(table.SetShown(AccountColumnCount, true));
    EXPECT_EQ(table.Shown(), (std::vector<int>{ImageColumn, MembershipColumn}));
}

TEST_F(TableStateTest, SaveAndCopyTextsFollowTheShownOrderAndColumns) {
    table.HeaderClick(NameColumn);
    std::string saved;
    table.WriteSaveText([&](std::string_view piece) {
        saved += piece;
        return true;
    });
    // The image column is not written; the rows as shown.
    std::string expected;
    AppendTableLine(expected, {"Name", "Domain", "Logon Count"});
    for (const auto& [name, count] : std::vector<std::pair<std::string, std::string>>{
             {"alice", "10"}, {"bob", "9"}, {"carol", "9"}, {"dave", ""}})
        AppendTableLine(expected, {name, "HOST", count});
    EXPECT_EQ(saved, expected);

    std::string copied;
    AppendTableLine(copied, {"carol", "HOST", "9"});
    AppendTableLine(copied, {"alice", "HOST", "10"});
    EXPECT_EQ(table.CopyText({2, 0, 99}), copied);
    EXPECT_EQ(table.CopyText({}), "");
    // Cells past the rows are empty, not a fault.
    EXPECT_EQ(table.Cell(99, NameColumn), "");
    EXPECT_EQ(table.Image(99), -1);
    EXPECT_EQ(table.Image(0), UserImage);
}

TEST(WindowTexts, CountsAndErrorBox) {
    EXPECT_EQ(CountText(TAccountKind::User, 12), "Local users: 12");
    EXPECT_EQ(CountText(TAccountKind::LocalGroup, 0), "Local groups: 0");
    EXPECT_EQ(CountText(TAccountKind::GlobalGroup, 3), "Global groups: 3");
    const struct {
        const char* Message;
        const char* Shown;
    } cases[] = {
        {"Access is denied", "Access is denied."}, {"Access is denied.", "Access is denied."},
        {"Ends in a comma,", "Ends in a comma,"}, // "," comes before "."
        {"Names zo\xC3\xAB", "Names zo\xC3\xAB."}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorBoxText(c.Message), c.Shown);
}

} // namespace
} // namespace quendry
