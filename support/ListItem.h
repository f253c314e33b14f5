#pragma once
// A row of the account table: its texts and the values the program wrote them from. The
// sort, the export and every window read rows of this one type.

#include <string>
#include <vector>

namespace quendry {

// The value the program wrote a cell's text from. A text need not read back as its value:
// a date written with a two-digit year has lost its century.
struct TCellValue {
    // Rank: the cell sorts as this number whatever its text says (a list of findings
    // sorts by how grave they are). Never: a date column's cell for what never happened
    // ("Never", a user who never logged on), which reads as a date before every other.
    enum class TKind : unsigned char { DateTime, Number, Rank, Never };
    int Column = 0; // as CellText counts
    TKind Kind = TKind::DateTime;
    double Value = 0;
};

// A table row as the comparison sees it: the caption (column 0) and the texts of
// columns 1, 2, ... in order; and, for cells the program wrote from a value, that value.
struct TListItem {
    std::string Caption;
    std::vector<std::string> SubItems;
    int ImageIndex = -1;
    std::vector<TCellValue> Values;
};

} // namespace quendry
