// Single values a directory server sends, as any bytes: FILETIME texts, ranged attribute
// names, objectSid bytes, and the NTDS Settings and server entries the DCs are found from.
// Properties: a time is what its number says or 0, a range parsed never runs backwards,
// a SID kept is whole, and every DC host name kept is one a connection can be made to.

#include "FuzzCheck.h"
#include "accounts/directory/DirectoryMapping.h"
#include "accounts/directory/DomainControllers.h"
#include "accounts/directory/LdapEntry.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace quendry;

namespace {

void CheckFileTime(const std::string& text) {
    const std::uint32_t seconds = FileTimeTextToUnix(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        FUZZ_CHECK(seconds == 0);
        return;
    }
    const std::int64_t since1970 = value / 10000000 - 11644473600;
    if (value <= 0 || since1970 <= 0)
        FUZZ_CHECK(seconds == 0);
    else if (since1970 > std::numeric_limits<std::uint32_t>::max())
        FUZZ_CHECK(seconds == std::numeric_limits<std::uint32_t>::max());
    else
        FUZZ_CHECK(seconds == since1970);
}

void CheckRange(const std::string& name) {
    TLdapRange range;
    if (!ParseLdapRange(name, "member", range))
        return;
    FUZZ_CHECK(name.size() > 13);
    FUZZ_CHECK(range.Last || range.Low <= range.High);
    FUZZ_CHECK(range.Last == (name.back() == '*'));
}

void CheckSid(const std::string& bytes) {
    const TSid sid = EntrySid(TLdapEntry{"", {{"objectSid", {bytes}}}});
    if (!sid.IsValid())
        return;
    FUZZ_CHECK(sid.Bytes().size() == bytes.size());
    FUZZ_CHECK(bytes.size() == 8 + 4 * static_cast<unsigned char>(bytes[1]));
}

bool Connectable(const std::string& host) {
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.')
        return false;
    for (const char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'))
            return false;
    return host.find("..") == std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    CheckFileTime(in.ConsumeRandomLengthString(40));
    CheckRange(in.ConsumeRandomLengthString(60));
    CheckSid(in.ConsumeRandomLengthString(80));

    // A few DCs: settings entries with naming contexts, server entries with host names,
    // their DNs from the bytes, some of them one level under others.
    std::vector<TLdapEntry> settings;
    std::vector<TLdapEntry> servers;
    const std::string domain = "DC=quendry,DC=test";
    std::vector<std::string> serverDns;
    for (int i = 0; i < 6 && in.remaining_bytes() > 0; ++i) {
        const std::string serverDn =
            in.ConsumeBool() ? "CN=S" + std::to_string(i) + ",CN=Sites,CN=Configuration," + domain
                             : in.ConsumeRandomLengthString(60);
        serverDns.push_back(serverDn);
        TLdapEntry server{serverDn, {}};
        if (in.ConsumeBool())
            server.Attributes.push_back({"dNSHostName", {in.ConsumeRandomLengthString(80)}});
        servers.push_back(std::move(server));
        TLdapEntry setting{in.ConsumeBool() ? "CN=NTDS Settings," + serverDn
                                            : in.ConsumeRandomLengthString(60),
                           {}};
        if (in.ConsumeBool())
            setting.Attributes.push_back(
                {in.ConsumeBool() ? "msDS-hasDomainNCs" : "msDS-hasFullReplicaNCs",
                 {in.ConsumeBool() ? domain : in.ConsumeRandomLengthString(40)}});
        settings.push_back(std::move(setting));
    }
    const std::string self = serverDns.empty() || in.ConsumeBool()
                                 ? in.ConsumeRandomLengthString(60)
                                 : "CN=NTDS Settings," + serverDns.front();
    const TDomainControllers dcs = DomainControllersFrom(settings, servers, domain, self);
    FUZZ_CHECK(dcs.Others.size() < kMaxDomainControllers);
    FUZZ_CHECK(dcs.Unusable.size() <= kMaxDomainControllers);
    FUZZ_CHECK(dcs.Self.empty() || Connectable(dcs.Self));
    for (const std::string& host : dcs.Others) {
        FUZZ_CHECK(Connectable(host));
        // The DC answering is never among the others.
        FUZZ_CHECK(dcs.Self.size() != host.size() ||
                   !std::equal(host.begin(), host.end(), dcs.Self.begin(), [](char a, char b) {
                       return std::tolower(static_cast<unsigned char>(a)) ==
                              std::tolower(static_cast<unsigned char>(b));
                   }));
    }
    return 0;
}
