#pragma once
// The shadow entries the system's NSS serves (readable by root and the shadow group
// only), read once per refresh: of each, what the status rules need (AccountAudit.h),
// never the password hash itself.

#include "accounts/AccountAudit.h"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quendry {

struct TShadowEntries {
    struct THash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };
    std::unordered_map<std::string, TShadowFacts, THash, std::equal_to<>> ByName;
    // The errno that kept every entry from being read (EACCES for anyone but root and the
    // shadow group); 0 when they were read, or the system keeps none.
    int Error = 0;
};

TShadowEntries ReadShadowEntries();

// Adds one entry as read (numbers as getspent gives them, -1 for an empty field): its
// password field classified, never kept. The first entry of a name counts, as getspnam
// would answer; a later one of the same name is dropped.
void AddShadowEntry(TShadowEntries& entries, std::string_view name, std::string_view password,
                    long lastChange, long maxDays, long expire);

} // namespace quendry
