#pragma once
// Row comparison for the account table's sort.

#include "support/RegionalFormats.h"

#include <string>
#include <vector>

namespace quendry {

// A table row as the comparison sees it: the caption (column 0) and the texts of
// columns 1, 2, ... in order.
struct TListItem {
    std::string Caption;
    std::vector<std::string> SubItems;
    int ImageIndex = -1;
};

// What a comparison reads besides the two rows.
struct TCompareContext {
    const TRegionalFormats* Formats = nullptr; // nullptr: the program-wide RegionalFormats
    int CurrentYear = 0;                       // 0: the year of the local clock
};

// The text of a column: the caption for 0, the sub-item c - 1 for c >= 1 (empty when the
// row has fewer), nullptr for a negative column.
const std::string* CellText(const TListItem& item, int column);

// -1, 0 or 1. Date-times chronologically, numbers numerically, else the user's collation
// (strcoll, case-sensitive). A missing row, a negative column or an overflow gives 0.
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
