#include "accounts/directory/LdapEntry.h"

#include "support/AsciiCase.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quendry {

// The pointer leads into this entry, so it is good only while the entry and its attribute list
// stay unchanged. If a name occurs twice, the first one wins.
const std::vector<std::string>* TLdapEntry::Find(std::string_view name) const {
    for (const TLdapAttribute& attribute : Attributes)
        if (EqualNoCase(attribute.Name, name))
            return &attribute.Values;
    return nullptr;
}

std::string TLdapEntry::First(std::string_view name) const {
    const std::vector<std::string>* values = Find(name);
    return values && !values->empty() ? values->front() : std::string();
}

TLdapEntryView::TLdapEntryView(const TLdapEntry& entry) : Dn(entry.Dn) {
    std::size_t values = 0;
    for (const TLdapAttribute& attribute : entry.Attributes)
        values += attribute.Values.size();
    // Sized once, so the spans below stay where they point.
    ownValues_.reserve(values);
    ownAttributes_.reserve(entry.Attributes.size());
    for (const TLdapAttribute& attribute : entry.Attributes) {
        const std::size_t first = ownValues_.size();
        ownValues_.insert(ownValues_.end(), attribute.Values.begin(), attribute.Values.end());
        ownAttributes_.push_back(
            {attribute.Name, TLdapValues(ownValues_.data() + first, attribute.Values.size())});
    }
    Attributes = ownAttributes_;
}

const TLdapValues* TLdapEntryView::Find(std::string_view name) const {
    for (const TLdapAttributeView& attribute : Attributes)
        if (EqualNoCase(attribute.Name, name))
            return &attribute.Values;
    return nullptr;
}

std::string_view TLdapEntryView::First(std::string_view name) const {
    const TLdapValues* values = Find(name);
    return values && !values->empty() ? values->front() : std::string_view();
}

TLdapEntry TLdapEntryView::Copy() const {
    TLdapEntry entry;
    entry.Dn = Dn;
    entry.Attributes.reserve(Attributes.size());
    for (const TLdapAttributeView& attribute : Attributes)
        entry.Attributes.push_back(
            {std::string(attribute.Name),
             std::vector<std::string>(attribute.Values.begin(), attribute.Values.end())});
    return entry;
}

bool ParseLdapRange(std::string_view name, std::string_view attribute, TLdapRange& range) {
    constexpr std::string_view tag = ";range=";
    if (name.size() <= attribute.size() + tag.size() ||
        !EqualNoCase(name.substr(0, attribute.size()), attribute) ||
        !EqualNoCase(name.substr(attribute.size(), tag.size()), tag))
        return false;
    std::string_view bounds = name.substr(attribute.size() + tag.size());
    const std::size_t dash = bounds.find('-');
    if (dash == std::string_view::npos)
        return false;
    const std::string_view low = bounds.substr(0, dash);
    const std::string_view high = bounds.substr(dash + 1);
    TLdapRange parsed;
    // A bound must be digits to its very end and fit 32 bits: "15x" and "4294967296" are both
    // refused.
    auto [lowEnd, lowError] = std::from_chars(low.data(), low.data() + low.size(), parsed.Low);
    if (lowError != std::errc() || lowEnd != low.data() + low.size() || low.empty())
        return false;
    if (high == "*") {
        parsed.Last = true;
    } else {
        auto [highEnd, highError] =
            std::from_chars(high.data(), high.data() + high.size(), parsed.High);
        if (highError != std::errc() || highEnd != high.data() + high.size() || high.empty() ||
            parsed.High < parsed.Low)
            return false;
    }
    // Written only on success, so a refused name leaves the caller's range untouched. After
    // "1500-*" High is 0 and means nothing.
    range = parsed;
    return true;
}

} // namespace quendry
