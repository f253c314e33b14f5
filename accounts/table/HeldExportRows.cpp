#include "accounts/table/HeldExportRows.h"

#include "accounts/table/AccountColumns.h"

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

} // namespace

THeldExportRows::THeldExportRows() : json_(JsonFragments()) {}

void THeldExportRows::Add(std::string_view json, const std::vector<std::string>* exactTexts) {
    if (exactTexts)
        exact_.emplace_back(static_cast<std::uint32_t>(json_.Count()), *exactTexts);
    json_.Add(json);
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
