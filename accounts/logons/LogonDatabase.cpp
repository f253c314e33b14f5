#include "accounts/logons/LogonDatabase.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sqlite3.h>
#include <string_view>
#include <system_error>

namespace quendry {

namespace fs = std::filesystem;

void MergeSessions(TSessionFigures& into, const TSessionFigures& more) {
    into.Count += more.Count;
    if (more.NewestLogon != 0 &&
        LaterLogon(into.NewestLogon, more.NewestLogon) != into.NewestLogon) {
        into.NewestLogon = more.NewestLogon;
        into.Logoff = more.Logoff;
    }
}

namespace {

struct TCloseDb {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct TFinalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using TDb = std::unique_ptr<sqlite3, TCloseDb>;
using TStatement = std::unique_ptr<sqlite3_stmt, TFinalize>;

// Why a call failed: the system's text where the file system refused ("Permission
// denied"), SQLite's own text otherwise ("database is locked").
std::string Reason(sqlite3* db, int rc) {
    // A WAL file needs its index file (-shm) beside it; a read-only reader may not be
    // allowed to create one.
    if (rc == SQLITE_READONLY_DIRECTORY || rc == SQLITE_READONLY_CANTINIT)
        return "cannot create its WAL index (-shm) read-only";
    const int primary = rc & 0xff;
    const int system = db ? sqlite3_system_errno(db) : 0;
    if (system != 0 &&
        (primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR || primary == SQLITE_PERM))
        return std::generic_category().message(system);
    const char* message = db ? sqlite3_errmsg(db) : nullptr;
    return message && *message ? message : sqlite3_errstr(rc);
}

TLogonFileResult Failed(const std::string& path, std::string reason) {
    return {path, TLogonFileOutcome::Failed, std::move(reason)};
}

// The file must be a regular file (links followed) before SQLite opens it: opening a FIFO
// would wait for a writer forever.
bool CheckRegular(const std::string& path, TLogonFileResult& result) {
    result.Path = path;
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    if (st.type() == fs::file_type::not_found) {
        result.Outcome = TLogonFileOutcome::Missing;
        return false;
    }
    if (ec) {
        result = Failed(path, ec.message());
        return false;
    }
    if (st.type() != fs::file_type::regular) {
        result = Failed(path, "Not a regular file");
        return false;
    }
    return true;
}

TDb Open(const std::string& path, const TLogonDbOptions& options, TLogonFileResult& result) {
    sqlite3* raw = nullptr;
    // Read-only, never immutable: a login may write while the refresh reads.
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    TDb db(raw);
    if (rc != SQLITE_OK) {
        result = Failed(path, Reason(db.get(), rc));
        return nullptr;
    }
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_timeout(db.get(), std::max(0, options.BusyTimeoutMs));
    // The file is data, not code: no schema-defined functions or views with side effects.
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db.get(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    return db;
}

bool NoSuchTable(sqlite3* db, int rc) {
    if (rc != SQLITE_ERROR)
        return false;
    const std::string_view message = sqlite3_errmsg(db);
    return message.starts_with("no such table");
}

// Prepares the first of `queries` whose table exists. Null with `reason` empty when none
// does; null with `reason` set on a failure.
TStatement Prepare(sqlite3* db, std::initializer_list<const char*> queries, std::string& reason) {
    for (const char* sql : queries) {
        sqlite3_stmt* raw = nullptr;
        const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
        TStatement stmt(raw);
        if (rc == SQLITE_OK)
            return stmt;
        if (!NoSuchTable(db, rc)) {
            reason = Reason(db, rc);
            return nullptr;
        }
    }
    return nullptr;
}

std::string_view TextColumn(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    if (!text)
        return {};
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))};
}

// A stored time as seconds: whole numbers only; anything else is out of range.
std::int64_t Seconds(sqlite3_stmt* stmt, int column, bool microseconds, std::int64_t ifNull) {
    switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER: {
        const std::int64_t v = sqlite3_column_int64(stmt, column);
        return microseconds ? MicrosecondsToSeconds(v) : v;
    }
    case SQLITE_NULL:
        return ifNull;
    default:
        return kLogonUnreadable;
    }
}

// Steps through every row; false with `reason` on a failure part way.
template <typename Row>
bool EachRow(sqlite3* db, sqlite3_stmt* stmt, std::string& reason, Row row) {
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE)
            return true;
        if (rc != SQLITE_ROW) {
            reason = Reason(db, rc);
            return false;
        }
        row(stmt);
    }
}

} // namespace

bool QueryLastlog2(sqlite3* db, const TNameIndex& names, std::vector<std::int64_t>& newest,
                   std::string& reason) {
    reason.clear();
    // Upstream keys by name; pre-1.0 files named the table Lastlog.
    const TStatement stmt =
        Prepare(db, {"SELECT Name, Time FROM Lastlog2", "SELECT Name, Time FROM Lastlog"}, reason);
    if (!stmt)
        return reason.empty();
    return EachRow(db, stmt.get(), reason, [&](sqlite3_stmt* s) {
        if (sqlite3_column_type(s, 0) == SQLITE_NULL)
            return;
        const std::uint32_t n = names.Find(TextColumn(s, 0));
        if (n == TNameIndex::kNone)
            return;
        // No time (NULL) or Time 0 means never, as lastlog2 itself reads it.
        newest[n] = LaterLogon(newest[n], Seconds(s, 1, false, 0));
    });
}

bool QueryWtmpdb(sqlite3* db, const TNameIndex& names, std::vector<TSessionFigures>& sessions,
                 std::string& reason) {
    reason.clear();
    // One row per user: with a single max() SQLite takes Logout from the row holding the
    // maximum, i.e. the newest session. Logins that are no whole number are left out of
    // the maximum; a user with none left gets NULL, read as out of range.
    const TStatement stmt = Prepare(
        db,
        {"SELECT User, MAX(CASE WHEN typeof(Login) = 'integer' THEN Login END), Logout, COUNT(*)"
         " FROM wtmp WHERE Type = 3 GROUP BY User"},
        reason);
    if (!stmt)
        return reason.empty();
    return EachRow(db, stmt.get(), reason, [&](sqlite3_stmt* s) {
        if (sqlite3_column_type(s, 0) == SQLITE_NULL)
            return;
        const std::uint32_t n = names.Find(TextColumn(s, 0));
        if (n == TNameIndex::kNone)
            return;
        TSessionFigures file;
        file.NewestLogon = Seconds(s, 1, true, kLogonUnreadable);
        // An open or crashed session has no logout yet.
        file.Logoff = Seconds(s, 2, true, 0);
        file.Count =
            static_cast<std::uint64_t>(std::max<sqlite3_int64>(0, sqlite3_column_int64(s, 3)));
        MergeSessions(sessions[n], file);
    });
}

namespace {

template <typename Query>
TLogonFileResult ReadFile(const std::string& path, const TLogonDbOptions& options, Query query) {
    TLogonFileResult result;
    if (!CheckRegular(path, result))
        return result;
    const TDb db = Open(path, options, result);
    if (!db)
        return result;
    std::string reason;
    // Each query runs in its own read transaction, ended when the statement is done.
    if (!query(db.get(), reason))
        return Failed(path, std::move(reason));
    result.Outcome = TLogonFileOutcome::Answered;
    return result;
}

} // namespace

TLogonFileResult ReadLastlog2(const std::string& path, const TNameIndex& names,
                              std::vector<std::int64_t>& newest, const TLogonDbOptions& options) {
    // Rows go to a copy first so a file that fails part way adds nothing; one made only
    // once the file is open, and `newest` sized then: a machine without one holds none.
    std::vector<std::int64_t> read;
    TLogonFileResult result = ReadFile(path, options, [&](sqlite3* db, std::string& reason) {
        read = newest;
        read.resize(std::max(read.size(), names.Size()), 0);
        return QueryLastlog2(db, names, read, reason);
    });
    if (result.Outcome == TLogonFileOutcome::Answered)
        newest.swap(read);
    return result;
}

TLogonFileResult ReadWtmpdb(const std::string& path, const TNameIndex& names,
                            std::vector<TSessionFigures>& sessions,
                            const TLogonDbOptions& options) {
    std::vector<TSessionFigures> read(sessions);
    TLogonFileResult result = ReadFile(path, options, [&](sqlite3* db, std::string& reason) {
        return QueryWtmpdb(db, names, read, reason);
    });
    if (result.Outcome == TLogonFileOutcome::Answered)
        sessions.swap(read);
    return result;
}

namespace {

// wtmp_YYYYMMDD.db, as `wtmpdb rotate` names the files it moves old rows into.
bool IsRotatedName(std::string_view name) {
    constexpr std::string_view prefix = "wtmp_", suffix = ".db";
    if (name.size() != prefix.size() + 8 + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    const std::string_view digits = name.substr(prefix.size(), 8);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

std::vector<std::string> WtmpdbFiles(const std::vector<std::string>& mainPaths,
                                     std::vector<TLogonFileResult>& failures) {
    std::vector<std::string> files;
    std::vector<fs::path> seen; // compared by device and inode (fs::equivalent)
    auto add = [&](const fs::path& path) {
        std::error_code ec;
        for (const fs::path& known : seen)
            if (fs::equivalent(known, path, ec))
                return;
        seen.push_back(path);
        files.push_back(path.string());
    };
    std::vector<fs::path> folders;
    for (const std::string& main : mainPaths) {
        TLogonFileResult check;
        if (!CheckRegular(main, check)) {
            if (check.Outcome == TLogonFileOutcome::Failed)
                failures.push_back(std::move(check));
            continue;
        }
        add(main);
        // Rotated files lie beside the path wtmpdb was given, which may be the link or
        // the file it names.
        const fs::path given = fs::path(main).parent_path();
        std::error_code ec;
        const fs::path real = fs::canonical(main, ec).parent_path();
        for (const fs::path& folder : {given, real})
            if (!folder.empty() &&
                std::find(folders.begin(), folders.end(), folder) == folders.end())
                folders.push_back(folder);
    }
    for (const fs::path& folder : folders) {
        std::vector<fs::path> rotated;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            if (IsRotatedName(it->path().filename().string()))
                rotated.push_back(it->path());
        if (ec) {
            failures.push_back(Failed(folder.string(), ec.message()));
            continue;
        }
        std::sort(rotated.begin(), rotated.end());
        for (const fs::path& path : rotated) {
            TLogonFileResult check;
            if (CheckRegular(path.string(), check))
                add(path);
            else if (check.Outcome == TLogonFileOutcome::Failed)
                failures.push_back(std::move(check));
        }
    }
    return files;
}

} // namespace quendry
