#include "accounts/table/TableModel.h"

#include "support/Tovrek_StrUtils.h"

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
    sortKeys_.clear();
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
    const TTableBatch batch(*this);
    sortKeys_.clear();
    rows_ = std::move(rows);
    matches_.clear();
    shown_.clear();
    if (filtered_) {
        matches_.resize(rows_.Count());
        for (std::uint32_t row = 0; row < rows_.Count(); ++row)
            matches_[row] = Matches(row);
        ShowMatches();
    }
}

void TTableModel::Clear() {
    sortKeys_.clear();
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

void TTableModel::CustomSort() {
    if (rows_.Count() < 2)
        return;
    // Each cell is read once into a key, kept for the next click on the column until the
    // rows change; the order is stable and has every row, also where the comparison is not
    // transitive.
    const int year = CurrentLocalYear();
    const auto slot = static_cast<std::size_t>(sortColumn_ + 1); // -1 ties every row
    if (sortKeys_.size() <= slot)
        sortKeys_.resize(slot + 1);
    TKeptSort& kept = sortKeys_[slot];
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

void TTableModel::Refilter() {
    const bool tell = view_ && !Updating() && !inReset_;
    if (tell)
        view_->ResetBegins();
    filter_ = std::make_unique<TTextFilter>(filterText_);
    filtered_ = !filter_->Empty() || nonEmptyColumn_ >= 0;
    matches_.clear();
    shown_.clear();
    if (filtered_) {
        matches_.resize(rows_.Count());
        for (std::uint32_t row = 0; row < rows_.Count(); ++row)
            matches_[row] = Matches(row);
        ShowMatches();
    } else {
        // Both free their room: a filter may have held a large table's worth.
        matches_.shrink_to_fit();
        shown_.shrink_to_fit();
    }
    if (tell)
        view_->ResetEnds();
}

} // namespace quendry
