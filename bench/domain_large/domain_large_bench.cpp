// The whole account table of a scripted domain (directory_responder.py on 127.0.0.1):
// the reading, then every row's texts and memberships as the table asks for them,
// against ldapsearch paging the same three searches from the same server in the same
// run. The server's ranged member reads are the service's alone: ldapsearch does not
// follow ranges, so the floor is a little low.
//
//   domain_large_bench PORT [RUNS]
// Prints "name: value" lines.

#include "accounts/directory/DcDiscovery.h"
#include "accounts/directory/LdapAccountService.h"
#include "accounts/directory/LdapConnection.h"
#include "bench/domain/DomainBench.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

namespace {

using namespace quendry;
using namespace quendry::bench;
double PeakRssMb() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The searches of one reading, as ldapsearch pages them.
double LdapsearchSeconds(std::uint16_t port, const std::string& base) {
    const std::vector<std::vector<std::string>> searches = {
        {"(&(objectCategory=person)(objectClass=user))", "sAMAccountName", "displayName",
         "description", "objectSid", "lastLogon", "lastLogonTimestamp", "logonCount",
         "primaryGroupID", "userAccountControl", "pwdLastSet", "accountExpires"},
        {"(objectCategory=computer)", "sAMAccountName", "objectSid", "primaryGroupID",
         "description"},
        {"(objectClass=group)", "sAMAccountName", "description", "objectSid", "groupType",
         "member"},
    };
    const auto start = Clock::now();
    for (const auto& search : searches) {
        std::vector<std::string> argv = {"ldapsearch",
                                         "-x",
                                         "-LLL",
                                         "-H",
                                         "ldap://127.0.0.1:" + std::to_string(port),
                                         "-E",
                                         "pr=1000/noprompt",
                                         "-b",
                                         base};
        argv.insert(argv.end(), search.begin(), search.end());
        if (!Run(argv)) {
            std::fprintf(stderr, "domain_large_bench: ldapsearch failed\n");
            std::exit(1);
        }
    }
    return Seconds(Clock::now() - start);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: domain_large_bench PORT [RUNS]\n");
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::atoi(argv[1]));
    const int runs = std::clamp(argc == 3 ? std::atoi(argv[2]) : 2, 1, 10);
    TLdapServer server;
    server.Host = "127.0.0.1";
    server.Port = port;
    server.Transport = TLdapTransport::Plain;
    server.ConnectTimeout = std::chrono::milliseconds(5000);
    server.OperationTimeout = std::chrono::milliseconds(60000);
    TDomainOptions options;
    options.Server = server.Host;
    options.Port = port;
    options.OneDc = true;
    // The scripted server takes any connection; no bind is made.
    TLdapAccountService service(options, [server](const std::atomic<bool>*, const TStatusFn&) {
        TDomainSession session;
        session.Connection = std::make_unique<TLdapConnection>(
            server, ConnectToDc(server.Host, server.Port, server.ConnectTimeout, {}));
        return session;
    });
    try {
        // Best of the runs each, alternating, so both see the same warm server.
        double refresh = 1e9, ldapsearch = 1e9, firstPeak = 0;
        TTable table;
        for (int i = 0; i < runs; ++i) {
            ldapsearch = std::min(ldapsearch, LdapsearchSeconds(port, "DC=quendry,DC=test"));
            const auto start = Clock::now();
            table = WholeTable(service);
            refresh = std::min(refresh, Seconds(Clock::now() - start));
            if (i == 0)
                firstPeak = PeakRssMb();
        }
        std::printf("domain_large_runs: %d\n", runs);
        std::printf("domain_large_users: %zu\n", table.users);
        std::printf("domain_large_groups: %zu\n", table.groups);
        std::printf("domain_large_membership_texts: %zu\n", table.memberships);
        std::printf("domain_large_read_seconds: %.3f\n", refresh);
        std::printf("domain_large_ldapsearch_seconds: %.3f\n", ldapsearch);
        std::printf("domain_large_read_vs_ldapsearch: %.2f\n", refresh / ldapsearch);
        std::printf("domain_large_peak_rss_first_read_mb: %.1f\n", firstPeak);
        std::printf("domain_large_peak_rss_mb: %.1f\n", PeakRssMb());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "domain_large_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
