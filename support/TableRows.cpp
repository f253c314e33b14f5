#include "support/TableRows.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace quendry {

void TTableRows::Add(const TListItem& item) {
    std::size_t size = item.Caption.size();
    for (const std::string& text : item.SubItems)
        size += text.size();
    if (size > std::numeric_limits<std::uint32_t>::max() ||
        item.SubItems.size() >= std::numeric_limits<std::uint16_t>::max() ||
        item.Values.size() > std::numeric_limits<std::uint16_t>::max() ||
        item.ImageIndex < std::numeric_limits<std::int16_t>::min() ||
        item.ImageIndex > std::numeric_limits<std::int16_t>::max() ||
        rows_.size() >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("table row too large");
    const bool wide = size > std::numeric_limits<std::uint16_t>::max();
    if (wide &&
        wideEnds_.size() + item.SubItems.size() + 1 > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("table rows too large");

    TRow row;
    row.Texts = size > 0 ? room_.Room(size) : nullptr;
    row.FirstEnd = static_cast<std::uint32_t>(wide ? wideEnds_.size() : ends_.size());
    row.FirstValue = static_cast<std::uint32_t>(values_.size());
    row.Cells = static_cast<std::uint16_t>(item.SubItems.size() + 1);
    row.Values = static_cast<std::uint16_t>(item.Values.size());
    row.Image = static_cast<std::int16_t>(item.ImageIndex);
    row.Wide = wide;
    std::size_t at = 0;
    const auto put = [&](const std::string& text) {
        if (!text.empty())
            std::memcpy(const_cast<char*>(row.Texts) + at, text.data(), text.size());
        at += text.size();
        if (wide)
            wideEnds_.push_back(static_cast<std::uint32_t>(at));
        else
            ends_.push_back(static_cast<std::uint16_t>(at));
    };
    put(item.Caption);
    for (const std::string& text : item.SubItems)
        put(text);
    values_.insert(values_.end(), item.Values.begin(), item.Values.end());
    order_.push_back(static_cast<std::uint32_t>(rows_.size()));
    rows_.push_back(row);
}

void TTableRows::Reserve(std::size_t rows, std::size_t cells, std::size_t values) {
    rows_.reserve(rows_.size() + rows);
    order_.reserve(order_.size() + rows);
    ends_.reserve(ends_.size() + rows * cells);
    values_.reserve(values_.size() + rows * values);
}

void TTableRows::Clear() {
    // The room goes too: a new filling may be much smaller.
    room_.Clear();
    rows_ = {};
    ends_ = {};
    wideEnds_ = {};
    values_ = {};
    order_ = {};
}

std::string_view TTableRows::Text(std::uint32_t row, int column) const {
    const TRow& r = rows_[row];
    const auto cell = static_cast<std::size_t>(column);
    if (cell >= r.Cells)
        return {};
    const std::uint32_t begin = cell == 0 ? 0 : End(r, cell - 1);
    const std::uint32_t end = End(r, cell);
    return {r.Texts + begin, end - begin};
}

const TCellValue* TTableRows::Written(std::uint32_t row, int column) const {
    const TRow& r = rows_[row];
    for (std::uint32_t i = r.FirstValue; i < r.FirstValue + r.Values; ++i)
        if (values_[i].Column == column)
            return &values_[i];
    return nullptr;
}

TListItem TTableRows::Item(std::uint32_t row) const {
    const TRow& r = rows_[row];
    TListItem item;
    item.Caption = std::string(Text(row, 0));
    item.SubItems.reserve(r.Cells - 1u);
    for (int c = 1; c < r.Cells; ++c)
        item.SubItems.emplace_back(Text(row, c));
    item.ImageIndex = r.Image;
    item.Values.assign(values_.begin() + r.FirstValue, values_.begin() + r.FirstValue + r.Values);
    return item;
}

} // namespace quendry
