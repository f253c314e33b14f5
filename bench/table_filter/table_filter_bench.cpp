// Types into the table's filter over 100,000 rows of nine shown columns, one character at a
// time, as the window does on each keystroke, and prints the median and the slowest
// keystroke: a text every row holds, one none holds (every cell read to its end), and one
// beyond ASCII, which reads the cells that are not ASCII as characters.

#include "accounts/table/TableModel.h"

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace quendry;
using Clock = std::chrono::steady_clock;

constexpr std::size_t RowCount = 100'000;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void Fill(TTableModel& model) {
    std::mt19937 random(42);
    const auto letters = [&](int count) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += static_cast<char>('a' + random() % 26);
        return text;
    };
    TTableBatch batch(model);
    for (std::size_t i = 0; i < RowCount; ++i) {
        TListItem row;
        row.SubItems = {"user" + letters(6),
                        "EXAMPLE",
                        "S-1-5-21-3623811015-3361044348-30300820-" + std::to_string(1000 + i),
                        "SidTypeUser",
                        std::to_string(1 + random() % 12) + "/" +
                            std::to_string(1 + random() % 28) + "/2024 " +
                            std::to_string(1 + random() % 12) + ":05:07 PM",
                        std::to_string(random() % 5000),
                        "\"Domain Users\",Staff," + letters(8),
                        "Full " + letters(5) + " Name" + (i % 50 == 0 ? " M\xc3\xbcller" : ""),
                        i % 3 == 0 ? "" : "A comment of " + letters(10)};
        model.Add(row);
    }
}

struct TFigures {
    double Median = 0, Slowest = 0;
};

TFigures Type(TTableModel& model, const std::u32string& text, const std::vector<int>& columns) {
    std::vector<double> times;
    for (int round = 0; round < 3; ++round)
        for (std::size_t typed = 1; typed <= text.size(); ++typed) {
            const auto start = Clock::now();
            model.SetFilter(text.substr(0, typed), columns);
            times.push_back(MillisecondsSince(start));
        }
    model.SetFilter(U"", columns);
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

} // namespace

int main() {
    std::setlocale(LC_ALL, "C.UTF-8");
    TTableModel model;
    Fill(model);
    const std::vector<int> shown{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const TFigures ascii = Type(model, U"user", shown);
    model.SetFilter(U"user", shown);
    const std::size_t kept = model.RowCount();
    const TFigures none = Type(model, U"qqq", shown);
    const TFigures wide = Type(model, U"m\u00fcl", shown);
    std::printf("table_filter_rows: %zu\n", RowCount);
    std::printf("table_filter_keystroke_median_ms: %.1f\n", ascii.Median);
    std::printf("table_filter_keystroke_slowest_ms: %.1f\n", ascii.Slowest);
    std::printf("table_filter_no_match_keystroke_median_ms: %.1f\n", none.Median);
    std::printf("table_filter_no_match_keystroke_slowest_ms: %.1f\n", none.Slowest);
    std::printf("table_filter_beyond_ascii_keystroke_median_ms: %.1f\n", wide.Median);
    std::printf("table_filter_beyond_ascii_keystroke_slowest_ms: %.1f\n", wide.Slowest);
    return kept == RowCount ? 0 : 1;
}
