#pragma once
// The main window: account table, header with Refresh and Save, status bar.

#include "accounts/Tovrek_AccountsNT.h"
#include "accounts/table/AccountTable.h"
#include "accounts/table/Compare.h"
#include "accounts/table/RefreshWorker.h"
#include "app/AccountView.h"
#include "app/ApplicationThread.h"
#include "app/HeaderPanel.h"
#include "app/ListView.h"
#include "app/Pictures.h"
#include "app/SaveDialog.h"
#include "app/StatusPanel.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFrame;
class QPushButton;
class QStatusBar;
class QTimer;

namespace quendry {

// The columns the window shows when the command line names none: the column table's
// nine, in its order.
std::vector<int> DefaultWindowColumns();

class Twnd_qd_Main : public QMainWindow {
    Q_OBJECT

  public:
    // Fills the table before returning (FormCreate); an error on the way is shown in
    // the error box and the window keeps what was built. A service with a refresh control
    // (a directory) is logged on to and read on a worker thread instead: the window then
    // opens at once, counts each kind as it is done and takes the rows once all are made. columns
    // are the column table's ids the window shows, in that order, after the rows' images; the
    // header's menu changes them while the window is open.
    explicit Twnd_qd_Main(TAccountsFactory accountsFactory,
                          const std::vector<int>& columns = DefaultWindowColumns(),
                          QWidget* parent = nullptr);
    ~Twnd_qd_Main() override;

    QFrame* Panel1 = nullptr;
    THeaderPanel* Panel2 = nullptr;
    QLabel* Image1 = nullptr;
    TListView* List = nullptr;
    QStatusBar* sb = nullptr;
    std::vector<QIcon> ImageList1;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    // Refresh and Save..., at the header's right.
    QPushButton* Button1 = nullptr; // "Refresh": reads the accounts again
    QPushButton* Button2 = nullptr; // "Save...": the table to a file
    // The filter left of them: rows whose shown cells hold its text stay (Ctrl+F, Esc).
    QLineEdit* Filter = nullptr;
    TSaveDialog* sd = nullptr;
    std::unique_ptr<TAccounts> Accounts;

    void FormCreate(QObject* Sender);
    QColor ListAdvancedCustomDrawItem(int row);
    QColor ListAdvancedCustomDrawSubItem(int row, int subItem);
    void ListColumnClick(int column);
    // Sorts by the column table's column in the given direction and keeps the table so
    // sorted, as header clicks do (--sort and --descending).
    void SortBy(int column, bool descending);
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void RefreshList();

    // The export's writing step: the table in its shown order to fileName, the shown
    // columns in their order (JSON: every key), then "Saved N rows to FILE" in the status
    // bar for SavedMessageTime ms.
    void SaveTable(const QString& fileName, TExportFormat format = TExportFormat::Semicolon);
    static constexpr int SavedMessageTime = 10000;

    // What a save in another format writes of each row, by row number as the model adds
    // them.
    void KeepExportRow(const TListItem& row, const TAccountRowSource& source,
                       const TChanges* changes) {
        const TExportRow kept = ExportRowOf(row, source, changes);
        exportRows_.Add(kept.Json, kept.ExactTexts.empty() ? nullptr : &kept.ExactTexts, row);
    }
    void ForgetExportRows() { exportRows_.Clear(); }
    void ReserveExportRows(std::size_t rows) { exportRows_.Reserve(rows); }

    TListModel& Items() { return *model_; }
    // Panels 0 to 3: the three counts and the logon records; 4: how many rows the filter
    // shows ("2 of 6 shown"), hidden while there is no filter.
    QString StatusText(int panel) const;
    QLabel* StatusPanel(int panel) const;
    // Narrows the table to the accounts with findings (showing the Findings column), or
    // shows every row again: the entry of the header's menu.
    void ShowOnlyFindings(bool on);

    // Opens the read-only view of the account at a shown row (a double click or Enter).
    TAccountView* ShowAccount(int row);

    // Centres the window on its screen, widened to show the columns through Logon Count
    // and made no larger than the screen.
    void CentreOnScreen();
    // The window's width that shows the table's columns through Logon Count as they are
    // now.
    int WidthThroughLogonCount() const;
    // Widens the window, within its screen, when the columns through Logon Count do not
    // fit: the first filling does so once the rows have given the columns their widths.
    void WidenForLogonCount();

    // A refresh is running on the worker thread.
    bool Refreshing() const { return refresh_.Running(); }

    // Sets the count panel of a kind of account ("Local users: 12").
    void ShowCount(TAccountKind kind, int count);

    // The domain listed (empty: this machine), which an earlier export must come from.
    std::string Realm;
    // Compares the table with the earlier export in fileName from the next refresh on,
    // which it starts: the Change column shows first. A file that cannot be compared with
    // is shown in the error box, and the table stays as it was. False then.
    bool CompareWith(const QString& fileName);
    // Shows the table without the comparison again.
    void StopComparing();
    // Keeps only the rows with a change (or all of them again), from a refresh it starts.
    void SetChangedOnly(bool on);
    bool Comparing() const { return comparison_.has_value(); }
    bool ChangedOnly() const { return changedOnly_; }

  protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // The filter's text over the shown columns, and the count of what it shows.
    void ApplyFilter();
    void ShowFilterCount();
    void CreateControls(const std::vector<int>& columns);
    void PlaceHeaderButtons();
    void StartBackgroundRefresh();
    QRect ScreenRoom() const;
    void FirstFillDone();
    // Starts making the sort keys of the filled table's most clicked columns.
    void PrepareSortKeys();
    void DrainRefresh();
    // Cancels a running refresh and waits for the worker, which a cancel ends within a
    // fraction of a second, also while it logs on.
    void StopRefresh();

    // The header menu's entries for the comparison.
    void AddCompareEntries(QMenu& menu);
    void ShowLogonStatus();

    TAccountsFactory accountsFactory_;
    std::optional<TAccountComparison> comparison_;
    bool changedOnly_ = false;
    std::string comparedWith_;
    TListModel* model_ = nullptr;
    std::array<TStatusPanel*, 5> panels_{};
    // Drains the worker while it runs, every 40 ms.
    QTimer* drainTimer_ = nullptr;
    TRefreshWorker refresh_;
    THeldExportRows exportRows_;
    std::int64_t listedAt_ = 0;
    bool filled_ = false;
};

} // namespace quendry
