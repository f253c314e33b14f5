// Writes the logon databases of a large machine into DIR:
//   lastlog2.db                      one row per user
//   wtmp.db, wtmp_20240101.db, wtmp_20250101.db   SESSIONS logins spread over the three,
//                                    plus a boot row every 1000 sessions
// with the statements lastlog2 and wtmpdb use. Users are user000000 ...
//
//   make_logon_db_fixture DIR USERS SESSIONS

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sqlite3.h>
#include <string>

namespace {

// Writes four SQLite files, each by the same path: Create opens a fresh file and begins a
// transaction, one prepared insert runs once per row, then the statement is finalized and COMMIT
// runs before the TDb closes the handle. Check ends the program with exit code 1 when a result
// passed to it is an error. The three wtmp files share one running session number, so login times
// keep rising from one file to the next.
struct TCloseDb {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using TDb = std::unique_ptr<sqlite3, TCloseDb>;

// Three codes count as success: SQLITE_OK from exec and prepare, SQLITE_DONE from a finished
// insert step, and SQLITE_ROW.
void Check(sqlite3* db, int rc, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// Removes an older file first, since IF NOT EXISTS would keep its table and rows. The database
// comes back with a transaction open, which the caller has to commit.
TDb Create(const std::string& path, const char* schema) {
    std::remove(path.c_str());
    sqlite3* raw = nullptr;
    Check(raw, sqlite3_open(path.c_str(), &raw), path.c_str());
    TDb db(raw);
    Check(raw,
          sqlite3_exec(raw, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF;", nullptr, nullptr,
                       nullptr),
          "pragma");
    Check(raw, sqlite3_exec(raw, schema, nullptr, nullptr, nullptr), "schema");
    // One transaction holds all the rows of a file; otherwise every insert would be a commit of
    // its own.
    Check(raw, sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), "begin");
    return db;
}

// Has to give the same names as logon_db_bench builds, or its lookups would miss these rows.
std::string UserName(long i) {
    char name[32];
    std::snprintf(name, sizeof name, "user%06ld", i);
    return name;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_logon_db_fixture DIR USERS SESSIONS\n");
        return 2;
    }
    const std::string dir = argv[1];
    const long users = std::atol(argv[2]);
    const long sessions = std::atol(argv[3]);
    const long long base = 1'600'000'000LL; // seconds

    {
        TDb db = Create(dir + "/lastlog2.db",
                        "CREATE TABLE IF NOT EXISTS Lastlog2(Name TEXT PRIMARY KEY, Time INTEGER, "
                        "TTY TEXT, RemoteHost TEXT, Service TEXT);");
        sqlite3_stmt* insert = nullptr;
        Check(db.get(),
              sqlite3_prepare_v2(db.get(),
                                 "INSERT INTO Lastlog2 VALUES(?, ?, 'pts/0', '192.0.2.7', 'sshd')",
                                 -1, &insert, nullptr),
              "prepare");
        for (long i = 0; i < users; ++i) {
            const std::string name = UserName(i);
            sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            // The product is taken before the remainder: user 3 gets base + 111, and the offset
            // stays below 100,000,000 seconds for any number of users.
            sqlite3_bind_int64(insert, 2, base + i * 37 % 100'000'000);
            Check(db.get(), sqlite3_step(insert), "insert");
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(insert);
        }
        // sqlite3_close refuses a connection that still has an unfinalized statement, so this
        // comes before the TDb goes out of scope.
        sqlite3_finalize(insert);
        Check(db.get(), sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr), "commit");
    }

    // Oldest sessions in the first rotated file, newest in the main file.
    const std::string files[] = {dir + "/wtmp_20240101.db", dir + "/wtmp_20250101.db",
                                 dir + "/wtmp.db"};
    // The division rounds down and the last file takes the rest: 10 sessions are split 3, 3 and 4.
    const long perFile = sessions / 3;
    long written = 0;
    for (int f = 0; f < 3; ++f) {
        TDb db = Create(
            files[f], "CREATE TABLE IF NOT EXISTS wtmp(ID INTEGER PRIMARY KEY, Type INTEGER, User "
                      "TEXT NOT NULL, Login INTEGER, Logout INTEGER, TTY TEXT, RemoteHost TEXT, "
                      "Service TEXT) STRICT;");
        sqlite3_stmt* insert = nullptr;
        Check(db.get(),
              sqlite3_prepare_v2(db.get(),
                                 "INSERT INTO wtmp(Type, User, Login, Logout, TTY, RemoteHost, "
                                 "Service) VALUES(?, ?, ?, ?, 'pts/1', '192.0.2.7', 'sshd')",
                                 -1, &insert, nullptr),
              "prepare");
        const long count = f == 2 ? sessions - written : perFile;
        for (long s = 0; s < count; ++s, ++written) {
            // Logins start 50 seconds apart and are stored in microseconds: session 2 is at
            // 1,600,000,100 seconds, times 1,000,000.
            const long long login = (base + written * 50) * 1'000'000LL;
            // A boot row takes the place of a login: 3000 sessions give 3 boot rows and 2997
            // logins. Its number is also a multiple of 50, so its Logout is null.
            const bool boot = written % 1000 == 0;
            // The multiplier scatters neighbouring sessions over the users: with 1000 users,
            // session 1 goes to user000919 and session 2 to user000838.
            const std::string name = boot ? "reboot" : UserName(written * 7919 % users);
            sqlite3_bind_int(insert, 1, boot ? 1 : 3);
            // SQLITE_TRANSIENT makes SQLite copy the text, as name is gone after this pass.
            sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 3, login);
            // Every 50th session is still open.
            if (written % 50 == 0)
                sqlite3_bind_null(insert, 4);
            else
                sqlite3_bind_int64(insert, 4, login + 1'800'000'000LL);
            Check(db.get(), sqlite3_step(insert), "insert");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Check(db.get(), sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr), "commit");
    }
    return 0;
}
