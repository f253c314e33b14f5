// Earlier exports read back and compared with today's accounts: the reader over hand-made and
// hostile files, the change words over two hand-made exports, and the export's compared,
// ndjson and HTML forms over a scripted directory.

#include "accounts/table/AccountExport.h"
#include "accounts/table/Compare.h"
#include "accounts/table/ExportReader.h"
#include "accounts/table/HtmlReport.h"
#include "accounts/table/RefreshWorker.h"
#include "support/ExportFormats.h"
#include "tests/common/AccountsFixture.h"
#include "tests/common/CannedFormats.h"
#include "tests/fakes/SlowScriptedService.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quendry {
namespace {

// Two listings of one host a week apart. Every change word has its account: see the table
// in ChangeWordsOverTwoHandMadeExports.
const char* const OldExport = R"([
{"kind":"user","name":"alice","sid":"S-1-5-21-9-1001","memberships":["staff"],"status":[],"privileged":[],"passwordLastSet":"2024-01-01T00:00:00Z","lastLogon":"2024-03-01T08:00:00Z","host":"qhost","collectedAt":"2024-03-02T00:00:00Z"},
{"kind":"user","name":"bob","sid":"S-1-5-21-9-1002","memberships":["staff","sudo"],"status":["disabled"],"privileged":["sudo"],"passwordLastSet":null,"lastLogon":null,"host":"qhost","collectedAt":"2024-03-02T00:00:00Z"},
{"kind":"user","name":"carol","sid":"S-1-5-21-9-1003","memberships":[],"status":[],"host":"qhost","collectedAt":"2024-03-02T00:00:00Z"},
{"kind":"user","name":"dave","sid":"S-1-5-21-9-1004","memberships":["ops"],"findings":[{"id":"neverLoggedOn","severity":"low","certain":true,"detail":""}],"host":"qhost","collectedAt":"2024-03-02T00:00:00Z"},
{"kind":"user","name":"erin","sid":"S-1-5-21-9-1005","memberships":["ops"],"host":"qhost","collectedAt":"2024-03-02T00:00:00Z"},
{"kind":"user","name":"frank","sid":"S-1-5-21-9-1006","memberships":[],"host":"qhost","collectedAt":"2024-03-02T00:00:00Z"},
{"kind":"user","name":"gus","memberships":[],"lastLogon":"2024-01-01T00:00:00Z","host":"qhost","collectedAt":"2024-03-02T00:00:00Z"},
{"kind":"localGroup","name":"staff","sid":"S-1-5-21-9-2001","memberships":["qhost\\alice","qhost\\bob"],"host":"qhost","collectedAt":"2024-03-02T00:00:00Z"},
{"kind":"localGroup","name":"ops","sid":"S-1-5-21-9-2002","memberships":["qhost\\dave","qhost\\erin"],"host":"qhost","collectedAt":"2024-03-02T00:00:00Z"},
{"kind":"localGroup","name":"sudo","sid":"S-1-5-21-9-2003","memberships":["qhost\\bob"],"host":"qhost","collectedAt":"2024-03-02T00:00:00Z"}
]
)";

// The same host a week later, as ndjson lines.
const char* const NewExport =
    R"({"kind":"user","name":"alice","sid":"S-1-5-21-9-1001","memberships":["staff","sudo"],"status":["disabled"],"privileged":["sudo"],"passwordLastSet":"2024-03-05T10:00:00Z","lastLogon":"2024-03-08T09:30:00Z","host":"qhost","collectedAt":"2024-03-09T00:00:00Z"}
{"kind":"user","name":"robert","sid":"S-1-5-21-9-1002","memberships":["staff"],"status":[],"privileged":[],"passwordLastSet":null,"lastLogon":null,"host":"qhost","collectedAt":"2024-03-09T00:00:00Z"}
{"kind":"user","name":"carol","sid":"S-1-5-21-9-1103","memberships":[],"host":"qhost","collectedAt":"2024-03-09T00:00:00Z"}
{"kind":"user","name":"dave","sid":"S-1-5-21-9-1004","memberships":[],"findings":[{"id":"passwordNeverSet","severity":"high","certain":true,"detail":""}],"host":"qhost","collectedAt":"2024-03-09T00:00:00Z"}
{"kind":"user","name":"frank","sid":"S-1-5-21-9-1006","memberships":[],"host":"qhost","collectedAt":"2024-03-09T00:00:00Z"}
{"kind":"user","name":"gus","memberships":[],"lastLogon":"2024-03-03T00:00:00Z","host":"qhost","collectedAt":"2024-03-09T00:00:00Z"}
{"kind":"user","name":"hank","sid":"S-1-5-21-9-1008","memberships":[],"host":"qhost","collectedAt":"2024-03-09T00:00:00Z"}
{"kind":"localGroup","name":"staff","sid":"S-1-5-21-9-2001","memberships":["qhost\\alice","qhost\\robert"],"host":"qhost","collectedAt":"2024-03-09T00:00:00Z"}
{"kind":"localGroup","name":"sudo","sid":"S-1-5-21-9-2003","memberships":["qhost\\alice"],"host":"qhost","collectedAt":"2024-03-09T00:00:00Z"}
)";

// Each account's changes as "id detail" texts, the removed ones after the others.
std::map<std::string, std::vector<std::string>> Changes(const char* oldText, const char* nowText) {
    std::string error;
    TAccountComparison comparison(
        PickListing(ReadAccountExport(oldText), "qhost", "", false, error));
    EXPECT_EQ(error, "");
    const TAccountExportFile now =
        PickListing(ReadAccountExport(nowText), "qhost", "", false, error);
    EXPECT_EQ(error, "");
    std::map<std::string, std::vector<std::string>> result;
    comparison.Begin();
    TChanges changes;
    const auto put = [&](const TExportedAccount& account, const TChanges& list) {
        std::vector<std::string>& texts =
            result[(account.Kind == TAccountKind::User ? "" : "group ") +
                   std::string(account.Name)];
        for (const TChange& change : list)
            texts.push_back(std::string(ChangeWord(change.Id)) +
                            (change.Detail.empty() ? "" : " " + change.Detail));
    };
    for (const TExportedAccount& account : now.Accounts) {
        comparison.Compare(ViewOf(account), changes);
        put(account, changes);
    }
    for (const TExportedAccount* gone : comparison.Unmatched())
        put(*gone, {{TChangeId::Removed, {}}});
    return result;
}

TEST(ExportComparison, ChangeWordsOverTwoHandMadeExports) {
    using V = std::vector<std::string>;
    const std::map<std::string, V> expected = {
        {"alice",
         {"privilegeGained sudo", "disabled", "passwordSet 2024-03-05T10:00:00Z",
          "loggedOnSince 2024-03-08T09:30:00Z", "membershipsAdded sudo"}},
        // Same SID, another name; enabled again and out of sudo.
        {"robert",
         {"renamed from bob", "privilegeLost sudo", "enabled", "membershipsRemoved sudo"}},
        // The name came back with a new SID: the old account was deleted.
        {"carol", {"nameReused was S-1-5-21-9-1003"}},
        {"dave",
         {"membershipsRemoved ops", "findingNew passwordNeverSet", "findingGone neverLoggedOn"}},
        {"frank", {}},
        // No SID in either: matched by name.
        {"gus", {"loggedOnSince 2024-03-03T00:00:00Z"}},
        {"hank", {"added"}},
        {"erin", {"removed"}},
        {"group staff", {"membersAdded qhost\\robert", "membersRemoved qhost\\bob"}},
        {"group sudo", {"membersAdded qhost\\alice", "membersRemoved qhost\\bob"}},
        // A removed group: a row of its own; its members lost it (dave above).
        {"group ops", {"removed"}},
    };
    EXPECT_EQ(Changes(OldExport, NewExport), expected);
}

TEST(ExportComparison, AnExportComparedWithItselfHasNoChange) {
    for (const auto& [name, changes] : Changes(OldExport, OldExport))
        EXPECT_TRUE(changes.empty()) << name << ": " << changes.front();
}

// What either side does not know is no change: a status, privileges, logon or memberships
// left out of one file, and findings where a listing carries none.
TEST(ExportComparison, UnknownOnEitherSideIsNoChange) {
    const char* const known =
        R"([{"kind":"user","name":"a","sid":"S-1-5-21-9-1","memberships":["x"],"status":["disabled"],"privileged":["sudo"],"lastLogon":"2024-01-01T00:00:00Z","passwordLastSet":"2024-01-01T00:00:00Z","findings":[{"id":"r","severity":"low","certain":false,"detail":""}],"host":"qhost"}])";
    const char* const unknown =
        R"([{"kind":"user","name":"a","sid":"S-1-5-21-9-1","host":"qhost"}])";
    EXPECT_EQ(Changes(known, unknown)["a"], std::vector<std::string>{});
    EXPECT_EQ(Changes(unknown, known)["a"], std::vector<std::string>{});
}

// Linux lets two names share a uid, so a SID may stand for two accounts: each is matched
// with its own name first.
TEST(ExportComparison, TwoNamesOfOneSidEachMatchTheirOwn) {
    const char* const both =
        R"([{"kind":"user","name":"root","sid":"S-1-22-1-0","memberships":[],"host":"qhost"},
            {"kind":"user","name":"toor","sid":"S-1-22-1-0","memberships":["wheel"],"host":"qhost"}])";
    const char* const swapped =
        R"([{"kind":"user","name":"toor","sid":"S-1-22-1-0","memberships":["wheel"],"host":"qhost"},
            {"kind":"user","name":"root","sid":"S-1-22-1-0","memberships":[],"host":"qhost"}])";
    const auto changes = Changes(both, swapped);
    EXPECT_EQ(changes.at("root"), std::vector<std::string>{});
    EXPECT_EQ(changes.at("toor"), std::vector<std::string>{});
}

// The matching's index grows past the room it was given and finds each text it holds.
TEST(ExportComparison, TextIndexFindsEveryTextItHolds) {
    TTextIndex index;
    std::vector<std::string> texts;
    for (int i = 0; i < 5000; ++i)
        texts.push_back("S-1-5-21-" + std::to_string(i * 7919));
    for (std::size_t i = 0; i < texts.size(); ++i) {
        bool added = false;
        EXPECT_EQ(index.FindOrAdd(texts[i], static_cast<std::uint32_t>(i), added), i);
        EXPECT_TRUE(added);
    }
    bool added = true;
    EXPECT_EQ(index.FindOrAdd(texts[42], 9999, added), 42u);
    EXPECT_FALSE(added);
    for (std::size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(index.Find(texts[i]), i) << texts[i];
    EXPECT_EQ(index.Find("S-1-5-21-1"), TTextIndex::None);
    EXPECT_EQ(index.Find(""), TTextIndex::None);
    EXPECT_EQ(TTextIndex().Find("x"), TTextIndex::None);
}

TEST(ExportReader, ReadsEveryKeyOfAnExport) {
    const TExportedAccounts read = ReadAccountExport(
        R"([{"kind":"user","name":"ann","domain":"HOST","sid":"S-1-5-21-1-500","sidType":"SidTypeUser","lastLogon":"2024-03-09T12:00:00Z","logonCount":4294967295,"memberships":["a","b"],"fullName":"Ann A","comment":"c","status":["lockedOut","noLogonShell"],"passwordLastSet":null,"accountExpires":null,"privileged":["uid 0","Domain Admins"],"findings":[{"id":"f","severity":"high","certain":true,"detail":"d"}],"later":{"nested":[1,{"x":null}]},"host":"HOST","collectedAt":"2024-03-09T12:00:00Z"},
            {"kind":"globalGroup","name":"g","sid":"S-1-5-21-1-512","sidType":"SidTypeGroup","comment":"gc","memberships":["ann"],"changes":[{"id":"removed","detail":""}]}])");
    const std::vector<TExportedAccount>& accounts = read.Accounts;
    ASSERT_EQ(accounts.size(), 2u);
    const TExportedAccount& ann = accounts[0];
    EXPECT_EQ(ann.Name, "ann");
    EXPECT_EQ(ann.Domain, "HOST");
    EXPECT_EQ(ann.SIDType, 1u);
    EXPECT_EQ(ann.LastLogon, 1709985600);
    EXPECT_EQ(ann.NumLogons, 4294967295u);
    EXPECT_EQ(ann.FullName, "Ann A");
    EXPECT_EQ(ann.Audit.Status, StatusLockedOut | StatusNoLogonShell);
    EXPECT_EQ(ann.Audit.Privileged, PrivilegeUid0 | PrivilegeDomainAdmins);
    EXPECT_EQ(ann.Audit.PasswordLastSet, 0);
    EXPECT_EQ(ann.Audit.AccountExpires, TAccountAudit::Never);
    EXPECT_EQ(ann.Audit.Known, 0x0F);
    EXPECT_EQ(TStringList(ann.Memberships().begin(), ann.Memberships().end()),
              (TStringList{"a", "b"}));
    ASSERT_EQ(ann.Findings().size(), 1u);
    EXPECT_EQ(ann.Findings()[0].Id, "f");
    EXPECT_EQ(ann.Findings()[0].Severity, "high");
    EXPECT_TRUE(ann.Findings()[0].Certain);
    EXPECT_EQ(ann.Findings()[0].Detail, "d");
    EXPECT_EQ(ann.CollectedAt, "2024-03-09T12:00:00Z");
    EXPECT_FALSE(ann.Removed);
    const TExportedAccount& g = accounts[1];
    EXPECT_EQ(g.Kind, TAccountKind::GlobalGroup);
    EXPECT_EQ(g.Name, "g");
    EXPECT_EQ(g.Comment, "gc");
    EXPECT_EQ(g.SIDType, 2u);
    EXPECT_EQ(TStringList(g.Memberships().begin(), g.Memberships().end()), TStringList{"ann"});
    EXPECT_TRUE(g.Removed);
    EXPECT_FALSE(g.FindingsKnown);
}

// A file from elsewhere: one line that says what and where, never a crash or a hang.
TEST(ExportReader, DamagedAndForeignFilesAreRefusedWithOneLine) {
    const std::string longName(MaxExportTextBytes + 1, 'a');
    const struct {
        std::string Text;
        std::string Says;
    } cases[] = {
        {"", "is empty"},
        {"  \n", "is empty"},
        {"name;domain\r\n", "not JSON"},
        {"{\"a\":1}", "line 1 has no \"kind\""},
        {"[1]", "account 1 is not an object"},
        {"[[]]", "account 1 is not an object"},
        {"\"text\"", "not JSON"},
        {"[{\"kind\":\"user\"}]", "account 1 has no \"name\""},
        {"[{\"kind\":\"robot\",\"name\":\"r\"}]", "unknown \"kind\""},
        {"[{\"kind\":\"user\",\"name\":7}]", "\"name\" has a value of the wrong type"},
        {"[{\"kind\":\"user\",\"name\":\"a\",\"lastLogon\":\"yesterday\"}]",
         "\"lastLogon\" is not a time"},
        {"[{\"kind\":\"user\",\"name\":\"a\",\"lastLogon\":\"2024-02-30T00:00:00Z\"}]",
         "is not a time"},
        {"[{\"kind\":\"user\",\"name\":\"a\",\"logonCount\":-1}]", "not a count"},
        {"[{\"kind\":\"user\",\"name\":\"a\",\"logonCount\":4294967296}]", "not a count"},
        {"[{\"kind\":\"user\",\"name\":\"a\",\"logonCount\":1.5}]", "not a count"},
        {"[{\"kind\":\"user\",\"name\":\"a\",\"memberships\":\"x\"}]",
         "\"memberships\" has a value"},
        {"[{\"kind\":\"user\",\"name\":\"a\",\"memberships\":[1]}]",
         "\"memberships\" holds a value"},
        {"[{\"kind\":\"user\",\"name\":\"a\",\"memberships\":[[\"x\"]]}]", "\"memberships\" holds"},
        {"[{\"kind\":\"user\",\"name\":\"a\",\"findings\":[{\"severity\":\"x\"}]}]",
         "without \"id\""},
        {"[{\"kind\":\"user\",\"name\":\"a\",\"findings\":[{\"id\":\"x\",\"certain\":\"yes\"}]}]",
         "\"findings\" holds"},
        {"[{\"kind\":\"user\",\"name\":\"a\",\"name\":\"b\"}]", "the key \"name\" twice"},
        {"[{\"kind\":\"user\",\"name\":\"a\xff\"}]", "is not valid JSON at byte"},
        {"[{\"kind\":\"user\",\"name\":\"a\"}", "is not valid JSON"},
        {"[{\"kind\":\"user\",\"name\":\"a\"}] trailing", "is not valid JSON"},
        {"{\"kind\":\"user\",\"name\":\"a\"}\n{\"kind\":\"user\",\"name\":", "line 2, byte"},
        {"{\"kind\":\"user\",\"name\":\"a\"}\n[1]", "line 2 is not an object"},
        {"[{\"kind\":\"user\",\"name\":\"" + longName + "\"}]", "a text longer than"},
        {"[{\"kind\":\"user\",\"name\":\"a\",\"x\":" + std::string(20, '[') + std::string(20, ']') +
             "}]",
         "nested deeper than 8"},
        // A short piece among many: said where it is, and nothing after it is needed.
        {[] {
             std::string lines;
             for (int i = 1; i < 5000; ++i)
                 lines += "{\"kind\":\"user\",\"name\":\"u" + std::to_string(i) + "\"}\n";
             lines += "[1]\n";
             for (int i = 0; i < 100000; ++i)
                 lines += "{}\n";
             return lines;
         }(),
         "line 5000 is not an object"},
        {"[" +
             [] {
                 std::string many;
                 for (int i = 0; i < 100000; ++i)
                     many += "{},";
                 return many;
             }() +
             "{}]",
         "account 1 has no \"kind\""},
        {[] {
             std::string deep;
             for (int i = 0; i < 100000; ++i)
                 deep += "{\"a\":";
             return deep;
         }(),
         "nested deeper than 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text.substr(0, 80));
        try {
            ReadAccountExport(c.Text);
            ADD_FAILURE() << "read";
        } catch (const TExportReadError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.Says), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
            EXPECT_LT(what.size(), 200u) << what;
        }
    }
}

// Many accounts whose texts hold quotes, backslashes, brackets and commas, as one JSON
// value: enough of them that a file is read on several threads.
nlohmann::json ManyHostileAccounts(std::size_t count) {
    const char* const awkward[] = {"a\"}", "b\\", "c\\\"]", "{d,", "e]},{", "\\\\", "f\x01"};
    nlohmann::json accounts = nlohmann::json::array();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string odd = awkward[i % std::size(awkward)];
        nlohmann::json account = {{"kind", i % 10 == 9 ? "localGroup" : "user"},
                                  {"name", "n" + std::to_string(i) + odd},
                                  {"sid", "S-1-5-21-9-" + std::to_string(i)},
                                  {"memberships", {"g" + odd, "h" + std::to_string(i % 7)}},
                                  {"later", {{"x", {odd, {{"y", nullptr}}}}}},
                                  {"host", "qhost"}};
        if (i % 10 != 9)
            account["findings"] = {{{"id", "r" + odd}, {"severity", "low"}, {"certain", true}}};
        accounts.push_back(std::move(account));
    }
    return accounts;
}

// The array as this program writes it: one object a line, a comma after each but the last.
std::string ObjectPerLine(const nlohmann::json& accounts) {
    std::string text = "[\n";
    for (std::size_t i = 0; i < accounts.size(); ++i)
        text += accounts[i].dump() + (i + 1 < accounts.size() ? ",\n" : "\n");
    return text + "]\n";
}

std::string Ndjson(const nlohmann::json& accounts) {
    std::string text;
    for (const nlohmann::json& account : accounts)
        text += account.dump() + "\n";
    return text;
}

TEST(ExportReader, ReadsTheSameAccountsInEveryLayout) {
    const nlohmann::json source = ManyHostileAccounts(10000);
    const struct {
        const char* Layout;
        std::string Text;
    } layouts[] = {
        {"one line", source.dump()},
        {"indented", source.dump(2)},
        {"an object a line", ObjectPerLine(source)},
        {"ndjson", Ndjson(source)},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.Layout);
        const TExportedAccounts read = ReadAccountExport(layout.Text);
        ASSERT_EQ(read.Accounts.size(), source.size());
        for (std::size_t i = 0; i < source.size(); ++i) {
            const TExportedAccount& account = read.Accounts[i];
            const nlohmann::json& expected = source[i];
            ASSERT_EQ(account.Name, expected.at("name").get<std::string>()) << i;
            EXPECT_EQ(account.SID, expected.at("sid").get<std::string>()) << i;
            EXPECT_EQ(account.Kind, i % 10 == 9 ? TAccountKind::LocalGroup : TAccountKind::User);
            EXPECT_EQ(account.Host, "qhost");
            EXPECT_EQ(TStringList(account.Memberships().begin(), account.Memberships().end()),
                      expected.at("memberships").get<TStringList>())
                << i;
            ASSERT_EQ(account.FindingsKnown, expected.contains("findings")) << i;
            if (account.FindingsKnown) {
                ASSERT_EQ(account.Findings().size(), 1u) << i;
                EXPECT_EQ(account.Findings()[0].Id,
                          expected.at("findings")[0].at("id").get<std::string>());
            }
        }
    }
}

// However a file is laid out, what is wrong with it is said as of the whole file: the
// account's number among all, and the same bounds.
TEST(ExportReader, ALargeFileSaysWhereItIsDamagedInEveryLayout) {
    const struct {
        std::size_t Account; // from 0
        nlohmann::json Damage;
        const char* Says;
        const char* LineSays; // the ndjson form's
    } cases[] = {
        {7001, {{"kind", "user"}}, "account 7002 has no \"name\"", "line 7002 has no \"name\""},
        {123,
         {{"kind", "user"}, {"name", "a"}, {"logonCount", -4}},
         "account 124 \"logonCount\" is not a count",
         "line 124 \"logonCount\" is not a count"},
        // Eight levels with the array around it; a line alone counts from its object.
        {9998,
         {{"kind", "user"}, {"name", "a"}, {"x", {{{{{{{1}}}}}}}}},
         "account 9999 is nested deeper than 8",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Says);
        nlohmann::json source = ManyHostileAccounts(10000);
        source[c.Account] = c.Damage;
        for (const std::string& text : {source.dump(), source.dump(1), ObjectPerLine(source)}) {
            try {
                ReadAccountExport(text);
                ADD_FAILURE() << "read";
            } catch (const TExportReadError& e) {
                EXPECT_EQ(std::string(e.what()), c.Says);
            }
        }
        if (*c.LineSays == '\0')
            continue;
        try {
            ReadAccountExport(Ndjson(source));
            ADD_FAILURE() << "read";
        } catch (const TExportReadError& e) {
            EXPECT_EQ(std::string(e.what()), c.LineSays);
        }
    }
}

TEST(ExportReader, PicksThisListingsNewestAccounts) {
    const auto line = [](const char* name, const char* origin, const char* at) {
        return std::string("{\"kind\":\"user\",\"name\":\"") + name + "\"," + origin +
               ",\"collectedAt\":\"" + at + "\"}\n";
    };
    const std::string fleet = line("a", "\"host\":\"web1\"", "2024-03-01T00:00:00Z") +
                              line("b", "\"host\":\"WEB2\"", "2024-03-01T00:00:00Z") +
                              line("c", "\"host\":\"web2\"", "2024-03-08T00:00:00Z") +
                              line("d", "\"realm\":\"example.com\"", "2024-03-08T00:00:00Z");
    const struct {
        const char* Host;
        const char* Realm;
        bool Any;
        std::vector<std::string> Names; // empty: refused
        const char* Says;
    } cases[] = {
        {"web1", "", false, {"a"}, ""},
        // Host names in any case; of two listings of web2 the newest.
        {"web2", "", false, {"c"}, ""},
        {"", "EXAMPLE.COM", false, {"d"}, ""},
        {"web3",
         "",
         false,
         {},
         "was listed on other hosts or domains, web1 among them, not on web3"},
        {"web3", "", true, {}, "holds the accounts of several hosts or domains"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Host);
        std::string error;
        bool other = false;
        const TAccountExportFile file =
            PickListing(ReadAccountExport(fleet), c.Host, c.Realm, c.Any, error, &other);
        std::vector<std::string> names;
        for (const TExportedAccount& account : file.Accounts)
            names.emplace_back(account.Name);
        EXPECT_EQ(names, c.Names);
        EXPECT_NE(error.find(c.Says), std::string::npos) << error;
        EXPECT_EQ(other, c.Names.empty() && !c.Any);
    }

    // One other host: refused, or taken with any; a file that does not say: the same.
    std::string error;
    EXPECT_TRUE(PickListing(ReadAccountExport(line("a", "\"host\":\"web1\"", "t")), "web9", "",
                            false, error)
                    .Accounts.empty());
    EXPECT_EQ(error, "was listed on web1, not on web9");
    error.clear();
    EXPECT_EQ(
        PickListing(ReadAccountExport(line("a", "\"host\":\"web1\"", "t")), "web9", "", true, error)
            .Accounts.size(),
        1u);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(PickListing(ReadAccountExport("[{\"kind\":\"user\",\"name\":\"a\"}]"), "web9", "",
                            false, error)
                    .Accounts.empty());
    EXPECT_NE(error.find("does not say which host"), std::string::npos) << error;
}

TEST(ExportReader, TimesReadBackAsTheyWereWritten) {
    for (const std::int64_t seconds :
         {std::int64_t{0}, std::int64_t{1709985600}, std::int64_t{-1}, std::int64_t{951782400},
          std::int64_t{253402300799}, std::int64_t{-62167219200}}) {
        std::int64_t read = 12345;
        EXPECT_TRUE(ParseIsoUtcText(IsoUtcText(seconds), read)) << IsoUtcText(seconds);
        EXPECT_EQ(read, seconds);
    }
    for (const char* bad : {"2024-03-09T12:00:00", "2024-03-09 12:00:00Z", "24-03-09T12:00:00Z",
                            "2024-13-01T00:00:00Z", "2023-02-29T00:00:00Z", "2024-03-09T24:00:00Z",
                            "2024-03-09T12:60:00Z", "2024-03-09T12:00:00Zx", ""}) {
        std::int64_t read = 0;
        EXPECT_FALSE(ParseIsoUtcText(bad, read)) << bad;
    }
}

// ---- The export compared, as ndjson and as HTML, over a scripted directory --------------

std::unique_ptr<TAccounts> Accounts(const testing::FixtureMachine& machine) {
    auto service = std::make_unique<testing::ScriptedAccountService>();
    machine.QueueRefresh(*service);
    return std::make_unique<TAccounts>(std::move(service));
}

std::string ExportOf(const testing::FixtureMachine& machine, TExportOptions options) {
    options.CollectedAt = 1709985600;
    const auto accounts = Accounts(machine);
    return ExportAccountTable(*accounts, "HOST", options, UnitedStatesFormats(), 2026);
}

std::unique_ptr<TAccountComparison> ComparisonWith(const std::string& oldText) {
    std::string error;
    auto comparison = std::make_unique<TAccountComparison>(
        PickListing(ReadAccountExport(oldText), "HOST", "", false, error));
    EXPECT_EQ(error, "");
    return comparison;
}

TEST(ComparedExport, ChangesGoIntoTheJsonAndTheFirstColumn) {
    const testing::FixtureMachine machine = testing::SmallMachine();
    const std::string before = ExportOf(machine, {TExportFormat::Json});
    // Unchanged: every object has an empty changes array, and changed-only keeps none.
    const auto same = ComparisonWith(before);
    TExportOptions options{TExportFormat::Json};
    options.Comparison = same.get();
    const nlohmann::json unchanged = nlohmann::json::parse(ExportOf(machine, options));
    ASSERT_EQ(unchanged.size(), nlohmann::json::parse(before).size());
    for (const nlohmann::json& row : unchanged)
        EXPECT_EQ(row.at("changes"), nlohmann::json::array()) << row.dump();
    options.ChangedOnly = true;
    EXPECT_EQ(ExportOf(machine, options), "[\n]\n");

    // The old file had one more user and not the first one: a removed row from its facts,
    // an added row, and the Change column first in the CSV. The rest is left out.
    nlohmann::json old = nlohmann::json::parse(before);
    const std::string first = old[0].at("name");
    old.erase(old.begin());
    old.push_back({{"kind", "user"},
                   {"name", "gone<b>"},
                   {"sid", "S-1-5-21-7-4242"},
                   {"fullName", "Gone Away"},
                   {"memberships", {"Users"}},
                   {"host", "HOST"}});
    const auto changed = ComparisonWith(old.dump());
    options.Comparison = changed.get();
    const nlohmann::json rows = nlohmann::json::parse(ExportOf(machine, options));
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    EXPECT_EQ(rows[0].at("name"), first);
    EXPECT_EQ(rows[0].at("changes"), nlohmann::json::parse(R"([{"id":"added","detail":""}])"));
    const nlohmann::json& gone = rows.back();
    EXPECT_EQ(gone.at("name"), "gone<b>");
    EXPECT_EQ(gone.at("fullName"), "Gone Away");
    EXPECT_EQ(gone.at("changes"), nlohmann::json::parse(R"([{"id":"removed","detail":""}])"));
    // The removed user's row carries its old memberships.
    EXPECT_EQ(gone.at("memberships"), nlohmann::json::parse(R"(["Users"])"));

    options.Format = TExportFormat::Csv;
    const std::string csv = ExportOf(machine, options);
    EXPECT_EQ(
        csv.substr(0, csv.find("\r\n")),
        "Change,Name,Domain,SID,SID Type,Last Logon,Logon Count,Membership,Full name,Comment");
    EXPECT_NE(csv.find("\r\nAdded," + first + ","), std::string::npos) << csv;
    EXPECT_NE(csv.find("\r\nRemoved,gone<b>,"), std::string::npos) << csv;
    // Sorted by the Change column, the removed row sorts with the others.
    options.SortColumn = ChangeColumn;
    const std::string sorted = ExportOf(machine, options);
    EXPECT_LT(sorted.find("\r\nAdded,"), sorted.find("\r\nRemoved,"));
}

// A window holds a compared table as the refresh worker made it and saves it from its held
// rows: the same text as the compared export of the same accounts, removed rows, control
// characters and all.
TEST(ComparedExport, AComparedTableSavesAsTheComparedExportWrites) {
    testing::FixtureMachine machine = testing::SmallMachine();
    const testing::FixtureMachine hostile = testing::HostileTextMachine();
    machine.Users.insert(machine.Users.end(), hostile.Users.begin(), hostile.Users.end());
    machine.LocalGroups.insert(machine.LocalGroups.end(), hostile.LocalGroups.begin(),
                               hostile.LocalGroups.end());

    // A week before: bob was not there, alice was in another group, mallory had another
    // name, and a user and a group were there that are gone now.
    nlohmann::json old = nlohmann::json::parse(ExportOf(machine, {TExportFormat::Json}));
    for (auto at = old.begin(); at != old.end();) {
        const std::string name = at->at("name");
        if (name == "alice")
            (*at)["memberships"] = {"Administrators", "Old Group"};
        if (name == "mallory")
            (*at)["name"] = "mal";
        at = name == "bob" ? old.erase(at) : at + 1;
    }
    old.push_back({{"kind", "user"},
                   {"name", "gone\x01one"},
                   {"sid", "S-1-5-21-7-4242"},
                   {"comment", "first\r\nforged;row"},
                   {"memberships", {"Users"}},
                   {"lastLogon", "2024-01-01T00:00:00Z"},
                   {"logonCount", 3},
                   {"host", "HOST"}});
    old.push_back({{"kind", "globalGroup"},
                   {"name", "Old Group"},
                   {"sid", "S-1-5-21-7-4300"},
                   {"memberships", {"alice"}},
                   {"host", "HOST"}});
    const auto comparison = ComparisonWith(old.dump());

    constexpr std::int64_t Listed = 1709985600;
    for (const bool changedOnly : {false, true}) {
        for (const TExportFormat format :
             {TExportFormat::Semicolon, TExportFormat::Csv, TExportFormat::Json}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(format)) +
                         (changedOnly ? " changed only" : ""));
            TExportOptions options{format};
            options.Comparison = comparison.get();
            options.ChangedOnly = changedOnly;
            const std::string expected = ExportOf(machine, options);

            auto owned = std::make_unique<testing::SlowScriptedService>();
            testing::SlowScriptedService& service = *owned;
            machine.QueueRefresh(service);
            TAccounts accounts(std::move(owned));
            TRefreshWorker worker;
            worker.Start(accounts, "HOST", UnitedStatesFormats(), comparison.get(), changedOnly);
            service.Release();
            std::unique_ptr<TRefreshedTable> table;
            for (int tries = 0; tries < 10000 && !table; ++tries) {
                TRefreshDelivery delivery = worker.Drain();
                ASSERT_EQ(delivery.Error, std::nullopt);
                table = std::move(delivery.Table);
                if (!table)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            worker.Stop();
            ASSERT_NE(table, nullptr);

            std::vector<std::uint32_t> order(table->Rows.Count());
            std::iota(order.begin(), order.end(), 0u);
            const TColumnChoice columns = ExportColumns(options);
            std::string saved;
            WriteExportRows(format, ExportCaptions(columns), table->Rows, order, table->Export,
                            columns, ExportJsonTail("HOST", "", Listed),
                            [&](std::string_view piece) {
                                saved += piece;
                                return true;
                            });
            EXPECT_EQ(saved, expected);
        }
    }

    // What the texts above must hold, so that they cannot agree by both leaving it out.
    TExportOptions options{TExportFormat::Json};
    options.Comparison = comparison.get();
    std::map<std::string, nlohmann::json> changes;
    for (const nlohmann::json& row : nlohmann::json::parse(ExportOf(machine, options)))
        changes[row.at("name")] = row.at("changes");
    const auto ids = [&](const std::string& name) {
        std::vector<std::string> words;
        for (const nlohmann::json& change : changes.at(name))
            words.push_back(change.at("id"));
        return words;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(ids("bob"), V{"added"});
    EXPECT_EQ(ids("alice"), (V{"membershipsAdded", "membershipsRemoved"}));
    EXPECT_EQ(ids("mallory"), V{"renamed"});
    EXPECT_EQ(ids("carol"), V{});
    EXPECT_EQ(ids("gone\x01one"), V{"removed"});
    EXPECT_EQ(ids("Old Group"), V{"removed"});
}

// A log shipper takes each line alone: every line is one JSON object with the keys of the
// JSON export's objects, origin and time among them.
TEST(ComparedExport, NdjsonLinesAreTheJsonExportsObjects) {
    for (const int sort : {-1, int{NameColumn}}) {
        SCOPED_TRACE(sort);
        const testing::FixtureMachine machine = testing::HostileTextMachine();
        const nlohmann::json array =
            nlohmann::json::parse(ExportOf(machine, {TExportFormat::Json, sort}));
        const std::string lines = ExportOf(machine, {TExportFormat::Ndjson, sort});
        std::istringstream in(lines);
        std::string line;
        std::size_t count = 0;
        while (std::getline(in, line)) {
            const nlohmann::json object = nlohmann::json::parse(line);
            ASSERT_TRUE(object.is_object());
            EXPECT_EQ(object, array.at(count)) << line;
            EXPECT_EQ(object.at("host"), "HOST");
            EXPECT_EQ(object.at("collectedAt"), "2024-03-09T12:00:00Z");
            ++count;
        }
        EXPECT_EQ(count, array.size());
        EXPECT_EQ(lines.back(), '\n');
        // Read back, the lines compare as the array does.
        const TExportedAccounts readLines = ReadAccountExport(lines);
        const TExportedAccounts readArray = ReadAccountExport(array.dump());
        const std::vector<TExportedAccount>& fromLines = readLines.Accounts;
        const std::vector<TExportedAccount>& fromArray = readArray.Accounts;
        ASSERT_EQ(fromLines.size(), fromArray.size());
        for (std::size_t i = 0; i < fromLines.size(); ++i) {
            TChanges changes;
            CompareAccount(ViewOf(fromArray[i]), ViewOf(fromLines[i]), changes);
            EXPECT_TRUE(changes.empty());
            EXPECT_EQ(fromLines[i].Name, fromArray[i].Name);
        }
    }
    const TExportOptions domain{TExportFormat::Ndjson, -1, false, {}, "example.com"};
    const nlohmann::json first =
        nlohmann::json::parse(ExportOf(testing::SmallMachine(), domain)
                                  .substr(0, ExportOf(testing::SmallMachine(), domain).find('\n')));
    EXPECT_EQ(first.at("realm"), "example.com");
    EXPECT_FALSE(first.contains("host"));
}

TEST(HtmlReport, AccountTextCannotAddMarkup) {
    std::string out;
    AppendHtmlText(out, "<script>alert('x')</script> & \"q\"\x01\xff");
    EXPECT_EQ(out,
              "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot; \xef\xbf\xbd");

    // A removed account's name from an old file, and today's hostile texts: no tag but the
    // report's own.
    const auto comparison = ComparisonWith(
        R"([{"kind":"user","name":"<img src=x onerror=alert(1)>","sid":"S-1-5-21-7-9","memberships":["</td></tr></table><script>"],"host":"HOST"}])");
    TExportOptions options{TExportFormat::Html};
    options.Comparison = comparison.get();
    options.ComparedWith = "old<.json";
    const std::string html = ExportOf(testing::HostileTextMachine(), options);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_NE(html.find("old&lt;.json"), std::string::npos);
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
}

TEST(HtmlReport, SummaryCountsKindsLogonAgesFindingsAndChanges) {
    constexpr std::int64_t Now = 1709985600;
    constexpr std::int64_t Day = 86400;
    THtmlSummary summary(Now);
    const auto user = [&](std::int64_t lastLogon, bool known,
                          std::vector<TExportedFinding> findings, TChanges changes) {
        TUserInfo info;
        info.Name = "u" + std::to_string(lastLogon);
        info.Facts.LastLogon = lastLogon;
        info.Facts.LastLogonKnown = known;
        TAccountRowSource source;
        source.User = &info;
        summary.Add(source, &findings, &changes);
    };
    user(0, true, {}, {});
    user(0, false, {}, {});
    user(Now - 29 * Day, true, {{"r1", "high", true, ""}}, {});
    user(Now - 30 * Day, true, {{"r1", "high", true, ""}, {"r2", "low", false, ""}}, {});
    user(Now - 364 * Day, true, {}, {{TChangeId::Added, {}}});
    user(Now - 400 * Day, true, {}, {{TChangeId::Removed, {}}}); // not today's
    user(Now + Day, true, {}, {});
    TGroupInfo group;
    group.Name = "g";
    TAccountRowSource source;
    source.Kind = TAccountKind::GlobalGroup;
    source.Group = &group;
    const TChanges groupChanges{{TChangeId::MembersAdded, "u"}};
    summary.Add(source, nullptr, &groupChanges);

    EXPECT_EQ(summary.Count(TAccountKind::User), 6);
    EXPECT_EQ(summary.Count(TAccountKind::GlobalGroup), 1);
    const int ages[] = {1, 1, 2, 1, 1, 0};
    for (int age = 0; age < LogonAgeCount; ++age)
        EXPECT_EQ(summary.LogonAge(static_cast<TLogonAge>(age)), ages[age]) << age;
    EXPECT_EQ(summary.FindingsBySeverity().at("high").Count, 2);
    EXPECT_EQ(summary.FindingsByRule().at("r2").Names,
              std::vector<std::string>{"u" + std::to_string(Now - 30 * Day)});
    EXPECT_EQ(summary.Changes()[static_cast<std::size_t>(TChangeId::Removed)].Count, 1);
    EXPECT_EQ(summary.Changes()[static_cast<std::size_t>(TChangeId::MembersAdded)].Names,
              std::vector<std::string>{"g (global group)"});
}

// Today's findings come from the rules, by their ids: a rule that finds something now and
// did not then is new, one that found something then and not now is gone. A service that
// checks no rules knows no findings, and so tells no change of them.
TEST(ExportComparison, TodaysFindingsAreComparedByTheirRulesIds) {
    const char* const old =
        R"([{"kind":"user","name":"dave","sid":"S-1-5-21-9-1004","findings":[{"id":"inactive","severity":"medium","certain":true,"detail":"Inactive 200 days"}],"host":"qhost"}])";
    std::string error;
    TAccountComparison comparison(PickListing(ReadAccountExport(old), "qhost", "", false, error));
    ASSERT_EQ(error, "");
    TUserInfo dave;
    dave.Name = "dave";
    dave.SID = "S-1-5-21-9-1004";
    TAccountRowSource source;
    source.User = &dave;
    TComparedRoom room;
    TChanges changes;
    const auto words = [&] {
        std::vector<std::string> texts;
        for (const TChange& change : changes)
            texts.push_back(std::string(ChangeWord(change.Id)) + " " + change.Detail);
        return texts;
    };

    comparison.Begin();
    comparison.Compare(ViewOf(source, room), changes);
    EXPECT_EQ(words(), std::vector<std::string>{}); // not checked today: no change told

    dave.Facts.FindingsChecked = true;
    dave.Facts.Findings = {{TFindingRuleId::Kerberoastable, true, ""}};
    comparison.Begin();
    comparison.Compare(ViewOf(source, room), changes);
    EXPECT_EQ(words(),
              (std::vector<std::string>{"findingNew kerberoastable", "findingGone inactive"}));
}

// A group's findings are compared as a user's; an earlier export that gave groups none
// (from before groups were asked) tells no change.
TEST(ExportComparison, AGroupsFindingsAreComparedToo) {
    const char* const old =
        R"([{"kind":"globalGroup","name":"Old Admins","sid":"S-1-5-21-9-1200","findings":[],"host":"qhost"},)"
        R"({"kind":"globalGroup","name":"Staff","sid":"S-1-5-21-9-1201","host":"qhost"}])";
    std::string error;
    TAccountComparison comparison(PickListing(ReadAccountExport(old), "qhost", "", false, error));
    ASSERT_EQ(error, "");
    TComparedRoom room;
    for (const char* name : {"Old Admins", "Staff"}) {
        SCOPED_TRACE(name);
        TGroupInfo group;
        group.Name = name;
        group.SID = std::string("S-1-5-21-9-") + (name[0] == 'O' ? "1200" : "1201");
        group.Facts.FindingsChecked = true;
        group.Facts.Findings = {
            {TFindingRuleId::AdminCountOrphan, true, "adminCount 1 outside the protected groups"}};
        TAccountRowSource source;
        source.Kind = TAccountKind::GlobalGroup;
        source.Group = &group;
        TChanges changes;
        comparison.Begin();
        comparison.Compare(ViewOf(source, room), changes);
        std::vector<std::string> texts;
        for (const TChange& change : changes)
            texts.push_back(std::string(ChangeWord(change.Id)) + " " + change.Detail);
        EXPECT_EQ(texts, name[0] == 'O' ? std::vector<std::string>{"findingNew adminCountOrphan"}
                                        : std::vector<std::string>{});
    }
}

} // namespace
} // namespace quendry
