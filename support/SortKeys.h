#pragma once
// Sort keys for one column: each cell read once, so a sort of many rows does not read
// every text again for every comparison. CompareListItems makes the keys of its two
// cells and compares them, so the sort and it order alike by construction.

#include "support/RegionalFormats.h"
#include "support/Tovrek_CtrlRtns.h"

#include <optional>
#include <string>
#include <string_view>

namespace quendry {

struct TCellKey {
    enum class TNumber : unsigned char { None, Value, Overflow };

    // A missing row or a negative column: ties with every key.
    bool Tie = false;
    bool IsDateTime = false;
    DateTimeValue DateTime = 0;
    // A cell that is a date-time may still compare as a number against one that is not.
    TNumber Number = TNumber::None;
    // A security identifier in its text form (S-1-5-21-...-1000): two compare by their
    // revision, authority and sub-authorities as numbers, in that order, a shorter one
    // first when it is the start of the other (CompareSidTexts). The numbers are read from
    // the texts when two meet, and the flag sits in the room before NumberValue, so a key
    // is no larger for them.
    bool IsSid = false;
    long double NumberValue = 0;
    // strxfrm of the text; NUL-separated parts transformed one by one and joined by NUL.
    std::string Collation;
};

// The date-time and number readings of a cell, without the collation key (the costly
// part, which a date or a number needs only against a cell of another kind).
// written is the value the program wrote the cell from, or nullptr (CellDateTime).
TCellKey MakeValueKey(std::string_view text, const TCellValue* written,
                      const TRegionalFormats& formats, int currentYear);

// The key of one cell text.
TCellKey MakeCellKey(std::string_view text, const TCellValue* written,
                     const TRegionalFormats& formats, int currentYear);

// The key of a row's column; item may be nullptr.
TCellKey MakeRowKey(const TListItem* item, int column, const TRegionalFormats& formats,
                    int currentYear);

// A byte key for a text in the form S-R-A(-S)*: decimal numbers without leading zeros, a
// revision up to 255, an authority below 2^48 and up to 15 sub-authorities below 2^32,
// each written as eight bytes, highest first, so the keys' byte order is CompareSidTexts';
// nothing for any other text.
std::optional<std::string> SidSortKey(std::string_view text);
// -1, 0 or 1 for two texts SidSortKey reads, by their numbers.
int CompareSidTexts(std::string_view a, std::string_view b) noexcept;

// The LC_COLLATE transform whose byte order equals CompareLocaleText.
std::string CollationKey(std::string_view text);
// The same transform appended to out, so that many keys can share one buffer.
void AppendCollationKey(std::string& out, std::string_view text);

// Whether two keys compare by their collation keys: unless both are date-times, both
// numbers or both security identifiers. Only then must MakeValueKey's keys be given theirs.
bool NeedsCollation(const TCellKey& a, const TCellKey& b) noexcept;

// -1, 0 or 1: date-times chronologically, numbers numerically, else by collation; a tie
// key or an overflow ties. Two security identifiers need their texts to compare by number:
// the comparison with texts below does, and so does PrepareCellSort. This is the one comparison
// rule of the table: the sort and CompareListItems both compare these keys.
int CompareCellKeys(const TCellKey& a, const TCellKey& b) noexcept;
// The same for two value keys (MakeValueKey, no collation key) and the texts they were
// made from, security identifiers by their numbers, the rest collated directly (CompareLocaleText,
// whose order the collation keys have): for a comparison of two cells, where a transform would cost
// more than it saves.
int CompareCellKeys(const TCellKey& a, const std::string& textA, const TCellKey& b,
                    const std::string& textB);

} // namespace quendry
