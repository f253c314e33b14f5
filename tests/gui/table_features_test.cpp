// What a user reaches for in the table: the filter, selecting and copying rows, the
// account view, the sort arrow, and columns that stay in view and fit their cells.

#include "accounts/table/AccountColumns.h"
#include "app/AccountView.h"
#include "app/ErrorBox.h"
#include "app/Main.h"
#include "support/RegionalFormats.h"
#include "support/Tovrek_Routines.h"
#include "tests/common/AccountsFixture.h"
#include "tests/common/CannedFormats.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace quendry;
using quendry::testing::ScriptedAccountService;

namespace {

class TableFeaturesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegionalFormats = UnitedStatesFormats();
        MachineName = "HOST";
        SetErrorPresenter([this](const QString& text) { errors.push_back(text); });
        dir = fs::temp_directory_path() /
              ("quendry-table-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        window.reset();
        SetErrorPresenter({});
        fs::remove_all(dir);
    }
    void Open(const quendry::testing::FixtureMachine& machine = quendry::testing::SmallMachine()) {
        auto service = std::make_unique<ScriptedAccountService>();
        script = service.get();
        machine.QueueRefresh(*script);
        auto owned = std::make_shared<std::unique_ptr<ScriptedAccountService>>(std::move(service));
        window = std::make_unique<Twnd_qd_Main>(
            [owned] { return std::make_unique<TAccounts>(std::move(*owned)); });
    }
    void ShowActive() {
        window->show();
        window->activateWindow(); // no window manager under Xvfb does it
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    std::string Names() const {
        std::string out;
        const TTableModel& table = window->Items().Core();
        for (std::size_t i = 0; i < table.RowCount(); ++i)
            out += (out.empty() ? "" : ",") + std::string(table.CellText(i, NameColumn));
        return out;
    }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    std::unique_ptr<Twnd_qd_Main> window;
    ScriptedAccountService* script = nullptr;
    std::vector<QString> errors;
    fs::path dir;
};

TEST_F(TableFeaturesTest, FilterKeepsRowsWithTheTextInAShownCellAndCountsThem) {
    Open();
    ShowActive();
    EXPECT_FALSE(window->StatusPanel(4)->isVisible()) << "no count without a filter";
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(window->Filter->hasFocus()) << "Ctrl+F";
    QTest::keyClicks(window->Filter, "BoB");
    // bob by name, Domain Users by its members.
    EXPECT_EQ(Names(), "bob,Domain Users");
    EXPECT_EQ(window->StatusText(4), "2 of 6 shown");
    EXPECT_TRUE(window->StatusPanel(4)->isVisible());

    // Only shown cells count.
    window->List->SetColumnShown(MembershipColumn, false);
    EXPECT_EQ(Names(), "bob");
    EXPECT_EQ(window->StatusText(4), "1 of 6 shown");
    window->List->SetColumnShown(MembershipColumn, true);
    EXPECT_EQ(Names(), "bob,Domain Users");

    // A refresh fills through the filter.
    quendry::testing::SmallMachine().QueueRefresh(*script);
    window->Button1->click();
    EXPECT_EQ(Names(), "bob,Domain Users");
    EXPECT_EQ(window->StatusText(4), "2 of 6 shown");

    window->Filter->setFocus();
    QTest::keyClick(window->Filter, Qt::Key_Escape);
    EXPECT_EQ(window->Filter->text(), "") << "Esc clears";
    EXPECT_EQ(Names(), "alice,bob,carol,Administrators,Users,Domain Users");
    EXPECT_FALSE(window->StatusPanel(4)->isVisible());
    QTest::keyClick(window->Filter, Qt::Key_Escape);
    EXPECT_TRUE(window->List->hasFocus()) << "Esc on an empty filter goes back to the table";
    EXPECT_TRUE(errors.empty());
}

TEST_F(TableFeaturesTest, FilteredTableSortsShadesAndSavesItsShownRows) {
    Open();
    // carol by name, Users by its member HOST\carol.
    window->Filter->setText("ar");
    EXPECT_EQ(Names(), "carol,Users");
    emit window->List->header()->sectionClicked(NameColumn);
    emit window->List->header()->sectionClicked(NameColumn);
    EXPECT_EQ(Names(), "carol,Users");
    EXPECT_EQ(window->ListAdvancedCustomDrawSubItem(0, NameColumn),
              QApplication::palette().color(QPalette::ToolTipBase));

    const fs::path file = dir / "HOST.quendry";
    window->SaveTable(QString::fromStdString(file.string()));
    std::istringstream lines(Read(file));
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);)
        names.push_back(line.substr(0, line.find(';')));
    EXPECT_EQ(names, (std::vector<std::string>{"Name", "carol", "Users"}));

    // The dialog says what it saves.
    QString title;
    QTimer::singleShot(0, window.get(), [&] {
        title = window->sd->windowTitle();
        window->sd->reject();
    });
    window->Button2->click();
    EXPECT_EQ(title.toStdString(), "Save the 2 of 6 rows the filter shows");
    window->Filter->clear();
    QTimer::singleShot(0, window.get(), [&] {
        title = window->sd->windowTitle();
        window->sd->reject();
    });
    window->Button2->click();
    EXPECT_EQ(title.contains("filter"), false) << title.toStdString();
}

TEST_F(TableFeaturesTest, CtrlCCopiesTheSelectedRowsWithTheHeaderAsTextAndHtml) {
    Open();
    ShowActive();
    TListView* list = window->List;
    list->setFocus();
    list->SetColumnShown(MembershipColumn, false);
    list->SetColumnShown(FullNameColumn, false);
    list->SetColumnShown(CommentColumn, false);
    list->SetColumnShown(LastLogonColumn, false);
    QItemSelectionModel* selection = list->selectionModel();
    // Selected out of order: copied in the shown order.
    for (int row : {3, 0})
        selection->select(window->Items().index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), "Name\tDomain\tSID\tSID Type\tLogon Count\n"
                              "alice\tHOST\tS-1-5-21-7-1000\tSidTypeUser\t9\n"
                              "Administrators\tBUILTIN\tS-1-5-32-544\tSidTypeAlias\t\n");
    EXPECT_TRUE(copied->hasHtml());
    EXPECT_TRUE(copied->html().contains("<th>SID Type</th>")) << copied->html().toStdString();
    EXPECT_TRUE(copied->html().contains("<td>Administrators</td><td>BUILTIN</td>"));

    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selection->selectedRows().size(), 6);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().count('\n'), 7);
}

TEST_F(TableFeaturesTest, HtmlCopyEscapesMarkupFromTheCells) {
    quendry::testing::FixtureMachine machine;
    machine.Users = {{"eve", "<b>Eve</b> & co", "<a href=\"x\">", 0, 1, {21, 7, 1002}, {}, {}}};
    Open(machine);
    window->List->selectAll();
    const QString html = window->List->SelectedHtml();
    EXPECT_TRUE(html.contains("<td>&lt;b&gt;Eve&lt;/b&gt; &amp; co</td>")) << html.toStdString();
    EXPECT_FALSE(html.contains("<a ")) << html.toStdString();
}

TEST_F(TableFeaturesTest, ACutCellShowsWholeInItsTooltip) {
    Open();
    ShowActive();
    TListView* list = window->List;
    list->header()->resizeSection(MembershipColumn, ScaledPixels(list, 40));
    const QPoint members = list->visualRect(window->Items().index(0, MembershipColumn)).center();
    EXPECT_EQ(list->CutText(members), "Administrators,\"Remote Desktop Users\",\"Domain Users\"");
    const QPoint count = list->visualRect(window->Items().index(0, LogonCountColumn)).center();
    EXPECT_EQ(list->CutText(count), "") << "a whole text has no tooltip";
}

TEST_F(TableFeaturesTest, EnterOpensAReadOnlyViewOfEveryFieldWithWholeLists) {
    Open();
    ShowActive();
    TListView* list = window->List;
    list->setFocus();
    list->setCurrentIndex(window->Items().index(0, 1));
    QTest::keyClick(list, Qt::Key_Return);
    const QList<TAccountView*> views = window->findChildren<TAccountView*>();
    ASSERT_EQ(views.size(), 1);
    TAccountView* view = views.front();
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->windowTitle(), "alice");
    EXPECT_TRUE(view->Text()->isReadOnly());
    const QString text = view->Text()->toPlainText();
    EXPECT_TRUE(text.startsWith("Name: alice\nDomain: HOST\nSID: S-1-5-21-7-1000\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains(
        "Membership:\n    Administrators\n    Remote Desktop Users\n    Domain Users\n"))
        << text.toStdString();
    // Hidden columns show too, empty where the service said nothing.
    EXPECT_TRUE(text.contains("\nStatus:\n")) << text.toStdString();
    view->close();

    // A group's members one a line, with the blanks in their names.
    const QString group = AccountText(window->Items(), 4);
    EXPECT_TRUE(group.contains("Membership:\n    HOST\\carol\n    HOST\\say hi\n"))
        << group.toStdString();
}

TEST_F(TableFeaturesTest, TheSortedColumnShowsQtsSortArrowAndSidsSortByNumber) {
    Open();
    QHeaderView* header = window->List->header();
    EXPECT_TRUE(header->isSortIndicatorShown());
    EXPECT_EQ(header->sortIndicatorSection(), -1) << "nothing sorted yet";
    emit header->sectionClicked(DomainColumn);
    EXPECT_EQ(header->sortIndicatorSection(), DomainColumn);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    emit header->sectionClicked(DomainColumn);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    emit header->sectionClicked(SidColumn);
    EXPECT_EQ(header->sortIndicatorSection(), SidColumn);
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    // By the identifiers' numbers: RID 513 before 1000; carol's lookup failure is a text.
    EXPECT_EQ(Names(), "carol,Domain Users,alice,bob,Administrators,Users");
}

TEST_F(TableFeaturesTest, ASortKeepsTheSelectionAndTheCurrentRowOnTheirAccounts) {
    Open();
    ShowActive();
    TListView* list = window->List;
    list->setFocus();
    const TTableModel& table = window->Items().Core();
    QItemSelectionModel* selection = list->selectionModel();
    const auto nameAt = [&](int row) {
        return std::string(table.CellText(static_cast<std::size_t>(row), NameColumn));
    };
    const auto selectedNames = [&] {
        std::vector<std::string> names;
        for (const QModelIndex& index : selection->selectedRows())
            names.push_back(nameAt(index.row()));
        std::sort(names.begin(), names.end());
        return names;
    };
    // Two rows apart, one of them the first, and the current row elsewhere.
    for (const int row : {0, 2, 3})
        selection->select(window->Items().index(row, 0),
                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    selection->setCurrentIndex(window->Items().index(4, SidColumn), QItemSelectionModel::NoUpdate);
    const std::vector<std::string> selected = selectedNames();
    const std::string current = nameAt(4);
    ASSERT_EQ(selected.size(), 3U);
    // Ascending, the same column reversed, and other columns.
    for (const int column : {NameColumn, NameColumn, SidColumn, DomainColumn, NameColumn}) {
        SCOPED_TRACE(column);
        const std::string before = Names();
        window->ListColumnClick(column);
        QApplication::processEvents();
        EXPECT_NE(Names(), before) << "the rows moved";
        EXPECT_EQ(selectedNames(), selected);
        EXPECT_EQ(selection->selectedRows().size(), 3);
        ASSERT_TRUE(selection->currentIndex().isValid());
        EXPECT_EQ(nameAt(selection->currentIndex().row()), current);
        EXPECT_EQ(selection->currentIndex().column(), SidColumn);
    }
    // What the view laid out before the sorts still follows a change of the row count.
    window->Items().Core().SetFilter(U"Users", {NameColumn});
    QApplication::processEvents();
    const int shown = window->Items().Count();
    ASSERT_LT(shown, 6);
    const QRect last = list->visualRect(window->Items().index(shown - 1, NameColumn));
    EXPECT_EQ(list->indexAt(last.center()).row(), shown - 1);
    EXPECT_FALSE(list->indexAt(last.center() + QPoint(0, last.height())).isValid());
}

TEST_F(TableFeaturesTest, AShownColumnIsScrolledIntoViewAndTheNameStaysInPlace) {
    Open();
    ShowActive();
    TListView* list = window->List;
    QHeaderView* header = list->header();
    EXPECT_FALSE(list->FrozenView()->isVisible()) << "not scrolled sideways";
    list->SetColumnShown(StatusColumn, true);
    QApplication::processEvents();
    const int left = header->sectionViewportPosition(StatusColumn);
    EXPECT_GE(left, 0);
    EXPECT_LE(left + header->sectionSize(StatusColumn), list->viewport()->width());
    ASSERT_GT(list->horizontalScrollBar()->value(), 0);

    // Scrolled, the images and the names are laid over the table's left, row for row.
    QTreeView* frozen = list->FrozenView();
    ASSERT_TRUE(frozen->isVisible());
    EXPECT_EQ(frozen->width(), header->sectionSize(ImageColumn) + header->sectionSize(NameColumn));
    for (int column = 0; column < AccountColumnCount; ++column)
        EXPECT_EQ(frozen->header()->isSectionHidden(column),
                  column != ImageColumn && column != NameColumn)
            << column;
    EXPECT_EQ(frozen->visualRect(window->Items().index(2, NameColumn)).y(),
              list->visualRect(window->Items().index(2, NameColumn)).y());
    // It shares the selection, and its header sorts.
    frozen->selectionModel()->select(window->Items().index(1, 0),
                                     QItemSelectionModel::ClearAndSelect |
                                         QItemSelectionModel::Rows);
    EXPECT_TRUE(list->selectionModel()->isRowSelected(1, QModelIndex()));
    emit frozen->header()->sectionClicked(NameColumn);
    EXPECT_EQ(window->Items().SortColumn(), NameColumn);

    list->horizontalScrollBar()->setValue(0);
    EXPECT_FALSE(frozen->isVisible());
}

TEST_F(TableFeaturesTest, ColumnsNarrowAgainAfterARefreshUnlessTheUserSizedThem) {
    quendry::testing::FixtureMachine machine = quendry::testing::SmallMachine();
    machine.Users[1].FullName = std::string(60, 'W');
    machine.Users[0].Comment = std::string(60, 'M');
    Open(machine);
    TListView* list = window->List;
    QHeaderView* header = list->header();
    const int fullName = header->sectionSize(FullNameColumn);
    ASSERT_GT(fullName, list->FittingWidth(FullNameColumn)) << "the long name widened it";

    // The user drags the Comment divider: a press on the header, the resize, the release.
    QWidget* grip = header->viewport();
    const QPointF at(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, at, grip->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grip, &press);
    header->resizeSection(CommentColumn, ScaledPixels(list, 1300));
    QMouseEvent release(QEvent::MouseButtonRelease, at, grip->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(grip, &release);
    const int comment = header->sectionSize(CommentColumn);

    quendry::testing::SmallMachine().QueueRefresh(*script);
    window->RefreshList();
    EXPECT_LT(header->sectionSize(FullNameColumn), fullName) << "no longer needed";
    EXPECT_EQ(header->sectionSize(FullNameColumn), list->FittingWidth(FullNameColumn));
    EXPECT_EQ(header->sectionSize(CommentColumn), comment) << "the user's width";
}

} // namespace
