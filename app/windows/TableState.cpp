#include "app/windows/TableState.h"

#include "accounts/table/AccountColumns.h"
#include "support/TableExport.h"

#include <algorithm>
#include <utility>

namespace quendry::winui {

namespace {

bool HasCaption(int column) {
    return !AccountColumns[static_cast<std::size_t>(column)].Caption.empty();
}

} // namespace

TTableState::TTableState(std::vector<int> shown) : shown_(std::move(shown)) {}

bool TTableState::IsShown(int column) const {
    return std::find(shown_.begin(), shown_.end(), column) != shown_.end();
}

bool TTableState::CanHide(int column) const {
    if (!IsShown(column))
        return false;
    if (!HasCaption(column))
        return true;
    return std::count_if(shown_.begin(), shown_.end(), HasCaption) > 1;
}

bool TTableState::SetShown(int column, bool shown) {
    if (column < 0 || column >= AccountColumnCount)
        return false;
    if (shown == IsShown(column))
        return true;
    if (!shown) {
        if (!CanHide(column))
            return false;
        shown_.erase(std::find(shown_.begin(), shown_.end(), column));
        return true;
    }
    // A column shown again takes its place in the column table's order.
    const auto at =
        std::find_if(shown_.begin(), shown_.end(), [column](int c) { return c > column; });
    shown_.insert(at, column);
    return true;
}

std::string_view TTableState::Cell(std::size_t position, int column) const {
    if (position >= model_.RowCount())
        return {};
    return model_.CellText(position, column);
}

int TTableState::Image(std::size_t position) const {
    return position < model_.RowCount() ? model_.Image(position) : -1;
}

std::vector<int> TTableState::ExportedColumns() const {
    std::vector<int> columns;
    // The image column has no text to save.
    for (const int column : shown_)
        if (column != ImageColumn)
            columns.push_back(column);
    return columns;
}

void TTableState::WriteSaveText(const TWritePiece& write) const {
    const std::vector<int> columns = ExportedColumns();
    std::vector<std::string> captions;
    for (const int column : columns)
        captions.emplace_back(AccountColumns[static_cast<std::size_t>(column)].Caption);
    WriteHeldTableText(captions, model_.Rows(), columns, write);
}

std::string TTableState::CopyText(const std::vector<std::size_t>& positions) const {
    const std::vector<int> columns = ExportedColumns();
    std::string text;
    std::vector<std::string> fields;
    for (const std::size_t position : positions) {
        if (position >= model_.RowCount())
            continue;
        fields.clear();
        for (const int column : columns)
            fields.emplace_back(model_.CellText(position, column));
        AppendTableLine(text, fields);
    }
    return text;
}

std::string CountText(TAccountKind kind, int count) {
    static const char* const texts[] = {"Local users: ", "Local groups: ", "Global groups: "};
    return texts[static_cast<std::size_t>(kind)] + std::to_string(count);
}

} // namespace quendry::winui
