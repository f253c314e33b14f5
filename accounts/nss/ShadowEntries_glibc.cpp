#include "accounts/nss/ShadowEntries.h"

#include <cerrno>
#include <shadow.h>

namespace quendry {

namespace {

// Holds the enumeration open and closes it however the pass ends.
class TShadowScope {
  public:
    TShadowScope() {
        errno = 0;
        ::setspent();
        OpenError = errno;
    }
    ~TShadowScope() { ::endspent(); }
    TShadowScope(const TShadowScope&) = delete;
    TShadowScope& operator=(const TShadowScope&) = delete;
    int OpenError = 0;
};

} // namespace

TShadowEntries ReadShadowEntries() {
    // No NSS module holds more; the bound keeps a looping module from running forever.
    constexpr std::size_t kMaxEntries = 10'000'000;
    TShadowEntries read;
    const TShadowScope scope;
    // getspent, not getspent_r: test preloads such as nss_wrapper serve only the former.
    // A refresh reads on one thread, so its static entry is not shared.
    int endError = 0;
    for (std::size_t n = 0; n < kMaxEntries; ++n) {
        errno = 0;
        const spwd* entry = ::getspent();
        if (!entry) {
            endError = errno;
            break;
        }
        if (!entry->sp_namp)
            continue;
        AddShadowEntry(read, entry->sp_namp, entry->sp_pwdp ? entry->sp_pwdp : "", entry->sp_lstchg,
                       entry->sp_max, entry->sp_expire);
    }
    // glibc's files module says why in setspent; nss_wrapper when the first entry fails.
    // Entries from any module mean they could be read (a second module may have none).
    if (read.ByName.empty()) {
        if (scope.OpenError != 0)
            read.Error = scope.OpenError;
        else if (endError != 0 && endError != ENOENT)
            read.Error = endError;
    }
    return read;
}

} // namespace quendry
