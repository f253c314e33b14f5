#pragma once
// Readers for the SQLite logon stores of current Linux distributions: lastlog2 (the newest
// login per user name) and wtmpdb (one row per session; the main file plus the
// wtmp_YYYYMMDD.db files `wtmpdb rotate` leaves beside it). Each file is read with one
// aggregate query in its own short read transaction, opened read-only, waiting at most a
// busy timeout for a writer. Nothing here throws; a file that cannot be read is a failure
// with a reason, and values that are not times are kept as times no date can show.

#include "accounts/NameIndex.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

struct sqlite3;

namespace quendry {

// 9999-12-31 23:59:59 UTC: the last second a date text can show.
inline constexpr std::int64_t kLogonSecondsMax = 253'402'300'799;
// The time kept for a stored value that is no whole number (text, real, blob, or a
// session without a login time): out of range, so its cell stays empty.
inline constexpr std::int64_t kLogonUnreadable = std::numeric_limits<std::int64_t>::min();

// Whether seconds since 1970 can be shown as a date: 0 (never) to the end of year 9999.
// Negative times and times beyond that are hostile or corrupt records.
constexpr bool LogonSecondsInRange(std::int64_t seconds) {
    return seconds >= 0 && seconds <= kLogonSecondsMax;
}

// Whole seconds of a microsecond stamp, rounded down so negative stamps stay negative.
constexpr std::int64_t MicrosecondsToSeconds(std::int64_t us) {
    return us / 1'000'000 - (us % 1'000'000 < 0 ? 1 : 0);
}

// Keeps the later of two newest-login times, 0 standing for "no record".
constexpr std::int64_t LaterLogon(std::int64_t a, std::int64_t b) {
    if (a == 0)
        return b;
    if (b == 0)
        return a;
    return a > b ? a : b;
}

enum class TLogonFileOutcome {
    Missing,  // no such file: no data, not an error
    Answered, // read to the end (possibly without any rows)
    Failed,   // exists but could not be read: Reason says why
};

struct TLogonFileResult {
    std::string Path;
    TLogonFileOutcome Outcome = TLogonFileOutcome::Missing;
    std::string Reason; // when Failed, e.g. "Permission denied", "database is locked"
};

struct TLogonDbOptions {
    int BusyTimeoutMs = 3000; // how long a refresh waits for a writer's lock
};

// A user's sessions in one logon history (wtmpdb files, or wtmp).
struct TSessionFigures {
    std::int64_t NewestLogon = 0; // seconds since 1970; 0 = no session
    std::int64_t Logoff = 0;      // logout of the newest session; 0 while it is open
    std::uint64_t Count = 0;      // user logins (Type 3)
};

// Adds the figures of another file of the same history.
void MergeSessions(TSessionFigures& into, const TSessionFigures& more);

// lastlog2 file at `path`: for each name of `names`, newest[n] becomes the later of
// itself and the file's time for that name (0 = never). `newest` has names.Size() entries
// once the file answered (an empty one is then made that long); otherwise it is left as
// it was. Reads table Lastlog2, or Lastlog of pre-1.0 files; a database without either
// table answers with no rows.
TLogonFileResult ReadLastlog2(const std::string& path, const TNameIndex& names,
                              std::vector<std::int64_t>& newest, const TLogonDbOptions& options);

// One wtmpdb file: merges each named user's type-3 sessions into sessions[n].
TLogonFileResult ReadWtmpdb(const std::string& path, const TNameIndex& names,
                            std::vector<TSessionFigures>& sessions, const TLogonDbOptions& options);

// The distinct files of the wtmpdb history behind `mainPaths`: each main file that exists
// (links followed) and the wtmp_YYYYMMDD.db files beside it, each real file once.
// Main paths that do not exist are left out; a main path that exists but is no regular
// file, or a folder that cannot be listed, is returned in `failures`.
std::vector<std::string> WtmpdbFiles(const std::vector<std::string>& mainPaths,
                                     std::vector<TLogonFileResult>& failures);

// The queries on a connection already open, for the fuzz target: false with `reason`
// set when the query fails. A missing table is no failure.
bool QueryLastlog2(sqlite3* db, const TNameIndex& names, std::vector<std::int64_t>& newest,
                   std::string& reason);
bool QueryWtmpdb(sqlite3* db, const TNameIndex& names, std::vector<TSessionFigures>& sessions,
                 std::string& reason);

} // namespace quendry
