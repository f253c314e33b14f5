#include "support/TableRows.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace quendry {

namespace {

// Every piece a multiple of this, so the values at the start of each stay aligned.
constexpr std::size_t kPieceAlign = alignof(TCellValue);

} // namespace

const TCellValue* TTableRows::Values(const TRow& row) {
    return std::launder(reinterpret_cast<const TCellValue*>(row.Piece));
}

std::uint32_t TTableRows::End(const TRow& row, std::size_t cell) {
    const char* ends = row.Piece + row.Values * sizeof(TCellValue);
    if (row.Wide) {
        std::uint32_t end = 0;
        std::memcpy(&end, ends + cell * sizeof end, sizeof end);
        return end;
    }
    std::uint16_t end = 0;
    std::memcpy(&end, ends + cell * sizeof end, sizeof end);
    return end;
}

const char* TTableRows::Texts(const TRow& row) {
    const std::size_t endSize = row.Wide ? sizeof(std::uint32_t) : sizeof(std::uint16_t);
    return row.Piece + row.Values * sizeof(TCellValue) + row.Cells * endSize;
}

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

    TRow row;
    row.Cells = static_cast<std::uint16_t>(item.SubItems.size() + 1);
    row.Values = static_cast<std::uint16_t>(item.Values.size());
    row.Image = static_cast<std::int16_t>(item.ImageIndex);
    row.Wide = wide;
    const std::size_t endSize = wide ? sizeof(std::uint32_t) : sizeof(std::uint16_t);
    const std::size_t values = item.Values.size() * sizeof(TCellValue);
    const std::size_t piece =
        (values + row.Cells * endSize + size + kPieceAlign - 1) / kPieceAlign * kPieceAlign;
    char* at = room_.Room(piece);
    row.Piece = at;
    for (const TCellValue& value : item.Values) {
        ::new (static_cast<void*>(at)) TCellValue(value);
        at += sizeof(TCellValue);
    }
    char* texts = at + row.Cells * endSize;
    std::size_t end = 0;
    const auto put = [&](const std::string& text) {
        if (!text.empty())
            std::memcpy(texts + end, text.data(), text.size());
        end += text.size();
        if (wide) {
            const auto e = static_cast<std::uint32_t>(end);
            std::memcpy(at, &e, sizeof e);
        } else {
            const auto e = static_cast<std::uint16_t>(end);
            std::memcpy(at, &e, sizeof e);
        }
        at += endSize;
    };
    put(item.Caption);
    for (const std::string& text : item.SubItems)
        put(text);
    order_.push_back(static_cast<std::uint32_t>(rows_.size()));
    rows_.push_back(row);
}

void TTableRows::Reserve(std::size_t rows, std::size_t, std::size_t) {
    // The cells and values go into the room, which grows by blocks: only the lists of
    // rows need room made.
    rows_.reserve(rows_.size() + rows);
    order_.reserve(order_.size() + rows);
}

void TTableRows::Clear() {
    // The room goes too: a new filling may be much smaller.
    room_.Clear();
    rows_ = {};
    order_ = {};
}

std::string_view TTableRows::Text(std::uint32_t row, int column) const {
    const TRow& r = rows_[row];
    const auto cell = static_cast<std::size_t>(column);
    if (cell >= r.Cells)
        return {};
    const std::uint32_t begin = cell == 0 ? 0 : End(r, cell - 1);
    const std::uint32_t end = End(r, cell);
    return {Texts(r) + begin, end - begin};
}

const TCellValue* TTableRows::Written(std::uint32_t row, int column) const {
    const TRow& r = rows_[row];
    const TCellValue* values = r.Values > 0 ? Values(r) : nullptr;
    for (std::uint32_t i = 0; i < r.Values; ++i)
        if (values[i].Column == column)
            return &values[i];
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
    if (r.Values > 0)
        item.Values.assign(Values(r), Values(r) + r.Values);
    return item;
}

} // namespace quendry
