// The main window on a scripted account service.

#include "accounts/table/AccountColumns.h"
#include "app/ErrorBox.h"
#include "app/Main.h"
#include "support/MergeSort.h"
#include "support/RegionalFormats.h"
#include "support/Tovrek_Routines.h"
#include "support/Tovrek_StrUtils.h"
#include "tests/common/AccountsFixture.h"
#include "tests/common/AsNobody.h"
#include "tests/common/CannedFormats.h"
#include "tests/common/HeaderLine.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <map>
#include <numeric>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quendry;
using quendry::testing::ScriptedAccountService;

namespace {

// Holds the whole first line of a saved file with its CR LF, so a test can join rows straight onto
// it, and a table without rows saves exactly this text.
const std::string& Header = quendry::testing::SemicolonHeaderLine;

// Each test gets its own folder, error list and window, but RegionalFormats, MachineName and the
// error presenter are global to the process, so SetUp assigns them again for every test. Open
// builds the window on a scripted service and keeps a borrowed pointer to it. Through that pointer
// a test queues the answers of the next refresh, starts it and then reads the rows through Column
// or Names. A refresh started without queued answers has nothing scripted to read.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegionalFormats = UnitedStatesFormats();
        MachineName = "HOST";
        // The presenter runs at the moment of the error, so it can record whether the window was
        // up. During the first refresh make_unique has not returned yet, so `window` is still null
        // and the entry is true.
        SetErrorPresenter([this](const QString& text) {
            errors.push_back(text);
            shownBeforeWindow.push_back(!window || !window->isVisible());
        });
        // The process id and the test's name keep test processes that run side by side out of each
        // other's folder. A folder left by an earlier process with the same id is removed before
        // the new one is made.
        dir = fs::temp_directory_path() /
              ("quendry-gui-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        // The window goes first, while the presenter and the folder it may use still exist. The
        // presenter holds `this`, so it must be replaced before the fixture is destroyed, or a
        // later error would write into a dead vector.
        window.reset();
        SetErrorPresenter({});
        fs::remove_all(dir);
    }

    // A window whose first refresh reads `machine`; later refreshes read what is queued.
    void Open(const quendry::testing::FixtureMachine& machine,
              std::unique_ptr<ScriptedAccountService> service =
                  std::make_unique<ScriptedAccountService>(),
              const std::vector<int>& columns = DefaultWindowColumns()) {
        // The raw pointer is taken before the unique_ptr is moved away below. The answers are
        // queued before the window is made, because its constructor already starts the first
        // refresh.
        script = service.get();
        machine.QueueRefresh(*script);
        // A lambda that held the unique_ptr itself could not be copied, which std::function asks
        // of its target, so a shared_ptr carries it. The factory can hand the service over once; a
        // second call would pass a null pointer to TAccounts.
        auto owned = std::make_shared<std::unique_ptr<ScriptedAccountService>>(std::move(service));
        window = std::make_unique<Twnd_qd_Main>(
            [owned] { return std::make_unique<TAccounts>(std::move(*owned)); }, columns);
    }

    // Cells of one column in the model's row order, whether the view shows the column or not.
    // Column 0 is the item's caption and column n is SubItems[n - 1], so Column(5) reads
    // SubItems[4]. A column past the last cell makes at() throw.
    std::vector<std::string> Column(int column) const {
        std::vector<std::string> out;
        for (const TListItem& item : window->Items().Items())
            out.push_back(column == 0 ? item.Caption : item.SubItems.at(column - 1));
        return out;
    }
    // Joins the names in row order, so one string comparison checks the order, the number of rows
    // and that no other row slipped in. An empty table gives an empty string.
    std::string Names() const {
        std::string out;
        for (const std::string& name : Column(1))
            out += (out.empty() ? "" : ",") + name;
        return out;
    }
    // Emits the header's signal directly instead of sending mouse events, so it works on a window
    // that was never shown. The number is the logical column, whatever place the column has on
    // screen.
    void ClickHeader(int column) {
        QHeaderView* header = window->List->header();
        emit header->sectionClicked(column);
    }
    // Binary mode keeps each CR LF as the two bytes in the file. A file that cannot be opened
    // reads as an empty string, the same as an empty file.
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    std::unique_ptr<Twnd_qd_Main> window;
    // Borrowed: the service itself is handed to the window through the factory, so this pointer
    // must not be used once the window is gone.
    ScriptedAccountService* script = nullptr;
    std::vector<QString> errors;
    // Runs in step with `errors`: entry i tells whether error i came before the window was
    // visible.
    std::vector<bool> shownBeforeWindow;
    fs::path dir;
};

// The rows also hold the hidden columns' cells, empty here: the scripted service says
// nothing of status or privileges.
TEST_F(WindowTest, RowsHoldTheNineTextsOfEachKind) {
    Open(quendry::testing::SmallMachine());
    const auto& rows = window->Items().Items();
    ASSERT_EQ(rows.size(), 6u);
    const std::vector<std::vector<std::string>> expected{
        {"alice", "HOST", "S-1-5-21-7-1000", "SidTypeUser", "12/31/2002 11:59:58 PM", "9",
         "Administrators,\"Remote Desktop Users\",\"Domain Users\"", "Alice Able", "admin; ops"},
        {"bob", "HOST", "S-1-5-21-7-1001", "SidTypeUser", "Never", "10", "", "Bob Baker", ""},
        {"carol", "", SystemErrorText(ERROR_NONE_MAPPED), "", "1/2/2003 10:05:07 AM", "4294967295",
         "Users", "", "temp \"contract\""},
        {"Administrators", "BUILTIN", "S-1-5-32-544", "SidTypeAlias", "", "",
         "HOST\\alice,NT AUTHORITY\\INTERACTIVE", "", "Full control"},
        {"Users", "BUILTIN", "S-1-5-32-545", "SidTypeAlias", "", "", "HOST\\carol,HOST\\say hi", "",
         ""},
        {"Domain Users", "HOST", "S-1-5-21-7-513", "SidTypeGroup", "", "", "alice,bob", "",
         "All users"}};
    const std::vector<int> images{0, 0, 0, 1, 1, 2};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::vector<std::string> cells = expected[i];
        cells.resize(quendry::AccountColumnCount - 1);
        EXPECT_EQ(rows[i].SubItems, cells) << "row " << i;
        EXPECT_EQ(rows[i].Caption, "");
        EXPECT_EQ(rows[i].ImageIndex, images[i]);
    }
    // The model shows the texts and the row's picture in column 0.
    const TListModel& model = window->Items();
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "alice");
    EXPECT_FALSE(model.data(model.index(5, 0), Qt::DecorationRole).value<QIcon>().isNull());
}

TEST_F(WindowTest, MembershipQueriesAskTheLocalMachineForEachAccount) {
    Open(quendry::testing::SmallMachine());
    // The counts follow from the machine's rows: one local group query for each of the three
    // users, then one member query for each of the two local groups and the one global group.
    const auto localGroups = script->CallsOf(quendry::testing::ScriptedCall::UserGetLocalGroups);
    ASSERT_EQ(localGroups.size(), 3u);
    EXPECT_EQ(localGroups[1].Machine, "HOST");
    EXPECT_EQ(localGroups[1].Name, "bob");
    EXPECT_EQ(script->CountOf(quendry::testing::ScriptedCall::LocalGroupGetMembers), 2u);
    EXPECT_EQ(script->CountOf(quendry::testing::ScriptedCall::GlobalGroupGetUsers), 1u);
}

TEST_F(WindowTest, StatusBarShowsTheCounts) {
    Open(quendry::testing::SmallMachine());
    EXPECT_EQ(window->StatusText(0), "Local users: 3");
    EXPECT_EQ(window->StatusText(1), "Local groups: 2");
    EXPECT_EQ(window->StatusText(2), "Global groups: 1");
    EXPECT_EQ(window->StatusText(3), "");
    EXPECT_TRUE(errors.empty());
}

TEST_F(WindowTest, FourthPanelNamesTheLogonRecordsAfterARefresh) {
    Open(quendry::testing::SmallMachine());
    // The text is set after the first refresh has run, so it can reach the panel only if the next
    // refresh asks the service for it again.
    script->LogonStatusText = "Logon records: /var/log/wtmp: Permission denied";
    quendry::testing::SmallMachine().QueueRefresh(*script);
    window->Button1->click();
    EXPECT_EQ(window->StatusText(3), "Logon records: /var/log/wtmp: Permission denied");
    EXPECT_TRUE(errors.empty());
}

TEST_F(WindowTest, RefreshReplacesEveryRow) {
    Open(quendry::testing::SmallMachine());
    quendry::testing::FixtureMachine next;
    // One user and no groups: the group counts must fall back to 0 and the six old rows must go,
    // which would fail if a refresh added to what is there.
    next.Users = {{"dave", "", "", 0, 1, {21, 7, 1002}, {}, {}}};
    next.QueueRefresh(*script);
    window->Button1->click();
    EXPECT_EQ(Names(), "dave");
    EXPECT_EQ(window->StatusText(0), "Local users: 1");
    EXPECT_EQ(window->StatusText(1), "Local groups: 0");
    EXPECT_EQ(window->StatusText(2), "Global groups: 0");
}

TEST_F(WindowTest, ErrorInTheFirstRefreshIsShownBeforeTheWindowWhichKeepsWhatWasBuilt) {
    class FailingGroups : public ScriptedAccountService {
      public:
        // The users are listed before the local groups, so throwing here ends the refresh after
        // its first batch. That is why the three users stay in the table and the first panel has
        // its count.
        TGroupPage LocalGroupEnum(std::uint32_t) override {
            throw std::runtime_error("Local groups are out of reach");
        }
    };
    Open(quendry::testing::SmallMachine(), std::make_unique<FailingGroups>());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Local groups are out of reach.");
    EXPECT_TRUE(shownBeforeWindow[0]);
    EXPECT_EQ(Names(), "alice,bob,carol");
    EXPECT_EQ(window->StatusText(0), "Local users: 3");
    // The capital G tells a batch that never finished from one that found nothing: a finished
    // batch writes "Local groups: 0", as RefreshReplacesEveryRow expects.
    EXPECT_EQ(window->StatusText(1), "Local Groups: 0");
    EXPECT_EQ(window->StatusText(2), "Global Groups: 0");
    // The error leaves the refresh in the middle of filling the table. A model still marked as
    // updating would go on holding back its changes from the view.
    EXPECT_FALSE(window->Items().Updating());
}

TEST_F(WindowTest, HeaderClicksSortAscendingDescendingAscending) {
    Open(quendry::testing::SmallMachine());
    ClickHeader(1);
    // Names compare by character code, not as in a dictionary: every capital comes before every
    // small letter, so Users stands before alice.
    EXPECT_EQ(Names(), "Administrators,Domain Users,Users,alice,bob,carol");
    ClickHeader(1);
    EXPECT_EQ(Names(), "carol,bob,alice,Users,Domain Users,Administrators");
    EXPECT_TRUE(window->Items().SortDescending());
    ClickHeader(1);
    EXPECT_EQ(Names(), "Administrators,Domain Users,Users,alice,bob,carol");
    EXPECT_EQ(window->Items().SortColumn(), 1);
    EXPECT_FALSE(window->Items().SortDescending());
}

// --sort and --descending: the order a header click gives, kept over a refresh, and the
// next click on that column reverses it as after a click.
TEST_F(WindowTest, SortByStartsTheOrderHeaderClicksContinue) {
    Open(quendry::testing::SmallMachine());
    window->SortBy(1, true);
    EXPECT_EQ(Names(), "carol,bob,alice,Users,Domain Users,Administrators");
    EXPECT_TRUE(window->Items().SortDescending());
    quendry::testing::SmallMachine().QueueRefresh(*script);
    window->Button1->click();
    EXPECT_EQ(Names(), "carol,bob,alice,Users,Domain Users,Administrators");
    ClickHeader(1);
    EXPECT_EQ(Names(), "Administrators,Domain Users,Users,alice,bob,carol");
    window->SortBy(2, false);
    EXPECT_EQ(window->Items().SortColumn(), 2);
    EXPECT_FALSE(window->Items().SortDescending());
}

TEST_F(WindowTest, AnotherColumnSortsAscendingAgain) {
    Open(quendry::testing::SmallMachine());
    ClickHeader(1);
    ClickHeader(1);
    // The two name clicks leave carol, bob, alice, Users, Domain Users, Administrators. Sorting
    // that by domain puts carol's empty domain first, then Users and Administrators of BUILTIN,
    // then bob, alice and Domain Users of HOST. A sort that is not stable could mix the rows
    // inside a domain.
    ClickHeader(2);
    EXPECT_EQ(window->Items().SortColumn(), 2);
    EXPECT_FALSE(window->Items().SortDescending());
    // Equal domains keep their order from the name sort before.
    EXPECT_EQ(Names(), "carol,Users,Administrators,bob,alice,Domain Users");
}

TEST_F(WindowTest, DatesAndNumbersSortAsSuch) {
    Open(quendry::testing::SmallMachine());
    ClickHeader(5);
    EXPECT_EQ(Column(5), (std::vector<std::string>{"", "", "", "Never", "12/31/2002 11:59:58 PM",
                                                   "1/2/2003 10:05:07 AM"}));
    ClickHeader(5);
    EXPECT_EQ(Column(5), (std::vector<std::string>{"1/2/2003 10:05:07 AM", "12/31/2002 11:59:58 PM",
                                                   "Never", "", "", ""}));
    ClickHeader(6);
    EXPECT_EQ(Column(6), (std::vector<std::string>{"", "", "", "9", "10", "4294967295"}));
    ClickHeader(6);
    EXPECT_EQ(Column(6), (std::vector<std::string>{"4294967295", "10", "9", "", "", ""}));
}

TEST_F(WindowTest, PreparedKeysSortLikeTheRowComparison) {
    // Cells of every kind in one column: numbers, dates, text, empty, an overflow, a cycle.
    quendry::testing::FixtureMachine machine = quendry::testing::SmallMachine();
    const char* comments[] = {"10",       "9",    "1x",       "",     "12/31/2003",
                              "1/2/2004", "abc",  "1e99999",  "-",    "1,234.5",
                              "10:05 PM", "Zeta", "1/2/2004", "0x1F", "  7"};
    std::uint32_t rid = 2000;
    // The members of a braced list are evaluated left to right, so the name and both numbers use
    // `rid` before the last member raises it. The first user is u2000 with 2000 * 977 = 1954000
    // and 2000 % 7 = 5. Fifteen users share seven remainders, so the logon count column has ties
    // that show whether the sort is stable.
    for (const char* comment : comments)
        machine.Users.push_back(
            {"u" + std::to_string(rid), "", comment, rid * 977u, rid % 7, {21, 7, rid++}, {}, {}});
    Open(machine);
    TListModel& model = window->Items();
    // A copy, because the model is cleared and filled again for each order. Every sort must start
    // from the same rows: a stable sort that started from the last result would place ties
    // differently.
    const std::vector<TListItem> original = model.Items();
    for (int column = 0; column <= 9; ++column) {
        for (bool descending : {false, true}) {
            std::vector<std::vector<std::string>> orders;
            // The table's sort, with keys prepared per cell.
            model.SetSortOrder(column, descending);
            model.Clear();
            for (const TListItem& item : original)
                model.Add(item);
            model.CustomSort();
            orders.push_back(Column(1));
            // The row comparison, reading both texts every time.
            std::vector<std::size_t> order(original.size());
            // Starts as 0, 1, 2 and so on, the same row order the model was filled with. The sort
            // moves these positions, and the names are looked up afterwards.
            std::iota(order.begin(), order.end(), std::size_t{0});
            // Where cells of mixed kinds compare in a cycle there is no one right order, and the
            // result depends on which pairs the algorithm compares. std::sort would not do here,
            // as it requires a strict weak ordering.
            MergeSort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                const int compare = CompareListItems(&original[a], &original[b], column);
                // The sign is turned instead of the finished list being reversed, so rows that
                // compare equal keep their first order in both directions.
                return descending ? -compare : compare;
            });
            orders.emplace_back();
            for (std::size_t from : order)
                orders.back().push_back(original[from].SubItems.at(0));
            EXPECT_EQ(orders[0], orders[1]) << "column " << column << " descending " << descending;
        }
    }
}

TEST_F(WindowTest, ImageColumnSortsWithEveryRowEqual) {
    Open(quendry::testing::SmallMachine());
    // Column 0 compares the captions, which are empty in every row, so all rows are equal and the
    // stable sort leaves them as they were listed. The click still records column 0 as the sort
    // column.
    ClickHeader(0);
    EXPECT_EQ(window->Items().SortColumn(), 0);
    EXPECT_EQ(Names(), "alice,bob,carol,Administrators,Users,Domain Users");
}

TEST_F(WindowTest, RefreshKeepsEnumerationOrderUntilAHeaderIsClicked) {
    Open(quendry::testing::SmallMachine());
    quendry::testing::SmallMachine().QueueRefresh(*script);
    window->Button1->click();
    EXPECT_EQ(Names(), "alice,bob,carol,Administrators,Users,Domain Users");

    ClickHeader(1);
    ClickHeader(1);
    quendry::testing::SmallMachine().QueueRefresh(*script);
    window->Button1->click();
    EXPECT_EQ(Names(), "carol,bob,alice,Users,Domain Users,Administrators");
    EXPECT_EQ(window->Items().SortColumn(), 1);
    EXPECT_TRUE(window->Items().SortDescending());
}

TEST_F(WindowTest, RefreshSortsAtTheEndOfEachOfItsThreeBatchesOnceSortingIsOn) {
    Open(quendry::testing::SmallMachine());
    TListModel& model = window->Items();
    int sorts = 0;
    // Counts finished sorts. The header click gives 1, and the refresh after it adds one each for
    // the users, the local groups and the global groups, which makes 4. The refresh before the
    // click adds none.
    QObject::connect(&model, &TListModel::Sorted, [&sorts] { ++sorts; });
    quendry::testing::SmallMachine().QueueRefresh(*script);
    window->Button1->click();
    EXPECT_EQ(sorts, 0) << "no header clicked yet";
    ClickHeader(4);
    EXPECT_EQ(sorts, 1);
    quendry::testing::SmallMachine().QueueRefresh(*script);
    window->Button1->click();
    EXPECT_EQ(sorts, 4);
}

TEST_F(WindowTest, HeaderClickOnAnEmptyTableSortsTheNextRefresh) {
    Open(quendry::testing::FixtureMachine{});
    EXPECT_EQ(window->Items().Count(), 0);
    // With no rows there is nothing to reorder, but the click must still store the column and turn
    // sorting on, or the next refresh would fill the table in listed order.
    ClickHeader(1);
    EXPECT_EQ(window->Items().SortColumn(), 1);
    EXPECT_TRUE(window->Items().AutoSort());
    quendry::testing::SmallMachine().QueueRefresh(*script);
    window->Button1->click();
    EXPECT_EQ(Names(), "Administrators,Domain Users,Users,alice,bob,carol");
}

// Background of a cell on a grab of the table, away from its text.
QColor CellBackground(Twnd_qd_Main& window, int row, int column) {
    TListView* list = window.List;
    // Renders the viewport as it is now, so a change of palette, focus or sort shows in the next
    // call without waiting for a paint event. The cell has to lie inside the viewport, as the
    // pixel is read from this image.
    const QImage image = list->viewport()->grab().toImage();
    const QRect cell = list->visualRect(window.Items().index(row, column));
    // Two pixels in from the right edge misses the grid and frame at the border, and half the
    // height keeps clear of the neighbouring rows.
    return image.pixelColor(cell.right() - 2, cell.center().y());
}

TEST_F(WindowTest, SortColumnIsShadedWithTheTooltipColourAndTheRestIsWhite) {
    Open(quendry::testing::SmallMachine());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // No row under the pointer, so no hover look mixes in.
    QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), QPointF(-1, -1));
    QApplication::sendEvent(window->List->viewport(), &leave);
    // Nor the look of the current row while the table has the focus.
    window->Button1->setFocus();
    const QColor white(255, 255, 255);
    for (int column : {0, 1, 2})
        EXPECT_EQ(CellBackground(*window, 1, column), white) << "no sort column yet: " << column;

    // The palette belongs to the whole application. A colour picked for this test makes the
    // shading stand out from white whatever scheme the test runs under.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::ToolTipBase, QColor(250, 240, 100));
    QApplication::setPalette(palette);
    ClickHeader(2);
    const QColor tip(250, 240, 100);

    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(CellBackground(*window, row, 2), tip) << row;
        EXPECT_EQ(CellBackground(*window, row, 1), white) << row;
        EXPECT_EQ(CellBackground(*window, row, 0), white) << row;
    }

    // The colour is read when painting, so a new scheme shows at once.
    palette.setColor(QPalette::ToolTipBase, QColor(200, 255, 200));
    QApplication::setPalette(palette);
    EXPECT_EQ(CellBackground(*window, 3, 2), QColor(200, 255, 200));

    // The shading moves with the sort column: the image column takes it although the click changes
    // no row, and the column sorted before goes back to white.
    ClickHeader(0);
    EXPECT_EQ(CellBackground(*window, 3, 0), QColor(200, 255, 200));
    EXPECT_EQ(CellBackground(*window, 3, 2), white);
    // Later tests in this process would inherit the changed palette. The checks after the change
    // are EXPECTs, which do not leave the test early, so this line is reached even when one of
    // them fails.
    QApplication::setPalette(QPalette());
}

TEST_F(WindowTest, SelectionShowsOnlyWhileTheTableHasTheFocus) {
    Open(quendry::testing::SmallMachine());
    window->show();
    window->activateWindow(); // no window manager under Xvfb does it
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), QPointF(-1, -1));
    QApplication::sendEvent(window->List->viewport(), &leave);
    // Selects the row through the selection model, so neither a mouse press nor a focus change
    // comes into it and the two focus states below can be set one at a time.
    window->List->selectionModel()->select(window->Items().index(2, 0),
                                           QItemSelectionModel::ClearAndSelect |
                                               QItemSelectionModel::Rows);

    window->Button1->setFocus();
    EXPECT_EQ(CellBackground(*window, 2, 2), QColor(255, 255, 255)) << "focus elsewhere";
    // A widget gets the focus only in the active window, which is why the test waited for that
    // above. The next check makes sure the focus arrived before colours are compared.
    window->List->setFocus();
    ASSERT_TRUE(window->List->hasFocus());
    EXPECT_NE(CellBackground(*window, 2, 2), QColor(255, 255, 255)) << "selection shown";
    EXPECT_EQ(CellBackground(*window, 4, 2), QColor(255, 255, 255)) << "other rows stay white";
}

// Exposes the delegate's styling of one cell.
class ProbeDelegate : public TListDelegate {
  public:
    using TListDelegate::initStyleOption;
    using TListDelegate::TListDelegate;
};

TEST_F(WindowTest, RowUnderThePointerIsNotUnderlined) {
    Open(quendry::testing::SmallMachine());
    ProbeDelegate delegate;
    QStyleOptionViewItem option;
    option.initFrom(window->List);
    option.widget = window->List;
    delegate.initStyleOption(&option, window->Items().index(0, 1));
    EXPECT_FALSE(option.font.underline());
    option.state |= QStyle::State_MouseOver;
    delegate.initStyleOption(&option, window->Items().index(0, 1));
    EXPECT_FALSE(option.font.underline());
}

TEST_F(WindowTest, SettingsChangeReadsTheRegionalFormatsAgain) {
    Open(quendry::testing::SmallMachine());
    // German formats are planted first, so that an event which is ignored leaves them in place and
    // fails the checks. Reading again replaces them with those of the locale the tests run in.
    RegionalFormats = GermanFormats();
    QEvent change(QEvent::LocaleChange);
    QApplication::sendEvent(window.get(), &change);
    EXPECT_NE(RegionalFormats.ShortDateFormat, GermanFormats().ShortDateFormat);
    EXPECT_EQ(RegionalFormats.DateSeparator, "/") << "the tests run in the C locale";
}

TEST_F(WindowTest, SaveWritesTheHeaderAndTheRowsInShownOrder) {
    Open(quendry::testing::SmallMachine());
    const fs::path file = dir / "HOST.quendry";
    window->SaveTable(QString::fromStdString(file.string()));
    const std::string carolSid = SystemErrorText(ERROR_NONE_MAPPED);
    EXPECT_EQ(
        Read(file),
        Header +
            "alice;HOST;S-1-5-21-7-1000;SidTypeUser;12/31/2002 11:59:58 PM;9;"
            "Administrators,\"Remote Desktop Users\",\"Domain Users\";Alice Able;admin; ops\r\n"
            "bob;HOST;S-1-5-21-7-1001;SidTypeUser;Never;10;;Bob Baker;\r\n"
            "carol;;" +
            carolSid +
            ";;1/2/2003 10:05:07 AM;4294967295;Users;;temp \"contract\"\r\n"
            "Administrators;BUILTIN;S-1-5-32-544;SidTypeAlias;;;"
            "HOST\\alice,NT AUTHORITY\\INTERACTIVE;;Full control\r\n"
            "Users;BUILTIN;S-1-5-32-545;SidTypeAlias;;;HOST\\carol,HOST\\say hi;;\r\n"
            "Domain Users;HOST;S-1-5-21-7-513;SidTypeGroup;;;alice,bob;;All users\r\n");

    ClickHeader(6);
    ClickHeader(6);
    window->SaveTable(QString::fromStdString(file.string()));
    std::istringstream lines(Read(file));
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);)
        names.push_back(line.substr(0, line.find(';')));
    EXPECT_EQ(names, (std::vector<std::string>{"Name", "carol", "bob", "alice", "Administrators",
                                               "Users", "Domain Users"}));
}

// A directory or GECOS text with CR LF, tabs, an escape sequence and DEL: no cell of the
// window or line of its file holds a control character, and no server text is markup.
TEST_F(WindowTest, DirectoryTextShowsAndSavesWithoutControlCharactersOrMarkup) {
    Open(quendry::testing::HostileTextMachine());
    const TListModel& model = window->Items();
    ASSERT_EQ(model.rowCount(), 3);
    for (int row = 0; row < model.rowCount(); ++row)
        for (int column = 0; column < model.columnCount(); ++column) {
            const QString text = model.data(model.index(row, column)).toString();
            EXPECT_FALSE(std::any_of(text.begin(), text.end(),
                                     [](QChar c) { return c.unicode() < 0x20 || c == u'\x7f'; }))
                << row << "," << column << ": " << text.toStdString();
        }
    EXPECT_EQ(model.data(model.index(0, CommentColumn)).toString(),
              "first  mallory;HOST;S-1-5-21-7-500;SidTypeUser;;;Administrators;;forged");

    const fs::path file = dir / "HOST.quendry";
    window->SaveTable(QString::fromStdString(file.string()));
    const std::string text = Read(file);
    std::size_t lines = 0;
    // Steps two characters past each CR LF it finds, so no pair is counted twice.
    for (std::size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += 2)
        ++lines;
    EXPECT_EQ(lines, 4u) << "the header and one line per row";
    // Four lines with a CR and an LF each make 8 control characters, so any more would be inside a
    // cell. The cast matters where char is signed: the bytes of a UTF-8 letter would be negative
    // there and count as below 0x20.
    EXPECT_EQ(
        std::count_if(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }),
        8);

    // The fourth panel shows a text the service chose, markup and all, as it is.
    script->LogonStatusText = "<b>x</b>";
    quendry::testing::HostileTextMachine().QueueRefresh(*script);
    window->Button1->click();
    EXPECT_EQ(window->StatusText(3), "<b>x</b>");
    // StatusText returns the text unchanged even if the label would draw it as markup, so the
    // format of each label is checked too. A QLabel left at its default guesses the format from
    // the text.
    for (const QLabel* panel : window->statusBar()->findChildren<QLabel*>())
        EXPECT_EQ(panel->textFormat(), Qt::PlainText) << panel->text().toStdString();
    EXPECT_TRUE(errors.empty());
}

TEST_F(WindowTest, EmptyTableSavesTheHeaderOnly) {
    Open(quendry::testing::FixtureMachine{});
    const fs::path file = dir / "empty.quendry";
    window->SaveTable(QString::fromStdString(file.string()));
    EXPECT_EQ(Read(file), Header);
}

TEST_F(WindowTest, SaveErrorsShowInTheErrorBox) {
    Open(quendry::testing::SmallMachine());
    const fs::path missing = dir / "missing" / "HOST.quendry";
    RunGuarded([&] { window->SaveTable(QString::fromStdString(missing.string())); });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].toStdString(),
              "Cannot create file " + missing.string() + ": No such file or directory.");

    // A full disk part way through: the error shows and the old file stays whole.
    const fs::path file = dir / "HOST.quendry";
    std::ofstream(file, std::ios::binary) << "the old export\r\n";
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    RunGuarded([&] { window->SaveTable(QString::fromStdString(file.string())); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[1], "Stream write error.");
    EXPECT_EQ(Read(file), "the old export\r\n");
    EXPECT_EQ(window->Items().Count(), 6) << "the table is unchanged";
}

// Runs `step` on the save dialog once it is open.
void OnSaveDialog(Twnd_qd_Main& window, std::function<void(TSaveDialog&)> step) {
    // The button's click does not return until the dialog closes, so this must be called before
    // it. The timer waits in the queue and fires inside the dialog's own event loop. `step` has to
    // close the dialog, or the click never returns. It is copied into the timer, but what it
    // captures by reference must outlive the click.
    QTimer::singleShot(0, &window, [&window, step] {
        ASSERT_TRUE(window.sd->isVisible());
        step(*window.sd);
    });
}

TEST_F(WindowTest, SaveDialogOffersTheMachineNameAndCancelWritesNothing) {
    Open(quendry::testing::SmallMachine());
    // Points the dialog at the test's own folder, so the check that the folder stays empty looks
    // where a save would have gone.
    window->sd->setDirectory(QString::fromStdString(dir.string()));
    QString offered;
    OnSaveDialog(*window, [&](TSaveDialog& dialog) {
        offered = QFileInfo(dialog.selectedFiles().value(0)).fileName();
        dialog.reject();
    });
    window->Button2->click();
    EXPECT_EQ(offered, "HOST.quendry");
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_TRUE(errors.empty());
}

TEST_F(WindowTest, SaveDialogWantsAnExistingFolder) {
    Open(quendry::testing::SmallMachine());
    const fs::path missing = dir / "missing" / "HOST.quendry";
    QString warning;
    bool stillOpen = false;
    OnSaveDialog(*window, [&](TSaveDialog& dialog) {
        // accept() opens a message box that runs its own event loop and blocks, so the answer to
        // it has to be queued first. Without a box the active modal widget can be the save dialog
        // itself, hence the cast before anything is read or closed.
        QTimer::singleShot(0, &dialog, [&] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                if (auto* message = qobject_cast<QMessageBox*>(box)) {
                    warning = message->text();
                    message->accept();
                }
            }
        });
        dialog.selectFile(QString::fromStdString(missing.string()));
        dialog.accept();
        // Read before reject() closes the dialog: after the warning the user must still be able to
        // pick another folder.
        stillOpen = dialog.isVisible();
        dialog.reject();
    });
    window->Button2->click();
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(warning.contains("does not exist")) << warning.toStdString();
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_TRUE(errors.empty());
}

TEST_F(WindowTest, SaveDialogSettings) {
    Open(quendry::testing::SmallMachine());
    QFileDialog& sd = *window->sd;
    EXPECT_EQ(sd.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(sd.nameFilters(), (QStringList{"Semicolon-separated text (*.quendry)", "CSV (*.csv)",
                                             "JSON (*.json)"}));
    EXPECT_EQ(sd.defaultSuffix(), "quendry");
    EXPECT_FALSE(sd.testOption(QFileDialog::DontConfirmOverwrite));
    EXPECT_TRUE(sd.isModal());
}

TEST_F(WindowTest, SaveDialogWritesTheChosenFile) {
    Open(quendry::testing::SmallMachine());
    const fs::path file = dir / "chosen.txt";
    OnSaveDialog(*window, [&](TSaveDialog& dialog) {
        dialog.selectFile(QString::fromStdString(file.string()));
        dialog.accept();
    });
    window->Button2->click();
    EXPECT_EQ(Read(file).substr(0, Header.size()), Header);
}

// The window writes each format as the export writes the same accounts, in its shown order,
// and says how many rows went where.
TEST_F(WindowTest, SavesEachFormatAsTheExportDoes) {
    struct Case {
        TExportFormat format;
        const char* file;
        int sortColumn;
    };
    const std::vector<Case> cases{{TExportFormat::Semicolon, "t.quendry", -1},
                                  {TExportFormat::Csv, "t.csv", -1},
                                  {TExportFormat::Json, "t.json", -1},
                                  {TExportFormat::Csv, "sorted.csv", 1},
                                  {TExportFormat::Json, "sorted.json", 1}};
    for (const Case& c : cases) {
        Open(quendry::testing::SmallMachine());
        if (c.sortColumn >= 0)
            ClickHeader(c.sortColumn);
        const fs::path file = dir / c.file;
        window->SaveTable(QString::fromStdString(file.string()), c.format);

        auto service = std::make_unique<ScriptedAccountService>();
        quendry::testing::SmallMachine().QueueRefresh(*service);
        TAccounts accounts(std::move(service));
        TExportOptions options;
        options.Format = c.format;
        options.SortColumn = c.sortColumn;
        const std::string expected =
            ExportAccountTable(accounts, "HOST", options, RegionalFormats, CurrentLocalYear());
        // The two listings' times may differ by a second.
        const std::regex listed("\"collectedAt\":\"[^\"]*\"");
        EXPECT_EQ(std::regex_replace(Read(file), listed, "T"),
                  std::regex_replace(expected, listed, "T"))
            << c.file;
        EXPECT_EQ(window->sb->currentMessage().toStdString(), "Saved 6 rows to " + file.string());
    }
    EXPECT_TRUE(errors.empty());
}

// A user row keeps its typed figures in the JSON: a number, and null for never.
TEST_F(WindowTest, SavedJsonKeepsTheFigures) {
    Open(quendry::testing::SmallMachine());
    const fs::path file = dir / "HOST.json";
    window->SaveTable(QString::fromStdString(file.string()), TExportFormat::Json);
    const std::string json = Read(file);
    EXPECT_NE(json.find("\"logonCount\":4294967295"), std::string::npos) << json;
    EXPECT_NE(json.find("\"host\":\"HOST\",\"collectedAt\":\""), std::string::npos) << json;
    EXPECT_EQ(json.substr(0, 2), "[\n");
    EXPECT_EQ(json.substr(json.size() - 3), "\n]\n");
}

// Compared with an earlier export, the window saves what the compared export writes: the
// Change column first, the JSON's changes, and the removed account's row; also with only
// the changed rows, and sorted.
TEST_F(WindowTest, AComparedTableSavesItsChangesAsTheComparedExportDoes) {
    Open(quendry::testing::SmallMachine());
    const fs::path old = dir / "old.json";
    std::ofstream(old, std::ios::binary)
        << R"([{"kind":"user","name":"alice","sid":"S-1-5-21-7-1000","memberships":["Administrators"],"host":"HOST"},)"
        << R"({"kind":"user","name":"bob","sid":"S-1-5-21-7-1001","memberships":[],"host":"HOST"},)"
        << R"({"kind":"user","name":"gone","sid":"S-1-5-21-7-4242","fullName":"Gone Away","memberships":["Users"],"host":"HOST"}])";
    quendry::testing::SmallMachine().QueueRefresh(*script);
    ASSERT_TRUE(window->CompareWith(QString::fromStdString(old.string())));
    TAccountComparison comparison(ReadAccountExportFile(old.string(), "HOST", "", false));

    const std::regex listed("\"collectedAt\":\"[^\"]*\"");
    // As listed, then only the changed rows, then those sorted by their change.
    const struct {
        bool ChangedOnly;
        int SortColumn;
    } cases[] = {{false, -1}, {true, -1}, {true, ChangeColumn}};
    for (const auto& c : cases) {
        const bool changedOnly = c.ChangedOnly;
        if (changedOnly && !window->ChangedOnly()) {
            quendry::testing::SmallMachine().QueueRefresh(*script);
            window->SetChangedOnly(true);
        }
        if (c.SortColumn >= 0)
            ClickHeader(c.SortColumn);
        for (const TExportFormat format :
             {TExportFormat::Json, TExportFormat::Csv, TExportFormat::Semicolon}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(format)) +
                         (changedOnly ? " changed only" : "") + " sorted by " +
                         std::to_string(c.SortColumn));
            const fs::path file = dir / "compared";
            window->SaveTable(QString::fromStdString(file.string()), format);
            auto service = std::make_unique<ScriptedAccountService>();
            quendry::testing::SmallMachine().QueueRefresh(*service);
            TAccounts accounts(std::move(service));
            TExportOptions options;
            options.Format = format;
            options.Comparison = &comparison;
            options.ChangedOnly = changedOnly;
            options.SortColumn = c.SortColumn;
            const std::string expected =
                ExportAccountTable(accounts, "HOST", options, RegionalFormats, CurrentLocalYear());
            const std::string saved = Read(file);
            EXPECT_EQ(std::regex_replace(saved, listed, "T"),
                      std::regex_replace(expected, listed, "T"));
            if (format != TExportFormat::Json)
                continue;
            // Each row's change ids, so that the two cannot agree by both leaving them out.
            std::map<std::string, std::vector<std::string>> ids;
            for (const nlohmann::json& row : nlohmann::json::parse(saved))
                for (const nlohmann::json& change : row.at("changes"))
                    ids[row.at("name")].push_back(change.at("id"));
            using V = std::vector<std::string>;
            EXPECT_EQ(ids["alice"], V{"membershipsAdded"});
            EXPECT_EQ(ids["carol"], V{"added"});
            EXPECT_EQ(ids["gone"], V{"removed"});
            // bob is unchanged: kept with no change, or left out.
            EXPECT_EQ(ids.count("bob"), 0u);
            EXPECT_EQ(saved.find(R"("name":"bob")") == std::string::npos, changedOnly);
        }
    }
    EXPECT_TRUE(errors.empty());
}

// Choosing a filter chooses the format and the extension of the proposed name; a name
// typed without one gets it.
TEST_F(WindowTest, SaveDialogFilterChoosesFormatAndExtension) {
    struct Case {
        int filter;
        const char* typed; // empty: keep the proposed name
        const char* saved;
        const char* begins;
    };
    const std::vector<Case> cases{{0, "", "HOST.quendry", "Name;Domain;"},
                                  {1, "", "HOST.csv", "Name,Domain,"},
                                  {2, "", "HOST.json", "[\n{\"kind\":\"user\""},
                                  {2, "plain", "plain.json", "[\n{"},
                                  {1, "mine.txt", "mine.txt", "Name,Domain,"}};
    for (const Case& c : cases) {
        Open(quendry::testing::SmallMachine());
        window->sd->setDirectory(QString::fromStdString(dir.string()));
        OnSaveDialog(*window, [&](TSaveDialog& dialog) {
            auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            ASSERT_NE(combo, nullptr);
            combo->setCurrentIndex(c.filter);
            emit combo->activated(c.filter);
            if (*c.typed != 0) {
                auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                ASSERT_NE(name, nullptr);
                name->setText(QString::fromLatin1(c.typed));
            }
            dialog.accept();
        });
        window->Button2->click();
        const fs::path saved = dir / c.saved;
        EXPECT_EQ(Read(saved).rfind(c.begins, 0), 0u) << c.saved;
        EXPECT_EQ(window->sb->currentMessage().toStdString(), "Saved 6 rows to " + saved.string());
        fs::remove(saved);
        window.reset();
    }
    EXPECT_TRUE(errors.empty());
}

// Whether a folder takes the file depends on who saves: the window's save as uid 65534
// names the reason, and the status bar says nothing was saved.
TEST_F(WindowTest, FailedSaveAsAnotherUserSaysWhy) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to 65534";
    Open(quendry::testing::SmallMachine());
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    const fs::path file = dir / "HOST.csv";
    const std::string report = quendry::testing::AsNobody([&] {
        RunGuarded(
            [&] { window->SaveTable(QString::fromStdString(file.string()), TExportFormat::Csv); });
        std::string said = errors.empty() ? std::string("saved") : errors.front().toStdString();
        return said + "|" + window->sb->currentMessage().toStdString();
    });
    EXPECT_EQ(report, "Cannot create file " + file.string() + ": Permission denied.|");
    EXPECT_FALSE(fs::exists(file));
}

// Placed on its screen, the window shows the columns through Logon Count and keeps its
// top on the screen, also when it starts larger than the screen (as at a scale of 2).
TEST_F(WindowTest, PlacedOnTheScreenWithTheLogonCountInView) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    const std::vector<QSize> starts{QSize(), available.size() * 2};
    for (const QSize& start : starts) {
        Open(quendry::testing::SmallMachine());
        if (start.isValid())
            window->resize(start);
        window->CentreOnScreen();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // The frame is the window system's, unknown until shown: the title bar's top and
        // the window's own area are what the program places.
        const QRect placed = window->geometry();
        EXPECT_GE(window->frameGeometry().top(), available.top()) << placed.y();
        EXPECT_GE(placed.left(), available.left());
        EXPECT_LE(placed.width(), available.width());
        EXPECT_LE(placed.height(), available.height());
        const int logonCount = FindAccountColumn("Logon Count");
        const QHeaderView* header = window->List->header();
        if (window->WidthThroughLogonCount() <= available.width()) {
            EXPECT_LE(header->sectionPosition(logonCount) + header->sectionSize(logonCount),
                      window->List->viewport()->width());
        }
        window.reset();
    }
}

// A scaled screen draws each picture from one made at its size, not from a 16 pixel one
// blown up.
TEST(Pictures, DrawnAtTheSizeAScaledScreenAsks) {
    struct Case {
        QIcon icon;
        const char* drawn; // the picture at twice 16 pixels
    };
    const std::vector<QIcon> rows = RowImages();
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<Case> cases{{rows[0], ":/pictures/user-32.xpm"},
                                  {rows[1], ":/pictures/localgroup-32.xpm"},
                                  {rows[2], ":/pictures/globalgroup-32.xpm"},
                                  {ProgramIcon(), ":/pictures/quendry.xpm"}};
    for (const Case& c : cases) {
        const QImage at2 = c.icon.pixmap(QSize(16, 16), 2.0).toImage();
        const QImage drawn = QImage(QString::fromLatin1(c.drawn));
        ASSERT_FALSE(drawn.isNull()) << c.drawn;
        EXPECT_EQ(at2.size(), QSize(32, 32)) << c.drawn;
        EXPECT_EQ(at2.convertToFormat(QImage::Format_ARGB32),
                  drawn.convertToFormat(QImage::Format_ARGB32))
            << c.drawn;
    }
    // The marked user too: drawn from the 32 pixel user, not the 16 pixel one.
    const QImage marked = rows[3].pixmap(QSize(16, 16), 2.0).toImage();
    EXPECT_EQ(marked.size(), QSize(32, 32));
    const QImage user32(QStringLiteral(":/pictures/user-32.xpm"));
    // The rows above the mark are the 32 pixel user's.
    EXPECT_EQ(marked.convertToFormat(QImage::Format_ARGB32).copy(0, 0, 32, 12),
              user32.convertToFormat(QImage::Format_ARGB32).copy(0, 0, 32, 12));
    // The program's icon also at the desktop's large sizes.
    EXPECT_EQ(ProgramIcon().pixmap(QSize(128, 128), 2.0).size(), QSize(256, 256));
}

TEST_F(WindowTest, LayoutFollowsTheWindowsWidth) {
    Open(quendry::testing::SmallMachine());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Design sizes are scaled to the window's screen, so the same numbers hold on a display with
    // another resolution.
    const auto px = [&](int v) { return ScaledPixels(window.get(), v); };
    for (int width : {786, 1200, 300}) {
        window->resize(px(width), px(514));
        QApplication::processEvents();
        const QWidget* header = window->Panel2;
        EXPECT_EQ(header->height(), px(50));
        // QRect::right() is the last pixel inside the button, one less than its x plus its width,
        // hence the extra minus one. In a panel 786 pixels wide with a gap of 5 it is 780: 786 -
        // 780 - 1 = 5. The gap between the two buttons and the edges of the table are worked out
        // the same way.
        EXPECT_EQ(header->width() - window->Button1->geometry().right() - 1, px(5)) << width;
        EXPECT_EQ(window->Button1->x() - window->Button2->geometry().right() - 1, px(9)) << width;
        EXPECT_EQ(window->List->geometry().top(), header->geometry().bottom() + 1);
        EXPECT_EQ(window->sb->geometry().bottom(), window->height() - 1);
        EXPECT_EQ(window->width(), px(width)) << "nothing stops the window getting narrow";
    }
    window->resize(px(786), px(514));
    QApplication::processEvents();
    EXPECT_EQ(window->windowTitle(), "Quendry");
    EXPECT_EQ(window->Button1->text(), "Refresh");
    EXPECT_EQ(window->Button2->text(), "Save...");
    EXPECT_EQ(window->Button1->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(window->Label1->text(), "Group and User Accounts");
    EXPECT_TRUE(window->Label1->font().bold());
    EXPECT_EQ(window->Panel2->palette().color(QPalette::Window), QColor(98, 134, 225));
    // Design widths, widened only where the font in use needs it (ColumnsFitTheirTexts).
    const int widths[] = {25, 100, 60, 300, 100, 125, 75, 200, 150, 1000};
    for (int i = 0; i < 10; ++i)
        EXPECT_GE(window->List->header()->sectionSize(i), px(widths[i])) << i;
    // The SID column grows for carol's lookup failure (ColumnsGrowToTheirCells).
    for (int i : {0, 9})
        EXPECT_EQ(window->List->header()->sectionSize(i), px(widths[i])) << i;
    // The first three panels have a least width that also has room for a five-digit count in the
    // longest caption. The fourth panel is left out here.
    for (int panel = 0; panel < 3; ++panel) {
        const QLabel* label = window->StatusPanel(panel);
        EXPECT_GE(label->width(), px(100));
        EXPECT_GE(label->contentsRect().width(),
                  label->fontMetrics().horizontalAdvance(QStringLiteral("Global groups: 99999")));
    }
    EXPECT_TRUE(window->sb->isSizeGripEnabled());
}

// Every caption, the date and time of a late-December evening and a ten-digit count show
// whole in the font in use, also a much larger one; the window keeps its size.
TEST_F(WindowTest, ColumnsFitTheirTextsInTheFontInUse) {
    Open(quendry::testing::SmallMachine());
    TListView* list = window->List;
    const auto px = [&](int v) { return ScaledPixels(window.get(), v); };
    const QSize windowSize = window->size();
    double day = 0;
    ASSERT_TRUE(TryEncodeDate(CurrentLocalYear(), 12, 31, day));
    // The time is the fraction of a day: 23 * 3600 + 59 * 60 + 59 = 86399 seconds of 86400. The
    // divisor must be a floating-point number, as whole numbers would give 0 and so midnight.
    const QString evening =
        QString::fromStdString(DateTimeText(day + (23 * 3600 + 59 * 60 + 59) / 86400.0));
    // Guards the premise: a fraction that rounded to the next or the previous second would measure
    // a different text.
    ASSERT_EQ(evening.right(11), "11:59:59 PM");
    const int designs[] = {25, 100, 60, 300, 100, 125, 75, 200, 150, 1000};

    // Zero leaves the font the window started with; 24 points stands for a much larger one. The
    // widths are applied again after the change, as they depend on the font.
    for (const int pointSize : {0, 24}) {
        if (pointSize > 0) {
            QFont large = list->font();
            large.setPointSize(pointSize);
            list->setFont(large);
            list->ApplyColumnWidths();
        }
        SCOPED_TRACE(pointSize);
        const QFontMetrics cells = list->fontMetrics();
        const QFontMetrics captions = list->header()->fontMetrics();
        for (int i = 1; i < 10; ++i) {
            const int width = list->header()->sectionSize(i);
            EXPECT_GE(width, px(designs[i])) << i;
            EXPECT_GE(width, list->header()->sectionSizeHint(i)) << i;
            EXPECT_GT(width, captions.horizontalAdvance(
                                 window->Items().headerData(i, Qt::Horizontal).toString()))
                << i;
        }
        EXPECT_GT(list->header()->sectionSize(5), cells.horizontalAdvance(evening));
        EXPECT_GT(list->header()->sectionSize(6), cells.horizontalAdvance("4294967295"));
        // What the view shows of them is not cut.
        for (const auto& [column, text] :
             {std::pair{5, evening}, std::pair{6, QString("4294967295")}}) {
            // Qt's item delegate keeps a margin of the style's focus frame plus one pixel on each
            // side of the text, so a cell has that much less room than its column.
            const int room = list->header()->sectionSize(column) -
                             2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
            EXPECT_EQ(cells.elidedText(text, Qt::ElideRight, room), text) << column;
        }
        EXPECT_EQ(window->size(), windowSize);
    }
}

// The header's right-click menu, opened as a right click opens it.
QMenu* OpenColumnMenu(Twnd_qd_Main& window) {
    QHeaderView* header = window.List->header();
    // Five pixels into the Name column at half the header's height. The event goes to the header's
    // viewport, which is the widget a real click would hit, and it needs the same point in screen
    // coordinates for placing the menu.
    const QPoint at(header->sectionViewportPosition(1) + 5, header->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, header->viewport()->mapToGlobal(at));
    QApplication::sendEvent(header->viewport(), &event);
    return window.List->ColumnMenu();
}

// One line of the column menu in a form that compares by value. The output operator below lets a
// failed check print the caption and its states instead of raw bytes.
struct TMenuEntry {
    QString Caption;
    bool Checked;
    bool Enabled;
    bool operator==(const TMenuEntry&) const = default;
};

// The menu's entries up to the first separator: the columns.
std::vector<TMenuEntry> Entries(const QMenu& menu) {
    std::vector<TMenuEntry> entries;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator())
            break;
        entries.push_back({action->text(), action->isChecked(), action->isEnabled()});
    }
    return entries;
}

// The entries after the columns.
std::vector<TMenuEntry> EntriesAfterColumns(const QMenu& menu) {
    std::vector<TMenuEntry> entries;
    bool after = false;
    for (const QAction* action : menu.actions()) {
        if (after)
            entries.push_back({action->text(), action->isChecked(), action->isEnabled()});
        after = after || action->isSeparator();
    }
    return entries;
}

std::ostream& operator<<(std::ostream& out, const TMenuEntry& entry) {
    return out << entry.Caption.toStdString() << (entry.Checked ? " checked" : "")
               << (entry.Enabled ? "" : " disabled");
}

// The caption of the action for a column's caption.
QAction* Action(const QMenu& menu, const QString& caption) {
    // Captions must match exactly. With no match the result is null, and the tests trigger the
    // action without checking it, so a renamed caption has to be changed in them too.
    for (QAction* action : menu.actions())
        if (action->text() == caption)
            return action;
    return nullptr;
}

TEST_F(WindowTest, HeaderMenuShowsAndHidesColumns) {
    Open(quendry::testing::SmallMachine());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QHeaderView* header = window->List->header();
    const int sidWidth = header->sectionSize(SidColumn);

    QMenu* menu = OpenColumnMenu(*window);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    std::vector<TMenuEntry> all;
    // Every column is offered; the default ones are checked.
    for (int column = 1; column < AccountColumnCount; ++column) {
        const TAccountColumn& account = AccountColumns[static_cast<std::size_t>(column)];
        all.push_back({QString::fromUtf8(account.Caption), account.ShownByDefault, true});
    }
    EXPECT_EQ(Entries(*menu), all);
    // Below the columns, the narrowing to the accounts with findings; below it the
    // comparison, whose other entries wait for a file to compare with.
    EXPECT_EQ(EntriesAfterColumns(*menu),
              (std::vector<TMenuEntry>{{"Only accounts with findings", false, true},
                                       {QString(), false, true},
                                       {"Compare with an earlier export...", false, true},
                                       {"Only changed rows", false, false},
                                       {"Stop comparing", false, false}}));

    Action(*menu, "SID")->trigger();
    EXPECT_TRUE(header->isSectionHidden(SidColumn));
    EXPECT_EQ(window->List->ShownColumns(), (std::vector<int>{0, 1, 2, 4, 5, 6, 7, 8, 9}));
    menu->close();
    QApplication::processEvents();

    // The next menu shows the choice; hiding all but one column leaves that one enabled only
    // to be shown, not hidden.
    menu = OpenColumnMenu(*window);
    ASSERT_NE(menu, nullptr);
    all[SidColumn - 1].Checked = false;
    EXPECT_EQ(Entries(*menu), all);
    for (const char* caption :
         {"Name", "Domain", "SID Type", "Last Logon", "Logon Count", "Membership", "Full name"})
        Action(*menu, caption)->trigger();
    menu->close();
    QApplication::processEvents();
    EXPECT_EQ(window->List->ShownColumns(), (std::vector<int>{0, CommentColumn}));
    menu = OpenColumnMenu(*window);
    ASSERT_NE(menu, nullptr);
    for (const TMenuEntry& entry : Entries(*menu))
        EXPECT_EQ(entry.Enabled, !entry.Checked) << entry;
    // Not even directly.
    window->List->SetColumnShown(CommentColumn, false);
    EXPECT_FALSE(header->isSectionHidden(CommentColumn));

    // Shown again, a column has the width it had, and goes back to its place.
    Action(*menu, "SID")->trigger();
    Action(*menu, "Name")->trigger();
    menu->close();
    EXPECT_EQ(window->List->ShownColumns(), (std::vector<int>{0, 1, 3, 9}));
    EXPECT_EQ(header->sectionSize(SidColumn), sidWidth);
}

// The header menu's entry narrows the table to the rows whose Findings cell is not empty,
// showing the column; the scripted machine's service asks no rules, so none is left.
TEST_F(WindowTest, OnlyAccountsWithFindingsNarrowsTheTableAndBack) {
    Open(quendry::testing::SmallMachine());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const int rows = window->Items().Count();
    ASSERT_GT(rows, 0);
    QMenu* menu = OpenColumnMenu(*window);
    ASSERT_NE(menu, nullptr);
    Action(*menu, "Only accounts with findings")->trigger();
    menu->close();
    QApplication::processEvents();
    EXPECT_FALSE(window->List->header()->isSectionHidden(FindingsColumn));
    EXPECT_EQ(window->Items().Count(), 0);
    menu = OpenColumnMenu(*window);
    ASSERT_NE(menu, nullptr);
    QAction* only = Action(*menu, "Only accounts with findings");
    EXPECT_TRUE(only->isChecked());
    only->trigger();
    menu->close();
    EXPECT_EQ(window->Items().Count(), rows);
}

// The sort and its shading work on any shown column; hiding the sorted column keeps the
// order, a refresh sorts by it still, and its shading goes with it until it shows again.
TEST_F(WindowTest, HiddenSortColumnKeepsTheOrderAndTakesItsShading) {
    Open(quendry::testing::SmallMachine(), std::make_unique<ScriptedAccountService>(),
         {LogonCountColumn, NameColumn, SidColumn});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QHoverEvent leave(QEvent::HoverLeave, QPointF(-1, -1), QPointF(-1, -1), QPointF(-1, -1));
    QApplication::sendEvent(window->List->viewport(), &leave);
    window->Button1->setFocus();
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::ToolTipBase, QColor(250, 240, 100));
    QApplication::setPalette(palette);
    const QColor tip(250, 240, 100);
    const QColor white(255, 255, 255);

    // Two clicks sort descending by number: 4294967295, 10, 9, then the groups without a count in
    // their listed order. This order differs from the listed one, so the checks below can tell a
    // kept sort from a lost one.
    ClickHeader(LogonCountColumn);
    ClickHeader(LogonCountColumn);
    const std::string byCount = "carol,bob,alice,Administrators,Users,Domain Users";
    EXPECT_EQ(Names(), byCount);
    EXPECT_EQ(CellBackground(*window, 0, LogonCountColumn), tip);
    EXPECT_EQ(CellBackground(*window, 0, NameColumn), white);
    // Logon Count was given first at the start and must lie to the left of Name although its
    // column number is higher. The clicks and the cell lookups go by column number and are not
    // touched by the order on screen.
    EXPECT_LT(window->List->visualRect(window->Items().index(0, LogonCountColumn)).x(),
              window->List->visualRect(window->Items().index(0, NameColumn)).x());

    // Hiding must leave the sort column as it is in the model, since the refresh below sorts by it
    // with the column still hidden.
    window->List->SetColumnShown(LogonCountColumn, false);
    EXPECT_EQ(Names(), byCount);
    for (int column : {0, 1, 3})
        EXPECT_EQ(CellBackground(*window, 0, column), white) << column;
    quendry::testing::SmallMachine().QueueRefresh(*script);
    window->RefreshList();
    EXPECT_EQ(Names(), byCount);

    window->List->SetColumnShown(LogonCountColumn, true);
    EXPECT_EQ(CellBackground(*window, 0, LogonCountColumn), tip);
    ClickHeader(SidColumn);
    EXPECT_EQ(CellBackground(*window, 0, SidColumn), tip);
    EXPECT_EQ(CellBackground(*window, 0, LogonCountColumn), white);
    QApplication::setPalette(QPalette());
}

// The columns given at start show in their order after the images, and the save writes the
// shown ones in that order, also after the menu changed them.
TEST_F(WindowTest, SaveWritesTheShownColumnsInTheirOrder) {
    Open(quendry::testing::SmallMachine(), std::make_unique<ScriptedAccountService>(),
         {LogonCountColumn, NameColumn, ImageColumn, SidColumn});
    // The images were given third and still come first. The other three keep the order they were
    // given in, so 6, 1, 0, 3 becomes 0, 6, 1, 3.
    EXPECT_EQ(window->List->ShownColumns(),
              (std::vector<int>{ImageColumn, LogonCountColumn, NameColumn, SidColumn}));
    const fs::path file = dir / "HOST.quendry";
    window->SaveTable(QString::fromStdString(file.string()));
    const std::string carolSid = SystemErrorText(ERROR_NONE_MAPPED);
    EXPECT_EQ(Read(file), "Logon Count;Name;SID\r\n"
                          "9;alice;S-1-5-21-7-1000\r\n"
                          "10;bob;S-1-5-21-7-1001\r\n"
                          "4294967295;carol;" +
                              carolSid +
                              "\r\n"
                              ";Administrators;S-1-5-32-544\r\n"
                              ";Users;S-1-5-32-545\r\n"
                              ";Domain Users;S-1-5-21-7-513\r\n");

    window->List->SetColumnShown(NameColumn, false);
    window->List->SetColumnShown(CommentColumn, true);
    // Bob and Users have empty comments and keep their order. After them come "All users", "Full
    // control", "admin; ops" and carol's text, as capitals sort before small letters. The file
    // follows both the new columns and the new row order.
    ClickHeader(CommentColumn);
    window->SaveTable(QString::fromStdString(file.string()));
    EXPECT_EQ(Read(file), "Logon Count;SID;Comment\r\n"
                          "10;S-1-5-21-7-1001;\r\n"
                          ";S-1-5-32-545;\r\n"
                          ";S-1-5-21-7-513;All users\r\n"
                          ";S-1-5-32-544;Full control\r\n"
                          "9;S-1-5-21-7-1000;admin; ops\r\n"
                          "4294967295;" +
                              carolSid + ";temp \"contract\"\r\n");
}

// Text a cell of the view shows of a whole text in a column of its width.
QString Shown(const TListView& list, int column, const QString& text) {
    // elidedText returns the text unchanged when it fits and shortens it with an ellipsis when it
    // does not, so comparing the result with the whole text tells whether the column clips it.
    const int room = list.header()->sectionSize(column) -
                     2 * (list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
    return list.fontMetrics().elidedText(text, Qt::ElideRight, room);
}

// After a refresh a clipped column grows to its widest cell, up to half the window; one
// whose cells fit, or that is wider than half the window by design, keeps its width.
TEST_F(WindowTest, ColumnsGrowToTheirCells) {
    quendry::testing::FixtureMachine machine = quendry::testing::SmallMachine();
    const std::string longName(300, 'W');
    machine.Users[1].FullName = longName;
    Open(machine);
    TListView* list = window->List;
    QHeaderView* header = list->header();
    const auto px = [&](int v) { return ScaledPixels(window.get(), v); };
    const int nameWidth = header->sectionSize(NameColumn);

    // Half of 1600 is 800, which leaves room for carol's error text, below 700 by the check that
    // follows, while 300 capital Ws go far past it. So the SID column grows until its text fits
    // and the full name stops at half the window.
    window->resize(px(1600), px(514));
    machine.QueueRefresh(*script);
    window->RefreshList();
    const QString carolSid = QString::fromStdString(SystemErrorText(ERROR_NONE_MAPPED));
    ASSERT_LT(list->fontMetrics().horizontalAdvance(carolSid), px(700)) << "the test's premise";
    EXPECT_EQ(Shown(*list, SidColumn, carolSid), carolSid);
    EXPECT_GT(header->sectionSize(SidColumn), px(300));
    EXPECT_EQ(header->sectionSize(FullNameColumn), window->width() / 2);
    EXPECT_EQ(header->sectionSize(NameColumn), nameWidth);
    // The comment column is 1000 wide by design, more than the cap of 800, and a refresh must not
    // cut it down to the cap.
    EXPECT_EQ(header->sectionSize(CommentColumn), px(1000));
    const QString members = "Administrators,\"Remote Desktop Users\",\"Domain Users\"";
    EXPECT_EQ(Shown(*list, MembershipColumn, members), members);

    // A narrower window caps them lower at the next refresh, but takes no width away.
    const int sidWidth = header->sectionSize(SidColumn);
    window->resize(px(400), px(514));
    machine.QueueRefresh(*script);
    window->RefreshList();
    EXPECT_EQ(header->sectionSize(SidColumn), sidWidth);
    // Made too narrow by hand, the column grows again at the next refresh. Half of the 400 wide
    // window is 200 and the cells want more, so it stops there, or at FittingWidth where that is
    // larger.
    header->resizeSection(SidColumn, px(20));
    machine.QueueRefresh(*script);
    window->RefreshList();
    EXPECT_EQ(header->sectionSize(SidColumn), std::max(list->FittingWidth(SidColumn), px(200)));
}

// A double click on the divider at a column's right edge fits it to its cells: the first
// rows and those in view, not every row of a large table.
TEST_F(WindowTest, DoubleClickOnADividerFitsTheColumn) {
    // A hundred rows more than are measured from the top, so the last row, which has the long
    // name, counts only while it is in view.
    const int count = TListView::FitRows + 100;
    quendry::testing::FixtureMachine machine = quendry::testing::ManyUsers(count);
    const QString longName = "Wilhelmina Warrington-Wolstenholme of Westmorland";
    machine.Users.back().FullName = longName.toStdString();
    Open(machine);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    TListView* list = window->List;
    QHeaderView* header = list->header();
    // The event itself: QTest's double click leaves its idea of the pressed buttons behind.
    const auto doubleClickDivider = [&](int column) {
        // The last pixel that still belongs to the column, next to its divider. It is worked out
        // anew for each call, since the fit before has moved the edge.
        const QPointF at(header->sectionViewportPosition(column) + header->sectionSize(column) - 1,
                         header->height() / 2);
        QMouseEvent click(QEvent::MouseButtonDblClick, at, header->viewport()->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(header->viewport(), &click);
    };

    // Scrolled to the top, the long name is far below the rows measured.
    header->resizeSection(FullNameColumn, 10);
    doubleClickDivider(FullNameColumn);
    const int fitted = header->sectionSize(FullNameColumn);
    EXPECT_EQ(Shown(*list, FullNameColumn, "Alice Able"), "Alice Able");
    EXPECT_EQ(Shown(*list, FullNameColumn, "User 299"), "User 299");
    EXPECT_NE(Shown(*list, FullNameColumn, longName), longName);

    // In view, it is measured.
    list->scrollToBottom();
    // Lets the scroll take effect, so that the rows in view are the last ones when the column is
    // measured.
    QApplication::processEvents();
    doubleClickDivider(FullNameColumn);
    EXPECT_EQ(Shown(*list, FullNameColumn, longName), longName);
    EXPECT_GT(header->sectionSize(FullNameColumn), fitted);

    // A double click fits also narrower than the column was made, never narrower than its
    // caption.
    doubleClickDivider(CommentColumn);
    EXPECT_LT(header->sectionSize(CommentColumn), ScaledPixels(list, 1000));
    EXPECT_GE(header->sectionSize(CommentColumn), header->sectionSizeHint(CommentColumn));
}

// The next widget the Tab key moves to.
QWidget* NextTabStop(QWidget* from) {
    // The focus chain is a ring, so the walk ends when it comes back to where it began, and with
    // no other stop the widget itself is returned. isVisibleTo asks whether the widget would show
    // along with its window, so this works before the window is shown.
    for (QWidget* w = from->nextInFocusChain(); w != from; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(w->window()))
            return w;
    return from;
}

TEST_F(WindowTest, FocusMovesFromTheTableToRefreshToSave) {
    Open(quendry::testing::SmallMachine());
    EXPECT_EQ(NextTabStop(window->List), window->Button1);
    EXPECT_EQ(NextTabStop(window->Button1), window->Button2);
    EXPECT_FALSE(window->Button1->isDefault());
    EXPECT_FALSE(window->Button2->autoDefault());
}

TEST_F(WindowTest, RowUnderThePointerGetsAHandCursor) {
    Open(quendry::testing::SmallMachine());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QWidget* viewport = window->List->viewport();
    const QRect cell = window->List->visualRect(window->Items().index(1, 1));
    // Under a real X server the move arrives as an event of its own.
    const auto shapeAfterMove = [viewport](QPoint to, Qt::CursorShape expected) {
        QTest::mouseMove(viewport, to);
        // Looks every 20 ms for up to 2 seconds and stops as soon as the cursor is right. It
        // returns the shape it last finds, so a move that never arrives fails the check instead of
        // hanging the test.
        for (int waited = 0; viewport->cursor().shape() != expected && waited < 2000; waited += 20)
            QTest::qWait(20);
        return viewport->cursor().shape();
    };
    EXPECT_EQ(shapeAfterMove(cell.center(), Qt::PointingHandCursor), Qt::PointingHandCursor);
    // Two pixels above the bottom of the table lies below the last of the six rows, where there is
    // no row to point at.
    EXPECT_EQ(shapeAfterMove(QPoint(cell.center().x(), viewport->height() - 2), Qt::ArrowCursor),
              Qt::ArrowCursor);
    EXPECT_FALSE(window->List->selectionModel()->hasSelection()) << "pointing selects nothing";
}

TEST_F(WindowTest, TableIsReadOnlyWithWholeRowExtendedSelection) {
    Open(quendry::testing::SmallMachine());
    TListView* list = window->List;
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_FALSE(list->header()->sectionsMovable());
    EXPECT_EQ(window->Items()
                      .headerData(6, Qt::Horizontal, Qt::TextAlignmentRole)
                      .value<Qt::Alignment>() &
                  Qt::AlignHorizontal_Mask,
              Qt::AlignRight);
}

struct BoxCase {
    const char* message;
    const char* shown;
};

TEST(ErrorBox, FullStopIsAppendedAfterCharactersAboveThePoint) {
    // A full stop is added when the last character's code is above that of '.', 0x2E. A slash is
    // 0x2F and a digit 0x39, so both get one, as does the accented letter. A hyphen is 0x2D and a
    // comma 0x2C, so they do not, and neither do '!', ')' and a blank. A point is equal and not
    // above, and an empty message stays empty.
    const BoxCase cases[] = {{"Stream write error", "Stream write error."},
                             {"Ends with a point.", "Ends with a point."},
                             {"dash -", "dash -"},
                             {"comma,", "comma,"},
                             {"bang!", "bang!"},
                             {"paren)", "paren)"},
                             {"slash/", "slash/."},
                             {"digit 9", "digit 9."},
                             {"blank ", "blank "},
                             {"J\xc3\xbcrgen \xc3\xbc", "J\xc3\xbcrgen \xc3\xbc."},
                             {"", ""}};
    for (const BoxCase& c : cases)
        EXPECT_EQ(ErrorBoxText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown))
            << c.message;
}

TEST(ErrorBox, IsModalWithAnErrorIconOneOkButtonAndTheProgramsCaption) {
    // The box is built but not opened, so its settings can be read without an event loop or anyone
    // to close it.
    const auto box = MakeErrorBox(QStringLiteral("Cannot create file /x"));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->windowTitle(), "Quendry");
    EXPECT_EQ(box->text(), "Cannot create file /x.");
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
}

// An error can carry a server's text: markup in it shows as it is, a link is no link.
TEST(ErrorBox, ShowsMarkupLiterally) {
    const QString message =
        QStringLiteral("Bind failed: <b>x</b> <a href=\"https://dc.example/\">details</a>");
    const auto box = MakeErrorBox(message);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), message + u'.');
    // Looks up the label by the object name Qt gives it inside a message box, because that label
    // does the drawing. The ASSERT stops the test before a null pointer is used, should the name
    // not be found.
    const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), message + u'.');
}

TEST(ErrorBox, HandlerErrorsAreShownAndTheProgramCarriesOn) {
    std::vector<QString> shown;
    // The presenter is global and this one refers to a local vector, so the one before is kept and
    // put back ahead of the checks.
    const TErrorPresenter previous =
        SetErrorPresenter([&](const QString& text) { shown.push_back(text); });
    bool after = false;
    // The exception must end inside RunGuarded: if it got out, the next line would not run and the
    // test would fail. The message ends in a digit, so the shown text gains a full stop.
    RunGuarded([] { throw std::runtime_error("Unload Error: x - 0x1"); });
    after = true;
    SetErrorPresenter(previous);
    EXPECT_TRUE(after);
    EXPECT_EQ(shown, std::vector<QString>{"Unload Error: x - 0x1."});
}

} // namespace
