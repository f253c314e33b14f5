#pragma once
// One connection to a domain controller over OpenLDAP's libldap: protocol 3, no referral
// chasing, connect and operation timeouts, TLS that always verifies the certificate, and
// SASL GSSAPI without host name canonicalization (as AD clients do). Every failure is
// thrown as a TServiceError with one clear text (LdapFailure.h).
//
// LdapConnection.cpp holds the handle, its options, TLS, the binds and the wait for a
// request's answer with its deadlines and cancel; LdapReading.cpp the reads built on that
// wait. Code that only looks at entries includes LdapEntry.h, not this.
//
// A connection is used by one thread at a time.

#include "accounts/directory/LdapEntry.h"
#include "accounts/directory/LdapServer.h"
#include "accounts/directory/Secret.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct ldap LDAP;
typedef struct ldapmsg LDAPMessage;

namespace quendry {

enum class TLdapScope { Base, OneLevel, Subtree };

// How a paged search reads its entries: on the calling thread, or on a second one while
// the calling thread takes the entries read so far (for the large searches of a reading).
// onEntry runs on the calling thread either way.
enum class TEntryDelivery { SameThread, SecondThread };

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

    // The reads (LdapReading.cpp). A base-scope read of one entry.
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

    // The same with each entry seen in place, in its message (no copy of its texts); the
    // message is freed once onEntry returns, and the view with it.
    void PagedSearchInPlace(const std::string& base, TLdapScope scope, const std::string& filter,
                            const std::vector<std::string>& attributes, std::uint32_t pageSize,
                            const std::function<void(const TLdapEntryView&)>& onEntry,
                            const std::atomic<bool>* cancel = nullptr,
                            TEntryDelivery delivery = TEntryDelivery::SameThread);

    // The values of a multi-valued attribute from index `from` on, asked for as
    // "attr;range=from-*" (or in slices of `step` values when step > 0) and continued
    // until the server says the last range was sent. Every range must start where it was
    // asked to (see NextRangeStart); the whole read is bounded like a paged search.
    std::vector<std::string> ReadRangedValues(const std::string& dn, const std::string& attribute,
                                              std::uint32_t from, std::uint32_t step = 0,
                                              const std::atomic<bool>* cancel = nullptr);
    // The same, each value handed to onValue where it lies, in order, and none kept.
    void ForEachRangedValue(const std::string& dn, const std::string& attribute, std::uint32_t from,
                            std::uint32_t step,
                            const std::function<void(std::string_view value)>& onValue,
                            const std::atomic<bool>* cancel = nullptr);

    // Where the range after `range` starts, for a range the server sent when values from
    // `from` on were asked for; 0 once the last range came. Throws TServiceError when
    // the range does not start at `from` or leaves no room after it (4294967295).
    std::uint32_t NextRangeStart(const TLdapRange& range, std::uint32_t from,
                                 std::string_view attribute, const std::string& dn) const;

  private:
    using TClock = std::chrono::steady_clock;
    struct TMessageFree {
        void operator()(LDAPMessage* message) const;
    };
    using TMessage = std::unique_ptr<LDAPMessage, TMessageFree>;
    class TEntryPipe;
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
    // false (a message it moves out of is its own); abandons the request when this ends
    // in any other way.
    void WaitForResults(int msgid, const std::function<bool(TMessage& message)>& onMessage,
                        const std::atomic<bool>* cancel, const TDeadline& deadline,
                        const std::string& during);
    // The paged search itself, each entry's message handed to onEntry.
    void PagedSearchMessages(const std::string& base, TLdapScope scope, const std::string& filter,
                             const std::vector<std::string>& attributes, std::uint32_t pageSize,
                             const std::function<void(TMessage& message)>& onEntry,
                             const std::atomic<bool>* cancel);
    // A base-scope read whose entry onEntry sees in place; throws when there is none.
    void ReadEntryInPlace(const std::string& dn, const std::vector<std::string>& attributes,
                          const std::atomic<bool>* cancel, const TDeadline& deadline,
                          const std::function<void(const TLdapEntryView&)>& onEntry);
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
