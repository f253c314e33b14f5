#pragma once
// Test helpers: lastlog2 and wtmpdb files made with the statements those programs use,
// the sqlite3 command as an oracle, and a child process that runs as uid/gid 65534.

#include "tests/common/AsNobody.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <grp.h>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <variant>
#include <vector>

namespace quendry::testing {

// Without STRICT a declared type is just an affinity, so text such as 'yesterday' stays text in
// the Time column; the tests of odd values depend on that.
inline constexpr const char* kLastlog2Schema =
    "CREATE TABLE IF NOT EXISTS Lastlog2(Name TEXT PRIMARY KEY, Time INTEGER, TTY TEXT, "
    "RemoteHost TEXT, Service TEXT);";
// lastlog2 1.x made the table STRICT.
inline constexpr const char* kLastlog2StrictSchema =
    "CREATE TABLE IF NOT EXISTS Lastlog2(Name TEXT PRIMARY KEY, Time INTEGER, TTY TEXT, "
    "RemoteHost TEXT, Service TEXT) STRICT;";
// Files of lastlog2 before 1.0.
inline constexpr const char* kLastlogSchema =
    "CREATE TABLE IF NOT EXISTS Lastlog(Name TEXT PRIMARY KEY, Time INTEGER, TTY TEXT, "
    "RemoteHost TEXT);";
inline constexpr const char* kWtmpSchema =
    "CREATE TABLE IF NOT EXISTS wtmp(ID INTEGER PRIMARY KEY, Type INTEGER, User TEXT NOT NULL, "
    "Login INTEGER, Logout INTEGER, TTY TEXT, RemoteHost TEXT, Service TEXT) STRICT;";

// wtmpdb's row types.
inline constexpr int kBootTime = 1, kUserProcess = 3;

// sqlite3_close_v2 puts off the real close while a statement is still unfinalized, so the order of
// destruction does not matter.
struct TCloseSqlite {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

class TFixtureDb {
  public:
    explicit TFixtureDb(const std::string& path, const char* schema = nullptr) {
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(path.c_str(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // Owned before rc is looked at: SQLite usually hands back a handle even when opening
        // fails, and that handle must be closed too.
        db_.reset(raw);
        if (rc != SQLITE_OK)
            throw std::runtime_error("cannot create " + path);
        Exec("PRAGMA synchronous=OFF;"); // fixtures need no crash safety
        if (schema)
            Exec(schema);
    }
    void Exec(const std::string& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // Copied first, since the message is SQLite's memory and must be freed before the
            // throw.
            const std::string text = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(sql + ": " + text);
        }
    }
    sqlite3* Get() const { return db_.get(); }

    // A value bound as it is: integer, text, real or NULL.
    using TValue = std::variant<std::monostate, std::int64_t, std::string, double>;
    // Give one value per '?', in order; a parameter left without one is stored as NULL.
    void Insert(const std::string& sql, const std::vector<TValue>& values) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_.get()));
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int at = static_cast<int>(i) + 1;
            const TValue& v = values[i];
            if (const auto* n = std::get_if<std::int64_t>(&v))
                sqlite3_bind_int64(raw, at, *n);
            else if (const auto* s = std::get_if<std::string>(&v))
                sqlite3_bind_text(raw, at, s->c_str(), static_cast<int>(s->size()),
                                  SQLITE_TRANSIENT);
            else if (const auto* d = std::get_if<double>(&v))
                sqlite3_bind_double(raw, at, *d);
            else
                sqlite3_bind_null(raw, at);
        }
        if (sqlite3_step(raw) != SQLITE_DONE)
            throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_.get()));
    }
    // The table name is pasted in because SQL cannot bind identifiers. Name is the primary key, so
    // a second row for the same name throws.
    void Lastlog2(const std::string& name, TValue time, const char* table = "Lastlog2") {
        Insert(std::string("INSERT INTO ") + table + "(Name, Time, TTY) VALUES(?, ?, 'pts/0')",
               {name, std::move(time)});
    }
    // A session; logins and logouts in microseconds, NULL logout while open.
    void Session(int type, const std::string& user, TValue login, TValue logout) {
        Insert("INSERT INTO wtmp(Type, User, Login, Logout, TTY) VALUES(?, ?, ?, ?, 'pts/1')",
               {std::int64_t{type}, user, std::move(login), std::move(logout)});
    }

  private:
    std::unique_ptr<sqlite3, TCloseSqlite> db_;
};

inline constexpr std::int64_t Us(std::int64_t seconds) {
    return seconds * 1'000'000;
}

#ifdef SQLITE3_CLI
// Output of the sqlite3 command on a file, read-only, one row a line, fields split by '|'.
inline std::string Sqlite3(const std::string& path, const std::string& query) {
    // The shell sees the query in double quotes, so it must hold no double quote, '$' or
    // backquote. Errors are merged into the output, and no exit status is checked.
    const std::string command =
        std::string(SQLITE3_CLI) + " -readonly -batch '" + path + "' \"" + query + "\" 2>&1";
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        throw std::runtime_error("cannot run sqlite3");
    std::string out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe.get())) > 0;)
        out.append(buf, n);
    return out;
}
#endif

} // namespace quendry::testing
