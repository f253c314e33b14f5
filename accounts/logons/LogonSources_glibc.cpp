#include "accounts/NameIndex.h"
#include "accounts/logons/LogonRecordFile.h"
#include "accounts/logons/LogonRecords.h"
#include "accounts/logons/LogonSources.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace quendry {

std::string_view LogonSourceName(TLogonSource source) {
    switch (source) {
    case TLogonSource::Lastlog2:
        return "lastlog2";
    case TLogonSource::Wtmpdb:
        return "wtmpdb";
    case TLogonSource::Lastlog:
        return "lastlog";
    case TLogonSource::Wtmp:
        return "wtmp";
    }
    return {};
}

namespace {

TLogonSourceReport Report(TLogonSource source, TLogonFileResult file) {
    TLogonSourceReport report;
    report.Source = source;
    report.Outcome = file.Outcome;
    if (file.Outcome == TLogonFileOutcome::Failed)
        report.Failures.push_back(std::move(file));
    return report;
}

bool Answered(const TLogonSourceReport& report) {
    return report.Outcome == TLogonFileOutcome::Answered;
}

// The failures alone: "/var/log/wtmp: Permission denied; ...".
std::string FailuresText(const std::vector<TLogonSourceReport>& sources) {
    std::string failed;
    for (const TLogonSourceReport& report : sources)
        for (const TLogonFileResult& failure : report.Failures) {
            if (!failed.empty())
                failed += "; ";
            failed += failure.Path + ": " + failure.Reason;
        }
    return failed;
}

std::string StatusText(const std::vector<TLogonSourceReport>& sources) {
    std::string answered, failed;
    for (const TLogonSourceReport& report : sources) {
        if (Answered(report)) {
            if (!answered.empty())
                answered += ", ";
            answered += LogonSourceName(report.Source);
        }
        for (const TLogonFileResult& failure : report.Failures) {
            if (!failed.empty())
                failed += "; ";
            failed += failure.Path + ": " + failure.Reason;
        }
    }
    if (answered.empty() && failed.empty())
        return "Logon records: none found";
    std::string text = "Logon records: " + answered;
    if (!answered.empty() && !failed.empty())
        text += "; ";
    return text + failed;
}

// Failed logons since each user's last logon from btmp. Users that share a name share a
// slot, and count from the earliest last logon among them.
void ReadFailedLogons(std::span<const TLogonUser> users, const TNameIndex* given,
                      const std::vector<std::uint32_t>& slotOf, const std::string& path,
                      TLogonFigures& figures) {
    const TLogonRecordFile btmp(path);
    figures.Btmp = btmp.Result();
    if (btmp.Fd() < 0)
        return;
    // Without a last logon there is no "since": the count stays unknown.
    const auto counted = [&](std::size_t i) {
        return (given ? users[i].Slot : slotOf[i]) != TNameIndex::kNone &&
               figures.Users[i].LastLogonKnown;
    };
    const auto setFailed = [&](std::size_t i, std::uint32_t count, std::int64_t newest) {
        TLogonFacts user = figures.Users[i];
        user.FailedLogons = count;
        user.LastFailedLogon = newest;
        figures.Users.Set(i, user);
    };
    if (btmp.Size() == 0) { // no failure recorded: nothing to index
        for (std::size_t i = 0; i < users.size(); ++i)
            if (counted(i))
                setFailed(i, 0, 0);
        return;
    }
    // The caller's index serves as it is; otherwise a reading of its own, as the other
    // sources' index is gone by now.
    TNameIndex own;
    std::vector<std::uint32_t> slot;
    if (!given) {
        own = TNameIndex(users.size());
        slot.assign(users.size(), TNameIndex::kNone);
    }
    const TNameIndex& names = given ? *given : own;
    std::vector<std::int64_t> since(given ? names.Size() : 0,
                                    std::numeric_limits<std::int64_t>::max());
    const auto slotOfUser = [&](std::size_t i) { return given ? users[i].Slot : slot[i]; };
    for (std::size_t i = 0; i < users.size(); ++i) {
        if (!counted(i))
            continue;
        if (!given)
            slot[i] = own.Add(users[i].Name);
        const std::uint32_t n = slotOfUser(i);
        if (n == TNameIndex::kNone)
            continue;
        if (n >= since.size())
            since.resize(n + 1, std::numeric_limits<std::int64_t>::max());
        since[n] = std::min(since[n], figures.Users[i].LastLogon);
    }
    since.resize(names.Size(), std::numeric_limits<std::int64_t>::max());
    const std::vector<TFailedLogons> failures = ReadBtmpFailures(btmp.Fd(), names, since);
    for (std::size_t i = 0; i < users.size(); ++i) {
        const std::uint32_t n = slotOfUser(i);
        if (!counted(i) || n == TNameIndex::kNone)
            continue;
        setFailed(i, failures[n].Count, failures[n].Newest);
    }
}

} // namespace

TLogonFigures ReadLogonFigures(std::span<const TLogonUser> users,
                               const TLogonSourceOptions& options, const TNameIndex* given) {
    // Each distinct name once: the readers fill one slot per name. A caller's index serves
    // as it is; otherwise one is made here for the time of the reading.
    TNameIndex own;
    std::vector<std::uint32_t> slotOf;
    if (!given) {
        own = TNameIndex(users.size());
        slotOf.resize(users.size());
        for (std::size_t i = 0; i < users.size(); ++i)
            slotOf[i] = own.Add(users[i].Name);
    }
    const TNameIndex& names = given ? *given : own;
    const TLogonDbOptions dbOptions{options.BusyTimeoutMs};

    TLogonFigures figures;
    std::vector<std::int64_t> lastlog2; // one per name once a lastlog2 answers
    figures.Sources.push_back(Report(
        TLogonSource::Lastlog2, ReadLastlog2(options.Lastlog2Path, names, lastlog2, dbOptions)));

    // The whole wtmpdb history or nothing: a count from part of it would look complete.
    TLogonSourceReport wtmpdb;
    wtmpdb.Source = TLogonSource::Wtmpdb;
    const std::vector<std::string> wtmpdbFiles = WtmpdbFiles(options.WtmpdbPaths, wtmpdb.Failures);
    // Sessions only where a wtmpdb is: none answers without a file.
    std::vector<TSessionFigures> sessions(wtmpdbFiles.empty() ? 0 : names.Size());
    bool wtmpdbRead = false;
    for (const std::string& path : wtmpdbFiles) {
        TLogonFileResult file = ReadWtmpdb(path, names, sessions, dbOptions);
        if (file.Outcome == TLogonFileOutcome::Failed)
            wtmpdb.Failures.push_back(std::move(file));
        else if (file.Outcome == TLogonFileOutcome::Answered)
            wtmpdbRead = true;
    }
    wtmpdb.Outcome = !wtmpdb.Failures.empty() ? TLogonFileOutcome::Failed
                     : wtmpdbRead             ? TLogonFileOutcome::Answered
                                              : TLogonFileOutcome::Missing;
    figures.Sources.push_back(std::move(wtmpdb));

    const TLogonRecordFile lastlog(options.LastlogPath);
    figures.Sources.push_back(Report(TLogonSource::Lastlog, lastlog.Result()));

    const TLogonRecordFile wtmpFile(options.WtmpPath);
    figures.Sources.push_back(Report(TLogonSource::Wtmp, wtmpFile.Result()));
    std::vector<TSessionFigures> wtmp;
    if (wtmpFile.Fd() >= 0)
        wtmp = ReadWtmpLogonsIfAny(wtmpFile.Fd(), names);
    // Every source is read: the slots stand for the names from here on, and the index goes
    // before the figures are made, which is when a refresh holds the most.
    own = TNameIndex();

    const bool lastlog2Answered = Answered(figures.Sources[0]);
    const bool wtmpdbAnswered = Answered(figures.Sources[1]);
    const bool lastlogAnswered = Answered(figures.Sources[2]);
    const bool wtmpAnswered = Answered(figures.Sources[3]);
    // The count comes from wtmpdb whenever one exists, even when it failed: wtmp would
    // then give a different (older) history.
    const bool countFromWtmpdb = figures.Sources[1].Outcome != TLogonFileOutcome::Missing;

    const TSessionFigures noSessions; // an empty wtmp's
    TLastlogReader lastlogTimes(lastlog.Fd(), static_cast<off_t>(lastlog.Size()));
    const auto figuresOf = [&](std::size_t i) {
        TLogonFacts user;
        user.LastLogonKnown = false;
        user.NumLogonsKnown = false;
        const std::uint32_t n = given ? users[i].Slot : slotOf[i];
        if (n == TNameIndex::kNone)
            return user; // more distinct names than a slot number can count: unknown
        if (lastlog2Answered)
            user.LastLogon = LaterLogon(user.LastLogon, lastlog2[n]);
        if (wtmpdbAnswered)
            user.LastLogon = LaterLogon(user.LastLogon, sessions[n].NewestLogon);
        if (lastlogAnswered)
            user.LastLogon = LaterLogon(user.LastLogon, lastlogTimes.Time(users[i].Uid));
        const TSessionFigures& inWtmp = wtmp.empty() ? noSessions : wtmp[n];
        if (wtmpAnswered)
            user.LastLogon = LaterLogon(user.LastLogon, inWtmp.NewestLogon);
        user.LastLogonKnown = lastlog2Answered || wtmpdbAnswered || lastlogAnswered || wtmpAnswered;

        const TSessionFigures* counted = countFromWtmpdb ? (wtmpdbAnswered ? &sessions[n] : nullptr)
                                         : wtmpAnswered  ? &inWtmp
                                                         : nullptr;
        if (counted) {
            user.NumLogonsKnown = true;
            user.NumLogons = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(counted->Count, std::numeric_limits<std::uint32_t>::max()));
            user.LastLogoff = counted->Logoff;
        }
        return user;
    };
    figures.Users.resize(users.size());
    for (std::size_t i = 0; i < users.size(); ++i)
        figures.Users.Set(i, figuresOf(i));
    figures.Status = StatusText(figures.Sources);
    for (const TLogonSourceReport& report : figures.Sources)
        if (report.Outcome == TLogonFileOutcome::Failed)
            figures.Complete = false;
    ReadFailedLogons(users, given, slotOf, options.BtmpPath, figures);
    if (const std::string failed = FailuresText(figures.Sources); !failed.empty())
        figures.Unread = "Logon records: " + failed;
    return figures;
}

} // namespace quendry
