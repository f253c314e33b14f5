#pragma once
// One connection to a domain controller over OpenLDAP's libldap: protocol 3, no referral
// chasing, connect and operation timeouts, TLS that always verifies the certificate, and
// SASL GSSAPI without host name canonicalization (as AD clients do). Every failure is
// thrown as a TDirectoryError with one clear text.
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
    // PEM file of the certificate authorities to trust; empty: the system's store.
    std::string CaFile;
    std::chrono::milliseconds ConnectTimeout{5000};
    std::chrono::milliseconds OperationTimeout{10000};
};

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

    // Puts TLS on the connection as the transport asks: StartTLS, or ldaps' handshake
    // right after connecting; plain needs nothing. Every operation does this first.
    void StartTls();
    // SASL GSSAPI with the caller's Kerberos ticket. Without TLS the session must be
    // sealed (a security strength of at least 56).
    void BindGssapi();
    // A simple bind, only once TLS protects the connection. The password is wiped when
    // this returns, whether the bind succeeded or not.
    void BindSimple(const std::string& bindName, TSecret& password);

    // A base-scope read of one entry.
    TLdapEntry ReadEntry(const std::string& dn, const std::vector<std::string>& attributes,
                         const std::string& filter = "(objectClass=*)");

    // A search in pages of pageSize entries (paged results control); onEntry sees every
    // entry in the order the server sends them. cancel, when given, is polled while
    // waiting; a set flag abandons the search and throws TDirectoryError(Cancelled).
    void PagedSearch(const std::string& base, TLdapScope scope, const std::string& filter,
                     const std::vector<std::string>& attributes, std::uint32_t pageSize,
                     const std::function<void(TLdapEntry&&)>& onEntry,
                     const std::atomic<bool>* cancel = nullptr);

    // The values of a multi-valued attribute from index `from` on, asked for as
    // "attr;range=from-*" (or in slices of `step` values when step > 0) and continued
    // until the server says the last range was sent.
    std::vector<std::string> ReadRangedValues(const std::string& dn, const std::string& attribute,
                                              std::uint32_t from, std::uint32_t step = 0,
                                              const std::atomic<bool>* cancel = nullptr);

  private:
    [[noreturn]] void Fail(int code, const std::string& during) const;
    void WaitForResults(int msgid, const std::function<bool(LDAPMessage*)>& onMessage,
                        const std::atomic<bool>* cancel);

    TLdapServer server_;
    LDAP* ld_ = nullptr;
    bool tls_ = false;
};

// The name a simple bind uses for an account: "name@realm" when the domain is a DNS name,
// "DOMAIN\name" for a NetBIOS domain name, the realm's when no domain is given.
std::string SimpleBindName(const std::string& user, const std::string& domain,
                           const std::string& realm);

} // namespace quendry
