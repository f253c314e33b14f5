#include "accounts/table/HeldExportRows.h"

#include "accounts/table/AccountColumns.h"
#include "support/ExportFormats.h"

#include <algorithm>

namespace quendry {

namespace {

// What every row's JSON repeats: how an object begins, the column keys, and the values and
// keys most rows hold. The order matters only past TPackedTexts::MaxFragments.
std::vector<std::string> JsonFragments() {
    std::vector<std::string> fragments{R"({"kind":"user")", R"({"kind":"localGroup")",
                                       R"({"kind":"globalGroup")"};
    for (const TAccountColumn& column : AccountColumns)
        if (!column.JsonKey.empty())
            fragments.push_back(",\"" + std::string(column.JsonKey) + "\":");
    for (const char* value :
         {R"("SidTypeUser")", R"([{"id":")", R"(","severity":")", R"(","certain":true,"detail":")",
          R"("SidTypeGroup")", R"(","certain":false,"detail":")", R"("SidTypeAlias")"})
        fragments.emplace_back(value);
    return fragments;
}

// Before packing, this byte and a code stand for what the row gives again when saved: code
// 0 is the byte itself, should the JSON hold it; kCellCode + c a string that is column c's
// cell; kListCode + c a list that is column c's cell split at its commas; kRepeatCode a
// repeated value, whose number follows in two bytes of 32 to 255 (which the packing keeps
// as they are).
constexpr char kMark = 1;
constexpr unsigned char kCellCode = 0x20;
constexpr unsigned char kListCode = 0x60;
constexpr unsigned char kRepeatCode = 0xA0;
constexpr int kCodedColumns = 0x40;
constexpr unsigned kDigits = 224;
constexpr std::size_t kMaxRepeated = kDigits * kDigits;
// A value shorter than its reference is left as it is; a long one is seldom repeated.
constexpr std::size_t kShortestRepeated = 8;
constexpr std::size_t kLongestRepeated = 256;
// A column is looked up this often before its share of repeats decides whether it stays.
constexpr std::uint32_t kTrialLookups = 2048;

// The JSON array a list cell stands for: its texts between the commas, none for an empty
// cell. A list whose items hold a comma or were quoted in the cell is no such array and is
// kept as it is.
void AppendListOfCell(std::string& out, std::string_view cell) {
    out += '[';
    for (std::size_t at = 0; !cell.empty();) {
        const std::size_t comma = cell.find(',', at);
        AppendJsonString(out, cell.substr(at, comma - at));
        if (comma == std::string_view::npos)
            break;
        out += ',';
        at = comma + 1;
    }
    out += ']';
}

// Where the JSON value that begins at at ends (one past it), or npos when it does not end
// within kLongestRepeated bytes.
std::size_t ValueEnd(std::string_view json, std::size_t at) {
    const std::size_t last = std::min(json.size(), at + kLongestRepeated + 1);
    int depth = 0;
    bool inString = false;
    for (std::size_t i = at; i < last; ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
                if (depth == 0)
                    return i + 1;
            }
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            ++depth;
            break;
        case ']':
        case '}':
            if (depth == 0)
                return i;
            if (--depth == 0)
                return i + 1;
            break;
        case ',':
            if (depth == 0)
                return i;
            break;
        default:
            break;
        }
    }
    return last == json.size() && depth == 0 && !inString ? last : std::string_view::npos;
}

} // namespace

THeldExportRows::THeldExportRows() : json_(JsonFragments()), repeats_(AccountColumnCount) {
    for (int i = 1; i < AccountColumnCount; ++i) {
        const std::string_view key = AccountColumns[static_cast<std::size_t>(i)].JsonKey;
        if (key.empty())
            continue;
        if (keys_.size() <= key.size())
            keys_.resize(key.size() + 1);
        keys_[key.size()].emplace_back(std::string(key), i);
    }
}

int THeldExportRows::CellOfKey(std::string_view key) const {
    if (key.size() >= keys_.size())
        return -1;
    for (const auto& [name, column] : keys_[key.size()])
        if (name == key)
            return column;
    return -1;
}

long THeldExportRows::RepeatedValue(int column, std::string_view value) {
    TRepeats& repeats = repeats_[static_cast<std::size_t>(column)];
    if (repeats.Off)
        return -1;
    ++repeats.Tries;
    std::string& key = escaped_;
    key.assign(value);
    const auto found = repeatedIndex_.find(key);
    if (found != repeatedIndex_.end()) {
        ++repeats.Hits;
        return found->second;
    }
    if (repeats.Tries >= kTrialLookups && repeats.Hits < repeats.Tries / 2)
        repeats.Off = true;
    if (repeats.Off || repeated_.size() >= kMaxRepeated)
        return -1;
    const auto number = static_cast<std::uint32_t>(repeated_.size());
    repeated_.emplace_back(value);
    repeatedIndex_.emplace(key, number);
    repeatedBytes_ += value.size();
    return number;
}

void THeldExportRows::Add(std::string_view json, const std::vector<std::string>* exactTexts,
                          const TListItem& row) {
    rowCells_.assign(row.SubItems.begin(), row.SubItems.end());
    Add(json, exactTexts, rowCells_);
}

void THeldExportRows::Add(std::string_view json, const std::vector<std::string>* exactTexts,
                          const std::vector<std::string_view>& subItems) {
    if (exactTexts) {
        exact_.emplace_back(static_cast<std::uint32_t>(json_.Count()), *exactTexts);
        cells_.assign(exactTexts->begin(), exactTexts->end());
    }
    const std::vector<std::string_view>& texts = exactTexts ? cells_ : subItems;
    std::string& out = scratch_;
    out.clear();
    std::size_t plain = 0;
    for (std::size_t at = 0; at < json.size(); ++at) {
        if (json[at] == kMark) {
            out.append(json, plain, at + 1 - plain);
            out += '\0';
            plain = at + 1;
            continue;
        }
        if (json[at] != ',' || at + 1 >= json.size() || json[at + 1] != '"')
            continue;
        // ,"key": and then the value. Keys are short and hold no escapes.
        const std::size_t key = at + 2;
        const std::size_t quote = json.find('"', key);
        if (quote == std::string_view::npos || quote - key >= keys_.size() ||
            json.compare(quote, 2, "\":") != 0)
            continue;
        const int column = CellOfKey(json.substr(key, quote - key));
        if (column < 0 || column >= kCodedColumns)
            continue;
        const std::size_t value = quote + 2;
        std::size_t end = std::string_view::npos;
        unsigned char code = 0;
        const bool hasCell = static_cast<std::size_t>(column - 1) < texts.size();
        const std::string_view cell = hasCell ? texts[static_cast<std::size_t>(column - 1)] : "";
        // Is it the cell's text as the export writes it, or the cell's list?
        if (hasCell && value < json.size() && (json[value] == '"' || json[value] == '[')) {
            escaped_.clear();
            if (json[value] == '"')
                AppendJsonString(escaped_, cell);
            else if (AccountColumns[static_cast<std::size_t>(column)].Kind == TCellKind::List)
                AppendListOfCell(escaped_, cell);
            if (!escaped_.empty() && json.compare(value, escaped_.size(), escaped_) == 0) {
                end = value + escaped_.size();
                code = static_cast<unsigned char>((json[value] == '"' ? kCellCode : kListCode) +
                                                  column);
            }
        }
        long number = -1;
        if (end == std::string_view::npos) {
            end = ValueEnd(json, value);
            if (end == std::string_view::npos || end - value < kShortestRepeated ||
                (number = RepeatedValue(column, json.substr(value, end - value))) < 0)
                continue;
            code = kRepeatCode;
        }
        out.append(json, plain, value - plain);
        out += kMark;
        out += static_cast<char>(code);
        if (code == kRepeatCode) {
            const auto n = static_cast<unsigned long>(number);
            out += static_cast<char>(32 + n / kDigits);
            out += static_cast<char>(32 + n % kDigits);
        }
        at = end - 1;
        plain = end;
    }
    out.append(json, plain);
    json_.Add(out);
}

void THeldExportRows::AppendJson(std::uint32_t row, const TTableRows& rows,
                                 std::string& out) const {
    unpacked_.clear();
    json_.AppendTo(row, unpacked_);
    const std::vector<std::string>* exact = ExactTexts(row);
    const auto cellOf = [&](int column) {
        return exact ? std::string_view((*exact)[static_cast<std::size_t>(column - 1)])
                     : rows.Text(row, column);
    };
    std::size_t plain = 0;
    for (std::size_t at = 0; at < unpacked_.size(); ++at) {
        if (unpacked_[at] != kMark || at + 1 >= unpacked_.size())
            continue;
        out.append(unpacked_, plain, at - plain);
        const auto code = static_cast<unsigned char>(unpacked_[at + 1]);
        if (code == 0) {
            out += kMark;
        } else if (code >= kCellCode && code < kCellCode + kCodedColumns) {
            AppendJsonString(out, cellOf(code - kCellCode));
        } else if (code >= kListCode && code < kListCode + kCodedColumns) {
            AppendListOfCell(out, cellOf(code - kListCode));
        } else if (code == kRepeatCode && at + 3 < unpacked_.size()) {
            const auto high = static_cast<unsigned char>(unpacked_[at + 2]) - 32u;
            const auto low = static_cast<unsigned char>(unpacked_[at + 3]) - 32u;
            out += repeated_[high * kDigits + low];
            at += 2;
        }
        ++at;
        plain = at + 1;
    }
    out.append(unpacked_, plain);
}

void THeldExportRows::Clear() {
    json_.Clear();
    exact_ = {};
    repeated_ = {};
    repeatedIndex_ = {};
    repeatedBytes_ = 0;
    repeats_.assign(AccountColumnCount, {});
}

const std::vector<std::string>* THeldExportRows::ExactTexts(std::uint32_t row) const {
    const auto found =
        std::lower_bound(exact_.begin(), exact_.end(), row,
                         [](const auto& kept, std::uint32_t r) { return kept.first < r; });
    return found != exact_.end() && found->first == row ? &found->second : nullptr;
}

} // namespace quendry
