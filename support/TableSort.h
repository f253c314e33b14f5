#pragma once
// How a header click sorts the table: every cell of the sort column is read once into a
// key, and the comparison of two rows by position then compares their keys.

#include "support/RegionalFormats.h"
#include "support/Tovrek_CtrlRtns.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace quendry {

// Negative: the row at the first position goes first; 0: equal; positive: after.
using TRowOrder = std::function<int(std::size_t, std::size_t)>;

// The comparison of rows by position that equals CompareListItems on the column, negated
// when descending. It points into rows, which must stay unchanged while it is used, and
// fills in keys as it goes, so one sort at a time may use it.
TRowOrder PrepareRowSort(const std::vector<TListItem>& rows, int column, bool descending,
                         const TRegionalFormats& formats, int currentYear);

// The positions of rows in the order the prepared comparison gives (stable merge sort).
std::vector<std::size_t> SortedRowOrder(const std::vector<TListItem>& rows, int column,
                                        bool descending, const TRegionalFormats& formats,
                                        int currentYear);

} // namespace quendry
