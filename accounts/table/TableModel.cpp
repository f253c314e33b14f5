#include "accounts/table/TableModel.h"

#include "support/Tovrek_StrUtils.h"

#include <algorithm>
#include <utility>

namespace quendry {

std::string_view TTableModel::CellText(std::size_t position, int column) const {
    if (column < 0)
        return {};
    return rows_.Text(RowAt(position), column);
}

std::vector<TListItem> TTableModel::Items() const {
    std::vector<TListItem> items;
    items.reserve(RowCount());
    for (const std::uint32_t row : Shown())
        items.push_back(rows_.Item(row));
    return items;
}

bool TTableModel::Matches(std::uint32_t row) const {
    if (nonEmptyColumn_ >= 0 && rows_.Text(row, nonEmptyColumn_).empty())
        return false;
    if (filter_->Empty())
        return true;
    for (const int column : filterColumns_)
        if (column >= 0 && filter_->Matches(rows_.Text(row, column)))
            return true;
    return false;
}

void TTableModel::Add(const TListItem& item) {
    ForgetSortKeys();
    const auto row = static_cast<std::uint32_t>(rows_.Count());
    const auto add = [&] {
        rows_.Add(item);
        if (!filtered_)
            return true;
        const bool match = Matches(row);
        matches_.push_back(match);
        if (match)
            shown_.push_back(row);
        return match;
    };
    if (Updating() || inReset_ || !view_) {
        add();
        return;
    }
    // Whether the row shows is known only once it is held; a row the filter hides is
    // told to no view.
    if (filtered_) {
        rows_.Add(item);
        const bool match = Matches(row);
        matches_.push_back(match);
        if (!match)
            return;
        view_->RowInserting(shown_.size());
        shown_.push_back(row);
        view_->RowInserted();
        return;
    }
    view_->RowInserting(rows_.Count());
    add();
    view_->RowInserted();
}

void TTableModel::SetRows(TTableRows rows) {
    // Keys still being made read the old rows: they stop before the rows go.
    ForgetSortKeys();
    const TTableBatch batch(*this);
    rows_ = std::move(rows);
    matches_.clear();
    shown_.clear();
    if (filtered_) {
        MatchEveryRow();
    }
}

void TTableModel::Clear() {
    ForgetSortKeys();
    const bool tell = view_ && !Updating() && !inReset_;
    if (tell)
        view_->ResetBegins();
    rows_.Clear();
    matches_ = {};
    shown_ = {};
    if (tell)
        view_->ResetEnds();
}

void TTableModel::BeginUpdate() {
    if (updateDepth_++ > 0)
        return;
    savedAutoSort_ = autoSort_;
    autoSort_ = false;
    if (view_)
        view_->ResetBegins();
    inReset_ = true;
}

void TTableModel::EndUpdate() {
    if (updateDepth_ == 0 || --updateDepth_ > 0)
        return;
    // Still inside the reset: the sort tells no order change of its own.
    if (savedAutoSort_ && !autoSort_) {
        autoSort_ = true;
        CustomSort();
    }
    autoSort_ = savedAutoSort_;
    inReset_ = false;
    if (view_)
        view_->ResetEnds();
}

void TTableModel::SetAutoSort(bool on) {
    if (on == autoSort_)
        return;
    autoSort_ = on;
    if (on)
        CustomSort();
}

void TTableModel::SetSortOrder(int column, bool descending) {
    sortColumn_ = column;
    sortDescending_ = descending;
}

void TTableModel::SortByColumn(int column) {
    // Off then on, so that every click sorts, also when the mode is on already.
    SetAutoSort(false);
    SetSortOrder(column, column == sortColumn_ && !sortDescending_);
    SetAutoSort(true);
}

TCellReader TTableModel::SortCells(int column) const {
    return [this, column](std::size_t row) {
        if (column < 0)
            return TSortCell{{}, nullptr, true};
        const auto r = static_cast<std::uint32_t>(row);
        return TSortCell{rows_.Text(r, column), rows_.Written(r, column), false};
    };
}

void TTableModel::StopPreparing() {
    if (preparer_.joinable()) {
        preparer_.request_stop();
        preparer_.join();
    }
    preparing_.clear();
}

void TTableModel::ForgetSortKeys() {
    StopPreparing();
    sortKeys_.clear();
    sortedBy_ = nullptr;
}

void TTableModel::PrepareSortKeys(const std::vector<int>& columns) {
    StopPreparing();
    // A small table's keys are made in less time than a click takes anyway.
    if (rows_.Count() < kPreparedRows)
        return;
    const int year = CurrentLocalYear();
    const TRegionalFormats formats = RegionalFormats;
    for (const int column : columns) {
        const auto slot = static_cast<std::size_t>(column + 1);
        if (column < 0 ||
            std::find(preparing_.begin(), preparing_.end(), column) != preparing_.end())
            continue;
        if (sortKeys_.size() <= slot)
            sortKeys_.resize(slot + 1);
        TKeptSort& kept = sortKeys_[slot];
        if (kept.Sort && kept.Year == year && kept.Formats == formats)
            continue;
        // Old keys go now, on this thread, where the sorted order may still name them.
        if (sortedBy_ == kept.Sort.get())
            sortedBy_ = nullptr;
        kept = {};
        preparing_.push_back(column);
    }
    if (preparing_.empty())
        return;
    preparer_ = std::jthread([this, formats, year](std::stop_token stop) {
        for (;;) {
            int column = 0;
            {
                const std::lock_guard lock(keysMutex_);
                if (preparing_.empty())
                    return;
                column = preparing_.front();
            }
            std::unique_ptr<TColumnSort> sort;
            try {
                sort = std::make_unique<TColumnSort>(rows_.Count(), SortCells(column), formats,
                                                     year, stop);
            } catch (...) {
                // No room for them now: a click makes them, and says so if it still cannot.
            }
            {
                const std::lock_guard lock(keysMutex_);
                if (sort && sort->Complete()) {
                    TKeptSort& kept = sortKeys_[static_cast<std::size_t>(column + 1)];
                    kept.Sort = std::move(sort);
                    kept.Formats = formats;
                    kept.Year = year;
                }
                preparing_.erase(preparing_.begin());
                if (stop.stop_requested())
                    preparing_.clear();
            }
            keysMade_.notify_all();
        }
    });
}

void TTableModel::WaitForSortKeys() {
    std::unique_lock lock(keysMutex_);
    keysMade_.wait(lock, [this] { return preparing_.empty(); });
}

const TColumnSort& TTableModel::SortKeys(int column, const TRegionalFormats& formats, int year) {
    const auto slot = static_cast<std::size_t>(column + 1); // -1 ties every row
    std::unique_lock lock(keysMutex_);
    // Keys on their way are worth the wait: they are made on several threads already.
    keysMade_.wait(lock, [&] {
        return std::find(preparing_.begin(), preparing_.end(), column) == preparing_.end();
    });
    if (sortKeys_.size() <= slot)
        sortKeys_.resize(slot + 1);
    TKeptSort* kept = &sortKeys_[slot];
    if (kept->Sort && kept->Year == year && kept->Formats == formats)
        return *kept->Sort;
    lock.unlock();
    auto sort = std::make_unique<TColumnSort>(rows_.Count(), SortCells(column), formats, year);
    lock.lock();
    kept = &sortKeys_[slot];
    if (sortedBy_ == kept->Sort.get())
        sortedBy_ = nullptr;
    kept->Sort = std::move(sort);
    kept->Formats = formats;
    kept->Year = year;
    return *kept->Sort;
}

void TTableModel::CustomSort() {
    if (rows_.Count() < 2)
        return;
    // Each cell is read once into a key, kept for the next click on the column until the
    // rows change; the order is stable and has every row, also where the comparison is not
    // transitive.
    const TColumnSort& sort = SortKeys(sortColumn_, RegionalFormats, CurrentLocalYear());
    const bool sorted = sortedBy_ == &sort;
    if (!(sorted && sortedDescending_ == sortDescending_)) {
        std::vector<std::uint32_t> order = rows_.Order();
        // Sorted by this column the other way: the same rows, their runs turned round.
        if (sorted)
            sort.Reverse(order);
        else
            sort.Sort(order, sortDescending_);
        const bool tell = view_ && !inReset_;
        std::vector<std::uint32_t> before;
        if (tell) {
            view_->OrderChanging();
            before = Shown();
        }
        rows_.SetOrder(std::move(order));
        if (filtered_)
            ShowMatches();
        if (tell)
            view_->OrderChanged(before);
    }
    // Now sorted by a ranked column's keys: sorting again the same way would change nothing.
    sortedBy_ = sort.Ranked() ? &sort : nullptr;
    sortedDescending_ = sortDescending_;
    if (view_)
        view_->RowsSorted();
}

void TTableModel::SetFilter(std::u32string_view text, std::vector<int> columns) {
    filterText_.assign(text);
    filterColumns_ = std::move(columns);
    Refilter();
}

void TTableModel::SetNonEmptyColumn(int column) {
    nonEmptyColumn_ = column;
    Refilter();
}

void TTableModel::SetFilterColumns(std::vector<int> columns) {
    filterColumns_ = std::move(columns);
    if (filtered_)
        Refilter();
}

void TTableModel::ShowMatches() {
    shown_.clear();
    for (const std::uint32_t row : rows_.Order())
        if (matches_[row])
            shown_.push_back(row);
}

void TTableModel::MatchEveryRow() {
    matches_.resize(rows_.Count());
    for (std::uint32_t row = 0; row < rows_.Count(); ++row)
        matches_[row] = Matches(row);
    ShowMatches();
}

void TTableModel::Refilter() {
    const bool tell = view_ && !Updating() && !inReset_;
    if (tell)
        view_->ResetBegins();
    filter_ = std::make_unique<TTextFilter>(filterText_);
    filtered_ = !filter_->Empty() || nonEmptyColumn_ >= 0;
    matches_.clear();
    shown_.clear();
    if (filtered_) {
        MatchEveryRow();
    } else {
        // Both free their room: a filter may have held a large table's worth.
        matches_.shrink_to_fit();
        shown_.shrink_to_fit();
    }
    if (tell)
        view_->ResetEnds();
}

} // namespace quendry
