#include "support/TableExport.h"
#include "tests/common/AsNobody.h"
#include "tests/common/HeaderLine.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using quendry::TListItem;

namespace {

using quendry::testing::AsNobody;

const std::vector<std::string> Captions{"Name",       "Domain",     "SID",
                                        "SID Type",   "Last Logon", "Logon Count",
                                        "Membership", "Full name",  "Comment"};
const std::string& Header = quendry::testing::SemicolonHeaderLine;

TListItem Row(std::vector<std::string> texts) {
    TListItem row;
    row.SubItems = std::move(texts);
    return row;
}

TEST(TableText, EmptyTableIsTheHeaderLineOnly) {
    EXPECT_EQ(quendry::TableText(Captions, {}), Header);
}

TEST(TableText, RowsFollowInTheirOrderUnquoted) {
    // Quotes, commas and semicolons inside a cell go out as they are, and an empty cell still
    // keeps its separator: the two empty cells after SidTypeAlias give three semicolons in a row.
    const std::vector<TListItem> rows{
        Row({"bob", "HOST", "S-1-5-21-1-1000", "SidTypeUser", "1/2/03 10:05:07 AM", "7",
             "Administrators,\"Remote Desktop Users\"", "Bob B", "a; b"}),
        Row({"staff", "HOST", "S-1-5-32-1", "SidTypeAlias", "", "", "HOST\\bob", "", ""})};
    EXPECT_EQ(quendry::TableText(Captions, rows),
              Header + "bob;HOST;S-1-5-21-1-1000;SidTypeUser;1/2/03 10:05:07 AM;7;"
                       "Administrators,\"Remote Desktop Users\";Bob B;a; b\r\n"
                       "staff;HOST;S-1-5-32-1;SidTypeAlias;;;HOST\\bob;;\r\n");
}

class SaveTextFileTest : public testing::Test {
  protected:
    // The process id and the test name keep test processes that run side by side out of each
    // other's folders. Clearing first removes what an earlier run with the same id may have left
    // when it died before TearDown.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("quendry-save-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A file that cannot be opened reads as an empty string, so a match with a non-empty text also
    // shows that the file exists.
    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before
    // the next call. An existing file is truncated in place and keeps its owner and mode.
    static void Write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Counts direct entries without descending, so one saved file with a forgotten temporary file
    // beside it gives 2.
    std::size_t EntriesInDir() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path dir_;
};

TEST_F(SaveTextFileTest, WritesTheBytesExactly) {
    const fs::path file = dir_ / "HOST.quendry";
    // The literal has seven bytes before its terminator, so a length of 8 takes in the closing NUL
    // as well. A save that stopped at a NUL or changed the line ends or the non-ASCII bytes would
    // fail the comparison.
    const std::string bytes = Header + std::string("x;\xc3\xbc;\r\n", 8);
    quendry::SaveTextFile(file.string(), bytes);
    EXPECT_EQ(Read(file), bytes);
    EXPECT_EQ(EntriesInDir(), 1u);
}

TEST_F(SaveTextFileTest, ReplacesAnExistingFileAndKeepsItsMode) {
    const fs::path file = dir_ / "old.txt";
    // Far longer than the new text, so that any old bytes left after the fifth would show up in
    // the comparison.
    Write(file, std::string(5000, 'o'));
    ::chmod(file.c_str(), 0640);
    quendry::SaveTextFile(file.string(), "new\r\n");
    EXPECT_EQ(Read(file), "new\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(EntriesInDir(), 1u);
}

TEST_F(SaveTextFileTest, FollowsALinkAndKeepsIt) {
    const fs::path target = dir_ / "target.txt";
    const fs::path link = dir_ / "link.txt";
    Write(target, "old");
    fs::create_symlink(target, link);
    // Renaming a new file over the given path would turn the link into a plain file and leave the
    // target old; the two checks below catch either.
    quendry::SaveTextFile(link.string(), "new");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Read(target), "new");
}

TEST_F(SaveTextFileTest, CannotCreateFileNamesTheFileAndWhy) {
    const std::vector<std::pair<fs::path, std::string>> unwritable{
        {dir_ / "missing" / "HOST.quendry", "No such file or directory"},
        {dir_, "Is a directory"},
        {fs::path("/proc/version/HOST.quendry"), "Not a directory"},
        {fs::path(), "No such file or directory"}};
    for (const auto& [file, why] : unwritable) {
        try {
            quendry::SaveTextFile(file.string(), "x");
            ADD_FAILURE() << file << " was written";
        } catch (const quendry::EFCreateError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file " + file.string() + ": " + why);
        }
    }
    EXPECT_EQ(EntriesInDir(), 0u);
}

TEST_F(SaveTextFileTest, FailedWriteLeavesTheOldFileIntact) {
    const fs::path file = dir_ / "HOST.quendry";
    Write(file, "old contents\r\n");

    // The file-size limit makes the write fail part way, as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. It must be ignored
    // before the limit is lowered, so that the write returns an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Lowering just the soft limit lets a process without privileges raise it again afterwards; a
    // lowered hard limit would stay.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // Kept for checking after the limit is restored, since output of the test program itself to a
    // file falls under the same limit. It stays empty if the save raises nothing, which fails the
    // check.
    std::string message;
    try {
        quendry::SaveTextFile(file.string(), std::string(10000, 'n'));
    } catch (const quendry::EWriteError& e) {
        message = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(message, "Stream write error");
    EXPECT_EQ(Read(file), "old contents\r\n");
    EXPECT_EQ(EntriesInDir(), 1u) << "the temporary file is removed";
}

// A text handed over in pieces is written as they come; one that fails part way (the table
// could not be read further) leaves the old file as it was and no temporary file behind.
TEST_F(SaveTextFileTest, PiecesAreWrittenInTurnAndAFailureKeepsTheOldFile) {
    const fs::path file = dir_ / "HOST.quendry";
    Write(file, "old contents\r\n");
    // The middle piece is larger than 64 KiB, so pieces of very different sizes have to join
    // without a gap.
    std::vector<std::string> pieces{Header, std::string(70000, 'x'), "\r\nlast\r\n"};
    quendry::SaveTextFile(file.string(), [&](const quendry::TWritePiece& write) {
        for (const std::string& piece : pieces)
            if (!write(piece))
                return;
    });
    EXPECT_EQ(Read(file), pieces[0] + pieces[1] + pieces[2]);

    // The first save replaced the contents, so the old text has to be put back before the failing
    // save.
    Write(file, "old contents\r\n");
    EXPECT_THROW(quendry::SaveTextFile(file.string(),
                                       [&](const quendry::TWritePiece& write) {
                                           // One piece has been handed over before the exception,
                                           // so the save has begun when it must be abandoned. The
                                           // caller's own exception type has to come through
                                           // unchanged.
                                           write(pieces[1]);
                                           throw std::length_error("table row too large");
                                       }),
                 std::length_error);
    EXPECT_EQ(Read(file), "old contents\r\n");
    EXPECT_EQ(EntriesInDir(), 1u);
}

// Runs what with standard output sent to fd, and puts it back.
template <typename F> void WithStandardOutput(int fd, F what) {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ::dup2(fd, STDOUT_FILENO);
    what();
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
}

std::string Drain(int fd) {
    std::string bytes;
    char buf[4096];
    ssize_t got;
    while ((got = ::read(fd, buf, sizeof buf)) > 0)
        bytes.append(buf, static_cast<std::size_t>(got));
    return bytes;
}

// Standard output named as a file is written as "-" is, its failures included.
TEST_F(SaveTextFileTest, StandardOutputNamedAsAFileIsWritten) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    WithStandardOutput(fds[1], [] { quendry::SaveTextFile("/dev/stdout", "a;b\r\n"); });
    ::close(fds[1]);
    EXPECT_EQ(Drain(fds[0]), "a;b\r\n");
    ::close(fds[0]);

    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    for (const char* name : {"/dev/stdout", "/dev/full"}) {
        SCOPED_TRACE(name);
        std::string message;
        WithStandardOutput(full, [&] {
            try {
                quendry::SaveTextFile(name, std::string(100, 'x'));
            } catch (const quendry::EWriteError& e) {
                message = e.what();
            }
        });
        EXPECT_EQ(message, "Stream write error");
    }
    ::close(full);
}

// A pipe, socket or device that is not standard output is refused before anything is
// written: a pipe would hang the save or hand the table to whoever reads it.
TEST_F(SaveTextFileTest, PipesSocketsAndDevicesAreRefused) {
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    // A reader waits at the pipe, as someone collecting the table would.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const fs::path socketFile = dir_ / "socket";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketFile.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    int out[2];
    ASSERT_EQ(::pipe2(out, O_NONBLOCK), 0);
    for (const fs::path& file : {fifo, socketFile, fs::path("/dev/null")}) {
        SCOPED_TRACE(file);
        std::string message;
        WithStandardOutput(out[1], [&] {
            try {
                quendry::SaveTextFile(file.string(), "secret table");
            } catch (const quendry::EFCreateError& e) {
                message = e.what();
            }
        });
        EXPECT_EQ(message, "Cannot create file " + file.string() + ": not a regular file");
    }
    ::close(out[1]);
    EXPECT_EQ(Drain(out[0]), "");
    ::close(out[0]);
    EXPECT_EQ(Drain(reader), "");
    ::close(reader);
    ::close(sock);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// Saves as uid/gid 65534: "saved", or the message of the error the save raised.
std::string SaveAsNobody(const fs::path& file, const std::string& bytes) {
    return AsNobody([&] {
        quendry::SaveTextFile(file.string(), bytes);
        return std::string("saved");
    });
}

// Who may replace a file is decided by the file, not by the folder alone.
TEST_F(SaveTextFileTest, UnprivilegedUserReplacesOnlyFilesTheyMayWrite) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to set up other users' files and drop to 65534";
    constexpr uid_t Nobody = 65534;
    constexpr uid_t Other = 4242;
    struct Case {
        const char* name;
        uid_t folderOwner;
        mode_t folderMode;
        uid_t fileOwner;
        mode_t fileMode;
        bool written; // else refused
    };
    const Case cases[] = {
        {"own read-only file, own folder", Nobody, 0755, Nobody, 0444, false},
        {"other user's 0644 file, 0777 folder", 0, 0777, Other, 0644, false},
        {"0666 file, 0755 root folder", 0, 0755, 0, 0666, true},
        {"other user's 0644 file, sticky folder", 0, 01777, Other, 0644, false},
        {"other user's 0666 file, sticky folder", 0, 01777, Other, 0666, false},
        {"own file, sticky folder", 0, 01777, Nobody, 0600, true},
        {"other user's 0666 file, 0777 folder", 0, 0777, Other, 0666, true},
        {"own file, own folder", Nobody, 0755, Nobody, 0640, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_ / std::to_string(n++);
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const fs::path file = folder / "HOST.quendry";
        Write(file, "old contents\r\n");
        ASSERT_EQ(::chown(file.c_str(), c.fileOwner, c.fileOwner), 0);
        ASSERT_EQ(::chmod(file.c_str(), c.fileMode), 0);
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);

        const std::string report = SaveAsNobody(file, "new\r\n");

        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        if (c.written) {
            EXPECT_EQ(report, "saved");
            EXPECT_EQ(Read(file), "new\r\n");
        } else if (c.folderMode == 01777) {
            EXPECT_EQ(report, "Cannot create file " + file.string() +
                                  ": another user's file in a shared folder");
            EXPECT_EQ(Read(file), "old contents\r\n");
        } else {
            EXPECT_EQ(report.rfind("Cannot create file " + file.string() + ": ", 0), 0u) << report;
            EXPECT_EQ(Read(file), "old contents\r\n");
        }
        // Whoever's file it was, it still is, with its mode.
        EXPECT_EQ(after.st_uid, c.fileOwner);
        EXPECT_EQ(after.st_gid, c.fileOwner);
        EXPECT_EQ(after.st_mode & 07777, c.fileMode);
        // A file the user does not own cannot be replaced by one they own: it was written
        // in place, or not at all.
        if (c.fileOwner != Nobody) {
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
            << "no temporary file is left";
    }
}

// Root saves into a sticky, world-writable folder where uid 65534 planted a link to a
// root-only file, a pipe with its own reader at the other end, and a 0666 file of its own:
// none of them takes the table, and each is left as planted.
TEST_F(SaveTextFileTest, NothingPlantedInASharedFolderRedirectsTheSave) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to save as the victim and drop to 65534 as the attacker";
    const fs::path shared = dir_ / "tmp";
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path secret = dir_ / "shadow";
    Write(secret, "root:secret\n");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);

    const fs::path link = shared / "link.quendry";
    const fs::path fifo = shared / "fifo.quendry";
    const fs::path owned = shared / "owned.quendry";
    ASSERT_EQ(AsNobody([&] {
                  if (::symlink(secret.c_str(), link.c_str()) != 0 ||
                      ::mkfifo(fifo.c_str(), 0666) != 0)
                      return std::string("plant failed");
                  std::ofstream(owned) << "bait";
                  return std::string(::chmod(owned.c_str(), 0666) == 0 ? "planted" : "chmod");
              }),
              "planted");
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    struct stat ownedBefore {};
    ASSERT_EQ(::stat(owned.c_str(), &ownedBefore), 0);

    const struct {
        fs::path file;
        const char* why;
    } planted[] = {{link, "a link another user made in a shared folder"},
                   {fifo, "not a regular file"},
                   {owned, "another user's file in a shared folder"}};
    for (const auto& p : planted) {
        SCOPED_TRACE(p.file);
        std::string message;
        try {
            quendry::SaveTextFile(p.file.string(), "the table");
        } catch (const quendry::EFCreateError& e) {
            message = e.what();
        }
        EXPECT_EQ(message, "Cannot create file " + p.file.string() + ": " + p.why);
    }

    EXPECT_EQ(Read(secret), "root:secret\n");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Drain(reader), "");
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));
    struct stat ownedAfter {};
    ASSERT_EQ(::stat(owned.c_str(), &ownedAfter), 0);
    EXPECT_EQ(Read(owned), "bait");
    EXPECT_EQ(ownedAfter.st_ino, ownedBefore.st_ino);
    EXPECT_EQ(ownedAfter.st_uid, 65534u);
    EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 3)
        << "no temporary file is left";

    // The user's own file and own link there are saved as anywhere.
    const fs::path mine = shared / "mine.quendry";
    const fs::path myLink = shared / "mylink.quendry";
    fs::create_symlink(mine, myLink);
    quendry::SaveTextFile(myLink.string(), "the table");
    EXPECT_EQ(Read(mine), "the table");
    EXPECT_TRUE(fs::is_symlink(myLink));
}

// A writable file in a folder the user cannot write is written in place; a write that fails
// there leaves it partly written, as nothing can be put beside it to fall back on.
TEST_F(SaveTextFileTest, InPlaceWriteFailureLeavesThePartWritten) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to 65534";
    // Set explicitly so that the result does not hang on the umask: user 65534 can reach the file
    // but cannot create another beside it.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    const fs::path file = dir_ / "HOST.quendry";
    Write(file, "old contents\r\n");
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The forked child inherits both the limit and the ignored signal. The limit concerns files,
    // not pipes, so the child's report still gets through.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string report = SaveAsNobody(file, std::string(10000, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(report, "Stream write error");
    // The 14 old bytes are gone and the file ends exactly at the limit: the first 64 of 10000
    // bytes were accepted and the rest refused.
    EXPECT_EQ(Read(file), std::string(64, 'n'));
}

} // namespace
