#pragma once
// The account table for Qt's views: a thin adapter over the core's table model (rows, sort,
// filter, shown order), adding the columns' captions and alignment, the rows' images and
// the backgrounds asked at paint time.

#include "accounts/table/TableModel.h"
#include "support/TableRows.h"
#include "support/Tovrek_CtrlRtns.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QString>

#include <functional>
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

class TListModel : public QAbstractTableModel, private ITableModelView {
    Q_OBJECT

  public:
    explicit TListModel(QObject* parent = nullptr);
    ~TListModel() override;

    // The model this adapts, for what Qt adds nothing to.
    TTableModel& Core() { return table_; }
    const TTableModel& Core() const { return table_; }

    void SetColumns(std::vector<TListColumn> columns);
    const std::vector<TListColumn>& Columns() const { return columns_; }

    // The rows shown (those the filter lets through).
    int Count() const { return static_cast<int>(table_.RowCount()); }
    TListItem Item(int row) const { return table_.Item(static_cast<std::size_t>(row)); }
    std::vector<TListItem> Items() const { return table_.Items(); }
    // Every row in the sorted order, as held.
    const TTableRows& Rows() const { return table_.Rows(); }
    void Add(const TListItem& item) { table_.Add(item); }
    void SetRows(TTableRows rows) { table_.SetRows(std::move(rows)); }
    void Reserve(std::size_t rows, std::size_t cells, std::size_t values) {
        table_.Reserve(rows, cells, values);
    }
    void Clear() { table_.Clear(); }
    void ForgetSortKeys() { table_.ForgetSortKeys(); }
    void BeginUpdate() { table_.BeginUpdate(); }
    void EndUpdate() { table_.EndUpdate(); }
    bool Updating() const { return table_.Updating(); }
    bool AutoSort() const { return table_.AutoSort(); }
    void SetAutoSort(bool on) { table_.SetAutoSort(on); }
    int SortColumn() const { return table_.SortColumn(); }
    bool SortDescending() const { return table_.SortDescending(); }
    void SetSortOrder(int column, bool descending) { table_.SetSortOrder(column, descending); }
    void CustomSort() { table_.CustomSort(); }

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
    void ResetBegins() override { beginResetModel(); }
    void ResetEnds() override { endResetModel(); }
    void RowInserting(std::size_t position) override;
    void RowInserted() override { endInsertRows(); }
    // Rows move, columns do not: the selection keeps one index a row, the header none.
    void OrderChanging() override {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    void OrderChanged(const std::vector<std::uint32_t>& before) override;
    void RowsSorted() override { emit Sorted(); }

    TTableModel table_;
    std::vector<TListColumn> columns_;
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

} // namespace quendry
