#include "support/CommaText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CommaCase {
    std::vector<std::string> texts;
    std::string expected;
};

class CommaTextTable : public testing::TestWithParam<CommaCase> {};

TEST_P(CommaTextTable, JoinsAndQuotes) {
    EXPECT_EQ(quendry::CommaText(GetParam().texts), GetParam().expected);
}

TEST_P(CommaTextTable, ReadsBackTheTexts) {
    EXPECT_EQ(quendry::CommaTexts(GetParam().expected), GetParam().texts);
}

// An empty list gives an empty result but one empty text gives two quotes, so the two stay
// distinct. Inside quotes a quote is doubled: the 8 characters of say "hi" become 12. Tests are
// named by index because the texts hold characters a test name may not.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommaTextTable,
    testing::Values(CommaCase{{}, ""}, CommaCase{{""}, "\"\""}, CommaCase{{"", ""}, ","},
                    CommaCase{{"a", ""}, "a,"}, CommaCase{{"Administrators"}, "Administrators"},
                    CommaCase{{"Administrators", "Remote Desktop Users"},
                              "Administrators,\"Remote Desktop Users\""},
                    CommaCase{{"a,b"}, "\"a,b\""}, CommaCase{{"say \"hi\""}, "\"say \"\"hi\"\"\""},
                    CommaCase{{"\""}, "\"\"\"\""}, CommaCase{{"tab\there"}, "\"tab\there\""},
                    CommaCase{{std::string("\x01x")}, "\"\x01x\""},
                    CommaCase{{"x\x1f"}, "\"x\x1f\""},
                    // Code 33 and up, 127 and bytes above (UTF-8 letters) never quote.
                    CommaCase{{"a!b", "x\x7fy"}, "a!b,x\x7fy"},
                    CommaCase{{"J\xc3\xbcrgen", "\xe6\x97\xa5\xe6\x9c\xac"},
                              "J\xc3\xbcrgen,\xe6\x97\xa5\xe6\x9c\xac"},
                    CommaCase{{"NT AUTHORITY\\INTERACTIVE", "HOST\\bob"},
                              "\"NT AUTHORITY\\INTERACTIVE\",HOST\\bob"},
                    CommaCase{{"semi;colon"}, "semi;colon"}),
    [](const testing::TestParamInfo<CommaCase>& info) { return std::to_string(info.index); });

// The length 3 is given because a plain C string would end at the zero byte.
TEST(CommaText, KeepsAnEmbeddedZeroByteUnquoted) {
    // Code 0 is outside 1..32, so it alone does not quote.
    const std::string withZero("a\0b", 3);
    EXPECT_EQ(quendry::CommaText({withZero}), withZero);
}

TEST(CommaText, ReadsAnyBytesAsTexts) {
    using Texts = std::vector<std::string>;
    EXPECT_EQ(quendry::CommaTexts("HOST\\carol,HOST\\say hi"),
              (Texts{"HOST\\carol", "HOST\\say hi"}));
    EXPECT_EQ(quendry::CommaTexts("\"open,ended"), (Texts{"open,ended"}));
    EXPECT_EQ(quendry::CommaTexts("a\"b,\"c\"d"), (Texts{"a\"b", "cd"}));
    EXPECT_EQ(quendry::CommaTexts(",,"), (Texts{"", "", ""}));
}

} // namespace
