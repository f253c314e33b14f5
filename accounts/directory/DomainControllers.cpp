#include "accounts/directory/DomainControllers.h"

#include "accounts/ServiceError.h"
#include "accounts/directory/LdapConnection.h"
#include "support/AsciiCase.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace quendry {

namespace {

// The DN one level up: everything after the first comma that no backslash escapes.
std::string_view ParentDn(std::string_view dn) {
    for (std::size_t i = 0; i < dn.size(); ++i) {
        if (dn[i] == '\\') {
            ++i;
            continue;
        }
        if (dn[i] == ',')
            return dn.substr(i + 1);
    }
    return {};
}

// A host name a connection may be made to: labels of 1 to 63 letters, digits and hyphens
// (none at either end of a label), joined by dots, 253 characters at most. One trailing
// dot is dropped. Anything else (blanks, a URL, an address with a port, control
// characters) is refused.
bool ValidHostName(std::string& name) {
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    if (name.empty() || name.size() > 253)
        return false;
    std::size_t label = 0;
    char previous = '.';
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '.') {
            if (label == 0 || previous == '-')
                return false;
            label = 0;
        } else if (u < 0x80 && (std::isalnum(u) || c == '-')) {
            if (c == '-' && label == 0)
                return false;
            if (++label > 63)
                return false;
        } else {
            return false;
        }
        previous = c;
    }
    return label > 0 && previous != '-';
}

// Whether a settings entry holds the domain: one of its full naming-context lists names
// it, or it has no list at all (a directory that keeps none). A global catalog of another
// domain holds a partial copy, without the logons its own domain's DCs served.
bool HoldsDomain(const TLdapEntry& settings, const std::string& domainDn) {
    bool listed = settings.Find("hasPartialReplicaNCs") != nullptr;
    for (const char* attribute :
         {"msDS-hasDomainNCs", "hasMasterNCs", "msDS-hasMasterNCs", "msDS-hasFullReplicaNCs"}) {
        const std::vector<std::string>* values = settings.Find(attribute);
        if (!values)
            continue;
        listed = true;
        for (const std::string& value : *values)
            if (AsciiLower(value) == domainDn)
                return true;
    }
    return !listed;
}

} // namespace

TDomainControllers DomainControllersFrom(const std::vector<TLdapEntry>& settings,
                                         const std::vector<TLdapEntry>& servers,
                                         const std::string& domainDn,
                                         const std::string& selfSettingsDn) {
    TDomainControllers result;
    result.DomainDn = domainDn;
    const std::string domain = AsciiLower(domainDn);
    const std::string self = AsciiLower(ParentDn(selfSettingsDn));

    std::unordered_map<std::string, const TLdapEntry*> serverByDn;
    for (const TLdapEntry& server : servers)
        serverByDn.emplace(AsciiLower(server.Dn), &server);

    // Which entry is the DC answering is decided first: a stale server object with its
    // host name may come before its own, and must not put it among the others.
    for (const TLdapEntry& entry : settings) {
        if (self.empty() || AsciiLower(ParentDn(entry.Dn)) != self || !HoldsDomain(entry, domain))
            continue;
        const auto found = serverByDn.find(self);
        std::string host = found != serverByDn.end() ? found->second->First("dNSHostName") : "";
        if (ValidHostName(host))
            result.Self = std::move(host);
        break;
    }

    std::unordered_set<std::string> seen; // host names, lower case
    if (!result.Self.empty())
        seen.insert(AsciiLower(result.Self));
    for (const TLdapEntry& entry : settings) {
        if (!HoldsDomain(entry, domain))
            continue;
        const std::string parent = AsciiLower(ParentDn(entry.Dn));
        if (!self.empty() && parent == self)
            continue;
        const auto found = serverByDn.find(parent);
        std::string host = found != serverByDn.end() ? found->second->First("dNSHostName") : "";
        const std::string shown =
            parent.empty() ? std::string("a DC") : std::string(ParentDn(entry.Dn));
        if (!ValidHostName(host)) {
            // Named one by one up to the same bound, so the status line stays a line.
            if (result.Unusable.size() < kMaxDomainControllers)
                result.Unusable.push_back(shown + ": no valid host name");
            else
                ++result.NotAsked;
            continue;
        }
        if (!seen.insert(AsciiLower(host)).second)
            continue;
        if (result.Others.size() + 1 >= kMaxDomainControllers) {
            ++result.NotAsked;
            continue;
        }
        result.Others.push_back(std::move(host));
    }
    return result;
}

TDomainControllers FindDomainControllers(TLdapConnection& connection,
                                         const std::atomic<bool>* cancel) {
    const TLdapEntry root = connection.ReadEntry(
        "", {"defaultNamingContext", "configurationNamingContext", "dsServiceName"}, cancel);
    const std::string domainDn = root.First("defaultNamingContext");
    const std::string configurationDn = root.First("configurationNamingContext");
    if (domainDn.empty() || configurationDn.empty())
        throw TServiceError(TServiceErrorKind::Other,
                            "The server " + connection.Server().Host +
                                " names no naming contexts; is it a domain controller?");
    const std::string sites = "CN=Sites," + configurationDn;
    std::vector<TLdapEntry> settings;
    std::vector<TLdapEntry> servers;
    std::size_t entries = 0;
    const auto keep = [&entries](std::vector<TLdapEntry>& into) {
        return [&entries, &into](TLdapEntry&& entry) {
            // Past the bound the rest is read and dropped, so that the search ends cleanly.
            if (++entries <= kMaxSiteEntries)
                into.push_back(std::move(entry));
        };
    };
    connection.PagedSearch(sites, TLdapScope::Subtree, "(objectClass=nTDSDSA)",
                           {"msDS-hasDomainNCs", "hasMasterNCs", "msDS-hasMasterNCs",
                            "msDS-hasFullReplicaNCs", "hasPartialReplicaNCs"},
                           1000, keep(settings), cancel);
    connection.PagedSearch(sites, TLdapScope::Subtree, "(objectClass=server)", {"dNSHostName"},
                           1000, keep(servers), cancel);
    return DomainControllersFrom(settings, servers, domainDn, root.First("dsServiceName"));
}

} // namespace quendry
