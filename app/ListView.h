#pragma once
// The account table's view: a report-style list over TListModel with the columns' widths,
// the header's menu of columns and the pointer's look.

#include "app/ListModel.h"

#include <QMenu>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace quendry {

// Shows the selection only while the table has the keyboard focus. The row under the
// pointer is not underlined: the table is no list of links.
class TListDelegate : public QStyledItemDelegate {
    Q_OBJECT

  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// A view of a flat table whose rows all have one height. A sort moves rows and keeps
// their count, so the rows it has laid out stay right: it repaints instead of laying out
// every row again.
class TFlatTableView : public QTreeView {
  public:
    using QTreeView::QTreeView;
    void setModel(QAbstractItemModel* model) override;
    void doItemsLayout() override;

  private:
    // The row count when a sort was announced, until it ends; -1 otherwise.
    int sortedRows_ = -1;
    // The layout the sort's end asks for is under way.
    bool skipLayout_ = false;
    QMetaObject::Connection sortBegins_, sortEnds_;
};

class TListView : public TFlatTableView {
    Q_OBJECT

  public:
    explicit TListView(QWidget* parent = nullptr);
    void SetModel(TListModel* model);
    TListModel* Model() const { return model_; }
    // Widths of the model's columns: the design width scaled from 96 dpi, widened where the
    // font in use needs more for the caption or the column's widest text.
    void ApplyColumnWidths();
    int FittingWidth(int column) const;

    // The columns shown, in the order given; every other column is hidden behind them. A
    // list without a column that has a caption shows every column.
    void SetShownColumns(const std::vector<int>& columns);
    // The shown columns in the order they show.
    std::vector<int> ShownColumns() const;
    // Shows or hides one column. The last shown column with a caption stays shown; a
    // column shown is scrolled into view.
    void SetColumnShown(int column, bool shown);
    // Scrolls sideways as little as shows the whole column (or its start, when wider).
    void ScrollColumnIntoView(int column);

    // A right click on the header opens this menu: every column with a caption, checked
    // while shown; choosing one shows or hides it. Null while no menu is open.
    QMenu* ColumnMenu() const { return columnMenu_; }
    // Adds the window's own entries below the columns of that menu each time it opens.
    std::function<void(QMenu& menu)> AddToColumnMenu;

    // Rows measured when the columns fit their cells: enough to see what a table holds,
    // few enough to measure at once in a table of a hundred thousand rows.
    static constexpr int FitRows = 300;
    // Fits each shown column to its cells in the first FitRows rows: wider where they need
    // more room, to at most half the window; narrower where the program widened it for
    // cells it no longer holds, never below its fitting width. A column the user sized
    // by dragging its divider only widens.
    void FitColumnsToRows();

    // The selected rows (by shown position, in the shown order) as tab-separated text and
    // as an HTML table, each with the shown captions first; Ctrl+C puts both on the
    // clipboard.
    QString SelectedText() const;
    QString SelectedHtml() const;
    void CopySelection() const;
    // The whole text of the cell at a point of the viewport when the cell shows it cut,
    // else empty: what its tooltip shows.
    QString CutText(const QPoint& pos) const;

    // The view over the first shown columns (the images and the first with a caption),
    // laid over the table's left while it is scrolled sideways, so the names stay.
    QTreeView* FrozenView() const { return frozen_; }
    // What a column's cells need: the first FitRows rows and those in view. A double click
    // on a divider of the header sizes the column by this (and its caption).
    int sizeHintForColumn(int column) const override;

  signals:
    void ColumnClick(int column);
    // A column was shown or hidden, or the shown columns set.
    void ColumnsShown();

  protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

  private:
    void TrackPointer(const QPoint& pos);
    void ShowColumnMenu(const QPoint& pos);
    // The width a cell's text needs, with the delegate's margins.
    int TextWidth(const QString& text) const;
    // The width the widest cell of a column at the shown positions [from, to) needs, or
    // floor when none needs more.
    int WidestCell(int column, int from, int to, int floor) const;
    void FitColumn(int column);
    bool HasCaption(int column) const;
    // The shown columns' cells of the selected rows, the captions first.
    std::vector<std::vector<QString>> SelectedCells() const;
    // The frozen view's columns, width and place follow the table's.
    void UpdateFrozenView();
    int FrozenWidth() const;
    TListModel* model_ = nullptr;
    QPointer<QMenu> columnMenu_;
    TFlatTableView* frozen_ = nullptr;
    // Columns whose divider the user dragged: they keep the width they were given.
    std::vector<bool> userSized_;
    bool dragging_ = false; // a mouse button is down on the header
};

// Pixels at 96 dpi scaled to the widget's screen.
int ScaledPixels(const QWidget* widget, int pixels);

} // namespace quendry
