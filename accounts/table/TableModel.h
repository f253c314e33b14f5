#pragma once
// The account table as a window shows it, without a toolkit: the rows, the sort (its
// column and direction, the automatic mode, batches) with the keys kept between clicks,
// the filter and the order the rows show in. A window is a thin view over it: it asks for
// the count and the cell texts by shown position, and hears of changes through
// ITableModelView.

#include "support/RegionalFormats.h"
#include "support/TableRows.h"
#include "support/TableSort.h"
#include "support/TextFilter.h"
#include "support/Tovrek_CtrlRtns.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quendry {

// What a view hears of the model. Positions are shown positions (after the filter).
class ITableModelView {
  public:
    virtual ~ITableModelView() = default;
    // The shown rows are about to change wholesale (a batch, a clear, a new filter), and
    // have: the view forgets what it knew of them.
    virtual void ResetBegins() {}
    virtual void ResetEnds() {}
    // A row is about to show at position, the last one, and does.
    virtual void RowInserting(std::size_t /*position*/) {}
    virtual void RowInserted() {}
    // The shown rows are about to take a new order, and have; before holds the row numbers
    // in the shown order they had. A row may be shown before and not after, or the reverse.
    virtual void OrderChanging() {}
    virtual void OrderChanged(const std::vector<std::uint32_t>& /*before*/) {}
    // The rows were sorted, also inside a batch, where no order change is told.
    virtual void RowsSorted() {}
};

class TTableModel {
  public:
    TTableModel() = default;
    ~TTableModel() { StopPreparing(); }
    TTableModel(const TTableModel&) = delete;
    TTableModel& operator=(const TTableModel&) = delete;

    // The one view told of changes; nullptr for none.
    void SetView(ITableModelView* view) { view_ = view; }

    // The rows the filter lets through, and every row.
    std::size_t RowCount() const { return Shown().size(); }
    std::size_t TotalCount() const { return rows_.Count(); }
    // The row number (as Rows() counts) at a shown position.
    std::uint32_t RowAt(std::size_t position) const { return Shown()[position]; }
    // Row numbers in their shown order.
    const std::vector<std::uint32_t>& Shown() const { return filtered_ ? shown_ : rows_.Order(); }
    // A cell's bytes at a shown position: the caption for column 0, sub-item c - 1 for
    // c >= 1, empty past the row's cells or for a negative column.
    std::string_view CellText(std::size_t position, int column) const;
    int Image(std::size_t position) const { return rows_.Image(RowAt(position)); }
    // A shown row, and every shown row in order, as a TListItem again.
    TListItem Item(std::size_t position) const { return rows_.Item(RowAt(position)); }
    std::vector<TListItem> Items() const;
    // Every row, in the sorted order, filtered or not.
    const TTableRows& Rows() const { return rows_; }

    // A new row always goes after the last one; adding never sorts. It shows when it
    // matches the filter.
    void Add(const TListItem& item);
    // Every row at once, in place of those held, as a batch: the views hear one reset, and
    // the rows sort at its end when the automatic mode is on. The rows are taken over, not
    // copied.
    void SetRows(TTableRows rows);
    // Room for rows more rows of about cells texts and values values each (TTableRows).
    void Reserve(std::size_t rows, std::size_t cells, std::size_t values) {
        ForgetSortKeys();
        rows_.Reserve(rows, cells, values);
    }
    void Clear();
    // Drops the sort keys kept from earlier clicks (the collation may have changed), and
    // stops the making of any (before the locale changes under it).
    void ForgetSortKeys();
    // Makes the sort keys of columns on a thread of its own, for clicks to come: a first
    // click on one of them then sorts without reading a cell. A change of the rows or
    // ForgetSortKeys stops it; a sort by a column it is still making waits for its keys.
    void PrepareSortKeys(const std::vector<int>& columns);
    // Waits until PrepareSortKeys has made its keys.
    void WaitForSortKeys();
    // Fewer rows than this sort fast enough with keys made at the click.
    static constexpr std::size_t kPreparedRows = 16 * 1024;

    // Batches nest. The first begin remembers the sorting mode and switches it off; the
    // last end switches it back, which sorts when it was on. Views hear one reset a batch.
    void BeginUpdate();
    void EndUpdate();
    bool Updating() const { return updateDepth_ > 0; }

    // Switching from off to on sorts every row; nothing else does.
    bool AutoSort() const { return autoSort_; }
    void SetAutoSort(bool on);

    // The column the rows sort by (-1 before the first click) and whether the order is
    // reversed. Setting them sorts nothing.
    int SortColumn() const { return sortColumn_; }
    bool SortDescending() const { return sortDescending_; }
    void SetSortOrder(int column, bool descending);

    // Sorts every row now by the sort column (with the program-wide regional formats and
    // the local clock's year); a negative column ties every row. Stable.
    void CustomSort();
    // A click on a column's header: the same column again reverses the order, another one
    // sorts ascending; every click sorts, and later batches sort again.
    void SortByColumn(int column);

    // Keeps the rows of which a cell of one of columns holds text in any case (TTextFilter);
    // an empty text shows every row. The rows keep their sorted order.
    void SetFilter(std::u32string_view text, std::vector<int> columns);
    // The filter's columns change (a column shown or hidden): the same text over them.
    void SetFilterColumns(std::vector<int> columns);
    const std::u32string& FilterText() const { return filterText_; }
    bool Filtered() const { return filtered_; }
    // Keeps, with the text filter, only the rows whose cell of column is not empty (the
    // accounts with findings); -1 lets every row through again.
    void SetNonEmptyColumn(int column);
    int NonEmptyColumn() const { return nonEmptyColumn_; }

  private:
    bool Matches(std::uint32_t row) const;
    // The cell of column in a row by number, as the sort reads it.
    TCellReader SortCells(int column) const;
    // The kept keys of column for the formats and year, made now when there are none.
    const TColumnSort& SortKeys(int column, const TRegionalFormats& formats, int year);
    void StopPreparing();
    // The filter applied again to every row, with the views told of a reset.
    void Refilter();
    // shown_ from the sorted order and the matches.
    void ShowMatches();
    // The filter asked of every row, then shown_ from the matches.
    void MatchEveryRow();

    TTableRows rows_;
    // The keys of each column sorted since the rows last changed, with the formats and year
    // they were read with.
    struct TKeptSort {
        std::unique_ptr<TColumnSort> Sort;
        TRegionalFormats Formats;
        int Year = 0;
    };
    // Guarded by keysMutex_ while keys are being prepared; the thread only fills slots
    // that exist when it starts.
    std::vector<TKeptSort> sortKeys_;
    // The keys the shown order is sorted by (a ranked column's) and in which direction,
    // or nullptr: a click on the same column again then turns the order round.
    const TColumnSort* sortedBy_ = nullptr;
    bool sortedDescending_ = false;
    int sortColumn_ = -1;
    bool sortDescending_ = false;
    int updateDepth_ = 0;
    bool autoSort_ = false;
    bool savedAutoSort_ = false;
    bool inReset_ = false; // between the begin and end of a batch's reset

    std::u32string filterText_;
    std::vector<int> filterColumns_;
    std::unique_ptr<TTextFilter> filter_;
    bool filtered_ = false;
    int nonEmptyColumn_ = -1;
    std::vector<bool> matches_;        // by row number, while filtered
    std::vector<std::uint32_t> shown_; // while filtered
    ITableModelView* view_ = nullptr;

    std::mutex keysMutex_;
    std::condition_variable keysMade_;
    std::vector<int> preparing_; // columns whose keys the thread has still to make
    // Last: it ends before the rows it reads go.
    std::jthread preparer_;
};

// Ends a batch also when an error leaves the block, so no view stays frozen.
class TTableBatch {
  public:
    explicit TTableBatch(TTableModel& model) : model_(model) { model_.BeginUpdate(); }
    ~TTableBatch() { model_.EndUpdate(); }
    TTableBatch(const TTableBatch&) = delete;
    TTableBatch& operator=(const TTableBatch&) = delete;

  private:
    TTableModel& model_;
};

} // namespace quendry
