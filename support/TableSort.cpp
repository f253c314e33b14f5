#include "support/TableSort.h"

#include "support/MergeSort.h"
#include "support/SortKeys.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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

// A column this long reads its cells on more than one thread.
constexpr std::size_t kRowsPerThread = 32 * 1024;
// A run of keys this long sorts by a radix sort.
constexpr std::size_t kRadixRun = 2048;
// How often a part looks whether a stop was asked for.
constexpr std::size_t kStopCheckRows = 4096;

unsigned KeyThreads(std::size_t count) {
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    return static_cast<unsigned>(
        std::clamp<std::size_t>(count / kRowsPerThread, 1, std::min(cores, 8U)));
}

// Runs work(part, begin, end) over [0, count) cut into parts parts, the first on this
// thread; what a part throws is thrown here once every part has ended.
template <typename F> void InParts(std::size_t count, unsigned parts, const F& work) {
    if (parts <= 1) {
        work(0U, std::size_t{0}, count);
        return;
    }
    std::vector<std::exception_ptr> errors(parts);
    const auto run = [&](unsigned part) {
        try {
            work(part, count * part / parts, count * (part + 1) / parts);
        } catch (...) {
            errors[part] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> threads;
        threads.reserve(parts - 1);
        for (unsigned part = 1; part < parts; ++part)
            threads.emplace_back(run, part);
        run(0);
    }
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
}

struct TKeyEntry {
    std::uint64_t Bytes;
    std::uint32_t Row;
    // How many bytes the key has from the eight on, 9 for more than eight.
    std::uint32_t Left;
};

// Sorts count entries from first on by Bytes, then Left: a byte at a time from the lowest,
// Left before them all; a digit every entry shares costs one look.
void RadixSort(TKeyEntry* first, std::size_t count, std::vector<TKeyEntry>& scratch) {
    scratch.resize(std::max(scratch.size(), count));
    TKeyEntry* from = first;
    TKeyEntry* to = scratch.data();
    for (int digit = 0; digit <= 8; ++digit) {
        const auto digitOf = [digit](const TKeyEntry& e) -> std::size_t {
            return digit == 0 ? e.Left : (e.Bytes >> (8 * (digit - 1))) & 0xFF;
        };
        std::size_t start[257] = {};
        for (std::size_t i = 0; i < count; ++i)
            ++start[digitOf(from[i]) + 1];
        if (std::find(std::begin(start), std::end(start), count) != std::end(start))
            continue;
        std::partial_sum(std::begin(start), std::end(start), std::begin(start));
        for (std::size_t i = 0; i < count; ++i)
            to[start[digitOf(from[i])]++] = from[i];
        std::swap(from, to);
    }
    if (from != first)
        std::copy(from, from + count, first);
}

// Sorts count row numbers from rows on in the byte order of their keys (equal keys in any
// order). Keys sort eight bytes at a time, and only a run of equal bytes goes on to the
// next eight: most comparisons are of two numbers in one array, not of two long texts with
// a long common start (a column's names often begin alike) far apart in memory.
void SortByKeyBytes(const std::vector<std::string_view>& keys, std::uint32_t* rows,
                    std::size_t count) {
    std::vector<TKeyEntry> entries(count);
    std::vector<TKeyEntry> scratch;
    for (std::size_t i = 0; i < count; ++i)
        entries[i].Row = rows[i];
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
        // A key that ends within the eight bytes is a start of every longer one alike. A
        // long run sorts by a radix sort, which costs the more passes the more bytes vary.
        if (run.End - run.Begin >= kRadixRun)
            RadixSort(entries.data() + run.Begin, run.End - run.Begin, scratch);
        else
            std::sort(entries.begin() + static_cast<std::ptrdiff_t>(run.Begin),
                      entries.begin() + static_cast<std::ptrdiff_t>(run.End),
                      [](const TKeyEntry& a, const TKeyEntry& b) {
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
    for (std::size_t i = 0; i < count; ++i)
        rows[i] = entries[i].Row;
}

// Every row number in the byte order of the keys.
std::vector<std::uint32_t> SortedByKeyBytes(const std::vector<std::string_view>& keys) {
    std::vector<std::uint32_t> rows(keys.size());
    std::iota(rows.begin(), rows.end(), 0U);
    SortByKeyBytes(keys, rows.data(), rows.size());
    return rows;
}

// A double as 64 bits whose unsigned order is the number's; the two zeros are one.
std::uint64_t OrderBits(double value) {
    if (value == 0)
        value = 0;
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

struct TKeyedRow {
    std::uint64_t Key;
    std::uint32_t Row;
};

// Sorts by Key, a byte at a time from the lowest; a byte all keys share costs one look.
void RadixSort(std::vector<TKeyedRow>& rows) {
    std::vector<TKeyedRow> scratch(rows.size());
    for (int shift = 0; shift < 64; shift += 8) {
        std::size_t start[257] = {};
        for (const TKeyedRow& row : rows)
            ++start[((row.Key >> shift) & 0xFF) + 1];
        if (std::find(std::begin(start), std::end(start), rows.size()) != std::end(start))
            continue;
        std::partial_sum(std::begin(start), std::end(start), std::begin(start));
        for (const TKeyedRow& row : rows)
            scratch[start[(row.Key >> shift) & 0xFF]++] = row;
        rows.swap(scratch);
    }
}

// What the ranking needs of a cell's reading.
enum class TReading : unsigned char { Tie, Overflow, Date, Number, Sid, Text };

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
                         int currentYear, std::stop_token stop)
    : count_(count), cell_(std::move(cell)), formats_(formats), currentYear_(currentYear) {
    if (count_ == 0)
        return;
    // Each cell is read once into what ranking it takes: its kind, and a date's or a
    // number's value.
    std::vector<TReading> reading(count_);
    std::vector<long double> value(count_);
    // What the cells are decides whether the comparison is a strict weak order.
    struct TCounts {
        std::size_t Dates = 0, Numbers = 0, Texts = 0, FilledTexts = 0, Overflows = 0, Ties = 0,
                    Sids = 0;
        // A value that is not a number ties with every other: no order at all.
        bool Unordered = false;
    };
    const unsigned parts = KeyThreads(count_);
    std::vector<TCounts> partCounts(parts);
    InParts(count_, parts, [&](unsigned part, std::size_t begin, std::size_t end) {
        TCounts& n = partCounts[part];
        for (std::size_t i = begin; i < end; ++i) {
            if ((i - begin) % kStopCheckRows == 0 && stop.stop_requested())
                return;
            const TSortCell c = cell_(i);
            const TCellKey key = ValueKey(c, formats_, currentYear_);
            if (key.Tie) {
                ++n.Ties;
                reading[i] = TReading::Tie;
            } else if (key.Number == TCellKey::TNumber::Overflow) {
                ++n.Overflows;
                reading[i] = TReading::Overflow;
            } else if (key.IsDateTime) {
                ++n.Dates;
                n.Unordered = n.Unordered || std::isnan(key.DateTime);
                reading[i] = TReading::Date;
                value[i] = key.DateTime;
            } else if (key.Number == TCellKey::TNumber::Value) {
                ++n.Numbers;
                n.Unordered = n.Unordered || std::isnan(key.NumberValue);
                reading[i] = TReading::Number;
                value[i] = key.NumberValue;
            } else if (key.IsSid) {
                ++n.Sids;
                reading[i] = TReading::Sid;
            } else {
                ++n.Texts;
                n.FilledTexts += c.Text.empty() ? 0 : 1;
                reading[i] = TReading::Text;
            }
        }
    });
    if (stop.stop_requested()) {
        complete_ = false;
        return;
    }
    TCounts n;
    for (const TCounts& p : partCounts) {
        n.Dates += p.Dates;
        n.Numbers += p.Numbers;
        n.Texts += p.Texts;
        n.FilledTexts += p.FilledTexts;
        n.Overflows += p.Overflows;
        n.Ties += p.Ties;
        n.Sids += p.Sids;
        n.Unordered = n.Unordered || p.Unordered;
    }
    rank_.assign(count_, 0);
    // Ranks, from first on, for the rows of one reading by their values: equal values
    // share one.
    const auto rankByValue = [&](TReading kind, std::uint32_t first) {
        std::vector<std::uint32_t> rows;
        bool exact = true;
        for (std::uint32_t i = 0; i < count_; ++i)
            if (reading[i] == kind) {
                rows.push_back(i);
                exact =
                    exact && static_cast<long double>(static_cast<double>(value[i])) == value[i];
            }
        std::uint32_t rank = first;
        if (exact) {
            // Every value is a double: their bits sort by a radix sort.
            std::vector<TKeyedRow> keyed(rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i)
                keyed[i] = {OrderBits(static_cast<double>(value[rows[i]])), rows[i]};
            std::vector<std::uint32_t>().swap(rows);
            RadixSort(keyed);
            for (std::size_t i = 0; i < keyed.size(); ++i) {
                if (i > 0 && keyed[i - 1].Key != keyed[i].Key)
                    ++rank;
                rank_[keyed[i].Row] = rank;
            }
        } else {
            const auto less = [&](std::uint32_t a, std::uint32_t b) { return value[a] < value[b]; };
            std::sort(rows.begin(), rows.end(), less);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (i > 0 && less(rows[i - 1], rows[i]))
                    ++rank;
                rank_[rows[i]] = rank;
            }
        }
        maxRank_ = std::max(maxRank_, rank);
    };

    if (n.Ties == count_) {
        // A negative column: every pair ties, the order stays.
        ranked_ = true;
    } else if (n.Ties == 0 && n.Texts == count_) {
        // Texts only: by their collation keys, a total order of byte strings.
        std::vector<TReading>().swap(reading);
        std::vector<long double>().swap(value);
        ranked_ = RankByKeyBytes(
            [this](std::size_t row, std::string& key) { AppendCollationKey(key, cell_(row).Text); },
            stop);
        complete_ = ranked_;
    } else if (n.Sids > 0 && n.Sids + n.Texts == count_ && n.FilledTexts == 0) {
        // Security identifiers and empty cells: the identifiers by their numbers' bytes, an
        // empty cell (an empty key) before every one, as by collation the empty text is.
        std::vector<TReading>().swap(reading);
        std::vector<long double>().swap(value);
        ranked_ = RankByKeyBytes(
            [this](std::size_t row, std::string& key) {
                if (std::optional<std::string> sid = SidSortKey(cell_(row).Text))
                    key = std::move(*sid);
            },
            stop);
        complete_ = ranked_;
    } else if (n.Ties == 0 && n.Overflows == 0 && !n.Unordered && n.FilledTexts == 0 &&
               n.Sids == 0 && (n.Dates == 0 || n.Numbers == 0)) {
        // Dates (or numbers) and empty cells: two dates compare chronologically, a date and
        // an empty cell by collation, where the empty text comes first (a date or a number
        // has digits, which every locale collates), and two empty cells tie.
        rankByValue(n.Dates > 0 ? TReading::Date : TReading::Number, n.Texts > 0 ? 1 : 0);
        ranked_ = true;
    }
    if (!ranked_)
        std::vector<std::uint32_t>().swap(rank_);
}

bool TColumnSort::RankByKeyBytes(const std::function<void(std::size_t, std::string&)>& keyOf,
                                 const std::stop_token& stop) {
    // The value readings are gone by now. Each part writes its rows' keys one after the
    // other into one text of its own, dropped once the ranks are made.
    const unsigned parts = KeyThreads(count_);
    std::vector<std::string> arenas(parts);
    std::vector<std::size_t> ends(count_);
    InParts(count_, parts, [&](unsigned part, std::size_t begin, std::size_t end) {
        std::string& arena = arenas[part];
        arena.reserve((end - begin) * 32);
        std::string scratch;
        for (std::size_t i = begin; i < end; ++i) {
            if ((i - begin) % kStopCheckRows == 0 && stop.stop_requested())
                return;
            scratch.clear();
            keyOf(i, scratch);
            arena += scratch;
            ends[i] = arena.size();
        }
    });
    if (stop.stop_requested())
        return false;
    std::vector<std::string_view> keys(count_);
    for (unsigned part = 0; part < parts; ++part) {
        const std::size_t begin = count_ * part / parts, end = count_ * (part + 1) / parts;
        std::size_t from = 0;
        for (std::size_t i = begin; i < end; ++i) {
            keys[i] = std::string_view(arenas[part]).substr(from, ends[i] - from);
            from = ends[i];
        }
    }
    std::vector<std::size_t>().swap(ends);
    const std::vector<std::uint32_t> rows = SortedByKeyBytes(keys);
    std::uint32_t rank = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0 && keys[rows[i - 1]] != keys[rows[i]])
            ++rank;
        rank_[rows[i]] = rank;
    }
    maxRank_ = rank;
    return true;
}

void TColumnSort::Reverse(std::vector<std::uint32_t>& order) const {
    std::vector<std::uint32_t> reversed(order.size());
    auto out = reversed.begin();
    std::size_t end = order.size();
    while (end > 0) {
        const std::uint32_t rank = rank_[order[end - 1]];
        std::size_t begin = end - 1;
        while (begin > 0 && rank_[order[begin - 1]] == rank)
            --begin;
        out = std::copy(order.begin() + static_cast<std::ptrdiff_t>(begin),
                        order.begin() + static_cast<std::ptrdiff_t>(end), out);
        end = begin;
    }
    order.swap(reversed);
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
