#pragma once
// What the two domain benches share: the clock, a quiet run of ldapsearch, and the calls
// the account table makes of the service in one refresh.

#include "accounts/directory/LdapAccountService.h"

#include <chrono>
#include <cstddef>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace quendry::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Runs argv with its output thrown away; true when it ended with status 0.
inline bool Run(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

struct TTable {
    std::size_t users = 0;
    std::size_t groups = 0;
    std::size_t memberships = 0;
};

// What the account table asks of the service for one refresh.
inline TTable WholeTable(TLdapAccountService& service) {
    TTable t;
    service.BeginRefresh();
    const auto user = [&](const TUserEntry& u) {
        service.LookupAccountName("", u.Name, TAccountKind::User);
        t.memberships += service.UserGetLocalGroups("", u.Name).Entries.size();
        t.memberships += service.UserGetGlobalGroups("", u.Name).Entries.size();
        ++t.users;
    };
    // Users one at a time, as the table takes them, where the service lists them so.
    if (!service.VisitUserEntries([](std::size_t) {}, user))
        for (const TUserEntry& u : service.UserEnum(0).Entries)
            user(u);
    for (const TGroupEntry& g : service.LocalGroupEnum(0).Entries) {
        service.LookupAccountName("", g.Name, TAccountKind::LocalGroup);
        t.memberships += service.LocalGroupGetMembers("", g.Name, 0).Entries.size();
        ++t.groups;
    }
    for (const TGroupEntry& g : service.GlobalGroupEnum(0).Entries) {
        service.LookupAccountName("", g.Name, TAccountKind::GlobalGroup);
        t.memberships += service.GlobalGroupGetUsers("", g.Name, 0).Entries.size();
        ++t.groups;
    }
    // The table holds its rows: the service may drop its reading.
    service.EndRefresh();
    return t;
}

} // namespace quendry::bench
