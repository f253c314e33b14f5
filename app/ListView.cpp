#include "app/ListView.h"

#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>
#include <string>

namespace quendry {

int ScaledPixels(const QWidget* widget, int pixels) {
    const double dpi = widget ? widget->logicalDpiY() : 96.0;
    return static_cast<int>(pixels * dpi / 96.0 + 0.5);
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
    header()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header(), &QHeaderView::customContextMenuRequested, this, &TListView::ShowColumnMenu);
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
    if (!c.WidestText.isEmpty())
        width = std::max(width, TextWidth(c.WidestText));
    return width;
}

int TListView::TextWidth(const QString& text) const {
    // The item delegate keeps this margin on each side of a cell's text.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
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
        action->setChecked(isShown);
        // The table keeps at least one column with a caption.
        action->setEnabled(!isShown || captioned > 1);
        connect(action, &QAction::toggled, this,
                [this, column](bool on) { SetColumnShown(column, on); });
    }
    columnMenu_ = menu;
    menu->popup(header()->viewport()->mapToGlobal(pos));
}

int TListView::WidestCell(int column, int from, int to, int floor) const {
    const TTableModel& rows = model_->Core();
    // No text is wider than its bytes times the widest character: most cells are measured
    // by that alone.
    const int widestCharacter = std::max(1, fontMetrics().maxWidth());
    const int margins = TextWidth(QString());
    int widest = floor;
    for (int position = from; position < to; ++position) {
        const std::string_view text = rows.CellText(static_cast<std::size_t>(position), column);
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
    const int needed = WidestCell(column, 0, std::min(model_->Count(), FitRows), width);
    if (needed <= width)
        return;
    // Half the window at most, so one long text leaves room for the rest; a column never
    // gets narrower than it was made.
    const int most = std::max(FittingWidth(column), window()->width() / 2);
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
    if (top.isValid() && top.row() >= FitRows) {
        const QModelIndex bottom = indexAt(QPoint(0, viewport()->height() - 1));
        const int last = bottom.isValid() ? bottom.row() : rows - 1;
        widest = WidestCell(column, top.row(), std::min(rows, last + 1), widest);
    }
    return widest;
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
