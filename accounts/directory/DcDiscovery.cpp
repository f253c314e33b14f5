/*
 * Decides which host names belong to a realm and filters domain controller candidates by that,
 * without any network access. DcsInsideRealm keeps the candidates that HostInRealm accepts, which
 * first requires both names to be plain DNS names. TWaitBounds::Check is called between the steps
 * of a long wait and turns a cancel or a passed deadline into an exception.
 */
#include "accounts/directory/DcDiscovery.h"

#include "accounts/ServiceError.h"
#include "support/AsciiCase.h"

#include <cctype>
#include <string_view>

namespace quendry {

namespace {

std::string_view WithoutTrailingDot(std::string_view name) {
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    return name;
}

// Labels of 1 to 63 letters, digits and hyphens, joined by single dots.
bool PlainDnsName(std::string_view name) {
    if (name.empty() || name.size() > 253)
        return false;
    // Length of the current label. A dot at length 0 means an empty label, so ".a" and "a..b" fail
    // inside the loop and "a." fails at the return.
    std::size_t label = 0;
    for (const char c : name) {
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
            continue;
        }
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || !(std::isalnum(u) || c == '-') || ++label > 63)
            return false;
    }
    return label > 0;
}

} // namespace

void TWaitBounds::Check() const {
    // The cancel is tested first, so it is what the caller hears of when the deadline has passed
    // as well.
    if (Cancelled())
        throw TServiceError(TServiceErrorKind::Cancelled, "The logon was cancelled.");
    if (Expired())
        throw TServiceError(TServiceErrorKind::NoDcAnswering, "The logon ran out of time.");
}

std::string DcSrvName(const std::string& realm) {
    return "_ldap._tcp.dc._msdcs." + realm;
}

bool HostInRealm(const std::string& host, const std::string& realm) {
    const std::string_view h = WithoutTrailingDot(host);
    const std::string_view r = WithoutTrailingDot(realm);
    if (!PlainDnsName(h) || !PlainDnsName(r))
        return false;
    if (h.size() == r.size())
        return EqualNoCase(h, r);
    // The character before the suffix must be a dot. For the realm corp.example (12 characters),
    // dc1.corp.example (16) has one at index 3 and passes; mycorp.example (14) has 'y' at index 1
    // and fails.
    return h.size() > r.size() + 1 && h[h.size() - r.size() - 1] == '.' &&
           EqualNoCase(h.substr(h.size() - r.size()), r);
}

std::vector<TDcAddress> DcsInsideRealm(std::vector<TDcAddress> candidates,
                                       const std::string& realm) {
    // Erasing keeps the order of the remaining candidates, so a priority order made earlier
    // survives.
    std::erase_if(candidates,
                  [&](const TDcAddress& address) { return !HostInRealm(address.Host, realm); });
    if (candidates.empty())
        throw TServiceError(TServiceErrorKind::UnknownDomain,
                            "DNS names no domain controller inside " + realm +
                                " to send a password to; name one with --server.");
    return candidates;
}

} // namespace quendry
