/*
 * Holds a table's rows in a Qt model and shows them in a tree view used as a flat list. Rows sit
 * in rows_ under their own numbers, and a separate order says where each is shown; sorting
 * replaces only that order, so a shown position goes through Shown before a cell is read. Text
 * stays bytes until SystemText decodes it for painting or measuring. A header click only emits
 * ColumnClick; the receiver sets the sort column and starts the sort. From BeginUpdate to
 * EndUpdate the model is in one reset and sends no row or layout signals.
 */
#include "app/ListView.h"

#include "support/RegionalFormats.h"
#include "support/TableSort.h"
#include "support/Tovrek_StrUtils.h"

#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QStringDecoder>

#include <algorithm>
#include <optional>
#include <string>

namespace quendry {

// Adding 0.5 before the cast rounds to the nearest pixel: 50 at 120 dpi is 62.5 and gives 63.
// Without a widget the value stays as it is.
int ScaledPixels(const QWidget* widget, int pixels) {
    const double dpi = widget ? widget->logicalDpiY() : 96.0;
    return static_cast<int>(pixels * dpi / 96.0 + 0.5);
}

namespace {

// An empty name counts as ASCII too, so SystemText reads UTF-8 for it.
bool IsAscii(const std::string& charset) {
    return charset.empty() || charset == "ANSI_X3.4-1968" || charset == "ASCII" ||
           charset == "US-ASCII";
}

} // namespace

QString SystemText(std::string_view bytes) {
    // One decoder for as long as the locale keeps its character set; a settings change that
    // switches it makes a new one.
    thread_local std::string charset;
    // A decoder carries state between calls, so each thread has its own. The test for a missing
    // decoder below matters on the first call, when an empty current name would equal the still
    // empty charset.
    thread_local std::optional<QStringDecoder> decoder;
    const std::string current = LocaleCharacterSet();
    if (!decoder || current != charset) {
        charset = current;
        decoder.emplace(IsAscii(current) ? "UTF-8" : current.c_str());
        // A character set Qt cannot decode: UTF-8, which Qt takes for every system text.
        if (!decoder->isValid())
            decoder.emplace(QStringConverter::Utf8);
    }
    // Each cell is a whole text: nothing a previous one left half read carries over.
    decoder->resetState();
    return decoder->decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

TListModel::TListModel(QObject* parent) : QAbstractTableModel(parent) {}

void TListModel::SetColumns(std::vector<TListColumn> columns) {
    beginResetModel();
    columns_ = std::move(columns);
    endResetModel();
}

std::vector<TListItem> TListModel::Items() const {
    std::vector<TListItem> items;
    items.reserve(rows_.Count());
    for (const std::uint32_t row : rows_.Order())
        items.push_back(rows_.Item(row));
    return items;
}

void TListModel::Add(const TListItem& item) {
    // Kept keys cover the rows that were there when they were read, so any change of the rows
    // drops them.
    sortKeys_.clear();
    // A batch has already begun a model reset, which covers the new row; insert signals must not
    // be sent inside it.
    if (Updating()) {
        rows_.Add(item);
        return;
    }
    const int row = Count();
    beginInsertRows(QModelIndex(), row, row);
    rows_.Add(item);
    endInsertRows();
}

void TListModel::Clear() {
    sortKeys_.clear();
    if (Updating()) {
        rows_.Clear();
        return;
    }
    beginResetModel();
    rows_.Clear();
    endResetModel();
}

void TListModel::BeginUpdate() {
    // Only the outermost begin gets past this line, so a nested one cannot overwrite the
    // remembered sorting mode with "off".
    if (updateDepth_++ > 0)
        return;
    savedAutoSort_ = autoSort_;
    autoSort_ = false;
    beginResetModel();
    inReset_ = true;
}

void TListModel::EndUpdate() {
    // An end without a begin is ignored, and inner ends only count down.
    if (updateDepth_ == 0 || --updateDepth_ > 0)
        return;
    // Still inside the reset: the sort needs no signals of its own.
    if (savedAutoSort_ && !autoSort_) {
        autoSort_ = true;
        CustomSort();
    }
    // The mode from before the batch returns, whatever was set during it.
    autoSort_ = savedAutoSort_;
    // Cleared before the reset ends, because a slot called by endResetModel may sort, and that
    // sort needs its layout signals.
    inReset_ = false;
    endResetModel();
}

void TListModel::SetAutoSort(bool on) {
    if (on == autoSort_)
        return;
    autoSort_ = on;
    if (on)
        CustomSort();
}

void TListModel::SetSortOrder(int column, bool descending) {
    sortColumn_ = column;
    sortDescending_ = descending;
}

void TListModel::CustomSort() {
    if (rows_.Count() < 2)
        return;
    // Each cell is read once into a key, kept for the next click on the column until the
    // rows change; the order is stable and has every row, also where the comparison is not
    // transitive.
    const int year = CurrentLocalYear();
    // The shift by one gives the unsorted state a slot of its own: column -1 uses slot 0 and
    // column 3 uses slot 4.
    const auto slot = static_cast<std::size_t>(sortColumn_ + 1); // -1 ties every row
    if (sortKeys_.size() <= slot)
        sortKeys_.resize(slot + 1);
    TKeptSort& kept = sortKeys_[slot];
    // Keys read under other regional formats or in another year could order the cells differently,
    // so either change makes them anew.
    if (!kept.Sort || kept.Year != year || !(kept.Formats == RegionalFormats)) {
        const int column = sortColumn_;
        kept.Sort = std::make_unique<TColumnSort>(
            rows_.Count(),
            [this, column](std::size_t row) {
                if (column < 0)
                    return TSortCell{{}, nullptr, true};
                const auto r = static_cast<std::uint32_t>(row);
                return TSortCell{rows_.Text(r, column), rows_.Written(r, column), false};
            },
            RegionalFormats, year);
        kept.Formats = RegionalFormats;
        kept.Year = year;
    }
    // The sort works on a copy. The model must keep its old order until layoutAboutToBeChanged has
    // gone out, since views may still read it while handling that signal.
    std::vector<std::uint32_t> order = rows_.Order();
    kept.Sort->Sort(order, sortDescending_);

    const bool signal = !inReset_;
    if (signal)
        emit layoutAboutToBeChanged();
    // SetOrder replaces the old order, which is needed below to find the row each persistent index
    // stood on.
    const std::vector<std::uint32_t> shownBefore =
        signal ? rows_.Order() : std::vector<std::uint32_t>();
    rows_.SetOrder(std::move(order));
    if (signal) {
        // Keep the selection and the current row on the rows they were on.
        const QModelIndexList before = persistentIndexList();
        if (!before.isEmpty()) {
            // This inverts the new order: it gives the shown position for each row number. With
            // rows shown as 0, 1, 2 before and 2, 0, 1 now, shownAt becomes 1, 2, 0, so an index
            // at position 0 (row 0) moves to position 1.
            std::vector<int> shownAt(shownBefore.size());
            const std::vector<std::uint32_t>& shown = rows_.Order();
            for (std::size_t to = 0; to < shown.size(); ++to)
                shownAt[shown[to]] = static_cast<int>(to);
            QModelIndexList after;
            after.reserve(before.size());
            for (const QModelIndex& index : before)
                after.append(
                    index.isValid()
                        ? this->index(shownAt[shownBefore[static_cast<std::size_t>(index.row())]],
                                      index.column())
                        : QModelIndex());
            // The two lists are matched by position, which is why an invalid index also gets an
            // entry in the second.
            changePersistentIndexList(before, after);
        }
        emit layoutChanged();
    }
    emit Sorted();
}

int TListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children; the table is flat.
    return parent.isValid() ? 0 : Count();
}

int TListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= Count() || index.column() >= columnCount())
        return {};
    // The text is made here, when a cell is painted; only the shown rows are.
    const std::uint32_t row = rows_.Shown(static_cast<std::size_t>(index.row()));
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        return SystemText(rows_.Text(row, column));
    case Qt::DecorationRole: {
        const int image = rows_.Image(row);
        // An image number outside Images, negative ones included, shows no icon.
        if (column == 0 && image >= 0 && static_cast<std::size_t>(image) < Images.size())
            return Images[static_cast<std::size_t>(image)];
        return {};
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(columns_[static_cast<std::size_t>(column)].Alignment |
                                   Qt::AlignVCenter);
    // The callbacks get the shown position, not the row's own number used for the text and image
    // above.
    case Qt::BackgroundRole:
        if (column == 0 && OnCustomDrawItem)
            return OnCustomDrawItem(index.row());
        if (column > 0 && OnCustomDrawSubItem)
            return OnCustomDrawSubItem(index.row(), column);
        return {};
    default:
        return {};
    }
}

QVariant TListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return {};
    const TListColumn& column = columns_[static_cast<std::size_t>(section)];
    if (role == Qt::DisplayRole)
        return column.Caption;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(column.Alignment | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags TListModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // The last flag tells views that they need not ask a row for children.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void TListDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (option->state & QStyle::State_MouseOver)
        option->font.setUnderline(true);
    // Only the painted state changes: the selection itself stays and shows again when the view
    // regains the focus.
    const auto* view = qobject_cast<const QAbstractItemView*>(option->widget);
    if (view && !view->hasFocus())
        option->state &= ~QStyle::State_Selected;
}

TListView::TListView(QWidget* parent) : QTreeView(parent) {
    setItemDelegate(new TListDelegate(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Lets the view measure one row for all of them instead of asking each, which counts in a long
    // table.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Otherwise the view would call the model's own sort on a header click; here the click goes
    // out as ColumnClick.
    setSortingEnabled(false);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, moves arrive only while a button is held, and TrackPointer could not
    // follow the pointer.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    header()->setSectionsMovable(false);
    header()->setSectionsClickable(true);
    header()->setStretchLastSection(false);
    header()->setHighlightSections(false);
    header()->setMinimumSectionSize(0);
    connect(header(), &QHeaderView::sectionClicked, this, &TListView::ColumnClick);
    header()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header(), &QHeaderView::customContextMenuRequested, this, &TListView::ShowColumnMenu);
}

void TListView::SetModel(TListModel* model) {
    model_ = model;
    // The header has sections to resize only once the view has the model, so the widths come after
    // it.
    setModel(model);
    ApplyColumnWidths();
}

void TListView::ApplyColumnWidths() {
    if (!model_)
        return;
    const auto columns = static_cast<int>(model_->Columns().size());
    for (int i = 0; i < columns; ++i)
        header()->resizeSection(i, FittingWidth(i));
}

// Needs a model and a column in range. A design width of 50 at 144 dpi gives 75; a caption that
// needs 90 raises it to 90.
int TListView::FittingWidth(int column) const {
    const TListColumn& c = model_->Columns()[static_cast<std::size_t>(column)];
    // The design widths were made for a narrow font; a wider one must not cut the caption
    // or the longest date of the column.
    int width = ScaledPixels(this, c.Width);
    if (!c.Caption.isEmpty())
        width = std::max(width, header()->sectionSizeHint(column));
    if (!c.WidestText.isEmpty())
        width = std::max(width, TextWidth(c.WidestText));
    return width;
}

int TListView::TextWidth(const QString& text) const {
    // The item delegate keeps this margin on each side of a cell's text.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    // With a margin of 3, a text 40 pixels wide needs 40 + 6 + 1 = 47. An empty text gives the 7
    // alone, which WidestCell uses as the fixed part.
    return fontMetrics().horizontalAdvance(text) + 2 * margin + 1;
}

bool TListView::HasCaption(int column) const {
    return !model_->Columns()[static_cast<std::size_t>(column)].Caption.isEmpty();
}

void TListView::SetShownColumns(const std::vector<int>& columns) {
    if (!model_)
        return;
    const auto count = static_cast<int>(model_->Columns().size());
    std::vector<bool> listed(static_cast<std::size_t>(count), false);
    bool captioned = false;
    // This first pass only marks the columns, ignoring numbers out of range, because whether to
    // fall back to showing all must be known before any is hidden.
    for (const int column : columns)
        if (column >= 0 && column < count) {
            listed[static_cast<std::size_t>(column)] = true;
            captioned = captioned || HasCaption(column);
        }
    if (!captioned)
        listed.assign(listed.size(), true);
    // The listed columns take the first places in their order, the others follow hidden.
    QHeaderView* h = header();
    int place = 0;
    std::vector<bool> placed(listed.size(), false);
    for (const int column : columns) {
        if (column < 0 || column >= count || placed[static_cast<std::size_t>(column)] ||
            !listed[static_cast<std::size_t>(column)])
            continue;
        placed[static_cast<std::size_t>(column)] = true;
        // Places before this one are settled, and a move to it shifts only later sections. For the
        // list 2, 0 of three columns the header goes from 0, 1, 2 to 2, 0, 1, and column 1 is then
        // hidden in the last place. A repeated column keeps its first place.
        h->moveSection(h->visualIndex(column), place++);
    }
    for (int column = 0; column < count; ++column) {
        if (!placed[static_cast<std::size_t>(column)])
            h->moveSection(h->visualIndex(column), place++);
        h->setSectionHidden(column, !listed[static_cast<std::size_t>(column)]);
    }
}

std::vector<int> TListView::ShownColumns() const {
    std::vector<int> shown;
    const QHeaderView* h = header();
    // Walks the places on screen, not the column numbers, so the result can be given back to
    // SetShownColumns.
    for (int place = 0; place < h->count(); ++place) {
        const int column = h->logicalIndex(place);
        if (!h->isSectionHidden(column))
            shown.push_back(column);
    }
    return shown;
}

void TListView::SetColumnShown(int column, bool shown) {
    if (!model_ || column < 0 || column >= static_cast<int>(model_->Columns().size()) ||
        header()->isSectionHidden(column) == !shown)
        return;
    if (!shown) {
        const std::vector<int> columns = ShownColumns();
        const auto captioned =
            std::count_if(columns.begin(), columns.end(), [this](int c) { return HasCaption(c); });
        if (HasCaption(column) && captioned <= 1)
            return;
    }
    header()->setSectionHidden(column, !shown);
    // FitColumn skips hidden columns, so this one may have missed earlier fits; it must be shown
    // before it can be measured.
    if (shown)
        FitColumn(column);
}

void TListView::ShowColumnMenu(const QPoint& pos) {
    if (!model_)
        return;
    // A menu of its own each time, gone once closed: it shows the columns as they are now.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const std::vector<int> shown = ShownColumns();
    const auto captioned =
        std::count_if(shown.begin(), shown.end(), [this](int c) { return HasCaption(c); });
    const auto count = static_cast<int>(model_->Columns().size());
    for (int column = 0; column < count; ++column) {
        if (!HasCaption(column))
            continue;
        QAction* action =
            menu->addAction(model_->Columns()[static_cast<std::size_t>(column)].Caption);
        action->setCheckable(true);
        const bool isShown = !header()->isSectionHidden(column);
        // Set before the signal is connected, so building the menu does not switch columns.
        action->setChecked(isShown);
        // The table keeps at least one column with a caption.
        action->setEnabled(!isShown || captioned > 1);
        connect(action, &QAction::toggled, this,
                [this, column](bool on) { SetColumnShown(column, on); });
    }
    // The pointer is a QPointer and turns null by itself when the closed menu is deleted.
    columnMenu_ = menu;
    menu->popup(header()->viewport()->mapToGlobal(pos));
}

int TListView::WidestCell(int column, int from, int to, int floor) const {
    const TTableRows& rows = model_->Rows();
    // No text is wider than its bytes times the widest character: most cells are measured
    // by that alone.
    const int widestCharacter = std::max(1, fontMetrics().maxWidth());
    const int margins = TextWidth(QString());
    int widest = floor;
    for (int position = from; position < to; ++position) {
        const std::string_view text =
            rows.Text(rows.Shown(static_cast<std::size_t>(position)), column);
        // With a widest character of 20, margins of 7 and 150 reached so far, 7 bytes need at most
        // 147 and are skipped, while 8 could need 167 and are measured. The product is taken in
        // long long because a long text could overflow an int.
        if (text.empty() ||
            static_cast<long long>(text.size()) * widestCharacter + margins <= widest)
            continue;
        widest = std::max(widest, TextWidth(SystemText(text)));
    }
    return widest;
}

void TListView::FitColumn(int column) {
    if (!model_ || header()->isSectionHidden(column) || !HasCaption(column))
        return;
    const int width = header()->sectionSize(column);
    // The present width is the floor, so cells that already fit return it unchanged and most are
    // never decoded.
    const int needed = WidestCell(column, 0, std::min(model_->Count(), FitRows), width);
    if (needed <= width)
        return;
    // Half the window at most, so one long text leaves room for the rest; a column never
    // gets narrower than it was made.
    const int most = std::max(FittingWidth(column), window()->width() / 2);
    // With a window of 1000 and a fitting width of 120, a column of 100 that needs 700 becomes
    // 500. One the user had dragged to 600 stays at 600, because the present width wins over the
    // limit.
    header()->resizeSection(column, std::max(width, std::min(needed, most)));
}

void TListView::FitColumnsToRows() {
    if (!model_)
        return;
    const auto count = static_cast<int>(model_->Columns().size());
    for (int column = 0; column < count; ++column)
        FitColumn(column);
}

int TListView::sizeHintForColumn(int column) const {
    if (!model_ || column < 0 || column >= static_cast<int>(model_->Columns().size()) ||
        !HasCaption(column))
        return QTreeView::sizeHintForColumn(column);
    const int rows = model_->Count();
    int widest = WidestCell(column, 0, std::min(rows, FitRows), 0);
    // The rows in view, wherever the table is scrolled to.
    const QModelIndex top = indexAt(QPoint(0, 0));
    // When the view starts within the first FitRows rows, the measurement above is used alone.
    if (top.isValid() && top.row() >= FitRows) {
        const QModelIndex bottom = indexAt(QPoint(0, viewport()->height() - 1));
        // No row lies at the bottom edge when the table ends above it; the last row is then taken.
        const int last = bottom.isValid() ? bottom.row() : rows - 1;
        // The earlier result goes in as the floor, so the larger of both ranges comes out.
        widest = WidestCell(column, top.row(), std::min(rows, last + 1), widest);
    }
    return widest;
}

void TListView::TrackPointer(const QPoint& pos) {
    const bool onRow = indexAt(pos).isValid();
    const Qt::CursorShape shape = onRow ? Qt::PointingHandCursor : Qt::ArrowCursor;
    // Moves come in quick succession; the cursor is set only when its shape has to change.
    if (viewport()->cursor().shape() != shape)
        viewport()->setCursor(shape);
}

void TListView::mouseMoveEvent(QMouseEvent* event) {
    TrackPointer(event->position().toPoint());
    QTreeView::mouseMoveEvent(event);
}

void TListView::leaveEvent(QEvent* event) {
    // Drops the hand that may have been set over a row; the next move over the table sets the
    // shape again.
    viewport()->unsetCursor();
    QTreeView::leaveEvent(event);
}

} // namespace quendry
