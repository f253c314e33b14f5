// The overloads that read the program-wide settings and the local clock. They live apart
// so that code using explicit settings links without the program-wide set.

#include "support/Tovrek_CtrlRtns.h"
#include "support/Tovrek_StrUtils.h"

namespace quendry {

bool TextToNumber(std::string_view text, long double& value) {
    return TextToNumber(text, value, RegionalFormats);
}

bool TextToDateTime(std::string_view text, DateTimeValue& value) {
    return TextToDateTime(text, value, RegionalFormats, CurrentLocalYear());
}

int CompareListItems(const TListItem* item1, const TListItem* item2, int column,
                     const TCompareContext& context) {
    const TRegionalFormats& formats = context.Formats ? *context.Formats : RegionalFormats;
    const int year = context.CurrentYear != 0 ? context.CurrentYear : CurrentLocalYear();
    return CompareListItems(item1, item2, column, formats, year);
}

int CompareListItems(const TListItem* item1, const TListItem* item2, int column) {
    return CompareListItems(item1, item2, column, TCompareContext{});
}

} // namespace quendry
