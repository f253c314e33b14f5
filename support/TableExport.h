#pragma once
// The account table as semicolon-separated text; SaveFile.h saves it.

#include "support/SaveFile.h"
#include "support/TableRows.h"
#include "support/Tovrek_CtrlRtns.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quendry {

// One line of that text: the fields joined with ";" as they stand, then CRLF.
void AppendTableLine(std::string& out, const std::vector<std::string>& fields);

// The same with the fields picked: columns are column numbers, field c - 1 for column c.
void AppendTableLine(std::string& out, const std::vector<std::string>& fields,
                     const std::vector<int>& columns);

// The header line from the captions, then one line per row from the sub-item texts of the
// given columns (column c is sub-item c - 1), in the given order. Fields are joined with
// ";" as they stand, every line ends with CRLF.
std::string TableText(const std::vector<std::string>& captions, const std::vector<TListItem>& rows,
                      const std::vector<int>& columns);
// The same from rows held compactly, in their shown order (a row without a cell gives an
// empty field).
std::string HeldTableText(const std::vector<std::string>& captions, const TTableRows& rows,
                          const std::vector<int>& columns);
// Both with every sub-item of each row.
std::string TableText(const std::vector<std::string>& captions, const std::vector<TListItem>& rows);
std::string HeldTableText(const std::vector<std::string>& captions, const TTableRows& rows);
// The same handed to write in pieces of some tens of kilobytes, for a save that never
// holds the whole text (SaveTextFile); stops when write returns false.
void WriteHeldTableText(const std::vector<std::string>& captions, const TTableRows& rows,
                        const std::vector<int>& columns, const TWritePiece& write);
// The same for the rows of order (row numbers, as a filter leaves them), in that order.
void WriteHeldTableText(const std::vector<std::string>& captions, const TTableRows& rows,
                        const std::vector<std::uint32_t>& order, const std::vector<int>& columns,
                        const TWritePiece& write);

} // namespace quendry
