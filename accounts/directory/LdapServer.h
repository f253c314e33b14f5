#pragma once
// Where a domain controller is and how a connection to it is made and bounded: the
// connection's options, also what its failure texts name.

#include <chrono>
#include <cstdint>
#include <string>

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

} // namespace quendry
