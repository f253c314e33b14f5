// The lastlog2 and wtmpdb queries on rows of fuzzed values (any type, extremes, duplicate
// and odd names) in an in-memory database: nothing crashes or overflows, and every
// wanted name gets what a plain row-by-row reading of the same table gives.

#include "FuzzCheck.h"
#include "accounts/logons/LogonDatabase.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <limits>
#include <memory>
#include <set>
#include <sqlite3.h>
#include <string>
#include <vector>

using namespace quendry;

namespace {

// sqlite3_close refuses while a statement is still open, so the statements must be finalized
// first: the fuzz function declares db before them, and locals are destroyed in reverse order.
struct TCloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct TFinalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using TStatement = std::unique_ptr<sqlite3_stmt, TFinalize>;

TStatement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    return TStatement(stmt);
}

// Both the wanted names and the usual source of row names, so that many rows hit a wanted one. The
// empty text and the byte 0xFF, which is not valid UTF-8, are wanted names too.
const char* const kPool[] = {"alice", "bob", "reboot", "", "x\xff"};

// Binds one value of a random storage type; draws 5 to 7 fall to the default, so arbitrary
// integers come up three times as often as each other kind.
void BindValue(FuzzedDataProvider& input, sqlite3_stmt* stmt, int at) {
    switch (input.ConsumeIntegralInRange(0, 7)) {
    case 0:
        sqlite3_bind_null(stmt, at);
        break;
    case 1: {
        const std::string text = input.ConsumeRandomLengthString(12);
        sqlite3_bind_text(stmt, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
    }
    case 2:
        sqlite3_bind_double(stmt, at, input.ConsumeFloatingPoint<double>());
        break;
    case 3: {
        const std::string blob = input.ConsumeRandomLengthString(8);
        sqlite3_bind_blob(stmt, at, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        break;
    }
    case 4: {
        constexpr std::int64_t edges[] = {std::numeric_limits<std::int64_t>::min(),
                                          std::numeric_limits<std::int64_t>::max(),
                                          std::numeric_limits<std::int64_t>::max() - 1000,
                                          -1,
                                          0,
                                          3,
                                          kLogonSecondsMax,
                                          kLogonSecondsMax * 1'000'000};
        sqlite3_bind_int64(stmt, at, edges[input.ConsumeIntegralInRange(0, 7)]);
        break;
    }
    default:
        sqlite3_bind_int64(stmt, at, input.ConsumeIntegral<std::int64_t>());
        break;
    }
}

void BindName(FuzzedDataProvider& input, sqlite3_stmt* stmt, int at) {
    if (input.ConsumeBool()) {
        const char* name =
            kPool[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kPool) - 1)];
        // The same text stored as a blob is another group to SQLite, the same name to us.
        if (input.ConsumeBool())
            sqlite3_bind_text(stmt, at, name, -1, SQLITE_STATIC);
        else
            sqlite3_bind_blob(stmt, at, name, static_cast<int>(std::strlen(name)), SQLITE_STATIC);
    } else {
        BindValue(input, stmt, at);
    }
}

// The column's type must be read before this call, since sqlite3_column_text may convert the
// value; the bytes are counted after it so that they measure the converted text. The view lasts at
// most until the statement is stepped, reset or finalized.
std::string_view Text(sqlite3_stmt* stmt, int column) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
             : std::string_view();
}

// A stored value as the readers must take it.
std::int64_t Expected(sqlite3_stmt* stmt, int column, bool microseconds, std::int64_t ifNull) {
    const int type = sqlite3_column_type(stmt, column);
    if (type == SQLITE_NULL)
        return ifNull;
    // INTEGER affinity stores a text such as "12" as an integer, so that one does not end up here;
    // a blob, or a text that is no number, does.
    if (type != SQLITE_INTEGER)
        return kLogonUnreadable;
    const std::int64_t v = sqlite3_column_int64(stmt, column);
    if (!microseconds)
        return v;
    // Floor division, checked the long way round.
    std::int64_t s = v / 1'000'000;
    // Division truncates toward zero: -1'500'000 gives -1, and -1'000'000 > -1'500'000 takes it
    // down to -2, while -2'000'000 stays at -2. The product never lies further from zero than v,
    // so it cannot overflow.
    if (s * 1'000'000 > v)
        --s;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    sqlite3* raw = nullptr;
    if (sqlite3_open(":memory:", &raw) != SQLITE_OK)
        return 0;
    const std::unique_ptr<sqlite3, TCloseDb> db(raw);

    TNameIndex names;
    for (const char* name : kPool)
        names.Add(name);

    const int table = input.ConsumeIntegralInRange(0, 2);
    const char* schema[] = {
        // Not STRICT, as lastlog2 before 1.x wrote it: any type fits any column.
        "CREATE TABLE Lastlog2(Name TEXT PRIMARY KEY, Time INTEGER, TTY TEXT, RemoteHost TEXT, "
        "Service TEXT);",
        "CREATE TABLE Lastlog(Name TEXT PRIMARY KEY, Time INTEGER, TTY TEXT, RemoteHost TEXT);",
        "CREATE TABLE wtmp(ID INTEGER PRIMARY KEY, Type INTEGER, User TEXT, Login INTEGER, "
        "Logout INTEGER, TTY TEXT, RemoteHost TEXT, Service TEXT);"};
    FUZZ_CHECK(sqlite3_exec(db.get(), schema[table], nullptr, nullptr, nullptr) == SQLITE_OK);
    const bool wtmp = table == 2;
    const TStatement insert = Prepare(
        db.get(), table == 0   ? "INSERT OR REPLACE INTO Lastlog2(Name, Time) VALUES(?, ?)"
                  : table == 1 ? "INSERT OR REPLACE INTO Lastlog(Name, Time) VALUES(?, ?)"
                               : "INSERT INTO wtmp(Type, User, Login, Logout) VALUES(?, ?, ?, ?)");
    FUZZ_CHECK(insert);
    // Spent input would yield the same default draws over and over, so the rows end with it.
    for (int rows = input.ConsumeIntegralInRange(0, 40); rows > 0 && input.remaining_bytes();
         --rows) {
        // A stepped statement takes no new bindings until it is reset, and reset alone keeps the
        // old ones.
        sqlite3_reset(insert.get());
        sqlite3_clear_bindings(insert.get());
        if (wtmp) {
            // Small types are drawn on purpose: only type 3 is counted below, and an arbitrary
            // value would rarely be 3.
            if (input.ConsumeBool())
                sqlite3_bind_int64(insert.get(), 1, input.ConsumeIntegralInRange(0, 3));
            else
                BindValue(input, insert.get(), 1);
            BindName(input, insert.get(), 2);
            BindValue(input, insert.get(), 3);
            BindValue(input, insert.get(), 4);
        } else {
            BindName(input, insert.get(), 1);
            BindValue(input, insert.get(), 2);
        }
        sqlite3_step(insert.get()); // a row the table refuses is simply not there
    }

    std::string reason;
    if (!wtmp) {
        std::vector<std::int64_t> newest(names.Size());
        FUZZ_CHECK(QueryLastlog2(db.get(), names, newest, reason));
        std::vector<std::int64_t> expected(names.Size());
        const TStatement all = Prepare(db.get(), table == 0 ? "SELECT Name, Time FROM Lastlog2"
                                                            : "SELECT Name, Time FROM Lastlog");
        while (sqlite3_step(all.get()) == SQLITE_ROW) {
            // SQLite lets a TEXT primary key be NULL. Text would turn that into "", which is a
            // wanted name, so such rows must be left out here.
            if (sqlite3_column_type(all.get(), 0) == SQLITE_NULL)
                continue;
            const std::uint32_t n = names.Find(Text(all.get(), 0));
            // Several rows can land on one name, as a text and a blob key with the same bytes do,
            // so the times are merged rather than assigned.
            if (n != TNameIndex::kNone)
                expected[n] = LaterLogon(expected[n], Expected(all.get(), 1, false, 0));
        }
        for (std::uint32_t n = 0; n < names.Size(); ++n)
            FUZZ_CHECK(newest[n] == expected[n]);
        return 0;
    }

    std::vector<TSessionFigures> sessions(names.Size());
    FUZZ_CHECK(QueryWtmpdb(db.get(), names, sessions, reason));
    // What a row-by-row reading finds for one name. Logoffs are kept as sets because sessions can
    // tie for the newest login, and then the logoff of whichever one is accepted.
    struct TExpected {
        std::uint64_t count = 0;
        std::int64_t newest = 0;
        bool anyValid = false;
        std::set<std::int64_t> logoffsOfNewest, allLogoffs;
    };
    std::vector<TExpected> expected(names.Size());
    const TStatement all = Prepare(db.get(), "SELECT Type, User, Login, Logout FROM wtmp");
    while (sqlite3_step(all.get()) == SQLITE_ROW) {
        if (sqlite3_column_type(all.get(), 0) != SQLITE_INTEGER ||
            sqlite3_column_int64(all.get(), 0) != 3 ||
            sqlite3_column_type(all.get(), 1) == SQLITE_NULL)
            continue;
        const std::uint32_t n = names.Find(Text(all.get(), 1));
        if (n == TNameIndex::kNone)
            continue;
        TExpected& e = expected[n];
        // Counted before the login is looked at: a session with an unreadable login is still a
        // session.
        ++e.count;
        const std::int64_t logoff = Expected(all.get(), 3, true, 0);
        e.allLogoffs.insert(logoff);
        if (sqlite3_column_type(all.get(), 2) != SQLITE_INTEGER)
            continue;
        const std::int64_t login = Expected(all.get(), 2, true, 0);
        // anyValid lets the first login in even when it is below the starting 0, such as -5.
        if (!e.anyValid || login > e.newest) {
            e.newest = login;
            e.logoffsOfNewest.clear();
        }
        // Also true right after a new newest was set. Logins compare in whole seconds: 7'100'000
        // and 7'900'000 both read as 7, so both logoffs are kept.
        if (login == e.newest)
            e.logoffsOfNewest.insert(logoff);
        e.anyValid = true;
    }
    for (std::uint32_t n = 0; n < names.Size(); ++n) {
        const TExpected& e = expected[n];
        const TSessionFigures& got = sessions[n];
        FUZZ_CHECK(got.Count == e.count);
        if (e.count == 0) {
            FUZZ_CHECK(got.NewestLogon == 0 && got.Logoff == 0);
            continue;
        }
        if (!e.anyValid) {
            // Sessions exist but none has an integer login, so no one is newest and the logoff of
            // any of them will do.
            FUZZ_CHECK(got.NewestLogon == kLogonUnreadable);
            FUZZ_CHECK(e.allLogoffs.count(got.Logoff) == 1);
            continue;
        }
        // A login at exactly 0 reads as no record, as a lastlog2 Time of 0 does.
        if (e.newest != 0) {
            FUZZ_CHECK(got.NewestLogon == e.newest);
            FUZZ_CHECK(e.logoffsOfNewest.count(got.Logoff) == 1);
        }
    }
    return 0;
}
