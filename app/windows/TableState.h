#pragma once
// What the Windows window shows, without a window: the rows held compactly, the columns
// shown, the sort column and its direction, the batches a refresh fills in, and the texts
// the save, the clipboard and the status bar take. The list view asks it for each cell it
// paints; nothing here calls the system.

#include "accounts/Tovrek_AccountsNT.h"
#include "support/SaveFile.h"
#include "support/TableRows.h"
#include "support/TableSort.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quendry::winui {

class TTableState {
  public:
    // shown: the account columns in the order shown (AccountColumns numbers).
    explicit TTableState(std::vector<int> shown);

    std::size_t Count() const { return rows_.Count(); }
    const TTableRows& Rows() const { return rows_; }
    // A new row goes after the last shown one; adding never sorts.
    void Add(const TListItem& row);
    void Reserve(std::size_t rows, std::size_t cells, std::size_t values);
    void Clear();

    // Batches nest. The first begin switches sorting off; the last end switches it back,
    // which sorts every row once a header has been clicked.
    void BeginBatch();
    void EndBatch();

    // The account columns shown, in order; a column the menu hides or shows again.
    const std::vector<int>& Shown() const { return shown_; }
    bool IsShown(int column) const;
    // False when refused: hiding the last shown column with a caption.
    bool SetShown(int column, bool shown);
    // The column can be hidden now (the menu's entry is enabled).
    bool CanHide(int column) const;

    // A click on the header of account column c: the same column again reverses the
    // order, another sorts ascending. Either sorts every row at once.
    void HeaderClick(int column);
    int SortColumn() const { return sortColumn_; } // -1 before the first click
    bool SortDescending() const { return sortDescending_; }
    // The cells of the sort column are shaded.
    bool Shaded(int column) const { return column == sortColumn_; }

    // The cell of account column c in the row shown at position, and the row's image.
    std::string_view Cell(std::size_t position, int column) const;
    int Image(std::size_t position) const;

    // The file the save writes: the captions and every row of the shown exported columns,
    // in the shown order, in pieces.
    void WriteSaveText(const TWritePiece& write) const;
    // The rows at the given shown positions as the save writes them, without the
    // captions: what Ctrl+C puts on the clipboard.
    std::string CopyText(const std::vector<std::size_t>& positions) const;

  private:
    void Sort();
    std::vector<int> ExportedColumns() const;

    TTableRows rows_;
    std::vector<int> shown_;
    int sortColumn_ = -1;
    bool sortDescending_ = false;
    bool autoSort_ = false;
    bool savedAutoSort_ = false;
    int batchDepth_ = 0;
    // The sort keys of the columns sorted by since the rows last changed.
    struct TKept {
        std::unique_ptr<TColumnSort> Sort;
        TRegionalFormats Formats;
        int Year = 0;
    };
    std::vector<TKept> kept_;
};

// "Local users: 12", "Local groups: 3", "Global groups: 1".
std::string CountText(TAccountKind kind, int count);

} // namespace quendry::winui
