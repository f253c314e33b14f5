// One full refresh of the account table's data, as the window makes it: the three lists
// and every membership query of every row, over the Linux account service.
//
//   directory_bench DIR      (run under nss_wrapper serving DIR/passwd and DIR/group)
// Prints "name: value" lines.

#include "accounts/Tovrek_AccountsNT.h"
#include "accounts/nss/NssAccountService.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/resource.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: directory_bench DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    quendry::TNssAccountOptions options;
    // These paths point the service at the fixture's own-machine files and login records.
    // DIR/passwd and DIR/group are not set here, since they arrive through nss_wrapper.
    options.LocalPasswdPath = dir + "/local_passwd";
    options.LocalGroupPath = dir + "/local_group";
    options.LastlogPath = dir + "/lastlog";
    options.WtmpPath = dir + "/wtmp";
    options.Lastlog2Path = dir + "/lastlog2.db";
    options.WtmpdbPaths = {dir + "/wtmp.db"};

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto mark = start;
    double phases[4] = {};
    // Adds the time since the last mark to a phase and moves the mark, so the phases adjoin
    // without gaps: laps at 1.2 s and 3.0 s give 1.2 and 1.8.
    auto lap = [&](int phase) {
        const auto now = Clock::now();
        phases[phase] += std::chrono::duration<double>(now - mark).count();
        mark = now;
    };
    quendry::TAccounts accounts(std::make_unique<quendry::TNssAccountService>(options));
    accounts.Machine = "BENCH";
    quendry::TStringList list;
    std::size_t memberships = 0;

    accounts.BeginRefresh();
    accounts.RefreshUsers();
    lap(0);
    // Both queries fill the same list, so its size is added right after each call, before the next
    // one reuses it.
    for (int i = 0; i < accounts.UserCount(); ++i) {
        const std::string& name = accounts.UserAt(i)->Name;
        accounts.GetUserLocalGroups(accounts.Machine, name, list);
        memberships += list.size();
        accounts.GetUserGlobalGroups(accounts.Machine, name, list);
        memberships += list.size();
    }
    lap(1);
    accounts.RefreshLocalGroups();
    std::size_t members = 0;
    for (int i = 0; i < accounts.LocalGroupCount(); ++i) {
        accounts.GetLocalGroupMembers(accounts.Machine, accounts.LocalGroupAt(i)->Name, list);
        members += list.size();
    }
    accounts.RefreshGlobalGroups();
    for (int i = 0; i < accounts.GlobalGroupCount(); ++i) {
        accounts.GetGlobalGroupMembers(accounts.Machine, accounts.GlobalGroupAt(i)->Name, list);
        members += list.size();
    }
    // This phase holds both group lists and their member queries together, so the cost of listing
    // groups cannot be read apart from that of the members.
    lap(2);
    // Measured from the start rather than summed from the phases, and read before the output
    // below, so printing does not count.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("refresh_seconds: %.3f\n", seconds);
    std::printf("refresh_users_seconds: %.3f\n", phases[0]);
    std::printf("user_membership_queries_seconds: %.3f\n", phases[1]);
    std::printf("groups_and_member_queries_seconds: %.3f\n", phases[2]);
    std::printf("users: %d\n", accounts.UserCount());
    std::printf("local_groups: %d\n", accounts.LocalGroupCount());
    std::printf("global_groups: %d\n", accounts.GlobalGroupCount());
    std::printf("user_memberships: %zu\n", memberships);
    std::printf("group_members: %zu\n", members);
    // Linux gives ru_maxrss in kilobytes, so 51200 prints as 50.0. It is the peak of the whole
    // process, not of the refresh alone.
    std::printf("peak_rss_mb: %.1f\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
