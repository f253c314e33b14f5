#pragma once
// One reading of every logon source of the machine per refresh, combined per user:
//   - last logon: the latest time any source that answered records (lastlog2, wtmpdb with
//     its rotated files, lastlog, wtmp); a machine upgraded in place keeps a stale lastlog
//     beside a live lastlog2;
//   - logon count and last logoff: wtmpdb's user logins when a wtmpdb exists (it imports
//     the old wtmp on install, so adding wtmp would count twice), else wtmp's.
// A figure is known only when a source it comes from answered; a source that cannot be
// read leaves its figures unknown and is named in the status text, while a source that is
// not there is no error.

#include "accounts/UserFacts.h"
#include "accounts/logons/LogonDatabase.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {

struct TLogonSourceOptions {
    std::string Lastlog2Path = "/var/lib/lastlog/lastlog2.db";
    // Upstream's default, and where newer Debian and Ubuntu keep it (the first is often a
    // link to the second).
    std::vector<std::string> WtmpdbPaths = {"/var/lib/wtmpdb/wtmp.db", "/var/log/wtmp.db"};
    std::string LastlogPath = "/var/log/lastlog";
    std::string WtmpPath = "/var/log/wtmp";
    // Failed logons: read for the Failed Logons figure alone, never for a logon.
    std::string BtmpPath = "/var/log/btmp";
    int BusyTimeoutMs = 3000;
};

// A user's logon figures alone, as TUserFacts holds them: one of these per user is what
// a reading keeps, not a whole TUserFacts with its texts.
struct TLogonFacts {
    std::int64_t LastLogon = 0;  // 0 = never; may be out of range
    std::int64_t LastLogoff = 0; // of the newest counted session; 0 = none or still open
    std::uint32_t NumLogons = 0;
    bool LastLogonKnown = true;
    bool NumLogonsKnown = true; // also says whether LastLogoff is known
    // Failed logons since the last logon (btmp); unknown when btmp could not be read.
    std::optional<std::uint32_t> FailedLogons;
    std::int64_t LastFailedLogon = 0;

    // Lays the figures over a user's facts, leaving its texts.
    void CopyTo(TUserFacts& facts) const {
        facts.LastLogon = LastLogon;
        facts.LastLogoff = LastLogoff;
        facts.NumLogons = NumLogons;
        facts.LastLogonKnown = LastLogonKnown;
        facts.NumLogonsKnown = NumLogonsKnown;
        facts.Security.Known &= static_cast<std::uint16_t>(~TSecurityFacts::KnownFailedLogons);
        if (FailedLogons)
            facts.Security.SetFailedLogons(*FailedLogons, LastFailedLogon);
    }
};

// Users' logon figures as a reading keeps them: 20 bytes a user, where TLogonFacts takes
// 40, as a listing holds them all while it lasts. Figures that do not fit (a time before
// 1970 or past 2106, a failure count past 2^28) are kept whole beside and read back as
// given.
class TLogonFactsTable {
  public:
    std::size_t size() const { return packed_.size(); }
    bool empty() const { return packed_.empty(); }
    void clear() {
        packed_.clear();
        side_.clear();
    }
    // New users' figures are a default TLogonFacts's.
    void resize(std::size_t count) { packed_.resize(count, Pack(TLogonFacts{})); }
    void push_back(const TLogonFacts& facts) {
        packed_.push_back({});
        Set(packed_.size() - 1, facts);
    }
    TLogonFacts operator[](std::size_t i) const {
        const TPacked& p = packed_[i];
        if ((p.Flags & kSide) != 0)
            return side_[p.LastLogon];
        TLogonFacts f;
        f.LastLogon = p.LastLogon;
        f.LastLogoff = p.LastLogoff;
        f.LastFailedLogon = p.LastFailedLogon;
        f.NumLogons = p.NumLogons;
        f.LastLogonKnown = (p.Flags & kLastLogonKnown) != 0;
        f.NumLogonsKnown = (p.Flags & kNumLogonsKnown) != 0;
        if ((p.Flags & kFailedKnown) != 0)
            f.FailedLogons = p.Flags >> kFlagBits;
        return f;
    }
    void Set(std::size_t i, const TLogonFacts& facts) {
        TPacked& p = packed_[i];
        if ((p.Flags & kSide) != 0) { // once beside, always beside: no slot is left unused
            side_[p.LastLogon] = facts;
            return;
        }
        p = Pack(facts);
        if ((p.Flags & kSide) == 0)
            return;
        p.LastLogon = static_cast<std::uint32_t>(side_.size());
        side_.push_back(facts);
    }

  private:
    static constexpr std::uint32_t kLastLogonKnown = 1u << 0;
    static constexpr std::uint32_t kNumLogonsKnown = 1u << 1;
    static constexpr std::uint32_t kFailedKnown = 1u << 2;
    static constexpr std::uint32_t kSide = 1u << 3; // LastLogon is the index in side_
    static constexpr unsigned kFlagBits = 4;
    // Times as unsigned seconds since 1970; the failure count above the flags.
    struct TPacked {
        std::uint32_t LastLogon = 0;
        std::uint32_t LastLogoff = 0;
        std::uint32_t LastFailedLogon = 0;
        std::uint32_t NumLogons = 0;
        std::uint32_t Flags = 0;
    };
    static bool Fits(std::int64_t seconds) { return seconds >= 0 && seconds <= UINT32_MAX; }
    static TPacked Pack(const TLogonFacts& f) {
        TPacked p;
        if (!Fits(f.LastLogon) || !Fits(f.LastLogoff) || !Fits(f.LastFailedLogon) ||
            (f.FailedLogons && *f.FailedLogons >= (1u << (32 - kFlagBits)))) {
            p.Flags = kSide;
            return p;
        }
        p.LastLogon = static_cast<std::uint32_t>(f.LastLogon);
        p.LastLogoff = static_cast<std::uint32_t>(f.LastLogoff);
        p.LastFailedLogon = static_cast<std::uint32_t>(f.LastFailedLogon);
        p.NumLogons = f.NumLogons;
        p.Flags = (f.LastLogonKnown ? kLastLogonKnown : 0) |
                  (f.NumLogonsKnown ? kNumLogonsKnown : 0) |
                  (f.FailedLogons ? kFailedKnown | *f.FailedLogons << kFlagBits : 0);
        return p;
    }
    std::vector<TPacked> packed_;
    std::vector<TLogonFacts> side_;
};

struct TLogonUser {
    std::string_view Name;
    std::uint32_t Uid = 0; // lastlog is indexed by uid
    // The number of Name in an index the caller passes (see ReadLogonFigures).
    std::uint32_t Slot = UINT32_MAX;
};

enum class TLogonSource { Lastlog2, Wtmpdb, Lastlog, Wtmp };

// How one source fared: Answered when every file of it was read, Failed when one that
// exists could not be, Missing when it has no file.
struct TLogonSourceReport {
    TLogonSource Source = TLogonSource::Lastlog2;
    TLogonFileOutcome Outcome = TLogonFileOutcome::Missing;
    std::vector<TLogonFileResult> Failures;
};

struct TLogonFigures {
    // One per asked user, in the same order: the logon facts only (the names and texts
    // are the account source's), a count past 2^32 - 1 held at that.
    TLogonFactsTable Users;
    std::vector<TLogonSourceReport> Sources;
    // Whether every source that exists was read: when not, a last logon may be older than
    // the one a source that failed knows.
    bool Complete = true;
    // btmp's outcome, apart from the logon sources: it tells failures only.
    TLogonFileResult Btmp;
    // "Logon records: lastlog2, wtmpdb", "Logon records: /var/log/wtmp: Permission
    // denied", "Logon records: none found".
    std::string Status;
    // Only what exists and could not be read, "Logon records: /var/log/wtmp: Permission
    // denied"; empty when every record found was read.
    std::string Unread;
};

// "lastlog2", "wtmpdb", "lastlog", "wtmp".
std::string_view LogonSourceName(TLogonSource source);

// `names`: an index of the users' names that the caller already holds, each user's Slot
// its number there (UINT32_MAX: unknown); without one the names are indexed here.
TLogonFigures ReadLogonFigures(std::span<const TLogonUser> users,
                               const TLogonSourceOptions& options = {},
                               const TNameIndex* names = nullptr);
inline TLogonFigures ReadLogonFigures(const std::vector<TLogonUser>& users,
                                      const TLogonSourceOptions& options = {}) {
    return ReadLogonFigures(std::span<const TLogonUser>(users), options);
}

} // namespace quendry
