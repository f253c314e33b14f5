// Sorts 100,000 rows by a date column, a count column and a name column, once with
// CompareListItems on every comparison, once with keys prepared per cell, and once with the
// table's own sort (keys read once, text keys made late for dates and numbers).

#include "accounts/table/AccountColumns.h"
#include "support/MergeSort.h"
#include "support/SortKeys.h"
#include "support/TableSort.h"
#include "tests/common/CannedFormats.h"

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace quendry;
using Clock = std::chrono::steady_clock;

constexpr std::size_t RowCount = 100'000;
constexpr int Year = 2024;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<TListItem> MakeRows() {
    std::mt19937 random(42);
    std::vector<TListItem> rows(RowCount);
    for (auto& row : rows) {
        // Last logon as the United States settings write it: 3/14/2021 9:05:07 PM.
        char when[40];
        std::snprintf(
            when, sizeof when, "%u/%u/%u %u:%02u:%02u %s", static_cast<unsigned>(1 + random() % 12),
            static_cast<unsigned>(1 + random() % 28), static_cast<unsigned>(2000 + random() % 25),
            static_cast<unsigned>(1 + random() % 12), static_cast<unsigned>(random() % 60),
            static_cast<unsigned>(random() % 60), random() % 2 ? "AM" : "PM");
        std::string name = "user";
        for (int i = 0; i < 8; ++i)
            name += static_cast<char>('a' + random() % 26);
        row.SubItems = {name,   "DOMAIN", "S-1-5-21-" + std::to_string(random()),
                        "User", when,     std::to_string(random() % 5000)};
    }
    return rows;
}

bool Measure(const char* label, const std::vector<TListItem>& source, int column) {
    const TRegionalFormats formats = UnitedStatesFormats();
    std::vector<const TListItem*> rows;
    for (const auto& row : source)
        rows.push_back(&row);

    auto byText = rows;
    auto start = Clock::now();
    std::size_t comparisons = 0;
    MergeSort(byText.begin(), byText.end(), [&](const TListItem* a, const TListItem* b) {
        ++comparisons;
        return CompareListItems(a, b, column, formats, Year);
    });
    const double textMs = MillisecondsSince(start);

    start = Clock::now();
    std::vector<TCellKey> keys;
    keys.reserve(rows.size());
    for (const TListItem* row : rows)
        keys.push_back(MakeRowKey(row, column, formats, Year));
    const double buildMs = MillisecondsSince(start);

    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    start = Clock::now();
    MergeSort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return CompareCellKeys(keys[a], keys[b]); });
    const double keySortMs = MillisecondsSince(start);

    start = Clock::now();
    const std::vector<std::size_t> tableOrder =
        SortedRowOrder(source, column, false, formats, Year);
    const double tableSortMs = MillisecondsSince(start);

    std::size_t keyBytes = keys.size() * sizeof(TCellKey);
    for (const auto& key : keys)
        keyBytes += key.Collation.capacity() > 15 ? key.Collation.capacity() + 1 : 0;

    std::printf("sort_100k_%s_compare_list_items_ms: %.1f\n", label, textMs);
    std::printf("sort_100k_%s_comparisons: %zu\n", label, comparisons);
    std::printf("sort_100k_%s_key_build_ms: %.1f\n", label, buildMs);
    std::printf("sort_100k_%s_key_sort_ms: %.1f\n", label, keySortMs);
    std::printf("sort_100k_%s_key_bytes: %zu\n", label, keyBytes);
    std::printf("sort_100k_%s_table_sort_ms: %.1f\n", label, tableSortMs);
    std::printf("sort_100k_%s_table_sort_same_order: %s\n", label,
                tableOrder == order ? "yes" : "NO");
    return tableOrder == order;
}

} // namespace

int main() {
    const auto rows = MakeRows();
    bool same = Measure("last_logon", rows, LastLogonColumn);
    same = Measure("logon_count", rows, LogonCountColumn) && same;
    same = Measure("name", rows, NameColumn) && same;
    return same ? 0 : 1;
}
