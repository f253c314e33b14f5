#include "support/Tovrek_CtrlRtns.h"

#include "support/SortKeys.h"
#include "support/Tovrek_StrUtils.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>

namespace quendry {

namespace {

template <typename T> int Order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int Sign(int r) {
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

// strcoll of two texts free of NUL characters.
int CollateSegment(std::string_view a, std::string_view b) {
    return Sign(std::strcoll(std::string(a).c_str(), std::string(b).c_str()));
}

} // namespace

const std::string* CellText(const TListItem& item, int column) {
    static const std::string empty;
    if (column < 0)
        return nullptr;
    if (column == 0)
        return &item.Caption;
    const auto index = static_cast<std::size_t>(column) - 1;
    return index < item.SubItems.size() ? &item.SubItems[index] : &empty;
}

const TCellValue* WrittenValue(const TListItem& item, int column) {
    for (const TCellValue& value : item.Values)
        if (value.Column == column)
            return &value;
    return nullptr;
}

bool CellDateTime(std::string_view text, const TCellValue* written, DateTimeValue& value,
                  const TRegionalFormats& formats, int currentYear) {
    if (written != nullptr && written->Kind == TCellValue::TKind::Never) {
        value = std::numeric_limits<DateTimeValue>::lowest();
        return true;
    }
    if (!TextToDateTime(text, value, formats, currentYear))
        return false;
    TDateTimeParts known;
    if (written == nullptr || written->Kind != TCellValue::TKind::DateTime ||
        !DecodeDateTime(written->Value, known))
        return true;
    // The reading splits as it was built: the date's day count, and the time added to it
    // (taken from it before 1899-12-30).
    const double day = std::trunc(value);
    const double time = std::fabs(value - day);
    TDateTimeParts read;
    DecodeDate(static_cast<std::int64_t>(day), read);
    const int centuries = known.Year - read.Year;
    // Only a text that lost the century, not one that left the year out.
    if (centuries == 0 || centuries % 100 != 0)
        return true;
    double fixed = 0;
    if (TryEncodeDate(known.Year, read.Month, read.Day, fixed))
        value = fixed < 0 ? fixed - time : fixed + time;
    return true;
}

bool CellNumber(std::string_view text, const TCellValue* written, long double& value,
                const TRegionalFormats& formats) {
    if (written != nullptr && written->Kind == TCellValue::TKind::Rank) {
        value = written->Value;
        return true;
    }
    if (!TextToNumber(text, value, formats))
        return false;
    if (written != nullptr && written->Kind == TCellValue::TKind::Number)
        value = written->Value;
    return true;
}

int CompareLocaleText(const std::string& a, const std::string& b) {
    if (a.find('\0') == std::string::npos && b.find('\0') == std::string::npos)
        return Sign(std::strcoll(a.c_str(), b.c_str()));
    // strcoll stops at a NUL: compare the NUL-separated parts in turn, then their count.
    std::string_view restA = a;
    std::string_view restB = b;
    for (;;) {
        const std::size_t endA = restA.find('\0');
        const std::size_t endB = restB.find('\0');
        if (const int r = CollateSegment(restA.substr(0, endA), restB.substr(0, endB)))
            return r;
        const bool moreA = endA != std::string_view::npos;
        const bool moreB = endB != std::string_view::npos;
        if (!moreA || !moreB)
            return Order(moreA, moreB);
        restA.remove_prefix(endA + 1);
        restB.remove_prefix(endB + 1);
    }
}

int CompareListItems(const TListItem* item1, const TListItem* item2, int column,
                     const TRegionalFormats& formats, int currentYear) {
    if (item1 == nullptr || item2 == nullptr)
        return 0;
    const std::string* text1 = CellText(*item1, column);
    const std::string* text2 = CellText(*item2, column);
    // A negative column names no sub-item: that index error ties every pair.
    if (text1 == nullptr || text2 == nullptr)
        return 0;
    try {
        // The keys the sort makes, compared by the sort's rule.
        const TCellKey key1 =
            MakeValueKey(*text1, WrittenValue(*item1, column), formats, currentYear);
        const TCellKey key2 =
            MakeValueKey(*text2, WrittenValue(*item2, column), formats, currentYear);
        return CompareCellKeys(key1, *text1, key2, *text2);
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace quendry
