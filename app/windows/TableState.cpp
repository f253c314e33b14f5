#include "app/windows/TableState.h"

#include "accounts/table/AccountColumns.h"
#include "support/RegionalFormats.h"
#include "support/TableExport.h"
#include "support/Tovrek_StrUtils.h"

#include <algorithm>
#include <utility>

namespace quendry::winui {

namespace {

bool HasCaption(int column) {
    return !AccountColumns[static_cast<std::size_t>(column)].Caption.empty();
}

} // namespace

TTableState::TTableState(std::vector<int> shown) : shown_(std::move(shown)) {}

void TTableState::Add(const TListItem& row) {
    kept_.clear();
    rows_.Add(row);
}

void TTableState::Reserve(std::size_t rows, std::size_t cells, std::size_t values) {
    rows_.Reserve(rows, cells, values);
}

void TTableState::Clear() {
    kept_.clear();
    rows_.Clear();
}

void TTableState::BeginBatch() {
    if (batchDepth_++ > 0)
        return;
    savedAutoSort_ = autoSort_;
    autoSort_ = false;
}

void TTableState::EndBatch() {
    if (batchDepth_ == 0 || --batchDepth_ > 0)
        return;
    autoSort_ = savedAutoSort_;
    if (autoSort_)
        Sort();
}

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

void TTableState::HeaderClick(int column) {
    sortDescending_ = column == sortColumn_ && !sortDescending_;
    sortColumn_ = column;
    // Inside a batch the sort waits for its end, which then switches sorting on.
    if (batchDepth_ > 0) {
        savedAutoSort_ = true;
        return;
    }
    autoSort_ = true;
    Sort();
}

void TTableState::Sort() {
    if (rows_.Count() < 2)
        return;
    // Each cell is read once into a key, kept for the next click on the column until the
    // rows change; the order is stable and keeps every row.
    const int year = CurrentLocalYear();
    const auto slot = static_cast<std::size_t>(sortColumn_ + 1); // -1 ties every row
    if (kept_.size() <= slot)
        kept_.resize(slot + 1);
    TKept& kept = kept_[slot];
    if (!kept.Sort || kept.Year != year || !(kept.Formats == RegionalFormats)) {
        const int column = sortColumn_;
        kept.Sort = std::make_unique<TColumnSort>(
            rows_.Count(),
            [this, column](std::size_t row) {
                if (column < 0)
                    return TSortCell{{}, nullptr, true};
                const auto r = static_cast<std::uint32_t>(row);
                return TSortCell{rows_.Text(r, column), rows_.Written(r, column), false};
            },
            RegionalFormats, year);
        kept.Formats = RegionalFormats;
        kept.Year = year;
    }
    std::vector<std::uint32_t> order = rows_.Order();
    kept.Sort->Sort(order, sortDescending_);
    rows_.SetOrder(std::move(order));
}

std::string_view TTableState::Cell(std::size_t position, int column) const {
    if (position >= rows_.Count() || column < 0)
        return {};
    return rows_.Text(rows_.Shown(position), column);
}

int TTableState::Image(std::size_t position) const {
    return position < rows_.Count() ? rows_.Image(rows_.Shown(position)) : -1;
}

std::vector<int> TTableState::ExportedColumns() const {
    std::vector<int> columns;
    for (const int column : shown_)
        if (AccountColumns[static_cast<std::size_t>(column)].Exported)
            columns.push_back(column);
    return columns;
}

void TTableState::WriteSaveText(const TWritePiece& write) const {
    const std::vector<int> columns = ExportedColumns();
    std::vector<std::string> captions;
    for (const int column : columns)
        captions.emplace_back(AccountColumns[static_cast<std::size_t>(column)].Caption);
    WriteHeldTableText(captions, rows_, columns, write);
}

std::string TTableState::CopyText(const std::vector<std::size_t>& positions) const {
    const std::vector<int> columns = ExportedColumns();
    std::string text;
    std::vector<std::string> fields;
    for (const std::size_t position : positions) {
        if (position >= rows_.Count())
            continue;
        const std::uint32_t row = rows_.Shown(position);
        fields.clear();
        for (const int column : columns)
            fields.emplace_back(rows_.Text(row, column));
        AppendTableLine(text, fields);
    }
    return text;
}

std::string CountText(TAccountKind kind, int count) {
    static const char* const texts[] = {"Local users: ", "Local groups: ", "Global groups: "};
    return texts[static_cast<std::size_t>(kind)] + std::to_string(count);
}

} // namespace quendry::winui
