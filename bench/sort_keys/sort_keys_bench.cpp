// Sorts 100,000 rows (QUENDRY_BENCH_SORT_ROWS for another count) by a date column, a count
// column, a name column and a SID column, once with CompareListItems on every comparison, once with
// keys prepared per cell, once with the row sort (keys read once, text keys made late for dates and
// numbers), and with the column sort a header click uses: its keys made once, then a sort each way.
// Texts collate as the environment's locale says (LC_ALL, LANG).

#include "accounts/table/AccountColumns.h"
#include "support/MergeSort.h"
#include "support/SortKeys.h"
#include "support/TableSort.h"
#include "tests/common/CannedFormats.h"

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace quendry;
using Clock = std::chrono::steady_clock;

constexpr int Year = 2024;

std::size_t RowCount() {
    const char* rows = std::getenv("QUENDRY_BENCH_SORT_ROWS");
    const long long count = rows ? std::atoll(rows) : 0;
    return count > 0 ? static_cast<std::size_t>(count) : 100'000;
}

// "sort_100k" for the usual count, else the count itself.
std::string Prefix(std::size_t rows) {
    return rows == 100'000 ? "sort_100k" : "sort_" + std::to_string(rows);
}

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<TListItem> MakeRows() {
    std::mt19937 random(42);
    std::vector<TListItem> rows(RowCount());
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
    // Two identifiers compare by the numbers in their texts, as the table's sorts do.
    MergeSort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return keys[a].IsSid && keys[b].IsSid
                   ? CompareSidTexts(*CellText(*rows[a], column), *CellText(*rows[b], column))
                   : CompareCellKeys(keys[a], keys[b]);
    });
    const double keySortMs = MillisecondsSince(start);

    start = Clock::now();
    const std::vector<std::size_t> tableOrder =
        SortedRowOrder(source, column, false, formats, Year);
    const double tableSortMs = MillisecondsSince(start);

    // The column sort of a header click: keys made once, then a sort either way.
    start = Clock::now();
    const TColumnSort columnSort(
        source.size(),
        [&](std::size_t row) {
            return TSortCell{*CellText(source[row], column), WrittenValue(source[row], column),
                             false};
        },
        formats, Year);
    const double columnKeysMs = MillisecondsSince(start);
    std::vector<std::uint32_t> clicked(source.size());
    std::iota(clicked.begin(), clicked.end(), 0U);
    start = Clock::now();
    columnSort.Sort(clicked, false);
    const double columnSortMs = MillisecondsSince(start);
    bool columnSame = clicked.size() == order.size();
    for (std::size_t i = 0; columnSame && i < order.size(); ++i)
        columnSame = clicked[i] == order[i];
    start = Clock::now();
    columnSort.Sort(clicked, true);
    const double columnDescendingMs = MillisecondsSince(start);

    std::size_t keyBytes = keys.size() * sizeof(TCellKey);
    for (const auto& key : keys)
        keyBytes += key.Collation.capacity() > 15 ? key.Collation.capacity() + 1 : 0;

    const std::string p = Prefix(source.size()) + "_" + label;
    std::printf("%s_compare_list_items_ms: %.1f\n", p.c_str(), textMs);
    std::printf("%s_comparisons: %zu\n", p.c_str(), comparisons);
    std::printf("%s_key_build_ms: %.1f\n", p.c_str(), buildMs);
    std::printf("%s_key_sort_ms: %.1f\n", p.c_str(), keySortMs);
    std::printf("%s_key_bytes: %zu\n", p.c_str(), keyBytes);
    std::printf("%s_table_sort_ms: %.1f\n", p.c_str(), tableSortMs);
    std::printf("%s_table_sort_same_order: %s\n", p.c_str(), tableOrder == order ? "yes" : "NO");
    std::printf("%s_column_keys_ms: %.1f\n", p.c_str(), columnKeysMs);
    std::printf("%s_column_sort_ms: %.1f\n", p.c_str(), columnSortMs);
    std::printf("%s_column_sort_descending_ms: %.1f\n", p.c_str(), columnDescendingMs);
    std::printf("%s_column_sort_same_order: %s\n", p.c_str(), columnSame ? "yes" : "NO");
    return tableOrder == order && columnSame;
}

} // namespace

int main() {
    std::setlocale(LC_ALL, "");
    const auto rows = MakeRows();
    bool same = Measure("last_logon", rows, LastLogonColumn);
    same = Measure("logon_count", rows, LogonCountColumn) && same;
    same = Measure("name", rows, NameColumn) && same;
    same = Measure("sid", rows, SidColumn) && same;
    return same ? 0 : 1;
}
