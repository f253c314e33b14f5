#include "support/TableSort.h"

#include "support/MergeSort.h"
#include "support/SortKeys.h"

#include <memory>
#include <numeric>
#include <string>
#include <string_view>

namespace quendry {

TRowOrder PrepareRowSort(const std::vector<TListItem>& rows, int column, bool descending,
                         const TRegionalFormats& formats, int currentYear) {
    // The collation transform is the costly part of a key. A date or a number needs it
    // only against a cell of another kind, so theirs is made when a comparison needs it.
    struct TKeys {
        std::vector<TCellKey> Key;
        std::vector<const std::string*> Text;
        std::vector<bool> Collated;
    };
    auto keys = std::make_shared<TKeys>();
    keys->Key.reserve(rows.size());
    keys->Text.reserve(rows.size());
    keys->Collated.reserve(rows.size());
    for (const TListItem& row : rows) {
        // nullptr for a negative column, whose index error ties every pair.
        const std::string* text = CellText(row, column);
        TCellKey key;
        if (text == nullptr)
            key.Tie = true;
        else
            key = MakeValueKey(*text, WrittenValue(row, column), formats, currentYear);
        // A cell that is neither a date nor a number compares as text with every other.
        const bool plainText = !key.Tie && !key.IsDateTime && key.Number == TCellKey::TNumber::None;
        if (plainText)
            key.Collation = CollationKey(*text);
        keys->Key.push_back(std::move(key));
        keys->Text.push_back(text);
        keys->Collated.push_back(plainText);
    }

    return [keys, descending](std::size_t a, std::size_t b) {
        TCellKey& ka = keys->Key[a];
        TCellKey& kb = keys->Key[b];
        if (NeedsCollation(ka, kb)) {
            for (const std::size_t i : {a, b}) {
                if (!keys->Collated[i]) {
                    const std::string* text = keys->Text[i];
                    keys->Key[i].Collation = CollationKey(text ? *text : std::string());
                    keys->Collated[i] = true;
                }
            }
        }
        const int compare = CompareCellKeys(ka, kb);
        return descending ? -compare : compare;
    };
}

std::vector<std::size_t> SortedRowOrder(const std::vector<TListItem>& rows, int column,
                                        bool descending, const TRegionalFormats& formats,
                                        int currentYear) {
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (order.size() < 2)
        return order;
    // The comparison need not be transitive; the merge sort still ends with every row.
    MergeSort(order.begin(), order.end(),
              PrepareRowSort(rows, column, descending, formats, currentYear));
    return order;
}

} // namespace quendry
