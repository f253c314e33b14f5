#pragma once
// A stable merge sort driven by a comparison that returns a signed integer.
//
// Unlike std::sort it needs no strict weak order: with a comparison that is not
// transitive (10 after 9, 9 after 1x, 1x after 10) it still ends after O(n log n)
// comparisons and leaves every element in the range exactly once. The comparisons run on
// positions; the elements move only at the end, so a comparison that throws leaves the
// range as it was.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace quendry {

// compare(a, b) < 0 puts a before b; elements that compare 0 keep their order.
template <typename RandomIt, typename Compare>
void MergeSort(RandomIt first, RandomIt last, Compare compare) {
    const auto count = static_cast<std::size_t>(last - first);
    if (count < 2)
        return;
    std::vector<std::size_t> order(count);
    std::vector<std::size_t> scratch(count);
    for (std::size_t i = 0; i < count; ++i)
        order[i] = i;

    // Bottom-up: merge runs of width 1, 2, 4, ... from order into scratch, then swap.
    for (std::size_t width = 1; width < count; width *= 2) {
        for (std::size_t lo = 0; lo < count; lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, count);
            const std::size_t hi = std::min(lo + 2 * width, count);
            std::size_t i = lo;
            std::size_t j = mid;
            std::size_t out = lo;
            while (i < mid && j < hi) {
                // Take from the right run only when strictly before: keeps equal ones stable.
                if (compare(first[order[j]], first[order[i]]) < 0)
                    scratch[out++] = order[j++];
                else
                    scratch[out++] = order[i++];
            }
            while (i < mid)
                scratch[out++] = order[i++];
            while (j < hi)
                scratch[out++] = order[j++];
        }
        order.swap(scratch);
    }

    using Value = typename std::iterator_traits<RandomIt>::value_type;
    std::vector<Value> sorted;
    sorted.reserve(count);
    for (std::size_t index : order)
        sorted.push_back(std::move(first[index]));
    for (std::size_t i = 0; i < count; ++i)
        first[i] = std::move(sorted[i]);
}

} // namespace quendry
