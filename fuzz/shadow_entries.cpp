// Shadow entries from any bytes, parsed as the system's files module parses /etc/shadow
// (glibc's fgetspent_r), kept as ShadowEntries keeps them and read into a status at several
// instants. Whatever the fields hold: the facts are known, the times are whole days a date
// can show, a later instant only adds expiries, and the password field's class agrees with
// its first byte.

#include "FuzzCheck.h"
#include "accounts/AccountAudit.h"
#include "accounts/nss/ShadowEntries.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <shadow.h>
#include <string>
#include <vector>

using namespace quendry;

namespace {

constexpr std::int64_t SecondsPerDay = 86400;
constexpr std::int64_t FirstUnshown = 253'402'300'800; // 1 January 10000, 00:00 UTC

void CheckTime(std::int64_t seconds) {
    FUZZ_CHECK(seconds >= 0 && seconds < FirstUnshown && seconds % SecondsPerDay == 0);
}

void CheckEntry(const TShadowFacts& facts, std::string_view password) {
    FUZZ_CHECK((facts.Password == TShadowPassword::Empty) == password.empty());
    if (facts.Password == TShadowPassword::Hash || facts.Password == TShadowPassword::Locked)
        FUZZ_CHECK(password.find_first_not_of('!') != std::string_view::npos);
    if (facts.Password == TShadowPassword::Locked)
        FUZZ_CHECK(password[0] == '!');
    if (facts.Password == TShadowPassword::Hash)
        FUZZ_CHECK(password[0] != '!');

    constexpr unsigned Expiries = StatusAccountExpired | StatusPasswordExpired;
    const std::int64_t instants[] = {std::numeric_limits<std::int64_t>::min(), 0, 1'700'000'000,
                                     FirstUnshown, std::numeric_limits<std::int64_t>::max()};
    const unsigned first = ShadowAudit(facts, false, instants[0]).Status;
    unsigned before = first;
    for (const std::int64_t now : instants) {
        const TAccountAudit audit = ShadowAudit(facts, false, now);
        FUZZ_CHECK(audit.Has(TAccountAudit::KnownStatus));
        FUZZ_CHECK(audit.Has(TAccountAudit::KnownPasswordLastSet));
        FUZZ_CHECK(audit.Has(TAccountAudit::KnownAccountExpires));
        if (audit.PasswordLastSet != 0)
            CheckTime(audit.PasswordLastSet);
        if (audit.AccountExpires != TAccountAudit::Never)
            CheckTime(audit.AccountExpires);
        FUZZ_CHECK(!StatusText(audit).empty());
        // Time only adds expiries; everything else stays as it was.
        FUZZ_CHECK((audit.Status & before) == before);
        FUZZ_CHECK((audit.Status & ~Expiries) == (first & ~Expiries));
        before = audit.Status;
        const TAccountAudit noShell = ShadowAudit(facts, true, now);
        FUZZ_CHECK(noShell.Status == (audit.Status | StatusNoLogonShell));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    FILE* file = ::fmemopen(bytes.data(), bytes.size() + (bytes.empty() ? 1 : 0), "r");
    if (!file)
        return 0;
    // Room for the longest line there is, so no entry is refused for its size.
    std::vector<char> buffer(size + 64);
    TShadowEntries entries;
    std::vector<std::string> passwords;
    for (std::size_t n = 0; n <= size; ++n) {
        spwd entry{};
        spwd* read = nullptr;
        if (::fgetspent_r(file, &entry, buffer.data(), buffer.size(), &read) != 0 || !read)
            break;
        if (!entry.sp_namp)
            continue;
        const std::string name = entry.sp_namp;
        const std::string password = entry.sp_pwdp ? entry.sp_pwdp : "";
        const bool first = entries.ByName.find(name) == entries.ByName.end();
        AddShadowEntry(entries, name, password, entry.sp_lstchg, entry.sp_max, entry.sp_expire);
        const auto kept = entries.ByName.find(name);
        FUZZ_CHECK(kept != entries.ByName.end());
        if (!first)
            continue;
        FUZZ_CHECK(kept->second.LastChange == entry.sp_lstchg);
        CheckEntry(kept->second, password);
    }
    ::fclose(file);
    return 0;
}
