// The Linux account service against nss_wrapper fixtures. The binary sets up nss_wrapper
// and runs itself again under it (nss_test_main.cpp), with NSS_WRAPPER_PASSWD and
// NSS_WRAPPER_GROUP naming the files these tests expect:
//   NssFixture.*  the committed fixtures in fixtures/ (read only);
//   NssWritten.*  files the tests write themselves, one process for the whole suite.

#include "accounts/AccountAudit.h"
#include "accounts/Tovrek_AccountsNT.h"
#include "accounts/logons/LogonRecords.h"
#include "accounts/nss/NssAccountService.h"
#include "accounts/table/AccountColumns.h"
#include "accounts/table/AccountExport.h"
#include "accounts/table/Findings.h"
#include "support/RegionalFormats.h"
#include "support/Tovrek_Routines.h"
#include "tests/common/LoginFixtures.h"
#include "tests/logon/LogonDbFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/stat.h>

namespace quendry {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using namespace quendry::testing;

// Drives the Linux account service through its listing, lookup and membership calls and compares
// the answers with fixed expectations. A test builds options, from FixtureOptions or the
// NssWritten members, creates its own service from them and reads pages in which order and
// duplicates matter as much as names. The first listing takes a snapshot, which later calls on the
// same service share until BeginRefresh. One test goes through TAccounts, the table above the
// service. Two others check the answers against a second source: the reverse membership query, and
// lslogins reading the same login files.
const std::string kMachine = "QHOST";
const std::string kFixtures = NSS_FIXTURES;
// The prefix has 5 characters and the tail 251. The sum is one over the 255 that the account table
// passes on, so the service can answer for this group while TAccounts gets no members for it.
const std::string kLongGroup = "long-" + std::string(251, 'g'); // 256 characters

// The local files decide which NSS accounts count as the machine's own; the rest are treated as
// directory accounts. The default login paths do not exist, so tests that are not about logins see
// no login figures, and the login tests pass files of their own.
TNssAccountOptions FixtureOptions(const std::string& lastlog = "/nonexistent/lastlog",
                                  const std::string& wtmp = "/nonexistent/wtmp") {
    TNssAccountOptions o;
    o.LocalPasswdPath = kFixtures + "/local_passwd";
    o.LocalGroupPath = kFixtures + "/local_group";
    o.LastlogPath = lastlog;
    o.WtmpPath = wtmp;
    // The machine's own logon databases stay out of the fixtures.
    o.Lastlog2Path = "/nonexistent/lastlog2.db";
    o.WtmpdbPaths = {"/nonexistent/wtmp.db"};
    return o;
}

// Keeps order and duplicates, so ElementsAre on the result checks both. A template because user
// and group pages hold different entry types that both have a Name.
template <typename Entry> std::vector<std::string> Names(const std::vector<Entry>& entries) {
    std::vector<std::string> names;
    for (const Entry& e : entries)
        names.push_back(e.Name);
    return names;
}

// --- The committed fixtures ---

TEST(NssFixture, RunsUnderNssWrapper) {
    // Without the preload these tests would read the machine's real accounts.
    const passwd* pw = ::getpwnam("dave@example.com");
    // ASSERT rather than EXPECT: the next line dereferences the pointer.
    ASSERT_NE(pw, nullptr) << "nss_wrapper is not preloaded";
    EXPECT_EQ(pw->pw_uid, 200001u);
}

TEST(NssFixture, ListsUsersInNssOrderWithGecosSplit) {
    TNssAccountService service(FixtureOptions());
    const TUserPage page = service.UserEnum(0);
    EXPECT_EQ(page.Status, NERR_Success);
    // A zero handle together with NERR_Success means the list is complete in this one page.
    EXPECT_EQ(page.ResumeHandle, 0u);
    // Duplicates stay, and so does the user whose primary group does not exist.
    EXPECT_THAT(Names(page.Entries),
                ElementsAre("root", "alice", "bob", "carol", "orphan", "john smith", "alice",
                            "dave@example.com", "EXAMPLE\\erin"));
    struct Expected {
        std::size_t index;
        const char* fullName;
        const char* comment;
    };
    // The GECOS text splits at its first comma: what precedes it is the full name, and all the
    // rest, further commas included, is the comment. Alice's comment therefore keeps "Room 12,
    // 555-0101, likes rabbits" whole. Quotes, semicolons and bytes that are not valid UTF-8 must
    // come through unchanged, and a field with nothing after the name gives an empty comment.
    for (const Expected& e : {
             Expected{1, "Alice Liddell", "Room 12, 555-0101, likes rabbits"},
             Expected{2, "Bob \"the Builder\";x", "B;2, \"q\""},
             Expected{3, "Caf\xe9 Carol", "\xff\xfe"},
             Expected{4, "Orphan", ""},
             Expected{6, "Alice Again", ""},
             Expected{8, "Erin", ""},
         }) {
        // Goes by index because two rows are named "alice" and each has a full name of its own.
        EXPECT_EQ(page.Entries[e.index].Facts.FullName, e.fullName) << e.index;
        EXPECT_EQ(page.Entries[e.index].Facts.Comment, e.comment) << e.index;
    }
}

// The handle is the position of the first entry wanted: 7 in a list of nine returns entries 7 and
// 8.
TEST(NssFixture, AResumeHandleContinuesInTheSameSnapshot) {
    TNssAccountService service(FixtureOptions());
    ASSERT_EQ(service.UserEnum(0).Entries.size(), 9u);
    const TUserPage rest = service.UserEnum(7);
    EXPECT_EQ(rest.Status, NERR_Success);
    EXPECT_THAT(Names(rest.Entries), ElementsAre("dave@example.com", "EXAMPLE\\erin"));
    // A handle past the end is not an error to recover from; it gives an empty page.
    EXPECT_THAT(service.UserEnum(100).Entries, IsEmpty());
    // Group handles count within the filtered list. Handle 1 is the second directory group, not
    // the second of all the groups NSS returns.
    EXPECT_THAT(Names(service.GlobalGroupEnum(1).Entries), ElementsAre("EXAMPLE\\admins"));
}

// NSS returns one mixed list of groups, and the local group file sorts it into two. Both halves
// keep the NSS order, and the two groups named "dup" both stay.
TEST(NssFixture, SplitsGroupsIntoLocalFileOnesAndDirectoryOnes) {
    TNssAccountService service(FixtureOptions());
    const TGroupPage local = service.LocalGroupEnum(0);
    const TGroupPage global = service.GlobalGroupEnum(0);
    EXPECT_EQ(local.Status, NERR_Success);
    EXPECT_EQ(global.Status, NERR_Success);
    EXPECT_THAT(Names(local.Entries), ElementsAre("root", "users", "alice", "bob", "carol", "staff",
                                                  "dev team", kLongGroup, "wheel", "dup", "dup"));
    EXPECT_THAT(Names(global.Entries), ElementsAre("domain users@example.com", "EXAMPLE\\admins"));
}

TEST(NssFixture, WithoutALocalGroupFileEveryGroupIsADirectoryOne) {
    TNssAccountOptions options = FixtureOptions();
    // With no file to name the local groups, none can be recognised as local. The listing does not
    // fail: all 11 + 2 = 13 groups move to the directory side.
    options.LocalGroupPath = kFixtures + "/no-such-file";
    TNssAccountService service(options);
    EXPECT_THAT(service.LocalGroupEnum(0).Entries, IsEmpty());
    EXPECT_EQ(service.GlobalGroupEnum(0).Entries.size(), 13u);
}

// One lookup and its answer. The kind is what the caller asks for and nameUse what was found; they
// disagree in the fallback cases at the end of the list.
struct LookupCase {
    const char* name;
    TAccountKind kind;
    const char* sid;
    std::uint32_t nameUse;
    const char* domain;
};

// gtest finds this overload by argument type. Without it the struct would be printed as raw bytes,
// pointers included, which differ from run to run. The cut at 24 characters is for kLongGroup.
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << std::string(c.name).substr(0, 24) << '/' << static_cast<int>(c.kind);
}

class NssFixtureLookup : public ::testing::TestWithParam<LookupCase> {};

// The kind steers the lookup where a user and a group share a name, and the domain is either the
// machine passed in or the one contained in the qualified name.
TEST_P(NssFixtureLookup, GivesTheSidTypeAndDomainOfTheKindAsked) {
    const LookupCase& c = GetParam();
    TNssAccountService service(FixtureOptions());
    // Lists the users first, so that the lookup runs on a service that has already read its
    // accounts.
    service.UserEnum(0);
    const TLookupResult r = service.LookupAccountName(kMachine, c.name, c.kind);
    ASSERT_TRUE(r.Ok);
    // SIDs are built from the Unix ids under authority 22: S-1-22-1-uid for a user and
    // S-1-22-2-gid for a group. User alice with uid 1000 and group alice with gid 1000 thus differ
    // in the first sub-authority alone.
    EXPECT_EQ(SIDToText(r.Sid), c.sid);
    EXPECT_EQ(r.NameUse, c.nameUse);
    EXPECT_EQ(r.Domain, c.domain);
}

// The cases hold plain char pointers. The one taken from kLongGroup stays valid because that
// string is a constant of this file, defined above and never modified.
INSTANTIATE_TEST_SUITE_P(
    Cases, NssFixtureLookup,
    ::testing::Values(
        // A user and its private group share the name but not the SID or type.
        LookupCase{"alice", TAccountKind::User, "S-1-22-1-1000", SidTypeUser, "QHOST"},
        LookupCase{"alice", TAccountKind::LocalGroup, "S-1-22-2-1000", SidTypeAlias, "QHOST"},
        LookupCase{"bob", TAccountKind::LocalGroup, "S-1-22-2-1001", SidTypeAlias, "QHOST"},
        LookupCase{"john smith", TAccountKind::User, "S-1-22-1-1004", SidTypeUser, "QHOST"},
        LookupCase{"orphan", TAccountKind::User, "S-1-22-1-1003", SidTypeUser, "QHOST"},
        LookupCase{"dev team", TAccountKind::LocalGroup, "S-1-22-2-60", SidTypeAlias, "QHOST"},
        LookupCase{kLongGroup.c_str(), TAccountKind::LocalGroup, "S-1-22-2-70", SidTypeAlias,
                   "QHOST"},
        // Directory accounts: the domain comes from the qualified name.
        LookupCase{"dave@example.com", TAccountKind::User, "S-1-22-1-200001", SidTypeUser,
                   "example.com"},
        LookupCase{"EXAMPLE\\erin", TAccountKind::User, "S-1-22-1-200002", SidTypeUser, "EXAMPLE"},
        LookupCase{"domain users@example.com", TAccountKind::GlobalGroup, "S-1-22-2-200000",
                   SidTypeGroup, "example.com"},
        LookupCase{"EXAMPLE\\admins", TAccountKind::GlobalGroup, "S-1-22-2-200100", SidTypeGroup,
                   "EXAMPLE"},
        // Duplicate names: the first entry answers, as getpwnam/getgrnam would.
        LookupCase{"dup", TAccountKind::LocalGroup, "S-1-22-2-300", SidTypeAlias, "QHOST"},
        // A kind that has no such name falls back to the account that has it.
        LookupCase{"carol", TAccountKind::GlobalGroup, "S-1-22-1-1002", SidTypeUser, "QHOST"},
        LookupCase{"staff", TAccountKind::User, "S-1-22-2-50", SidTypeAlias, "QHOST"}));

// "ALICE" is here because names are matched by case: "alice" exists and must not answer for it.
// The empty name has to fail like any other unknown one instead of matching something by accident.
TEST(NssFixture, LookupOfAnUnknownNameFailsAsNoneMapped) {
    TNssAccountService service(FixtureOptions());
    for (const char* name : {"ghost", "", "ALICE"}) {
        const TLookupResult r = service.LookupAccountName(kMachine, name, TAccountKind::User);
        EXPECT_FALSE(r.Ok) << name;
        EXPECT_EQ(r.Error, ERROR_NONE_MAPPED) << name;
        // Zero is none of the SidType values, so a failed lookup cannot be mistaken for a typed
        // account.
        EXPECT_EQ(r.NameUse, 0u) << name;
    }
}

// The expected lists are compared in order, so they also fix where the primary group stands.
struct UserGroupsCase {
    const char* user;
    std::vector<std::string> local;
    std::vector<std::string> global;
};

// Prints the user alone; the group lists show up in the failure message of the matcher anyway.
void PrintTo(const UserGroupsCase& c, std::ostream* os) {
    *os << c.user;
}

class NssFixtureUserGroups : public ::testing::TestWithParam<UserGroupsCase> {};

TEST_P(NssFixtureUserGroups, PrimaryGroupFirstThenSupplementaryOnesSplitByKind) {
    const UserGroupsCase& c = GetParam();
    TNssAccountService service(FixtureOptions());
    service.UserEnum(0);
    const TNamePage local = service.UserGetLocalGroups(kMachine, c.user);
    const TNamePage global = service.UserGetGlobalGroups(kMachine, c.user);
    // Success is required even when both lists are empty, as for "orphan", whose primary group
    // does not exist. An existing user without groups must stay distinct from an unknown user.
    EXPECT_EQ(local.Status, NERR_Success);
    EXPECT_EQ(global.Status, NERR_Success);
    EXPECT_THAT(local.Entries, ElementsAreArray(c.local));
    EXPECT_THAT(global.Entries, ElementsAreArray(c.global));
}

// Only the order of the primary group departs from NSS: "users" precedes "alice" in the group
// list, but alice's own group comes first here.
INSTANTIATE_TEST_SUITE_P(
    Cases, NssFixtureUserGroups,
    ::testing::Values(
        // Both "alice" entries share their figures; each group once.
        UserGroupsCase{"alice", {"alice", "users", "staff", "dev team", "dup"}, {}},
        // bob: three local groups besides his own, one directory group.
        UserGroupsCase{"bob", {"bob", "users", kLongGroup, "dup"}, {"EXAMPLE\\admins"}},
        UserGroupsCase{"carol", {"carol", "users", "wheel"}, {}},
        UserGroupsCase{"john smith", {"users", "dev team"}, {}}, UserGroupsCase{"orphan", {}, {}},
        UserGroupsCase{
            "dave@example.com", {"wheel"}, {"domain users@example.com", "EXAMPLE\\admins"}},
        UserGroupsCase{
            "EXAMPLE\\erin", {"wheel"}, {"EXAMPLE\\admins", "domain users@example.com"}}));

// The local flag chooses which of the two member calls is made, since each answers for its own
// kind of group.
struct MembersCase {
    const char* group;
    bool local;
    std::vector<std::string> members;
};

void PrintTo(const MembersCase& c, std::ostream* os) {
    *os << c.group;
}

class NssFixtureMembers : public ::testing::TestWithParam<MembersCase> {};

// Members through the primary group come first even though the group entry does not need to name
// them: "users" starts with john smith, whose primary group it is, and then gives its listed
// members.
TEST_P(NssFixtureMembers, PrimaryMembersThenListedOnes) {
    const MembersCase& c = GetParam();
    TNssAccountService service(FixtureOptions());
    service.UserEnum(0);
    const TNamePage page = c.local ? service.LocalGroupGetMembers(kMachine, c.group, 0)
                                   : service.GlobalGroupGetUsers(kMachine, c.group, 0);
    EXPECT_EQ(page.Status, NERR_Success);
    EXPECT_THAT(page.Entries, ElementsAreArray(c.members));
}

// The group "alice" shows QHOST\alice once, although two accounts carry that name.
INSTANTIATE_TEST_SUITE_P(
    Cases, NssFixtureMembers,
    ::testing::Values(
        MembersCase{
            "users", true, {"QHOST\\john smith", "QHOST\\alice", "QHOST\\bob", "QHOST\\carol"}},
        MembersCase{"alice", true, {"QHOST\\alice"}},
        // A listed name that no account has is still a member.
        MembersCase{"staff", true, {"QHOST\\alice", "QHOST\\ghost"}},
        MembersCase{"wheel", true, {"example.com\\dave", "EXAMPLE\\erin", "QHOST\\carol"}},
        MembersCase{"dup", true, {"QHOST\\alice", "QHOST\\bob"}},
        MembersCase{"domain users@example.com", false, {"dave@example.com", "EXAMPLE\\erin"}},
        MembersCase{"EXAMPLE\\admins", false, {"EXAMPLE\\erin", "dave@example.com", "bob"}}));

// "ghost" is a listed member of "staff" but has no account, so asking for its groups reports an
// unknown user, not an empty list.
TEST(NssFixture, UnknownAccountsInMembershipQueries) {
    TNssAccountService service(FixtureOptions());
    service.UserEnum(0);
    EXPECT_EQ(service.UserGetLocalGroups(kMachine, "ghost").Status, NERR_UserNotFound);
    EXPECT_EQ(service.UserGetGlobalGroups(kMachine, "").Status, NERR_UserNotFound);
    // Each kind answers for its own groups only.
    EXPECT_EQ(service.LocalGroupGetMembers(kMachine, "EXAMPLE\\admins", 0).Status,
              NERR_GroupNotFound);
    // "users" exists, but as a local group, so the directory call must not find it.
    EXPECT_EQ(service.GlobalGroupGetUsers(kMachine, "users", 0).Status, NERR_GroupNotFound);
    EXPECT_EQ(service.LocalGroupGetMembers(kMachine, "", 0).Status, NERR_GroupNotFound);
}

// The member text of a user as a local group lists it.
std::string MemberText(const std::string& user) {
    std::string domain = QualifiedNameDomain(user);
    return (domain.empty() ? kMachine : domain) + "\\" + QualifiedNameAccount(user);
}

// Builds the same set of user and group pairs twice, once by asking for the groups of each user
// and once by asking for the members of each group, and requires both to be equal. This catches a
// rule applied in one direction only, for instance primary groups counted for users but not for
// members.
TEST(NssFixture, UserAndGroupViewsOfMembershipAgree) {
    TNssAccountService service(FixtureOptions());
    const std::vector<std::string> users = Names(service.UserEnum(0).Entries);
    const std::vector<std::string> locals = Names(service.LocalGroupEnum(0).Entries);
    const std::vector<std::string> globals = Names(service.GlobalGroupEnum(0).Entries);
    // Maps the text of a local member back to the name in the user list. The two "alice" rows fall
    // on one key, which is enough because the pairs go by name.
    std::map<std::string, std::string> userOfText;
    for (const std::string& u : users)
        userOfText[MemberText(u)] = u;

    // Sets, because the names "alice" and "dup" each occur twice and would otherwise give repeated
    // pairs. The L: and G: prefixes keep groups of the two kinds apart.
    std::set<std::pair<std::string, std::string>> byUser, byGroup;
    for (const std::string& u : users) {
        for (const std::string& g : service.UserGetLocalGroups(kMachine, u).Entries)
            byUser.emplace(u, "L:" + g);
        for (const std::string& g : service.UserGetGlobalGroups(kMachine, u).Entries)
            byUser.emplace(u, "G:" + g);
    }
    for (const std::string& g : locals)
        for (const std::string& m : service.LocalGroupGetMembers(kMachine, g, 0).Entries)
            if (userOfText.count(m)) // "ghost" has no account, so no user view
                byGroup.emplace(userOfText[m], "L:" + g);
    // Directory groups already give members as the user list spells them, so no mapping is needed.
    // Nothing is filtered either: a member without an account would appear as a difference.
    for (const std::string& g : globals)
        for (const std::string& m : service.GlobalGroupGetUsers(kMachine, g, 0).Entries)
            byGroup.emplace(m, "G:" + g);
    EXPECT_EQ(byUser, byGroup);
    // Two empty sets would also be equal. The membership cases above already give 5 + 5 + 3 + 2 +
    // 3 + 3 = 21 pairs without counting root.
    EXPECT_GE(byUser.size(), 20u);
}

// Runs the service beneath the account table, which takes ownership of it, and checks that a row's
// SID, type and domain belong to that row and not to a namesake of another kind.
TEST(NssFixture, EveryTableRowCarriesItsOwnSidAndType) {
    TAccounts accounts(std::make_unique<TNssAccountService>(FixtureOptions()));
    accounts.Machine = kMachine;
    accounts.RefreshUsers();
    accounts.RefreshLocalGroups();
    accounts.RefreshGlobalGroups();
    // The counts are asserted before the rows are fetched, since the pointers returned below are
    // dereferenced at once.
    ASSERT_EQ(accounts.UserCount(), 9);
    ASSERT_EQ(accounts.LocalGroupCount(), 11);
    ASSERT_EQ(accounts.GlobalGroupCount(), 2);

    const TUserInfo& alice = *accounts.UserAt(1);
    EXPECT_EQ(alice.Name, "alice");
    EXPECT_EQ(alice.SID, "S-1-22-1-1000");
    EXPECT_EQ(SIDTypeName(alice.SIDType), "SidTypeUser");
    // S-1-22-1-1000 has two sub-authorities, 1 and 1000. A SID takes 8 bytes plus 4 for each of
    // them: 8 + 2 * 4 = 16.
    EXPECT_EQ(alice.SubAuthorityCount, 2);
    EXPECT_EQ(alice.SIDLength, 16);
    // Row 2 has the same name as the user above. Its SID must come from the group id and its type
    // must be the alias one, so a lookup by name without the kind would fail here.
    const TGroupInfo& aliceGroup = *accounts.LocalGroupAt(2);
    EXPECT_EQ(aliceGroup.Name, "alice");
    EXPECT_EQ(aliceGroup.SID, "S-1-22-2-1000");
    EXPECT_EQ(SIDTypeName(aliceGroup.SIDType), "SidTypeAlias");
    EXPECT_EQ(aliceGroup.Domain, "QHOST");
    const TGroupInfo& admins = *accounts.GlobalGroupAt(1);
    EXPECT_EQ(admins.SID, "S-1-22-2-200100");
    EXPECT_EQ(SIDTypeName(admins.SIDType), "SidTypeGroup");
    EXPECT_EQ(admins.Domain, "EXAMPLE");

    TStringList list;
    accounts.GetUserLocalGroups(kMachine, "bob", list);
    // The long name arrives whole as a result. The 255 limit applies to a name that is asked
    // about.
    EXPECT_THAT(list, ElementsAre("bob", "users", kLongGroup, "dup"));
    // The table passes a name over 255 units as the empty name: no members come back.
    accounts.GetLocalGroupMembers(kMachine, kLongGroup, list);
    // The list still held bob's four groups before the call, so this also shows that old contents
    // are cleared when nothing comes back.
    EXPECT_THAT(list, IsEmpty());
}

// Formats a time the way lslogins prints it in ISO form. Zero means no login and gives an empty
// string, matching the empty column lslogins leaves.
std::string IsoUtc(std::uint32_t seconds) {
    if (seconds == 0)
        return {};
    const std::time_t t = seconds;
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char text[64];
    // The offset is literal text, so the strings compare equal only if lslogins runs with UTC as
    // its time zone.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
    return text;
}

// uid -> LAST-LOGIN as lslogins reads the same files (empty when it has none).
std::map<std::uint32_t, std::string>
LsloginsLastLogins(const std::string& lastlog, const std::string& wtmp, const std::string& logins) {
    // The single quotes carry the space in "john smith" and the backslash in "EXAMPLE\erin"
    // through the shell unchanged; an argument must therefore not contain a single quote itself.
    // /dev/null stands in for the failed login file, so the machine's own is not read.
    const std::string command = std::string(LSLOGINS) + " --lastlog '" + lastlog +
                                "' --wtmp-file '" + wtmp +
                                "' --btmp-file /dev/null --time-format iso --raw --noheadings"
                                " -o UID,LAST-LOGIN -l '" +
                                logins + "' 2>/dev/null";
    std::map<std::uint32_t, std::string> result;
    // If the command cannot be started the map stays empty, and the caller's check on its size
    // reports it.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::istringstream in(line);
        std::uint32_t uid = 0;
        std::string when;
        in >> uid >> when;
        // A row without a login has just the uid. Reading the second word then fails and leaves
        // the string empty, which is what IsoUtc(0) returns. Keying by uid avoids parsing names
        // that contain spaces.
        result[uid] = when;
    }
    ::pclose(pipe);
    return result;
}

// Covers the ways the two files combine: lastlog alone, wtmp alone, both, and neither. The logon
// is the newest time from either file, while the logoff and the count come from wtmp.
TEST(NssFixture, LoginFiguresFromLastlogAndWtmpAgreeWithLslogins) {
    TScratchDir dir;
    const std::string lastlog = dir.File("lastlog");
    const std::string wtmp = dir.File("wtmp");
    PutLastlog(lastlog, 1000, 1'700'000'000); // alice: lastlog only
    PutLastlog(lastlog, 1002, 1'700'300'000); // carol: both, the same newest login
    Login(wtmp, "carol", "pts/3", 1'700'200'000);
    Logout(wtmp, "pts/3", 1'700'200'500);
    Login(wtmp, "bob", "pts/1", 1'700'100'000); // bob: wtmp only, logged out
    Login(wtmp, "carol", "pts/3", 1'700'300'000);
    // Bob's logout is written after carol's second login and names only the terminal, so it has to
    // be paired with his login by line pts/1, not by position in the file.
    Logout(wtmp, "pts/1", 1'700'100'900);
    Login(wtmp, "dave@example.com", "pts/4", 1'700'400'000);
    Login(wtmp, "EXAMPLE\\erin", "tty2", 1'700'500'000);

    TNssAccountService service(FixtureOptions(lastlog, wtmp));
    const TUserPage page = service.UserEnum(0);
    ASSERT_EQ(page.Entries.size(), 9u);
    struct Expected {
        std::size_t index;
        std::uint32_t logon, logoff, count;
    };
    // Carol has two logins but a logoff of 0: the logout at 1'700'200'500 closed her earlier
    // session, and the newest one is still open. Alice has a time but a count of 0, because
    // lastlog keeps no sessions. The second "alice" in row 6 gets nothing, so figures are not
    // spread over rows by name.
    for (const Expected& e :
         {Expected{0, 0, 0, 0}, Expected{1, 1'700'000'000, 0, 0},
          Expected{2, 1'700'100'000, 1'700'100'900, 1}, Expected{3, 1'700'300'000, 0, 2},
          Expected{5, 0, 0, 0}, Expected{6, 0, 0, 0}, Expected{7, 1'700'400'000, 0, 1},
          Expected{8, 1'700'500'000, 0, 1}}) {
        const TUserEntry& u = page.Entries[e.index];
        EXPECT_EQ(u.Facts.LastLogon, e.logon) << u.Name;
        EXPECT_EQ(u.Facts.LastLogoff, e.logoff) << u.Name;
        EXPECT_EQ(u.Facts.NumLogons, e.count) << u.Name;
    }

    // lslogins refuses users without a primary group, so "orphan" is left out.
    const auto oracle = LsloginsLastLogins(
        lastlog, wtmp, "root,alice,bob,carol,john smith,dave@example.com,EXAMPLE\\erin");
    // Seven names were requested. Fewer rows would make the comparison below incomplete, and at()
    // would throw for a missing uid.
    ASSERT_EQ(oracle.size(), 7u) << "lslogins gave no usable output";
    const std::map<std::string, std::uint32_t> uidOf = {{"root", 0},
                                                        {"alice", 1000},
                                                        {"bob", 1001},
                                                        {"carol", 1002},
                                                        {"john smith", 1004},
                                                        {"dave@example.com", 200001},
                                                        {"EXAMPLE\\erin", 200002}};
    for (const TUserEntry& u : page.Entries) {
        const auto uid = uidOf.find(u.Name);
        // The address comparison picks out the first "alice"; it works because u refers to the
        // element inside page.Entries and is not a copy.
        if (uid == uidOf.end() || (u.Name == "alice" && &u != &page.Entries[1]))
            continue; // orphan, and the second "alice" (lslogins knows the first)
        EXPECT_EQ(IsoUtc(u.Facts.LastLogon), oracle.at(uid->second)) << u.Name;
    }
}

// Each user's status from its shadow entry (fixtures/shadow, one account of each status),
// its privileges from uid 0 and the administrative groups.
std::string AuditOf(TNssAccountService& service) {
    // One line per account: name, status, then privileges after the slash. Either part may be
    // empty, meaning an unknown status or no privileges.
    std::string text;
    for (const TUserEntry& u : service.UserEnum(0).Entries)
        text += u.Name + ": " + StatusText(u.Facts.Audit) + " / " + PrivilegedText(u.Facts.Audit) +
                "\n";
    return text;
}

TEST(NssFixture, StatusFromTheShadowEntriesAndPrivilegesFromTheGroups) {
    TNssAccountService service(FixtureOptions());
    EXPECT_EQ(AuditOf(service), "root: Locked out / uid 0, root\n"
                                "alice: Enabled / \n"
                                "bob: Password expired / \n"
                                "carol: Account expired / wheel\n"
                                "orphan: No logon shell / \n"
                                "john smith: Password not required / \n"
                                "alice: Enabled / \n" // the first entry of a name counts
                                "dave@example.com: No password / wheel\n"
                                "EXAMPLE\\erin:  / wheel\n"); // no entry: unknown
    const std::vector<TUserEntry> users = service.UserEnum(0).Entries;
    // Shadow entries count days since the epoch and the service gives seconds, hence the factor
    // 86400. The larger product below, 19500 * 86400 = 1,684,800,000, still fits a 32-bit int.
    EXPECT_EQ(users[1].Facts.Audit.PasswordLastSet, 19000 * 86400);
    EXPECT_EQ(users[1].Facts.Audit.AccountExpires, TAccountAudit::Never);
    EXPECT_EQ(users[3].Facts.Audit.AccountExpires, 19500 * 86400);
    // Erin has no shadow entry. The flag says that the time is unknown, so a reader must test it
    // before using the field.
    EXPECT_FALSE(users[8].Facts.Audit.Has(TAccountAudit::KnownPasswordLastSet));
    EXPECT_EQ(service.LogonStatus().find("Shadow"), std::string::npos) << service.LogonStatus();
}

// nss_wrapper keeps the entries it read while the file is unchanged, so this holds in a
// process of its own (as ctest runs each of these tests).
TEST(NssFixture, UnreadableShadowEntriesLeaveTheStatusUnknownAndSayWhy) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    // The work is done as another user, and a single string comes back, so both the audit and the
    // status text have to be packed into it.
    const std::string text = AsNobody([] {
        TNssAccountService service(FixtureOptions());
        // Kept in a variable so that the accounts are read first. In one expression the operands
        // of + could be evaluated in either order, and before any reading the status is empty.
        const std::string audit = AuditOf(service);
        return audit + service.LogonStatus();
    });
    // Each status is blank, while the privileges remain: they follow from the uid and the groups,
    // which need no shadow entry.
    EXPECT_EQ(text, "root:  / uid 0, root\n"
                    "alice:  / \n"
                    "bob:  / \n"
                    "carol:  / wheel\n"
                    "orphan:  / \n"
                    "john smith:  / \n"
                    "alice:  / \n"
                    "dave@example.com:  / wheel\n"
                    "EXAMPLE\\erin:  / wheel\n"
                    "Logon records: none found; Shadow entries: Permission denied");
}

// A damaged login file may cost the figures but not the accounts: the list keeps its nine users
// and the times and counts are zero.
TEST(NssFixture, DamagedLoginFilesGiveZerosAndKeepTheList) {
    TScratchDir dir;
    WriteFile(dir.File("garbage"), std::string(100'000, '\x07'));
    WriteFile(dir.File("short"), std::string(100, '\x01'));
    PutLastlog(dir.File("cut"), 1001, 1'700'000'000);
    // Leaves the first 100 bytes of the record for uid 1001, which is bob. The login time stands
    // at the start of a lastlog record and so survives the cut, yet a partial record must not
    // count.
    std::filesystem::resize_file(dir.File("cut"), 1001 * kLastlogRecordSize + 100);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir.File("missing"), dir.File("missing")},
        {dir.File("short"), dir.File("short")},
        {dir.File("cut"), dir.File("garbage")},
        {dir.File(""), "/dev/null"},
    };
    for (const auto& [lastlog, wtmp] : cases) {
        TNssAccountService service(FixtureOptions(lastlog, wtmp));
        const TUserPage page = service.UserEnum(0);
        ASSERT_EQ(page.Entries.size(), 9u) << lastlog << " " << wtmp;
        for (const TUserEntry& u : page.Entries) {
            EXPECT_EQ(u.Facts.LastLogon, 0u) << u.Name << " " << lastlog;
            EXPECT_EQ(u.Facts.NumLogons, 0u) << u.Name << " " << wtmp;
        }
    }
}

// --- Files written by the tests ---

std::string WrittenPath(const char* variable) {
    // getenv returns null for an unset variable, and a string must not be built from null. The
    // empty result is caught in SetUp.
    const char* path = std::getenv(variable);
    return path ? path : "";
}

// Writes a fixture file so that nss_wrapper sees a change: a new inode and a newer time.
void Publish(const std::string& path, const std::string& text) {
    // Static, so the times keep growing across all tests in the process, which share the same
    // target files.
    static int generation = 0;
    const std::string temp = path + ".new";
    WriteFile(temp, text);
    // Initialisers in braces are evaluated from left to right, so the second element sees the
    // incremented value: the first call gives 1'600'000'010 for both times. Steps of ten seconds
    // remain distinct even where timestamps are coarse.
    const timespec times[2] = {{1'600'000'000 + ++generation * 10, 0},
                               {1'600'000'000 + generation * 10, 0}};
    ::utimensat(AT_FDCWD, temp.c_str(), times, 0);
    // The time is set before the rename, so the file appears under its final name with text and
    // time complete. Placing the temporary file beside the target keeps the rename within one file
    // system.
    std::filesystem::rename(temp, path);
}

// The NSS files come from the environment and are shared by the tests of the process, while the
// local files and login records lie in a scratch directory of each test. A test must call Accounts
// before it lists anything, or it would see what an earlier test published.
class NssWritten : public ::testing::Test {
  protected:
    void SetUp() override {
        passwd_ = WrittenPath("NSS_WRAPPER_PASSWD");
        group_ = WrittenPath("NSS_WRAPPER_GROUP");
        // A failed ASSERT in SetUp keeps the test body from running, so nothing is written to an
        // empty path.
        ASSERT_FALSE(passwd_.empty());
        ASSERT_FALSE(group_.empty());
        std::filesystem::create_directories(std::filesystem::path(passwd_).parent_path());
        std::filesystem::create_directories(std::filesystem::path(group_).parent_path());
        options_.LocalPasswdPath = dir_.File("local_passwd");
        options_.LocalGroupPath = dir_.File("local_group");
        options_.LastlogPath = dir_.File("lastlog");
        options_.WtmpPath = dir_.File("wtmp");
        options_.Lastlog2Path = dir_.File("lastlog2.db");
        options_.WtmpdbPaths = {dir_.File("wtmp.db")};
    }
    // Gives the same text to NSS and to the local files, which makes all these users and groups
    // local ones. A service that has already read its snapshot does not notice until its next
    // BeginRefresh.
    void Accounts(const std::string& passwd, const std::string& group) {
        Publish(passwd_, passwd);
        Publish(group_, group);
        WriteFile(options_.LocalPasswdPath, passwd);
        WriteFile(options_.LocalGroupPath, group);
    }

    TScratchDir dir_;
    std::string passwd_, group_;
    TNssAccountOptions options_;
};

// Publishes three versions of the accounts and checks which of them a service sees. The third is
// written between two refreshes and must stay hidden until the second of them.
TEST_F(NssWritten, EveryRefreshReadsNssAgain) {
    Accounts("a:x:1:1::/:/bin/sh\n", "g1:x:1:a\n");
    TNssAccountService service(options_);
    service.BeginRefresh();
    EXPECT_THAT(Names(service.UserEnum(0).Entries), ElementsAre("a"));
    EXPECT_THAT(Names(service.LocalGroupEnum(0).Entries), ElementsAre("g1"));

    Accounts("a:x:1:1::/:/bin/sh\nb:x:2:1::/:/bin/sh\n", "g1:x:1:a\ng2:x:2:b\n");
    service.BeginRefresh();
    EXPECT_THAT(Names(service.UserEnum(0).Entries), ElementsAre("a", "b"));
    // Everything until the next BeginRefresh comes from the same reading, lists asked
    // again included...
    Accounts("a:x:1:1::/:/bin/sh\nb:x:2:1::/:/bin/sh\n", "g1:x:1:a\ng2:x:2:b\ng3:x:3:\n");
    EXPECT_THAT(Names(service.LocalGroupEnum(0).Entries), ElementsAre("g1", "g2"));
    // User b gets g1 through its primary gid 1, though g1 lists only a, and g2 as a listed member.
    EXPECT_THAT(service.UserGetLocalGroups("M", "b").Entries, ElementsAre("g1", "g2"));
    EXPECT_THAT(Names(service.LocalGroupEnum(0).Entries), ElementsAre("g1", "g2"));
    EXPECT_THAT(Names(service.UserEnum(0).Entries), ElementsAre("a", "b"));
    // ...and the next refresh reads NSS again.
    service.BeginRefresh();
    // Groups are asked for first this time: the new reading does not depend on the users being
    // listed before.
    EXPECT_THAT(Names(service.LocalGroupEnum(0).Entries), ElementsAre("g1", "g2", "g3"));
}

TEST_F(NssWritten, LogonFiguresComeFromTheLogonDatabasesOnEveryRefresh) {
    Accounts("a:x:1:1::/:/bin/sh\nb:x:2:1::/:/bin/sh\n", "g1:x:1:\n");
    {
        // The inner scope ends both fixture databases before the service opens the files.
        TFixtureDb lastlog2(options_.Lastlog2Path, kLastlog2Schema);
        lastlog2.Lastlog2("a", std::int64_t{1'700'000'000});
        TFixtureDb wtmpdb(options_.WtmpdbPaths[0], kWtmpSchema);
        wtmpdb.Session(kUserProcess, "b", Us(1'600'000'000), Us(1'600'000'060));
        // No logout time: the session is still open. It counts as a login and supplies b's newest
        // time.
        wtmpdb.Session(kUserProcess, "b", Us(1'650'000'000), {});
    }
    TNssAccountService service(options_);
    // The status describes a reading, so it is empty until there has been one.
    EXPECT_EQ(service.LogonStatus(), "");
    service.BeginRefresh();
    TUserPage users = service.UserEnum(0);
    ASSERT_EQ(users.Entries.size(), 2u);
    EXPECT_EQ(service.LogonStatus(), "Logon records: lastlog2, wtmpdb");
    EXPECT_EQ(users.Entries[0].Facts.LastLogon, 1'700'000'000);
    // lastlog2 supplies a's last login but no sessions, and wtmpdb has none for a, hence a known
    // time beside a count of 0.
    EXPECT_EQ(users.Entries[0].Facts.NumLogons, 0u);
    EXPECT_EQ(users.Entries[1].Facts.LastLogon, 1'650'000'000);
    EXPECT_EQ(users.Entries[1].Facts.NumLogons, 2u);
    EXPECT_TRUE(users.Entries[1].Facts.LastLogonKnown && users.Entries[1].Facts.NumLogonsKnown);

    // A damaged wtmpdb: the counts are unknown and the status says why.
    WriteFile(options_.WtmpdbPaths[0], std::string(1000, 'x'));
    // Without a new refresh the service would go on answering from the snapshot taken while the
    // database was intact.
    service.BeginRefresh();
    users = service.UserEnum(0);
    EXPECT_EQ(service.LogonStatus(),
              "Logon records: lastlog2; " + options_.WtmpdbPaths[0] + ": file is not a database");
    // One damaged source does not spoil the other: the time from lastlog2 stays known. The count
    // becomes unknown for both users, which is different from a count of 0.
    EXPECT_TRUE(users.Entries[0].Facts.LastLogonKnown);
    EXPECT_FALSE(users.Entries[0].Facts.NumLogonsKnown);
    EXPECT_FALSE(users.Entries[1].Facts.NumLogonsKnown);
}

// Puts one very large user and one very large group between small ones. If a reader skipped an
// entry that did not fit its buffer, or stopped there, "big", "crowd" or the entries after them
// would be missing.
TEST_F(NssWritten, EntriesLargerThanAnyFirstBufferAreNotLost) {
    std::string members;
    // Gives member0 to member5999, with a comma before all but the first, in a group line of
    // roughly 65,000 characters.
    for (int i = 0; i < 6000; ++i)
        members += (i ? ",member" : "member") + std::to_string(i);
    // The first comma ends the full name, so the comment is exactly the 300,000 characters after
    // it.
    const std::string gecos = "Big Gecos," + std::string(300'000, 'c');
    Accounts("a:x:1:1::/:/bin/sh\nbig:x:2:1:" + gecos + ":/:/bin/sh\nz:x:3:1::/:/bin/sh\n",
             "g1:x:1:\ncrowd:x:2:" + members + "\ng3:x:3:z\n");
    TNssAccountService service(options_);
    const TUserPage users = service.UserEnum(0);
    EXPECT_THAT(Names(users.Entries), ElementsAre("a", "big", "z"));
    ASSERT_EQ(users.Entries.size(), 3u);
    EXPECT_EQ(users.Entries[1].Facts.Comment.size(), 300'000u);
    EXPECT_THAT(Names(service.LocalGroupEnum(0).Entries), ElementsAre("g1", "crowd", "g3"));
    const TNamePage crowd = service.LocalGroupGetMembers("M", "crowd", 0);
    // No user has gid 2 as primary group, so the total is just the listed names. They have no
    // accounts and still count as members.
    ASSERT_EQ(crowd.Entries.size(), 6000u);
    EXPECT_EQ(crowd.Entries.back(), "M\\member5999");
}

// Thousands of accounts: the reading hands them over in batches and the listing makes
// them in chunks; every user keeps its own texts and findings, in NSS order.
TEST_F(NssWritten, ThousandsOfAccountsComeWholeAndInOrder) {
    constexpr int kUsers = 5000, kGroups = 3000;
    std::string passwd, group;
    for (int i = 0; i < kUsers; ++i)
        passwd += "u" + std::to_string(i) + ":x:" + std::to_string(10000 + i) + ":1:Full " +
                  std::to_string(i) + ":" + (i % 2 ? "/nonexistent/u" + std::to_string(i) : "/") +
                  ":/bin/sh\n";
    for (int i = 0; i < kGroups; ++i)
        group += "g" + std::to_string(i) + ":x:" + std::to_string(20000 + i) + ":u" +
                 std::to_string(i) + ",u" + std::to_string(i + 1) + "\n";
    Accounts(passwd, group);
    TNssAccountService service(options_);
    service.BeginRefresh();
    const TUserPage users = service.UserEnum(0);
    ASSERT_EQ(users.Entries.size(), std::size_t{kUsers});
    for (int i = 0; i < kUsers; ++i) {
        const TUserEntry& u = users.Entries[static_cast<std::size_t>(i)];
        ASSERT_EQ(u.Name, "u" + std::to_string(i));
        EXPECT_EQ(u.Facts.FullName, "Full " + std::to_string(i));
        EXPECT_EQ(u.Facts.Id, static_cast<std::uint32_t>(10000 + i));
        ASSERT_TRUE(u.Facts.FindingsChecked);
        const bool missing =
            std::any_of(u.Facts.Findings.begin(), u.Facts.Findings.end(),
                        [](const TFinding& f) { return f.Rule == TFindingRuleId::MissingHome; });
        EXPECT_EQ(missing, i % 2 == 1) << u.Name;
    }
    EXPECT_EQ(service.FindingsCounts().find("Findings: "), 0u);
    const TGroupPage groups = service.LocalGroupEnum(0);
    ASSERT_EQ(groups.Entries.size(), std::size_t{kGroups});
    EXPECT_EQ(groups.Entries.back().Name, "g" + std::to_string(kGroups - 1));
    EXPECT_THAT(service.LocalGroupGetMembers("M", "g2999", 0).Entries,
                ElementsAre("M\\u2999", "M\\u3000"));
    EXPECT_THAT(service.UserGetLocalGroups("M", "u3000").Entries, ElementsAre("g2999"));
}

// --- The findings' machine (fixtures/findings), one process of its own ---

class NssFindings : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string dir = kFixtures + "/findings";
        options_.LocalPasswdPath = dir + "/passwd";
        options_.LocalGroupPath = dir + "/group";
        options_.Lastlog2Path = "/nonexistent/lastlog2.db";
        options_.WtmpdbPaths = {"/nonexistent/wtmp.db"};
        options_.LastlogPath = "/nonexistent/lastlog";
        options_.WtmpPath = scratch_.File("wtmp");
        options_.BtmpPath = scratch_.File("btmp");
        options_.LoginDefsPath = scratch_.File("login.defs");
        WriteFile(options_.LoginDefsPath, "UID_MIN 1000\n");
        std::filesystem::permissions(scratch_.File(""), std::filesystem::perms(0755));
        const auto now = static_cast<std::uint32_t>(std::time(nullptr));
        const std::uint32_t day = 86400;
        for (const char* user : {"root", "toor", "bob", "daemon2", "empty", "nohome"})
            Login(options_.WtmpPath, user, "pts/1", now - day);
        Login(options_.WtmpPath, "alice", "pts/2", now - 200 * day - 3600);
        // bob: six failures since his logon yesterday, two before it.
        for (std::uint32_t i = 0; i < 8; ++i)
            AppendWtmp(options_.BtmpPath, LOGIN_PROCESS, "bob", "ssh:notty",
                       i < 2 ? now - 2 * day : now - day / 2 + i);
        // btmp is root's, as the system keeps it.
        ::chmod(options_.BtmpPath.c_str(), 0600);
    }

    // Each user's findings cell, "!" after a finding that is not certain, then each
    // group's, and the counts by severity.
    static std::string Cells(TNssAccountService& service) {
        std::string text;
        const auto cell = [&](const std::string& name, const auto& facts) {
            text += name + ":";
            for (const TFinding& f : facts.Findings)
                text +=
                    std::string(" ") + std::string(Rule(f.Rule).JsonId) + (f.Certain ? "" : "!");
            text += facts.FindingsChecked ? "\n" : " (not checked)\n";
        };
        for (const TUserEntry& u : service.UserEnum(0).Entries)
            cell(u.Name, u.Facts);
        for (const TGroupEntry& g : service.LocalGroupEnum(0).Entries)
            cell("group " + g.Name, g.Facts);
        return text + service.FindingsCounts() + "\n";
    }

    TScratchDir scratch_;
    TNssAccountOptions options_;
};

TEST_F(NssFindings, EachAccountsFindingsReadAsRoot) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the shadow copy is root's";
    TNssAccountService service(options_);
    EXPECT_EQ(Cells(service), "root: duplicateId\n"
                              "toor: secondUid0 duplicateId\n"
                              "alice: duplicateId inactive passwordNeverExpires\n"
                              "bob: duplicateId failedLogons\n"
                              "daemon2: systemAccountShell\n"
                              "empty: emptyPassword\n"
                              "nohome: missingHome\n"
                              "newbie:\n" // never used, but its password was set yesterday
                              "stale: neverLoggedOn\n"
                              "sys:\n"
                              "group root:\n"
                              "group alice:\n"
                              "group empty:\n"
                              "group nohome:\n"
                              "group newbie:\n"
                              "group stale:\n"
                              "group daemon2:\n"
                              "group sys:\n"
                              "group staff: duplicateId\n"
                              "group crew: duplicateId\n"
                              "Findings: 2 high, 8 medium, 4 low\n");
    EXPECT_EQ(service.FindingsStatus(), "");
    const std::vector<TUserEntry> users = service.UserEnum(0).Entries;
    EXPECT_EQ(FindingsText(users[2].Facts.Findings),
              "uid 1000 shared by 2 accounts; Inactive 200 days; Password never expires");
    EXPECT_EQ(FindingsText(users[3].Facts.Findings),
              "uid 1000 shared by 2 accounts; 6 failed logons since the last logon");
    EXPECT_EQ(FindingsText(users[8].Facts.Findings), "Never logged on, password set 300 days ago");
    const std::vector<TGroupEntry> groups = service.LocalGroupEnum(0).Entries;
    ASSERT_EQ(groups.size(), 10u);
    EXPECT_EQ(FindingsText(groups[8].Facts.Findings), "gid 50 shared by 2 groups");

    // The export's JSON carries them, and the Findings column sorts by the gravest.
    TAccounts accounts(std::make_unique<TNssAccountService>(options_));
    TExportOptions json{TExportFormat::Json};
    const std::string text = ExportAccountTable(accounts, kMachine, json, RegionalFormats, 2026);
    EXPECT_NE(text.find("\"name\":\"toor\""), std::string::npos);
    EXPECT_NE(text.find("\"findings\":[{\"id\":\"secondUid0\",\"severity\":\"high\","
                        "\"certain\":true,\"detail\":\"Second account with uid 0\"},"
                        "{\"id\":\"duplicateId\",\"severity\":\"medium\",\"certain\":true,"
                        "\"detail\":\"uid 0 shared by 2 accounts\"}]"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"name\":\"bob\",\"domain\":\"QHOST\",\"sid\":\"S-1-22-1-1000\""),
              std::string::npos);
    EXPECT_NE(text.find("\"failedLogons\":6"), std::string::npos);
    // Groups carry theirs too: none found is an empty list.
    EXPECT_NE(text.find("\"name\":\"crew\""), std::string::npos);
    EXPECT_NE(text.find("\"findings\":[{\"id\":\"duplicateId\",\"severity\":\"medium\","
                        "\"certain\":true,\"detail\":\"gid 50 shared by 2 groups\"}]"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\"sidType\":\"SidTypeAlias\""), std::string::npos);
    TExportOptions sorted{TExportFormat::Csv, FindingsColumn, true, {NameColumn, FindingsColumn}};
    const std::string csv = ExportAccountTable(accounts, kMachine, sorted, RegionalFormats, 2026);
    std::istringstream lines(csv);
    std::string line, names;
    std::getline(lines, line); // the captions
    for (int i = 0; i < 4 && std::getline(lines, line); ++i)
        names += line.substr(0, line.find(',')) + " ";
    // High first (toor, empty), then medium: alice's three findings before bob's two.
    EXPECT_EQ(names, "toor empty alice bob ") << csv;
    // A group's finding sorts as a user's: the shared gid after bob's two, before any row
    // without a finding.
    const auto at = [&](const std::string& name) { return csv.find("\n" + name + ","); };
    EXPECT_LT(at("bob"), at("staff")) << csv;
    EXPECT_LT(at("staff"), at("newbie")) << csv;
    EXPECT_LT(at("crew"), at("sys")) << csv;
}

TEST_F(NssFindings, AnotherUserCannotCheckTheShadowRulesAndIsToldSo) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    const std::string text = AsNobody([&] {
        TNssAccountService service(options_);
        const std::string cells = Cells(service);
        return cells + service.FindingsStatus();
    });
    // The rules that compare uids and the home need no shadow entry; the others are not
    // checked, never answered no.
    EXPECT_EQ(text, "root: duplicateId\n"
                    "toor: secondUid0 duplicateId\n"
                    "alice: duplicateId\n"
                    "bob: duplicateId\n"
                    "daemon2:\n"
                    "empty:\n"
                    "nohome: missingHome\n"
                    "newbie:\n"
                    "stale:\n"
                    "sys:\n"
                    "group root:\n"
                    "group alice:\n"
                    "group empty:\n"
                    "group nohome:\n"
                    "group newbie:\n"
                    "group stale:\n"
                    "group daemon2:\n"
                    "group sys:\n"
                    "group staff: duplicateId\n"
                    "group crew: duplicateId\n"
                    "Findings: 1 high, 6 medium, 1 low\n"
                    "Findings: 8 rules not checked for some accounts; no shadow entry read "
                    "(emptyPassword, privilegedDisabled, systemAccountShell, inactive, "
                    "neverLoggedOn, passwordNeverExpires, oldPassword); btmp not read "
                    "(failedLogons)");
}

} // namespace
} // namespace quendry
