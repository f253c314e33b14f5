#pragma once
// The account table as semicolon-separated text; SaveFile.h saves it.

#include "support/SaveFile.h"
#include "support/TableRows.h"
#include "support/Tovrek_CtrlRtns.h"

#include <string>
#include <vector>

namespace quendry {

// One line of that text: the fields joined with ";" as they stand, then CRLF.
void AppendTableLine(std::string& out, const std::vector<std::string>& fields);

// The header line from the captions, then one line per row from its sub-item texts, in
// the given order. Fields are joined with ";" as they stand, every line ends with CRLF.
std::string TableText(const std::vector<std::string>& captions, const std::vector<TListItem>& rows);
// The same from rows held compactly, in their shown order.
std::string HeldTableText(const std::vector<std::string>& captions, const TTableRows& rows);
// The same with only the given cells of each row, in the given order (cell numbers as
// TTableRows::Text takes them; a row without the cell gives an empty field).
std::string HeldTableText(const std::vector<std::string>& captions, const TTableRows& rows,
                          const std::vector<int>& columns);
// The same handed to write in pieces of some tens of kilobytes, for a save that never
// holds the whole text (SaveTextFile); stops when write returns false.
void WriteHeldTableText(const std::vector<std::string>& captions, const TTableRows& rows,
                        const std::vector<int>& columns, const TWritePiece& write);

} // namespace quendry
