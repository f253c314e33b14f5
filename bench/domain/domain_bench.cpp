// The whole account table of a domain through the LDAP account service: the reading,
// then every row's texts and memberships as the table asks for them. Compared with
// ldapsearch paging the same objects and attributes over the same kind of session
// (GSSAPI, sealed), in the same run; and the same table with the logon figures of both
// DCs (the second one read in parallel) against those of the first DC alone (--one-dc).
// Needs the DCs of tests/domain/dc.sh --second-dc (bench.sh).

#include "accounts/directory/LdapAccountService.h"
#include "bench/domain/DomainBench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace quendry;
using namespace quendry::bench;
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The searches of one refresh, as ldapsearch runs them.
double LdapsearchSeconds(const std::string& host, const std::string& base) {
    const std::vector<std::vector<std::string>> searches = {
        {"(&(objectCategory=person)(objectClass=user))", "sAMAccountName", "displayName",
         "description", "objectSid", "lastLogon", "lastLogonTimestamp", "logonCount",
         "primaryGroupID", "userAccountControl"},
        {"(objectCategory=computer)", "sAMAccountName", "objectSid", "primaryGroupID",
         "description"},
        {"(objectClass=group)", "sAMAccountName", "description", "objectSid", "groupType",
         "member"},
    };
    const auto start = Clock::now();
    for (const auto& search : searches) {
        std::vector<std::string> argv = {
            "ldapsearch",       "-Q", "-N", "-Y", "GSSAPI", "-H", "ldap://" + host, "-E",
            "pr=1000/noprompt", "-b", base};
        argv.insert(argv.end(), search.begin(), search.end());
        if (!Run(argv)) {
            std::fprintf(stderr, "domain_bench: ldapsearch failed\n");
            std::exit(1);
        }
    }
    return Seconds(Clock::now() - start);
}

} // namespace

int main() {
    const std::string host = Env("QUENDRY_DC_HOST");
    if (host.empty()) {
        std::fprintf(stderr, "domain_bench: no domain controller (run bench/domain/bench.sh)\n");
        return 1;
    }
    TDomainOptions options;
    options.Server = host;
    options.Realm = Env("QUENDRY_DC_REALM");
    TDomainOptions oneDcOptions = options;
    oneDcOptions.OneDc = true;
    try {
        auto service = TLdapAccountService::Connect(options, nullptr);
        auto oneDcService = TLdapAccountService::Connect(oneDcOptions, nullptr);
        const std::string base = "DC=quendry,DC=test";
        // Best of three each, alternating, so both see the same warm server.
        constexpr int runs = 3;
        double refresh = 1e9, ldapsearch = 1e9, oneDc = 1e9;
        TTable table;
        for (int i = 0; i < runs; ++i) {
            ldapsearch = std::min(ldapsearch, LdapsearchSeconds(host, base));
            auto start = Clock::now();
            table = WholeTable(*service);
            refresh = std::min(refresh, Seconds(Clock::now() - start));
            start = Clock::now();
            WholeTable(*oneDcService);
            oneDc = std::min(oneDc, Seconds(Clock::now() - start));
        }
        const std::string figures = service->LogonStatus();
        std::printf("domain_rows: %zu\n", table.users + table.groups);
        std::printf("domain_membership_texts: %zu\n", table.memberships);
        std::printf("domain_refresh_seconds: %.3f\n", refresh);
        std::printf("domain_ldapsearch_seconds: %.3f\n", ldapsearch);
        std::printf("domain_refresh_vs_ldapsearch: %.2f\n", refresh / ldapsearch);
        // "Logon figures: 2 of 2 domain controllers" when the second DC was read.
        std::printf("domain_logon_figures: %s\n", figures.c_str());
        std::printf("domain_refresh_one_dc_seconds: %.3f\n", oneDc);
        std::printf("domain_every_dc_vs_one_dc: %.2f\n", refresh / oneDc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "domain_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
