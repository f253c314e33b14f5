#pragma once
// Row comparison for the account table's sort.

#include "support/ListItem.h"
#include "support/RegionalFormats.h"

#include <string>
#include <string_view>
#include <vector>

namespace quendry {

// What a comparison reads besides the two rows.
struct TCompareContext {
    const TRegionalFormats* Formats = nullptr; // nullptr: the program-wide RegionalFormats
    int CurrentYear = 0;                       // 0: the year of the local clock
};

// The text of a column: the caption for 0, the sub-item c - 1 for c >= 1 (empty when the
// row has fewer), nullptr for a negative column.
const std::string* CellText(const TListItem& item, int column);

// The value the cell of a column was written from; nullptr for a text written as it is.
const TCellValue* WrittenValue(const TListItem& item, int column);

// How a cell reads as a date-time: as its text reads, and for a cell written from a value,
// with the century the text lost put right from that value; a Never cell as the earliest
// date-time of all. Whatever else the text lost
// (seconds, a year left out) stays lost, so a text that reads back whole is unchanged.
bool CellDateTime(std::string_view text, const TCellValue* written, DateTimeValue& value,
                  const TRegionalFormats& formats, int currentYear);

// How a cell reads as a number: as its text reads (which may raise EOverflow), and for a
// cell written from a number, as that number; a ranked cell as its rank alone.
bool CellNumber(std::string_view text, const TCellValue* written, long double& value,
                const TRegionalFormats& formats);

// -1, 0 or 1: the two cells' sort keys (SortKeys) compared, so date-times chronologically,
// numbers numerically, else the user's collation (LC_COLLATE, case-sensitive). A missing
// row, a negative column or an overflow gives 0.
int CompareListItems(const TListItem* item1, const TListItem* item2, int column,
                     const TRegionalFormats& formats, int currentYear);
// These two read the program-wide RegionalFormats and the local clock's year.
int CompareListItems(const TListItem* item1, const TListItem* item2, int column,
                     const TCompareContext& context);
int CompareListItems(const TListItem* item1, const TListItem* item2, int column);

// Locale order of two texts under LC_COLLATE: -1, 0 or 1. Texts holding NUL characters
// compare part by part between the NULs, then by the number of parts.
int CompareLocaleText(const std::string& a, const std::string& b);

} // namespace quendry
