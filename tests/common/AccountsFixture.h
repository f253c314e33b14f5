#pragma once
// A small machine for the table and window tests: three users, two local groups, one
// global group.

#include "accounts/Tovrek_AccountsNT.h"
#include "tests/fakes/ScriptedAccountService.h"

#include <memory>
#include <string>
#include <vector>

namespace quendry::testing {

struct FixtureUser {
    std::string Name, FullName, Comment;
    std::uint32_t LastLogon = 0, NumLogons = 0;
    std::vector<std::uint32_t> Rids; // empty: the lookup fails
    std::vector<std::string> LocalGroups, GlobalGroups;
};

struct FixtureGroup {
    std::string Name, Comment;
    std::vector<std::uint32_t> Rids;
    std::vector<std::string> Members;
};

struct FixtureMachine {
    std::vector<FixtureUser> Users;
    std::vector<FixtureGroup> LocalGroups, GlobalGroups;

    // What the service answers for one refresh of the table.
    void QueueRefresh(ScriptedAccountService& service) const {
        std::vector<TUserEntry> users;
        for (const FixtureUser& u : Users) {
            users.push_back(ScriptedAccountService::User(u.Name, u.FullName, u.Comment, u.LastLogon,
                                                         u.NumLogons));
            if (!u.Rids.empty())
                service.SetAccount(u.Name, TAccountKind::User, TSid::Make(5, u.Rids), SidTypeUser,
                                   "HOST");
            service.QueueUserLocalGroupsFor(u.Name, ScriptedAccountService::AllIn(u.LocalGroups));
            service.QueueUserGlobalGroupsFor(u.Name, ScriptedAccountService::AllIn(u.GlobalGroups));
        }
        service.QueueUsers(ScriptedAccountService::AllIn(users));
        QueueGroups(service, LocalGroups, TAccountKind::LocalGroup);
        QueueGroups(service, GlobalGroups, TAccountKind::GlobalGroup);
    }

    static void QueueGroups(ScriptedAccountService& service, const std::vector<FixtureGroup>& list,
                            TAccountKind kind) {
        std::vector<TGroupEntry> groups;
        for (const FixtureGroup& g : list) {
            groups.push_back(ScriptedAccountService::Group(g.Name, g.Comment));
            service.SetAccount(g.Name, kind, TSid::Make(5, g.Rids),
                               kind == TAccountKind::LocalGroup ? SidTypeAlias : SidTypeGroup,
                               kind == TAccountKind::LocalGroup ? "BUILTIN" : "HOST");
            const auto members = ScriptedAccountService::AllIn(g.Members);
            if (kind == TAccountKind::LocalGroup)
                service.QueueLocalGroupMembersFor(g.Name, members);
            else
                service.QueueGlobalGroupMembersFor(g.Name, members);
        }
        if (kind == TAccountKind::LocalGroup)
            service.QueueLocalGroups(ScriptedAccountService::AllIn(groups));
        else
            service.QueueGlobalGroups(ScriptedAccountService::AllIn(groups));
    }
};

// 2002-12-31 23:59:58 and 2003-01-02 10:05:07 UTC.
inline constexpr std::uint32_t NewYearsEve2002 = 1041379198;
inline constexpr std::uint32_t January2nd2003 = 1041501907;

inline FixtureMachine SmallMachine() {
    FixtureMachine m;
    m.Users = {
        {"alice",
         "Alice Able",
         "admin; ops",
         NewYearsEve2002,
         9,
         {21, 7, 1000},
         {"Administrators", "Remote Desktop Users"},
         {"Domain Users"}},
        {"bob", "Bob Baker", "", 0, 10, {21, 7, 1001}, {}, {}},
        {"carol", "", "temp \"contract\"", January2nd2003, 4294967295u, {}, {"Users"}, {}},
    };
    m.LocalGroups = {
        {"Administrators", "Full control", {32, 544}, {"HOST\\alice", "NT AUTHORITY\\INTERACTIVE"}},
        {"Users", "", {32, 545}, {"HOST\\carol", "HOST\\say \"hi\""}},
    };
    m.GlobalGroups = {{"Domain Users", "All users", {21, 7, 513}, {"alice", "bob"}}};
    return m;
}

// The small machine and `count` more users, each in Users and in the given global groups:
// enough rows that handing them over takes several drain steps.
inline FixtureMachine ManyUsers(int count, const std::vector<std::string>& globalGroups = {}) {
    FixtureMachine machine = SmallMachine();
    for (int i = 0; i < count; ++i)
        machine.Users.push_back({"user" + std::to_string(i),
                                 "User " + std::to_string(i),
                                 "",
                                 NewYearsEve2002,
                                 static_cast<std::uint32_t>(i),
                                 {21, 7, static_cast<std::uint32_t>(2000 + i)},
                                 {"Users"},
                                 globalGroups});
    return machine;
}

// Texts a hostile directory or GECOS field can hold: a comment whose CR LF would start a
// forged row of the semicolon file, tabs, an escape sequence that recolours a terminal,
// DEL, a lone CR and a NUL (a directory value is counted bytes, not a C string).
inline const std::string ForgedRowComment =
    "first\r\nmallory;HOST;S-1-5-21-7-500;SidTypeUser;;;Administrators;;forged";
inline const std::string EscapeFullName = "Mal\tlory \x1b[31mred\x1b[0m";

inline FixtureMachine HostileTextMachine() {
    FixtureMachine m;
    m.Users = {
        {"mallory",
         EscapeFullName,
         ForgedRowComment,
         NewYearsEve2002,
         3,
         {21, 7, 1100},
         {"Ops\tTeam"},
         {}},
        {"trudy", "Trudy\x7f", std::string("line\nbreak\0end", 14), 0, 0, {21, 7, 1101}, {}, {}},
    };
    m.LocalGroups = {{"Ops\tTeam", "cr\ronly", {32, 550}, {"HOST\\mallory", "HOST\\tab\there"}}};
    return m;
}

} // namespace quendry::testing
