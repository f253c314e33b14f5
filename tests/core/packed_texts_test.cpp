// Texts kept packed with their common fragments a byte each: every text comes back byte for
// byte, whatever it holds, and the fragments make it smaller; and the window's export rows
// over them, JSON and exact texts, as the export writes them.

#include "accounts/table/AccountExport.h"
#include "accounts/table/HeldExportRows.h"
#include "support/PackedTexts.h"
#include "tests/common/AccountsFixture.h"
#include "tests/common/CannedFormats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quendry {
namespace {

using namespace std::string_literals;

TEST(PackedTexts, GiveBackEveryTextExactly) {
    TPackedTexts packed({",\"name\":", ",\"nameless\":", "\"user\"", "xx", "abcab"});
    const std::vector<std::string> texts{
        "",
        "plain text with no fragment",
        "{\"kind\":\"user\",\"name\":\"a\",\"nameless\":1}",
        ",\"name\":", // a fragment alone
        "ends in a fragment \"user\"",
        ",\"name",   // the start of one, cut short
        ",\"nam\":", // third and last bytes match, the middle does not
        "abcabcab",  // overlapping matches
        "\x01\x02\x1e\x1f\n\t\r"s + "\0"s + "nul and escape bytes",
        "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xff\xfe bytes above 127",
        std::string(300000, 'a') + ",\"name\":" + std::string(5, '\x1f'),
    };
    for (const std::string& text : texts)
        packed.Add(text);
    // More than a block's worth of small texts after them.
    for (int i = 0; i < 20000; ++i)
        packed.Add("{\"kind\":\"user\",\"name\":\"user" + std::to_string(i) + "\"}");
    ASSERT_EQ(packed.Count(), texts.size() + 20000u);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packed.Text(i), texts[i]);
    }
    EXPECT_EQ(packed.Text(texts.size() + 19999), "{\"kind\":\"user\",\"name\":\"user19999\"}");
    std::string appended = "kept ";
    packed.AppendTo(2, appended);
    EXPECT_EQ(appended, "kept " + texts[2]);
}

TEST(PackedTexts, FragmentsTakeAByteEachAndTheLongerOneWins) {
    TPackedTexts packed({",\"name\":", ",\"nameless\":", "no", "\"user\""});
    packed.Add(",\"name\":,\"nameless\":\"user\"");
    // Three fragments, and "no" is too short to be one.
    EXPECT_EQ(packed.PackedBytes(), 3u);
    packed.Add("no");
    EXPECT_EQ(packed.PackedBytes(), 5u);
    packed.Add("\x01");
    EXPECT_EQ(packed.PackedBytes(), 7u) << "a byte below 32 takes an escape";
    packed.Clear();
    EXPECT_EQ(packed.Count(), 0u);
    packed.Add(",\"name\":");
    EXPECT_EQ(packed.Text(0), ",\"name\":") << "the fragments stay after a clear";
}

TEST(PackedTexts, FragmentsPastTheLimitAreLeftOut) {
    std::vector<std::string> fragments;
    for (std::size_t i = 0; i < TPackedTexts::MaxFragments + 5; ++i)
        fragments.push_back("<" + std::to_string(100 + i) + ">");
    TPackedTexts packed(fragments);
    packed.Add(fragments.front() + fragments.back());
    EXPECT_EQ(packed.PackedBytes(), 1u + fragments.back().size());
    EXPECT_EQ(packed.Text(0), fragments.front() + fragments.back());
}

// The export rows the window keeps give back what ExportRowOf made, for hostile texts too.
class TKeepingSink : public IAccountTableSink {
  public:
    void BeginKind(TAccountKind) override {}
    void AddRow(const TListItem& row, const TAccountRowSource& source) override {
        const TExportRow kept = ExportRowOf(row, source);
        Made.push_back(kept);
        Held.Add(kept.Json, kept.ExactTexts.empty() ? nullptr : &kept.ExactTexts, row);
        Rows.Add(row);
    }
    void EndKind(TAccountKind, int) override {}
    std::vector<TExportRow> Made;
    THeldExportRows Held;
    TTableRows Rows;
};

TEST(HeldExportRows, GiveBackEachRowsJsonAndExactTexts) {
    for (const auto& machine : {testing::HostileTextMachine(), testing::ManyUsers(50)}) {
        auto service = std::make_unique<testing::ScriptedAccountService>();
        machine.QueueRefresh(*service);
        TAccounts accounts(std::move(service));
        TKeepingSink sink;
        FillAccountTable(accounts, "HOST", sink, UnitedStatesFormats());
        ASSERT_FALSE(sink.Made.empty());
        ASSERT_EQ(sink.Held.Count(), sink.Made.size());
        std::size_t raw = 0;
        for (std::uint32_t row = 0; row < sink.Made.size(); ++row) {
            SCOPED_TRACE(row);
            std::string json;
            sink.Held.AppendJson(row, sink.Rows, json);
            EXPECT_EQ(json, sink.Made[row].Json);
            raw += json.size();
            const std::vector<std::string>* exact = sink.Held.ExactTexts(row);
            if (sink.Made[row].ExactTexts.empty()) {
                EXPECT_EQ(exact, nullptr);
            } else {
                ASSERT_NE(exact, nullptr);
                EXPECT_EQ(*exact, sink.Made[row].ExactTexts);
            }
        }
        EXPECT_LT(sink.Held.PackedJsonBytes() * 3, raw * 2) << "a third smaller at least";
    }
}

TEST(HeldExportRows, AStringBecomesACellOnlyWhereItIsThatCellsTextExactly) {
    TListItem row;
    row.SubItems = {"bob", "HOST", "S-1-5-21-7-500"};
    row.SubItems.resize(AccountColumnCount - 1);
    row.SubItems[CommentColumn - 1] = "shown comment";
    std::vector<std::string> exact = row.SubItems;
    exact[NameColumn - 1] = "bo\tb";
    const std::vector<std::string> jsons{
        // name and domain are the cells'; the comment is not, the sid is cut short.
        R"({"kind":"user","name":"bob","domain":"HOST","sid":"S-1-5-21-7","comment":"other")",
        // A byte the packing uses itself, a key that is no column's and one twice.
        "{\"kind\":\"user\",\"name\":\"bob\x01\",\"x\":\"bob\",\"name\":\"bob\"}\x01",
        // The exact text is the cell when the row has exact texts.
        R"({"kind":"user","name":"bo\tb","comment":"shown comment"})",
    };
    THeldExportRows held;
    TTableRows rows;
    for (std::size_t i = 0; i < jsons.size(); ++i) {
        held.Add(jsons[i], i == 2 ? &exact : nullptr, row);
        rows.Add(row);
    }
    for (std::uint32_t i = 0; i < jsons.size(); ++i) {
        SCOPED_TRACE(i);
        std::string json = "before ";
        held.AppendJson(i, rows, json);
        EXPECT_EQ(json, "before " + jsons[i]);
    }
    EXPECT_EQ(held.ExactTexts(0), nullptr);
    ASSERT_NE(held.ExactTexts(2), nullptr);
    EXPECT_EQ(*held.ExactTexts(2), exact);
}

TEST(HeldExportRows, AListIsTheCellOnlyWhereTheCellSplitAtItsCommasGivesItExactly) {
    TListItem row;
    row.SubItems.resize(AccountColumnCount - 1);
    std::string& cell = row.SubItems[MembershipColumn - 1];
    struct TCase {
        std::string Cell;
        std::string Json;
    };
    const std::vector<TCase> cases{
        {"a,b,c", R"({"kind":"user","memberships":["a","b","c"],"id":1)"},
        {"", R"({"kind":"user","memberships":[],"id":1)"},
        // An item with a comma of its own, quoted in the cell: not the cell's split.
        {R"("a,b",c)", R"({"kind":"user","memberships":["a,b","c"])"},
        // An item the JSON escapes, and one the cell shows blanked.
        {"q\"uo\\te", R"({"kind":"user","memberships":["q\"uo\\te"])"},
        {"tab here", R"({"kind":"user","memberships":["tab\there"])"},
        // A cell that is the start of the list only, and a list where a string is.
        {"a,b", R"({"kind":"user","memberships":["a","b","c"])"},
        {"a", R"({"kind":"user","memberships":"a","memberships":["a"])"},
        // A column that holds no list.
        {"", R"({"kind":"user","name":["x"],"memberships":[""])"},
    };
    THeldExportRows held;
    TTableRows rows;
    std::vector<std::size_t> sizes;
    for (const TCase& c : cases) {
        cell = c.Cell;
        const std::size_t before = held.PackedJsonBytes();
        held.Add(c.Json, nullptr, row);
        rows.Add(row);
        sizes.push_back(held.PackedJsonBytes() - before);
    }
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        std::string json;
        held.AppendJson(i, rows, json);
        EXPECT_EQ(json, cases[i].Json);
    }
    EXPECT_LT(sizes[0], cases[0].Json.size() - 10) << "the list kept as a reference";
    EXPECT_GE(sizes[2], std::string(R"(["a,b","c"])").size()) << "the list kept as it is";
}

TEST(HeldExportRows, AValueManyRowsRepeatIsKeptOnceAndAColumnOfUniqueValuesStopsBeingLookedUp) {
    TListItem row;
    row.SubItems.resize(AccountColumnCount - 1);
    // Values of every shape, each repeated by many rows: strings with escaped quotes,
    // brackets and the byte the references use, nested arrays and objects, figures.
    const std::vector<std::string> repeated{
        R"([{"id":"missingHome","severity":"low","certain":true,"detail":"Home, \"x\" ]}"}])",
        "\"comment with \x01 byte and \\\" quote\"",
        R"([["a",["b"]],{"c":{}}])",
        "1234567890123",
    };
    THeldExportRows held;
    TTableRows rows;
    std::vector<std::string> jsons;
    std::size_t raw = 0;
    for (int i = 0; i < 6000; ++i) {
        const std::string& value = repeated[static_cast<std::size_t>(i) % repeated.size()];
        // A unique id and comment on every row, and a string cut short at the end.
        std::string json = R"({"kind":"user","findings":)" + value + R"(,"id":)" +
                           std::to_string(1000000000 + i) + R"(,"comment":"unique comment )" +
                           std::to_string(i) + R"(","status":)" + value;
        if (i % 1000 == 999)
            json += R"(,"shell":"not ended \")";
        jsons.push_back(json);
        raw += json.size();
        held.Add(json, nullptr, row);
        rows.Add(row);
    }
    for (std::uint32_t i = 0; i < jsons.size(); ++i) {
        std::string json;
        held.AppendJson(i, rows, json);
        ASSERT_EQ(json, jsons[i]) << "row " << i;
    }
    // Each repeated value costs a few bytes a row; the unique ones are kept whole.
    EXPECT_LT(held.PackedJsonBytes() * 2, raw);
    // The ids and comments were looked up for a while only: 12,000 values otherwise.
    EXPECT_LT(held.RepeatedValues(), 5000u);
    held.Clear();
    EXPECT_EQ(held.PackedJsonBytes(), 0u);
    held.Add(jsons[0], nullptr, row);
    std::string json;
    held.AppendJson(0, rows, json);
    EXPECT_EQ(json, jsons[0]) << "a clear starts the repeated values again";
}

} // namespace
} // namespace quendry
