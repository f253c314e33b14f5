// Writes a directory of accounts for the benchmark: NSS files (passwd, group), this
// machine's own files (local_passwd, local_group: half the users and half the groups),
// and login records (lastlog, wtmp). With --homes every user's home is made, as
// DIR/home/NAME (a real machine's homes exist; otherwise every user's is missing).
//
//   make_directory_fixture DIR USERS GROUPS MEMBERSHIPS_PER_USER [--homes]

#include "tests/common/LoginFixtures.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// A user's number is added to this base both in passwd and for lastlog, so the two must use the
// same base for the records to match their accounts.
constexpr unsigned kFirstUid = 10000;
constexpr unsigned kFirstGid = 20000;

std::string UserName(unsigned i) {
    char name[32];
    std::snprintf(name, sizeof name, "user%06u", i);
    return name;
}

std::string GroupName(unsigned i) {
    char name[32];
    std::snprintf(name, sizeof name, "group%05u", i);
    return name;
}

} // namespace

int main(int argc, char** argv) {
    const bool homes = argc == 6 && std::string(argv[5]) == "--homes";
    if (argc != 5 && !homes) {
        std::cerr
            << "usage: make_directory_fixture DIR USERS GROUPS MEMBERSHIPS_PER_USER [--homes]\n";
        return 2;
    }
    const std::string dir = argv[1];
    const unsigned users = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    const unsigned groups = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    const unsigned perUser = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
    if (users == 0 || groups == 0 || perUser >= groups) {
        std::cerr << "make_directory_fixture: bad sizes\n";
        return 2;
    }

    // The homes' folder by its absolute path, as passwd names homes.
    std::string homeFolder = "/home";
    if (homes) {
        char absolute[PATH_MAX];
        if (!::realpath(dir.c_str(), absolute)) {
            std::cerr << "make_directory_fixture: " << dir << ": cannot resolve\n";
            return 1;
        }
        homeFolder = std::string(absolute) + "/home";
        if (::mkdir(homeFolder.c_str(), 0755) != 0 && errno != EEXIST) {
            std::cerr << "make_directory_fixture: cannot make " << homeFolder << "\n";
            return 1;
        }
    }

    std::mt19937 random(20261215);
    std::vector<std::vector<unsigned>> members(groups);
    std::string passwd, localPasswd;
    for (unsigned u = 0; u < users; ++u) {
        const unsigned primary = u % groups;
        const std::string line = UserName(u) + ":x:" + std::to_string(kFirstUid + u) + ":" +
                                 std::to_string(kFirstGid + primary) + ":User " +
                                 std::to_string(u) + ",Room " + std::to_string(u % 500) +
                                 ",,555-0100:" + homeFolder + "/" + UserName(u) + ":/bin/sh\n";
        if (homes && ::mkdir((homeFolder + "/" + UserName(u)).c_str(), 0700) != 0 &&
            errno != EEXIST) {
            std::cerr << "make_directory_fixture: cannot make the home of " << UserName(u) << "\n";
            return 1;
        }
        passwd += line;
        if (u % 2 == 0)
            localPasswd += line;
        std::set<unsigned> chosen;
        while (chosen.size() < perUser) {
            const unsigned g = static_cast<unsigned>(random() % groups);
            if (g != primary)
                chosen.insert(g);
        }
        for (const unsigned g : chosen)
            members[g].push_back(u);
    }
    std::string group, localGroup;
    for (unsigned g = 0; g < groups; ++g) {
        std::string line = GroupName(g) + ":x:" + std::to_string(kFirstGid + g) + ":";
        for (std::size_t i = 0; i < members[g].size(); ++i)
            line += (i ? "," : "") + UserName(members[g][i]);
        line += "\n";
        group += line;
        if (g < groups / 2)
            localGroup += line;
    }
    using quendry::testing::WriteFile;
    WriteFile(dir + "/passwd", passwd);
    WriteFile(dir + "/group", group);
    WriteFile(dir + "/local_passwd", localPasswd);
    WriteFile(dir + "/local_group", localGroup);

    // Login records: every user logged in once, every other one logged out again, and
    // every third one has a lastlog record.
    std::string wtmp;
    auto append = [&](const struct utmp& ut) {
        wtmp.append(reinterpret_cast<const char*>(&ut), sizeof ut);
    };
    for (unsigned u = 0; u < users; ++u) {
        const std::string line = "pts/" + std::to_string(u % 4000);
        append(quendry::testing::UtmpRecord(USER_PROCESS, UserName(u), line, 1'700'000'000 + u));
        if (u % 2 == 0)
            append(quendry::testing::UtmpRecord(DEAD_PROCESS, "", line, 1'700'000'000 + u + 60));
    }
    WriteFile(dir + "/wtmp", wtmp);
    WriteFile(dir + "/lastlog", "");
    for (unsigned u = 0; u < users; u += 3)
        quendry::testing::PutLastlog(dir + "/lastlog", kFirstUid + u, 1'700'500'000 + u);
    return 0;
}
