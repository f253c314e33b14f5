#include "app/ListView.h"

#include "support/RegionalFormats.h"
#include "support/TableSort.h"
#include "support/Tovrek_StrUtils.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QStringDecoder>

#include <algorithm>
#include <optional>
#include <string>

namespace quendry {

int ScaledPixels(const QWidget* widget, int pixels) {
    const double dpi = widget ? widget->logicalDpiY() : 96.0;
    return static_cast<int>(pixels * dpi / 96.0 + 0.5);
}

namespace {

bool IsAscii(const std::string& charset) {
    return charset.empty() || charset == "ANSI_X3.4-1968" || charset == "ASCII" ||
           charset == "US-ASCII";
}

} // namespace

QString SystemText(std::string_view bytes) {
    // One decoder for as long as the locale keeps its character set; a settings change that
    // switches it makes a new one.
    thread_local std::string charset;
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
    sortKeys_.clear();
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
    if (updateDepth_++ > 0)
        return;
    savedAutoSort_ = autoSort_;
    autoSort_ = false;
    beginResetModel();
    inReset_ = true;
}

void TListModel::EndUpdate() {
    if (updateDepth_ == 0 || --updateDepth_ > 0)
        return;
    // Still inside the reset: the sort needs no signals of its own.
    if (savedAutoSort_ && !autoSort_) {
        autoSort_ = true;
        CustomSort();
    }
    autoSort_ = savedAutoSort_;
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
    const auto slot = static_cast<std::size_t>(sortColumn_ + 1); // -1 ties every row
    if (sortKeys_.size() <= slot)
        sortKeys_.resize(slot + 1);
    TKeptSort& kept = sortKeys_[slot];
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
    std::vector<std::uint32_t> order = rows_.Order();
    kept.Sort->Sort(order, sortDescending_);

    const bool signal = !inReset_;
    if (signal)
        emit layoutAboutToBeChanged();
    const std::vector<std::uint32_t> shownBefore =
        signal ? rows_.Order() : std::vector<std::uint32_t>();
    rows_.SetOrder(std::move(order));
    if (signal) {
        // Keep the selection and the current row on the rows they were on.
        const QModelIndexList before = persistentIndexList();
        if (!before.isEmpty()) {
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
            changePersistentIndexList(before, after);
        }
        emit layoutChanged();
    }
    emit Sorted();
}

int TListModel::rowCount(const QModelIndex& parent) const {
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
        if (column == 0 && image >= 0 && static_cast<std::size_t>(image) < Images.size())
            return Images[static_cast<std::size_t>(image)];
        return {};
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(columns_[static_cast<std::size_t>(column)].Alignment |
                                   Qt::AlignVCenter);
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
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void TListDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (option->state & QStyle::State_MouseOver)
        option->font.setUnderline(true);
    const auto* view = qobject_cast<const QAbstractItemView*>(option->widget);
    if (view && !view->hasFocus())
        option->state &= ~QStyle::State_Selected;
}

TListView::TListView(QWidget* parent) : QTreeView(parent) {
    setItemDelegate(new TListDelegate(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    header()->setSectionsMovable(false);
    header()->setSectionsClickable(true);
    header()->setStretchLastSection(false);
    header()->setHighlightSections(false);
    header()->setMinimumSectionSize(0);
    connect(header(), &QHeaderView::sectionClicked, this, &TListView::ColumnClick);
}

void TListView::SetModel(TListModel* model) {
    model_ = model;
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

int TListView::FittingWidth(int column) const {
    const TListColumn& c = model_->Columns()[static_cast<std::size_t>(column)];
    // The design widths were made for a narrow font; a wider one must not cut the caption
    // or the longest date of the column.
    int width = ScaledPixels(this, c.Width);
    if (!c.Caption.isEmpty())
        width = std::max(width, header()->sectionSizeHint(column));
    if (!c.WidestText.isEmpty()) {
        // The item delegate keeps this margin on each side of a cell's text.
        const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
        width = std::max(width, fontMetrics().horizontalAdvance(c.WidestText) + 2 * margin + 1);
    }
    return width;
}

void TListView::TrackPointer(const QPoint& pos) {
    const bool onRow = indexAt(pos).isValid();
    const Qt::CursorShape shape = onRow ? Qt::PointingHandCursor : Qt::ArrowCursor;
    if (viewport()->cursor().shape() != shape)
        viewport()->setCursor(shape);
}

void TListView::mouseMoveEvent(QMouseEvent* event) {
    TrackPointer(event->position().toPoint());
    QTreeView::mouseMoveEvent(event);
}

void TListView::leaveEvent(QEvent* event) {
    viewport()->unsetCursor();
    QTreeView::leaveEvent(event);
}

} // namespace quendry
