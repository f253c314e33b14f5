#include "accounts/nss/ShadowEntries.h"

namespace quendry {

void AddShadowEntry(TShadowEntries& entries, std::string_view name, std::string_view password,
                    long lastChange, long maxDays, long expire) {
    if (entries.ByName.find(name) != entries.ByName.end())
        return;
    TShadowFacts facts;
    facts.Password = ClassifyShadowPassword(password);
    facts.LastChange = lastChange;
    facts.MaxDays = maxDays;
    facts.Expire = expire;
    entries.ByName.emplace(std::string(name), facts);
}

} // namespace quendry
