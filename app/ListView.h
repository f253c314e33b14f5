#pragma once
// The account table's widget layer: a report-style list of rows (caption, sub-item
// texts, image index) with batch updates, an automatic-sorting mode, the sort state and
// the whole-table sort by it, and background callbacks asked at paint time.

#include "support/TableRows.h"
#include "support/TableSort.h"
#include "support/Tovrek_CtrlRtns.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace quendry {

struct TListColumn {
    QString Caption;
    int Width = 50; // pixels at 96 dpi
    Qt::Alignment Alignment = Qt::AlignLeft;
    // The widest text the column's cells hold, which its width must show whole; empty
    // when the cells are free text.
    QString WidestText;
};

// A text of the system (account names, comments, the locale's month names) decoded with the
// character set of the user's locale, as the rest of the desktop reads it. An ASCII locale
// (C, POSIX) reads UTF-8: ASCII is part of it, and bytes above 127 are no ASCII anyway.
QString SystemText(std::string_view bytes);

class TListModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    explicit TListModel(QObject* parent = nullptr);

    void SetColumns(std::vector<TListColumn> columns);
    const std::vector<TListColumn>& Columns() const { return columns_; }

    int Count() const { return static_cast<int>(rows_.Count()); }
    // Rows are held compactly (TTableRows); these make a shown row, or every row in the
    // shown order, a TListItem again.
    TListItem Item(int row) const { return rows_.Item(rows_.Shown(static_cast<std::size_t>(row))); }
    std::vector<TListItem> Items() const;
    // The rows in their shown order, as held.
    const TTableRows& Rows() const { return rows_; }
    // A new row always goes after the last one; adding never sorts.
    void Add(const TListItem& item);
    // Room for rows more rows of about cells texts and values values each (TTableRows).
    void Reserve(std::size_t rows, std::size_t cells, std::size_t values) {
        rows_.Reserve(rows, cells, values);
    }
    void Clear();
    // Drops the sort keys kept from earlier clicks (the collation may have changed).
    void ForgetSortKeys() { sortKeys_.clear(); }

    // Batches nest. The first begin remembers the sorting mode and switches it off; the
    // last end switches it back, which sorts when it was on. Views refresh once per batch.
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return updateDepth_ > 0; }

    // Switching from off to on sorts every row; nothing else does.
    bool AutoSort() const { return autoSort_; }
    void SetAutoSort(bool on);

    // The column the rows sort by (-1 before the first header click) and whether the order
    // is reversed. Setting them sorts nothing.
    int SortColumn() const { return sortColumn_; }
    bool SortDescending() const { return sortDescending_; }
    void SetSortOrder(int column, bool descending);

    // Sorts every row now by the sort column (SortedRowOrder, with the program-wide
    // regional formats and the local clock's year); a negative column ties every row.
    void CustomSort();

    // Background of column 0 of a row, and of every other cell. Asked at paint time.
    std::function<QColor(int row)> OnCustomDrawItem;
    std::function<QColor(int row, int subItem)> OnCustomDrawSubItem;

    std::vector<QIcon> Images;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  signals:
    // The rows were put in a new order (also inside a batch, where no layout signal goes).
    void Sorted();

  private:
    TTableRows rows_;
    // The keys of each column sorted since the rows last changed, with the formats and year
    // they were read with.
    struct TKeptSort {
        std::unique_ptr<TColumnSort> Sort;
        TRegionalFormats Formats;
        int Year = 0;
    };
    std::vector<TKeptSort> sortKeys_;
    std::vector<TListColumn> columns_;
    int sortColumn_ = -1;
    bool sortDescending_ = false;
    int updateDepth_ = 0;
    bool autoSort_ = false;
    bool savedAutoSort_ = false;
    bool inReset_ = false; // between the begin and end of a batch's model reset
};

// Ends a batch also when an error leaves the block, so the view never stays frozen.
class TListBatch {
  public:
    explicit TListBatch(TListModel& model) : model_(model) { model_.BeginUpdate(); }
    ~TListBatch() { model_.EndUpdate(); }
    TListBatch(const TListBatch&) = delete;
    TListBatch& operator=(const TListBatch&) = delete;

  private:
    TListModel& model_;
};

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
