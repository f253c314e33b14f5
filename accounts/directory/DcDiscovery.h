#pragma once
// Finds the domain controllers of a domain the way AD clients do: the DNS SRV record
// _ldap._tcp.dc._msdcs.REALM, lowest priority first, heavier weight first within one.
// Also the first step of talking to one: a TCP connection whose every wait a cancel or
// the logon's deadline ends.

#include <atomic>
#include <chrono>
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

// What ends a wait of the logon early: a cancel from another thread, or the deadline.
struct TWaitBounds {
    const std::atomic<bool>* Cancel = nullptr;
    std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();

    bool Cancelled() const { return Cancel && Cancel->load(); }
    bool Expired() const { return std::chrono::steady_clock::now() >= Deadline; }
    // Throws TServiceError: Cancelled, or NoDcAnswering once the deadline has passed.
    void Check() const;
};

// The record name asked for: "_ldap._tcp.dc._msdcs." + realm.
std::string DcSrvName(const std::string& realm);

// Whether host is the realm itself or a name inside it: both made of labels of letters,
// digits and hyphens, compared without case; one trailing dot on either is ignored.
bool HostInRealm(const std::string& host, const std::string& realm);

// The DCs a password may go to: those whose name lies inside the realm (whoever answers
// DNS on the network chooses the names). Throws TServiceError (UnknownDomain), asking for
// --server, when none does.
std::vector<TDcAddress> DcsInsideRealm(std::vector<TDcAddress> candidates,
                                       const std::string& realm);

// The SRV records of a DNS answer message, ordered. Throws TServiceError (UnknownDomain)
// when the message holds none or cannot be parsed.
std::vector<TDcAddress> ParseDcSrvAnswer(const std::vector<unsigned char>& message,
                                         const std::string& realm);

// Asks the system resolver, in tries of about a second so that bounds end it. Throws
// TServiceError: UnknownDomain when DNS has no such record, NoDcAnswering when DNS itself
// does not answer, Cancelled.
std::vector<TDcAddress> DiscoverDomainControllers(const std::string& realm,
                                                  const TWaitBounds& bounds = {});

// A TCP connection to host:port, each address of the host tried in turn for at most
// connectTimeout. Returns the connected socket, in blocking mode, for the caller to own.
// Throws TServiceError: NoDcAnswering, Cancelled. A host name lookup that the bounds
// end is left to finish on a thread of its own.
int ConnectToDc(const std::string& host, std::uint16_t port,
                std::chrono::milliseconds connectTimeout, const TWaitBounds& bounds);

} // namespace quendry
