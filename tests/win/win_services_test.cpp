// The Windows files of the core's services, run where they are meant to: the save, the
// computer name, the clock, the locale's items and the system's error texts.

#include "support/HostName.h"
#include "support/LocalClock.h"
#include "support/RegionalFormats.h"
#include "support/SystemErrorText.h"
#include "support/TableExport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace quendry {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR and LF as they are on disk, so the comparisons see the exact bytes. A file
// that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class Save : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test gets a folder named after itself, so tests of this fixture running side by
        // side do not share files.
        dir_ = fs::temp_directory_path() /
               ("quendry-win-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an aborted run may have left, since FilesInFolder would count it.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        // Windows can refuse to delete a read-only file, so the write permission comes back before
        // remove_all. The error code keeps a missing folder from throwing here.
        for (const auto& entry : fs::directory_iterator(dir_, ignored))
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        fs::remove_all(dir_, ignored);
    }
    // The folder holds only the saved file: no temporary file is left behind.
    std::size_t FilesInFolder() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
    fs::path dir_;
};

TEST_F(Save, NewFileGetsTheBytesAsTheyAre) {
    const fs::path file = dir_ / "accounts.txt";
    // CRLF, a lone LF and an empty last line together show any newline translation: text mode
    // would turn "\r\n" into "\r\r\n".
    SaveTextFile(file.string(), "Name;Domain\r\nann;PC\r\n\n");
    EXPECT_EQ(ReadFile(file), "Name;Domain\r\nann;PC\r\n\n");
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(Save, ReplacesAWritableFileWhole) {
    const fs::path file = dir_ / "accounts.txt";
    // The temporary stream closes at the end of this statement, so the file is not held open
    // during the save. Its 10000 bytes would leave a tail behind "new" if the old content were
    // only overwritten in place.
    std::ofstream(file, std::ios::binary) << std::string(10000, 'o');
    SaveTextFile(file.string(), "new");
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(Save, NonAsciiNameIsTheFileOfThatName) {
    const std::string name = "Konten \xC3\xA4\xE2\x82\xAC.csv"; // Konten ä€.csv
    // u8path reads the name as UTF-8, while string() converts it to the narrow encoding of the
    // process, which must be able to hold both characters.
    SaveTextFile((dir_ / fs::u8path(name)).string(), "x");
    EXPECT_EQ(ReadFile(dir_ / fs::u8path(name)), "x");
}

TEST_F(Save, ReadOnlyFileAndFolderAreRefusedAndKept) {
    const fs::path file = dir_ / "kept.txt";
    std::ofstream(file, std::ios::binary) << "old";
    // On Windows, taking away the write permission sets the file's read-only attribute.
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_THROW(SaveTextFile(file.string(), "new"), EFCreateError);
    EXPECT_EQ(ReadFile(file), "old");
    EXPECT_THROW(SaveTextFile(dir_.string(), "new"), EFCreateError);
    // A missing parent folder is an error too; the save does not create it.
    EXPECT_THROW(SaveTextFile((dir_ / "missing" / "a.txt").string(), "new"), EFCreateError);
    // EXPECT_THROW cannot look at the message, so the refused save is repeated to compare its
    // text, which must carry the path as passed in.
    try {
        SaveTextFile(file.string(), "new");
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + file.string());
    }
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST(ComputerName, IsTheSystemsName) {
    const std::string name = QueryComputerName();
    EXPECT_FALSE(name.empty());
    EXPECT_LE(name.size(), 63u);
}

TEST(LocalClock, KnowsTheYearAndAWholeMinuteOffset) {
    const struct {
        std::int64_t seconds;
        // Each moment lies at least a day from a year's end, so no offset of up to 14 hours
        // changes the year: 2 January 2000 00:00 UTC is still 1 January 10:00 at -14 hours.
        int year;
    } cases[] = {{1709985600, 2024}, {946684800 + 86400, 2000}, {0 + 86400 * 180, 1970}};
    for (const auto& c : cases) {
        const TLocalTime local = LocalTimeAt(c.seconds);
        EXPECT_TRUE(local.Known) << c.seconds;
        EXPECT_EQ(local.Year, c.year) << c.seconds;
        EXPECT_EQ(local.UtcOffsetSeconds % 60, 0) << c.seconds;
        // Offsets west of UTC are negative, so the size is compared without its sign.
        EXPECT_LE(local.UtcOffsetSeconds < 0 ? -local.UtcOffsetSeconds : local.UtcOffsetSeconds,
                  14 * 3600);
    }
    // Before 1601 and past year 30827 Windows has no time.
    EXPECT_FALSE(LocalTimeAt(-12000000000).Known);
    // Counted from 1970, the two values fall near the years 1589 and 33658, one on each side of
    // the range.
    EXPECT_FALSE(LocalTimeAt(1000000000000).Known);
}

TEST(LocaleItems, NamesAndPatternsOfTheUsersLocale) {
    const TLocaleItems items = ReadLocaleItems();
    EXPECT_NE(items.DateFormat.find('%'), std::string::npos) << items.DateFormat;
    // The patterns use strftime's notation, where %M is the minute.
    EXPECT_NE(items.TimeFormat.find("%M"), std::string::npos) << items.TimeFormat;
    EXPECT_FALSE(items.Radix.empty());
    for (const std::string& name : items.LongMonthNames)
        EXPECT_FALSE(name.empty());
    for (const std::string& name : items.ShortDayNames)
        EXPECT_FALSE(name.empty());
    // Derived as everywhere: a date comes out whole.
    const TRegionalFormats formats = FormatsFromLocaleItems(items);
    EXPECT_FALSE(formats.ShortDateFormat.empty());
}

TEST(SystemErrorText, WindowsCodesHaveTheirTextOnOneLine) {
    for (const int code : {5, 2, 1332, 2221}) {
        const std::string text = CLibraryErrorText(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_EQ(text.find('\n'), std::string::npos) << code;
        EXPECT_NE(text.back(), ' ') << code;
    }
    // A code without a text gives an empty string, not a substitute message.
    EXPECT_EQ(CLibraryErrorText(0x7FFFFFF0), "");
}

} // namespace
} // namespace quendry
