#pragma once
// The main window: account table, header with Refresh and Save, status bar.

#include "accounts/AccountTable.h"
#include "accounts/Tovrek_AccountsNT.h"
#include "accounts/directory/CredentialsFile.h"
#include "app/ListView.h"

#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QFrame;
class QPushButton;
class QStatusBar;
class QTimer;

namespace quendry {

// The table's sort state, program-wide: the column (-1 before the first header click)
// and whether the order is reversed.
extern int SortColumn;
extern bool SortDescending;

// The save dialog: the chosen file's folder must exist.
class TSaveDialog : public QFileDialog {
    Q_OBJECT

  public:
    explicit TSaveDialog(QWidget* parent = nullptr);

  public slots:
    void accept() override;
};

// Keeps the header's buttons at their distance from its right edge.
class THeaderPanel : public QWidget {
    Q_OBJECT

  public:
    using QWidget::QWidget;
    std::function<void()> OnResize;

  protected:
    void resizeEvent(QResizeEvent* event) override;
};

// A status-bar panel of a set width that gives way when the window gets narrower, so
// the panels never stop the window from being narrowed. Width -1: the text's own.
class TStatusPanel : public QLabel {
    Q_OBJECT

  public:
    TStatusPanel(const QString& text, int width, QWidget* parent);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  private:
    int width_;
};

class Twnd_qd_Main : public QMainWindow {
    Q_OBJECT

  public:
    // Fills the table before returning (FormCreate); an error on the way is shown in
    // the error box and the window keeps what was built. A service with a refresh control
    // (a directory) is logged on to and read on a worker thread instead: the window then
    // opens at once and fills as the rows arrive.
    explicit Twnd_qd_Main(TAccountsFactory accountsFactory, QWidget* parent = nullptr);
    ~Twnd_qd_Main() override;

    QFrame* Panel1 = nullptr;
    THeaderPanel* Panel2 = nullptr;
    QLabel* Image1 = nullptr;
    TListView* List = nullptr;
    QStatusBar* sb = nullptr;
    std::vector<QIcon> ImageList1;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    TSaveDialog* sd = nullptr;
    std::unique_ptr<TAccounts> Accounts;

    void FormCreate(QObject* Sender);
    QColor ListAdvancedCustomDrawItem(int row);
    QColor ListAdvancedCustomDrawSubItem(int row, int subItem);
    void ListColumnClick(int column);
    int ListCompare(const TListItem& item1, const TListItem& item2);
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void RefreshList();

    // The export's writing step: the table in its shown order to fileName.
    void SaveTable(const QString& fileName);

    TListModel& Items() { return *model_; }
    QString StatusText(int panel) const;
    QLabel* StatusPanel(int panel) const;

    // Centres the window on its screen.
    void CentreOnScreen();

    // A refresh is running on the worker thread.
    bool Refreshing() const { return worker_.joinable(); }

    // Sets the count panel of a kind of account ("Local users: 12").
    void ShowCount(TAccountKind kind, int count);

    // What the worker hands over: filled on the worker, drained by the window's thread.
    struct TRefreshQueue;

  protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void CreateControls();
    void PlaceHeaderButtons();
    void StartBackgroundRefresh(IRefreshControl& control);
    void DrainRefresh();
    // Cancels a running refresh and waits for the worker, which a cancel ends within a
    // fraction of a second, also while it logs on.
    void StopRefresh();

    TAccountsFactory accountsFactory_;
    TListModel* model_ = nullptr;
    std::array<TStatusPanel*, 4> panels_{};
    std::shared_ptr<TRefreshQueue> queue_;
    QTimer* drainTimer_ = nullptr;
    std::thread worker_;
};

// Runs ask on the application's thread (where dialogs live) for a worker thread and waits
// for its answer: the value, or what it threw. Nothing once cancel is set; an answer that
// comes after that is dropped. On the application's thread itself, just calls ask.
std::optional<TCredentials>
AskOnApplicationThread(const std::function<std::optional<TCredentials>()>& ask,
                       const std::atomic<bool>* cancel);

// The pictures of the program: its icon and the three row images.
QIcon ProgramIcon();
std::vector<QIcon> RowImages();

} // namespace quendry
