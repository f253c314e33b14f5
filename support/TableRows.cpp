#include "support/TableRows.h"

#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace quendry {

namespace {

// Every piece a multiple of this, so the values at the start of each stay aligned.
constexpr std::size_t kPieceAlign = alignof(TCellValue);
// Only the first cells of a row can be shared texts: one bit each.
constexpr std::size_t kSharedCells = 32;
// A text shorter than its number is kept in the row; a long one seldom repeats.
constexpr std::size_t kShortestShared = 4;
constexpr std::size_t kLongestShared = 64;
constexpr std::size_t kMostShared = std::numeric_limits<std::uint16_t>::max();
// A cell is looked up this often before its share of repeats decides whether it stays.
constexpr std::uint32_t kTrialLookups = 1024;

template <typename T> T Read(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T> char* Write(char* at, T value) {
    std::memcpy(at, &value, sizeof value);
    return at + sizeof value;
}

} // namespace

TTableRows::TParts TTableRows::Parts(const TRow& row) {
    TParts parts{};
    const char* at = row.Piece;
    parts.Values = std::launder(reinterpret_cast<const TCellValue*>(at));
    at += row.Values * sizeof(TCellValue);
    if (row.Flags & kShared) {
        parts.Shared = Read<std::uint32_t>(at);
        at += sizeof(std::uint32_t);
    }
    parts.Ends = at;
    at += row.Cells * ((row.Flags & kWide) ? sizeof(std::uint32_t) : sizeof(std::uint16_t));
    parts.Numbers = at;
    parts.Texts = at + std::popcount(parts.Shared) * sizeof(std::uint16_t);
    return parts;
}

std::uint32_t TTableRows::End(const TRow& row, const TParts& parts, std::size_t cell) {
    if (row.Flags & kWide)
        return Read<std::uint32_t>(parts.Ends + cell * sizeof(std::uint32_t));
    return Read<std::uint16_t>(parts.Ends + cell * sizeof(std::uint16_t));
}

int TTableRows::SharedText(std::size_t cell, std::string_view text) {
    if (cell >= kSharedCells || text.size() < kShortestShared || text.size() > kLongestShared)
        return -1;
    if (sharing_.size() <= cell)
        sharing_.resize(kSharedCells);
    TSharing& sharing = sharing_[cell];
    if (sharing.Off)
        return -1;
    // Rows of one kind come together: the same text as the row before is the usual case.
    if (sharing.Last >= 0 && shared_[static_cast<std::size_t>(sharing.Last)] == text)
        return sharing.Last;
    ++sharing.Tries;
    const auto found = sharedIndex_.find(text);
    if (found != sharedIndex_.end()) {
        ++sharing.Hits;
        return sharing.Last = found->second;
    }
    if (sharing.Tries >= kTrialLookups && sharing.Hits < sharing.Tries / 2)
        sharing.Off = true;
    if (sharing.Off || shared_.size() >= kMostShared)
        return -1;
    // Rounded up as the pieces are, which must stay aligned.
    char* kept = room_.Room((text.size() + kPieceAlign - 1) / kPieceAlign * kPieceAlign);
    std::memcpy(kept, text.data(), text.size());
    const auto number = static_cast<std::uint16_t>(shared_.size());
    shared_.emplace_back(kept, text.size());
    sharedIndex_.emplace(shared_.back(), number);
    return sharing.Last = number;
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
    const auto text = [&](std::size_t cell) -> const std::string& {
        return cell == 0 ? item.Caption : item.SubItems[cell - 1];
    };
    // Which of the first cells are shared texts, and their numbers.
    std::uint32_t shared = 0;
    std::uint16_t numbers[kSharedCells];
    int count = 0;
    if (!wide) {
        for (std::size_t cell = 0; cell < row.Cells && cell < kSharedCells; ++cell) {
            const int number = SharedText(cell, text(cell));
            if (number < 0)
                continue;
            shared |= std::uint32_t{1} << cell;
            numbers[count++] = static_cast<std::uint16_t>(number);
            size -= text(cell).size();
        }
    }
    row.Flags = static_cast<std::uint8_t>((wide ? kWide : 0) | (shared ? kShared : 0));
    const std::size_t endSize = wide ? sizeof(std::uint32_t) : sizeof(std::uint16_t);
    const std::size_t piece =
        (item.Values.size() * sizeof(TCellValue) + (shared ? sizeof shared : 0) +
         row.Cells * endSize + count * sizeof(std::uint16_t) + size + kPieceAlign - 1) /
        kPieceAlign * kPieceAlign;
    char* at = room_.Room(piece);
    row.Piece = at;
    for (const TCellValue& value : item.Values) {
        ::new (static_cast<void*>(at)) TCellValue(value);
        at += sizeof(TCellValue);
    }
    if (shared)
        at = Write(at, shared);
    char* numbersAt = at + row.Cells * endSize;
    for (int i = 0; i < count; ++i)
        numbersAt = Write(numbersAt, numbers[i]);
    char* texts = numbersAt;
    std::size_t end = 0;
    for (std::size_t cell = 0; cell < row.Cells; ++cell) {
        const std::string& t = text(cell);
        if (!(cell < kSharedCells && (shared >> cell & 1)) && !t.empty()) {
            std::memcpy(texts + end, t.data(), t.size());
            end += t.size();
        }
        at = wide ? Write(at, static_cast<std::uint32_t>(end))
                  : Write(at, static_cast<std::uint16_t>(end));
    }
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
    shared_ = {};
    sharedIndex_ = {};
    sharing_ = {};
}

std::string_view TTableRows::Text(std::uint32_t row, int column) const {
    const TRow& r = rows_[row];
    const auto cell = static_cast<std::size_t>(column);
    if (cell >= r.Cells)
        return {};
    const TParts parts = Parts(r);
    if (cell < kSharedCells && (parts.Shared >> cell & 1)) {
        const int before = std::popcount(parts.Shared & ((std::uint32_t{1} << cell) - 1));
        return shared_[Read<std::uint16_t>(parts.Numbers + before * sizeof(std::uint16_t))];
    }
    const std::uint32_t begin = cell == 0 ? 0 : End(r, parts, cell - 1);
    const std::uint32_t end = End(r, parts, cell);
    return {parts.Texts + begin, end - begin};
}

const TCellValue* TTableRows::Written(std::uint32_t row, int column) const {
    const TRow& r = rows_[row];
    if (r.Values == 0)
        return nullptr;
    const TCellValue* values = Parts(r).Values;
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
    if (r.Values > 0) {
        const TCellValue* values = Parts(r).Values;
        item.Values.assign(values, values + r.Values);
    }
    return item;
}

} // namespace quendry
