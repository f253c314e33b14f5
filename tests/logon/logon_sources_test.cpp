#include "accounts/logons/LogonSources.h"
#include "tests/common/LoginFixtures.h"
#include "tests/logon/LogonDbFixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sys/stat.h>

namespace quendry {
namespace {

using namespace quendry::testing;
namespace fs = std::filesystem;

// A machine's four logon sources inside a scratch folder; none exists until written.
struct TMachine {
    TScratchDir dir;
    TLogonSourceOptions options;
    TMachine() {
        fs::create_directories(dir.File("lib/wtmpdb"));
        fs::create_directories(dir.File("log"));
        options.Lastlog2Path = dir.File("lastlog2.db");
        options.WtmpdbPaths = {dir.File("lib/wtmpdb/wtmp.db"), dir.File("log/wtmp.db")};
        options.LastlogPath = dir.File("log/lastlog");
        options.WtmpPath = dir.File("log/wtmp");
        options.BtmpPath = dir.File("log/btmp");
        options.BusyTimeoutMs = 100;
    }
    TFixtureDb Lastlog2() const { return TFixtureDb(options.Lastlog2Path, kLastlog2Schema); }
    TFixtureDb Wtmpdb() const { return TFixtureDb(options.WtmpdbPaths[0], kWtmpSchema); }
};

// Each user's figures read back from the table as set, those that fit its 32-bit fields
// and those kept beside (times out of that range, a failure count past 28 bits), set
// again either way round without touching the others.
TEST(LogonFactsTable, FiguresReadBackAsSet) {
    const auto facts = [](std::int64_t logon, std::int64_t logoff, std::uint32_t count,
                          std::optional<std::uint32_t> failed, std::int64_t failedAt,
                          bool logonKnown = true, bool countKnown = true) {
        TLogonFacts f;
        f.LastLogon = logon;
        f.LastLogoff = logoff;
        f.NumLogons = count;
        f.FailedLogons = failed;
        f.LastFailedLogon = failedAt;
        f.LastLogonKnown = logonKnown;
        f.NumLogonsKnown = countKnown;
        return f;
    };
    const TLogonFacts cases[] = {
        TLogonFacts{},
        facts(0, 0, 0, std::nullopt, 0, false, false),
        facts(1'700'000'000, 1'700'000'100, UINT32_MAX, 3, 1'700'000'050),
        facts(UINT32_MAX, 0, 1, 0, 0, true, false),
        facts(std::int64_t{UINT32_MAX} + 1, 0, 1, std::nullopt, 0), // past 2106
        facts(-1, 0, 0, std::nullopt, 0),                           // before 1970
        facts(5, INT64_MIN, 0, std::nullopt, 0),
        facts(5, 6, 0, 7, INT64_MAX),
        facts(5, 6, 0, (1u << 28) - 1, 8),
        facts(5, 6, 0, 1u << 28, 8), // too many failures for the packed form
        facts(5, 6, 0, UINT32_MAX, 8),
    };
    const auto same = [](const TLogonFacts& a, const TLogonFacts& b) {
        return a.LastLogon == b.LastLogon && a.LastLogoff == b.LastLogoff &&
               a.NumLogons == b.NumLogons && a.LastLogonKnown == b.LastLogonKnown &&
               a.NumLogonsKnown == b.NumLogonsKnown && a.FailedLogons == b.FailedLogons &&
               a.LastFailedLogon == b.LastFailedLogon;
    };
    const std::size_t n = std::size(cases);
    TLogonFactsTable table;
    for (const TLogonFacts& c : cases)
        table.push_back(c);
    ASSERT_EQ(table.size(), n);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_TRUE(same(table[i], cases[i])) << "case " << i;
    // Each set again with the next case's figures: packed ones go beside and back.
    for (std::size_t i = 0; i < n; ++i)
        table.Set(i, cases[(i + 1) % n]);
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_TRUE(same(table[i], cases[(i + 1) % n])) << "case " << i << " set again";
    table.resize(n + 2);
    EXPECT_TRUE(same(table[n + 1], TLogonFacts{}));
    EXPECT_TRUE(same(table[n - 1], cases[0]));
}

// Tests address these users by position, so the order matters. Alice stands at 0 and again at 6 to
// show that a duplicate gets full figures too, and "reboot" shares its name with the boot rows of
// wtmpdb. The numbers matter as well, since lastlog entries are written by user id instead of
// name.
const std::vector<TLogonUser> kUsers = {{"alice", 1000}, {"bob", 1001},   {"carol", 1002},
                                        {"dave", 1003},  {"erin", 1004},  {"frank", 1005},
                                        {"alice", 1000}, {"reboot", 1006}};

// Demands that both figures are known, so an expected 0 means "read and found none" and does not
// pass for an unknown figure.
void ExpectUser(const TLogonFacts& got, std::int64_t logon, std::uint64_t count,
                std::int64_t logoff, const char* who) {
    EXPECT_TRUE(got.LastLogonKnown) << who;
    EXPECT_TRUE(got.NumLogonsKnown) << who;
    EXPECT_EQ(got.LastLogon, logon) << who;
    EXPECT_EQ(got.NumLogons, count) << who;
    EXPECT_EQ(got.LastLogoff, logoff) << who;
}

TEST(LogonSourcesTest, LatestLogonOfAnySourceAndTheCountOfWtmpdb) {
    TMachine m;
    {
        TFixtureDb db = m.Lastlog2();
        db.Lastlog2("alice", std::int64_t{1'000}); // only lastlog2 knows her last logon
        db.Lastlog2("bob", std::int64_t{2'000});
        // So close to the top of the range that adding more than 1000, or scaling to a finer unit,
        // would overflow.
        db.Lastlog2("frank", std::numeric_limits<std::int64_t>::max() - 1000);
    }
    // Upgraded in place: the old lastlog is still written for bob and is newer.
    PutLastlog(m.options.LastlogPath, 1001, 3'000);
    PutLastlog(m.options.LastlogPath, 1002, 500);
    {
        TFixtureDb db = m.Wtmpdb();
        db.Session(kUserProcess, "alice", Us(900), Us(920));
        db.Session(kUserProcess, "alice", Us(950), Us(960));
        // No logoff time: the session counts as a logon, yet dave's last logoff stays 0.
        db.Session(kUserProcess, "dave", Us(4'000), {});
        // The name matches the user "reboot", so the row's type has to keep it out of that user's
        // count.
        db.Session(kBootTime, "reboot", Us(100), {});
        db.Session(kUserProcess, "frank", Us(1'500), Us(1'600));
    }
    // wtmp as Debian left it after importing it into wtmpdb: its logins are not counted
    // again, but the newest of them still counts as a logon.
    Login(m.options.WtmpPath, "dave", "pts/3", 4'500);
    Login(m.options.WtmpPath, "dave", "pts/4", 4'600);
    Login(m.options.WtmpPath, "erin", "pts/5", 10);

    const TLogonFigures f = ReadLogonFigures(kUsers, m.options);
    // The sources appear in a fixed order, not the order of writing: lastlog was written before
    // wtmpdb here.
    EXPECT_EQ(f.Status, "Logon records: lastlog2, wtmpdb, lastlog, wtmp");
    ASSERT_EQ(f.Users.size(), kUsers.size());
    // Alice's 1'000 from lastlog2 beats her newest wtmpdb session at 950, while the two sessions
    // give the count 2 and the logoff 960. For dave, wtmp's 4'600 beats 4'000, but his count stays
    // 1 because the two wtmp logins are not added.
    ExpectUser(f.Users[0], 1'000, 2, 960, "alice");
    ExpectUser(f.Users[1], 3'000, 0, 0, "bob");
    ExpectUser(f.Users[2], 500, 0, 0, "carol");
    ExpectUser(f.Users[3], 4'600, 1, 0, "dave");
    ExpectUser(f.Users[4], 10, 0, 0, "erin");
    // The hostile lastlog2 time is the latest; it stays out of range, never wraps.
    ExpectUser(f.Users[5], std::numeric_limits<std::int64_t>::max() - 1000, 1, 1'600, "frank");
    EXPECT_FALSE(LogonSecondsInRange(f.Users[5].LastLogon));
    ExpectUser(f.Users[6], 1'000, 2, 960, "alice again");
    ExpectUser(f.Users[7], 0, 0, 0, "reboot"); // boot rows are no logons
}

TEST(LogonSourcesTest, ACallersIndexAnswersAsTheOwnOne) {
    TMachine m;
    m.Lastlog2().Lastlog2("alice", std::int64_t{1'000});
    {
        TFixtureDb db = m.Wtmpdb();
        db.Session(kUserProcess, "bob", Us(2'000), Us(2'100));
        // Newer than every other logon here, so a row credited to the wrong user would show up in
        // the figures.
        db.Session(kUserProcess, "stranger", Us(9'000), Us(9'100)); // in the index, no user
    }
    Login(m.options.WtmpPath, "erin", "pts/5", 3'000);
    // The caller's index holds more names than the users and in another order.
    TNameIndex names;
    for (const char* name : {"stranger", "bob", "alice", "erin"})
        names.Add(name);
    const std::vector<TLogonUser> own = {{"alice", 1000}, {"bob", 1001}, {"erin", 1004}};
    std::vector<TLogonUser> indexed = own;
    // The slots must come from the same index that is passed to the read below. They differ from
    // the list positions: alice is first in the list but third in the index.
    for (TLogonUser& user : indexed)
        user.Slot = names.Find(user.Name);
    indexed.push_back({"nobody", 1010, UINT32_MAX}); // no number: unknown

    const TLogonFigures a = ReadLogonFigures(own, m.options);
    const TLogonFigures b = ReadLogonFigures(indexed, m.options, &names);
    EXPECT_EQ(b.Status, a.Status);
    ASSERT_EQ(b.Users.size(), 4u);
    // Fixed numbers are checked before the comparison with the other read, so an error common to
    // both reads is caught as well.
    ExpectUser(b.Users[0], 1'000, 0, 0, "alice");
    ExpectUser(b.Users[1], 2'000, 1, 2'100, "bob");
    ExpectUser(b.Users[2], 3'000, 0, 0, "erin");
    for (std::size_t i = 0; i < own.size(); ++i) {
        EXPECT_EQ(b.Users[i].LastLogon, a.Users[i].LastLogon) << own[i].Name;
        EXPECT_EQ(b.Users[i].NumLogons, a.Users[i].NumLogons) << own[i].Name;
        EXPECT_EQ(b.Users[i].LastLogoff, a.Users[i].LastLogoff) << own[i].Name;
    }
    EXPECT_FALSE(b.Users[3].LastLogonKnown);
    EXPECT_FALSE(b.Users[3].NumLogonsKnown);
}

TEST(LogonSourcesTest, WithoutWtmpdbTheCountComesFromWtmp) {
    TMachine m;
    Login(m.options.WtmpPath, "alice", "pts/0", 100);
    // The logout names a line and no user, so it has to be matched to alice through the login on
    // pts/0.
    Logout(m.options.WtmpPath, "pts/0", 150);
    Login(m.options.WtmpPath, "alice", "pts/1", 200);
    Logout(m.options.WtmpPath, "pts/1", 250);
    const TLogonFigures f = ReadLogonFigures(kUsers, m.options);
    EXPECT_EQ(f.Status, "Logon records: wtmp");
    ExpectUser(f.Users[0], 200, 2, 250, "alice");
    ExpectUser(f.Users[1], 0, 0, 0, "bob");
}

TEST(LogonSourcesTest, TheDebianPathAndTheLinkToItAreOneHistory) {
    TMachine m;
    const std::string real = m.options.WtmpdbPaths[1];
    {
        TFixtureDb db(real, kWtmpSchema);
        db.Session(kUserProcess, "alice", Us(500), Us(600));
    }
    {
        // The options do not name this file; the reader has to find it beside the live database.
        // Its one session and the live one make the count of 2.
        TFixtureDb rotated(m.dir.File("log/wtmp_20240101.db"), kWtmpSchema);
        rotated.Session(kUserProcess, "alice", Us(100), Us(200));
    }
    // The pass without the link must come first, since the link stays once made. With it both
    // configured paths lead to one file, and counting that file twice would push the count above
    // 2.
    for (bool link : {false, true}) {
        if (link)
            fs::create_symlink(real, m.options.WtmpdbPaths[0]);
        const TLogonFigures f = ReadLogonFigures(kUsers, m.options);
        EXPECT_EQ(f.Status, "Logon records: wtmpdb");
        ExpectUser(f.Users[0], 500, 2, 600, link ? "alice, link" : "alice");
    }
}

// Which figures are known when sources are missing or fail, and what the status says.
TEST(LogonSourcesTest, FiguresOfSourcesThatFailAreUnknownAndNamed) {
    struct Case {
        const char* what;
        std::function<void(const TMachine&)> setUp;
        std::string status; // with "@" for the scratch folder
        bool logonKnown, countKnown;
    };
    // Text longer than SQLite's 100-byte header but without its signature gives the "not a
    // database" error. An empty file would not do, as SQLite takes that for an empty database.
    const auto garbage = [](const std::string& path) { WriteFile(path, std::string(600, 'x')); };
    const auto lastlog2 = [](const TMachine& m) {
        m.Lastlog2().Lastlog2("alice", std::int64_t{7});
    };
    const Case cases[] = {
        {"nothing", [](const TMachine&) {}, "Logon records: none found", false, false},
        {"only lastlog2", lastlog2, "Logon records: lastlog2", true, false},
        {"wtmpdb corrupt",
         [&](const TMachine& m) {
             lastlog2(m);
             garbage(m.options.WtmpdbPaths[0]);
             Login(m.options.WtmpPath, "alice", "pts/0", 5); // not used for the count
         },
         "Logon records: lastlog2, wtmp; @/lib/wtmpdb/wtmp.db: file is not a database", true,
         false},
        {"rotated file corrupt",
         [&](const TMachine& m) {
             // The live database is sound but empty. One bad rotated file still keeps wtmpdb off
             // the list of sources read and leaves the count unknown.
             m.Wtmpdb();
             garbage(m.dir.File("lib/wtmpdb/wtmp_20230101.db"));
         },
         "Logon records: @/lib/wtmpdb/wtmp_20230101.db: file is not a database", false, false},
        {"wtmp is a FIFO",
         [&](const TMachine& m) {
             PutLastlog(m.options.LastlogPath, 1000, 9);
             // A plain open of a FIFO for reading waits for a writer, and none comes here, so the
             // reader must turn it down without blocking.
             ASSERT_EQ(::mkfifo(m.options.WtmpPath.c_str(), 0644), 0);
         },
         "Logon records: lastlog; @/log/wtmp: Not a regular file", true, false},
        {"empty files",
         [&](const TMachine& m) {
             // Empty files were read and hold no logons, so both figures are a known zero, unlike
             // the case with no files.
             WriteFile(m.options.LastlogPath, "");
             WriteFile(m.options.WtmpPath, "");
         },
         "Logon records: lastlog, wtmp", true, true},
    };
    for (const Case& c : cases) {
        TMachine m;
        c.setUp(m);
        const TLogonFigures f = ReadLogonFigures(kUsers, m.options);
        std::string status = c.status;
        // File("") ends in a slash and the text after "@" starts with one, so the last character
        // is dropped before the folder is put in.
        if (const auto at = status.find('@'); at != std::string::npos)
            status.replace(at, 1, m.dir.File("").substr(0, m.dir.File("").size() - 1));
        EXPECT_EQ(f.Status, status) << c.what;
        EXPECT_EQ(f.Users[0].LastLogonKnown, c.logonKnown) << c.what;
        EXPECT_EQ(f.Users[0].NumLogonsKnown, c.countKnown) << c.what;
        if (!c.countKnown) {
            EXPECT_EQ(f.Users[0].NumLogons, 0u) << c.what;
        }
    }
}

TEST(LogonSourcesTest, ALockedWtmpdbLeavesTheCountUnknownAndSaysSo) {
    TMachine m;
    TFixtureDb writer = m.Wtmpdb();
    writer.Session(kUserProcess, "alice", Us(50), Us(60));
    PutLastlog(m.options.LastlogPath, 1000, 40);
    // The exclusive transaction stays open across the read, so the reader runs into the lock
    // instead of seeing either the old row or the deletion.
    writer.Exec("BEGIN EXCLUSIVE; DELETE FROM wtmp;");
    const TLogonFigures f = ReadLogonFigures(kUsers, m.options);
    EXPECT_EQ(f.Status,
              "Logon records: lastlog; " + m.options.WtmpdbPaths[0] + ": database is locked");
    EXPECT_TRUE(f.Users[0].LastLogonKnown);
    // The locked database holds a later logon at 50, so a known last logon is the latest among the
    // sources that could be read.
    EXPECT_EQ(f.Users[0].LastLogon, 40);
    EXPECT_FALSE(f.Users[0].NumLogonsKnown);
    writer.Exec("ROLLBACK;");
}

// Root-only (0600) legacy files read by an unprivileged user.
TEST(LogonSourcesTest, UnreadableFilesAreNotNeverLoggedOn) {
    TMachine m;
    // Another user needs search permission on the folder to reach the files; without it the
    // readable lastlog would fail too.
    fs::permissions(m.dir.File(""), fs::perms(0755));
    PutLastlog(m.options.LastlogPath, 1000, 1'700'000'000);
    Login(m.options.WtmpPath, "alice", "pts/0", 1'700'000'000);
    ::chmod(m.options.WtmpPath.c_str(), 0600);
    // Packs the result into one string: status, the two known flags, last logon, count.
    // "|10|1700000000|0" means a known logon and an unknown count.
    const auto run = [&] {
        const TLogonFigures f = ReadLogonFigures({{"alice", 1000}}, m.options);
        const TLogonFacts& u = f.Users[0];
        return f.Status + "|" + std::to_string(u.LastLogonKnown) +
               std::to_string(u.NumLogonsKnown) + "|" + std::to_string(u.LastLogon) + "|" +
               std::to_string(u.NumLogons);
    };
    // lastlog readable, wtmp not: a last logon beside an unknown count, not beside 0.
    EXPECT_EQ(AsNobody(run), "Logon records: lastlog; " + m.options.WtmpPath +
                                 ": Permission denied|10|1700000000|0");
    ::chmod(m.options.LastlogPath.c_str(), 0600);
    EXPECT_EQ(AsNobody(run), "Logon records: " + m.options.LastlogPath + ": Permission denied; " +
                                 m.options.WtmpPath + ": Permission denied|00|0|0");
    // Root reads both.
    EXPECT_EQ(run(), "Logon records: lastlog, wtmp|11|1700000000|1");
}

// Failed logons as login and sshd write them to btmp, counted after the last logon any
// source knows; a name too long for a record and a cut record at the end match nothing.
TEST(LogonSourcesTest, FailedLogonsSinceTheLastLogon) {
    TMachine m;
    const std::string btmp = m.options.BtmpPath;
    Login(m.options.WtmpPath, "alice", "pts/0", 1'000);
    PutLastlog(m.options.LastlogPath, 1001, 5'000); // bob's last logon is lastlog's
    for (std::uint32_t t : {900u, 1'100u, 1'200u})  // one before alice's logon
        AppendWtmp(btmp, LOGIN_PROCESS, "alice", "ssh:notty", t);
    AppendWtmp(btmp, USER_PROCESS, "alice", "tty1", 1'300); // login(1) writes these
    AppendWtmp(btmp, LOGIN_PROCESS, "bob", "ssh:notty", 4'000);
    AppendWtmp(btmp, LOGIN_PROCESS, "bob", "ssh:notty", 6'000);
    AppendWtmp(btmp, DEAD_PROCESS, "carol", "pts/9", 6'000); // no failure
    AppendWtmp(btmp, LOGIN_PROCESS, std::string(40, 'x'), "ssh:notty", 6'000);
    {
        // Half a record at the end.
        std::ofstream out(btmp, std::ios::app | std::ios::binary);
        out << std::string(100, 'y');
    }
    std::vector<TLogonUser> users = {
        {"alice", 1000}, {"bob", 1001}, {"carol", 1002}, {"alice", 1000}};
    // The same with the caller's index of the names, which holds a name no user has.
    TNameIndex given;
    given.Add("ghost");
    for (TLogonUser& user : users)
        user.Slot = given.Add(user.Name);
    const TNameIndex* const indexes[] = {nullptr, &given};
    for (const TNameIndex* names : indexes) {
        SCOPED_TRACE(names ? "the caller's index" : "an index of its own");
        const TLogonFigures f = ReadLogonFigures(users, m.options, names);
        EXPECT_EQ(f.Btmp.Outcome, TLogonFileOutcome::Answered);
        EXPECT_TRUE(f.Complete);
        EXPECT_EQ(f.Status, "Logon records: lastlog, wtmp"); // btmp tells no logon
        ASSERT_EQ(f.Users.size(), 4u);
        EXPECT_EQ(f.Users[0].FailedLogons, 3u);
        EXPECT_EQ(f.Users[0].LastFailedLogon, 1'300);
        EXPECT_EQ(f.Users[1].FailedLogons, 1u);
        EXPECT_EQ(f.Users[1].LastFailedLogon, 6'000);
        EXPECT_EQ(f.Users[2].FailedLogons, 0u);
        EXPECT_EQ(f.Users[3].FailedLogons, 3u);
    }
}

// btmp is root's (0600 or 0660 root:utmp): read by another user the count is unknown, not
// 0; without a btmp there is no record of failures either way.
TEST(LogonSourcesTest, AnUnreadableOrMissingBtmpLeavesFailuresUnknown) {
    TMachine m;
    fs::permissions(m.dir.File(""), fs::perms(0755));
    fs::permissions(m.dir.File("log"), fs::perms(0755));
    Login(m.options.WtmpPath, "alice", "pts/0", 1'000);
    const auto run = [&] {
        const TLogonFigures f = ReadLogonFigures({{"alice", 1000}}, m.options);
        const TLogonFacts& u = f.Users[0];
        return std::string(f.Btmp.Outcome == TLogonFileOutcome::Failed ? f.Btmp.Reason : "-") +
               "|" + (u.FailedLogons ? std::to_string(*u.FailedLogons) : "unknown");
    };
    EXPECT_EQ(run(), "-|unknown");
    std::ofstream(m.options.BtmpPath).close(); // an empty btmp records no failure
    EXPECT_EQ(run(), "-|0");
    AppendWtmp(m.options.BtmpPath, LOGIN_PROCESS, "alice", "ssh:notty", 2'000);
    ::chmod(m.options.BtmpPath.c_str(), 0600);
    EXPECT_EQ(run(), "-|1");
    EXPECT_EQ(AsNobody(run), "Permission denied|unknown");
}

// A logon source that fails makes the reading incomplete; btmp does not.
TEST(LogonSourcesTest, AFailedSourceMakesTheReadingIncomplete) {
    TMachine m;
    PutLastlog(m.options.LastlogPath, 1000, 40);
    EXPECT_TRUE(ReadLogonFigures(kUsers, m.options).Complete);
    ASSERT_EQ(::mkfifo(m.options.BtmpPath.c_str(), 0644), 0);
    const TLogonFigures fifo = ReadLogonFigures(kUsers, m.options);
    EXPECT_TRUE(fifo.Complete);
    EXPECT_EQ(fifo.Btmp.Outcome, TLogonFileOutcome::Failed);
    EXPECT_FALSE(fifo.Users[0].FailedLogons);
    ASSERT_EQ(::mkfifo(m.options.WtmpPath.c_str(), 0644), 0);
    EXPECT_FALSE(ReadLogonFigures(kUsers, m.options).Complete);
}

} // namespace
} // namespace quendry
