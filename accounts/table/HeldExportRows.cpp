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

// Before packing, a string that is its column's cell becomes this byte and the column's
// number; the byte itself, should the JSON hold it, this byte and 0.
constexpr char kCell = 1;

} // namespace

THeldExportRows::THeldExportRows() : json_(JsonFragments()) {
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

void THeldExportRows::Add(std::string_view json, const std::vector<std::string>* exactTexts,
                          const TListItem& row) {
    const std::vector<std::string>& texts = exactTexts ? *exactTexts : row.SubItems;
    if (exactTexts)
        exact_.emplace_back(static_cast<std::uint32_t>(json_.Count()), *exactTexts);
    std::string& out = scratch_;
    out.clear();
    std::size_t plain = 0;
    for (std::size_t at = 0; at < json.size(); ++at) {
        if (json[at] == kCell) {
            out.append(json, plain, at + 1 - plain);
            out += '\0';
            plain = at + 1;
            continue;
        }
        if (json[at] != ',' || at + 1 >= json.size() || json[at + 1] != '"')
            continue;
        // ,"key":" and then the string: is it the cell's text as the export writes it? Keys
        // are short and hold no escapes.
        const std::size_t key = at + 2;
        const std::size_t quote = json.find('"', key);
        if (quote == std::string_view::npos || quote - key >= keys_.size() ||
            json.compare(quote, 3, "\":\"") != 0)
            continue;
        const int column = CellOfKey(json.substr(key, quote - key));
        if (column < 0 || static_cast<std::size_t>(column - 1) >= texts.size())
            continue;
        escaped_.clear();
        AppendJsonString(escaped_, texts[static_cast<std::size_t>(column - 1)]);
        const std::size_t value = quote + 2; // the opening quote
        if (json.compare(value, escaped_.size(), escaped_) != 0)
            continue;
        out.append(json, plain, value - plain);
        out += kCell;
        out += static_cast<char>(column);
        at = value + escaped_.size() - 1;
        plain = at + 1;
    }
    out.append(json, plain);
    json_.Add(out);
}

void THeldExportRows::AppendJson(std::uint32_t row, const TTableRows& rows,
                                 std::string& out) const {
    unpacked_.clear();
    json_.AppendTo(row, unpacked_);
    const std::vector<std::string>* exact = ExactTexts(row);
    std::size_t plain = 0;
    for (std::size_t at = 0; at < unpacked_.size(); ++at) {
        if (unpacked_[at] != kCell || at + 1 >= unpacked_.size())
            continue;
        out.append(unpacked_, plain, at - plain);
        const int column = static_cast<unsigned char>(unpacked_[at + 1]);
        if (column == 0)
            out += kCell;
        else if (exact)
            AppendJsonString(out, (*exact)[static_cast<std::size_t>(column - 1)]);
        else
            AppendJsonString(out, rows.Text(row, column));
        ++at;
        plain = at + 1;
    }
    out.append(unpacked_, plain);
}

void THeldExportRows::Clear() {
    json_.Clear();
    exact_ = {};
}

const std::vector<std::string>* THeldExportRows::ExactTexts(std::uint32_t row) const {
    const auto found =
        std::lower_bound(exact_.begin(), exact_.end(), row,
                         [](const auto& kept, std::uint32_t r) { return kept.first < r; });
    return found != exact_.end() && found->first == row ? &found->second : nullptr;
}

} // namespace quendry
