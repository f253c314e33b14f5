#pragma once
// How a header click sorts the table: every cell of the sort column is read once into a
// key, and the comparison of two rows by position then compares their keys.

#include "support/RegionalFormats.h"
#include "support/Tovrek_CtrlRtns.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {

// Negative: the row at the first position goes first; 0: equal; positive: after.
using TRowOrder = std::function<int(std::size_t, std::size_t)>;

// One cell of the sort column as the sort reads it. Missing for a negative column, whose
// index error ties every pair.
struct TSortCell {
    std::string_view Text;
    const TCellValue* Written = nullptr;
    bool Missing = false;
};
// The cell of the sort column in a row, by row number.
using TCellReader = std::function<TSortCell(std::size_t row)>;

// The comparison of rows by number that equals CompareListItems on the cells reader
// gives, negated when descending. The texts reader gives must stay unchanged while it is
// used; it fills in keys as it goes, so one sort at a time may use it.
TRowOrder PrepareCellSort(std::size_t count, const TCellReader& cell, bool descending,
                          const TRegionalFormats& formats, int currentYear);

// The same over rows, by position.
TRowOrder PrepareRowSort(const std::vector<TListItem>& rows, int column, bool descending,
                         const TRegionalFormats& formats, int currentYear);

// The positions of rows in the order the prepared comparison gives (stable merge sort).
std::vector<std::size_t> SortedRowOrder(const std::vector<TListItem>& rows, int column,
                                        bool descending, const TRegionalFormats& formats,
                                        int currentYear);

// The keys of one column, made once and kept while the rows stay the same, so a second
// click on the column, or a click back to it, reads no cell again. Where the column's
// comparison is a strict weak order (all texts; or dates, or numbers, with empty cells) a
// key is a rank and a sort is a counting sort, which gives the order the stable merge sort
// gives; any other column keeps the reader and sorts with PrepareCellSort. A large column
// reads its cells on several threads, so the reader must be safe to call from them.
class TColumnSort {
  public:
    // A stop asked for leaves the keys unmade (Complete() false): the rows are changing.
    TColumnSort(std::size_t count, TCellReader cell, const TRegionalFormats& formats,
                int currentYear, std::stop_token stop = {});
    // Sorts order (row numbers, in their current order) stably by the column.
    void Sort(std::vector<std::uint32_t>& order, bool descending) const;
    // Turns an order Sort left sorted by this column into the other direction's: the runs
    // of equal rows in reverse, each run in its order, as a stable sort of it would. Only
    // for a ranked column.
    void Reverse(std::vector<std::uint32_t>& order) const;
    bool Ranked() const { return ranked_; }
    bool Complete() const { return complete_; }

  private:
    // Ranks from byte keys keyOf writes for each row (an empty one first); false when
    // stopped.
    bool RankByKeyBytes(const std::function<void(std::size_t, std::string&)>& keyOf,
                        const std::stop_token& stop);
    std::size_t count_;
    TCellReader cell_;
    TRegionalFormats formats_;
    int currentYear_;
    bool ranked_ = false;
    bool complete_ = true;
    std::uint32_t maxRank_ = 0;
    std::vector<std::uint32_t> rank_; // by row number
};

} // namespace quendry
