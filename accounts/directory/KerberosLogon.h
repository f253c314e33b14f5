#pragma once
// A password logon made a Kerberos logon: a ticket-granting ticket got with the password
// from the realm's KDC, kept in a MEMORY: credential cache that only this process holds,
// and the GSSAPI binds of any thread made from that cache. The KDC's answer proves it
// knows the password, and no DC ever sees the password itself.

#include "accounts/directory/DcDiscovery.h"
#include "accounts/directory/Secret.h"

#include <chrono>
#include <cstdint>

#include <memory>
#include <string>
#include <vector>

typedef struct _krb5_context* krb5_context;
typedef struct _krb5_ccache* krb5_ccache;

namespace quendry {

// Where the ticket is asked for and how long that may take.
struct TKdcs {
    // Host names; empty: the KDCs the Kerberos library finds for the realm (its
    // configuration, else the realm's DNS records), waited for as long as it waits.
    std::vector<std::string> Hosts;
    std::uint16_t Port = 88;
    std::chrono::milliseconds ConnectTimeout{5000};
    // The longest a KDC may stay silent while an answer is due.
    std::chrono::milliseconds Silence{10000};
    TWaitBounds Bounds;
};

class TKerberosCache {
  public:
    // Gets a ticket-granting ticket for user@realm (user may already name a realm) with
    // the password from the KDCs, each asked over TCP in turn until one answers, within
    // their bounds. The password is wiped when this returns, whether a ticket was had or
    // not. Throws TServiceError.
    TKerberosCache(const std::string& user, const std::string& realm, TSecret& password,
                   const TKdcs& kdcs = {});
    // Destroys the cache and the tickets in it.
    ~TKerberosCache();
    TKerberosCache(const TKerberosCache&) = delete;
    TKerberosCache& operator=(const TKerberosCache&) = delete;

    // "MEMORY:...": the cache's full name.
    const std::string& Name() const { return name_; }
    // The principal the ticket is for, "user@REALM".
    const std::string& Principal() const { return principal_; }

  private:
    struct TKdcProfile;
    // The library's settings with the realm's KDCs given; outlives the context.
    std::unique_ptr<TKdcProfile> profile_;
    krb5_context context_ = nullptr;
    krb5_ccache cache_ = nullptr;
    std::string name_;
    std::string principal_;
};

// While this lives, GSSAPI calls of the calling thread take their tickets from the
// named cache (an empty name: the default cache); the name set before comes back after.
class TKerberosCacheInUse {
  public:
    explicit TKerberosCacheInUse(const std::string& cacheName);
    ~TKerberosCacheInUse();
    TKerberosCacheInUse(const TKerberosCacheInUse&) = delete;
    TKerberosCacheInUse& operator=(const TKerberosCacheInUse&) = delete;

  private:
    bool set_ = false;
    std::string previous_;
};

// The principal for a user and realm: the user as given when it names a realm itself,
// else user@REALM (the realm in upper case, as Active Directory's Kerberos names it).
std::string KerberosPrincipal(const std::string& user, const std::string& realm);

} // namespace quendry
