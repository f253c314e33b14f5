#include "app/ListView.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <string>
#include <utility>

namespace quendry {

// Adding 0.5 before the cast rounds to the nearest pixel: 50 at 120 dpi is 62.5 and gives 63.
// Without a widget the value stays as it is.
int ScaledPixels(const QWidget* widget, int pixels) {
    const double dpi = widget ? widget->logicalDpiY() : 96.0;
    return static_cast<int>(pixels * dpi / 96.0 + 0.5);
}

void TListDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    const auto* view = qobject_cast<const QAbstractItemView*>(option->widget);
    if (view && !view->hasFocus())
        option->state &= ~QStyle::State_Selected;
}

namespace {

// The look both views of the table share.
void SetUpTableView(QTreeView& view) {
    view.setItemDelegate(new TListDelegate(&view));
    view.setRootIsDecorated(false);
    view.setItemsExpandable(false);
    view.setUniformRowHeights(true);
    view.setAllColumnsShowFocus(true);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::ExtendedSelection);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setSortingEnabled(false);
    view.setFrameShape(QFrame::NoFrame);
    view.setMouseTracking(true);
    view.viewport()->setAttribute(Qt::WA_Hover);
    QHeaderView* header = view.header();
    header->setSectionsMovable(false);
    header->setSectionsClickable(true);
    header->setStretchLastSection(false);
    header->setHighlightSections(false);
    header->setMinimumSectionSize(0);
    // Qt's arrow on the sorted column; the model's sort sets it.
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
}

// Tells whether the user is dragging a divider of the header: between a press and a
// release of its mouse button.
class THeaderDrag : public QObject {
  public:
    THeaderDrag(QObject* parent, bool& dragging) : QObject(parent), dragging_(dragging) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress)
            dragging_ = true;
        else if (event->type() == QEvent::MouseButtonRelease)
            dragging_ = false;
        return QObject::eventFilter(watched, event);
    }

  private:
    bool& dragging_;
};

} // namespace

void TFlatTableView::setModel(QAbstractItemModel* model) {
    if (model == this->model())
        return;
    disconnect(sortBegins_);
    disconnect(sortEnds_);
    QTreeView::setModel(model);
    sortedRows_ = -1;
    if (!model)
        return;
    const auto isSort = [](const QList<QPersistentModelIndex>& parents,
                           QAbstractItemModel::LayoutChangeHint hint) {
        return hint == QAbstractItemModel::VerticalSortHint && parents.isEmpty();
    };
    sortBegins_ = connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this,
                          [this, isSort](const QList<QPersistentModelIndex>& parents,
                                         QAbstractItemModel::LayoutChangeHint hint) {
                              sortedRows_ = -1;
                              if (!isSort(parents, hint))
                                  return;
                              // A layout asked for before the sort is made now, as it would have
                              // been.
                              executeDelayedItemsLayout();
                              sortedRows_ = this->model()->rowCount();
                          });
    // After the view's own handler, which has asked for a layout of every row by now.
    sortEnds_ =
        connect(model, &QAbstractItemModel::layoutChanged, this,
                [this, isSort](const QList<QPersistentModelIndex>& parents,
                               QAbstractItemModel::LayoutChangeHint hint) {
                    const int before = std::exchange(sortedRows_, -1);
                    if (before < 0 || !isSort(parents, hint) || this->model()->rowCount() != before)
                        return;
                    skipLayout_ = true;
                    executeDelayedItemsLayout();
                    skipLayout_ = false;
                });
}

void TFlatTableView::doItemsLayout() {
    if (skipLayout_) {
        viewport()->update();
        return;
    }
    QTreeView::doItemsLayout();
}

TListView::TListView(QWidget* parent) : TFlatTableView(parent) {
    SetUpTableView(*this);
    connect(header(), &QHeaderView::sectionClicked, this, &TListView::ColumnClick);
    connect(header(), &QHeaderView::customContextMenuRequested, this, &TListView::ShowColumnMenu);
    header()->viewport()->installEventFilter(new THeaderDrag(this, dragging_));
    connect(header(), &QHeaderView::sectionResized, this, [this](int column, int, int) {
        if (dragging_ && column >= 0 && static_cast<std::size_t>(column) < userSized_.size())
            userSized_[static_cast<std::size_t>(column)] = true;
        UpdateFrozenView();
    });

    frozen_ = new TFlatTableView(this);
    SetUpTableView(*frozen_);
    // It shows the table's focus and gives it the focus when clicked.
    frozen_->setFocusProxy(this);
    frozen_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frozen_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frozen_->hide();
    connect(frozen_->header(), &QHeaderView::sectionClicked, this, &TListView::ColumnClick);
    connect(frozen_->header(), &QHeaderView::customContextMenuRequested, this,
            [this](const QPoint& pos) { ShowColumnMenu(pos); });
    connect(frozen_, &QAbstractItemView::activated, this, &QAbstractItemView::activated);
    connect(frozen_->verticalScrollBar(), &QScrollBar::valueChanged, verticalScrollBar(),
            &QScrollBar::setValue);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, frozen_->verticalScrollBar(),
            &QScrollBar::setValue);
}

void TListView::SetModel(TListModel* model) {
    model_ = model;
    setModel(model);
    userSized_.assign(model ? model->Columns().size() : 0, false);
    if (model)
        connect(model, &TListModel::Sorted, this, [this] {
            const Qt::SortOrder order =
                model_->SortDescending() ? Qt::DescendingOrder : Qt::AscendingOrder;
            header()->setSortIndicator(model_->SortColumn(), order);
            frozen_->header()->setSortIndicator(model_->SortColumn(), order);
        });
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
    UpdateFrozenView();
    emit ColumnsShown();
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
    if (shown) {
        FitColumn(column);
        ScrollColumnIntoView(column);
    }
    UpdateFrozenView();
    emit ColumnsShown();
}

void TListView::ScrollColumnIntoView(int column) {
    if (!model_ || header()->isSectionHidden(column))
        return;
    // The scroll bar's range follows the columns only once the geometry is updated.
    updateGeometries();
    const int left = header()->sectionPosition(column);
    const int right = left + header()->sectionSize(column);
    QScrollBar* bar = horizontalScrollBar();
    const int room = viewport()->width();
    int value = bar->value();
    if (right > value + room)
        value = right - room;
    // Once scrolled, the frozen columns cover the table's left.
    const int covered = value > 0 ? FrozenWidth() : 0;
    if (left < value + covered)
        value = std::max(0, left - covered);
    bar->setValue(value);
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
    if (AddToColumnMenu) {
        menu->addSeparator();
        AddToColumnMenu(*menu);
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
    const bool user = userSized_[static_cast<std::size_t>(column)];
    const int rows = std::min(model_->Count(), FitRows);
    // Half the window at most, so one long text leaves room for the rest; a column never
    // gets narrower than it was made.
    const int fitting = FittingWidth(column);
    const int most = std::max(fitting, window()->width() / 2);
    if (user) {
        // What the user made wide stays so.
        const int needed = WidestCell(column, 0, rows, width);
        if (needed > width)
            header()->resizeSection(column, std::max(width, std::min(needed, most)));
        return;
    }
    const int needed = WidestCell(column, 0, rows, 0);
    int target = std::max(fitting, std::min(needed, most));
    // A narrower window caps only what grows: a column keeps room its cells still need.
    if (target < width && needed >= width)
        target = width;
    if (target != width)
        header()->resizeSection(column, target);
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

std::vector<std::vector<QString>> TListView::SelectedCells() const {
    std::vector<std::vector<QString>> cells;
    if (!model_ || !selectionModel())
        return cells;
    std::vector<int> columns;
    for (const int column : ShownColumns())
        if (HasCaption(column))
            columns.push_back(column);
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    cells.reserve(rows.size() + 1);
    cells.emplace_back();
    for (const int column : columns)
        cells.back().push_back(model_->Columns()[static_cast<std::size_t>(column)].Caption);
    for (const int row : rows) {
        cells.emplace_back();
        for (const int column : columns)
            cells.back().push_back(model_->data(model_->index(row, column)).toString());
    }
    return cells;
}

QString TListView::SelectedText() const {
    // No cell holds a tab or a line break, so none needs quoting.
    QString text;
    for (const std::vector<QString>& line : SelectedCells()) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (i > 0)
                text += u'\t';
            text += line[i];
        }
        text += u'\n';
    }
    return text;
}

QString TListView::SelectedHtml() const {
    QString html = QStringLiteral("<table>\n");
    bool first = true;
    for (const std::vector<QString>& line : SelectedCells()) {
        html += QStringLiteral("<tr>");
        for (const QString& cell : line)
            html += (first ? QStringLiteral("<th>") : QStringLiteral("<td>")) +
                    cell.toHtmlEscaped() +
                    (first ? QStringLiteral("</th>") : QStringLiteral("</td>"));
        html += QStringLiteral("</tr>\n");
        first = false;
    }
    return html + QStringLiteral("</table>\n");
}

void TListView::CopySelection() const {
    if (!selectionModel() || !selectionModel()->hasSelection())
        return;
    auto data = std::make_unique<QMimeData>();
    data->setText(SelectedText());
    data->setHtml(SelectedHtml());
    QApplication::clipboard()->setMimeData(data.release());
}

QString TListView::CutText(const QPoint& pos) const {
    const QModelIndex index = indexAt(pos);
    if (!model_ || !index.isValid())
        return {};
    const QString text = model_->data(index).toString();
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    if (text.isEmpty() ||
        fontMetrics().horizontalAdvance(text) <= visualRect(index).width() - 2 * margin)
        return {};
    return text;
}

void TListView::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        CopySelection();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

bool TListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QString text = CutText(help->pos());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, viewport(),
                               visualRect(indexAt(help->pos())));
        return true;
    }
    return QTreeView::viewportEvent(event);
}

int TListView::FrozenWidth() const {
    int width = 0;
    for (const int column : ShownColumns()) {
        width += header()->sectionSize(column);
        if (HasCaption(column))
            break;
    }
    return width;
}

void TListView::UpdateFrozenView() {
    if (!model_ || !frozen_)
        return;
    const std::vector<int> shown = ShownColumns();
    const int width = FrozenWidth();
    // Not scrolled, the table shows the same itself; a table no wider than its frozen
    // columns has nothing to keep in place.
    if (horizontalScrollBar()->value() == 0 || width >= viewport()->width() || shown.empty()) {
        // Without the model while hidden: a view lays out every row it has, a large
        // table's worth of memory for nothing.
        frozen_->hide();
        if (frozen_->model() == model_)
            frozen_->setModel(nullptr);
        return;
    }
    if (frozen_->model() != model_) {
        frozen_->setModel(model_);
        QItemSelectionModel* own = frozen_->selectionModel();
        frozen_->setSelectionModel(selectionModel());
        if (own != selectionModel())
            own->deleteLater();
        frozen_->header()->setSortIndicator(header()->sortIndicatorSection(),
                                            header()->sortIndicatorOrder());
    }
    QHeaderView* mine = frozen_->header();
    std::vector<bool> keep(model_->Columns().size(), false);
    int place = 0;
    for (const int column : shown) {
        keep[static_cast<std::size_t>(column)] = true;
        mine->moveSection(mine->visualIndex(column), place++);
        mine->resizeSection(column, header()->sectionSize(column));
        if (HasCaption(column))
            break;
    }
    for (int column = 0; column < static_cast<int>(keep.size()); ++column)
        mine->setSectionHidden(column, !keep[static_cast<std::size_t>(column)]);
    mine->setFixedHeight(header()->height());
    frozen_->setGeometry(viewport()->x(), header()->y(), width,
                         header()->height() + viewport()->height());
    frozen_->verticalScrollBar()->setValue(verticalScrollBar()->value());
    frozen_->show();
    frozen_->raise();
}

void TListView::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    UpdateFrozenView();
}

void TListView::scrollContentsBy(int dx, int dy) {
    QTreeView::scrollContentsBy(dx, dy);
    if (dx != 0)
        UpdateFrozenView();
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
