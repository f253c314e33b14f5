// The export's CSV and JSON pieces, and the names --sort takes.

#include "accounts/AccountColumns.h"
#include "support/ExportFormats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quendry {
namespace {

std::string Csv(const std::vector<std::string>& fields) {
    std::string out;
    AppendCsvLine(out, fields);
    return out;
}

std::string Json(std::string_view text) {
    std::string out;
    AppendJsonString(out, text);
    return out;
}

TEST(CsvLine, QuotesOnlyFieldsThatNeedItAndDoublesTheirQuotes) {
    struct Case {
        std::vector<std::string> Fields;
        std::string Line;
    };
    const Case cases[] = {
        {{}, "\r\n"},
        {{"a", "", "b c"}, "a,,b c\r\n"},
        {{"a;b"}, "a;b\r\n"}, // a semicolon is no separator here
        {{"a,b"}, "\"a,b\"\r\n"},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\"\r\n"},
        {{"\""}, "\"\"\"\"\r\n"},
        {{"two\nlines", "cr\rlf"}, "\"two\nlines\",\"cr\rlf\"\r\n"},
        {{"; , \" \r\n"}, "\"; , \"\" \r\n\"\r\n"},
        {{"Ærø", "日本"}, "Ærø,日本\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Csv(c.Fields), c.Line) << testing::PrintToString(c.Fields);
}

TEST(CsvLine, InvalidBytesBecomeReplacementCharacters) {
    // A Latin-1 "é", a stray continuation byte, a cut-off sequence before a quote.
    EXPECT_EQ(Csv({"caf\xe9", "\x80x", "\xe2\x82\"q"}),
              "caf\xEF\xBF\xBD,\xEF\xBF\xBDx,\"\xEF\xBF\xBD\xEF\xBF\xBD\"\"q\"\r\n");
}

TEST(JsonString, EscapesWhatJsonForbidsAndKeepsTheRest) {
    struct Case {
        std::string Text;
        std::string Json;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\r\t", "\"\\n\\r\\t\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {std::string("nul\0end", 7), "\"nul\\u0000end\""},
        {"HOST\\say hi", "\"HOST\\\\say hi\""},
        {"Ærø 日本 \xF0\x9F\x98\x80", "\"Ærø 日本 \xF0\x9F\x98\x80\""},
        {"\xff\xfe\xc3(inv", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD(inv\""},
        {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // a surrogate
    };
    for (const Case& c : cases)
        EXPECT_EQ(Json(c.Text), c.Json) << testing::PrintToString(c.Text);
}

TEST(IsoUtcText, SecondsSince1970InUtc) {
    EXPECT_EQ(IsoUtcText(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(IsoUtcText(1710000000), "2024-03-09T16:00:00Z");
    EXPECT_EQ(IsoUtcText(1709985600), "2024-03-09T12:00:00Z");
    EXPECT_EQ(IsoUtcText(1041379198), "2002-12-31T23:59:58Z");
    EXPECT_EQ(IsoUtcText(4294967295LL), "2106-02-07T06:28:15Z");
    EXPECT_EQ(IsoUtcText(-1), "1969-12-31T23:59:59Z");
}

TEST(FindAccountColumn, CaptionsInAnyCaseAndIndexesOneToNine) {
    EXPECT_EQ(FindAccountColumn("Name"), NameColumn);
    EXPECT_EQ(FindAccountColumn("last logon"), LastLogonColumn);
    EXPECT_EQ(FindAccountColumn("LOGON COUNT"), LogonCountColumn);
    EXPECT_EQ(FindAccountColumn("sid type"), SidTypeColumn);
    EXPECT_EQ(FindAccountColumn("1"), NameColumn);
    EXPECT_EQ(FindAccountColumn("9"), CommentColumn);
    for (const char* bad : {"", "0", "10", "Names", "Nam", "Last  Logon", " Name", "#"})
        EXPECT_EQ(FindAccountColumn(bad), -1) << bad;
}

} // namespace
} // namespace quendry
