// Every user's last logon, logon count and last logoff from the logon databases that
// make_logon_db_fixture wrote, as one refresh collects them.
//
//   logon_db_bench DIR USERS
// Prints "name: value" lines.

#include "accounts/logons/LogonSources.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: logon_db_bench DIR USERS\n");
        return 2;
    }
    const std::string dir = argv[1];
    const long count = std::atol(argv[2]);
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "user%06ld", i);
        names.emplace_back(name);
    }
    std::vector<quendry::TLogonUser> users;
    for (std::size_t i = 0; i < names.size(); ++i)
        users.push_back({names[i], static_cast<std::uint32_t>(1000 + i)});

    quendry::TLogonSourceOptions options;
    options.Lastlog2Path = dir + "/lastlog2.db";
    options.WtmpdbPaths = {dir + "/wtmp.db"};
    options.LastlogPath = dir + "/no-lastlog";
    options.WtmpPath = dir + "/no-wtmp";

    const auto start = std::chrono::steady_clock::now();
    const quendry::TLogonFigures figures = quendry::ReadLogonFigures(users, options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::uint64_t logins = 0;
    long known = 0;
    for (std::size_t i = 0; i < figures.Users.size(); ++i) {
        const quendry::TLogonFacts u = figures.Users[i];
        logins += u.NumLogons;
        known += u.LastLogonKnown && u.NumLogonsKnown;
    }
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("users: %zu\n", figures.Users.size());
    std::printf("users_known: %ld\n", known);
    std::printf("logins_counted: %llu\n", static_cast<unsigned long long>(logins));
    std::printf("status: %s\n", figures.Status.c_str());
    std::printf("logon_db_seconds: %.3f\n", seconds);
    std::printf("peak_rss_mb: %.1f\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
