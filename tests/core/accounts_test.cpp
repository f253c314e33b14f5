#include "accounts/Tovrek_AccountsNT.h"
#include "accounts/table/AccountColumns.h"
#include "support/RegionalFormats.h"
#include "support/Tovrek_Routines.h"
#include "tests/fakes/ScriptedAccountService.h"

#include <climits>
#include <gtest/gtest.h>

namespace quendry {
namespace {

using testing::ScriptedAccountService;
using testing::ScriptedCall;
using Svc = ScriptedAccountService;

// Stands for a plain failure in the enumeration tests: the loop stops at it and ignores the
// entries that came with it.
constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;

class AccountsTest : public ::testing::Test {
  protected:
    // The machine name is set here because the lookups pass it on, and several tests expect "PC"
    // in the call log.
    AccountsTest() : accounts(MakeService()) { accounts.Machine = "PC"; }

    // Ownership goes to the caller, while script keeps a plain pointer to the newest service. A
    // second call turns script to the new service, although accounts still owns the first one.
    std::unique_ptr<IAccountService> MakeService() {
        auto service = std::make_unique<ScriptedAccountService>();
        script = service.get();
        return service;
    }

    std::vector<std::string> UserNames() const {
        std::vector<std::string> names;
        for (int i = 0; i < accounts.UserCount(); ++i)
            names.push_back(accounts.UserAt(i)->Name);
        return names;
    }

    // Gives the handles in the order of the calls, which shows how the loop went from page to
    // page.
    std::vector<std::uint32_t> ResumeHandles(ScriptedCall call) const {
        std::vector<std::uint32_t> handles;
        for (const auto& c : script->CallsOf(call))
            handles.push_back(c.ResumeHandle);
        return handles;
    }

    // Must stay declared before accounts. MakeService sets this pointer while accounts is being
    // initialized, and if it were declared later its own null initializer would run afterwards and
    // wipe the pointer out.
    ScriptedAccountService* script = nullptr;
    TAccounts accounts;
};

// Refreshing one list must not announce a refresh of the whole service, or the service could read
// its sources again for each of the three lists.
TEST_F(AccountsTest, OnlyBeginRefreshStartsARefreshOfTheService) {
    accounts.RefreshUsers();
    accounts.RefreshLocalGroups();
    accounts.RefreshGlobalGroups();
    EXPECT_EQ(script->CountOf(ScriptedCall::BeginRefresh), 0u);
    accounts.BeginRefresh();
    accounts.RefreshUsers();
    // The second to last call is read below, so there must be at least two.
    ASSERT_GE(script->Calls().size(), 2u);
    const auto& calls = script->Calls();
    // The announcement comes directly before the enumeration. Nothing is queued, so no entry
    // causes a lookup after it.
    EXPECT_EQ(calls[calls.size() - 2].Call, ScriptedCall::BeginRefresh);
    EXPECT_EQ(calls.back().Call, ScriptedCall::UserEnum);
}

// Without a service both calls have to return quietly and leave the list empty.
TEST(AccountsWithoutAService, BeginRefreshDoesNothing) {
    TAccounts accounts(nullptr);
    accounts.BeginRefresh();
    accounts.RefreshUsers();
    EXPECT_EQ(accounts.UserCount(), 0);
}

// A page of users named by the given texts.
TUserPage Users(std::uint32_t status, std::vector<std::string> names, std::uint32_t resume = 0) {
    TUserPage page;
    page.Status = status;
    for (auto& n : names)
        page.Entries.push_back(Svc::User(n));
    // The handle matters only beside ERROR_MORE_DATA. With another status the loop ends and does
    // not use it.
    page.ResumeHandle = resume;
    return page;
}

// One script for the loop: the pages the service hands out in turn, the names that should be
// listed and the handles that should be sent.
struct LoopCase {
    const char* what;
    std::vector<TUserPage> pages;
    std::vector<std::string> listed;
    std::vector<std::uint32_t> resumeHandles; // as the calls received them
};

TEST_F(AccountsTest, EnumerationLoopFollowsEveryStatus) {
    const LoopCase cases[] = {
        {"one page", {Users(NERR_Success, {"a", "b"})}, {"a", "b"}, {0}},
        {"success without entries", {Users(NERR_Success, {})}, {}, {0}},
        {"first call fails", {Users(ERROR_ACCESS_DENIED, {})}, {}, {0}},
        {"a failing page's entries are not taken", {Users(ERROR_ACCESS_DENIED, {"x"}, 3)}, {}, {0}},
        {"more data, then success",
         {Users(ERROR_MORE_DATA, {"a"}, 7), Users(NERR_Success, {"b", "c"})},
         {"a", "b", "c"},
         {0, 7}},
        {"resume handles passed back as returned",
         {Users(ERROR_MORE_DATA, {"a"}, 7), Users(ERROR_MORE_DATA, {"b"}, 0x80000001u),
          Users(NERR_Success, {"c"})},
         {"a", "b", "c"},
         {0, 7, 0x80000001u}},
        {"failure after more data keeps the pages before",
         {Users(ERROR_MORE_DATA, {"a", "b"}, 2), Users(ERROR_ACCESS_DENIED, {"c"})},
         {"a", "b"},
         {0, 2}},
        {"more data without entries ends", {Users(ERROR_MORE_DATA, {}, 4)}, {}, {0}},
        {"more data, then more data without entries",
         {Users(ERROR_MORE_DATA, {"a"}, 4), Users(ERROR_MORE_DATA, {}, 5)},
         {"a"},
         {0, 4}},
        {"a cycle of resume handles ends at the first handle given again",
         {Users(ERROR_MORE_DATA, {"a"}, 7), Users(ERROR_MORE_DATA, {"b"}, 9),
          Users(ERROR_MORE_DATA, {"c"}, 7)},
         {"a", "b", "c"},
         {0, 7, 9}},
        {"a resume handle back to the start ends",
         {Users(ERROR_MORE_DATA, {"a"}, 7), Users(ERROR_MORE_DATA, {"b"}, 0)},
         {"a", "b"},
         {0, 7}},
        {"order and duplicates kept",
         {Users(NERR_Success, {"zed", "alice", "zed", "Bob"})},
         {"zed", "alice", "zed", "Bob"},
         {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh service per case.
        TAccounts fresh(MakeService());
        for (const auto& page : c.pages)
            script->QueueUsers(page);
        // A page no case may reach: the loop must stop before it.
        script->QueueUsers(Users(NERR_Success, {"never"}));
        fresh.RefreshUsers();

        std::vector<std::string> names;
        for (int i = 0; i < fresh.UserCount(); ++i) {
            names.push_back(fresh.UserAt(i)->Name);
            EXPECT_EQ(fresh.Users()[i].Key, fresh.UserAt(i)->Name);
        }
        EXPECT_EQ(names, c.listed);
        EXPECT_EQ(ResumeHandles(ScriptedCall::UserEnum), c.resumeHandles);
        EXPECT_EQ(script->CountOf(ScriptedCall::LookupAccountName), c.listed.size());
    }
}

// The local groups end with a successful page, the global ones with a page that has no entries, so
// both ways out of the loop are covered for groups too.
TEST_F(AccountsTest, GroupListsUseTheSameLoopAndTheirOwnKind) {
    script->QueueLocalGroups({ERROR_MORE_DATA, {Svc::Group("users", "all users")}, 11});
    script->QueueLocalGroups({NERR_Success, {Svc::Group("adm")}, 0});
    script->QueueGlobalGroups({ERROR_MORE_DATA, {Svc::Group("staff")}, 12});
    script->QueueGlobalGroups({ERROR_MORE_DATA, {}, 13});
    accounts.RefreshLocalGroups();
    accounts.RefreshGlobalGroups();

    ASSERT_EQ(accounts.LocalGroupCount(), 2);
    EXPECT_EQ(accounts.LocalGroupAt(0)->Name, "users");
    EXPECT_EQ(accounts.LocalGroupAt(0)->Comment, "all users");
    EXPECT_EQ(accounts.LocalGroupAt(1)->Name, "adm");
    ASSERT_EQ(accounts.GlobalGroupCount(), 1);
    EXPECT_EQ(accounts.GlobalGroupAt(0)->Name, "staff");
    // Each list starts again at 0 and follows its own handles. Handle 13 came with the empty page
    // and is not sent.
    EXPECT_EQ(ResumeHandles(ScriptedCall::LocalGroupEnum), (std::vector<std::uint32_t>{0, 11}));
    EXPECT_EQ(ResumeHandles(ScriptedCall::GlobalGroupEnum), (std::vector<std::uint32_t>{0, 12}));

    // The lookups come in the order of the refreshes: users and adm as local groups, then staff as
    // a global one.
    const auto lookups = script->CallsOf(ScriptedCall::LookupAccountName);
    ASSERT_EQ(lookups.size(), 3u);
    EXPECT_EQ(lookups[0].Kind, TAccountKind::LocalGroup);
    EXPECT_EQ(lookups[1].Kind, TAccountKind::LocalGroup);
    EXPECT_EQ(lookups[2].Kind, TAccountKind::GlobalGroup);
    EXPECT_EQ(lookups[2].Name, "staff");
    EXPECT_EQ(lookups[2].Machine, "PC");
}

// Every figure has a value of its own, so two fields exchanged on the way would show.
TEST_F(AccountsTest, UserRecordTakesEveryField) {
    script->QueueUsers(
        Svc::AllIn<TUserEntry>({Svc::User("alice", "Alice Liddell", "Wonderland, room 4",
                                          /*lastLogon*/ 1'000'000'000, /*numLogons*/ 42,
                                          /*lastLogoff*/ 1'000'003'600)}));
    // Authority 22 with the parts 1 and 1000 is written as S-1-22-1-1000.
    script->SetAccount("alice", TAccountKind::User, TSid::Make(22, {1, 1000}), SidTypeUser, "PC");
    accounts.RefreshUsers();

    ASSERT_EQ(accounts.UserCount(), 1);
    const TUserInfo& u = *accounts.UserAt(0);
    EXPECT_EQ(u.Name, "alice");
    EXPECT_EQ(u.Facts.FullName, "Alice Liddell");
    EXPECT_EQ(u.Facts.Comment, "Wonderland, room 4");
    EXPECT_EQ(UnixTimeToDateTime(u.Facts.LastLogon), UnixTimeToDateTime(1'000'000'000));
    EXPECT_EQ(UnixTimeToDateTime(u.Facts.LastLogoff), UnixTimeToDateTime(1'000'003'600));
    // The logoff is 3600 seconds after the logon, which guards against one being copied into both.
    EXPECT_NE(u.Facts.LastLogon, u.Facts.LastLogoff);
    EXPECT_EQ(u.Facts.NumLogons, 42u);
    EXPECT_EQ(u.SID, "S-1-22-1-1000");
    EXPECT_EQ(u.SubAuthorityCount, 2);
    // A binary SID has 8 fixed bytes and 4 for each sub-authority, so two of them make 8 + 2 * 4 =
    // 16.
    EXPECT_EQ(u.SIDLength, 16);
    EXPECT_EQ(u.Domain, "PC");
    EXPECT_EQ(u.SIDType, SidTypeUser);

    const auto lookups = script->CallsOf(ScriptedCall::LookupAccountName);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].Machine, "PC");
    EXPECT_EQ(lookups[0].Name, "alice");
    EXPECT_EQ(lookups[0].Kind, TAccountKind::User);
}

// Zero is a known value meaning that the account has not logged on, so it is converted like any
// other time and not treated as missing.
TEST_F(AccountsTest, NeverLoggedOnIsTheConvertedZero) {
    script->QueueUsers(Svc::AllIn<TUserEntry>({Svc::User("new")}));
    accounts.RefreshUsers();
    ASSERT_EQ(accounts.UserCount(), 1);
    EXPECT_EQ(UnixTimeToDateTime(accounts.UserAt(0)->Facts.LastLogon), UnixTimeToDateTime(0));
    EXPECT_EQ(accounts.UserAt(0)->Facts.NumLogons, 0u);
}

// Figures the records could not give, and times no date can show, are empty cells, not
// "never" and 0; the service's logon status reaches the caller.
TEST_F(AccountsTest, UnknownLogonFiguresGiveEmptyCells) {
    struct Case {
        const char* name;
        std::int64_t lastLogon;
        bool logonKnown, countKnown;
        bool logonShown, countShown;
    } cases[] = {
        {"known", 1'000'000'000, true, true, true, true},
        {"never", 0, true, true, true, true},
        {"unread", 0, false, false, false, false},
        {"count unread", 1'000'000'000, true, false, true, false},
        {"negative", -5, true, true, false, true},
        {"year 10000", 253'402'300'800, true, true, false, true},
        {"far future", INT64_MAX - 1000, true, true, false, true},
    };
    std::vector<TUserEntry> entries;
    for (const Case& c : cases) {
        TUserEntry e = Svc::User(c.name, {}, {}, 0, 7);
        e.Facts.LastLogon = c.lastLogon;
        e.Facts.LastLogonKnown = c.logonKnown;
        e.Facts.NumLogonsKnown = c.countKnown;
        entries.push_back(e);
    }
    script->QueueUsers(Svc::AllIn(entries));
    script->LogonStatusText = "Logon records: /var/log/wtmp: Permission denied";
    accounts.RefreshUsers();
    EXPECT_EQ(accounts.LogonStatus(), "Logon records: /var/log/wtmp: Permission denied");
    ASSERT_EQ(accounts.UserCount(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < accounts.UserCount(); ++i) {
        const Case& c = cases[i];
        const TListItem row = UserRow(*accounts.UserAt(i), {});
        const std::string& logon = row.SubItems[LastLogonColumn - 1];
        const std::string& count = row.SubItems[LogonCountColumn - 1];
        EXPECT_EQ(!logon.empty(), c.logonShown) << c.name << ": " << logon;
        EXPECT_EQ(count, c.countShown ? "7" : "") << c.name;
    }
    EXPECT_EQ(UserRow(*accounts.UserAt(1), {}).SubItems[LastLogonColumn - 1],
              "Never"); // known and never: said, not the 1970 date
}

// A user and a group may share a name, so the kind has to go into the lookup with it. By the name
// alone both records would get the same SID.
TEST_F(AccountsTest, UserAndPrivateGroupOfOneNameKeepTheirOwnSids) {
    script->QueueUsers(Svc::AllIn<TUserEntry>({Svc::User("alice")}));
    script->QueueLocalGroups(Svc::AllIn<TGroupEntry>({Svc::Group("alice")}));
    script->SetAccount("alice", TAccountKind::User, TSid::Make(22, {1, 1000}), SidTypeUser, "PC");
    script->SetAccount("alice", TAccountKind::LocalGroup, TSid::Make(22, {2, 1000}), SidTypeAlias,
                       "PC");
    accounts.RefreshUsers();
    accounts.RefreshLocalGroups();
    EXPECT_EQ(accounts.UserAt(0)->SID, "S-1-22-1-1000");
    EXPECT_EQ(accounts.UserAt(0)->SIDType, SidTypeUser);
    EXPECT_EQ(accounts.LocalGroupAt(0)->SID, "S-1-22-2-1000");
    EXPECT_EQ(accounts.LocalGroupAt(0)->SIDType, SidTypeAlias);
}

// An account that cannot be looked up stays in the list. Its SID field holds the text of the
// error, its domain is empty and its SID figures are zero, while the facts from the enumeration
// are kept.
TEST_F(AccountsTest, FailedLookupIsListedWithTheMessageText) {
    struct Case {
        const char* name;
        std::uint32_t error;
        std::uint32_t nameUse; // as the service wrote it
    };
    // stray and odd fail with the same error and differ only in the name use the service wrote.
    // That value has to reach SIDType even though the lookup failed.
    const Case cases[] = {
        {"ghost", NERR_UserNotFound, 0},
        {"stray", ERROR_NONE_MAPPED, 0},
        {"odd", ERROR_NONE_MAPPED, SidTypeUnknown},
    };
    std::vector<TUserEntry> entries;
    for (const auto& c : cases) {
        entries.push_back(Svc::User(c.name, "Full", "Comment"));
        // A failure is scripted for a name and a kind together, just as a successful account is.
        script->SetLookupFailure(c.name, TAccountKind::User, c.error, c.nameUse);
    }
    script->QueueUsers(Svc::AllIn(entries));
    accounts.RefreshUsers();

    ASSERT_EQ(accounts.UserCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        const TUserInfo& u = *accounts.UserAt(i);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(u.Name, c.name);
        EXPECT_EQ(u.SID, SystemErrorText(c.error));
        // With position 0 as the limit, rfind finds the text only at the very start, so this says
        // that the message does not look like a SID.
        EXPECT_EQ(u.SID.rfind("S-1-", 0), std::string::npos);
        EXPECT_EQ(u.Domain, "");
        EXPECT_EQ(u.SubAuthorityCount, 0);
        EXPECT_EQ(u.SIDLength, 0);
        EXPECT_EQ(u.SIDType, c.nameUse);
        EXPECT_EQ(u.Facts.FullName, "Full");
    }
    // Two different errors must give two different texts, so the reader of the list can tell them
    // apart.
    EXPECT_NE(accounts.UserAt(0)->SID, accounts.UserAt(1)->SID);
}

TEST_F(AccountsTest, FailedGroupLookupIsListedToo) {
    script->QueueGlobalGroups(Svc::AllIn<TGroupEntry>({Svc::Group("gone")}));
    // No name use is given here, and SIDType is expected to be 0.
    script->SetLookupFailure("gone", TAccountKind::GlobalGroup, NERR_GroupNotFound);
    accounts.RefreshGlobalGroups();
    ASSERT_EQ(accounts.GlobalGroupCount(), 1);
    EXPECT_EQ(accounts.GlobalGroupAt(0)->SID, SystemErrorText(NERR_GroupNotFound));
    EXPECT_EQ(accounts.GlobalGroupAt(0)->Domain, "");
    EXPECT_EQ(accounts.GlobalGroupAt(0)->SIDType, 0u);
}

// Each refresh takes one of the three queued pages, because none of them says there is more data.
TEST_F(AccountsTest, SecondRefreshReplacesTheList) {
    script->QueueUsers(Users(NERR_Success, {"a", "b"}));
    script->QueueUsers(Users(NERR_Success, {"c"}));
    script->QueueUsers(Users(ERROR_ACCESS_DENIED, {}));
    accounts.RefreshUsers();
    EXPECT_EQ(UserNames(), (std::vector<std::string>{"a", "b"}));
    accounts.RefreshUsers();
    EXPECT_EQ(UserNames(), (std::vector<std::string>{"c"}));
    accounts.RefreshUsers(); // fails at once: nothing of the old list stays
    EXPECT_EQ(UserNames(), std::vector<std::string>{});
}

// The machine is read at the time of the refresh, so changing it after construction is enough.
TEST_F(AccountsTest, RefreshUsesMachineForLookups) {
    accounts.Machine = "OTHER";
    script->QueueUsers(Users(NERR_Success, {"a"}));
    accounts.RefreshUsers();
    EXPECT_EQ(script->CallsOf(ScriptedCall::LookupAccountName).at(0).Machine, "OTHER");
}

// Read as unsigned, -1 becomes 4294967295 and INT_MIN becomes 2147483648. Both lie past the end of
// a list of two, so a single comparison with the count also turns away negative indexes.
TEST_F(AccountsTest, IndexIsComparedAsUnsigned) {
    script->QueueUsers(Users(NERR_Success, {"a", "b"}));
    script->QueueLocalGroups(Svc::AllIn<TGroupEntry>({Svc::Group("g")}));
    accounts.RefreshUsers();
    accounts.RefreshLocalGroups();

    struct Case {
        int index;
        const char* name; // nullptr: no record
    };
    const Case cases[] = {{0, "a"},      {1, "b"},           {2, nullptr},
                          {-1, nullptr}, {INT_MIN, nullptr}, {INT_MAX, nullptr}};
    for (const auto& c : cases) {
        const TUserInfo* u = accounts.UserAt(c.index);
        if (c.name == nullptr)
            EXPECT_EQ(u, nullptr) << c.index;
        else
            EXPECT_EQ(u ? u->Name : "(none)", c.name) << c.index;
    }
    EXPECT_EQ(accounts.UserAt(accounts.UserCount()), nullptr);
    EXPECT_NE(accounts.LocalGroupAt(0), nullptr);
    EXPECT_EQ(accounts.LocalGroupAt(-1), nullptr);
    EXPECT_EQ(accounts.LocalGroupAt(1), nullptr);
    // The global groups were not refreshed, so even index 0 has no record.
    EXPECT_EQ(accounts.GlobalGroupAt(0), nullptr);
    EXPECT_EQ(accounts.GlobalGroupAt(-1), nullptr);
}

// The page of plain names that the membership and member queries get, as Users makes pages of user
// entries.
TNamePage Names(std::uint32_t status, std::vector<std::string> names, std::uint32_t resume = 0) {
    return TNamePage{status, std::move(names), resume};
}

// Unlike the enumerations, these queries do not follow ERROR_MORE_DATA: the names of the first
// page are taken and handle 9 is not used. A failing page gives an empty list, even if it brought
// names.
TEST_F(AccountsTest, UserMembershipQueriesMakeOneCall) {
    struct Case {
        const char* what;
        TNamePage page;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"success", Names(NERR_Success, {"users", "adm"}), {"users", "adm"}},
        {"more data: this page only", Names(ERROR_MORE_DATA, {"users"}, 9), {"users"}},
        {"no entries", Names(NERR_Success, {}), {}},
        {"failure", Names(NERR_UserNotFound, {"users"}), {}},
    };
    using Query = void (TAccounts::*)(const std::string&, const std::string&, TStringList&);
    // Pointers to members let the same cases run over the local and the global query. Each kind
    // pairs the query with the function that queues its pages and the call it should cause.
    struct Kind {
        Query query;
        void (ScriptedAccountService::*queue)(TNamePage);
        ScriptedCall call;
    };
    const Kind kinds[] = {
        {&TAccounts::GetUserLocalGroups, &ScriptedAccountService::QueueUserLocalGroups,
         ScriptedCall::UserGetLocalGroups},
        {&TAccounts::GetUserGlobalGroups, &ScriptedAccountService::QueueUserGlobalGroups,
         ScriptedCall::UserGetGlobalGroups},
    };
    for (const auto& k : kinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // Cleared for every case, so the log can be checked for exactly one call.
            script->ClearLog();
            ScriptedAccountService& service = *script;
            (service.*k.queue)(c.page);
            (service.*k.queue)(Names(NERR_Success, {"never"}));
            // The list starts with a leftover to show that the query replaces its contents, also
            // when it fails or finds nothing.
            TStringList list = {"left over"};
            (accounts.*k.query)("PC", "alice", list);
            EXPECT_EQ(list, c.listed);
            const auto calls = script->CallsOf(k.call);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].Machine, "PC");
            EXPECT_EQ(calls[0].Name, "alice");
            // Drop the unused page before the next case.
            TStringList drain;
            (accounts.*k.query)("PC", "alice", drain);
        }
    }
}

TEST_F(AccountsTest, MemberQueriesLoopOverPages) {
    struct Case {
        const char* what;
        std::vector<TNamePage> pages;
        std::vector<std::string> listed;
        std::vector<std::uint32_t> resumeHandles;
    };
    const Case cases[] = {
        {"one page",
         {Names(NERR_Success, {"PC\\alice", "PC\\bob"})},
         {"PC\\alice", "PC\\bob"},
         {0}},
        {"more data, then success",
         {Names(ERROR_MORE_DATA, {"PC\\a"}, 21), Names(NERR_Success, {"PC\\b"})},
         {"PC\\a", "PC\\b"},
         {0, 21}},
        {"failure keeps earlier pages",
         {Names(ERROR_MORE_DATA, {"PC\\a"}, 21), Names(NERR_GroupNotFound, {"PC\\x"})},
         {"PC\\a"},
         {0, 21}},
        {"first call fails", {Names(NERR_GroupNotFound, {"PC\\x"})}, {}, {0}},
        {"more data without entries ends",
         {Names(ERROR_MORE_DATA, {"PC\\a"}, 21), Names(ERROR_MORE_DATA, {}, 22)},
         {"PC\\a"},
         {0, 21}},
        {"no members", {Names(NERR_Success, {})}, {}, {0}},
        {"a cycle of resume handles ends",
         {Names(ERROR_MORE_DATA, {"PC\\a"}, 21), Names(ERROR_MORE_DATA, {"PC\\b"}, 22),
          Names(ERROR_MORE_DATA, {"PC\\c"}, 21)},
         {"PC\\a", "PC\\b", "PC\\c"},
         {0, 21, 22}},
        {"members of another domain kept as written",
         {Names(NERR_Success, {"PC\\alice", "CORP\\bob", "NT AUTHORITY\\INTERACTIVE"})},
         {"PC\\alice", "CORP\\bob", "NT AUTHORITY\\INTERACTIVE"},
         {0}},
    };
    using Query = void (TAccounts::*)(const std::string&, const std::string&, TStringList&);
    struct Kind {
        Query query;
        void (ScriptedAccountService::*queue)(const std::string&, TNamePage);
        ScriptedCall call;
    };
    const Kind kinds[] = {
        {&TAccounts::GetLocalGroupMembers, &ScriptedAccountService::QueueLocalGroupMembersFor,
         ScriptedCall::LocalGroupGetMembers},
        {&TAccounts::GetGlobalGroupMembers, &ScriptedAccountService::QueueGlobalGroupMembersFor,
         ScriptedCall::GlobalGroupGetUsers},
    };
    int n = 0;
    for (const auto& k : kinds) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // A group of its own per case, so no page leaks into the next one.
            const std::string group = "group" + std::to_string(n++);
            script->ClearLog();
            ScriptedAccountService& service = *script;
            for (const auto& page : c.pages)
                (service.*k.queue)(group, page);
            (service.*k.queue)(group, Names(NERR_Success, {"never"}));
            TStringList list = {"left over"};
            (accounts.*k.query)("PC", group, list);
            EXPECT_EQ(list, c.listed);
            std::vector<std::uint32_t> handles;
            for (const auto& call : script->CallsOf(k.call)) {
                handles.push_back(call.ResumeHandle);
                EXPECT_EQ(call.Name, group);
                EXPECT_EQ(call.Machine, "PC");
            }
            EXPECT_EQ(handles, c.resumeHandles);
        }
    }
}

// A name of 256 units is sent empty, not cut to 255, since a shortened name could belong to
// another group. The call is still made, and the machine and the account are judged separately: in
// the third call only the machine is emptied.
TEST_F(AccountsTest, OverlongNamesReachTheServiceEmpty) {
    const std::string name255(255, 'g');
    const std::string name256(256, 'g');
    TStringList list;
    accounts.GetLocalGroupMembers("PC", name256, list);
    accounts.GetGlobalGroupMembers("PC", name255, list);
    accounts.GetUserLocalGroups(std::string(256, 'M'), "alice", list);
    accounts.GetUserGlobalGroups("PC", name256, list);

    const auto& calls = script->Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].Name, "");
    EXPECT_EQ(calls[1].Name, name255);
    EXPECT_EQ(calls[2].Machine, "");
    EXPECT_EQ(calls[2].Name, "alice");
    EXPECT_EQ(calls[3].Name, "");
}

// The limit is 255 UTF-16 units, not bytes or characters. A name within it comes back unchanged
// and a longer one comes back empty.
TEST(ServiceName, CountsUtf16Units) {
    // A character beyond U+FFFF takes a surrogate pair in UTF-16 and therefore counts twice.
    const std::string emoji = "\xF0\x9F\x98\x80"; // U+1F600: two units
    const std::string eAcute = "\xC3\xA9";        // one unit
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    struct Case {
        const char* what;
        std::string name;
        bool kept;
    };
    // The cases stand in pairs around the limit: 253 + 2 = 255 is kept, 254 + 2 = 256 is not.
    // Malformed bytes count singly, so a cut-off character of three bytes adds 3: 252 + 3 = 255 is
    // kept. An encoded surrogate also counts 3, giving 85 * 3 = 255, and an overlong slash counts
    // 2, giving 127 * 2 + 1 = 255.
    const Case cases[] = {
        {"empty", "", true},
        {"255 ASCII", std::string(255, 'a'), true},
        {"256 ASCII", std::string(256, 'a'), false},
        {"255 two-byte letters (510 bytes)", repeat(eAcute, 255), true},
        {"256 two-byte letters", repeat(eAcute, 256), false},
        {"253 + one astral = 255 units", std::string(253, 'a') + emoji, true},
        {"254 + one astral = 256 units", std::string(254, 'a') + emoji, false},
        {"127 astral = 254 units", repeat(emoji, 127), true},
        {"128 astral = 256 units", repeat(emoji, 128), false},
        // Bytes that are no character count one unit each.
        {"255 stray bytes", std::string(255, '\xFF'), true},
        {"256 stray bytes", std::string(256, '\xFF'), false},
        {"252 + truncated astral (3 units)", std::string(252, 'a') + "\xF0\x9F\x98", true},
        {"253 + truncated astral", std::string(253, 'a') + "\xF0\x9F\x98", false},
        {"85 encoded surrogates (3 units each)", repeat("\xED\xA0\x80", 85), true},
        {"86 encoded surrogates", repeat("\xED\xA0\x80", 86), false},
        {"127 overlong slashes (2 units each) + 1", repeat("\xC0\xAF", 127) + "a", true},
        {"128 overlong slashes", repeat("\xC0\xAF", 128), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServiceName(c.name), c.kept ? c.name : std::string()) << c.what;
}

// The three refreshes and a member query have to work with a null service, as if the machine had
// no accounts.
TEST(AccountsWithoutService, ListsNothingAndAnswersNothing) {
    TAccounts accounts(nullptr);
    accounts.RefreshUsers();
    accounts.RefreshLocalGroups();
    accounts.RefreshGlobalGroups();
    EXPECT_EQ(accounts.UserCount(), 0);
    EXPECT_EQ(accounts.LocalGroupCount(), 0);
    EXPECT_EQ(accounts.GlobalGroupCount(), 0);
    // The query empties the caller's list even when there is nobody to ask, so old names are not
    // taken for an answer.
    TStringList list = {"left over"};
    accounts.GetLocalGroupMembers("PC", "g", list);
    EXPECT_TRUE(list.empty());
}

// A single account can be looked up without any refresh, and the result carries the same SID facts
// as a listed record.
TEST_F(AccountsTest, LookupAccountGivesTheSidFacts) {
    script->SetAccount("Administrators", TAccountKind::LocalGroup, TSid::Make(5, {32, 544}),
                       SidTypeAlias, "BUILTIN");
    const TAccountLookup found =
        accounts.LookupAccount("PC", "Administrators", TAccountKind::LocalGroup);
    EXPECT_EQ(found.SID, "S-1-5-32-544");
    EXPECT_EQ(found.SIDType, SidTypeAlias);
    EXPECT_EQ(found.SubAuthorityCount, 2);
    EXPECT_EQ(found.SIDLength, 16);
    EXPECT_EQ(found.Domain, "BUILTIN");

    // The same name as another kind is another account.
    const TAccountLookup other = accounts.LookupAccount("PC", "Administrators", TAccountKind::User);
    // Only the local group was scripted, so the lookup as a user fails, and the error text takes
    // the SID's place as it does in the lists.
    EXPECT_EQ(other.SID, SystemErrorText(ERROR_NONE_MAPPED));
    EXPECT_EQ(other.Domain, "");
}

} // namespace
} // namespace quendry
