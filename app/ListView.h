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

// Underlines the row under the pointer and shows the selection only while the table has
// the keyboard focus.
class TListDelegate : public QStyledItemDelegate {
    Q_OBJECT

  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

class TListView : public QTreeView {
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
    // Shows or hides one column. The last shown column with a caption stays shown.
    void SetColumnShown(int column, bool shown);

    // A right click on the header opens this menu: every column with a caption, checked
    // while shown; choosing one shows or hides it. Null while no menu is open.
    QMenu* ColumnMenu() const { return columnMenu_; }

    // Rows measured when the columns fit their cells: enough to see what a table holds,
    // few enough to measure at once in a table of a hundred thousand rows.
    static constexpr int FitRows = 300;
    // Widens each shown column whose cells in the first FitRows rows need more room than it
    // has, to at most half the window but never below its fitting width; none narrows.
    void FitColumnsToRows();
    // What a column's cells need: the first FitRows rows and those in view. A double click
    // on a divider of the header sizes the column by this (and its caption).
    int sizeHintForColumn(int column) const override;

  signals:
    void ColumnClick(int column);

  protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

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
    TListModel* model_ = nullptr;
    QPointer<QMenu> columnMenu_;
};

// Pixels at 96 dpi scaled to the widget's screen.
int ScaledPixels(const QWidget* widget, int pixels);

} // namespace quendry
