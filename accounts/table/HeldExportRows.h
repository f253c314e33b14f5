#pragma once
// What a window keeps of each row besides its shown texts, to save it later as the export
// writes it: the row's JSON object without its end, and its exact texts where a cell lost
// a control character. The JSON is kept packed (TPackedTexts), its keys and common values a
// byte each; a string that is the row's own text of the key's column, and a list that is
// its column's cell split at its commas, as a reference to that cell, written from the row
// again when saved; and a member's value that many rows repeat (the same findings, a
// status) once, with each row naming it by number: a few hundred bytes a row fewer than
// the text.

#include "support/ListItem.h"
#include "support/PackedTexts.h"
#include "support/TableRows.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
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
    // The same with the row's sub-items as texts, which need not outlive the call.
    void Add(std::string_view json, const std::vector<std::string>* exactTexts,
             const std::vector<std::string_view>& subItems);
    void Reserve(std::size_t rows) { json_.Reserve(rows); }
    void Clear();

    // The row's JSON as it was added, its cells read from rows, which hold it by the same
    // number.
    void AppendJson(std::uint32_t row, const TTableRows& rows, std::string& out) const;
    // nullptr when the row's shown texts are its exact ones.
    const std::vector<std::string>* ExactTexts(std::uint32_t row) const;
    // The bytes the JSON takes packed, with the repeated values kept once, for the
    // benchmarks and tests.
    std::size_t PackedJsonBytes() const { return json_.PackedBytes() + repeatedBytes_; }
    // How many values are kept once for the rows that repeat them.
    std::size_t RepeatedValues() const { return repeated_.size(); }

  private:
    TPackedTexts json_;
    // The column a JSON key names, -1 for none.
    int CellOfKey(std::string_view key) const;
    // The number of value in the repeated values, kept there when it is new and there is
    // room; -1 when it is not kept.
    long RepeatedValue(int column, std::string_view value);

    // By their length: the column keys and their columns.
    std::vector<std::vector<std::pair<std::string, int>>> keys_;
    std::string scratch_;
    std::string escaped_;
    std::vector<std::string_view> cells_;    // the exact texts of the row being added
    std::vector<std::string_view> rowCells_; // its sub-items
    mutable std::string unpacked_;
    // Rare: only rows with a control character in a text; by row number, ascending.
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> exact_;

    // Member values kept once, by number, and their numbers by text while rows are added.
    std::vector<std::string> repeated_;
    std::unordered_map<std::string, std::uint32_t> repeatedIndex_;
    std::size_t repeatedBytes_ = 0;
    // Per column, how often a value was looked for and found: a column whose values are
    // seldom the same (a name, an id) stops being looked up.
    struct TRepeats {
        std::uint32_t Tries = 0;
        std::uint32_t Hits = 0;
        bool Off = false;
    };
    std::vector<TRepeats> repeats_;
};

} // namespace quendry
