#pragma once
// The rows of a large table held compactly: each row's values, where each of its texts ends
// (in two bytes unless the row is very long) and its texts copied one after the other into
// large blocks, a row kept as a pointer and a few counts, and the shown order as a list of
// row numbers, so a sort moves four bytes a row and no text. Nothing but the row list and
// the order grows by copying, so a large filling never holds two copies of its cells.

#include "support/BlockArena.h"
#include "support/Tovrek_CtrlRtns.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace quendry {

class TTableRows {
  public:
    // Rows in the order they were added; Shown turns a shown position into one of these.
    std::size_t Count() const { return rows_.size(); }
    std::uint32_t Shown(std::size_t position) const { return order_[position]; }
    const std::vector<std::uint32_t>& Order() const { return order_; }
    // A new row goes after the last shown one.
    void Add(const TListItem& item);
    // Makes room once for rows more rows of about cells texts and values values each, so
    // a large filling does not grow its lists by copying (the cells need none made).
    void Reserve(std::size_t rows, std::size_t cells, std::size_t values);
    void Clear();
    // Puts the rows in a new shown order: a permutation of the row numbers.
    void SetOrder(std::vector<std::uint32_t> order) { order_ = std::move(order); }

    // As CellText reads a TListItem, by row number: the caption for column 0, sub-item
    // c - 1 for c >= 1, empty when the row has fewer; column must not be negative.
    std::string_view Text(std::uint32_t row, int column) const;
    // As WrittenValue reads a TListItem.
    const TCellValue* Written(std::uint32_t row, int column) const;
    int Image(std::uint32_t row) const { return rows_[row].Image; }
    // The caption and the sub-items: one more than the sub-items.
    int Cells(std::uint32_t row) const { return rows_[row].Cells; }
    // The row as a TListItem again.
    TListItem Item(std::uint32_t row) const;

  private:
    // A row's piece of the room: its values, then where each text ends, then the texts.
    struct TRow {
        const char* Piece = nullptr;
        std::uint16_t Cells = 0; // caption and sub-items
        std::uint16_t Values = 0;
        std::int16_t Image = -1;
        // Texts of 64 KiB or more, whose ends need 32 bits; most rows' take two bytes an end.
        bool Wide = false;
    };
    static const TCellValue* Values(const TRow& row);
    static std::uint32_t End(const TRow& row, std::size_t cell);
    static const char* Texts(const TRow& row);

    TBlockArena room_; // every row's piece
    std::vector<TRow> rows_;
    std::vector<std::uint32_t> order_;
};

} // namespace quendry
