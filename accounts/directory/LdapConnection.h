#pragma once
// One connection to a domain controller over OpenLDAP's libldap: protocol 3, no referral
// chasing, connect and operation timeouts, TLS that always verifies the certificate, and
// SASL GSSAPI without host name canonicalization (as AD clients do). Every failure is
// thrown as a TServiceError with one clear text.
//
// A connection is used by one thread at a time.

#include "accounts/directory/Secret.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

typedef struct ldap LDAP;
typedef struct ldapmsg LDAPMessage;

namespace quendry {

enum class TLdapTransport {
    Plain,    // only for GSSAPI, which signs and seals itself
    StartTls, // port 389, then StartTLS
    Ldaps,    // port 636, TLS from the start
};

struct TLdapServer {
    std::string Host;
    std::uint16_t Port = 0; // 0: 389, or 636 for ldaps
    TLdapTransport Transport = TLdapTransport::Plain;
    // PEM file of the certificate authorities to trust; empty: the distribution's bundle,
    // kSystemCaBundle.
    std::string CaFile;
    std::chrono::milliseconds ConnectTimeout{5000};
    // The longest the server may stay silent while an answer is due.
    std::chrono::milliseconds OperationTimeout{10000};
    // The longest one request may take, however the server paces its answer: StartTLS, a
    // bind, one entry read, one page of a search.
    std::chrono::milliseconds RequestDeadline{60000};
    // The longest one paged search or one ranged read may take over all its requests.
    std::chrono::milliseconds SearchDeadline{std::chrono::minutes(30)};
    // The most entries one search (or values one ranged read) may bring; far more accounts
    // than a domain holds. With the page size it also bounds the pages of a search.
    std::uint64_t MaxSearchEntries = 10'000'000;
};

// The certificate authorities a connection trusts when it is given no file of its own.
inline constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// Text from a server made fit for a one-line message: control characters (C0 and DEL)
// become spaces and anything past `limit` bytes is cut off with "...".
std::string ServerText(std::string_view text, std::size_t limit = 200);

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

enum class TLdapScope { Base, OneLevel, Subtree };

// "member;range=1500-2999" -> attribute "member", low 1500, high 2999, last false;
// "member;range=1500-*" -> last true. False when the name is not a range of `attribute`.
struct TLdapRange {
    std::uint32_t Low = 0;
    std::uint32_t High = 0;
    bool Last = false;
};
bool ParseLdapRange(std::string_view name, std::string_view attribute, TLdapRange& range);

class TLdapConnection {
  public:
    // Sets the handle up; nothing goes over the network until the first operation.
    // With connectedSocket (a TCP connection to the server made by the caller) the handle
    // uses it instead of connecting; it is taken over in every case, also when this throws.
    explicit TLdapConnection(TLdapServer server, int connectedSocket = -1);
    ~TLdapConnection();
    TLdapConnection(const TLdapConnection&) = delete;
    TLdapConnection& operator=(const TLdapConnection&) = delete;

    const TLdapServer& Server() const { return server_; }
    // "ldap://host:port" or "ldaps://host:port".
    std::string Uri() const;

    // Every call below takes an optional cancel flag: it is looked at at least every 250 ms
    // while an answer is awaited, and a set flag ends the call within a second with
    // TServiceError(Cancelled), the request abandoned. Each request is bounded by
    // OperationTimeout of silence and by RequestDeadline in all.

    // Puts TLS on the connection as the transport asks: StartTLS, or ldaps' handshake
    // right after connecting; plain needs nothing. Every operation does this first.
    void StartTls(const std::atomic<bool>* cancel = nullptr);
    // SASL GSSAPI with the caller's Kerberos ticket. Without TLS the session must be
    // sealed (a security strength of at least 56).
    void BindGssapi(const std::atomic<bool>* cancel = nullptr);
    // A simple bind, only once TLS protects the connection. The password is wiped when
    // this returns, whether the bind succeeded or not.
    void BindSimple(const std::string& bindName, TSecret& password,
                    const std::atomic<bool>* cancel = nullptr);

    // A base-scope read of one entry.
    TLdapEntry ReadEntry(const std::string& dn, const std::vector<std::string>& attributes,
                         const std::atomic<bool>* cancel = nullptr);

    // A search in pages of pageSize entries (paged results control); onEntry sees every
    // entry in the order the server sends them. The search fails when the server repeats
    // a paging cookie, sends more than MaxSearchEntries entries or more pages than those
    // take (twice over, plus 100), or runs past SearchDeadline.
    void PagedSearch(const std::string& base, TLdapScope scope, const std::string& filter,
                     const std::vector<std::string>& attributes, std::uint32_t pageSize,
                     const std::function<void(TLdapEntry&&)>& onEntry,
                     const std::atomic<bool>* cancel = nullptr);

    // The values of a multi-valued attribute from index `from` on, asked for as
    // "attr;range=from-*" (or in slices of `step` values when step > 0) and continued
    // until the server says the last range was sent. Every range must start where it was
    // asked to (see NextRangeStart); the whole read is bounded like a paged search.
    std::vector<std::string> ReadRangedValues(const std::string& dn, const std::string& attribute,
                                              std::uint32_t from, std::uint32_t step = 0,
                                              const std::atomic<bool>* cancel = nullptr);

    // Where the range after `range` starts, for a range the server sent when values from
    // `from` on were asked for; 0 once the last range came. Throws TServiceError when
    // the range does not start at `from` or leaves no room after it (4294967295).
    std::uint32_t NextRangeStart(const TLdapRange& range, std::uint32_t from,
                                 std::string_view attribute, const std::string& dn) const;

  private:
    using TClock = std::chrono::steady_clock;
    // A point in time an operation must end by, and the limit it came from, for the text.
    struct TDeadline {
        TClock::time_point At;
        std::chrono::milliseconds Limit;
    };
    static TDeadline After(std::chrono::milliseconds limit);
    static TDeadline Earlier(const TDeadline& a, const TDeadline& b);

    [[noreturn]] void Fail(int code, const std::string& during) const;
    [[noreturn]] void FailDeadline(const TDeadline& deadline, const std::string& during) const;
    // Waits for the messages of request msgid, handing each to onMessage until it returns
    // false; abandons the request when this ends in any other way.
    void WaitForResults(int msgid, const std::function<bool(LDAPMessage*)>& onMessage,
                        const std::atomic<bool>* cancel, const TDeadline& deadline,
                        const std::string& during);
    TLdapEntry ReadEntryBy(const std::string& dn, const std::vector<std::string>& attributes,
                           const std::atomic<bool>* cancel, const TDeadline& deadline);
    int Socket() const;

    TLdapServer server_;
    LDAP* ld_ = nullptr;
    bool tls_ = false;
};

// The name a simple bind uses for an account: "name@realm" when the domain is a DNS name,
// "DOMAIN\name" for a NetBIOS domain name, the realm's when no domain is given.
std::string SimpleBindName(const std::string& user, const std::string& domain,
                           const std::string& realm);

} // namespace quendry
