#include "accounts/logons/LogonRecords.h"
#include "tests/common/LoginFixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace quendry {
namespace {

using namespace quendry::testing;

TEST(LastlogTest, ReadsTheRecordAtUidTimes292) {
    TScratchDir dir;
    const std::string path = dir.File("lastlog");
    PutLastlog(path, 0, 1'700'000'000);
    PutLastlog(path, 1000, 1'700'000'123);
    PutLastlog(path, 1002, 4'000'000'000u); // after 2038: read unsigned
    EXPECT_EQ(LastlogTime(path, 0), 1'700'000'000u);
    EXPECT_EQ(LastlogTime(path, 1000), 1'700'000'123u);
    EXPECT_EQ(LastlogTime(path, 1001), 0u); // hole between records
    EXPECT_EQ(LastlogTime(path, 1002), 4'000'000'000u);
    EXPECT_EQ(LastlogTime(path, 1003), 0u); // beyond the end
    // The largest 32-bit uid puts the offset at 4,294,967,295 * 292, about 1.25 TB, far past the
    // end of this file.
    EXPECT_EQ(LastlogTime(path, 4'294'967'295u), 0u);
}

TEST(LastlogTest, TruncatedMissingAndEmptyFilesGiveZero) {
    TScratchDir dir;
    const std::string path = dir.File("lastlog");
    PutLastlog(path, 5, 1'600'000'000);
    // Cut uid 5's record after its time field: the record is incomplete.
    std::filesystem::resize_file(path, 5 * kLastlogRecordSize + 10);
    // Ten bytes remain from offset 5 * 292 = 1460; the time is among them, yet a partial record
    // counts as none.
    EXPECT_EQ(LastlogTime(path, 5), 0u);
    WriteFile(dir.File("empty"), "");
    EXPECT_EQ(LastlogTime(dir.File("empty"), 0), 0u);
    EXPECT_EQ(LastlogTime(dir.File("missing"), 0), 0u);
}

TEST(LastlogTest, HugeSparseFileCostsOneRead) {
    TScratchDir dir;
    const std::string path = dir.File("lastlog");
    // 7,400,000 * 292 is 2,160,800,000, more than a signed 32-bit offset can hold.
    const std::uint32_t uid = 7'400'000; // offset just above 2 GiB
    PutLastlog(path, uid, 1'650'000'000);
    ASSERT_GT(std::filesystem::file_size(path), 2ull * 1024 * 1024 * 1024);
    EXPECT_EQ(LastlogTime(path, uid), 1'650'000'000u);
    EXPECT_EQ(LastlogTime(path, uid - 1), 0u);
}

// A Logoff of 0 means that no logout was matched to the newest logon, as for a session still open.
struct TExpectedLogins {
    std::uint32_t Last, Logoff, Count;
};

// The figures of each name asked, in the order asked.
void ExpectLogins(const std::vector<TSessionFigures>& got,
                  const std::vector<TExpectedLogins>& expected) {
    // Must stop here on a mismatch, as the loop indexes got by the size of expected.
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("name " + std::to_string(i));
        EXPECT_EQ(got[i].NewestLogon, expected[i].Last);
        EXPECT_EQ(got[i].Logoff, expected[i].Logoff);
        EXPECT_EQ(got[i].Count, expected[i].Count);
    }
}

TEST(WtmpTest, CountsLoginsAndMatchesTheLogoutOfTheNewestLogon) {
    TScratchDir dir;
    const std::string wtmp = dir.File("wtmp");
    Login(wtmp, "alice", "pts/0", 100);
    Login(wtmp, "bob", "pts/1", 110);
    Logout(wtmp, "pts/0", 150);
    Login(wtmp, "alice", "pts/2", 200);
    Logout(wtmp, "pts/2", 260);
    // carol's session on tty1 is superseded by dave's: the logout is dave's.
    Login(wtmp, "carol", "tty1", 300);
    Login(wtmp, "dave", "tty1", 310);
    Logout(wtmp, "tty1", 320);
    // erin's newest login is still open; the earlier logout does not count.
    Login(wtmp, "erin", "pts/5", 400);
    Logout(wtmp, "pts/5", 420);
    Login(wtmp, "erin", "pts/6", 430);
    // A logout on a line with no open session matches nobody.
    Logout(wtmp, "pts/9", 500);

    // For alice the logins at 100 and 200 count 2, and only the logout at 260 on pts/2 belongs to
    // the newer one. A logout goes to the last login on its line, so carol keeps 0 and dave gets
    // 320. frank has no record and still gets an entry.
    const auto r = ReadWtmpLogons(wtmp, {"alice", "bob", "carol", "dave", "erin", "frank"});
    ExpectLogins(r,
                 {{200, 260, 2}, {110, 0, 1}, {300, 0, 1}, {310, 320, 1}, {430, 0, 2}, {0, 0, 0}});
}

TEST(WtmpTest, MatchesTheThirtyTwoBytesARecordHoldsAndSharesFiguresOfEqualNames) {
    TScratchDir dir;
    const std::string wtmp = dir.File("wtmp");
    // 37 characters, 5 more than the record's user field holds, so the name asked for has to be
    // compared by its first 32 bytes.
    const std::string longName = std::string(32, 'l') + "-tail";
    Login(wtmp, longName, "pts/0", 100); // stored cut to 32 bytes
    Login(wtmp, "alice", "pts/1", 120);
    const auto r = ReadWtmpLogons(wtmp, {longName, "alice", "alice"});
    ExpectLogins(r, {{100, 0, 1}, {120, 0, 1}, {120, 0, 1}});
}

TEST(WtmpTest, StreamsManyChunksAndIgnoresACutOffLastRecord) {
    TScratchDir dir;
    const std::string wtmp = dir.File("wtmp");
    std::string bytes;
    // Odd times go to alice and even ones to bob: 2500 each, the newest being 4999 and 5000. All
    // share one line without a logout, so Logoff stays 0.
    for (std::uint32_t i = 1; i <= 5000; ++i) {
        const struct utmp ut = UtmpRecord(USER_PROCESS, i % 2 ? "alice" : "bob", "pts/1", i);
        bytes.append(reinterpret_cast<const char*>(&ut), sizeof ut);
    }
    const struct utmp last = UtmpRecord(USER_PROCESS, "alice", "pts/1", 9999);
    // Half a record, whose time of 9999 would show up as alice's newest logon if it were read.
    bytes.append(reinterpret_cast<const char*>(&last), sizeof last / 2);
    WriteFile(wtmp, bytes);
    const auto r = ReadWtmpLogons(wtmp, {"alice", "bob"});
    ExpectLogins(r, {{4999, 0, 2500}, {5000, 0, 2500}});
}

TEST(WtmpTest, GarbageMissingAndEmptyFilesGiveZeros) {
    TScratchDir dir;
    // The fixed seed gives the same bytes on each run. The odd file length also leaves an
    // incomplete record at the end.
    std::mt19937 random(42);
    std::string garbage(3 * 1024 * 1024 + 17, '\0');
    for (char& c : garbage)
        c = static_cast<char>(random());
    WriteFile(dir.File("garbage"), garbage);
    WriteFile(dir.File("empty"), "");
    for (const char* name : {"garbage", "empty", "missing"}) {
        SCOPED_TRACE(name);
        ExpectLogins(ReadWtmpLogons(dir.File(name), {"alice", "root"}), {{0, 0, 0}, {0, 0, 0}});
    }
    EXPECT_TRUE(ReadWtmpLogons(dir.File("empty"), {}).empty());
}

} // namespace
} // namespace quendry
