// A large sort over cells chosen to trouble a comparison sort: cycles across kinds (10 after
// 9, 9 after 1x, 1x after 10), dates against numbers against empty texts, numbers too
// large for any type, NUL characters and bytes that are not UTF-8. The sort must end and
// keep every row exactly once, in both directions, by the comparison and by the table's sort.

#include "support/MergeSort.h"
#include "support/TableSort.h"
#include "support/Tovrek_CtrlRtns.h"

#include <gtest/gtest.h>

#include <cstddef>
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
        return std::string(GetParam().settings) == "German" ? GermanFormats()
                                                            : UnitedStatesFormats();
    }

    // Rows whose second column names the cell they were made from.
    static std::vector<TListItem> Rows() {
        std::vector<TListItem> rows(cells_->size());
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i].SubItems = {(*cells_)[i], std::to_string(i)};
        return rows;
    }

    // Every row exactly once, each still holding its own cell.
    static std::vector<std::size_t> CheckedOrder(const std::vector<TListItem>& rows) {
        std::vector<std::size_t> order;
        std::vector<bool> seen(cells_->size(), false);
        for (const auto& row : rows) {
            const std::size_t id = std::stoul(row.SubItems.at(1));
            EXPECT_LT(id, seen.size());
            if (id >= seen.size())
                continue;
            EXPECT_FALSE(seen[id]) << "row " << id << " twice";
            seen[id] = true;
            EXPECT_EQ(row.SubItems[0], (*cells_)[id]);
            order.push_back(id);
        }
        EXPECT_EQ(order.size(), cells_->size());
        return order;
    }

    static std::vector<std::string>* cells_;
};

std::vector<std::string>* SortRobustness::cells_ = nullptr;

TEST_P(SortRobustness, EndsAndKeepsEveryRowByComparisonAndByKeys) {
    const TRegionalFormats formats = Formats();
    const TCompareContext context{&formats, kYear};
    const int sign = GetParam().descending ? -1 : 1;

    std::vector<TListItem> rows = Rows();
    MergeSort(rows.begin(), rows.end(), [&](const TListItem& a, const TListItem& b) {
        return sign * CompareListItems(&a, &b, 1, context);
    });
    const std::vector<std::size_t> byComparison = CheckedOrder(rows);

    // The table's own sort answers every question as the comparison does, so the same
    // order comes out.
    const std::vector<TListItem> original = Rows();
    const std::vector<std::size_t> positions =
        SortedRowOrder(original, 1, GetParam().descending, formats, kYear);
    std::vector<TListItem> byKeyRows;
    byKeyRows.reserve(positions.size());
    for (std::size_t p : positions)
        byKeyRows.push_back(original[p]);
    EXPECT_EQ(CheckedOrder(byKeyRows), byComparison);
}

INSTANTIATE_TEST_SUITE_P(BothDirections, SortRobustness,
                         ::testing::Values(SortCase{"UnitedStates", false},
                                           SortCase{"UnitedStates", true},
                                           SortCase{"German", false}, SortCase{"German", true}),
                         [](const auto& info) {
                             return std::string(info.param.settings) +
                                    (info.param.descending ? "Descending" : "Ascending");
                         });

} // namespace
} // namespace quendry
