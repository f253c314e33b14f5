#pragma once
// The domain controllers of a domain as its own directory lists them: the nTDSDSA objects
// (NTDS Settings) under CN=Sites of the configuration partition that hold the domain, and
// the dNSHostName of the server object each sits under. Writable and read-only DCs alike;
// no DNS is asked. Every value is the server's, so every one is checked.

#include "accounts/directory/LdapEntry.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace quendry {

class TLdapConnection;

// The most DCs whose logon figures are read; a domain with more has the rest named as not
// asked. Far more than one domain runs, few enough that a hostile list cannot make the
// program open connections without end.
inline constexpr std::size_t kMaxDomainControllers = 100;
// The most nTDSDSA and server entries looked at (a forest's configuration lists the DCs of
// every domain in it).
inline constexpr std::size_t kMaxSiteEntries = 20000;

struct TDomainControllers {
    // The domain's naming context and the DC the list was read from (its dNSHostName,
    // empty when it names none).
    std::string DomainDn;
    std::string Self;
    // The other DCs, each once (names compared without case), in the order listed.
    std::vector<std::string> Others;
    // DCs that cannot be asked: "CN=X,...: no valid host name" and the like.
    std::vector<std::string> Unusable;
    // DCs past kMaxDomainControllers (also unusable ones past that many).
    std::size_t NotAsked = 0;
};

// From the entries of the two searches: settings (nTDSDSA, with the naming-context
// attributes) and servers (with dNSHostName). selfSettingsDn: the root DSE's
// dsServiceName of the DC answering. A settings entry that names naming contexts but not
// domainDn belongs to another domain of the forest and is left out.
TDomainControllers DomainControllersFrom(const std::vector<TLdapEntry>& settings,
                                         const std::vector<TLdapEntry>& servers,
                                         const std::string& domainDn,
                                         const std::string& selfSettingsDn);

// Reads them through a bound connection. Throws TServiceError.
TDomainControllers FindDomainControllers(TLdapConnection& connection,
                                         const std::atomic<bool>* cancel);

} // namespace quendry
