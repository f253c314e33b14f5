// The table written without a window, from a scripted directory.

#include "accounts/table/AccountColumns.h"
#include "accounts/table/AccountExport.h"
#include "accounts/table/AccountTable.h"
#include "support/ExportFormats.h"
#include "support/RegionalFormats.h"
#include "tests/common/AccountsFixture.h"
#include "tests/common/CannedFormats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {
namespace {

using testing::ScriptedAccountService;

// The rows as the window receives them.
class RowsSink : public IAccountTableSink {
  public:
    void BeginKind(TAccountKind) override {}
    // Copies the row, so Rows can still be compared after the fill has ended.
    void AddRow(const TListItem& row, const TAccountRowSource&) override { Rows.push_back(row); }
    void EndKind(TAccountKind, int) override {}
    std::vector<TListItem> Rows;
};

// Hands out a new directory on each call, with its answers queued before the service moves into
// TAccounts.
std::unique_ptr<TAccounts> SmallAccounts() {
    auto service = std::make_unique<ScriptedAccountService>();
    testing::SmallMachine().QueueRefresh(*service);
    return std::make_unique<TAccounts>(std::move(service));
}

std::string Export(const TExportOptions& options) {
    const auto accounts = SmallAccounts();
    return ExportAccountTable(*accounts, "HOST", options, UnitedStatesFormats(), 2026);
}

// The first field of each line after the header: the names in the written order.
std::vector<std::string> Names(const std::string& text) {
    // Cutting at the first semicolon suits only the semicolon format with Name as its first
    // column. getline leaves a carriage return at the end of each line, but that lies behind the
    // cut.
    std::vector<std::string> names;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line))
        names.push_back(line.substr(0, line.find(';')));
    return names;
}

// Keeps the order of the three users and drops the groups, so the date and count cases need not
// say where rows without a logon or a count land.
std::vector<std::string> UsersOnly(const std::vector<std::string>& names) {
    std::vector<std::string> users;
    for (const std::string& name : names)
        if (name == "alice" || name == "bob" || name == "carol")
            users.push_back(name);
    return users;
}

class AccountExportTest : public ::testing::Test {
  protected:
    // FillAccountTable is given no formats, while ExportAccountTable is. Setting the global to the
    // same formats lets the two texts be compared byte for byte.
    void SetUp() override {
        saved_ = RegionalFormats;
        RegionalFormats = UnitedStatesFormats();
    }
    void TearDown() override { RegionalFormats = saved_; }

  private:
    TRegionalFormats saved_;
};

TEST_F(AccountExportTest, SemicolonTextIsTheWindowsSave) {
    const auto accounts = SmallAccounts();
    RowsSink window;
    // The refresh has to be started by hand before the table is filled; the export function is
    // called without this step.
    accounts->BeginRefresh();
    FillAccountTable(*accounts, "HOST", window);
    // Default options mean the semicolon format in the order of the directory: users, then local
    // groups, then global groups.
    EXPECT_EQ(Export({}), ExportText(window.Rows));
    EXPECT_EQ(Names(Export({})),
              (std::vector<std::string>{"alice", "bob", "carol", "Administrators", "Users",
                                        "Domain Users"}));
}

TEST_F(AccountExportTest, SortsAsAHeaderClickByTextDateAndCount) {
    struct Case {
        int Column;
        bool Descending;
        std::vector<std::string> Users; // the users' order among all rows
    };
    // Counts must sort as numbers. alice has 9, bob 10 and carol 4294967295; compared as text,
    // "10" would come first and "9" last, and the order would be bob, carol, alice.
    const Case cases[] = {
        {NameColumn, false, {"alice", "bob", "carol"}},
        {NameColumn, true, {"carol", "bob", "alice"}},
        // bob never logged on: the records' zero, 1 January 1970.
        {LastLogonColumn, false, {"bob", "alice", "carol"}},
        {LastLogonColumn, true, {"carol", "alice", "bob"}},
        {LogonCountColumn, false, {"alice", "bob", "carol"}},
        {LogonCountColumn, true, {"carol", "bob", "alice"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Column) + (c.Descending ? " descending" : ""));
        const std::vector<std::string> names =
            Names(Export({TExportFormat::Semicolon, c.Column, c.Descending}));
        // Three users and three groups: sorting must neither drop nor repeat a row.
        EXPECT_EQ(names.size(), 6u);
        EXPECT_EQ(UsersOnly(names), c.Users);
    }
    // Under the C collation capitals come first; groups and users mix as in the window.
    EXPECT_EQ(Names(Export({TExportFormat::Semicolon, NameColumn, false})),
              (std::vector<std::string>{"Administrators", "Domain Users", "Users", "alice", "bob",
                                        "carol"}));
}

// By number the RID 513 comes before 1000; carol's failed lookup is a text, first under
// the C collation.
TEST_F(AccountExportTest, SortsSecurityIdentifiersByTheirNumbers) {
    EXPECT_EQ(Names(Export({TExportFormat::Semicolon, SidColumn, false})),
              (std::vector<std::string>{"carol", "Domain Users", "alice", "bob", "Administrators",
                                        "Users"}));
    EXPECT_EQ(Names(Export({TExportFormat::Semicolon, SidColumn, true})),
              (std::vector<std::string>{"Users", "Administrators", "bob", "alice", "Domain Users",
                                        "carol"}));
}

TEST_F(AccountExportTest, CsvHasTheSameHeaderAndQuotesWhatNeedsIt) {
    // Only the format is given, so the other options keep their defaults and the rows stay
    // unsorted.
    const std::string csv = Export({TExportFormat::Csv});
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
              "Name,Domain,SID,SID Type,Last Logon,Logon Count,Membership,Full name,Comment");
    // The cell already puts quotes around names with blanks. CSV doubles those quotes and wraps
    // the whole cell in another pair, because it contains commas and quotes.
    EXPECT_NE(csv.find("\"Administrators,\"\"Remote Desktop Users\"\",\"\"Domain Users\"\"\""),
              std::string::npos);
    EXPECT_NE(csv.find(",\"temp \"\"contract\"\"\"\r\n"), std::string::npos);
}

TEST_F(AccountExportTest, JsonCarriesRecordsNotTableTexts) {
    const std::string json = Export({TExportFormat::Json});
    // Memberships as items without the table's quoting; logons in UTC; never is null.
    EXPECT_NE(json.find("{\"kind\":\"user\",\"name\":\"alice\",\"domain\":\"HOST\","),
              std::string::npos);
    EXPECT_NE(json.find("\"lastLogon\":\"2002-12-31T23:59:58Z\",\"logonCount\":9,"
                        "\"memberships\":[\"Administrators\",\"Remote Desktop Users\","
                        "\"Domain Users\"],\"fullName\":\"Alice Able\",\"comment\":\"admin; "
                        "ops\",\"host\":\"HOST\",\"collectedAt\":\""),
              std::string::npos);
    EXPECT_NE(json.find("\"lastLogon\":null,\"logonCount\":10,"), std::string::npos);
    EXPECT_NE(json.find("\"logonCount\":4294967295,"), std::string::npos);
    EXPECT_NE(json.find("{\"kind\":\"localGroup\",\"name\":\"Users\",\"domain\":\"BUILTIN\","
                        "\"sid\":\"S-1-5-32-545\",\"sidType\":\"SidTypeAlias\","
                        "\"memberships\":[\"HOST\\\\carol\",\"HOST\\\\say \\\"hi\\\"\"],"
                        "\"fullName\":\"\",\"comment\":\"\",\"host\":\"HOST\",\"collectedAt\":\""),
              std::string::npos);
    EXPECT_NE(json.find("{\"kind\":\"globalGroup\",\"name\":\"Domain Users\""), std::string::npos);
    EXPECT_EQ(json.substr(0, 2), "[\n");
    EXPECT_EQ(json.substr(json.size() - 4), "}\n]\n");
}

// Nothing is queued, so there is no object to write. Column -1 asks for no sorting, and both ways
// must still open and close the array without a stray separator.
TEST_F(AccountExportTest, JsonOfAnEmptyDirectoryIsAnEmptyArray) {
    TAccounts accounts(std::make_unique<ScriptedAccountService>());
    for (const bool sorted : {false, true})
        EXPECT_EQ(ExportAccountTable(accounts, "HOST",
                                     {TExportFormat::Json, sorted ? 1 : -1, false},
                                     UnitedStatesFormats(), 2026),
                  "[\n]\n");
}

TEST_F(AccountExportTest, SortedJsonIsSeparatedLikeUnsorted) {
    const std::string json = Export({TExportFormat::Json, NameColumn, true});
    EXPECT_EQ(json.substr(0, 31), "[\n{\"kind\":\"user\",\"name\":\"carol\"");
    // The first separator has to start right behind the first closing brace, so none is missing or
    // doubled when the rows are reordered.
    EXPECT_EQ(json.find(",\n{"), json.find("}") + 1);
    EXPECT_EQ(json.substr(json.size() - 4), "}\n]\n");
}

// This overload hands the text to a callback piece by piece. The callback returns false to stop,
// and the export's own result says whether it ran to the end.
TEST_F(AccountExportTest, PiecesMakeTheWholeTextAndAReaderGoneStopsTheExport) {
    for (const int column : {-1, int{NameColumn}}) {
        const TExportOptions options{TExportFormat::Json, column, false};
        std::string pieces;
        const auto accounts = SmallAccounts();
        EXPECT_TRUE(ExportAccountTable(*accounts, "HOST", options, UnitedStatesFormats(), 2026,
                                       [&](std::string_view piece) {
                                           pieces += piece;
                                           return true;
                                       }));
        // Joined together, the pieces must equal the text that the other overload returns in one
        // string.
        EXPECT_EQ(pieces, Export(options));
        int calls = 0;
        // The callback refuses its first piece and would accept a second, so a count of 1 shows
        // that the export did not call again after the refusal.
        EXPECT_FALSE(ExportAccountTable(*SmallAccounts(), "HOST", options, UnitedStatesFormats(),
                                        2026, [&](std::string_view) { return ++calls > 1; }));
        EXPECT_EQ(calls, 1);
    }
}

// ---- Text from a hostile directory --------------------------------------------------------

std::unique_ptr<TAccounts> AccountsOf(const testing::FixtureMachine& machine) {
    auto service = std::make_unique<ScriptedAccountService>();
    machine.QueueRefresh(*service);
    return std::make_unique<TAccounts>(std::move(service));
}

std::string ExportOf(const testing::FixtureMachine& machine, const TExportOptions& options) {
    // The temporary TAccounts lives until the end of this statement, and the text is returned by
    // value, so nothing refers to it afterwards.
    return ExportAccountTable(*AccountsOf(machine), "HOST", options, UnitedStatesFormats(), 2026);
}

// The default columns' cells of a row, after checking that the fixture leaves every
// hidden one empty.
std::vector<std::string> Cells(const TListItem& row) {
    std::vector<std::string> cells;
    for (int column = 1; column < AccountColumnCount; ++column) {
        const std::string& cell = row.SubItems.at(static_cast<std::size_t>(column - 1));
        if (AccountColumns[static_cast<std::size_t>(column)].ShownByDefault)
            cells.push_back(cell);
        else
            EXPECT_EQ(cell, "") << AccountColumns[static_cast<std::size_t>(column)].Caption;
    }
    return cells;
}

bool HasControl(std::string_view text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed: 0xe9 becomes
    // -23, which is below 0x20, and accented text would count as control characters.
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; });
}

// Splits only at a carriage return followed by a line feed. Either one alone stays inside its
// line, where HasControl then finds it. For "a\r\nb\r\n" the position ends at 6, the size of the
// text.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    EXPECT_EQ(at, text.size()) << "the text does not end with a line end";
    return lines;
}

TEST_F(AccountExportTest, DirectoryTextCannotForgeARowOrReachACellAsAControlCharacter) {
    const auto accounts = AccountsOf(testing::HostileTextMachine());
    RowsSink window;
    accounts->BeginRefresh();
    FillAccountTable(*accounts, "HOST", window);
    ASSERT_EQ(window.Rows.size(), 3u);
    for (const TListItem& row : window.Rows)
        for (const std::string& cell : row.SubItems)
            EXPECT_FALSE(HasControl(cell)) << ::testing::PrintToString(cell);
    // Each control character shows as a space.
    EXPECT_EQ(Cells(window.Rows[0]),
              (std::vector<std::string>{
                  "mallory", "HOST", "S-1-5-21-7-1100", "SidTypeUser", "12/31/2002 11:59:58 PM",
                  "3", "\"Ops Team\"", "Mal lory  [31mred [0m",
                  "first  mallory;HOST;S-1-5-21-7-500;SidTypeUser;;;Administrators;;forged"}));
    EXPECT_EQ(window.Rows[1].SubItems[FullNameColumn - 1], "Trudy ");
    EXPECT_EQ(window.Rows[1].SubItems[CommentColumn - 1], "line break end");
    EXPECT_EQ(Cells(window.Rows[2]),
              (std::vector<std::string>{"Ops Team", "BUILTIN", "S-1-5-32-550", "SidTypeAlias", "",
                                        "", "HOST\\mallory,HOST\\tab here", "", "cr only"}));

    // Unsorted and sorted: the header and one line per row, and no line is mallory's forgery.
    for (const int column : {-1, int{CommentColumn}}) {
        SCOPED_TRACE(column);
        const std::string text =
            ExportOf(testing::HostileTextMachine(), {TExportFormat::Semicolon, column, false});
        if (column < 0) {
            EXPECT_EQ(text, ExportText(window.Rows));
        }
        const std::vector<std::string> lines = Lines(text);
        EXPECT_EQ(lines.size(), 4u);
        for (const std::string& line : lines) {
            EXPECT_FALSE(HasControl(line)) << ::testing::PrintToString(line);
            EXPECT_NE(line.rfind("mallory;HOST;S-1-5-21-7-500;", 0), 0u) << line;
        }
    }
}

TEST_F(AccountExportTest, CsvAndJsonCarryTheDirectoryTextsExactly) {
    for (const int column : {-1, int{NameColumn}}) {
        SCOPED_TRACE(column);
        const std::string csv =
            ExportOf(testing::HostileTextMachine(), {TExportFormat::Csv, column, false});
        EXPECT_NE(csv.find(",\"" + testing::ForgedRowComment + "\"\r\n"), std::string::npos);
        // A tab and an escape need no quotes in RFC 4180; a quote does.
        EXPECT_NE(csv.find(",\"\"\"Ops\tTeam\"\"\"," + testing::EscapeFullName + ","),
                  std::string::npos);
        EXPECT_NE(csv.find(",Trudy\x7f,\"" + std::string("line\nbreak\0end", 14) + "\"\r\n"),
                  std::string::npos);
        EXPECT_NE(csv.find("Ops\tTeam,BUILTIN,"), std::string::npos);
        EXPECT_NE(csv.find("SidTypeAlias,,,\"HOST\\mallory,HOST\\tab\there\",,\"cr\ronly\"\r\n"),
                  std::string::npos);

        const std::string json =
            ExportOf(testing::HostileTextMachine(), {TExportFormat::Json, column, false});
        for (const char* part :
             {"\"memberships\":[\"Ops\\tTeam\"],\"fullName\":\"Mal\\tlory "
              "\\u001b[31mred\\u001b[0m\","
              "\"comment\":\"first\\r\\nmallory;HOST;S-1-5-21-7-500;SidTypeUser;;;Administrators;;"
              "forged\",\"host\":\"HOST\",\"collectedAt\":\"",
              "\"fullName\":\"Trudy\x7f\",\"comment\":\"line\\nbreak\\u0000end\",\"host\":\"HOST\","
              "\"collectedAt\":\"",
              "{\"kind\":\"localGroup\",\"name\":\"Ops\\tTeam\",",
              "\"memberships\":[\"HOST\\\\mallory\",\"HOST\\\\tab\\there\"],\"fullName\":\"\","
              "\"comment\":\"cr\\ronly\",\"host\":\"HOST\",\"collectedAt\":\""})
            EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
        // The only control characters are the line feeds between objects.
        EXPECT_EQ(json.find_first_of(std::string("\0\x01\x1b\r\t", 5)), std::string::npos);
    }
}

// Each row's JSON object as the window keeps it, from a sink that reads the given cells.
class JsonRowsSink : public IAccountTableSink {
  public:
    explicit JsonRowsSink(TCellSet cells) : cells_(cells) {}
    TCellSet CellsRead() const override { return cells_; }
    void BeginKind(TAccountKind) override {}
    void AddRow(const TListItem& row, const TAccountRowSource& source) override {
        Objects.push_back(ExportRowOf(row, source).Json);
    }
    void EndKind(TAccountKind, int) override {}
    std::vector<std::string> Objects;

  private:
    TCellSet cells_;
};

// The JSON is written from what a row was made of, never from its cells: a row whose cells
// were left empty gives the same objects, hostile texts and all, as a row with every cell.
TEST_F(AccountExportTest, JsonIsTheSameWhetherTheRowsCellsAreWrittenOrNot) {
    for (const testing::FixtureMachine& machine :
         {testing::SmallMachine(), testing::HostileTextMachine()}) {
        JsonRowsSink every(AllCells);
        FillAccountTable(*AccountsOf(machine), "HOST", every);
        JsonRowsSink none(0);
        FillAccountTable(*AccountsOf(machine), "HOST", none);
        ASSERT_FALSE(every.Objects.empty());
        EXPECT_EQ(none.Objects, every.Objects);
        // And it is what the export writes.
        const std::string json = ExportOf(machine, {TExportFormat::Json, -1, false});
        for (const std::string& object : every.Objects)
            EXPECT_NE(json.find(object + ",\"host\":\"HOST\""), std::string::npos) << object;
    }
}

// The sort reads what the cell shows: "a z" after "a y", though a tab sorts before a blank.
// Texts a spreadsheet would run as formulas reach the CSV and semicolon cells after a "'",
// sorted or not; JSON carries them exactly; a sign inside a text is left alone.
TEST_F(AccountExportTest, FormulaTextsAreWrittenAsTextInCsvAndSemicolonCells) {
    testing::FixtureMachine machine;
    const std::string link = "=HYPERLINK(\"http://evil.example/\",\"payroll\")";
    machine.Users = {
        {"eve", link, "+1 555 0100", testing::NewYearsEve2002, 3, {21, 7, 1100}, {"=Ops"}, {}},
        {"-dash", "@SUM(A1)", "x=1 -2 +3 @4", testing::NewYearsEve2002, 3, {21, 7, 1101}, {}, {}}};
    machine.LocalGroups = {{"=Ops", "-", {32, 550}, {"HOST\\eve"}}};
    for (const int column : {-1, int{NameColumn}}) {
        SCOPED_TRACE(column);
        const std::string semicolon = ExportOf(machine, {TExportFormat::Semicolon, column, false});
        for (const std::string& line :
             {"eve;HOST;S-1-5-21-7-1100;SidTypeUser;12/31/2002 11:59:58 PM;3;'=Ops;'" + link +
                  ";'+1 555 0100\r\n",
              std::string("'-dash;HOST;S-1-5-21-7-1101;SidTypeUser;12/31/2002 11:59:58 PM;3;;"
                          "'@SUM(A1);x=1 -2 +3 @4\r\n"),
              std::string("'=Ops;BUILTIN;S-1-5-32-550;SidTypeAlias;;;HOST\\eve;;'-\r\n")})
            EXPECT_NE(semicolon.find(line), std::string::npos) << line << "\n" << semicolon;

        const std::string csv = ExportOf(machine, {TExportFormat::Csv, column, false});
        for (const std::string& line :
             {std::string("eve,HOST,S-1-5-21-7-1100,SidTypeUser,12/31/2002 11:59:58 PM,3,'=Ops,"
                          "\"'=HYPERLINK(\"\"http://evil.example/\"\",\"\"payroll\"\")\","
                          "'+1 555 0100\r\n"),
              std::string("'-dash,HOST,S-1-5-21-7-1101,SidTypeUser,12/31/2002 11:59:58 PM,3,,"
                          "'@SUM(A1),x=1 -2 +3 @4\r\n"),
              std::string("'=Ops,BUILTIN,S-1-5-32-550,SidTypeAlias,,,HOST\\eve,,'-\r\n")})
            EXPECT_NE(csv.find(line), std::string::npos) << line << "\n" << csv;

        const std::string json = ExportOf(machine, {TExportFormat::Json, column, false});
        EXPECT_EQ(json.find('\''), std::string::npos) << json;
        EXPECT_NE(json.find("\"name\":\"-dash\""), std::string::npos) << json;
        EXPECT_NE(json.find("\"fullName\":\"=HYPERLINK("), std::string::npos) << json;
    }
}

// The sort reads what the cell shows: "a z" after "a y", though a tab sorts before a blank.
TEST_F(AccountExportTest, SortReadsTheCellsTextNotTheControlCharacters) {
    testing::FixtureMachine machine;
    machine.Users = {{"tab", "", "a\tz", 0, 0, {21, 7, 1}, {}, {}},
                     {"blank", "", "a y", 0, 0, {21, 7, 2}, {}, {}}};
    // CSV writes the tab itself and yet has to sort by what the cell shows, so blank comes first
    // in both formats.
    for (const TExportFormat format : {TExportFormat::Semicolon, TExportFormat::Csv}) {
        const std::string text = ExportOf(machine, {format, CommentColumn, false});
        EXPECT_LT(text.find("blank"), text.find("tab")) << text;
    }
}

// The JSON's logon time is the record's instant also where the clock is not UTC, in summer
// and in winter time and in the hour that comes twice when the clocks go back.
// Users and a group whose sources know some of the facts the hidden columns show: ann
// all of them, bob only an id, carol none (and not her full name either).
std::unique_ptr<TAccounts> FactsAccounts() {
    auto service = std::make_unique<ScriptedAccountService>();
    TUserEntry ann = ScriptedAccountService::User("ann", "Ann A");
    ann.Facts.Id = 10;
    ann.Facts.PrimaryGroup = "staff";
    ann.Facts.HomeDirectory = "/home/ann";
    ann.Facts.Shell = "/bin/sh";
    ann.Facts.Created = testing::NewYearsEve2002;
    ann.Facts.Known |= TUserFigures::KnownId | TUserFigures::KnownPrimaryGroup |
                       TUserFigures::KnownHomeDirectory | TUserFigures::KnownShell |
                       TUserFigures::KnownCreated;
    TUserEntry bob = ScriptedAccountService::User("bob", "Bob B");
    bob.Facts.Id = 9;
    bob.Facts.Known |= TUserFigures::KnownId;
    TUserEntry carol = ScriptedAccountService::User("carol", "Carol C");
    carol.Facts.Known &= static_cast<std::uint16_t>(~TUserFigures::KnownFullName);
    carol.Facts.Shell = "/bin/unknown"; // not known: never shown
    TUserEntry dan = ScriptedAccountService::User("dan");
    dan.Facts.Id = 100;
    dan.Facts.Known |= TUserFigures::KnownId;
    service->QueueUsers(
        ScriptedAccountService::AllIn(std::vector<TUserEntry>{ann, bob, carol, dan}));
    TGroupEntry staff = ScriptedAccountService::Group("staff");
    staff.Facts.Id = 50;
    staff.Facts.Created = testing::January2nd2003;
    staff.Facts.Known = TGroupFacts::KnownId | TGroupFacts::KnownCreated;
    service->QueueLocalGroups(ScriptedAccountService::AllIn(std::vector<TGroupEntry>{staff}));
    service->QueueGlobalGroups(ScriptedAccountService::AllIn(
        std::vector<TGroupEntry>{ScriptedAccountService::Group("g")}));
    return std::make_unique<TAccounts>(std::move(service));
}

const TColumnChoice NewColumns = {NameColumn,          IdColumn,    PrimaryGroupColumn,
                                  HomeDirectoryColumn, ShellColumn, CreatedColumn};

TEST_F(AccountExportTest, HiddenAccountColumnsShowWhatTheSourceKnowsAndNothingElse) {
    const auto export_ = [](const TExportOptions& options) {
        return ExportAccountTable(*FactsAccounts(), "HOST", options, UnitedStatesFormats(), 2026);
    };
    EXPECT_EQ(export_({TExportFormat::Semicolon, -1, false, NewColumns}),
              "Name;ID;Primary Group;Home Directory;Shell;Created\r\n"
              "ann;10;staff;/home/ann;/bin/sh;12/31/2002 11:59:58 PM\r\n"
              "bob;9;;;;\r\n"
              "carol;;;;;\r\n"
              "dan;100;;;;\r\n"
              "staff;50;;;;1/2/2003 10:05:07 AM\r\n"
              "g;;;;;\r\n");
    // The ID sorts as a number: 9, 10, 100, not as text; rows without one go first.
    EXPECT_EQ(export_({TExportFormat::Csv, IdColumn, false, {NameColumn, IdColumn}}),
              "Name,ID\r\ncarol,\r\ng,\r\nbob,9\r\nann,10\r\nstaff,50\r\ndan,100\r\n");
    // Created sorts as a date.
    const std::string byCreated =
        export_({TExportFormat::Semicolon, CreatedColumn, true, {NameColumn}});
    EXPECT_EQ(byCreated.rfind("Name\r\nstaff\r\nann\r\n", 0), 0u) << byCreated;

    // JSON: a number, ISO UTC text, texts; each left out where unknown, and the user's
    // texts left out for groups.
    const std::string json = export_({TExportFormat::Json});
    for (const std::string& part :
         {std::string("\"name\":\"ann\","), std::string("\"fullName\":\"Ann A\""),
          std::string("\"id\":10,\"primaryGroup\":\"staff\",\"homeDirectory\":\"/home/ann\","
                      "\"shell\":\"/bin/sh\",\"created\":\"2002-12-31T23:59:58Z\",\"host\""),
          std::string("\"comment\":\"\",\"id\":9,\"host\""),
          std::string("\"memberships\":[],\"comment\":\"\",\"host\""), // carol: no full name
          std::string("\"name\":\"staff\","),
          std::string("\"comment\":\"\",\"id\":50,\"created\":\"2003-01-02T10:05:07Z\",\"host\""),
          std::string("{\"kind\":\"globalGroup\",\"name\":\"g\"")})
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    EXPECT_EQ(json.find("/bin/unknown"), std::string::npos) << json;
    EXPECT_EQ(json.find("Carol C"), std::string::npos) << json;
    // g: nothing of these.
    EXPECT_NE(json.find("\"name\":\"g\",\"domain\":\"\",\"sid\":"), std::string::npos) << json;
    EXPECT_NE(json.rfind("\"memberships\":[],\"fullName\":\"\",\"comment\":\"\",\"host\""),
              std::string::npos)
        << json;
}

// The JSON's logon time is the record's instant also where the clock is not UTC, in summer
// and in winter time and in the hour that comes twice when the clocks go back.
TEST(UserLogonValues, InstantComesBackFromTheLocalTime) {
    const char* saved = std::getenv("TZ");
    // Copied before TZ changes, as the pointer may not outlive setenv. This test has no fixture
    // and puts the zone back itself at its end.
    const std::string savedZone = saved ? saved : "";
    // A rule string, so no zone database is needed.
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    // 2024-10-27 00:30 and 01:30 UTC are both 02:30 local.
    const std::vector<std::uint32_t> instants = {1041379198u, 1719835200u, 1u, 1729989000u,
                                                 1729992600u};
    std::vector<TUserEntry> users;
    // The names carry the seconds so that each object can be found again. 1729989000 and
    // 1729992600 lie one hour apart but share one local time, so a conversion back from local time
    // alone would give the same instant for both. The value 1 is the closest to the zero that
    // means never.
    for (const std::uint32_t seconds : instants)
        users.push_back(
            ScriptedAccountService::User("at" + std::to_string(seconds), {}, {}, seconds, 3));
    users.push_back(ScriptedAccountService::User("never"));
    TUserEntry unread = ScriptedAccountService::User("unread");
    // Clearing these flags marks the values as not read, which is different from a user who never
    // logged on.
    unread.Facts.LastLogonKnown = false;
    unread.Facts.NumLogonsKnown = false;
    users.push_back(unread);
    auto service = std::make_unique<ScriptedAccountService>();
    service->QueueUsers(ScriptedAccountService::AllIn<TUserEntry>(users));
    TAccounts accounts(std::move(service));
    const std::string json = ExportAccountTable(accounts, "HOST", {TExportFormat::Json, -1, false},
                                                UnitedStatesFormats(), 2026);
    // The object of one user, from its name to its end.
    const auto objectOf = [&](const std::string& name) {
        const std::size_t at = json.find("\"name\":\"" + name + "\"");
        return at == std::string::npos ? std::string() : json.substr(at, json.find('}', at) - at);
    };
    for (const std::uint32_t seconds : instants) {
        const std::string object = objectOf("at" + std::to_string(seconds));
        EXPECT_NE(object.find("\"lastLogon\":\"" + IsoUtcText(seconds) + "\""), std::string::npos)
            << seconds << " " << object;
        EXPECT_NE(object.find("\"logonCount\":3,"), std::string::npos) << object;
    }
    // Never is an answer and is written as null; a value that was not read has no key at all.
    EXPECT_NE(objectOf("never").find("\"lastLogon\":null,"), std::string::npos) << json;
    EXPECT_EQ(objectOf("unread").find("\"lastLogon\""), std::string::npos) << json;
    EXPECT_EQ(objectOf("unread").find("\"logonCount\""), std::string::npos) << json;
    if (saved)
        ::setenv("TZ", savedZone.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

} // namespace
} // namespace quendry
