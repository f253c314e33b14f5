#include "accounts/logons/LogonDatabase.h"
#include "tests/common/LoginFixtures.h"
#include "tests/logon/LogonDbFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace quendry {
namespace {

using namespace quendry::testing;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Names and the slots they get.
struct TNames {
    // The member names is declared before index and so is filled first; the size and the loop read
    // that member, not the parameter it was moved from.
    explicit TNames(std::vector<std::string> list) : names(std::move(list)), index(names.size()) {
        for (const std::string& n : names)
            index.Add(n);
    }
    // The slot serves unchecked as a vector subscript, so ask only for names that were in the
    // list.
    std::uint32_t operator[](const std::string& name) const { return index.Find(name); }
    std::vector<std::string> names;
    TNameIndex index;
};

// "name|value" lines of the sqlite3 command as a map.
std::map<std::string, std::string> Rows(const std::string& text) {
    std::map<std::string, std::string> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const auto bar = line.find('|');
        // Cut at the first bar: "alice|1700000000" gives key alice and value 1700000000. A line
        // without a bar becomes a key with an empty value, and a repeated key keeps its last
        // value.
        rows[line.substr(0, bar)] = bar == std::string::npos ? "" : line.substr(bar + 1);
    }
    return rows;
}

TEST(Lastlog2Test, ReadsEveryWantedNameAndAgreesWithSqlite3) {
    // Both table forms must read alike, so the whole test runs once for each, in a fresh
    // directory.
    for (const char* schema : {kLastlog2Schema, kLastlog2StrictSchema}) {
        TScratchDir dir;
        const std::string path = dir.File("lastlog2.db");
        {
            TFixtureDb db(path, schema);
            db.Lastlog2("alice", std::int64_t{1'700'000'000});
            db.Lastlog2("bob", std::int64_t{0});              // never, as lastlog2 writes it
            db.Lastlog2("carol", {});                         // no time
            db.Lastlog2("dave", std::int64_t{4'102'444'800}); // 2100: beyond 32 bits
            // A row whose name is not in the index: it must be passed over without disturbing any
            // slot.
            db.Lastlog2("stranger", std::int64_t{1'600'000'000});
        }
        const TNames names({"alice", "bob", "carol", "dave", "erin"});
        // The slots start at 0, which means never; erin has no row and must keep that value.
        std::vector<std::int64_t> newest(names.index.Size());
        const TLogonFileResult r = ReadLastlog2(path, names.index, newest, {});
        ASSERT_EQ(r.Outcome, TLogonFileOutcome::Answered) << r.Reason;

        // ifnull gives carol's NULL as 0, the value the reader is expected to report for a missing
        // time.
        const auto oracle = Rows(Sqlite3(path, "SELECT Name, ifnull(Time, 0) FROM Lastlog2"));
        for (const std::string name : {"alice", "bob", "carol", "dave"})
            EXPECT_EQ(std::to_string(newest[names[name]]), oracle.at(name)) << name;
        EXPECT_EQ(newest[names["erin"]], 0); // no row: never
        EXPECT_EQ(newest[names["alice"]], 1'700'000'000);
    }
}

TEST(Lastlog2Test, ReadsTheTableOfFilesBeforeOnePointZero) {
    TScratchDir dir;
    const std::string path = dir.File("lastlog2.db");
    {
        // This table has another name and no Service column, under the same file name as the new
        // one, so the reader has to find out from the contents which one it has.
        TFixtureDb db(path, kLastlogSchema);
        db.Lastlog2("alice", std::int64_t{1'650'000'000}, "Lastlog");
    }
    const TNames names({"alice"});
    std::vector<std::int64_t> newest(1);
    EXPECT_EQ(ReadLastlog2(path, names.index, newest, {}).Outcome, TLogonFileOutcome::Answered);
    // The sqlite3 command ends its row with a newline, hence the one added here.
    EXPECT_EQ(std::to_string(newest[0]) + "\n", Sqlite3(path, "SELECT Time FROM Lastlog"));
}

// Stored values that are not plausible times: kept, out of range, never wrapped.
TEST(Lastlog2Test, HostileTimesStayOutOfRange) {
    TScratchDir dir;
    const std::string path = dir.File("lastlog2.db");
    struct Case {
        const char* name;
        TFixtureDb::TValue stored;
        // Integers are expected back unchanged, even -5, apart from the smallest int64, which must
        // read as unreadable just like text and fractions. "12abc" is no complete number and 1.5e9
        // + 0.5 has a fraction, so the column's integer affinity converts neither.
        std::int64_t expected;
    } cases[] = {
        {"negative", std::int64_t{-5}, -5},
        {"nearmax", kInt64Max - 1000, kInt64Max - 1000}, // as upstream's own tests store
        {"int64max", kInt64Max, kInt64Max},
        {"int64min", std::numeric_limits<std::int64_t>::min(), kLogonUnreadable},
        {"text", std::string("yesterday"), kLogonUnreadable},
        {"digits", std::string("12abc"), kLogonUnreadable},
        {"real", 1.5e9 + 0.5, kLogonUnreadable},
        {"year10000", kLogonSecondsMax + 1, kLogonSecondsMax + 1},
        {"year9999", kLogonSecondsMax, kLogonSecondsMax},
    };
    std::vector<std::string> list;
    {
        TFixtureDb db(path, kLastlog2Schema); // not STRICT: any type fits
        for (const Case& c : cases) {
            db.Lastlog2(c.name, c.stored);
            list.push_back(c.name);
        }
    }
    const TNames names(list);
    std::vector<std::int64_t> newest(names.index.Size());
    ASSERT_EQ(ReadLastlog2(path, names.index, newest, {}).Outcome, TLogonFileOutcome::Answered);
    for (const Case& c : cases) {
        EXPECT_EQ(newest[names[c.name]], c.expected) << c.name;
        // The upper limit is inclusive: kLogonSecondsMax itself is in range, one second more is
        // not. All the other stored values must be refused, the unreadable mark included.
        EXPECT_EQ(LogonSecondsInRange(newest[names[c.name]]), std::string(c.name) == "year9999")
            << c.name;
    }
}

// Rounding goes towards minus infinity, where C++ division goes towards zero. The smallest int64
// divides to -9223372036854 with a remainder, so the expected result is one less, -9223372036855.
TEST(LogonTimeTest, MicrosecondsRoundDownAndNeverOverflow) {
    EXPECT_EQ(MicrosecondsToSeconds(Us(1'700'000'000) + 999'999), 1'700'000'000);
    EXPECT_EQ(MicrosecondsToSeconds(-1), -1); // not 0, which would read as never
    EXPECT_EQ(MicrosecondsToSeconds(kInt64Max), kInt64Max / 1'000'000);
    EXPECT_EQ(MicrosecondsToSeconds(std::numeric_limits<std::int64_t>::min()),
              std::numeric_limits<std::int64_t>::min() / 1'000'000 - 1);
    // Zero ranks below any record, and the unreadable mark ranks below a real time but above zero,
    // so a user with a damaged record is not shown as never logged on.
    EXPECT_EQ(LaterLogon(0, -3), -3); // a record, even a bad one, is not "never"
    EXPECT_EQ(LaterLogon(100, kLogonUnreadable), 100);
    EXPECT_EQ(LaterLogon(kLogonUnreadable, 0), kLogonUnreadable);
}

// The oracle's per-user figures over several files: count, newest login (seconds) and
// the logout of that session.
struct TOracle {
    std::uint64_t count = 0;
    std::int64_t newest = 0;
    std::string logoff;
};
std::map<std::string, TOracle> OracleSessions(const std::vector<std::string>& files) {
    std::map<std::string, TOracle> all;
    for (const std::string& file : files) {
        // Logout is neither grouped nor aggregated; beside a single MAX(), SQLite takes such a
        // column from the row that holds the maximum, so it belongs to the newest login. An open
        // session's NULL becomes 0.
        const std::string out = Sqlite3(
            file, "SELECT User || '|' || COUNT(*) || '|' || (MAX(Login) / 1000000) || '|' || "
                  "ifnull(Logout / 1000000, 0) FROM wtmp WHERE Type = 3 GROUP BY User");
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string user, count, newest, logoff;
            std::getline(fields, user, '|');
            std::getline(fields, count, '|');
            std::getline(fields, newest, '|');
            std::getline(fields, logoff, '|');
            TOracle& o = all[user];
            // Counts add up over the files, while the logoff changes only together with a newer
            // login. For bob, the 2024 file gives 1300 and logoff 1400, then the 2025 file
            // replaces both with 5200 and 0, at a count of 2.
            o.count += std::stoull(count);
            if (std::stoll(newest) > o.newest) {
                o.newest = std::stoll(newest);
                o.logoff = logoff;
            }
        }
    }
    return all;
}

// A wtmpdb history: main file and two rotated files beside it.
struct TWtmpdbFixture {
    // Declared first because main and files are initialized from it, in the order of declaration.
    TScratchDir dir;
    std::string main = dir.File("wtmp.db");
    std::vector<std::string> files{main, dir.File("wtmp_20240101.db"),
                                   dir.File("wtmp_20250101.db")};
    // Each connection is closed by the time the constructor ends, so readers meet finished files.
    // Alice appears in all three files, bob just in the rotated ones and carol just in the main
    // one.
    TWtmpdbFixture() {
        {
            TFixtureDb old(files[1], kWtmpSchema);
            old.Session(kBootTime, "reboot", Us(1'000), Us(2'000));
            old.Session(kUserProcess, "alice", Us(1'100), Us(1'200));
            old.Session(kUserProcess, "bob", Us(1'300), Us(1'400));
        }
        {
            TFixtureDb mid(files[2], kWtmpSchema);
            mid.Session(kUserProcess, "alice", Us(5'000), Us(5'100));
            mid.Session(kUserProcess, "bob", Us(5'200), {}); // crashed session
        }
        TFixtureDb db(main, kWtmpSchema);
        db.Session(kBootTime, "reboot", Us(9'000), {});
        db.Session(kUserProcess, "alice", Us(9'100), Us(9'200));
        // The 7 extra microseconds must vanish: 9'300'000'007 is expected to read as 9'300
        // seconds.
        db.Session(kUserProcess, "alice", Us(9'300) + 7, {}); // still logged on
        db.Session(kUserProcess, "carol", Us(9'400), Us(9'500));
        db.Session(2, "runlevel", Us(9'001), {});
    }
};

TEST(WtmpdbTest, SumsMainAndRotatedFilesAndAgreesWithSqlite3) {
    TWtmpdbFixture fx;
    std::vector<TLogonFileResult> failures;
    // Only the main file is named here; the rotated ones have to be found beside it. Their order
    // is left open, hence the unordered comparison.
    const std::vector<std::string> files = WtmpdbFiles({fx.main}, failures);
    EXPECT_TRUE(failures.empty());
    EXPECT_THAT(files, ::testing::UnorderedElementsAreArray(fx.files));

    const TNames names({"alice", "bob", "carol", "reboot", "dan"});
    std::vector<TSessionFigures> sessions(names.index.Size());
    // The same vector goes into each call, so the figures have to combine correctly in whatever
    // order the files come.
    for (const std::string& file : files)
        ASSERT_EQ(ReadWtmpdb(file, names.index, sessions, {}).Outcome, TLogonFileOutcome::Answered);
    const auto oracle = OracleSessions(fx.files);
    for (const std::string name : {"alice", "bob", "carol"}) {
        const TSessionFigures& got = sessions[names[name]];
        EXPECT_EQ(got.Count, oracle.at(name).count) << name;
        EXPECT_EQ(got.NewestLogon, oracle.at(name).newest) << name;
        EXPECT_EQ(std::to_string(got.Logoff), oracle.at(name).logoff) << name;
    }
    // Written out as well, so a wrong oracle cannot hide a fault.
    EXPECT_EQ(sessions[names["alice"]].Count, 4u);
    // Alice has one session in each rotated file and two in the main one. Her newest is the open
    // one, so its logoff of 0 must win over the 9'200 of the session before it.
    EXPECT_EQ(sessions[names["alice"]].NewestLogon, 9'300);
    EXPECT_EQ(sessions[names["alice"]].Logoff, 0); // open session
    EXPECT_EQ(sessions[names["bob"]].NewestLogon, 5'200);
    EXPECT_EQ(sessions[names["bob"]].Logoff, 0); // crashed session
    EXPECT_EQ(sessions[names["bob"]].Count, 2u);
    // Boot rows are not logins, even of a user called "reboot".
    EXPECT_EQ(sessions[names["reboot"]].Count, 0u);
    EXPECT_EQ(sessions[names["reboot"]].NewestLogon, 0);
    EXPECT_EQ(sessions[names["dan"]].Count, 0u);
}

TEST(WtmpdbTest, HostileLoginsAreCountedButNeverWrap) {
    TScratchDir dir;
    const std::string path = dir.File("wtmp.db");
    {
        // Not STRICT, so any type fits, as in a hand-made or damaged file.
        TFixtureDb db(path, "CREATE TABLE wtmp(ID INTEGER PRIMARY KEY, Type INTEGER, User TEXT, "
                            "Login INTEGER, Logout INTEGER, TTY TEXT, RemoteHost TEXT, "
                            "Service TEXT);");
        // One microsecond before 1970 must come out as -1 second; rounded to 0 it would look like
        // never.
        db.Session(kUserProcess, "neg", std::int64_t{-1}, {});
        db.Session(kUserProcess, "huge", kInt64Max - 1000, kInt64Max);
        db.Session(kUserProcess, "text", std::string("noon"), std::string("later"));
        db.Session(kUserProcess, "null", {}, {});
        // The unreadable row comes first, so the later good row must replace both its login and
        // its logoff, while both rows count.
        db.Session(kUserProcess, "mixed", std::string("noon"), {});
        db.Session(kUserProcess, "mixed", Us(1'700'000'000), Us(1'700'000'100));
        // This row has no user to credit; the read must still succeed and leave the other figures
        // alone.
        db.Insert("INSERT INTO wtmp(Type, User, Login) VALUES(3, NULL, 5)", {});
        db.Insert("INSERT INTO wtmp(Type, User, Login) VALUES('3', 'typetext', 5)", {});
    }
    const TNames names({"neg", "huge", "text", "null", "mixed", "typetext"});
    std::vector<TSessionFigures> s(names.index.Size());
    ASSERT_EQ(ReadWtmpdb(path, names.index, s, {}).Outcome, TLogonFileOutcome::Answered);
    EXPECT_EQ(s[names["neg"]].NewestLogon, -1);
    // About 9.2 million million seconds: the division keeps it positive, and the range check then
    // refuses it.
    EXPECT_EQ(s[names["huge"]].NewestLogon, (kInt64Max - 1000) / 1'000'000);
    EXPECT_FALSE(LogonSecondsInRange(s[names["huge"]].NewestLogon));
    EXPECT_EQ(s[names["text"]].NewestLogon, kLogonUnreadable);
    EXPECT_EQ(s[names["text"]].Logoff, kLogonUnreadable);
    // A session without a login time is still a record and reads as unreadable, unlike a NULL Time
    // in lastlog2, which reads as 0.
    EXPECT_EQ(s[names["null"]].NewestLogon, kLogonUnreadable);
    EXPECT_EQ(s[names["mixed"]].NewestLogon, 1'700'000'000);
    EXPECT_EQ(s[names["mixed"]].Logoff, 1'700'000'100);
    EXPECT_EQ(s[names["mixed"]].Count, 2u);
    EXPECT_EQ(s[names["typetext"]].Count, 1u); // '3' took the column's integer affinity
    for (const char* name : {"neg", "huge", "text", "null"})
        EXPECT_EQ(s[names[name]].Count, 1u) << name;
}

// Files that are not what they should be: no data or a named failure, and never a hang.
TEST(LogonDatabaseTest, BrokenFilesAreNoDataOrNamedFailures) {
    TScratchDir dir;
    // SQLite takes a file of zero length for a database without tables, so this one is answered
    // with no data instead of failing.
    WriteFile(dir.File("empty.db"), "");
    WriteFile(dir.File("garbage.db"), std::string(5000, '\x5a'));
    { TFixtureDb other(dir.File("other.db"), "CREATE TABLE t(x);"); }
    // A plain open of a FIFO for reading blocks until a writer appears, and none ever does here;
    // the reader has to refuse it by its file type.
    ASSERT_EQ(::mkfifo(dir.File("fifo.db").c_str(), 0644), 0);
    fs::create_directory(dir.File("folder.db"));
    // The link exists but its target does not, and that must count as missing, not as a failure.
    fs::create_symlink(dir.File("nowhere"), dir.File("dangling.db"));
    struct Case {
        const char* file;
        TLogonFileOutcome outcome;
        const char* reason;
    } cases[] = {
        {"missing.db", TLogonFileOutcome::Missing, ""},
        {"dangling.db", TLogonFileOutcome::Missing, ""},
        {"empty.db", TLogonFileOutcome::Answered, ""},
        {"other.db", TLogonFileOutcome::Answered, ""}, // no table yet: no data
        {"garbage.db", TLogonFileOutcome::Failed, "file is not a database"},
        {"fifo.db", TLogonFileOutcome::Failed, "Not a regular file"},
        {"folder.db", TLogonFileOutcome::Failed, "Not a regular file"},
    };
    const TNames names({"alice"});
    for (const Case& c : cases) {
        // Fresh vectors for each file, so a value left over from one case cannot hide in the next.
        std::vector<std::int64_t> newest(1, 0);
        const TLogonFileResult l = ReadLastlog2(dir.File(c.file), names.index, newest, {});
        EXPECT_EQ(l.Outcome, c.outcome) << c.file;
        EXPECT_EQ(l.Reason, c.reason) << c.file;
        EXPECT_EQ(newest[0], 0) << c.file;
        std::vector<TSessionFigures> sessions(1);
        const TLogonFileResult w = ReadWtmpdb(dir.File(c.file), names.index, sessions, {});
        EXPECT_EQ(w.Outcome, c.outcome) << c.file;
        EXPECT_EQ(w.Reason, c.reason) << c.file;
        EXPECT_EQ(l.Path, dir.File(c.file));
    }
}

TEST(LogonDatabaseTest, AFileThatFailsPartWayAddsNothing) {
    TScratchDir dir;
    const std::string path = dir.File("lastlog2.db");
    {
        TFixtureDb db(path, kLastlog2Schema);
        // One transaction around all the inserts, as 3000 separate commits would be slow.
        db.Exec("BEGIN;");
        for (int i = 0; i < 3000; ++i)
            db.Lastlog2("user" + std::to_string(i), std::int64_t{1'000 + i});
        db.Exec("COMMIT;");
    }
    // Spoil the last page: the query fails after it has delivered most rows (the
    // sqlite3 command prints them up to its error).
    const auto size = fs::file_size(path);
    {
        // Opening with both in and out keeps the existing contents; out alone would truncate the
        // file. 4096 bytes is SQLite's usual page size, so the write covers exactly the last page.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(size - 4096));
        file << std::string(4096, '\xff');
    }
    // Proves the set-up: rows do come out before the error, so the reader really has something to
    // discard.
    ASSERT_THAT(Sqlite3(path, "SELECT Name FROM Lastlog2"), HasSubstr("user0\n"));
    const TNames names({"user0", "user2999"});
    std::vector<std::int64_t> newest(2, 0);
    const TLogonFileResult r = ReadLastlog2(path, names.index, newest, {});
    EXPECT_EQ(r.Outcome, TLogonFileOutcome::Failed);
    EXPECT_FALSE(r.Reason.empty());
    // user0 is among the rows delivered before the failure, yet its slot must stay 0: results may
    // be stored only once the whole query has succeeded.
    EXPECT_EQ(newest[0], 0);
    EXPECT_EQ(newest[1], 0);
}

TEST(WtmpdbFilesTest, FollowsTheLinkAndReadsEachFileOnce) {
    TScratchDir dir;
    // Newer Debian: the file at /var/log/wtmp.db, the old path a link to it.
    fs::create_directories(dir.File("lib/wtmpdb"));
    fs::create_directories(dir.File("log"));
    const std::string real = dir.File("log/wtmp.db");
    { TFixtureDb db(real, kWtmpSchema); }
    { TFixtureDb db(dir.File("log/wtmp_20240301.db"), kWtmpSchema); }
    // A rotated name needs eight digits and then .db: this one has seven, the next ends in a
    // letter, and the third carries a suffix after .db.
    WriteFile(dir.File("log/wtmp_2024030.db"), "");      // not a rotated name
    WriteFile(dir.File("log/wtmp_2024030x.db"), "");     // not a rotated name
    WriteFile(dir.File("log/wtmp_20240301.db-wal"), ""); // SQLite's own file
    fs::create_symlink(real, dir.File("lib/wtmpdb/wtmp.db"));
    // Another name for the rotated file.
    fs::create_hard_link(dir.File("log/wtmp_20240301.db"), dir.File("lib/wtmpdb/wtmp_20240301.db"));

    std::vector<TLogonFileResult> failures;
    const auto files =
        WtmpdbFiles({dir.File("lib/wtmpdb/wtmp.db"), dir.File("log/wtmp.db")}, failures);
    EXPECT_TRUE(failures.empty());
    ASSERT_EQ(files.size(), 2u);
    // The main file keeps the path that was listed first. The rotated one may be reported under
    // either hard link, so it is compared by identity and not by name.
    EXPECT_EQ(files[0], dir.File("lib/wtmpdb/wtmp.db"));
    EXPECT_TRUE(fs::equivalent(files[1], dir.File("log/wtmp_20240301.db")));

    // Only the Debian path exists.
    const auto debian = WtmpdbFiles({dir.File("none/wtmp.db"), real}, failures);
    // A main file that does not exist adds neither an entry nor a failure; the two entries are the
    // real file and its rotated neighbour.
    EXPECT_EQ(debian.size(), 2u);
    EXPECT_TRUE(failures.empty());
    // A FIFO in place of the main file is named.
    ASSERT_EQ(::mkfifo(dir.File("fifo.db").c_str(), 0644), 0);
    EXPECT_TRUE(WtmpdbFiles({dir.File("fifo.db")}, failures).empty());
    // failures was empty until this call, so the single entry stems from the FIFO.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Reason, "Not a regular file");
}

TEST(LogonDatabaseTest, ReadsAWalFileWithRowsNotYetCheckpointed) {
    TScratchDir dir;
    const std::string path = dir.File("lastlog2.db");
    // Stays open for the whole test: closing the last connection would checkpoint the rows into
    // the main file and remove the WAL.
    TFixtureDb db(path, kLastlog2Schema);
    db.Exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
    db.Lastlog2("alice", std::int64_t{1'700'000'000});
    ASSERT_TRUE(fs::exists(path + "-wal"));
    // A writer in the middle of a transaction does not block a WAL reader.
    db.Exec("BEGIN IMMEDIATE; UPDATE Lastlog2 SET Time = 5 WHERE Name = 'alice';");
    const TNames names({"alice"});
    std::vector<std::int64_t> newest(1, 0);
    EXPECT_EQ(ReadLastlog2(path, names.index, newest, {}).Outcome, TLogonFileOutcome::Answered);
    // The last committed time, not the 5 of the transaction still open; a reader that ignored the
    // WAL would miss the row altogether.
    EXPECT_EQ(newest[0], 1'700'000'000);
    db.Exec("ROLLBACK;");
}

TEST(LogonDatabaseTest, ALockedDatabaseWaitsAtMostTheTimeoutAndSaysSo) {
    TScratchDir dir;
    const std::string path = dir.File("wtmp.db");
    TFixtureDb writer(path, kWtmpSchema);
    writer.Session(kUserProcess, "alice", Us(100), Us(200));
    // Without WAL, an exclusive transaction shuts out readers as well as writers, so the read
    // below can only wait or give up.
    writer.Exec("BEGIN EXCLUSIVE; INSERT INTO wtmp(Type, User, Login) VALUES(3, 'alice', 1);");
    const TNames names({"alice"});
    std::vector<TSessionFigures> sessions(1);
    const auto start = std::chrono::steady_clock::now();
    const TLogonFileResult r = ReadWtmpdb(path, names.index, sessions, {.BusyTimeoutMs = 200});
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.Outcome, TLogonFileOutcome::Failed);
    EXPECT_EQ(r.Reason, "database is locked");
    EXPECT_EQ(sessions[0].Count, 0u);
    // 150 leaves some slack below the 200 ms asked for, and the upper bound is wide so that a slow
    // machine does not fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(150)); // it did wait for the writer
    EXPECT_LT(waited, std::chrono::seconds(10));       // and gave up
    writer.Exec("COMMIT;");
    EXPECT_EQ(ReadWtmpdb(path, names.index, sessions, {.BusyTimeoutMs = 200}).Outcome,
              TLogonFileOutcome::Answered);
    // The vector is the one from the failed read. Exactly 2, the first session and the one just
    // committed, shows that the failed attempt added nothing.
    EXPECT_EQ(sessions[0].Count, 2u);
}

// What an unprivileged reader gets: file permissions, and a WAL file whose index (-shm)
// it may not create in a folder it may not write.
TEST(LogonDatabaseTest, UnprivilegedReaderNamesWhatItCannotRead) {
    TScratchDir dir;
    // With 0755 another user can enter the directory but cannot create files in it, which is the
    // condition the WAL case needs.
    fs::permissions(dir.File(""), fs::perms(0755));
    const std::string secret = dir.File("lastlog2.db");
    {
        TFixtureDb db(secret, kLastlog2Schema);
        db.Lastlog2("alice", std::int64_t{1'700'000'000});
    }
    fs::permissions(secret, fs::perms(0600));
    const std::string wal = dir.File("wal.db");
    {
        // The file header keeps the WAL mode after closing, so a later reader needs the -shm index
        // even though no WAL is left.
        TFixtureDb db(wal, kLastlog2Schema);
        db.Exec("PRAGMA journal_mode=WAL;");
        db.Lastlog2("alice", std::int64_t{1'700'000'000});
    }
    ASSERT_FALSE(fs::exists(wal + "-shm")); // removed on the last close
    // The control case: same directory and reader, but an ordinary file, so the two failures
    // cannot come from the dropped rights alone.
    const std::string open = dir.File("open.db");
    {
        TFixtureDb db(open, kLastlog2Schema);
        db.Lastlog2("alice", std::int64_t{1'700'000'001});
    }
    // gtest failures recorded in the child would be lost with it, so the body makes no assertions
    // and returns text for the parent to compare.
    const std::string report = AsNobody([&] {
        const TNames names({"alice"});
        std::string out;
        for (const std::string& path : {secret, wal, open}) {
            std::vector<std::int64_t> newest(1, 0);
            const TLogonFileResult r = ReadLastlog2(path, names.index, newest, {});
            out += std::to_string(static_cast<int>(r.Outcome)) + ":" + r.Reason + ":" +
                   std::to_string(newest[0]) + "\n";
        }
        return out;
    });
    // Each line is outcome, reason and seconds. The outcome is the enum's number, 2 for failed and
    // 1 for answered here, so reordering TLogonFileOutcome changes this text.
    EXPECT_EQ(report, "2:Permission denied:0\n"
                      "2:cannot create its WAL index (-shm) read-only:0\n"
                      "1::1700000001\n");
}

} // namespace
} // namespace quendry
