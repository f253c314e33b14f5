/*
 * Drives the file helpers through injected read, write, pread and close calls that play back a
 * script, then through real files, a fifo and a pipe. Each fake takes its next result from gSteps
 * by way of NextStep, while gWritten and gCloses keep what reached the fakes. The globals outlive
 * a test, so SetUp has to clear them before each new script, also between the cases of one test.
 */
#include "support/BrokenPipe.h"
#include "support/PosixFile.h"
#include "tests/common/LoginFixtures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quendry {
namespace {

using namespace quendry::testing;

// What the injected calls do, one step per call: a byte count to pass on (capped by the
// request), or -errno to fail with.
std::vector<long> gSteps;
std::size_t gNext = 0;
std::string gWritten;
int gCloses = 0;

// Once the script is used up, a call passes its whole request on, so an empty gSteps means calls
// that simply work. A negative step sets errno and gives -1 as a system call does. A count above
// the request is cut down: 100 for a request of 5 gives 5.
long NextStep(std::size_t len) {
    const long step = gNext < gSteps.size() ? gSteps[gNext++] : static_cast<long>(len);
    if (step < 0) {
        errno = static_cast<int>(-step);
        return -1;
    }
    return std::min(step, static_cast<long>(len));
}

ssize_t FakeWrite(int, const void* buf, std::size_t len) {
    const long n = NextStep(len);
    if (n > 0)
        gWritten.append(static_cast<const char*>(buf), static_cast<std::size_t>(n));
    return n;
}

// Serves bytes of "0123456789" from the offset asked for.
ssize_t FakePread(int, void* buf, std::size_t len, off_t offset) {
    static const std::string kFile = "0123456789";
    // An offset past the end must give 0 here, because 10 - 20 in unsigned arithmetic would wrap
    // to a huge count.
    const std::size_t left = offset < static_cast<off_t>(kFile.size())
                                 ? kFile.size() - static_cast<std::size_t>(offset)
                                 : 0;
    const long n = NextStep(std::min(len, left));
    if (n > 0)
        std::memcpy(buf, kFile.data() + offset, static_cast<std::size_t>(n));
    return n;
}

ssize_t FakeRead(int fd, void* buf, std::size_t len) {
    return FakePread(fd, buf, len, 0);
}

int FakeClose(int) {
    ++gCloses;
    const long n = NextStep(0);
    return n < 0 ? -1 : 0;
}

class PosixFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        gSteps.clear();
        gNext = 0;
        gWritten.clear();
        gCloses = 0;
    }
    // Outlives the locals of a test body, so a TFile declared there still closes through FakeClose
    // and not on a real descriptor 7 or 8.
    TScopedPosixCalls calls_{TPosixCalls{FakeRead, FakeWrite, FakePread, FakeClose}};
};

TEST_F(PosixFileTest, WriteAllGoesOnAfterInterruptionsAndShortWrites) {
    // Of the ten letters the 3 passes on "abc", the 2 passes on "de", and the 100 is cut to the
    // remaining five.
    gSteps = {-EINTR, 3, -EINTR, -EINTR, 2, 100};
    EXPECT_TRUE(WriteAll(7, "abcdefghij"));
    EXPECT_EQ(gWritten, "abcdefghij");
}

// A retry after the last step of a case would find the script used up, write the rest and return
// true, so the cases tell giving up from going on.
TEST_F(PosixFileTest, WriteAllFailsOnAnErrorOrAWriteOfNothing) {
    const struct {
        std::vector<long> steps;
        std::string written;
    } cases[] = {
        {{4, -ENOSPC}, "abcd"},
        {{-EIO}, ""},
        {{2, 0}, "ab"},
    };
    for (const auto& c : cases) {
        SetUp();
        gSteps = c.steps;
        EXPECT_FALSE(WriteAll(7, "abcdefghij"));
        EXPECT_EQ(gWritten, c.written);
    }
}

TEST_F(PosixFileTest, ReadAtCollectsShortReadsAndStopsAtTheEndOrAnError) {
    const struct {
        std::vector<long> steps;
        std::uint64_t offset;
        std::size_t want;
        std::string got;
    } cases[] = {
        {{-EINTR, 1, -EINTR, 2, 100}, 2, 5, "23456"},
        {{}, 7, 5, "789"},       // the file ends first
        {{2, -EIO}, 0, 5, "01"}, // an error keeps what came before it
        {{}, 20, 5, ""},
    };
    for (const auto& c : cases) {
        SetUp();
        gSteps = c.steps;
        char buf[16] = {};
        // In the first case the counts 1, 2 and 100 give "2", "34" and "56": each read starts
        // where the last one ended.
        const std::size_t n = ReadAt(7, buf, c.want, c.offset);
        EXPECT_EQ(std::string(buf, n), c.got) << c.offset;
    }
}

TEST_F(PosixFileTest, ReadSomeRetriesOnlyInterruptions) {
    char buf[4];
    gSteps = {-EINTR, -EINTR, 3};
    EXPECT_EQ(ReadSome(7, buf, sizeof buf), 3);
    gSteps = {-EBADF};
    // The first script left this at 3; without the reset the new step would be skipped and the
    // read would succeed.
    gNext = 0;
    EXPECT_EQ(ReadSome(7, buf, sizeof buf), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST_F(PosixFileTest, TheOwnerClosesOnceAndReportsAFailingClose) {
    {
        TFile file(7);
        TFile moved = std::move(file);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_TRUE(moved.IsOpen());
    }
    EXPECT_EQ(gCloses, 1);
    TFile failing(8);
    gSteps = {-EIO};
    EXPECT_FALSE(failing.Close());
    // A failed close gives the descriptor up as well, so the destructor does not close it a second
    // time.
    EXPECT_FALSE(failing.IsOpen());
    EXPECT_EQ(gCloses, 2);
    EXPECT_FALSE(TFile(-1).IsOpen());
    EXPECT_EQ(gCloses, 2);
}

TEST(PosixFileOpen, OpensRegularFilesOnlyAndNotesTheirSize) {
    TScratchDir dir;
    WriteFile(dir.File("log"), "twelve bytes");
    const TFile file = TFile::OpenRegularForReading(dir.File("log"));
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Size(), 12);
    char buf[16];
    EXPECT_EQ(file.ReadSome(buf, sizeof buf), 12);

    // The fifo has no writer, and a plain blocking open for reading would wait for one.
    ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
    EXPECT_FALSE(TFile::OpenRegularForReading(dir.File("fifo")).IsOpen());
    EXPECT_FALSE(TFile::OpenRegularForReading(dir.File("")).IsOpen()); // the folder
    EXPECT_FALSE(TFile::OpenRegularForReading(dir.File("missing")).IsOpen());
}

TEST(PosixFileOpen, GivesTheFileOrTheErrno) {
    TScratchDir dir;
    WriteFile(dir.File("log"), "abc");
    const struct {
        std::string path;
        int flags;
        int error;
    } cases[] = {
        {dir.File("log"), O_RDONLY, 0},
        {dir.File("missing"), O_RDONLY, ENOENT},
        {dir.File(""), O_WRONLY, EISDIR},
        {dir.File("log/below"), O_RDONLY, ENOTDIR},
        {dir.File("new"), O_WRONLY | O_CREAT | O_EXCL, 0},
        {dir.File("new"), O_WRONLY | O_CREAT | O_EXCL, EEXIST},
    };
    // The order matters: the first "new" case creates the file that the second one must find.
    for (const auto& c : cases) {
        const TOpenResult opened = TFile::Open(c.path, c.flags, 0600);
        EXPECT_EQ(opened.Error, c.error) << c.path;
        EXPECT_EQ(opened.File.IsOpen(), c.error == 0) << c.path;
        // Never inherited by a program started from here.
        if (opened.File.IsOpen()) {
            EXPECT_NE(::fcntl(opened.File.Fd(), F_GETFD) & FD_CLOEXEC, 0) << c.path;
        }
    }
}

TEST(PosixFileOpen, StatsTheOpenFile) {
    TScratchDir dir;
    WriteFile(dir.File("log"), "twelve bytes");
    // Set explicitly because the umask can take bits away from the mode given at creation.
    ASSERT_EQ(::chmod(dir.File("log").c_str(), 0640), 0);
    const TFile file = TFile::Open(dir.File("log"), O_RDONLY).File;
    struct stat st {};
    ASSERT_EQ(file.Stat(st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_size, 12);
    EXPECT_EQ(TFile().Stat(st), EBADF);
}

TEST(BrokenPipes, AWriteWithoutAReaderFailsInsteadOfEndingTheProcess) {
    IgnoreBrokenPipes();
    IgnoreBrokenPipes(); // again: nothing changes
    struct sigaction current {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);

    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    TFile reader(ends[0]);
    const TFile writer(ends[1]);
    // With a reader still open the byte would go into the pipe's buffer and the write would
    // succeed.
    ASSERT_TRUE(reader.Close());
    errno = 0;
    EXPECT_FALSE(writer.WriteAll("x"));
    EXPECT_EQ(errno, EPIPE);
}

} // namespace
} // namespace quendry
