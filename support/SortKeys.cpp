#include "support/SortKeys.h"

#include "support/Tovrek_StrUtils.h"

#include <cstdint>
#include <cstring>

namespace quendry {

namespace {

template <typename T> int Order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

void AppendTransformed(std::string& out, std::string_view part) {
    // strxfrm wants a terminated text, and a transform runs up to about fifteen times
    // longer than its text. Scratch buffers kept per thread let strxfrm run once a cell
    // and the key take only the bytes it needs.
    thread_local std::string source;
    thread_local std::string scratch;
    source.assign(part);
    if (scratch.size() < part.size() * 16 + 64)
        scratch.resize(part.size() * 16 + 64);
    std::size_t length = std::strxfrm(scratch.data(), source.c_str(), scratch.size());
    if (length >= scratch.size()) {
        scratch.resize(length + 1);
        length = std::strxfrm(scratch.data(), source.c_str(), scratch.size());
    }
    out.append(scratch.data(), length);
}

} // namespace

std::string CollationKey(std::string_view text) {
    std::string key;
    AppendCollationKey(key, text);
    return key;
}

void AppendCollationKey(std::string& key, std::string_view text) {
    // No transform holds a NUL, so a NUL between the parts sorts a shorter part and a
    // smaller count of parts first, as CompareLocaleText does.
    for (;;) {
        const std::size_t end = text.find('\0');
        AppendTransformed(key, text.substr(0, end));
        if (end == std::string_view::npos)
            return;
        key += '\0';
        text.remove_prefix(end + 1);
    }
}

namespace {

// The numbers of a SID text in turn: revision, authority, sub-authorities.
class TSidNumbers {
  public:
    explicit TSidNumbers(std::string_view text) : text_(text) {}
    // The next number, or false at the end or where the text is no SID.
    bool Next(std::uint64_t& value, bool& wellFormed) {
        wellFormed = false;
        if (part_ == 0) {
            if (text_.size() < 5 || text_[0] != 'S' || text_[1] != '-')
                return false;
            at_ = 2;
        } else if (at_ >= text_.size()) {
            wellFormed = part_ >= 2;
            return false;
        } else if (text_[at_] != '-') {
            return false;
        } else {
            ++at_;
        }
        // Revision, authority, then at most 15 sub-authorities.
        if (part_ >= 17 || at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9')
            return false;
        const std::size_t start = at_;
        value = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            if (at_ - start >= 15)
                return false;
            value = value * 10 + static_cast<std::uint64_t>(text_[at_] - '0');
            ++at_;
        }
        const std::uint64_t most = part_ == 0   ? 255
                                   : part_ == 1 ? (std::uint64_t{1} << 48) - 1
                                                : 0xFFFFFFFFu;
        if ((text_[start] == '0' && at_ - start > 1) || value > most)
            return false;
        ++part_;
        wellFormed = true;
        return true;
    }

  private:
    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t part_ = 0;
};

bool IsSidText(std::string_view text) {
    TSidNumbers numbers(text);
    std::uint64_t value = 0;
    bool wellFormed = false;
    while (numbers.Next(value, wellFormed)) {
    }
    return wellFormed;
}

} // namespace

int CompareSidTexts(std::string_view a, std::string_view b) noexcept {
    TSidNumbers left(a), right(b);
    for (;;) {
        std::uint64_t x = 0, y = 0;
        bool wellFormed = false;
        const bool moreA = left.Next(x, wellFormed);
        const bool moreB = right.Next(y, wellFormed);
        if (!moreA || !moreB)
            return moreA ? 1 : (moreB ? -1 : 0);
        if (x != y)
            return x < y ? -1 : 1;
    }
}

std::optional<std::string> SidSortKey(std::string_view text) {
    TSidNumbers numbers(text);
    std::string key;
    std::uint64_t value = 0;
    bool wellFormed = false;
    while (numbers.Next(value, wellFormed))
        for (int shift = 56; shift >= 0; shift -= 8)
            key += static_cast<char>((value >> shift) & 0xFF);
    if (!wellFormed)
        return std::nullopt;
    return key;
}

TCellKey MakeValueKey(std::string_view text, const TCellValue* written,
                      const TRegionalFormats& formats, int currentYear) {
    TCellKey key;
    key.IsDateTime = CellDateTime(text, written, key.DateTime, formats, currentYear);
    try {
        if (CellNumber(text, written, key.NumberValue, formats))
            key.Number = TCellKey::TNumber::Value;
    } catch (const EOverflow&) {
        key.Number = TCellKey::TNumber::Overflow;
    }
    if (!key.IsDateTime && key.Number == TCellKey::TNumber::None)
        key.IsSid = IsSidText(text);
    return key;
}

TCellKey MakeCellKey(std::string_view text, const TCellValue* written,
                     const TRegionalFormats& formats, int currentYear) {
    TCellKey key = MakeValueKey(text, written, formats, currentYear);
    key.Collation = CollationKey(text);
    return key;
}

TCellKey MakeRowKey(const TListItem* item, int column, const TRegionalFormats& formats,
                    int currentYear) {
    const std::string* text = item != nullptr ? CellText(*item, column) : nullptr;
    if (text == nullptr) {
        TCellKey tie;
        tie.Tie = true;
        return tie;
    }
    return MakeCellKey(*text, WrittenValue(*item, column), formats, currentYear);
}

bool NeedsCollation(const TCellKey& a, const TCellKey& b) noexcept {
    using N = TCellKey::TNumber;
    return !((a.IsDateTime && b.IsDateTime) || (a.Number == N::Value && b.Number == N::Value) ||
             (a.IsSid && b.IsSid));
}

namespace {

// The table's comparison rule; collate orders the two texts when the rule comes to them.
template <typename TCollate>
int CompareByRule(const TCellKey& a, const TCellKey& b, TCollate collate) {
    if (a.Tie || b.Tie)
        return 0;
    if (a.IsDateTime && b.IsDateTime)
        return Order(a.DateTime, b.DateTime);
    using N = TCellKey::TNumber;
    // The first text's overflow ends the comparison; the second text is read, and its
    // overflow counts, only when the first is a number.
    if (a.Number == N::Overflow)
        return 0;
    if (a.Number == N::Value) {
        if (b.Number == N::Overflow)
            return 0;
        if (b.Number == N::Value)
            return Order(a.NumberValue, b.NumberValue);
    }
    return collate();
}

} // namespace

int CompareCellKeys(const TCellKey& a, const TCellKey& b) noexcept {
    return CompareByRule(a, b, [&] { return Order(a.Collation.compare(b.Collation), 0); });
}

int CompareCellKeys(const TCellKey& a, const std::string& textA, const TCellKey& b,
                    const std::string& textB) {
    // Neither a date nor a number: a security identifier is only ever a text otherwise.
    if (a.IsSid && b.IsSid)
        return CompareSidTexts(textA, textB);
    return CompareByRule(a, b, [&] { return CompareLocaleText(textA, textB); });
}

} // namespace quendry
