#include "support/TableSort.h"

#include "support/MergeSort.h"
#include "support/SortKeys.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>

namespace quendry {

namespace {

TCellKey ValueKey(const TSortCell& cell, const TRegionalFormats& formats, int currentYear) {
    if (cell.Missing) {
        TCellKey tie;
        tie.Tie = true;
        return tie;
    }
    return MakeValueKey(cell.Text, cell.Written, formats, currentYear);
}

bool PlainText(const TCellKey& key) {
    return !key.Tie && !key.IsDateTime && key.Number == TCellKey::TNumber::None && !key.IsSid;
}

// Up to eight bytes of key from at on, the first the highest, zeros past its end.
std::uint64_t KeyBytes(std::string_view key, std::size_t at) {
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < 8; ++i)
        bytes = (bytes << 8) | (at + i < key.size() ? static_cast<unsigned char>(key[at + i]) : 0U);
    return bytes;
}

// The row numbers in the byte order of their keys (equal keys in any order). Keys sort
// eight bytes at a time, and only a run of equal bytes goes on to the next eight: most
// comparisons are of two numbers in one array, not of two long texts with a long common
// start (a column's names often begin alike) far apart in memory.
std::vector<std::uint32_t> SortedByKeyBytes(const std::vector<std::string_view>& keys) {
    struct TEntry {
        std::uint64_t Bytes;
        std::uint32_t Row;
        // How many bytes the key has from the eight on, 9 for more than eight.
        std::uint32_t Left;
    };
    std::vector<TEntry> entries(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        entries[i].Row = static_cast<std::uint32_t>(i);
    struct TRun {
        std::size_t Begin, End, Depth;
    };
    // Each run taken off the list is sorted once and leaves only smaller runs.
    std::vector<TRun> runs{{0, entries.size(), 0}};
    while (!runs.empty()) {
        const TRun run = runs.back();
        runs.pop_back();
        for (std::size_t i = run.Begin; i < run.End; ++i) {
            const std::string_view key = keys[entries[i].Row];
            entries[i].Bytes = KeyBytes(key, run.Depth);
            entries[i].Left =
                static_cast<std::uint32_t>(std::min<std::size_t>(key.size() - run.Depth, 9));
        }
        // A key that ends within the eight bytes is a start of every longer one alike.
        std::sort(entries.begin() + static_cast<std::ptrdiff_t>(run.Begin),
                  entries.begin() + static_cast<std::ptrdiff_t>(run.End),
                  [](const TEntry& a, const TEntry& b) {
                      return a.Bytes != b.Bytes ? a.Bytes < b.Bytes : a.Left < b.Left;
                  });
        for (std::size_t i = run.Begin; i < run.End;) {
            std::size_t j = i + 1;
            while (j < run.End && entries[j].Bytes == entries[i].Bytes &&
                   entries[j].Left == entries[i].Left)
                ++j;
            if (j - i > 1 && entries[i].Left > 8)
                runs.push_back({i, j, run.Depth + 8});
            i = j;
        }
    }
    std::vector<std::uint32_t> rows(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        rows[i] = entries[i].Row;
    return rows;
}

} // namespace

TRowOrder PrepareCellSort(std::size_t count, const TCellReader& cell, bool descending,
                          const TRegionalFormats& formats, int currentYear) {
    // The collation transform is the costly part of a key. A date or a number needs it
    // only against a cell of another kind, so theirs is made when a comparison needs it.
    struct TKeys {
        std::vector<TCellKey> Key;
        std::vector<bool> Collated;
        TCellReader Cell;
    };
    auto keys = std::make_shared<TKeys>();
    keys->Key.reserve(count);
    keys->Collated.reserve(count);
    keys->Cell = cell;
    for (std::size_t i = 0; i < count; ++i) {
        const TSortCell c = cell(i);
        TCellKey key = ValueKey(c, formats, currentYear);
        // A cell that is neither a date nor a number compares as text with every other.
        const bool plainText = PlainText(key);
        if (plainText)
            key.Collation = CollationKey(c.Text);
        keys->Key.push_back(std::move(key));
        keys->Collated.push_back(plainText);
    }

    return [keys, descending](std::size_t a, std::size_t b) {
        TCellKey& ka = keys->Key[a];
        TCellKey& kb = keys->Key[b];
        if (NeedsCollation(ka, kb)) {
            for (const std::size_t i : {a, b}) {
                if (!keys->Collated[i]) {
                    const TSortCell c = keys->Cell(i);
                    keys->Key[i].Collation = CollationKey(c.Missing ? std::string_view() : c.Text);
                    keys->Collated[i] = true;
                }
            }
        }
        // Two identifiers compare by their numbers, read from their texts.
        const int compare = ka.IsSid && kb.IsSid
                                ? CompareSidTexts(keys->Cell(a).Text, keys->Cell(b).Text)
                                : CompareCellKeys(ka, kb);
        return descending ? -compare : compare;
    };
}

TRowOrder PrepareRowSort(const std::vector<TListItem>& rows, int column, bool descending,
                         const TRegionalFormats& formats, int currentYear) {
    return PrepareCellSort(
        rows.size(),
        [&rows, column](std::size_t i) {
            const std::string* text = CellText(rows[i], column);
            if (text == nullptr)
                return TSortCell{{}, nullptr, true};
            return TSortCell{*text, WrittenValue(rows[i], column), false};
        },
        descending, formats, currentYear);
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

TColumnSort::TColumnSort(std::size_t count, TCellReader cell, const TRegionalFormats& formats,
                         int currentYear)
    : count_(count), cell_(std::move(cell)), formats_(formats), currentYear_(currentYear) {
    if (count_ == 0)
        return;
    std::vector<TCellKey> keys;
    keys.reserve(count_);
    // What the cells are decides whether the comparison is a strict weak order.
    std::size_t dates = 0, numbers = 0, texts = 0, filledTexts = 0, overflows = 0, ties = 0,
                sids = 0;
    // A value that is not a number ties with every other: no order at all.
    bool unordered = false;
    for (std::size_t i = 0; i < count_; ++i) {
        const TSortCell c = cell_(i);
        TCellKey key = ValueKey(c, formats_, currentYear_);
        if (key.Tie)
            ++ties;
        else if (key.Number == TCellKey::TNumber::Overflow)
            ++overflows;
        else if (key.IsDateTime) {
            ++dates;
            unordered = unordered || std::isnan(key.DateTime);
        } else if (key.Number == TCellKey::TNumber::Value) {
            ++numbers;
            unordered = unordered || std::isnan(key.NumberValue);
        } else if (key.IsSid) {
            ++sids;
        } else {
            ++texts;
            filledTexts += c.Text.empty() ? 0 : 1;
        }
        keys.push_back(std::move(key));
    }
    rank_.assign(count_, 0);
    // Ranks from a sort of the row numbers by a strict weak order: equal rows share one.
    const auto rankBy = [&](std::vector<std::uint32_t> rows, std::uint32_t first, auto less) {
        std::sort(rows.begin(), rows.end(), less);
        std::uint32_t rank = first;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i > 0 && less(rows[i - 1], rows[i]))
                ++rank;
            rank_[rows[i]] = rank;
        }
        maxRank_ = std::max(maxRank_, rank);
    };
    const auto rowsWhere = [&](auto keep) {
        std::vector<std::uint32_t> rows;
        for (std::uint32_t i = 0; i < count_; ++i)
            if (keep(keys[i]))
                rows.push_back(i);
        return rows;
    };

    if (ties == count_) {
        // A negative column: every pair ties, the order stays.
        ranked_ = true;
    } else if (ties == 0 && texts == count_) {
        // Texts only: by their collation keys, a total order of byte strings.
        std::vector<TCellKey>().swap(keys);
        RankByKeyBytes([this](std::size_t row, std::string& key) {
            AppendCollationKey(key, cell_(row).Text);
        });
        ranked_ = true;
    } else if (sids > 0 && sids + texts == count_ && filledTexts == 0) {
        // Security identifiers and empty cells: the identifiers by their numbers' bytes, an
        // empty cell (an empty key) before every one, as by collation the empty text is.
        std::vector<TCellKey>().swap(keys);
        RankByKeyBytes([this](std::size_t row, std::string& key) {
            if (std::optional<std::string> sid = SidSortKey(cell_(row).Text))
                key = std::move(*sid);
        });
        ranked_ = true;
    } else if (ties == 0 && overflows == 0 && !unordered && filledTexts == 0 && sids == 0 &&
               (dates == 0 || numbers == 0)) {
        // Dates (or numbers) and empty cells: two dates compare chronologically, a date and
        // an empty cell by collation, where the empty text comes first (a date or a number
        // has digits, which every locale collates), and two empty cells tie.
        if (dates > 0)
            rankBy(rowsWhere([](const TCellKey& k) { return k.IsDateTime; }), texts > 0 ? 1 : 0,
                   [&](std::uint32_t a, std::uint32_t b) {
                       return keys[a].DateTime < keys[b].DateTime;
                   });
        else
            rankBy(rowsWhere([](const TCellKey& k) { return !PlainText(k); }), texts > 0 ? 1 : 0,
                   [&](std::uint32_t a, std::uint32_t b) {
                       return keys[a].NumberValue < keys[b].NumberValue;
                   });
        ranked_ = true;
    }
    if (!ranked_)
        std::vector<std::uint32_t>().swap(rank_);
}

void TColumnSort::RankByKeyBytes(const std::function<void(std::size_t, std::string&)>& keyOf) {
    // The value keys are gone by now; these keys go into small blocks of the heap's own
    // (where the value keys were), not a string each, and are dropped after.
    constexpr std::size_t kBlock = 64 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks;
    std::size_t left = 0;
    char* next = nullptr;
    std::vector<std::string_view> keys;
    keys.reserve(count_);
    std::string scratch;
    for (std::size_t i = 0; i < count_; ++i) {
        scratch.clear();
        keyOf(i, scratch);
        if (scratch.size() > left) {
            const std::size_t size = std::max(kBlock, scratch.size());
            blocks.push_back(std::make_unique_for_overwrite<char[]>(size));
            next = blocks.back().get();
            left = size;
        }
        std::copy(scratch.begin(), scratch.end(), next);
        keys.emplace_back(next, scratch.size());
        next += scratch.size();
        left -= scratch.size();
    }
    const std::vector<std::uint32_t> rows = SortedByKeyBytes(keys);
    std::uint32_t rank = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0 && keys[rows[i - 1]] != keys[rows[i]])
            ++rank;
        rank_[rows[i]] = rank;
    }
    maxRank_ = rank;
}

void TColumnSort::Sort(std::vector<std::uint32_t>& order, bool descending) const {
    if (order.size() < 2)
        return;
    if (!ranked_) {
        // The comparison need not be transitive; the merge sort still ends with every row.
        MergeSort(order.begin(), order.end(),
                  PrepareCellSort(count_, cell_, descending, formats_, currentYear_));
        return;
    }
    // A counting sort is stable: rows of one rank keep their order, as in the merge sort.
    std::vector<std::uint32_t> start(static_cast<std::size_t>(maxRank_) + 2, 0);
    const auto key = [&](std::uint32_t row) {
        return descending ? maxRank_ - rank_[row] : rank_[row];
    };
    for (const std::uint32_t row : order)
        ++start[key(row) + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<std::uint32_t> sorted(order.size());
    for (const std::uint32_t row : order)
        sorted[start[key(row)]++] = row;
    order.swap(sorted);
}

} // namespace quendry
