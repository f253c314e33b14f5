#include "accounts/nss/AccountFile.h"
#include "tests/common/LoginFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quendry {
namespace {

using testing::TScratchDir;
using ::testing::UnorderedElementsAre;
using testing::WriteFile;

TEST(AccountFileTest, ReadsTheNamesOfWellFormedLines) {
    TScratchDir dir;
    const std::string longName(300, 'g');
    const std::string longRest(3 * 1024 * 1024, 'm'); // one line far longer than any buffer
    // Skipped are comments, the "+" and "-" entries of NIS, lines without a colon and lines with
    // an empty name; the good lines around them must still be found.
    WriteFile(dir.File("group"), "root:x:0:\n"
                                 "# a comment:x:1:\n"
                                 "+nis:::\n"
                                 "-gone:::\n"
                                 "no colon on this line\n"
                                 ":x:5:empty name\n"
                                 "\n"
                                 "dev team:x:60:alice,john smith\n" +
                                     longName + ":x:70:" + longRest +
                                     "\n"
                                     "caf\xe9:x:80:\n"
                                     "last:x:90:bob"); // no newline at the end
    // The byte 0xe9 is not valid UTF-8 here and has to come back unchanged.
    EXPECT_THAT(ReadAccountFileNames(dir.File("group")),
                UnorderedElementsAre("root", "dev team", longName, "caf\xe9", "last"));
}

TEST(AccountFileTest, SkipsAnAbsurdlyLongNameAndGoesOn) {
    TScratchDir dir;
    // The rest of the overlong line must be passed over up to its end, or its tail could be taken
    // for a name.
    WriteFile(dir.File("group"), std::string(200 * 1024, 'x') + ":x:1:\nnext:x:2:\n");
    EXPECT_THAT(ReadAccountFileNames(dir.File("group")), UnorderedElementsAre("next"));
}

TEST(AccountFileTest, MissingEmptyOrNonRegularFilesDefineNothing) {
    TScratchDir dir;
    WriteFile(dir.File("empty"), "");
    EXPECT_TRUE(ReadAccountFileNames(dir.File("missing")).empty());
    EXPECT_TRUE(ReadAccountFileNames(dir.File("empty")).empty());
    EXPECT_TRUE(ReadAccountFileNames(dir.File("")).empty());
    // The device exists and can be opened, but gives the same empty result as a missing file.
    EXPECT_TRUE(ReadAccountFileNames("/dev/null").empty());
}

} // namespace
} // namespace quendry
