#include "app/Main.h"

#include "accounts/AccountColumns.h"
#include "accounts/AccountTable.h"
#include "app/ErrorBox.h"
#include "support/RegionalFormats.h"
#include "support/TableExport.h"
#include "support/TableSort.h"
#include "support/Tovrek_Routines.h"
#include "support/Tovrek_StrUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>

static void InitPictureResources() {
    Q_INIT_RESOURCE(pictures);
}

namespace quendry {

int SortColumn = -1;
bool SortDescending = false;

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
        break;
    }
    return {};
}

std::vector<TListColumn> ListColumns() {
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

QIcon ProgramIcon() {
    InitPictureResources();
    return QIcon(QStringLiteral(":/pictures/quendry.xpm"));
}

std::vector<QIcon> RowImages() {
    InitPictureResources();
    return {QIcon(QStringLiteral(":/pictures/user.xpm")),
            QIcon(QStringLiteral(":/pictures/localgroup.xpm")),
            QIcon(QStringLiteral(":/pictures/globalgroup.xpm"))};
}

std::optional<TCredentials>
AskOnApplicationThread(const std::function<std::optional<TCredentials>()>& ask,
                       const std::atomic<bool>* cancel) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() == application->thread())
        return ask();
    struct TAnswer {
        std::mutex Mutex;
        std::condition_variable Given;
        bool Done = false;
        bool Abandoned = false;
        std::optional<TCredentials> Value;
        std::exception_ptr Error;
    };
    auto answer = std::make_shared<TAnswer>();
    QMetaObject::invokeMethod(
        application,
        [answer, ask] {
            {
                const std::lock_guard lock(answer->Mutex);
                if (answer->Abandoned)
                    return;
            }
            std::optional<TCredentials> value;
            std::exception_ptr error;
            try {
                value = ask();
            } catch (...) {
                error = std::current_exception();
            }
            const std::lock_guard lock(answer->Mutex);
            answer->Value = std::move(value);
            answer->Error = error;
            answer->Done = true;
            answer->Given.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(answer->Mutex);
    // Short waits, so that closing the window ends the worker while the dialog is open.
    while (
        !answer->Given.wait_for(lock, std::chrono::milliseconds(50), [&] { return answer->Done; }))
        if (cancel && cancel->load()) {
            answer->Abandoned = true;
            return std::nullopt;
        }
    if (answer->Error)
        std::rethrow_exception(answer->Error);
    return std::move(answer->Value);
}

TSaveDialog::TSaveDialog(QWidget* parent) : QFileDialog(parent) {
    // Qt's own dialog, so the folder rule below applies to every choice.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setNameFilter(QStringLiteral("All files (*)"));
    setDefaultSuffix(QString());
    setWindowModality(Qt::ApplicationModal);
    setSizeGripEnabled(true);
}

void TSaveDialog::accept() {
    const QStringList files = selectedFiles();
    if (!files.isEmpty()) {
        const QFileInfo chosen(files.first());
        if (!chosen.isDir() && !chosen.absoluteDir().exists()) {
            QMessageBox::warning(this, windowTitle(),
                                 tr("The folder %1 does not exist.")
                                     .arg(QDir::toNativeSeparators(chosen.absolutePath())));
            return;
        }
    }
    QFileDialog::accept();
}

TStatusPanel::TStatusPanel(const QString& text, int width, QWidget* parent)
    : QLabel(text, parent), width_(width) {
    setTextFormat(Qt::PlainText); // a panel may name a server, which chose the name
    if (width_ >= 0)
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

QSize TStatusPanel::sizeHint() const {
    const QSize own = QLabel::sizeHint();
    return width_ >= 0 ? QSize(width_, own.height()) : own;
}

QSize TStatusPanel::minimumSizeHint() const {
    return QSize(0, QLabel::minimumSizeHint().height());
}

void THeaderPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (OnResize)
        OnResize();
}

Twnd_qd_Main::Twnd_qd_Main(TAccountsFactory accountsFactory, QWidget* parent)
    : QMainWindow(parent), accountsFactory_(std::move(accountsFactory)) {
    CreateControls();
    RunGuarded([this] { FormCreate(this); });
}

Twnd_qd_Main::~Twnd_qd_Main() {
    StopRefresh();
}

void Twnd_qd_Main::CreateControls() {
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
    Panel2->OnResize = [this] { PlaceHeaderButtons(); };
    PlaceHeaderButtons();

    sd = new TSaveDialog(this);

    drainTimer_ = new QTimer(this);
    drainTimer_->setInterval(40);
    connect(drainTimer_, &QTimer::timeout, this, [this] { DrainRefresh(); });

    model_ = new TListModel(this);
    model_->SetColumns(ListColumns());
    model_->Images = ImageList1;
    model_->OnCompare = [this](const TListItem& a, const TListItem& b) {
        return ListCompare(a, b);
    };
    // Each cell is read once, and two keys compare as ListCompare compares their rows.
    model_->OnPrepareSort = [](const std::vector<TListItem>& rows) {
        return PrepareRowSort(rows, SortColumn, SortDescending, RegionalFormats,
                              CurrentLocalYear());
    };
    model_->OnCustomDrawItem = [this](int row) { return ListAdvancedCustomDrawItem(row); };
    model_->OnCustomDrawSubItem = [this](int row, int subItem) {
        return ListAdvancedCustomDrawSubItem(row, subItem);
    };
    List->SetModel(model_);

    static const char* const initialTexts[] = {"Local users: 0", "Local Groups: 0",
                                               "Global Groups: 0", ""};
    for (std::size_t i = 0; i < panels_.size(); ++i) {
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
    sb->setSizeGripEnabled(true);
    sb->setFixedHeight(std::max(px(19), sb->fontMetrics().height() + px(6)));

    connect(List, &TListView::ColumnClick, this,
            [this](int column) { RunGuarded([this, column] { ListColumnClick(column); }); });
    connect(Button1, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { Button1Click(Button1); }); });
    connect(Button2, &QPushButton::clicked, this,
            [this] { RunGuarded([this] { Button2Click(Button2); }); });

    setTabOrder(List, Button1);
    setTabOrder(Button1, Button2);
    List->setFocus();

    resize(px(786), px(514));
}

void Twnd_qd_Main::PlaceHeaderButtons() {
    const int top = ScaledPixels(this, 20);
    Button1->move(Panel2->width() - ScaledPixels(this, 5) - Button1->width(), top);
    Button2->move(Button1->x() - ScaledPixels(this, 9) - Button2->width(), top);
}

void Twnd_qd_Main::CentreOnScreen() {
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    setGeometry(
        QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

void Twnd_qd_Main::FormCreate(QObject* /*Sender*/) {
    RefreshList();
}

QColor Twnd_qd_Main::ListAdvancedCustomDrawItem(int /*row*/) {
    return SortColumn == 0 ? QApplication::palette().color(QPalette::ToolTipBase) : White;
}

QColor Twnd_qd_Main::ListAdvancedCustomDrawSubItem(int /*row*/, int subItem) {
    return subItem == SortColumn ? QApplication::palette().color(QPalette::ToolTipBase) : White;
}

void Twnd_qd_Main::ListColumnClick(int column) {
    // Off then on, so that every click sorts, also when the mode is on already.
    model_->SetAutoSort(false);
    if (column == SortColumn) {
        SortDescending = !SortDescending;
    } else {
        SortColumn = column;
        SortDescending = false;
    }
    model_->SetAutoSort(true);
    List->viewport()->update();
}

int Twnd_qd_Main::ListCompare(const TListItem& item1, const TListItem& item2) {
    const int compare = CompareListItems(&item1, &item2, SortColumn);
    return SortDescending ? -compare : compare;
}

void Twnd_qd_Main::Button1Click(QObject* /*Sender*/) {
    RefreshList();
}

void Twnd_qd_Main::Button2Click(QObject* /*Sender*/) {
    sd->selectFile(QString::fromStdString(MachineName + ".quendry"));
    if (sd->exec() != QDialog::Accepted)
        return;
    const QStringList files = sd->selectedFiles();
    if (files.isEmpty())
        return;
    SaveTable(files.first());
}

void Twnd_qd_Main::SaveTable(const QString& fileName) {
    const std::string text = ExportText(model_->Items());
    SaveTextFile(QFile::encodeName(fileName).toStdString(), text);
}

namespace {

// Each kind of account fills the table in one batch and then shows its count.
class TWindowTableSink : public IAccountTableSink {
  public:
    TWindowTableSink(TListModel& model, Twnd_qd_Main& window) : model_(model), window_(window) {}

    void BeginKind(TAccountKind kind) override {
        batch_.emplace(model_);
        if (kind == TAccountKind::User)
            model_.Clear();
    }
    void AddRow(TListItem row, const TAccountRowSource&) override { model_.Add(std::move(row)); }
    void EndKind(TAccountKind kind, int count) override {
        batch_.reset();
        window_.ShowCount(kind, count);
    }

  private:
    TListModel& model_;
    Twnd_qd_Main& window_;
    // Ends a batch also when an error leaves the filling half way.
    std::optional<TListBatch> batch_;
};

// One step of a background refresh, in the order the worker made it.
struct TRefreshStep {
    enum class TWhat : unsigned char { Begin, Row, End } What;
    TAccountKind Kind = TAccountKind::User;
    int Count = 0;
    TListItem Row;
};

// Collects the rows on the worker and hands them over in batches, so the window's thread
// takes the lock a few times per refresh rather than once per row.
class TQueueTableSink : public IAccountTableSink {
  public:
    explicit TQueueTableSink(Twnd_qd_Main::TRefreshQueue& queue) : queue_(queue) {}
    ~TQueueTableSink() override { Flush(); }

    void BeginKind(TAccountKind kind) override {
        pending_.push_back({TRefreshStep::TWhat::Begin, kind, 0, {}});
        Flush();
    }
    void AddRow(TListItem row, const TAccountRowSource&) override {
        pending_.push_back({TRefreshStep::TWhat::Row, TAccountKind::User, 0, std::move(row)});
        if (pending_.size() >= BatchRows)
            Flush();
    }
    void EndKind(TAccountKind kind, int count) override {
        pending_.push_back({TRefreshStep::TWhat::End, kind, count, {}});
        Flush();
    }
    void Flush();

  private:
    static constexpr std::size_t BatchRows = 512;
    Twnd_qd_Main::TRefreshQueue& queue_;
    std::vector<TRefreshStep> pending_;
};

} // namespace

struct Twnd_qd_Main::TRefreshQueue {
    std::mutex Mutex;
    std::vector<TRefreshStep> Steps;
    std::string Progress;
    bool ProgressChanged = false;
    bool Done = false;
    std::optional<std::string> Error;
    IRefreshControl* Control = nullptr;
};

void TQueueTableSink::Flush() {
    if (pending_.empty())
        return;
    const std::lock_guard lock(queue_.Mutex);
    if (queue_.Steps.empty())
        queue_.Steps.swap(pending_);
    else
        std::move(pending_.begin(), pending_.end(), std::back_inserter(queue_.Steps));
    pending_.clear();
}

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
    if (IRefreshControl* control = Accounts->RefreshControl()) {
        StartBackgroundRefresh(*control);
        return;
    }
    Accounts->BeginRefresh();
    TWindowTableSink sink(*model_, *this);
    FillAccountTable(*Accounts, MachineName, sink);
    // The fourth panel says which logon records the figures come from, or why some
    // could not be read.
    panels_[3]->setText(QString::fromStdString(Accounts->LogonStatus()));
}

void Twnd_qd_Main::StartBackgroundRefresh(IRefreshControl& control) {
    auto queue = std::make_shared<TRefreshQueue>();
    queue->Control = &control;
    control.SetProgress([queue](const std::string& text) {
        const std::lock_guard lock(queue->Mutex);
        queue->Progress = text;
        queue->ProgressChanged = true;
    });
    queue_ = queue;
    Button1->setEnabled(false);
    Button2->setEnabled(false);
    // The service says which domain controller it logs on to, then how far the reading is.
    panels_[3]->setText(QStringLiteral("Reading the directory..."));

    // The worker gets its own copies: the window's thread rewrites the formats when the
    // locale changes, and the machine name is read once per refresh.
    worker_ = std::thread(
        [queue, accounts = Accounts.get(), machine = MachineName, formats = RegionalFormats] {
            std::optional<std::string> error;
            try {
                accounts->BeginRefresh();
                TQueueTableSink sink(*queue);
                FillAccountTable(*accounts, machine, sink, formats);
            } catch (const std::exception& e) {
                error = e.what();
            } catch (...) {
                error = "Unexpected error";
            }
            const std::lock_guard lock(queue->Mutex);
            queue->Error = std::move(error);
            queue->Done = true;
        });
    drainTimer_->start();
}

void Twnd_qd_Main::DrainRefresh() {
    if (!queue_)
        return;
    std::vector<TRefreshStep> steps;
    std::optional<QString> progress;
    bool done = false;
    std::optional<std::string> error;
    {
        const std::lock_guard lock(queue_->Mutex);
        steps.swap(queue_->Steps);
        if (queue_->ProgressChanged) {
            progress = QString::fromStdString(queue_->Progress);
            queue_->ProgressChanged = false;
        }
        done = queue_->Done;
        error = queue_->Error;
    }
    if (progress && !done)
        panels_[3]->setText(*progress);
    if (!steps.empty()) {
        TListBatch batch(*model_);
        for (TRefreshStep& step : steps) {
            switch (step.What) {
            case TRefreshStep::TWhat::Begin:
                if (step.Kind == TAccountKind::User)
                    model_->Clear();
                break;
            case TRefreshStep::TWhat::Row:
                model_->Add(std::move(step.Row));
                break;
            case TRefreshStep::TWhat::End:
                ShowCount(step.Kind, step.Count);
                break;
            }
        }
    }
    if (!done)
        return;
    drainTimer_->stop();
    worker_.join();
    queue_->Control->SetProgress({});
    queue_.reset();
    panels_[3]->setText(QString::fromStdString(Accounts->LogonStatus()));
    Button1->setEnabled(true);
    Button2->setEnabled(true);
    if (error)
        ShowErrorBox(QString::fromStdString(*error));
}

void Twnd_qd_Main::StopRefresh() {
    if (!Refreshing())
        return;
    queue_->Control->Cancel();
    worker_.join();
    drainTimer_->stop();
    queue_->Control->SetProgress({});
    queue_.reset();
}

void Twnd_qd_Main::closeEvent(QCloseEvent* event) {
    // Closing ends a running refresh; what it read so far is dropped with it.
    StopRefresh();
    QMainWindow::closeEvent(event);
}

QString Twnd_qd_Main::StatusText(int panel) const {
    return panels_[static_cast<std::size_t>(panel)]->text();
}

QLabel* Twnd_qd_Main::StatusPanel(int panel) const {
    return panels_[static_cast<std::size_t>(panel)];
}

void Twnd_qd_Main::changeEvent(QEvent* event) {
    // The system's settings changed: texts written from now on use the new formats.
    if (event->type() == QEvent::LocaleChange)
        LoadRegionalFormats();
    QMainWindow::changeEvent(event);
}

} // namespace quendry
