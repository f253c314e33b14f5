#include "accounts/Sid.h"
#include "accounts/nss/NssMapping.h"
#include "accounts/nss/SnapshotAccountService.h"
#include "support/Tovrek_Routines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include <deque>

namespace quendry {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A small machine: alice and bob in this machine's files, dave from a directory; the
// local files define root, users, alice and dup; "dup" exists twice, "EXAMPLE\admins"
// lists a name no user has.
std::unique_ptr<TRecordStore> Machine(const std::string& extraUser = {}) {
    std::vector<TUserRecord> users = {
        {"alice", "Alice A,Room 1", 1000, 100, "/home/alice", "/bin/bash"},
        {"bob", "", 1001, 1001, "/home/bob", "/bin/bash"},
        {"dave@example.com", "Dave", 200001, 300, "/home/dave", "/usr/sbin/nologin"},
        {"nogroup", "", 1002, 4242}, // its primary group does not exist
    };
    if (!extraUser.empty())
        users.push_back({extraUser, "", 1003, 100});
    const std::vector<TGroupRecord> groups = {
        {"users", 100, {"bob", "alice"}}, // alice is listed and primary: once
        {"bob", 1001, {}},
        {"dup", 500, {"alice"}},
        {"dup", 501, {"bob"}},
        {"domain users@example.com", 300, {"alice"}},
        {"EXAMPLE\\admins", 301, {"EXAMPLE\\ghost", "dave@example.com"}},
    };
    return BuildNssRecords(users, groups, {"alice", "bob", "nogroup"}, {"users", "bob", "dup"});
}

TEST(AccountSnapshot, SplitsGroupsByTheLocalFileAndKeepsTheOrderRead) {
    const auto snap = Machine();
    std::vector<std::string> local, global;
    // The numbers handed out are record indexes, not gids, so each goes through Record to get its
    // name.
    for (const std::uint32_t g : snap->LocalGroups())
        local.emplace_back(snap->Record(g).Name);
    for (const std::uint32_t g : snap->GlobalGroups())
        global.emplace_back(snap->Record(g).Name);
    // Groups are listed by record and not by name, which is why "dup" is expected twice.
    EXPECT_THAT(local, ElementsAre("users", "bob", "dup", "dup"));
    EXPECT_THAT(global, ElementsAre("domain users@example.com", "EXAMPLE\\admins"));
}

// The same memberships are asked from the user's side and from the group's side, since primary
// groups and listed members have to be merged in both directions.
TEST(AccountSnapshot, MembershipsBothWays) {
    auto snap = Machine();
    // The primary group comes first, then the groups that list the user. For bob that puts "bob"
    // (1001) ahead of "users" (100), although "users" was read earlier. Gid 4242 matches no group,
    // so nogroup has no membership at all.
    const struct {
        const char* user;
        std::vector<std::string> local, global;
    } users[] = {
        {"alice", {"users", "dup"}, {"domain users@example.com"}},
        {"bob", {"bob", "users", "dup"}, {}},
        {"dave@example.com", {}, {"domain users@example.com", "EXAMPLE\\admins"}},
        {"nogroup", {}, {}},
    };
    for (const auto& u : users) {
        const std::optional<std::uint32_t> user = snap->Find(u.user, TRecordKind::User);
        ASSERT_TRUE(user.has_value()) << u.user;
        EXPECT_EQ(snap->UserGroups(*user, TRecordKind::LocalGroup), u.local) << u.user;
        EXPECT_EQ(snap->UserGroups(*user, TRecordKind::GlobalGroup), u.global) << u.user;
    }
    // Members by primary gid come before the listed ones. Group 300 lists only alice, but it is
    // dave's primary group, so the answer is dave and then alice.
    const struct {
        const char* group;
        bool local;
        std::vector<std::string_view> members;
    } groups[] = {
        {"users", true, {"alice", "bob"}},
        {"dup", true, {"alice", "bob"}}, // both groups of the name
        {"domain users@example.com", false, {"dave@example.com", "alice"}},
        {"EXAMPLE\\admins", false, {"EXAMPLE\\ghost", "dave@example.com"}},
    };
    for (const auto& g : groups) {
        // For "dup" this finds the record of gid 500, yet the members asked through it include
        // bob, who is listed only in 501.
        const std::optional<std::uint32_t> first =
            snap->Find(g.group, g.local ? TRecordKind::LocalGroup : TRecordKind::GlobalGroup);
        ASSERT_NE(first, std::nullopt) << g.group;
        // Global groups' member texts are the names listed.
        std::vector<std::string> members;
        // Local members carry the machine's name, so "PC\alice" is cut to "alice" before
        // comparing. A text without a backslash stays whole, because npos + 1 is 0. Global texts
        // may hold a backslash of their own, as "EXAMPLE\ghost" does, and are compared uncut.
        for (const std::string& text : snap->GroupMembers(*first, "PC"))
            members.push_back(g.local ? text.substr(text.find('\\') + 1) : text);
        EXPECT_EQ(std::vector<std::string_view>(members.begin(), members.end()), g.members)
            << g.group;
    }
    // The kind is part of the question: "users" exists, but only as a local group.
    EXPECT_EQ(snap->Find("users", TRecordKind::GlobalGroup), std::nullopt);
    // A name only a group lists is no user.
    EXPECT_EQ(snap->Find("EXAMPLE\\ghost", TRecordKind::User), std::nullopt);
    // OnMachine follows the list of local user names given to BuildNssRecords, which dave is not
    // in.
    EXPECT_TRUE(snap->Record(*snap->Find("alice", TRecordKind::User)).OnMachine);
    EXPECT_FALSE(snap->Record(*snap->Find("dave@example.com", TRecordKind::User)).OnMachine);
}

// A mapping that was given no records still builds a store that can be asked, and it adds no root
// of its own.
TEST(AccountSnapshot, AnEmptyReadingAnswersNothing) {
    auto snap = TNssMapping().Build();
    EXPECT_THAT(snap->Users(), IsEmpty());
    EXPECT_EQ(snap->Find("root", TRecordKind::User), std::nullopt);
    EXPECT_EQ(snap->Find("root", TRecordKind::LocalGroup), std::nullopt);
}

// A lookup answers alike however often and after whichever other lookup it is asked:
// a name shared by a user and a group, a name two groups share, another case.
TEST(AccountSnapshot, LookupsAnswerAlikeInAnyOrder) {
    // One store serves all the lookups below, so anything an earlier lookup left behind could show
    // in a later answer.
    auto snap = Machine();
    const struct {
        const char* name;
        TRecordKind kind;
        std::optional<std::uint32_t> id; // the record's uid or gid; none: not found
    } cases[] = {
        {"alice", TRecordKind::User, 1000},
        {"bob", TRecordKind::User, 1001},
        {"bob", TRecordKind::LocalGroup, 1001},
        {"bob", TRecordKind::GlobalGroup, std::nullopt},
        {"dup", TRecordKind::LocalGroup, 500},
        {"Alice", TRecordKind::User, std::nullopt},
        {"alice", TRecordKind::LocalGroup, std::nullopt},
        {"EXAMPLE\\admins", TRecordKind::GlobalGroup, 301},
        {"dave@example.com", TRecordKind::User, 200001},
    };
    // ASSERT_EQ leaves only this lambda when it fails, so the remaining cases are still checked.
    const auto check = [&](const auto& c) {
        const std::optional<std::uint32_t> found = snap->Find(c.name, c.kind);
        ASSERT_EQ(found.has_value(), c.id.has_value()) << c.name;
        if (found) {
            EXPECT_EQ(snap->Record(*found).Id, *c.id) << c.name;
            EXPECT_EQ(snap->Record(*found).Kind, c.kind) << c.name;
        }
    };
    // Each case is asked twice running, then all are asked backwards. The user "bob" thus follows
    // alice on the way down and the local group "bob" on the way up.
    for (const auto& c : cases) {
        check(c);
        check(c);
    }
    for (auto c = std::rbegin(cases); c != std::rend(cases); ++c)
        check(*c);
}

// Hands out the queued snapshots one per read and counts the reads.
class QueuedSource final : public IAccountSource {
  public:
    QueuedSource(std::deque<std::unique_ptr<TRecordStore>>* queue, int* reads)
        : queue_(queue), reads_(reads) {}
    std::unique_ptr<TRecordStore> Read(const TReadWatch&) override {
        ++*reads_;
        auto snap = std::move(queue_->front());
        queue_->pop_front();
        return snap;
    }

  private:
    std::deque<std::unique_ptr<TRecordStore>>* queue_;
    int* reads_;
};

// Figures made from the uid, so a mix-up between users shows.
class UidLogins final : public ILogonSource {
  public:
    TLogonFactsTable Read(std::span<const TLogonUser> users) override {
        TLogonFactsTable out;
        for (const TLogonUser& u : users) {
            TLogonFacts facts;
            facts.LastLogon = u.Uid * 10;
            facts.LastLogoff = u.Uid * 10 + 1;
            facts.NumLogons = u.Uid % 7;
            out.push_back(facts);
        }
        return out;
    }
};

class SnapshotServiceTest : public ::testing::Test {
  protected:
    SnapshotServiceTest() {
        // The first reading has four users, the second has erin as the fifth. This body runs after
        // service_ is built, so the service may not read its source while it is being constructed.
        queue_.push_back(Machine());
        queue_.push_back(Machine("erin"));
    }
    // The queue and the counter are declared before service_, which holds their addresses. They
    // are therefore built before it and destroyed after it.
    std::deque<std::unique_ptr<TRecordStore>> queue_;
    int reads_ = 0;
    TSnapshotAccountService service_{std::make_unique<QueuedSource>(&queue_, &reads_),
                                     std::make_unique<UidLogins>()};

    std::vector<std::string> UserNames() {
        std::vector<std::string> names;
        for (const TUserEntry& e : service_.UserEnum(0).Entries)
            names.push_back(e.Name);
        return names;
    }
};

// The reading is lazy, and the user and group listings share it.
TEST_F(SnapshotServiceTest, OnlyBeginRefreshReadsTheSourcesAgain) {
    EXPECT_EQ(reads_, 0);
    EXPECT_EQ(UserNames().size(), 4u); // the first call reads once
    EXPECT_EQ(reads_, 1);
    service_.LocalGroupEnum(0);
    service_.GlobalGroupEnum(0);
    EXPECT_EQ(UserNames().size(), 4u);
    EXPECT_EQ(reads_, 1);

    // BeginRefresh reads at once, so the counter moves before any question is asked.
    service_.BeginRefresh();
    EXPECT_EQ(reads_, 2);
    EXPECT_THAT(UserNames(), ElementsAre("alice", "bob", "dave@example.com", "nogroup", "erin"));
    // No group lists erin, so this answer rests on her primary gid 100 alone.
    EXPECT_THAT(service_.UserGetLocalGroups("PC", "erin").Entries, ElementsAre("users"));
    EXPECT_EQ(reads_, 2);
}

// The table filled, the store goes; a question after it reads the sources afresh.
TEST_F(SnapshotServiceTest, EndRefreshDropsTheStore) {
    // BeginRefresh takes the first queued store, and the listing after it uses that store without
    // a second read.
    service_.BeginRefresh();
    EXPECT_EQ(UserNames().size(), 4u);
    service_.EndRefresh();
    EXPECT_EQ(reads_, 1);
    EXPECT_THAT(UserNames(), ElementsAre("alice", "bob", "dave@example.com", "nogroup", "erin"));
    EXPECT_EQ(reads_, 2);
}

TEST_F(SnapshotServiceTest, UserPagesCarryGecosTextsAndTheirOwnLoginFigures) {
    const TUserPage page = service_.UserEnum(0);
    ASSERT_EQ(page.Entries.size(), 4u);
    EXPECT_EQ(page.Status, NERR_Success);
    EXPECT_EQ(page.Entries[0].Facts.FullName, "Alice A");
    EXPECT_EQ(page.Entries[0].Facts.Comment, "Room 1");
    // These are dave's figures: uid 200001 times 10, and one more for the logoff. Being third in
    // the page, he would show another user's numbers if the figures were matched wrongly.
    EXPECT_EQ(page.Entries[2].Facts.LastLogon, 2'000'010u);
    EXPECT_EQ(page.Entries[2].Facts.LastLogoff, 2'000'011u);
    EXPECT_EQ(page.Entries[1].Facts.NumLogons, 1001u % 7);
    // A resume handle continues in the same reading, figures still per user.
    const TUserPage rest = service_.UserEnum(3);
    ASSERT_EQ(rest.Entries.size(), 1u);
    EXPECT_EQ(rest.Entries[0].Name, "nogroup");
    EXPECT_EQ(rest.Entries[0].Facts.LastLogon, 10'020u);
    EXPECT_THAT(service_.UserEnum(4).Entries, IsEmpty());
}

TEST_F(SnapshotServiceTest, UsersAndGroupsCarryTheirIdsAndUsersTheirPrimaryGroupHomeAndShell) {
    const TUserPage page = service_.UserEnum(0);
    ASSERT_EQ(page.Entries.size(), 4u);
    const struct {
        std::uint32_t Id;
        const char* PrimaryGroup; // nullptr: unknown
        const char* Home;
        const char* Shell;
    } want[] = {{1000, "users", "/home/alice", "/bin/bash"},
                {1001, "bob", "/home/bob", "/bin/bash"},
                {200001, "domain users@example.com", "/home/dave", "/usr/sbin/nologin"},
                {1002, nullptr, "", ""}}; // its gid names no group
    for (std::size_t i = 0; i < page.Entries.size(); ++i) {
        const TUserFacts& facts = page.Entries[i].Facts;
        SCOPED_TRACE(page.Entries[i].Name);
        EXPECT_TRUE(facts.Has(TUserFigures::KnownId));
        EXPECT_EQ(facts.Id, want[i].Id);
        EXPECT_EQ(facts.Has(TUserFigures::KnownPrimaryGroup), want[i].PrimaryGroup != nullptr);
        EXPECT_EQ(facts.PrimaryGroup, want[i].PrimaryGroup ? want[i].PrimaryGroup : "");
        EXPECT_TRUE(facts.Has(TUserFigures::KnownHomeDirectory));
        EXPECT_TRUE(facts.Has(TUserFigures::KnownShell));
        EXPECT_EQ(facts.HomeDirectory, want[i].Home);
        EXPECT_EQ(facts.Shell, want[i].Shell);
        // NSS keeps no creation time.
        EXPECT_FALSE(facts.Has(TUserFigures::KnownCreated));
    }
    const std::vector<TGroupEntry> local = service_.LocalGroupEnum(0).Entries;
    ASSERT_EQ(local.size(), 4u);
    EXPECT_EQ(local[0].Facts.Id, 100u);
    EXPECT_EQ(local[3].Facts.Id, 501u);
    for (const TGroupEntry& group : local) {
        EXPECT_TRUE(group.Facts.Has(TGroupFacts::KnownId)) << group.Name;
        EXPECT_FALSE(group.Facts.Has(TGroupFacts::KnownCreated)) << group.Name;
    }
}

// The listing one entry at a time answers as the page does, though its one entry goes
// from user to user: bob after alice has no full name or comment of hers.
TEST_F(SnapshotServiceTest, UsersVisitedOneAtATimeAreThePagesEntries) {
    const TUserPage page = service_.UserEnum(0);
    std::vector<std::size_t> answered;
    std::vector<TUserEntry> visited;
    ASSERT_TRUE(service_.VisitUserEntries([&](std::size_t n) { answered.push_back(n); },
                                          [&](TUserEntry& e) {
                                              EXPECT_EQ(answered.size(), 1u);
                                              visited.push_back(e);
                                          }));
    EXPECT_THAT(answered, ElementsAre(4u));
    ASSERT_EQ(visited.size(), page.Entries.size());
    for (std::size_t i = 0; i < visited.size(); ++i) {
        const TUserFacts& got = visited[i].Facts;
        const TUserFacts& want = page.Entries[i].Facts;
        EXPECT_EQ(visited[i].Name, page.Entries[i].Name) << i;
        EXPECT_EQ(got.FullName, want.FullName) << i;
        EXPECT_EQ(got.Comment, want.Comment) << i;
        EXPECT_EQ(got.LastLogon, want.LastLogon) << i;
        EXPECT_EQ(got.LastLogoff, want.LastLogoff) << i;
        EXPECT_EQ(got.NumLogons, want.NumLogons) << i;
        EXPECT_EQ(got.LastLogonKnown, want.LastLogonKnown) << i;
        EXPECT_EQ(got.NumLogonsKnown, want.NumLogonsKnown) << i;
        EXPECT_EQ(got.Texts(), want.Texts()) << i;
        EXPECT_EQ(got.Known, want.Known) << i;
        EXPECT_EQ(got.Id, want.Id) << i;
    }
    EXPECT_EQ(visited[1].Facts.FullName, "");
    EXPECT_EQ(visited[1].Facts.Comment, "");
}

// A local member without a domain gets the machine's name in front, while a name that already
// holds its domain stays as it is.
TEST_F(SnapshotServiceTest, MembersAndLookupsNameTheirDomains) {
    EXPECT_THAT(service_.LocalGroupGetMembers("PC", "users", 0).Entries,
                ElementsAre("PC\\alice", "PC\\bob"));
    // Resume handle 1 skips "EXAMPLE\ghost", the first of the two members.
    EXPECT_THAT(service_.GlobalGroupGetUsers("PC", "EXAMPLE\\admins", 1).Entries,
                ElementsAre("dave@example.com"));
    // "users" is a local group, so asked for as a global one it is reported as not found. Being
    // listed in a group does not make ghost a user either.
    EXPECT_EQ(service_.GlobalGroupGetUsers("PC", "users", 0).Status, NERR_GroupNotFound);
    EXPECT_EQ(service_.UserGetGlobalGroups("PC", "EXAMPLE\\ghost").Status, NERR_UserNotFound);

    // A user's SID ends in 1 and the uid, a group's in 2 and the gid. The domain is the part after
    // "@" or before the backslash, and otherwise the machine. When no group of the asked kind
    // exists the user of that name answers, which is why "bob" as a global group gives uid 1001
    // and SidTypeUser.
    const struct {
        const char* name;
        TAccountKind kind;
        const char* sid;
        std::uint32_t nameUse;
        const char* domain;
    } cases[] = {
        {"alice", TAccountKind::User, "S-1-22-1-1000", SidTypeUser, "PC"},
        {"dave@example.com", TAccountKind::User, "S-1-22-1-200001", SidTypeUser, "example.com"},
        {"bob", TAccountKind::LocalGroup, "S-1-22-2-1001", SidTypeAlias, "PC"},
        {"bob", TAccountKind::GlobalGroup, "S-1-22-1-1001", SidTypeUser, "PC"}, // no such group
        {"EXAMPLE\\admins", TAccountKind::GlobalGroup, "S-1-22-2-301", SidTypeGroup, "EXAMPLE"},
        {"dup", TAccountKind::LocalGroup, "S-1-22-2-500", SidTypeAlias, "PC"}, // the first
    };
    for (const auto& c : cases) {
        const TLookupResult r = service_.LookupAccountName("PC", c.name, c.kind);
        ASSERT_TRUE(r.Ok) << c.name;
        EXPECT_EQ(SIDToText(r.Sid), c.sid) << c.name;
        EXPECT_EQ(r.NameUse, c.nameUse) << c.name;
        EXPECT_EQ(r.Domain, c.domain) << c.name;
    }
    // With neither a user nor a group of the name, the lookup fails with ERROR_NONE_MAPPED, unlike
    // the membership query above, which says NERR_UserNotFound.
    const TLookupResult none =
        service_.LookupAccountName("PC", "EXAMPLE\\ghost", TAccountKind::User);
    EXPECT_FALSE(none.Ok);
    EXPECT_EQ(none.Error, ERROR_NONE_MAPPED);
}

} // namespace
} // namespace quendry
