#include "support/TableExport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using quendry::TListItem;

namespace {

const std::vector<std::string> Captions{"Name",       "Domain",     "SID",
                                        "SID Type",   "Last Logon", "Logon Count",
                                        "Membership", "Full name",  "Comment"};
const std::string Header =
    "Name;Domain;SID;SID Type;Last Logon;Logon Count;Membership;Full name;Comment\r\n";

TListItem Row(std::vector<std::string> texts) {
    TListItem row;
    row.SubItems = std::move(texts);
    return row;
}

TEST(TableText, EmptyTableIsTheHeaderLineOnly) {
    EXPECT_EQ(quendry::TableText(Captions, {}), Header);
}

TEST(TableText, RowsFollowInTheirOrderUnquoted) {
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
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("quendry-save-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string Read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    static void Write(const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::size_t EntriesInDir() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path dir_;
};

TEST_F(SaveTextFileTest, WritesTheBytesExactly) {
    const fs::path file = dir_ / "HOST.quendry";
    const std::string bytes = Header + std::string("x;\xc3\xbc;\r\n", 8);
    quendry::SaveTextFile(file.string(), bytes);
    EXPECT_EQ(Read(file), bytes);
    EXPECT_EQ(EntriesInDir(), 1u);
}

TEST_F(SaveTextFileTest, ReplacesAnExistingFileAndKeepsItsMode) {
    const fs::path file = dir_ / "old.txt";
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
    quendry::SaveTextFile(link.string(), "new");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Read(target), "new");
}

TEST_F(SaveTextFileTest, CannotCreateFileNamesTheFile) {
    const std::vector<fs::path> unwritable{dir_ / "missing" / "HOST.quendry", dir_,
                                           fs::path("/proc/version/HOST.quendry")};
    for (const fs::path& file : unwritable) {
        try {
            quendry::SaveTextFile(file.string(), "x");
            ADD_FAILURE() << file << " was written";
        } catch (const quendry::EFCreateError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot create file " + file.string());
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
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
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

TEST_F(SaveTextFileTest, DeviceIsWrittenInPlace) {
    if (!fs::exists("/dev/full") || !fs::exists("/dev/null"))
        GTEST_SKIP() << "no /dev/full";
    EXPECT_NO_THROW(quendry::SaveTextFile("/dev/null", "x"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    try {
        quendry::SaveTextFile("/dev/full", std::string(100, 'x'));
        ADD_FAILURE() << "/dev/full took the bytes";
    } catch (const quendry::EWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Stream write error");
    }
    EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

} // namespace
