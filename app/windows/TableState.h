#pragma once
// What the Windows window shows, without a window: the core's table model (rows, sort
// and batches) with the columns shown, and the texts the save, the clipboard and the
// status bar take. The list view asks it for each cell it paints; nothing here calls the
// system.

#include "accounts/Tovrek_AccountsNT.h"
#include "accounts/table/TableModel.h"
#include "support/SaveFile.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quendry::winui {

class TTableState {
  public:
    // shown: the account columns in the order shown (AccountColumns numbers).
    explicit TTableState(std::vector<int> shown);

    std::size_t Count() const { return model_.RowCount(); }
    const TTableModel& Model() const { return model_; }
    // A new row goes after the last shown one; adding never sorts.
    void Add(const TListItem& row) { model_.Add(row); }
    void Reserve(std::size_t rows, std::size_t cells, std::size_t values) {
        model_.Reserve(rows, cells, values);
    }
    void Clear() { model_.Clear(); }
    // Every row at once, taken over (a refresh's rows from its worker).
    void SetRows(TTableRows rows) { model_.SetRows(std::move(rows)); }

    // Batches nest. The first begin switches sorting off; the last end switches it back,
    // which sorts every row once a header has been clicked.
    void BeginBatch() { model_.BeginUpdate(); }
    void EndBatch() { model_.EndUpdate(); }

    // The account columns shown, in order; a column the menu hides or shows again.
    const std::vector<int>& Shown() const { return shown_; }
    bool IsShown(int column) const;
    // False when refused: hiding the last shown column with a caption.
    bool SetShown(int column, bool shown);
    // The column can be hidden now (the menu's entry is enabled).
    bool CanHide(int column) const;

    // A click on the header of account column c: the same column again reverses the
    // order, another sorts ascending. Either sorts every row at once.
    void HeaderClick(int column) { model_.SortByColumn(column); }
    int SortColumn() const { return model_.SortColumn(); } // -1 before the first click
    bool SortDescending() const { return model_.SortDescending(); }
    // The cells of the sort column are shaded.
    bool Shaded(int column) const { return column == model_.SortColumn(); }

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
    std::vector<int> ExportedColumns() const;

    TTableModel model_;
    std::vector<int> shown_;
};

// "Local users: 12", "Local groups: 3", "Global groups: 1".
std::string CountText(TAccountKind kind, int count);

} // namespace quendry::winui
