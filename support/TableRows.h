#pragma once
// The rows of a large table held compactly: each row's values, where each of its texts ends
// (in two bytes unless the row is very long) and its texts copied one after the other into
// large blocks, a row kept as a pointer and a few counts, and the shown order as a list of
// row numbers, so a sort moves four bytes a row and no text. Nothing but the row list and
// the order grows by copying, so a large filling never holds two copies of its cells. A
// text that many rows show in the same column ("Never", a SID type, the same findings) is
// kept once, and each such row names it in two bytes.

#include "support/BlockArena.h"
#include "support/Tovrek_CtrlRtns.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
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
    // A row's piece of the room: its values; with Shared, a bit for each of its first 32
    // cells that is a shared text; where each text ends (a shared one is empty there); the
    // shared texts' numbers; its own texts.
    struct TRow {
        const char* Piece = nullptr;
        std::uint16_t Cells = 0; // caption and sub-items
        std::uint16_t Values = 0;
        std::int16_t Image = -1;
        // Wide: texts of 64 KiB or more, whose ends need 32 bits; most rows' take two bytes
        // an end. Shared: some cells are shared texts (never in a wide row).
        std::uint8_t Flags = 0;
    };
    static constexpr std::uint8_t kWide = 1;
    static constexpr std::uint8_t kShared = 2;
    // The parts of a row's piece.
    struct TParts {
        const TCellValue* Values;
        std::uint32_t Shared; // the cells that are shared texts
        const char* Ends;
        const char* Numbers; // of the shared texts, in cell order
        const char* Texts;
    };
    static TParts Parts(const TRow& row);
    static std::uint32_t End(const TRow& row, const TParts& parts, std::size_t cell);
    // The number of a shared text for cell c, or -1 to keep the text in the row.
    int SharedText(std::size_t cell, std::string_view text);

    TBlockArena room_; // every row's piece, and the shared texts
    std::vector<TRow> rows_;
    std::vector<std::uint32_t> order_;
    // The texts kept once, by number, and their numbers by text.
    std::vector<std::string_view> shared_;
    std::unordered_map<std::string_view, std::uint16_t> sharedIndex_;
    // Per cell of the first 32: the last shared text it showed, and how often a text was
    // looked for and found; a cell whose texts seldom repeat (a name, a SID) stops looking.
    struct TSharing {
        int Last = -1;
        std::uint32_t Tries = 0;
        std::uint32_t Hits = 0;
        bool Off = false;
    };
    std::vector<TSharing> sharing_;
};

} // namespace quendry
