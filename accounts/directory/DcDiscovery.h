#pragma once
// Finds the domain controllers of a domain the way AD clients do: the DNS SRV record
// _ldap._tcp.dc._msdcs.REALM, lowest priority first, heavier weight first within one.

#include <cstdint>
#include <string>
#include <vector>

namespace quendry {

struct TDcAddress {
    std::string Host; // without the trailing dot
    std::uint16_t Port = 389;
    std::uint16_t Priority = 0;
    std::uint16_t Weight = 0;
};

// The record name asked for: "_ldap._tcp.dc._msdcs." + realm.
std::string DcSrvName(const std::string& realm);

// The SRV records of a DNS answer message, ordered. Throws TDirectoryError (UnknownDomain)
// when the message holds none or cannot be parsed.
std::vector<TDcAddress> ParseDcSrvAnswer(const std::vector<unsigned char>& message,
                                         const std::string& realm);

// Asks the system resolver. Throws TDirectoryError: UnknownDomain when DNS has no such
// record, NoDcAnswering when DNS itself does not answer.
std::vector<TDcAddress> DiscoverDomainControllers(const std::string& realm);

} // namespace quendry
