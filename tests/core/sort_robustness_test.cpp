// A large sort over cells chosen to trouble a comparison sort: cycles across kinds (10 after
// 9, 9 after 1x, 1x after 10), dates against numbers against empty texts, numbers too
// large for any type, NUL characters and bytes that are not UTF-8. The sort must end and
// keep every row exactly once, in both directions, by the comparison and by the table's sort.

#include "support/MergeSort.h"
#include "support/RegionalFormats.h"
#include "support/TableSort.h"
#include "support/Tovrek_CtrlRtns.h"
#include "tests/common/CannedFormats.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace quendry {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The sanitizers slow every comparison down several times: fewer rows there, the same mix.
constexpr std::size_t kRows = kSanitized ? 20000 : 100000;
constexpr int kYear = 2024;

std::vector<std::string> AdversarialCells(std::size_t count) {
    using namespace std::string_literals;
    const std::vector<std::string> fixed = {
        "10",
        "9",
        "1x",
        "100",
        "99",
        "1y",
        "",
        " ",
        "  9",
        "12/31/2003",
        "1/2/2004",
        "1/2",
        "2/30/2004",
        "10:05",
        "10:05 PM",
        "12:30 AM",
        "13:00 PM",
        "1/2/2003 10:20 and more",
        "1/2 10:05 to 3/4",
        "1,234.5",
        "1.234,5",
        "01.02.2003",
        "1.2.3",
        "12 KB",
        "+7",
        ".",
        "e5",
        "-",
        "+",
        "1e4933",
        "-1e4933",
        "1e5120",
        "-1e6000",
        "0e6000",
        "1e-5000",
        "1e-4960",
        "NaN",
        "inf",
        "0x1F",
        "$5",
        "Administrators",
        "administrators",
        "Remote Desktop Users",
        "\xc3\x84rger",
        "\xff\xfe",
        "a\0b"s,
        "a\0"s,
        "\0"s,
        "S-1-22-1-1000",
        "S-1-22-1-999",
        "99999999999999999999999999",
        "1/1/0001",
        "12/31/9999 23:59:59.999",
        "1/1/73",
        "0:00",
        "23:59:59.999",
    };
    std::mt19937 random(20240601);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::vector<std::string> cells;
    cells.reserve(count);
    while (cells.size() < count) {
        switch (pick(6)) {
        case 0:
        case 1:
            cells.push_back(fixed[static_cast<std::size_t>(pick(static_cast<int>(fixed.size())))]);
            break;
        case 2: // numbers, some with a letter after them
            cells.push_back(std::to_string(pick(2000) - 1000) + (pick(4) == 0 ? "x" : ""));
            break;
        case 3: // dates, some with a time
            cells.push_back(std::to_string(1 + pick(12)) + "/" + std::to_string(1 + pick(31)) +
                            "/" + std::to_string(pick(3) == 0 ? pick(100) : 1900 + pick(200)) +
                            (pick(2) == 0
                                 ? " " + std::to_string(pick(25)) + ":" + std::to_string(pick(61))
                                 : ""));
            break;
        case 4: // times and half-dates
            cells.push_back(std::to_string(pick(30)) + (pick(2) ? ":" : "/") +
                            std::to_string(pick(70)) + (pick(3) == 0 ? " PM" : ""));
            break;
        default: { // short runs of the characters the readers care about
            static const char alphabet[] = "0123456789/:.,+-eE APMx\xc3\x84";
            std::string text;
            for (int n = pick(8); n > 0; --n)
                text += alphabet[pick(sizeof alphabet - 1)];
            cells.push_back(text);
        }
        }
    }
    return cells;
}

struct SortCase {
    const char* settings;
    bool descending;
};

void PrintTo(const SortCase& c, std::ostream* out) {
    *out << c.settings << (c.descending ? " descending" : " ascending");
}

class SortRobustness : public ::testing::TestWithParam<SortCase> {
  protected:
    static void SetUpTestSuite() { cells_ = new std::vector<std::string>(AdversarialCells(kRows)); }
    static void TearDownTestSuite() {
        delete cells_;
        cells_ = nullptr;
    }

    TRegionalFormats Formats() const {
        const std::string settings = GetParam().settings;
        if (settings == "German")
            return GermanFormats();
        TRegionalFormats formats = UnitedStatesFormats();
        if (settings == "TwoDigitYears")
            formats.ShortDateFormat = "M/d/yy";
        return formats;
    }

    // Rows whose second column names the cell they were made from. Every seventh row holds
    // a date the program wrote from a value, and the row after it a count, as user rows do.
    std::vector<TListItem> Rows(bool withValues = true) const {
        const TRegionalFormats formats = Formats();
        std::vector<TListItem> rows(cells_->size());
        std::mt19937 random(99);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rows[i].SubItems = {(*cells_)[i], std::to_string(i)};
            if (i % 7 == 3) {
                // 1800 to 2119, to the millisecond.
                const double value = -36522 + static_cast<double>(random() % 116880) +
                                     static_cast<double>(random() % 86400000) / 86400000.0;
                rows[i].SubItems[0] = DateTimeText(value, formats);
                rows[i].Values = {{1, TCellValue::TKind::DateTime, value}};
            } else if (i % 7 == 4) {
                const std::uint32_t count = static_cast<std::uint32_t>(random());
                rows[i].SubItems[0] = std::to_string(count);
                rows[i].Values = {{1, TCellValue::TKind::Number, static_cast<double>(count)}};
            }
            if (!withValues)
                rows[i].Values.clear();
        }
        return rows;
    }

    // Every row exactly once, each still holding its own cell.
    static std::vector<std::size_t> CheckedOrder(const std::vector<TListItem>& rows,
                                                 const std::vector<TListItem>& made) {
        std::vector<std::size_t> order;
        std::vector<bool> seen(made.size(), false);
        for (const auto& row : rows) {
            const std::size_t id = std::stoul(row.SubItems.at(1));
            EXPECT_LT(id, seen.size());
            if (id >= seen.size())
                continue;
            EXPECT_FALSE(seen[id]) << "row " << id << " twice";
            seen[id] = true;
            EXPECT_EQ(row.SubItems[0], made[id].SubItems[0]);
            order.push_back(id);
        }
        EXPECT_EQ(order.size(), made.size());
        return order;
    }

    std::vector<std::size_t> ComparisonOrder(const std::vector<TListItem>& made) const {
        std::vector<TListItem> rows = made;
        const TRegionalFormats formats = Formats();
        const TCompareContext context{&formats, kYear};
        const int sign = GetParam().descending ? -1 : 1;
        MergeSort(rows.begin(), rows.end(), [&](const TListItem& a, const TListItem& b) {
            return sign * CompareListItems(&a, &b, 1, context);
        });
        return CheckedOrder(rows, made);
    }

    static std::vector<std::string>* cells_;
};

std::vector<std::string>* SortRobustness::cells_ = nullptr;

TEST_P(SortRobustness, EndsAndKeepsEveryRowByComparisonAndByKeys) {
    const TRegionalFormats formats = Formats();
    const std::vector<TListItem> original = Rows();
    const std::vector<std::size_t> byComparison = ComparisonOrder(original);

    // The table's own sort answers every question as the comparison does, so the same
    // order comes out.
    const std::vector<std::size_t> positions =
        SortedRowOrder(original, 1, GetParam().descending, formats, kYear);
    std::vector<TListItem> byKeyRows;
    byKeyRows.reserve(positions.size());
    for (std::size_t p : positions)
        byKeyRows.push_back(original[p]);
    EXPECT_EQ(CheckedOrder(byKeyRows, original), byComparison);

    // Where the written texts read back whole (four-digit years), the values they were
    // written from change no answer: the order is the one their texts alone give. Two-digit
    // years lose the century, and then the values must decide.
    const std::vector<std::size_t> byTexts = ComparisonOrder(Rows(false));
    if (std::string(GetParam().settings) == "TwoDigitYears")
        EXPECT_NE(byTexts, byComparison);
    else
        EXPECT_EQ(byTexts, byComparison);
}

INSTANTIATE_TEST_SUITE_P(BothDirections, SortRobustness,
                         ::testing::Values(SortCase{"UnitedStates", false},
                                           SortCase{"UnitedStates", true},
                                           SortCase{"German", false}, SortCase{"German", true},
                                           SortCase{"TwoDigitYears", false},
                                           SortCase{"TwoDigitYears", true}),
                         [](const auto& info) {
                             return std::string(info.param.settings) +
                                    (info.param.descending ? "Descending" : "Ascending");
                         });

} // namespace
} // namespace quendry
