#include "app/Main.h"

#include "accounts/table/AccountColumns.h"
#include "accounts/table/AccountTable.h"
#include "app/ErrorBox.h"
#include "support/RegionalFormats.h"
#include "support/TableExport.h"
#include "support/Tovrek_Routines.h"
#include "support/Tovrek_StrUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <new>
#include <optional>

namespace quendry {

namespace {

// The fourth panel after a refresh: which logon records or DCs the figures come from, the
// findings counted by severity, and the rules that could not be checked and why.
std::string ListingStatus(const TAccounts& accounts) {
    std::string text;
    for (const std::string& part :
         {accounts.LogonStatus(), accounts.FindingsCounts(), accounts.FindingsStatus()}) {
        if (part.empty())
            continue;
        if (!text.empty())
            text += "; ";
        text += part;
    }
    return text;
}

} // namespace

namespace {

const QColor HeaderColour(98, 134, 225);
const QColor White(255, 255, 255);

// The widest text of a kind of cell: a late-December evening in the current formats (two
// digits for month, day and hour, the PM designator), and the largest count.
QString WidestText(TCellKind kind) {
    switch (kind) {
    case TCellKind::DateTime: {
        double day = 0;
        double time = 0;
        if (!TryEncodeDate(CurrentLocalYear(), 12, 31, day) || !TryEncodeTime(23, 59, 59, 0, time))
            return {};
        return SystemText(DateTimeText(day + time));
    }
    case TCellKind::Count:
        return QString::number(std::numeric_limits<std::uint32_t>::max());
    case TCellKind::Text:
    case TCellKind::List:
        break;
    }
    return {};
}

std::vector<TListColumn> ListColumns() {
    // Every column of the table: the header hides and orders them.
    std::vector<TListColumn> columns;
    for (const TAccountColumn& account : AccountColumns) {
        TListColumn column;
        column.Caption = QString::fromUtf8(account.Caption.data(),
                                           static_cast<qsizetype>(account.Caption.size()));
        column.Width = account.Width;
        column.Alignment =
            account.Alignment == TColumnAlignment::Right ? Qt::AlignRight : Qt::AlignLeft;
        column.WidestText = WidestText(account.Kind);
        columns.push_back(column);
    }
    return columns;
}

} // namespace

std::vector<int> DefaultWindowColumns() {
    return DefaultAccountColumns();
}

Twnd_qd_Main::Twnd_qd_Main(TAccountsFactory accountsFactory, const std::vector<int>& columns,
                           QWidget* parent)
    : QMainWindow(parent), accountsFactory_(std::move(accountsFactory)) {
    CreateControls(columns);
    RunGuarded([this] { FormCreate(this); });
}

Twnd_qd_Main::~Twnd_qd_Main() {
    StopRefresh();
    // The children outlive this class's part of the window: QWidget's destructor deletes
    // them, and a repaint or resize on the way must not call back into a window that is
    // already gone.
    if (model_) {
        model_->OnCustomDrawItem = nullptr;
        model_->OnCustomDrawSubItem = nullptr;
    }
    if (Panel2)
        Panel2->OnResize = nullptr;
}

void Twnd_qd_Main::CreateControls(const std::vector<int>& columns) {
    const auto px = [this](int pixels) { return ScaledPixels(this, pixels); };

    setWindowTitle(QStringLiteral("Quendry"));
    setWindowIcon(ProgramIcon());

    Panel1 = new QFrame(this);
    Panel1->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    auto* frameLayout = new QVBoxLayout(Panel1);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->setSpacing(0);
    setCentralWidget(Panel1);

    Panel2 = new THeaderPanel(Panel1);
    Panel2->setFixedHeight(px(50));
    Panel2->setAutoFillBackground(true);
    QPalette headerPalette = Panel2->palette();
    headerPalette.setColor(QPalette::Window, HeaderColour);
    Panel2->setPalette(headerPalette);
    frameLayout->addWidget(Panel2);

    Image1 = new QLabel(Panel2);
    Image1->setPixmap(ProgramIcon().pixmap(px(32), px(32)));
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setGeometry(px(4), px(4), px(32), px(32));

    List = new TListView(Panel1);
    frameLayout->addWidget(List, 1);

    sb = new QStatusBar(this);
    setStatusBar(sb);

    ImageList1 = RowImages();

    Label1 = new QLabel(QStringLiteral("Group and User Accounts"), Panel2);
    QFont titleFont = Label1->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(15);
    Label1->setFont(titleFont);
    QPalette titlePalette = Label1->palette();
    titlePalette.setColor(QPalette::WindowText, White);
    Label1->setPalette(titlePalette);
    Label1->move(px(43), px(4));
    Label1->adjustSize();

    Label2 = new QLabel(QStringLiteral("Every user, local group and global group of this computer"),
                        Panel2);
    Label2->setPalette(palette());
    Label2->move(px(54), px(28));
    Label2->adjustSize();

    Button1 = new QPushButton(QStringLiteral("Refresh"), Panel2);
    Button2 = new QPushButton(QStringLiteral("Save..."), Panel2);
    for (QPushButton* button : {Button1, Button2}) {
        button->resize(px(75), px(25));
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    Filter = new QLineEdit(Panel2);
    Filter->setPlaceholderText(QStringLiteral("Filter"));
    Filter->setToolTip(QStringLiteral("Shows the rows whose shown cells hold this text, in any "
                                      "case (Ctrl+F; Esc clears it)"));
    Filter->setClearButtonEnabled(true);
    Filter->resize(px(180), px(25));
    connect(Filter, &QLineEdit::textChanged, this,
            [this] { RunGuarded([this] { ApplyFilter(); }); });
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        Filter->setFocus(Qt::ShortcutFocusReason);
        Filter->selectAll();
    });
    // Esc clears the filter; on an empty one it goes back to the table.
    auto* clear =
        new QShortcut(QKeySequence(Qt::Key_Escape), Filter, nullptr, nullptr, Qt::WidgetShortcut);
    connect(clear, &QShortcut::activated, this, [this] {
        if (Filter->text().isEmpty())
            List->setFocus(Qt::ShortcutFocusReason);
        else
            Filter->clear();
    });
    Panel2->OnResize = [this] { PlaceHeaderButtons(); };
    PlaceHeaderButtons();

    sd = new TSaveDialog(this);

    drainTimer_ = new QTimer(this);
    drainTimer_->setInterval(40);
    connect(drainTimer_, &QTimer::timeout, this, [this] { DrainRefresh(); });

    model_ = new TListModel(this);
    model_->SetColumns(ListColumns());
    model_->Images = ImageList1;
    model_->OnCustomDrawItem = [this](int row) { return ListAdvancedCustomDrawItem(row); };
    model_->OnCustomDrawSubItem = [this](int row, int subItem) {
        return ListAdvancedCustomDrawSubItem(row, subItem);
    };
    List->SetModel(model_);
    // One entry narrows the table to the accounts the findings name, and back.
    List->AddToColumnMenu = [this](QMenu& menu) {
        QAction* only = menu.addAction(QStringLiteral("Only accounts with findings"));
        only->setCheckable(true);
        only->setChecked(model_->Core().NonEmptyColumn() == FindingsColumn);
        connect(only, &QAction::toggled, this, [this](bool on) { ShowOnlyFindings(on); });
        AddCompareEntries(menu);
    };
    // The rows' images come first whatever the list says.
    std::vector<int> shown{ImageColumn};
    for (const int column : columns)
        if (column != ImageColumn)
            shown.push_back(column);
    List->SetShownColumns(shown);

    static const char* const initialTexts[] = {"Local users: 0", "Local Groups: 0",
                                               "Global Groups: 0", ""};
    for (std::size_t i = 0; i < 4; ++i) {
        const QString text = QString::fromLatin1(initialTexts[i]);
        int width = -1;
        if (i < 3) {
            // 100 pixels hold the counts in the design font; a larger desktop font gets
            // the room its text needs, so the counts stay readable.
            const int needed =
                sb->fontMetrics().horizontalAdvance(QStringLiteral("Global groups: 000000")) +
                px(8);
            width = std::max(px(100), needed);
        }
        auto* panel = new TStatusPanel(text, width, sb);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        if (i < 3) {
            panel->setAlignment(Qt::AlignCenter);
            sb->addWidget(panel);
        } else {
            panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            sb->addWidget(panel, 1);
        }
        panels_[i] = panel;
    }
    // The filter's count goes before the logon records, and shows only while it filters.
    panels_[4] = new TStatusPanel(QString(), -1, sb);
    panels_[4]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels_[4]->setAlignment(Qt::AlignCenter);
    sb->insertWidget(3, panels_[4]);
    panels_[4]->hide();
    sb->setSizeGripEnabled(true);
    sb->setFixedHeight(std::max(px(19), sb->fontMetrics().height() + px(6)));

    connect(List, &TListView::ColumnClick, this,
            [this](int column) { RunGuarded([this, column] { ListColumnClick(column); }); });
    connect(Button1, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { Button1Click(Button1); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { Button2Click(Button2); }); });

    connect(List, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        if (index.isValid())
            ShowAccount(index.row());
    });
    connect(List, &TListView::ColumnsShown, this, [this] {
        model_->Core().SetFilterColumns(List->ShownColumns());
        ShowFilterCount();
    });

    setTabOrder(Filter, List);
    setTabOrder(List, Button1);
    setTabOrder(Button1, Button2);
    List->setFocus();

    resize(px(786), px(514));
}

void Twnd_qd_Main::PlaceHeaderButtons() {
    const int top = ScaledPixels(this, 20);
    Button1->move(Panel2->width() - ScaledPixels(this, 5) - Button1->width(), top);
    Button2->move(Button1->x() - ScaledPixels(this, 9) - Button2->width(), top);
    // The filter takes the room left of Save up to the subtitle, within its bounds.
    const int gap = ScaledPixels(this, 9);
    const int room = Button2->x() - gap - (Label2->geometry().right() + 1 + gap);
    const int width = std::clamp(room, ScaledPixels(this, 100), ScaledPixels(this, 220));
    Filter->setGeometry(Button2->x() - gap - width, top, width, Button2->height());
    Filter->raise();
}

TAccountView* Twnd_qd_Main::ShowAccount(int row) {
    if (row < 0 || row >= model_->Count())
        return nullptr;
    // One window per account asked for, each gone when closed; they hold their text.
    auto* view = new TAccountView(*model_, row, this);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->show();
    return view;
}

void Twnd_qd_Main::ApplyFilter() {
    const QList<uint> typed = Filter->text().toUcs4();
    model_->Core().SetFilter(std::u32string(typed.begin(), typed.end()), List->ShownColumns());
    ShowFilterCount();
}

void Twnd_qd_Main::ShowFilterCount() {
    TStatusPanel* panel = panels_[4];
    if (!model_->Core().Filtered()) {
        panel->hide();
        panel->clear();
        return;
    }
    panel->setText(
        QStringLiteral("%1 of %2 shown")
            .arg(QLocale().toString(static_cast<qulonglong>(model_->Core().RowCount())),
                 QLocale().toString(static_cast<qulonglong>(model_->Core().TotalCount()))));
    panel->show();
}

int Twnd_qd_Main::WidthThroughLogonCount() const {
    // The table's columns up to and including Logon Count, as they are laid out now,
    // with the vertical scroll bar and the frames around the table.
    static const int logonCount = FindAccountColumn("Logon Count");
    const QHeaderView* header = List->header();
    if (logonCount < 0 || header->isSectionHidden(logonCount))
        return width();
    const int right = header->sectionPosition(logonCount) + header->sectionSize(logonCount);
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, List);
    return right + scrollBar + 2 * (List->frameWidth() + Panel1->frameWidth());
}

// The screen's room for the window: its available area less the window's frame.
QRect Twnd_qd_Main::ScreenRoom() const {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect available = screen->availableGeometry();
    const QSize frame = frameGeometry().size() - geometry().size();
    return {available.topLeft(), available.size() - frame};
}

void Twnd_qd_Main::CentreOnScreen() {
    const QRect room = ScreenRoom();
    if (room.isEmpty())
        return;
    // Never larger than the screen, so that the title bar stays on it at any scale.
    const QSize wanted =
        QSize(std::max(width(), WidthThroughLogonCount()), height()).boundedTo(room.size());
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, wanted, room));
}

void Twnd_qd_Main::WidenForLogonCount() {
    const QRect room = ScreenRoom();
    const int wanted = std::min(WidthThroughLogonCount(), room.width());
    if (room.isEmpty() || wanted <= width())
        return;
    // Grown about its centre and kept on the screen.
    QRect placed(x() - (wanted - width()) / 2, y(), wanted, height());
    placed.moveLeft(std::clamp(placed.left(), room.left(), room.right() + 1 - wanted));
    setGeometry(placed);
}

void Twnd_qd_Main::FirstFillDone() {
    // Only the first: later refreshes leave the size the user has since chosen.
    if (filled_)
        return;
    filled_ = true;
    // A wider window lets a long column grow to half of it, which takes room again: a few
    // rounds, each growing less, until the width holds.
    for (int round = 0; round < 8; ++round) {
        const int before = width();
        WidenForLogonCount();
        if (width() == before)
            break;
        List->FitColumnsToRows();
    }
}

void Twnd_qd_Main::FormCreate(QObject* /*Sender*/) {
    RefreshList();
}

QColor Twnd_qd_Main::ListAdvancedCustomDrawItem(int /*row*/) {
    return model_->SortColumn() == 0 ? QApplication::palette().color(QPalette::ToolTipBase) : White;
}

QColor Twnd_qd_Main::ListAdvancedCustomDrawSubItem(int /*row*/, int subItem) {
    return subItem == model_->SortColumn() ? QApplication::palette().color(QPalette::ToolTipBase)
                                           : White;
}

void Twnd_qd_Main::PrepareSortKeys() {
    // The columns an audit sorts by most, so that their first click is as quick as the next.
    model_->Core().PrepareSortKeys({NameColumn, LastLogonColumn, LogonCountColumn});
}

void Twnd_qd_Main::ListColumnClick(int column) {
    model_->Core().SortByColumn(column);
    List->viewport()->update();
}

void Twnd_qd_Main::SortBy(int column, bool descending) {
    // Off then on, so that the rows sort now and later batches sort again, as after clicks.
    TTableModel& table = model_->Core();
    table.SetAutoSort(false);
    table.SetSortOrder(column, descending);
    table.SetAutoSort(true);
    List->viewport()->update();
}

void Twnd_qd_Main::Button1Click(QObject* /*Sender*/) {
    RefreshList();
}

void Twnd_qd_Main::Button2Click(QObject* /*Sender*/) {
    sd->ProposeFile(QString::fromStdString(MachineName));
    // A filtered table saves what it shows; the dialog says so.
    const TTableModel& table = model_->Core();
    sd->setWindowTitle(table.Filtered() ? QStringLiteral("Save the %1 of %2 rows the filter shows")
                                              .arg(table.RowCount())
                                              .arg(table.TotalCount())
                                        : QString());
    if (sd->exec() != QDialog::Accepted)
        return;
    const QStringList files = sd->selectedFiles();
    if (files.isEmpty())
        return;
    SaveTable(files.first(), sd->Format());
}

void Twnd_qd_Main::SaveTable(const QString& fileName, TExportFormat format) {
    std::vector<int> columns;
    std::vector<std::string> captions;
    for (const int column : List->ShownColumns()) {
        // The image column has no text to save.
        if (column == ImageColumn)
            continue;
        const TAccountColumn& shown = AccountColumns[static_cast<std::size_t>(column)];
        columns.push_back(column);
        captions.emplace_back(shown.Caption);
    }
    const TTableRows& rows = model_->Rows();
    const std::vector<std::uint32_t>& shown = model_->Core().Shown();
    const std::string jsonTail = ExportJsonTail(MachineName, Realm, listedAt_);
    // Written as it is made: the text of a large table is never held whole.
    SaveTextFile(QFile::encodeName(fileName).toStdString(), [&](const TWritePiece& write) {
        WriteExportRows(format, captions, rows, shown, exportRows_, columns, jsonTail, write);
    });
    const auto count = static_cast<qlonglong>(shown.size());
    sb->showMessage(
        (count == 1 ? QStringLiteral("Saved %1 row to %2") : QStringLiteral("Saved %1 rows to %2"))
            .arg(count)
            .arg(QDir::toNativeSeparators(fileName)),
        SavedMessageTime);
}

namespace {

// Each kind of account fills the table in one batch and then shows its count.
class TWindowTableSink : public IAccountTableSink {
  public:
    TWindowTableSink(TListModel& model, Twnd_qd_Main& window) : model_(model), window_(window) {}

    void BeginKind(TAccountKind kind) override {
        batch_.emplace(model_);
        if (kind == TAccountKind::User) {
            model_.Clear();
            window_.ForgetExportRows();
        }
    }
    // A user row keeps at most its last logon and logon count by value; a group row none.
    void ExpectRows(TAccountKind kind, std::size_t count) override {
        model_.Reserve(count, AccountColumnCount, kind == TAccountKind::User ? 2 : 0);
        window_.ReserveExportRows(count);
    }
    void AddRow(const TListItem& row, const TAccountRowSource& source) override {
        model_.Add(row);
        window_.KeepExportRow(row, source, comparing_ ? &comparing_->Changes() : nullptr);
    }
    void EndKind(TAccountKind kind, int count) override {
        batch_.reset();
        window_.ShowCount(kind, count);
    }
    // Compared, a saved row's JSON gets the changes the comparing sink found for it.
    void ComparedBy(const TComparingSink* comparing) { comparing_ = comparing; }

  private:
    TListModel& model_;
    Twnd_qd_Main& window_;
    const TComparingSink* comparing_ = nullptr;
    // Ends a batch also when an error leaves the filling half way.
    std::optional<TListBatch> batch_;
};

} // namespace

void Twnd_qd_Main::ShowCount(TAccountKind kind, int count) {
    static const char* const texts[] = {"Local users: %1", "Local groups: %1", "Global groups: %1"};
    // Panels 0 to 2 follow the order of the kinds.
    const auto panel = static_cast<std::size_t>(kind);
    panels_[panel]->setText(QString::fromLatin1(texts[panel]).arg(count));
}

void Twnd_qd_Main::RefreshList() {
    if (Refreshing())
        return;
    if (!Accounts)
        Accounts = accountsFactory_();
    // When the accounts were listed, as a saved JSON says.
    listedAt_ = static_cast<std::int64_t>(std::time(nullptr));
    if (Accounts->RefreshControl()) {
        StartBackgroundRefresh();
        return;
    }
    Accounts->BeginRefresh();
    TWindowTableSink sink(*model_, *this);
    if (comparison_) {
        TComparingSink comparing(sink, *comparison_, changedOnly_, RegionalFormats);
        sink.ComparedBy(&comparing);
        FillAccountTable(*Accounts, MachineName, comparing);
        sink.ComparedBy(nullptr);
    } else {
        FillAccountTable(*Accounts, MachineName, sink);
    }
    List->FitColumnsToRows();
    FirstFillDone();
    ShowFilterCount();
    ShowLogonStatus();
    PrepareSortKeys();
}

// The fourth panel says which logon records the figures come from, or why some could not
// be read, the findings, and what the table is compared with.
void Twnd_qd_Main::ShowLogonStatus() {
    std::string text = Accounts ? ListingStatus(*Accounts) : std::string();
    if (comparison_)
        text += (text.empty() ? "" : "; ") + std::string("Compared with ") + comparedWith_;
    panels_[3]->setText(QString::fromStdString(text));
}

bool Twnd_qd_Main::CompareWith(const QString& fileName) {
    if (Refreshing())
        return false;
    const std::string path = QFile::encodeName(fileName).toStdString();
    try {
        TAccountExportFile old = ReadAccountExportFile(path, MachineName, Realm, false);
        comparedWith_ = fileName.toStdString() +
                        (old.CollectedAt.empty() ? std::string() : ", listed " + old.CollectedAt);
        comparison_.emplace(std::move(old));
    } catch (const TExportReadError& e) {
        ShowErrorBox(QString::fromStdString(e.what()));
        return false;
    } catch (const std::bad_alloc&) {
        ShowErrorBox(fileName + QStringLiteral(": not enough memory to read it"));
        return false;
    }
    // The Change column comes first after the images.
    std::vector<int> shown = List->ShownColumns();
    std::erase(shown, int{ChangeColumn});
    shown.insert(shown.begin() + (shown.empty() || shown.front() != ImageColumn ? 0 : 1),
                 ChangeColumn);
    List->SetShownColumns(shown);
    RefreshList();
    return true;
}

void Twnd_qd_Main::StopComparing() {
    if (Refreshing() || !comparison_)
        return;
    comparison_.reset();
    changedOnly_ = false;
    List->SetColumnShown(ChangeColumn, false);
    RefreshList();
}

void Twnd_qd_Main::SetChangedOnly(bool on) {
    if (Refreshing() || changedOnly_ == on)
        return;
    changedOnly_ = on;
    RefreshList();
}

void Twnd_qd_Main::AddCompareEntries(QMenu& menu) {
    menu.addSeparator();
    QAction* compare = menu.addAction(QStringLiteral("Compare with an earlier export..."));
    compare->setEnabled(!Refreshing());
    connect(compare, &QAction::triggered, this, [this] {
        const QString file = QFileDialog::getOpenFileName(
            this, QStringLiteral("Compare with an earlier export"), QString(),
            QStringLiteral("JSON exports (*.json *.ndjson);;All files (*)"));
        if (!file.isEmpty())
            CompareWith(file);
    });
    QAction* changedOnly = menu.addAction(QStringLiteral("Only changed rows"));
    changedOnly->setCheckable(true);
    changedOnly->setChecked(changedOnly_);
    changedOnly->setEnabled(comparison_.has_value() && !Refreshing());
    connect(changedOnly, &QAction::toggled, this, [this](bool on) { SetChangedOnly(on); });
    QAction* stop = menu.addAction(QStringLiteral("Stop comparing"));
    stop->setEnabled(comparison_.has_value() && !Refreshing());
    connect(stop, &QAction::triggered, this, [this] { StopComparing(); });
}

void Twnd_qd_Main::StartBackgroundRefresh() {
    Button1->setEnabled(false);
    Button2->setEnabled(false);
    // The service says what it reads (which domain controller it logs on to), then how far
    // the reading is.
    panels_[3]->setText(QString::fromStdString(Accounts->RefreshControl()->ReadingText()));
    // The worker gets its own copies: the window's thread rewrites the formats when the
    // locale changes, and the machine name is read once per refresh.
    refresh_.Start(*Accounts, MachineName, RegionalFormats, comparison_ ? &*comparison_ : nullptr,
                   changedOnly_);
    drainTimer_->start();
}

void Twnd_qd_Main::DrainRefresh() {
    if (!Refreshing())
        return;
    TRefreshDelivery delivery = refresh_.Drain();
    if (delivery.Progress && !delivery.Done)
        panels_[3]->setText(QString::fromStdString(*delivery.Progress));
    for (const TRefreshStep& step : delivery.Steps) {
        switch (step.What) {
        case TRefreshStep::TWhat::Begin:
            // The old rows go as a new table begins: never two tables held at once.
            if (step.Kind == TAccountKind::User) {
                model_->Clear();
                ForgetExportRows();
            }
            break;
        case TRefreshStep::TWhat::End:
            ShowCount(step.Kind, step.Count);
            break;
        }
    }
    if (delivery.Table) {
        // Taken over whole: one reset of the views, and no row copied.
        model_->SetRows(std::move(delivery.Table->Rows));
        exportRows_ = std::move(delivery.Table->Export);
        delivery.Table.reset();
    }
    ShowFilterCount();
    if (!delivery.Done)
        return;
    drainTimer_->stop();
    List->FitColumnsToRows();
    FirstFillDone();
    ShowFilterCount();
    ShowLogonStatus();
    PrepareSortKeys();
    Button1->setEnabled(true);
    Button2->setEnabled(true);
    if (delivery.Error)
        ShowErrorBox(QString::fromStdString(*delivery.Error));
}

void Twnd_qd_Main::StopRefresh() {
    refresh_.Stop();
    drainTimer_->stop();
}

void Twnd_qd_Main::closeEvent(QCloseEvent* event) {
    // Closing ends a running refresh; what it read so far is dropped with it.
    StopRefresh();
    QMainWindow::closeEvent(event);
}

void Twnd_qd_Main::ShowOnlyFindings(bool on) {
    // The findings must show to be narrowed to.
    if (on)
        List->SetColumnShown(FindingsColumn, true);
    model_->Core().SetNonEmptyColumn(on ? FindingsColumn : -1);
    ShowFilterCount();
}

QString Twnd_qd_Main::StatusText(int panel) const {
    return panels_[static_cast<std::size_t>(panel)]->text();
}

QLabel* Twnd_qd_Main::StatusPanel(int panel) const {
    return panels_[static_cast<std::size_t>(panel)];
}

void Twnd_qd_Main::changeEvent(QEvent* event) {
    // The system's settings changed: texts written from now on use the new formats.
    if (event->type() == QEvent::LocaleChange) {
        // First: keys still being made read the collation the new locale replaces.
        model_->ForgetSortKeys();
        LoadRegionalFormats();
    }
    QMainWindow::changeEvent(event);
}

} // namespace quendry
