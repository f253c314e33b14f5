#include "support/SortKeys.h"

#include "support/Tovrek_StrUtils.h"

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
    return !((a.IsDateTime && b.IsDateTime) || (a.Number == N::Value && b.Number == N::Value));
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
    return CompareByRule(a, b, [&] { return CompareLocaleText(textA, textB); });
}

} // namespace quendry
