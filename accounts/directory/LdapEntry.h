#pragma once
// An entry as a search or read brings it, already out of libldap's hands: its DN and its
// attributes with their values. The mapping of entries to accounts works on these alone,
// so it needs no connection and can be tried on hand-made entries.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {

struct TLdapAttribute {
    std::string Name; // as the server wrote it, "member;range=0-1499" included
    std::vector<std::string> Values;
};

struct TLdapEntry {
    std::string Dn;
    std::vector<TLdapAttribute> Attributes;

    // The values of an attribute, matched without regard to case; nullptr when absent.
    const std::vector<std::string>* Find(std::string_view name) const;
    // The first value, or the empty text.
    std::string First(std::string_view name) const;
};

// "member;range=1500-2999" -> attribute "member", low 1500, high 2999, last false;
// "member;range=1500-*" -> last true. False when the name is not a range of `attribute`.
struct TLdapRange {
    std::uint32_t Low = 0;
    std::uint32_t High = 0;
    bool Last = false;
};
bool ParseLdapRange(std::string_view name, std::string_view attribute, TLdapRange& range);

} // namespace quendry
