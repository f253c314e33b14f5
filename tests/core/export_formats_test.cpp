// The export's CSV and JSON pieces, and the names --sort takes.

#include "accounts/table/AccountColumns.h"
#include "support/ExportFormats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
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
    // A comma, a quote, CR or LF in a field puts quotes around it; blanks and letters beyond ASCII
    // do not. The text say "hi" becomes "say ""hi""", and an empty field list still gives the
    // CRLF.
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

// Each broken byte gives its own U+FFFD, written EF BF BD, so the cut-off E2 82 gives two. Only
// the last field is quoted, for the quote it holds.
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
    // Strings holding a NUL need the constructor with a length, as the one taking only a pointer
    // stops at the first zero byte. DEL, 0x7f, stays as it is: JSON demands escapes only below
    // 0x20 and for the quote and the backslash.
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

TEST(JsonString, EachByteThatNeedsCareIsFoundWhereverItStands) {
    // Plain text of every length up to past two words, with one byte that needs care at
    // every place in it: the escape comes exactly there, the rest as it stands.
    struct Care {
        std::string Byte;
        std::string Written;
    };
    const Care cares[] = {
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\n", "\\n"},
        {std::string(1, '\0'), "\\u0000"},
        {"\x1f", "\\u001f"},
        {"\xc3\xa9", "\xc3\xa9"}, // a character past ASCII, kept
        {"\xff", "\xEF\xBF\xBD"}, // a stray byte, replaced
    };
    for (std::size_t length = 0; length <= 20; ++length) {
        const std::string plain(length, 'a');
        EXPECT_EQ(Json(plain), "\"" + plain + "\"");
        // Plain bytes on both sides of what the scan looks for.
        EXPECT_EQ(Json(std::string(length, '!') + "#[]~\x7f"),
                  "\"" + std::string(length, '!') + "#[]~\x7f\"");
        for (std::size_t at = 0; at < length; ++at)
            for (const Care& care : cares) {
                const std::string text = plain.substr(0, at) + care.Byte + plain.substr(at);
                EXPECT_EQ(Json(text),
                          "\"" + plain.substr(0, at) + care.Written + plain.substr(at) + "\"")
                    << length << " " << at << " " << testing::PrintToString(care.Byte);
            }
    }
}

// An RFC 4180 reader for one record: quoted fields may hold anything, doubled quotes are
// one quote. Empty when the text is not one well-formed record ending in CRLF.
std::vector<std::string> ReadCsvRecord(std::string_view text) {
    // Each pass of the loop reads one field and leaves at just behind it; at never exceeds
    // text.size(), so the substr below cannot throw.
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (;;) {
        std::string field;
        if (at < text.size() && text[at] == '"') {
            for (++at;; ++at) {
                if (at >= text.size())
                    return {};
                if (text[at] == '"') {
                    // Of a doubled quote the first is skipped and the second appended, so "a""b"
                    // reads as a"b. A single quote closes the field.
                    if (at + 1 < text.size() && text[at + 1] == '"')
                        ++at;
                    else
                        break;
                }
                field += text[at];
            }
            ++at;
        } else {
            while (at < text.size() && text[at] != ',' && text[at] != '\r' && text[at] != '\n' &&
                   text[at] != '"')
                field += text[at++];
        }
        fields.push_back(field);
        // The whole rest must be the CRLF, so a line break that got out of its field, with text
        // after it, gives an empty result.
        if (text.substr(at) == "\r\n")
            return fields;
        if (at >= text.size() || text[at] != ',')
            return {};
        ++at;
    }
}

// A JSON string's value, for strings as AppendJsonString writes them; "\u" escapes below
// 0x80 only. Empty with ok false when the text is not one.
std::string ReadJsonString(std::string_view json, bool& ok) {
    // Set first so that each early return reports failure; the empty string returned there is also
    // the proper value of "", and only ok tells the two apart.
    ok = false;
    if (json.size() < 2 || json.front() != '"' || json.back() != '"')
        return {};
    std::string text;
    for (std::size_t at = 1; at + 1 < json.size(); ++at) {
        const char c = json[at];
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // pass for control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == '"')
            return {};
        if (c != '\\') {
            text += c;
            continue;
        }
        // The escaped character must stand before the closing quote: in "\" at becomes 2 of size
        // 3, and the text is refused.
        if (++at + 1 >= json.size())
            return {};
        switch (json[at]) {
        case '"':
        case '\\':
        case '/':
            text += json[at];
            break;
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        case 't':
            text += '\t';
            break;
        case 'u': {
            // With at on the u, the four digits lie from at + 1 to at + 4, and the closing quote
            // can stand at at + 5 at the earliest.
            if (at + 5 >= json.size())
                return {};
            const unsigned long code = std::stoul(std::string(json.substr(at + 1, 4)), nullptr, 16);
            // One char is appended below, which is a whole UTF-8 character only under 0x80.
            if (code >= 0x80)
                return {};
            text += static_cast<char>(code);
            at += 4;
            break;
        }
        default:
            return {};
        }
    }
    ok = true;
    return text;
}

// Directory texts hold any byte; the CSV and JSON give each back exactly.
TEST(CsvAndJson, ControlCharactersRoundTripExactly) {
    const std::string cases[] = {
        "first\r\nmallory;HOST;S-1-5-21-7-500;SidTypeUser;;;;;forged",
        "lf\nonly",
        "cr\ronly",
        "tab\there",
        std::string("nul\0end", 7),
        "\x1b[31mred\x1b[0m",
        "del\x7f",
        std::string("\x01\x02\x1f\0", 4),
        "\"quoted\", with comma\r\n\"",
        "\r\n",
        "",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        // The neighbours show a leak: a comma or line break not kept inside quotes would change
        // the number of fields or make the record unreadable.
        const std::vector<std::string> fields{"before", text, "after"};
        EXPECT_EQ(ReadCsvRecord(Csv(fields)), fields) << Csv(fields);
        const std::string json = Json(text);
        bool ok = false;
        EXPECT_EQ(ReadJsonString(json, ok), text);
        EXPECT_TRUE(ok) << json;
    }
}

// The values reach past signed 32 bits, 4294967295 being 2^32 - 1, and before 1970, where -1 is
// the last second of 1969.
TEST(IsoUtcText, SecondsSince1970InUtc) {
    EXPECT_EQ(IsoUtcText(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(IsoUtcText(1710000000), "2024-03-09T16:00:00Z");
    EXPECT_EQ(IsoUtcText(1709985600), "2024-03-09T12:00:00Z");
    EXPECT_EQ(IsoUtcText(1041379198), "2002-12-31T23:59:58Z");
    EXPECT_EQ(IsoUtcText(4294967295LL), "2106-02-07T06:28:15Z");
    EXPECT_EQ(IsoUtcText(-1), "1969-12-31T23:59:59Z");
}

TEST(IsoUtcText, EveryDayOfTheFourDigitYearsAndTheYearsAround) {
    // The civil date written by hand against the standard library's calendar (at a second
    // that moves through the day): every 13th day from year 0 to 9999, and every day of
    // 1900 to 2100.
    using namespace std::chrono;
    const auto dayOf = [](year_month_day date) {
        return std::int64_t{sys_days{date}.time_since_epoch().count()};
    };
    const std::int64_t first = dayOf(year{0} / January / 1);
    const std::int64_t last = dayOf(year{9999} / December / 31);
    const std::int64_t daily = dayOf(year{1900} / January / 1);
    const std::int64_t dailyEnd = dayOf(year{2100} / December / 31);
    for (std::int64_t day = first; day <= last; day += day >= daily && day < dailyEnd ? 1 : 13) {
        const std::int64_t second = (day * 7919) % 86400;
        const std::int64_t instant = day * 86400 + (second < 0 ? second + 86400 : second);
        const sys_seconds at{seconds(instant)};
        const year_month_day date{floor<days>(at)};
        const hh_mm_ss time{at - floor<days>(at)};
        char expected[32];
        std::snprintf(expected, sizeof expected, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                      static_cast<int>(time.minutes().count()),
                      static_cast<int>(time.seconds().count()));
        ASSERT_EQ(IsoUtcText(instant), expected) << instant;
    }
    // The first and last seconds of those years, and past them.
    EXPECT_EQ(IsoUtcText(-62167219200), "0000-01-01T00:00:00Z");
    EXPECT_EQ(IsoUtcText(253402300799), "9999-12-31T23:59:59Z");
    EXPECT_EQ(IsoUtcText(253402300800), "10000-01-01T00:00:00Z");
    EXPECT_EQ(IsoUtcText(-62167219201), "-001-12-31T23:59:59Z");
    EXPECT_EQ(IsoUtcText(951782400), "2000-02-29T00:00:00Z");
}

TEST(IsoUtcText, TheJsonStringIsTheTextInQuotes) {
    for (const std::int64_t instant : {std::int64_t{0}, std::int64_t{1710000000}, std::int64_t{-1},
                                       std::int64_t{253402300800}}) {
        std::string out = "x";
        AppendIsoUtcJson(out, instant);
        EXPECT_EQ(out, "x\"" + IsoUtcText(instant) + "\"");
    }
}

TEST(AppendDecimal, DigitsWithASignForNegativeNumbers) {
    const std::pair<std::int64_t, std::string_view> cases[] = {
        {0, "0"},
        {7, "7"},
        {-7, "-7"},
        {4294967295LL, "4294967295"},
        {INT64_MAX, "9223372036854775807"},
        {INT64_MIN, "-9223372036854775808"},
    };
    for (const auto& [value, text] : cases) {
        std::string out = "n=";
        AppendDecimal(out, value);
        EXPECT_EQ(out, "n=" + std::string(text));
    }
}

TEST(FindAccountColumn, CaptionsInAnyCaseAndIndexesFromOne) {
    EXPECT_EQ(FindAccountColumn("Name"), NameColumn);
    EXPECT_EQ(FindAccountColumn("last logon"), LastLogonColumn);
    EXPECT_EQ(FindAccountColumn("LOGON COUNT"), LogonCountColumn);
    EXPECT_EQ(FindAccountColumn("sid type"), SidTypeColumn);
    EXPECT_EQ(FindAccountColumn("1"), NameColumn);
    EXPECT_EQ(FindAccountColumn("9"), CommentColumn);
    EXPECT_EQ(FindAccountColumn("10"), StatusColumn);
    EXPECT_EQ(FindAccountColumn("password last set"), PasswordLastSetColumn);
    for (const char* bad : {"", "0", "Names", "Nam", "Last  Logon", " Name", "#"})
        EXPECT_EQ(FindAccountColumn(bad), -1) << bad;
    // The range follows the column table.
    EXPECT_EQ(FindAccountColumn(std::to_string(AccountColumnCount - 1)), AccountColumnCount - 1);
    // The count itself is one past the last index. A leading zero, a sign, a trailing blank or a
    // number beyond 32 bits is refused as well.
    for (const std::string& bad :
         {std::to_string(AccountColumnCount), std::string("01"), std::string("+1"),
          std::string("1 "), std::string("99999999999")})
        EXPECT_EQ(FindAccountColumn(bad), -1) << bad;
}

} // namespace
} // namespace quendry
