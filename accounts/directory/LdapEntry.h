#pragma once
// An entry as a search or read brings it, already out of libldap's hands: its DN and its
// attributes with their values. The mapping of entries to accounts works on these alone,
// so it needs no connection and can be tried on hand-made entries.

#include <cstdint>
#include <span>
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

// An attribute's values seen where they lie: in the LDAP message while a search hands it
// over, or in a TLdapEntry.
using TLdapValues = std::span<const std::string_view>;

struct TLdapAttributeView {
    std::string_view Name;
    TLdapValues Values;
};

// An entry seen where it lies, with no copy of its texts: what a large search hands each
// entry as, valid only while the callback runs. One made of a TLdapEntry views that
// entry, which must outlive it. Not copied: its views may point into itself.
class TLdapEntryView {
  public:
    TLdapEntryView(std::string_view dn, std::span<const TLdapAttributeView> attributes)
        : Dn(dn), Attributes(attributes) {}
    // Hand-made entries and single reads pass where a view is asked for.
    TLdapEntryView(const TLdapEntry& entry);
    TLdapEntryView(const TLdapEntryView&) = delete;
    TLdapEntryView& operator=(const TLdapEntryView&) = delete;

    std::string_view Dn;
    std::span<const TLdapAttributeView> Attributes;

    // As TLdapEntry's: matched without regard to case, nullptr when absent.
    const TLdapValues* Find(std::string_view name) const;
    std::string_view First(std::string_view name) const;
    // A copy that owns its texts.
    TLdapEntry Copy() const;

  private:
    std::vector<TLdapAttributeView> ownAttributes_;
    std::vector<std::string_view> ownValues_;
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
