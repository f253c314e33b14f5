#include "accounts/directory/DcDiscovery.h"

#include "accounts/directory/DirectoryError.h"

#include <algorithm>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

namespace quendry {

namespace {

[[noreturn]] void Unknown(const std::string& realm) {
    throw TDirectoryError(TDirectoryErrorKind::UnknownDomain,
                          "No domain controller of " + realm + " is listed in DNS (" +
                              DcSrvName(realm) + "). Check the domain name or name a server.");
}

std::uint16_t Read16(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// The resolver state, closed however the query ends.
struct TResolver {
    struct __res_state state {};
    bool open = false;
    TResolver() { open = res_ninit(&state) == 0; }
    ~TResolver() {
        if (open)
            res_nclose(&state);
    }
};

} // namespace

std::vector<TDcAddress> ParseDcSrvAnswer(const std::vector<unsigned char>& message,
                                         const std::string& realm) {
    ns_msg handle{};
    if (ns_initparse(message.data(), static_cast<int>(message.size()), &handle) != 0)
        Unknown(realm);
    std::vector<TDcAddress> result;
    const int count = ns_msg_count(handle, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr rr{};
        if (ns_parserr(&handle, ns_s_an, i, &rr) != 0)
            continue;
        if (ns_rr_type(rr) != ns_t_srv || ns_rr_class(rr) != ns_c_in || ns_rr_rdlen(rr) < 7)
            continue;
        const unsigned char* rdata = ns_rr_rdata(rr);
        TDcAddress address;
        address.Priority = Read16(rdata);
        address.Weight = Read16(rdata + 2);
        address.Port = Read16(rdata + 4);
        char host[NS_MAXDNAME];
        if (dn_expand(ns_msg_base(handle), ns_msg_end(handle), rdata + 6, host, sizeof host) < 0)
            continue;
        address.Host = host;
        // "." is the record's way of saying there is no such service.
        if (address.Host.empty() || address.Host == ".")
            continue;
        result.push_back(std::move(address));
    }
    if (result.empty())
        Unknown(realm);
    std::stable_sort(result.begin(), result.end(), [](const TDcAddress& a, const TDcAddress& b) {
        return a.Priority != b.Priority ? a.Priority < b.Priority : a.Weight > b.Weight;
    });
    return result;
}

std::vector<TDcAddress> DiscoverDomainControllers(const std::string& realm) {
    TResolver resolver;
    if (!resolver.open)
        throw TDirectoryError(TDirectoryErrorKind::NoDcAnswering,
                              "The system's DNS resolver could not be set up.");
    std::vector<unsigned char> answer(64 * 1024);
    const std::string name = DcSrvName(realm);
    const int length = res_nquery(&resolver.state, name.c_str(), ns_c_in, ns_t_srv, answer.data(),
                                  static_cast<int>(answer.size()));
    if (length < 0) {
        if (resolver.state.res_h_errno == TRY_AGAIN)
            throw TDirectoryError(TDirectoryErrorKind::NoDcAnswering,
                                  "DNS did not answer the query for " + name + ".");
        Unknown(realm);
    }
    answer.resize(std::min<std::size_t>(static_cast<std::size_t>(length), answer.size()));
    return ParseDcSrvAnswer(answer, realm);
}

} // namespace quendry
