// The Linux account service fed hostile data through nss_wrapper: huge and strange GECOS
// fields, a crowd of 100,000 group members, names that are not UTF-8, the largest uid, a sparse
// lastlog of 2 GB and a wtmp cut off mid-record. Every account must still be listed with
// its texts intact; the sanitizer build runs this too.

#include "accounts/Sid.h"
#include "accounts/nss/NssAccountService.h"
#include "accounts/table/AccountColumns.h"
#include "support/MergeSort.h"
#include "support/Tovrek_CtrlRtns.h"
#include "support/Tovrek_Routines.h"
#include "tests/common/CannedFormats.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>
#include <vector>

namespace quendry {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The bytes 0xff and 0xfe occur nowhere in UTF-8, and 0xc3 opens a two-byte sequence that "("
// cannot finish, so a strict decoder stumbles three times on this name.
const std::string kInvalidName = "\xff\xfe\xc3(inv";
// The literal is split because a hex escape takes every hex digit after it: written as one piece,
// the b, a and d would join \xff.
const std::string kInvalidGroup = "\xfe\xff"
                                  "bad";
// With the comma between them these two make a GECOS field of 65001 bytes, just under 64 KiB.
const std::string kLongFullName(30000, 'G');
const std::string kLongComment(35000, 'c');
// Longer than the 255 units a name may have on its way to the service.
const std::string kLongName(300, 'L');
// The first comma parts the full name from the comment, so control bytes land in both. Colon and
// line feed are left out because they delimit a passwd line.
const std::string kControlGecos = "Ctl\x01\x1b\t\r\x7f Name,\x07"
                                  "bell\x08";
// One below 4294967295, which as (uid_t)-1 stands for "no uid" in system calls and so cannot
// belong to an account.
constexpr std::uint32_t kMaxUid = 4294967294u;
// The last record of a lastlog just over 2 GB long.
constexpr std::uint32_t kSparseUid = 7354396;
// The last two places belong to member0 and kInvalidName, so a member list cut short loses names
// that the tests ask for.
constexpr std::size_t kCrowd = 100000;

// Later than alice's wtmp login at 1600000000, so the figure shows which of the two sources was
// used.
constexpr std::uint32_t kAliceLastlog = 1700000000;
constexpr std::uint32_t kSparseLastlog = 1800000000;

// An unset variable gives an empty path, which main checks before anything is written.
fs::path Dir() {
    const char* dir = std::getenv("QUENDRY_HOSTILE_DIR");
    return dir ? fs::path(dir) : fs::path();
}

// Binary mode and a length-counted string keep embedded zero bytes, which the wtmp records are
// full of. The exception is not caught in main, so a failed write ends the run before any test.
void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// A lastlog has no index: the uid times the record size is the position. Writing past the end
// leaves a hole that reads as zeros, meaning no login for the uids in between. A short write
// counts as a failure too.
void PutLastlog(int fd, std::uint32_t uid, std::uint32_t seconds) {
    struct lastlog record {};
    record.ll_time = static_cast<std::int32_t>(seconds);
    std::strncpy(record.ll_line, "pts/9", sizeof record.ll_line - 1);
    const auto offset = static_cast<off_t>(std::uint64_t{uid} * sizeof record);
    if (::pwrite(fd, &record, sizeof record, offset) != static_cast<ssize_t>(sizeof record))
        throw std::runtime_error("cannot write the lastlog");
}

// Returns the raw record as a string, sized explicitly because it contains zero bytes. The line
// and user fields need no terminator when full; a longer user name is cut to the field, and an
// empty one leaves it zeroed.
std::string Utmp(short type, const char* line, const std::string& user, std::uint32_t seconds) {
    struct utmp record {};
    record.ut_type = type;
    std::strncpy(record.ut_line, line, sizeof record.ut_line);
    std::memcpy(record.ut_user, user.data(), std::min(user.size(), sizeof record.ut_user));
    record.ut_tv.tv_sec = static_cast<std::int32_t>(seconds);
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// The files nss_wrapper and the service read; written before the first NSS call.
void WriteFixtures() {
    const fs::path dir = Dir();
    fs::create_directories(dir);

    std::string passwd;
    passwd += "alice:x:1000:1000:Alice Example,Room 1,,,:/home/alice:/bin/sh\n";
    passwd += "gecos64k:x:1001:1000:" + kLongFullName + "," + kLongComment + ":/:/bin/sh\n";
    passwd += "ctrl:x:1002:1000:" + kControlGecos + ":/:/bin/sh\n";
    // 0xc0 0xaf is an overlong form of "/", which UTF-8 forbids, so the text is as invalid as the
    // name.
    passwd += kInvalidName + ":x:1003:1000:Invalid \xc0\xaf UTF-8:/:/bin/sh\n";
    // The primary gid is the largest one too. That alone makes this user a member of maxgid, whose
    // line in the group file lists nobody.
    passwd += "nobody4g:x:4294967294:4294967294:Largest uid:/:/bin/sh\n";
    passwd += "sparse:x:" + std::to_string(kSparseUid) + ":1000:Far record:/:/bin/sh\n";
    passwd += "wtmpcut:x:1004:1000:Cut wtmp:/:/bin/sh\n";
    // The GECOS field is empty, and no group line names this user: it belongs to users only
    // through its primary gid 1000.
    passwd += "member0:x:1005:1000::/:/bin/sh\n";
    passwd += kLongName + ":x:1006:1000:Long name:/:/bin/sh\n";
    WriteFile(dir / "passwd", passwd);

    std::string group;
    group += "users:x:1000:alice,ctrl\n";
    // Both the group's name and its only listed member are invalid UTF-8, so each must be matched
    // byte for byte.
    group += kInvalidGroup + ":x:2001:" + kInvalidName + "\n";
    group += "maxgid:x:4294967294:\n";
    WriteFile(dir / "group", group);
    // The machine's own groups: those of the file and the module's crowd.
    WriteFile(dir / "local-group", group + "crowd:x:2000:\n");

    // A sparse lastlog: records for alice and, just before 2 GB, for "sparse".
    const fs::path lastlog = dir / "lastlog";
    const int fd = ::open(lastlog.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd < 0)
        throw std::runtime_error("cannot create the lastlog");
    PutLastlog(fd, 1000, kAliceLastlog);
    // With glibc's 292-byte record this one starts at 7354396 * 292 = 2147483632, 16 bytes below
    // 2^31, and ends at 2147483924. A reader with signed 32-bit offsets could seek to it but not
    // past it.
    PutLastlog(fd, kSparseUid, kSparseLastlog);
    ::close(fd);

    // wtmp whose last record, a third login of wtmpcut, is cut in half.
    std::string wtmp;
    // A boot record carries a user name as well, yet only USER_PROCESS records are logins.
    wtmp += Utmp(BOOT_TIME, "~", "reboot", 1599999999);
    wtmp += Utmp(USER_PROCESS, "pts/1", "alice", 1600000000);
    wtmp += Utmp(USER_PROCESS, "pts/2", "member0", 1600000100);
    wtmp += Utmp(USER_PROCESS, "pts/3", "wtmpcut", 1600000200);
    // The logout on pts/3 names no user. It must neither count as a login nor take away the one
    // before it.
    wtmp += Utmp(DEAD_PROCESS, "pts/3", "", 1600000300);
    wtmp += Utmp(USER_PROCESS, "pts/4", "wtmpcut", 1600000400);
    // Half of glibc's 384-byte record still holds the type, line and user name but not the time,
    // so the fragment looks like a login until its length is checked.
    wtmp += Utmp(USER_PROCESS, "pts/5", "wtmpcut", 1600000500).substr(0, sizeof(utmp) / 2);
    WriteFile(dir / "wtmp", wtmp);
}

class HostileAccounts : public ::testing::Test {
  public:
    // Static and public because the HostileTable test builds its own service from the same paths
    // without deriving from this fixture.
    static TNssAccountOptions Options() {
        TNssAccountOptions options;
        options.LocalPasswdPath = Dir() / "passwd";
        options.LocalGroupPath = Dir() / "local-group";
        options.LastlogPath = Dir() / "lastlog";
        options.WtmpPath = Dir() / "wtmp";
        // WriteFixtures creates neither this database nor wtmp.db, so the login figures have to
        // come from the plain lastlog and wtmp.
        options.Lastlog2Path = Dir() / "lastlog2.db";
        options.WtmpdbPaths = {Dir() / "wtmp.db"};
        return options;
    }

  protected:
    // The reference points into users_ and lasts as long as the test object. An unknown name
    // records a failure but returns a static empty entry, so the caller's loop can go on to its
    // other cases.
    const TUserEntry& User(const std::string& name) {
        for (const auto& entry : users_.Entries)
            if (entry.Name == name)
                return entry;
        ADD_FAILURE() << "no user " << name;
        static const TUserEntry none;
        return none;
    }

    // The fallback text equals no SID, so a failed lookup shows up as a readable mismatch in the
    // caller's comparison.
    std::string SidText(const std::string& name, TAccountKind kind) {
        const TLookupResult result = service_.LookupAccountName("HOST", name, kind);
        return result.Ok ? SIDToText(result.Sid) : "lookup failed";
    }

    // Runs anew for each test. No further page is fetched, so this one call has to deliver all
    // eleven users.
    void SetUp() override { users_ = service_.UserEnum(0); }

    TNssAccountService service_{Options()};
    TUserPage users_;
};

TEST_F(HostileAccounts, ListsEveryUserWithItsTexts) {
    ASSERT_EQ(users_.Status, NERR_Success);
    std::vector<std::string> names;
    for (const auto& entry : users_.Entries)
        names.push_back(entry.Name);
    // Nine names come from the passwd file. The last two are in no fixture file, and a line break
    // could not be written in one. The matcher also rejects duplicates and extra users.
    EXPECT_THAT(names, UnorderedElementsAre("alice", "gecos64k", "ctrl", kInvalidName, "nobody4g",
                                            "sparse", "wtmpcut", "member0", kLongName,
                                            "line\nbreak", "dir-wide"));

    // The split is at the first comma and trailing empty fields are dropped: "Alice Example,Room
    // 1,,," gives "Alice Example" and "Room 1". Later commas stay in the comment, as in the
    // "line\nbreak" case.
    struct Case {
        std::string name, fullName, comment;
    } cases[] = {
        {"alice", "Alice Example", "Room 1"},
        {"gecos64k", kLongFullName, kLongComment},
        {"ctrl", "Ctl\x01\x1b\t\r\x7f Name",
         "\x07"
         "bell\x08"},
        {kInvalidName, "Invalid \xc0\xaf UTF-8", ""},
        {"line\nbreak", "Line\nBreak", "Room\r\n4, \n"},
        {"dir-wide", std::string(70000, 'W'), "wide"},
    };
    for (const auto& c : cases) {
        const TUserEntry& user = User(c.name);
        EXPECT_EQ(user.Facts.FullName, c.fullName) << c.name;
        EXPECT_EQ(user.Facts.Comment, c.comment) << c.name;
    }
}

TEST_F(HostileAccounts, LoginFiguresFromASparseLastlogAndACutWtmp) {
    struct stat st {};
    ASSERT_EQ(::stat((Dir() / "lastlog").c_str(), &st), 0);
    EXPECT_GT(st.st_size, 2147483648LL);

    // The time and the count have separate sources: sparse has a time without any wtmp login. The
    // slot of member0, at 1005 * 292 = 293460, lies in the hole and reads as zero, so wtmp
    // supplies its time.
    struct Case {
        std::string name;
        std::uint32_t lastLogon, count;
    } cases[] = {
        {"alice", kAliceLastlog, 1},   // lastlog wins over wtmp
        {"sparse", kSparseLastlog, 0}, // the record at the end of 2 GB
        {"member0", 1600000100, 1},    // no lastlog record: wtmp's
        {"wtmpcut", 1600000400, 2},    // the cut third login does not count
        {"nobody4g", 0, 0},            // its record would lie far beyond the file
        {"line\nbreak", 0, 0},
    };
    for (const auto& c : cases) {
        const TUserEntry& user = User(c.name);
        EXPECT_EQ(user.Facts.LastLogon, c.lastLogon) << c.name;
        EXPECT_EQ(user.Facts.NumLogons, c.count) << c.name;
    }
}

TEST_F(HostileAccounts, GroupWithAHundredThousandMembers) {
    const TGroupPage local = service_.LocalGroupEnum(0);
    std::vector<std::string> names;
    for (const auto& entry : local.Entries)
        names.push_back(entry.Name);
    EXPECT_THAT(names, UnorderedElementsAre("users", "crowd", kInvalidGroup, "maxgid"));

    const TNamePage members = service_.LocalGroupGetMembers("HOST", "crowd", 0);
    ASSERT_EQ(members.Status, NERR_Success);
    // Must stop the test on a wrong size, because front, back and the index 99998 below rely on
    // it.
    ASSERT_EQ(members.Entries.size(), kCrowd);
    EXPECT_EQ(members.Entries.front(), "HOST\\m0");
    EXPECT_EQ(members.Entries[kCrowd - 2], "HOST\\member0");
    EXPECT_EQ(members.Entries.back(), "HOST\\" + kInvalidName);

    // users comes from the primary gid and crowd from the next-to-last place among 100,000
    // members; the order is checked as well.
    EXPECT_THAT(service_.UserGetLocalGroups("HOST", "member0").Entries,
                ElementsAre("users", "crowd"));
}

TEST_F(HostileAccounts, NamesThatAreNotUtf8) {
    EXPECT_EQ(SidText(kInvalidName, TAccountKind::User), "S-1-22-1-1003");
    EXPECT_EQ(SidText(kInvalidGroup, TAccountKind::LocalGroup), "S-1-22-2-2001");
    // Three routes lead to these groups: the primary gid 1000, the last place in the crowd, and
    // the member list in the group file.
    EXPECT_THAT(service_.UserGetLocalGroups("HOST", kInvalidName).Entries,
                UnorderedElementsAre("users", "crowd", kInvalidGroup));
    EXPECT_THAT(service_.LocalGroupGetMembers("HOST", kInvalidGroup, 0).Entries,
                ElementsAre("HOST\\" + kInvalidName));
}

TEST_F(HostileAccounts, LargestUidAndGid) {
    // The id must stay unsigned all the way to the text; as a signed 32-bit number it would print
    // as -2.
    EXPECT_EQ(SidText("nobody4g", TAccountKind::User), "S-1-22-1-" + std::to_string(kMaxUid));
    EXPECT_EQ(SidText("maxgid", TAccountKind::LocalGroup), "S-1-22-2-4294967294");
    EXPECT_THAT(service_.LocalGroupGetMembers("HOST", "maxgid", 0).Entries,
                ElementsAre("HOST\\nobody4g"));
}

TEST_F(HostileAccounts, LineBreaksFromADirectory) {
    const TGroupPage global = service_.GlobalGroupEnum(0);
    ASSERT_EQ(global.Entries.size(), 1u);
    EXPECT_EQ(global.Entries[0].Name, "dir\nteam");
    EXPECT_EQ(SidText("line\nbreak", TAccountKind::User), "S-1-22-1-70001");
    // Members of a global group come without the "HOST\\" prefix that local groups add. The last
    // name is listed although UserEnum reports no such user.
    EXPECT_THAT(service_.GlobalGroupGetUsers("HOST", "dir\nteam", 0).Entries,
                ElementsAre("line\nbreak", "dir-wide", "alice", "no\nsuch\nuser"));
    EXPECT_THAT(service_.UserGetGlobalGroups("HOST", "line\nbreak").Entries,
                ElementsAre("dir\nteam"));
}

// The whole table as the window fills it, then sorted by every column both ways.
TEST(HostileTable, EveryAccountGetsARowAndEverySortKeepsThemAll) {
    TAccounts accounts(std::make_unique<TNssAccountService>(HostileAccounts::Options()));
    accounts.Machine = "HOST";
    std::vector<TListItem> rows;
    TStringList a, b;

    accounts.RefreshUsers();
    for (int i = 0; i < accounts.UserCount(); ++i) {
        const TUserInfo& user = *accounts.UserAt(i);
        // The inserts below only append, so without this a user would inherit the groups of the
        // one before. Local groups go in first, then global ones.
        b.clear();
        accounts.GetUserLocalGroups("HOST", user.Name, a);
        b.insert(b.end(), a.begin(), a.end());
        accounts.GetUserGlobalGroups("HOST", user.Name, a);
        b.insert(b.end(), a.begin(), a.end());
        rows.push_back(UserRow(user, b));
    }
    accounts.RefreshLocalGroups();
    for (int i = 0; i < accounts.LocalGroupCount(); ++i) {
        const TGroupInfo& group = *accounts.LocalGroupAt(i);
        accounts.GetLocalGroupMembers("HOST", group.Name, b);
        rows.push_back(GroupRow(group, b, LocalGroupImage));
    }
    accounts.RefreshGlobalGroups();
    for (int i = 0; i < accounts.GlobalGroupCount(); ++i) {
        const TGroupInfo& group = *accounts.GlobalGroupAt(i);
        accounts.GetGlobalGroupMembers("HOST", group.Name, b);
        rows.push_back(GroupRow(group, b, GlobalGroupImage));
    }

    ASSERT_EQ(accounts.UserCount(), 11);
    ASSERT_EQ(accounts.LocalGroupCount(), 4);
    ASSERT_EQ(accounts.GlobalGroupCount(), 1);
    ASSERT_EQ(rows.size(), 16u);
    for (const auto& row : rows) {
        // Stops the test before the fixed indexes below are used: 0 is the name, 2 the SID, 6 the
        // groups or members, 7 the full name.
        ASSERT_EQ(row.SubItems.size(), AccountColumnCount - 1u);
        // Every account is found again by its own name, however odd the name.
        EXPECT_EQ(row.SubItems[2].rfind("S-1-22-", 0), 0u) << row.SubItems[0];
    }
    // Returns the row itself, not a copy, so two calls for one name can supply the begin and end
    // of the same string. The fallback has nine empty sub-items to keep those indexes valid after
    // a failure.
    const auto rowOf = [&](const std::string& name) -> const TListItem& {
        for (const auto& row : rows)
            if (row.SubItems[0] == name)
                return row;
        static const TListItem none{{}, std::vector<std::string>(9), -1, {}};
        ADD_FAILURE() << "no row " << name;
        return none;
    };
    // Joining n names takes n - 1 commas, so 100,000 members give 99,999.
    EXPECT_EQ(std::count(rowOf("crowd").SubItems[6].begin(), rowOf("crowd").SubItems[6].end(), ','),
              static_cast<std::ptrdiff_t>(kCrowd - 1));
    EXPECT_EQ(rowOf("member0").SubItems[6], "users,crowd");
    EXPECT_EQ(rowOf("gecos64k").SubItems[7], kLongFullName);
    // A line break in a name shows as a space; the list still quotes the group.
    EXPECT_EQ(rowOf("line break").SubItems[6], "\"dir team\"");
    EXPECT_EQ(rowOf("nobody4g").SubItems[2], "S-1-22-1-4294967294");
    // Too long to be asked about: listed, in no group.
    EXPECT_EQ(rowOf(kLongName).SubItems[6], "");

    const TRegionalFormats formats = UnitedStatesFormats();
    const TCompareContext context{&formats, 2024};
    for (int column = 0; column <= 9; ++column) {
        for (const int sign : {1, -1}) {
            std::vector<TListItem> sorted = rows;
            // The comparator returns a three-way number, not a bool. Negating it reverses the
            // order while equal rows still compare as 0.
            MergeSort(sorted.begin(), sorted.end(), [&](const TListItem& x, const TListItem& y) {
                return sign * CompareListItems(&x, &y, column, context);
            });
            std::vector<std::string> before, after;
            // The zero byte keeps name and SID from running together, and the SID tells apart
            // accounts that share a name.
            for (const auto& row : rows)
                before.push_back(row.SubItems[0] + '\0' + row.SubItems[2]);
            for (const auto& row : sorted)
                after.push_back(row.SubItems[0] + '\0' + row.SubItems[2]);
            // Sorting both key lists discards the order, so the check finds rows lost or doubled
            // by the merge, not rows in the wrong place.
            std::sort(before.begin(), before.end());
            std::sort(after.begin(), after.end());
            EXPECT_EQ(after, before) << "column " << column;
        }
    }
}

} // namespace
} // namespace quendry

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Has to come before WriteFixtures, which would otherwise write its files relative to the
    // current directory.
    if (quendry::Dir().empty()) {
        std::fprintf(stderr, "QUENDRY_HOSTILE_DIR is not set; run through ctest\n");
        return 1;
    }
    quendry::WriteFixtures();
    const int result = RUN_ALL_TESTS();
    // The lastlog is sparse but claims 2 GB: never leave it behind.
    std::error_code ignored;
    // The error_code overload does not throw, so a failed removal leaves the test result as it is.
    std::filesystem::remove(quendry::Dir() / "lastlog", ignored);
    return result;
}
