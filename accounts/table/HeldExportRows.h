#pragma once
// What a window keeps of each row besides its shown texts, to save it later as the export
// writes it: the row's JSON object without its end, and its exact texts where a cell lost
// a control character. The JSON is kept packed (TPackedTexts), its keys and common values a
// byte each, and a string that is the row's own text of the key's column as a reference to
// that cell, written from the row again when saved: a few hundred bytes a row fewer than
// the text.

#include "support/ListItem.h"
#include "support/PackedTexts.h"
#include "support/TableRows.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendry {

class THeldExportRows {
  public:
    THeldExportRows();

    // By row number, as the rows were added.
    std::size_t Count() const { return json_.Count(); }
    // The next row: its JSON object without its end, its exact texts (nullptr when the
    // row's cells are those texts) and the row, which the table keeps as it is.
    void Add(std::string_view json, const std::vector<std::string>* exactTexts,
             const TListItem& row);
    void Reserve(std::size_t rows) { json_.Reserve(rows); }
    void Clear();

    // The row's JSON as it was added, its cells read from rows, which hold it by the same
    // number.
    void AppendJson(std::uint32_t row, const TTableRows& rows, std::string& out) const;
    // nullptr when the row's shown texts are its exact ones.
    const std::vector<std::string>* ExactTexts(std::uint32_t row) const;
    std::size_t PackedJsonBytes() const { return json_.PackedBytes(); }

  private:
    TPackedTexts json_;
    // The column a JSON key names, -1 for none.
    int CellOfKey(std::string_view key) const;

    // By their length: the column keys and their columns.
    std::vector<std::vector<std::pair<std::string, int>>> keys_;
    std::string scratch_;
    std::string escaped_;
    mutable std::string unpacked_;
    // Rare: only rows with a control character in a text; by row number, ascending.
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> exact_;
};

} // namespace quendry
