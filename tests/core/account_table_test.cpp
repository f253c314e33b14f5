// The account table's columns and its filling from a scripted directory.

#include "accounts/table/AccountColumns.h"
#include "accounts/table/AccountTable.h"
#include "support/RegionalFormats.h"
#include "support/Tovrek_StrUtils.h"
#include "tests/common/AccountsFixture.h"
#include "tests/common/CannedFormats.h"
#include "tests/common/HeaderLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quendry {
namespace {

using testing::ScriptedAccountService;

// Writes down every call it receives, one line each.
class RecordingSink : public IAccountTableSink {
  public:
    void BeginKind(TAccountKind kind) override { Calls.push_back("begin " + Name(kind)); }
    // The first sub-item is the account's name. The row is copied because the filling writes the
    // next account over the same one. at() throws if a row arrives without cells.
    void AddRow(const TListItem& row, const TAccountRowSource&) override {
        Calls.push_back("row " + row.SubItems.at(0));
        Rows.push_back(row);
    }
    // The count is the one the filling reports. The sink does not count rows itself, so a wrong
    // total would show beside the row lines.
    void EndKind(TAccountKind kind, int count) override {
        Calls.push_back("end " + Name(kind) + " " + std::to_string(count));
    }

    std::vector<std::string> Calls;
    std::vector<TListItem> Rows;

  protected:
    // Protected and not private, because a derived sink further down writes its own lines with it.
    static std::string Name(TAccountKind kind) {
        return kind == TAccountKind::User         ? "users"
               : kind == TAccountKind::LocalGroup ? "local"
                                                  : "global";
    }
};

// Date cells are written with the global RegionalFormats, so each test runs with fixed United
// States formats and puts the earlier ones back afterwards. Otherwise the expected date texts
// would depend on the machine, and the change would leak into other tests.
class AccountTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = RegionalFormats;
        RegionalFormats = UnitedStatesFormats();
    }
    void TearDown() override { RegionalFormats = saved_; }

    // The pages have to be queued before the service is moved into TAccounts, which owns it from
    // then on. The accounts are gone when this returns, so a test that needs them afterwards
    // builds them itself. The rows stay, as copies in the sink.
    void Fill(std::unique_ptr<ScriptedAccountService> service) {
        testing::SmallMachine().QueueRefresh(*service);
        TAccounts accounts(std::move(service));
        FillAccountTable(accounts, "HOST", sink);
    }

    RecordingSink sink;

  private:
    TRegionalFormats saved_;
};

TEST_F(AccountTableTest, KindsArriveInTurnEachWithItsCount) {
    Fill(std::make_unique<ScriptedAccountService>());
    // Users come first, then local and global groups, and one kind is closed before the next
    // begins.
    EXPECT_EQ(sink.Calls, (std::vector<std::string>{
                              "begin users", "row alice", "row bob", "row carol", "end users 3",
                              "begin local", "row Administrators", "row Users", "end local 2",
                              "begin global", "row Domain Users", "end global 1"}));
    ASSERT_EQ(sink.Rows.size(), 6u);
    // Local groups, then global groups; only the user's list keeps its quotes.
    EXPECT_EQ(sink.Rows[0].SubItems[MembershipColumn - 1],
              "Administrators,\"Remote Desktop Users\",\"Domain Users\"");
    // Column 0 is the caption, so a column's text stands at its number less one. "HOST\say hi"
    // holds a blank and still has no quotes, unlike "Remote Desktop Users" in the user's list.
    EXPECT_EQ(sink.Rows[4].SubItems[MembershipColumn - 1], "HOST\\carol,HOST\\say hi");
    EXPECT_EQ(sink.Rows[0].ImageIndex, UserImage);
    EXPECT_EQ(sink.Rows[3].ImageIndex, LocalGroupImage);
    EXPECT_EQ(sink.Rows[5].ImageIndex, GlobalGroupImage);
}

// The group page is asked for before the sink hears of the kind, so a failing read leaves no
// "begin local" without its end. The users already handed over stay in the sink.
TEST_F(AccountTableTest, AnErrorEndsTheFillingBeforeTheKindThatFailedBegins) {
    class FailingGroups : public ScriptedAccountService {
      public:
        TGroupPage LocalGroupEnum(std::uint32_t) override {
            throw std::runtime_error("Local groups are out of reach");
        }
    };
    // The exception has to come out of the filling unchanged, since the caller learns of the
    // failure by it.
    EXPECT_THROW(Fill(std::make_unique<FailingGroups>()), std::runtime_error);
    EXPECT_EQ(sink.Calls, (std::vector<std::string>{"begin users", "row alice", "row bob",
                                                    "row carol", "end users 3"}));
}

// The sink gets all three users while TAccounts ends up with none, so a large directory is not
// held twice. UserAt(0) is then null like any index past the end.
TEST_F(AccountTableTest, TheUsersGoToTheSinkWithoutASecondListKept) {
    auto service = std::make_unique<ScriptedAccountService>();
    testing::SmallMachine().QueueRefresh(*service);
    TAccounts accounts(std::move(service));
    FillAccountTable(accounts, "HOST", sink);
    EXPECT_EQ(sink.Rows.size(), 6u);
    EXPECT_EQ(accounts.UserCount(), 0);
    EXPECT_EQ(accounts.UserAt(0), nullptr);
}

// Once the last row is made the service is told it may drop what it read; a filling an
// error ends does not tell it.
TEST_F(AccountTableTest, TheServiceMayDropItsReadingOnceEveryRowIsMade) {
    class Ending : public ScriptedAccountService {
      public:
        // The sink is held by reference, so it has to outlive the service.
        explicit Ending(const RecordingSink& sink) : sink_(sink) {}
        // Notes how many lines the sink had at that moment, which shows both how often the call
        // came and after which row.
        void EndRefresh() override { EndedAfter.push_back(sink_.Calls.size()); }
        std::vector<std::size_t> EndedAfter;

      private:
        const RecordingSink& sink_;
    };
    auto service = std::make_unique<Ending>(sink);
    // Taken before the move. Moving the unique_ptr leaves the object where it is, so the reference
    // stays good as long as accounts lives.
    const Ending& ending = *service;
    testing::SmallMachine().QueueRefresh(*service);
    TAccounts accounts(std::move(service));
    FillAccountTable(accounts, "HOST", sink);
    // One element means one call, and its value, 12 here, means that the call came after "end
    // global 1".
    EXPECT_EQ(ending.EndedAfter, std::vector<std::size_t>{sink.Calls.size()});

    class FailingEnding : public Ending {
      public:
        using Ending::Ending;
        // Fails at the last kind, when the users and local groups have already gone through, so
        // even a nearly finished filling must not end the refresh.
        TGroupPage GlobalGroupEnum(std::uint32_t) override {
            throw std::runtime_error("Global groups are out of reach");
        }
    };
    // A sink of its own keeps this run's lines apart from those of the complete run above.
    RecordingSink failed;
    auto failing = std::make_unique<FailingEnding>(failed);
    const Ending& failingEnding = *failing;
    testing::SmallMachine().QueueRefresh(*failing);
    TAccounts failingAccounts(std::move(failing));
    EXPECT_THROW(FillAccountTable(failingAccounts, "HOST", failed), std::runtime_error);
    EXPECT_TRUE(failingEnding.EndedAfter.empty());
}

TEST(AccountTableRoom, EachKindSaysHowManyRowsItWillHaveAfterItBegins) {
    class RoomSink : public RecordingSink {
      public:
        // The plain recording sink does not override this call, so the other tests' expected lines
        // do not contain it.
        void ExpectRows(TAccountKind kind, std::size_t count) override {
            Calls.push_back("expect " + Name(kind) + " " + std::to_string(count));
        }
    };
    auto service = std::make_unique<ScriptedAccountService>();
    testing::SmallMachine().QueueRefresh(*service);
    TAccounts accounts(std::move(service));
    RoomSink sink;
    FillAccountTable(accounts, "HOST", sink);
    // The expected number comes after the begin and before the first row, early enough for a sink
    // to make room.
    EXPECT_EQ(sink.Calls, (std::vector<std::string>{
                              "begin users", "expect users 3", "row alice", "row bob", "row carol",
                              "end users 3", "begin local", "expect local 2", "row Administrators",
                              "row Users", "end local 2", "begin global", "expect global 1",
                              "row Domain Users", "end global 1"}));
}

TEST_F(AccountTableTest, EveryRowHoldsOneTextPerColumnAndExportsTheCaptionedOnes) {
    Fill(std::make_unique<ScriptedAccountService>());
    for (const TListItem& row : sink.Rows) {
        EXPECT_EQ(row.Caption, "");
        EXPECT_EQ(row.SubItems.size(), AccountColumns.size() - 1);
    }
    const std::string text = ExportText({sink.Rows[1], sink.Rows[5]});
    EXPECT_EQ(text, quendry::testing::SemicolonHeaderLine +
                        "bob;HOST;S-1-5-21-7-1001;SidTypeUser;Never;10;;Bob Baker;\r\n"
                        "Domain Users;HOST;S-1-5-21-7-513;SidTypeGroup;;;alice,bob;;All users\r\n");
}

TEST_F(AccountTableTest, EveryColumnChosenWritesTheTablesCaptionsAndCellsInOrder) {
    Fill(std::make_unique<ScriptedAccountService>());
    TColumnChoice all;
    std::string header;
    for (int column = 1; column < AccountColumnCount; ++column) {
        all.push_back(column);
        header += (column == 1 ? "" : ";") +
                  std::string(AccountColumns[static_cast<std::size_t>(column)].Caption);
    }
    std::string line;
    for (const std::string& cell : sink.Rows[1].SubItems)
        line += (line.empty() ? "" : ";") + cell;
    EXPECT_EQ(ExportText({sink.Rows[1]}, all), header + "\r\n" + line + "\r\n");
    EXPECT_EQ(line.rfind("bob;HOST;S-1-5-21-7-1001;SidTypeUser;Never;10;;Bob Baker;", 0), 0u);
}

TEST(AccountColumnsHelp, OneLinePerColumnWithItsIndexCaptionMarkAndHelp) {
    const std::string help = AccountColumnsHelp("  ");
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = help.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(help.substr(at, end - at));
    ASSERT_EQ(lines.size(), AccountColumns.size() - 1) << help;
    EXPECT_EQ(help.back(), '\n');
    std::size_t helpAt = std::string::npos;
    for (std::size_t i = 1; i < AccountColumns.size(); ++i) {
        const TAccountColumn& column = AccountColumns[i];
        const std::string& line = lines[i - 1];
        SCOPED_TRACE(line);
        EXPECT_FALSE(column.Help.empty());
        const std::string head = std::to_string(i) + " " + std::string(column.Caption) +
                                 (column.ShownByDefault ? "*" : " ");
        const std::size_t at = line.find(head);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(line.substr(0, at).find_first_not_of(' '), std::string::npos);
        EXPECT_GE(at, 2u);
        // The help texts line up and end the line.
        ASSERT_GE(line.size(), column.Help.size());
        const std::size_t start = line.size() - column.Help.size();
        EXPECT_EQ(line.substr(start), column.Help);
        EXPECT_EQ(line.substr(at + head.size(), start - at - head.size()).find_first_not_of(' '),
                  std::string::npos);
        if (helpAt == std::string::npos)
            helpAt = start;
        EXPECT_EQ(start, helpAt);
    }
}

TEST(AccountColumns, CaptionsAndJsonKeysAreEachTheirColumnsOwn) {
    for (std::size_t i = 1; i < AccountColumns.size(); ++i)
        for (std::size_t j = i + 1; j < AccountColumns.size(); ++j) {
            EXPECT_NE(AccountColumns[i].Caption, AccountColumns[j].Caption) << i << " " << j;
            EXPECT_NE(AccountColumns[i].JsonKey, AccountColumns[j].JsonKey) << i << " " << j;
            EXPECT_NE(FindAccountColumn(AccountColumns[i].Caption), static_cast<int>(j));
        }
}

TEST_F(AccountTableTest, ColumnKindsMatchWhatTheUserCellsHold) {
    Fill(std::make_unique<ScriptedAccountService>());
    for (const TListItem& row : {sink.Rows[0], sink.Rows[2]}) {
        for (std::size_t c = 1; c < AccountColumns.size(); ++c) {
            const std::string& text = row.SubItems[c - 1];
            // The scripted service says nothing of the hidden columns' facts.
            if (text.empty() && !AccountColumns[c].ShownByDefault)
                continue;
            DateTimeValue when = 0;
            long double count = 0;
            const bool isDate = TextToDateTime(text, when, RegionalFormats, 2024);
            const bool isCount = !isDate && TextToNumber(text, count, RegionalFormats);
            switch (AccountColumns[c].Kind) {
            case TCellKind::DateTime:
                EXPECT_TRUE(isDate) << c << " " << text;
                break;
            case TCellKind::Count:
                EXPECT_TRUE(isCount) << c << " " << text;
                EXPECT_EQ(AccountColumns[c].Alignment, TColumnAlignment::Right);
                break;
            case TCellKind::Text:
            case TCellKind::List:
                EXPECT_FALSE(isDate || isCount) << c << " " << text;
                break;
            }
        }
    }
}

TEST_F(AccountTableTest, AKeptDateCellServesOnlyTheSameInstant) {
    // Users in a row with the same, then another, then the first logon again: each row's
    // date cell and its value are those a row written alone has.
    TLastDateCell last;
    // The sequence covers a repeat (0, 0), a change, a repeat of the new value, a return to a
    // value no longer kept, and a step of exactly one day.
    for (const std::int64_t seconds : {0, 0, 1700000000, 1700000000, 0, 86400}) {
        TUserInfo user;
        user.Name = "u";
        user.Facts.LastLogon = seconds;
        // Another date column between them keeps its own instant.
        user.Facts.Audit.Known = TAccountAudit::KnownPasswordLastSet;
        // This moves against the logon time: 0 gives 1600000000 and 1700000000 gives -100000000.
        // The two columns never hold the same instant, so a kept cell used for the wrong column
        // would show.
        user.Facts.Audit.PasswordLastSet = 1600000000 - seconds;
        const TListItem alone = UserRow(user, {}, RegionalFormats);
        // The null pointer stands for the exact texts, which are not wanted here. Only the last
        // argument differs in effect from the row written alone.
        const TListItem kept = UserRow(user, {}, RegionalFormats, nullptr, &last);
        EXPECT_EQ(kept.SubItems, alone.SubItems) << seconds;
        // WrittenValue gives null when the column has no value, so this is asserted before the
        // pointer is followed.
        ASSERT_NE(WrittenValue(kept, LastLogonColumn), nullptr);
        EXPECT_EQ(WrittenValue(kept, LastLogonColumn)->Value,
                  WrittenValue(alone, LastLogonColumn)->Value)
            << seconds;
    }
}

// A sink that reads only some cells, and keeps each row with its exact texts.
class SomeCellsSink : public IAccountTableSink {
  public:
    explicit SomeCellsSink(TCellSet cells) : cells_(cells) {}
    TCellSet CellsRead() const override { return cells_; }
    void BeginKind(TAccountKind) override {}
    void AddRow(const TListItem& row, const TAccountRowSource& source) override {
        Rows.push_back(row);
        Exact.push_back(source.ExactTexts ? *source.ExactTexts : std::vector<std::string>());
    }
    void EndKind(TAccountKind, int) override {}
    std::vector<TListItem> Rows;
    std::vector<std::vector<std::string>> Exact;

  private:
    TCellSet cells_;
};

TEST_F(AccountTableTest, ASinkGetsTheCellsItReadsAsEveryCellSinkDoesAndNoOthers) {
    const auto bit = [](int column) { return TCellSet{1} << column; };
    const TCellSet cases[] = {
        0,
        bit(NameColumn),
        bit(LastLogonColumn) | bit(LogonCountColumn) | bit(MembershipColumn),
        // The texts with control characters, whose exact texts the CSV reads.
        bit(FullNameColumn) | bit(CommentColumn),
        AllCells,
    };
    for (const testing::FixtureMachine& machine :
         {testing::SmallMachine(), testing::HostileTextMachine()}) {
        SomeCellsSink every(AllCells);
        {
            auto service = std::make_unique<ScriptedAccountService>();
            machine.QueueRefresh(*service);
            TAccounts accounts(std::move(service));
            FillAccountTable(accounts, "HOST", every);
        }
        for (const TCellSet cells : cases) {
            SCOPED_TRACE(cells);
            SomeCellsSink some(cells);
            auto service = std::make_unique<ScriptedAccountService>();
            machine.QueueRefresh(*service);
            TAccounts accounts(std::move(service));
            FillAccountTable(accounts, "HOST", some);
            ASSERT_EQ(some.Rows.size(), every.Rows.size());
            for (std::size_t r = 0; r < some.Rows.size(); ++r) {
                const TListItem& row = some.Rows[r];
                const TListItem& whole = every.Rows[r];
                EXPECT_EQ(row.ImageIndex, whole.ImageIndex);
                ASSERT_EQ(row.SubItems.size(), whole.SubItems.size());
                const bool exact = !some.Exact[r].empty();
                for (int c = 1; c < AccountColumnCount; ++c) {
                    const auto i = static_cast<std::size_t>(c - 1);
                    const bool read = (cells & bit(c)) != 0;
                    EXPECT_EQ(row.SubItems[i], read ? whole.SubItems[i] : "") << r << " " << c;
                    if (exact) {
                        EXPECT_EQ(some.Exact[r][i], read ? every.Exact[r].at(i) : "") << r << c;
                    }
                    const TCellValue* value = WrittenValue(row, c);
                    const TCellValue* wholeValue = WrittenValue(whole, c);
                    ASSERT_EQ(value != nullptr, read && wholeValue != nullptr) << r << " " << c;
                    if (value) {
                        EXPECT_EQ(value->Value, wholeValue->Value);
                    }
                }
                // Exact texts come with a read cell that lost a control character.
                bool blanked = false;
                for (int c = 1; c < AccountColumnCount; ++c)
                    blanked = blanked || ((cells & bit(c)) != 0 && !every.Exact[r].empty() &&
                                          every.Exact[r][static_cast<std::size_t>(c - 1)] !=
                                              whole.SubItems[static_cast<std::size_t>(c - 1)]);
                EXPECT_EQ(exact, blanked) << r;
            }
        }
    }
}

TEST(AccountRowReuse, ARowWrittenOverHoldsOnlyTheNewAccount) {
    // The filling writes every account over one row: nothing of a longer, fuller or
    // blanked row before may stay in it, and a group row keeps no user's values.
    TUserInfo full;
    // Longer than a string keeps inside itself, so the cell's buffer is likely to be reused when
    // the short name is written over it.
    full.Name = "a-rather-long-user-name-past-the-small-text-room";
    full.Domain = "DOMAIN";
    full.SID = "S-1-22-1-123456789";
    full.Facts.FullName = "A Full Name That Is Long Enough";
    full.Facts.Comment = "a comment\r\nwith a line break";
    full.Facts.LastLogon = 1700000000;
    full.Facts.NumLogons = 42;
    TUserInfo bare;
    bare.Name = "b";
    // With both flags false the logon cells are empty, so the date and the 42 of the fuller row
    // have to disappear.
    bare.Facts.LastLogonKnown = false;
    bare.Facts.NumLogonsKnown = false;
    TGroupInfo group;
    group.Name = "g";
    group.Comment = "c";
    const TStringList groups{"one group", "two"};
    const TStringList none;

    // The row and the exact texts live outside the loop on purpose: each pass writes over what the
    // pass before left.
    TListItem row;
    std::vector<std::string> exact;
    // Going back and forth covers a full row over a bare one as well as a bare row over a full
    // one.
    for (const TUserInfo* user : {&full, &bare, &full, &bare}) {
        const TStringList& memberships = user == &full ? groups : none;
        std::vector<std::string> exactAlone;
        // The reference is made in a new row with a new list, so it cannot hold anything old.
        const TListItem alone = UserRow(*user, memberships, RegionalFormats, &exactAlone);
        UserRow(row, *user, memberships, RegionalFormats, &exact);
        EXPECT_EQ(row.Caption, alone.Caption) << user->Name;
        EXPECT_EQ(row.SubItems, alone.SubItems) << user->Name;
        EXPECT_EQ(row.ImageIndex, alone.ImageIndex) << user->Name;
        EXPECT_EQ(exact, exactAlone) << user->Name;
        // The sizes must agree before the loop indexes both lists.
        ASSERT_EQ(row.Values.size(), alone.Values.size()) << user->Name;
        for (std::size_t i = 0; i < row.Values.size(); ++i) {
            EXPECT_EQ(row.Values[i].Column, alone.Values[i].Column);
            EXPECT_EQ(row.Values[i].Value, alone.Values[i].Value);
        }
    }
    // The group goes over the row and the list the users have just used. It has no sortable values
    // and no exact texts, so both have to end up empty.
    GroupRow(row, group, groups, GlobalGroupImage, &exact);
    const TListItem alone = GroupRow(group, groups, GlobalGroupImage);
    EXPECT_EQ(row.Caption, alone.Caption);
    EXPECT_EQ(row.SubItems, alone.SubItems);
    EXPECT_EQ(row.ImageIndex, GlobalGroupImage);
    EXPECT_TRUE(row.Values.empty());
    EXPECT_TRUE(exact.empty());
}

// --- Many rows: a sink that allows it gets them from a writer thread ---

// A machine large enough for several batches of rows: users u0000..., each in one local
// and one global group, and groups with two members each.
testing::FixtureMachine ManyAccounts(int users, int groups) {
    testing::FixtureMachine machine;
    const auto name = [](const char* prefix, int i) {
        std::string text = std::to_string(i);
        return prefix + std::string(4 - std::min<std::size_t>(4, text.size()), '0') + text;
    };
    for (int i = 0; i < users; ++i)
        machine.Users.push_back({name("u", i),
                                 "Full " + std::to_string(i),
                                 "",
                                 0,
                                 0,
                                 {21, static_cast<std::uint32_t>(1000 + i)},
                                 {name("l", i % groups)},
                                 {name("g", i % groups)}});
    for (int i = 0; i < groups; ++i) {
        machine.LocalGroups.push_back(
            {name("l", i), "", {32, static_cast<std::uint32_t>(i)}, {name("u", i), "x"}});
        machine.GlobalGroups.push_back(
            {name("g", i), "", {21, static_cast<std::uint32_t>(5000 + i)}, {name("u", i)}});
    }
    return machine;
}

class ThreadedSink : public RecordingSink {
  public:
    bool RowsOnAnyThread() const override { return true; }
    void AddRow(const TListItem& row, const TAccountRowSource& source) override {
        if (std::this_thread::get_id() != caller_)
            ++Elsewhere;
        if (Calls.size() == FailAt)
            throw std::runtime_error("the sink is full");
        RecordingSink::AddRow(row, source);
    }
    std::size_t FailAt = SIZE_MAX;
    int Elsewhere = 0;

  private:
    std::thread::id caller_ = std::this_thread::get_id();
};

// A service that fails when asked for one user's global groups, half way through.
class FailingAtUser : public ScriptedAccountService {
  public:
    TNamePage UserGetGlobalGroups(const std::string& machine, const std::string& user) override {
        if (user == "u0700")
            throw std::runtime_error("the directory went away");
        return ScriptedAccountService::UserGetGlobalGroups(machine, user);
    }
};

template <typename Service> void FillMany(IAccountTableSink& sink) {
    auto service = std::make_unique<Service>();
    ManyAccounts(1500, 700).QueueRefresh(*service);
    TAccounts accounts(std::move(service));
    FillAccountTable(accounts, "HOST", sink, UnitedStatesFormats());
}

TEST(AccountTableThreaded, RowsComeInTheOrderAndWithTheCellsOfTheOneThreadFilling) {
    RecordingSink serial;
    FillMany<ScriptedAccountService>(serial);
    ThreadedSink threaded;
    FillMany<ScriptedAccountService>(threaded);
    ASSERT_EQ(serial.Calls.size(), 1500u + 700u + 700u + 6u);
    EXPECT_EQ(threaded.Calls, serial.Calls);
    ASSERT_EQ(threaded.Rows.size(), serial.Rows.size());
    for (std::size_t i = 0; i < serial.Rows.size(); ++i)
        ASSERT_EQ(threaded.Rows[i].SubItems, serial.Rows[i].SubItems) << i;
    EXPECT_EQ(serial.Rows[700].SubItems[MembershipColumn - 1], "l0000,g0000");
    EXPECT_EQ(serial.Rows[1500].SubItems[MembershipColumn - 1], "u0000,x");
    EXPECT_GT(threaded.Elsewhere, 0);
}

// An error ends the filling as it did row by row: a sink's failure goes to the caller and
// no row follows it; the service's failure comes after every row listed before it.
TEST(AccountTableThreaded, AnErrorOnEitherSideEndsTheFillingWhereItHappened) {
    ThreadedSink full;
    full.FailAt = 301; // "begin users" and 300 rows
    try {
        FillMany<ScriptedAccountService>(full);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "the sink is full");
    }
    EXPECT_EQ(full.Calls.size(), 301u);

    RecordingSink serial;
    EXPECT_THROW(FillMany<FailingAtUser>(serial), std::runtime_error);
    ThreadedSink threaded;
    EXPECT_THROW(FillMany<FailingAtUser>(threaded), std::runtime_error);
    ASSERT_EQ(serial.Calls.size(), 701u);
    EXPECT_EQ(serial.Calls.back(), "row u0699");
    EXPECT_EQ(threaded.Calls, serial.Calls);
}

} // namespace
} // namespace quendry
