#include "accounts/directory/DcLogonFigures.h"

#include "accounts/ServiceError.h"
#include "accounts/directory/DirectoryMapping.h"
#include "accounts/directory/LdapConnection.h"
#include "support/AsciiCase.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>

namespace quendry {

namespace {

using Kind = TServiceErrorKind;

// The whole text must be a number that fits: "12" gives 12, while "", "12x", "-1" and "4294967296"
// all give 0, which adds nothing to a sum.
std::uint32_t ParseCount(std::string_view text) {
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// A count that is a number in range; none for any other text.
std::optional<std::uint32_t> ParseKnownCount(std::string_view text) {
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::uint32_t SaturatingSum(std::uint32_t a, std::uint32_t b) {
    // Compares before adding, since the unsigned sum would wrap to a small count: for a =
    // 4294967290 and b = 10 only 5 are left, so the result stays at the maximum.
    return b > std::numeric_limits<std::uint32_t>::max() - a
               ? std::numeric_limits<std::uint32_t>::max()
               : a + b;
}

// Runs work(i) for every i below count on at most `parallel` threads, the calling one not
// among them, and waits for all.
void ForEachInParallel(std::size_t count, std::size_t parallel,
                       const std::function<void(std::size_t)>& work) {
    // The shared counter hands out each index once, so a slow item holds up one thread only. An
    // exception leaving work would end the program, so work has to catch its own.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    const std::size_t workers = std::min(count, parallel);
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++)
                work(i);
        });
    // The threads use next, count and work by reference, so they have to end before this function
    // returns.
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace

std::uint64_t TListedSids::Hash(std::string_view sid) {
    return static_cast<std::uint64_t>(std::hash<std::string_view>()(sid));
}

void TListedSids::Seal() {
    std::sort(hashes_.begin(), hashes_.end());
    hashes_.erase(std::unique(hashes_.begin(), hashes_.end()), hashes_.end());
}

bool TListedSids::Has(std::string_view sid) const {
    return std::binary_search(hashes_.begin(), hashes_.end(), Hash(sid));
}

TDcFigureMap ReadDcLogonFigures(TLdapConnection& connection, const std::string& domainDn,
                                const std::atomic<bool>* cancel,
                                const std::atomic<const TListedSids*>* listed) {
    TDcFigureMap figures;
    connection.PagedSearch(
        domainDn, TLdapScope::Subtree, kUserSearch.Filter,
        {"objectSid", "lastLogon", "logonCount", "badPwdCount", "badPasswordTime"}, 1000,
        [&](TLdapEntry&& entry) {
            const std::string sid = entry.First("objectSid");
            const std::vector<std::string>* time = entry.Find("lastLogon");
            const std::vector<std::string>* count = entry.Find("logonCount");
            const std::vector<std::string>* badCount = entry.Find("badPwdCount");
            const std::vector<std::string>* badTime = entry.Find("badPasswordTime");
            // A user that never logged on here, nor failed to, has none: nothing to merge.
            if (sid.empty() || (!time && !count && !badCount && !badTime))
                return;
            // Once the listing is known, a user it does not have is dropped, and a DC
            // that sends more users than it has gets no room for them.
            if (const TListedSids* users = listed ? listed->load() : nullptr) {
                if (!users->Has(sid))
                    return;
                if (figures.size() >= users->Size() && !figures.contains(sid))
                    return;
            }
            TDcUserFigures& user = figures[sid];
            if (time && !time->empty())
                user.LastLogon =
                    std::max<std::int64_t>(user.LastLogon, FileTimeTextToUnix(time->front()));
            if (count && !count->empty())
                user.LogonCount = SaturatingSum(user.LogonCount, ParseCount(count->front()));
            if (badCount && !badCount->empty())
                if (const auto bad = ParseKnownCount(badCount->front())) {
                    user.BadPasswordCount = std::max(user.BadPasswordCount, *bad);
                    user.BadPasswordKnown = true;
                }
            if (badTime && !badTime->empty())
                user.BadPasswordTime =
                    std::max(user.BadPasswordTime, FileTimeTextToUnix(badTime->front()));
        },
        cancel);
    return figures;
}

// Defaulted here and not in the header, because destroying the peers' connections needs the
// complete TLdapConnection, which the header only declares.
TDcPeers::TDcPeers() = default;
TDcPeers::~TDcPeers() = default;
TDcPeers::TDcPeers(TDcPeers&&) noexcept = default;
TDcPeers& TDcPeers::operator=(TDcPeers&&) noexcept = default;

std::string DcFailureReason(const std::string& errorText) {
    std::string reason = errorText;
    // "No domain controller answered at host:389: Connection refused." -> the cause.
    if (reason.rfind("No domain controller answered at ", 0) == 0)
        if (const std::size_t colon = reason.rfind(": "); colon != std::string::npos)
            reason.erase(0, colon + 2);
    // Drops the closing full stop so that the reason can stand in the middle of a status line.
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' '))
        reason.pop_back();
    // Lowers the first letter only when a small one follows: "Connection refused" becomes
    // "connection refused", but "TLS failed" keeps its capitals.
    if (reason.size() > 1 && std::isupper(static_cast<unsigned char>(reason[0])) &&
        std::islower(static_cast<unsigned char>(reason[1])))
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    // Never returns an empty text. Finish relies on that, since an empty Failure there means the
    // DC answered.
    return reason.empty() ? std::string("no answer") : reason;
}

TDcPeers LogOnToPeers(TLdapConnection& first, const std::string& firstHost,
                      const TPeerLogonFn& logon, const TWaitBounds& bounds,
                      const std::function<void(const std::string&)>& status) {
    TDcPeers peers;
    peers.Asked = true;
    peers.Self = firstHost;
    TDomainControllers dcs;
    try {
        dcs = FindDomainControllers(first, bounds.Cancel);
    } catch (const TServiceError& error) {
        if (error.Kind() == Kind::Cancelled)
            throw;
        peers.Unusable.push_back("the list of domain controllers: " +
                                 DcFailureReason(error.what()));
        return peers;
    }
    peers.DomainDn = dcs.DomainDn;
    if (!dcs.Self.empty())
        peers.Self = dcs.Self;
    // The DC the listing comes from is never asked again, also when its directory names
    // it by the name it was reached at rather than through dsServiceName.
    std::erase_if(dcs.Others, [&](const std::string& host) {
        return AsciiLower(host) == AsciiLower(firstHost) ||
               AsciiLower(host) == AsciiLower(peers.Self);
    });
    peers.Unusable = std::move(dcs.Unusable);
    peers.NotAsked = dcs.NotAsked;
    peers.Peers.resize(dcs.Others.size());
    std::mutex mutex;
    ForEachInParallel(dcs.Others.size(), kParallelDcs, [&](std::size_t i) {
        TDcPeer& peer = peers.Peers[i];
        peer.Host = dcs.Others[i];
        try {
            bounds.Check();
            peer.Connection = logon(peer.Host, bounds.Cancel);
        } catch (const TServiceError& error) {
            peer.Failure = error.Kind() == Kind::Cancelled ? std::string("cancelled")
                                                           : DcFailureReason(error.what());
        } catch (const std::exception& error) {
            peer.Failure = DcFailureReason(error.what());
        }
        if (status) {
            const std::lock_guard lock(mutex);
            status(peer.Failure.empty() ? "Logged on to " + peer.Host
                                        : "No logon at " + peer.Host + ": " + peer.Failure);
        }
    });
    if (bounds.Cancelled())
        throw TServiceError(Kind::Cancelled, "The logon was cancelled.");
    return peers;
}

// --- merging ---

TDcFigures::TDcFigures(std::string listingHost) : every_(true) {
    // The listing DC counts as answered, but its figures stay out of merged_: the facts given to
    // Apply already hold them, and would otherwise be counted twice.
    answered_.push_back(std::move(listingHost));
}

TDcFigures TDcFigures::ListingOnly(std::string listingHost, std::string reason) {
    TDcFigures figures(std::move(listingHost));
    figures.onlyReason_ = std::move(reason);
    return figures;
}

void TDcFigures::AddAnswer(const std::string& host, const TDcFigureMap& figures) {
    answered_.push_back(host);
    for (const auto& [sid, dc] : figures) {
        TDcUserFigures& user = merged_[sid];
        user.LastLogon = std::max(user.LastLogon, dc.LastLogon);
        user.LogonCount = SaturatingSum(user.LogonCount, dc.LogonCount);
        // Each DC counts the bad passwords it saw; none sees another's.
        user.BadPasswordCount = std::max(user.BadPasswordCount, dc.BadPasswordCount);
        user.BadPasswordTime = std::max(user.BadPasswordTime, dc.BadPasswordTime);
        user.BadPasswordKnown = user.BadPasswordKnown || dc.BadPasswordKnown;
    }
}

void TDcFigures::AddFailure(const std::string& host, const std::string& reason) {
    failures_.emplace_back(host, reason);
}

void TDcFigures::Apply(std::string_view sid, TUserFacts& facts) const {
    if (!every_)
        return;
    if (const auto it = merged_.find(sid); it != merged_.end()) {
        const TDcUserFigures& dc = it->second;
        facts.LastLogon = std::max(facts.LastLogon, dc.LastLogon);
        facts.NumLogons = SaturatingSum(facts.NumLogons, dc.LogonCount);
        TSecurityFacts& s = facts.Security;
        if (dc.BadPasswordKnown || s.Has(TSecurityFacts::KnownFailedLogons))
            s.SetFailedLogons(
                std::max(s.Has(TSecurityFacts::KnownFailedLogons) ? s.FailedLogons : 0u,
                         dc.BadPasswordCount),
                std::max<std::int64_t>(s.LastFailedLogon, dc.BadPasswordTime));
    }
    // The DC that did not answer may hold this user's only logon.
    if (!Complete() && facts.LastLogon == 0 && facts.NumLogons == 0) {
        facts.LastLogonKnown = false;
        facts.NumLogonsKnown = false;
    }
}

std::string TDcFigures::Status() const {
    if (!every_)
        return {};
    if (!onlyReason_.empty())
        return "Logon figures: " + answered_.front() + " only; " + onlyReason_ +
               "; logon counts are lower bounds";
    const std::size_t total = answered_.size() + failures_.size() + notAsked_;
    std::string text = "Logon figures: " + std::to_string(answered_.size()) + " of " +
                       std::to_string(total) + " domain controller" + (total == 1 ? "" : "s");
    for (const auto& [host, reason] : failures_)
        text += "; " + host + ": " + reason;
    if (notAsked_ > 0)
        text += "; " + std::to_string(notAsked_) + " not asked (at most " +
                std::to_string(kMaxDomainControllers) + " are)";
    if (!Complete())
        text += "; logon counts are lower bounds";
    return text;
}

std::string TDcFigures::Incomplete() const {
    if (!every_ || !onlyReason_.empty())
        return "on the one DC asked";
    if (Complete())
        return {};
    const std::size_t total = answered_.size() + failures_.size() + notAsked_;
    // The listing's DC answered too.
    return "on " + std::to_string(answered_.size()) + " of " + std::to_string(total) + " DCs";
}

std::string TDcFigures::Warning() const {
    return every_ && !Complete() ? Status() : std::string();
}

// --- reading in parallel ---

struct TPeerReads::TResult {
    bool Done = false;
    bool Late = false; // still reading when the budget ended
    TDcFigureMap Figures;
    std::string Failure;
};

TPeerReads::TPeerReads(TDcPeers& peers, const std::atomic<bool>* cancel)
    : peers_(peers), cancel_(cancel) {
    // The results must all exist before the first thread starts, since Work indexes them without a
    // lock.
    for (std::size_t i = 0; i < peers_.Peers.size(); ++i)
        results_.push_back(std::make_unique<TResult>());
    const std::size_t workers = std::min(peers_.Peers.size(), kParallelDcs);
    threads_.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w)
        threads_.emplace_back([this] { Work(); });
}

TPeerReads::~TPeerReads() {
    // Ends the reads early when Finish was not reached; a thread still joinable at its destruction
    // would end the program. After Finish the list is empty and there is nothing to wait for.
    stop_.store(true);
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
}

void TPeerReads::Work() {
    for (std::size_t i = next_++; i < peers_.Peers.size(); i = next_++) {
        TDcPeer& peer = peers_.Peers[i];
        TResult& result = *results_[i];
        const auto attempt = [&] {
            if (!peer.Connection && peers_.Relogon)
                peer.Connection = peers_.Relogon(peer.Host, &stop_);
            if (!peer.Connection)
                throw TServiceError(Kind::Other, peer.Failure);
            result.Figures =
                ReadDcLogonFigures(*peer.Connection, peers_.DomainDn, &stop_, &listedNow_);
        };
        try {
            try {
                attempt();
            } catch (const TServiceError& error) {
                // A connection the DC dropped while idle: a Kerberos session logs on again.
                if (error.Kind() != Kind::NoDcAnswering || !peers_.Relogon || !peer.Connection)
                    throw;
                peer.Connection.reset();
                attempt();
            }
            peer.Failure.clear();
        } catch (const std::exception& error) {
            result.Failure = DcFailureReason(error.what());
            if (peers_.Relogon)
                peer.Connection.reset();
        }
        const std::lock_guard lock(mutex_);
        result.Done = true;
        done_.notify_all();
    }
}

TDcFigures TPeerReads::Finish(const std::function<void(const std::string&)>& progress,
                              TListedSids listed, std::chrono::milliseconds budget) {
    listed_ = std::move(listed);
    listed_.Seal();
    listedNow_.store(&listed_);
    const auto end = std::chrono::steady_clock::now() + budget;
    bool overBudget = false;
    TDcFigures figures(peers_.Self);
    std::vector<std::string> answered{peers_.Self};
    std::vector<bool> seen(results_.size(), false);
    std::size_t left = results_.size();
    while (left > 0) {
        if (cancel_ && cancel_->load())
            stop_.store(true);
        std::unique_lock lock(mutex_);
        // Every read ends by its own deadlines, the cancel or the budget; the wait only
        // paces progress.
        done_.wait_for(lock, std::chrono::milliseconds(250));
        for (std::size_t i = 0; i < results_.size(); ++i) {
            if (seen[i] || !results_[i]->Done)
                continue;
            seen[i] = true;
            --left;
            if (results_[i]->Failure.empty())
                answered.push_back(peers_.Peers[i].Host);
        }
        lock.unlock();
        if (left > 0 && !overBudget && std::chrono::steady_clock::now() >= end) {
            // The reads still running are ended; each is named as not answering in time.
            overBudget = true;
            {
                const std::lock_guard mark(mutex_);
                for (std::size_t i = 0; i < results_.size(); ++i)
                    if (!results_[i]->Done)
                        results_[i]->Late = true;
            }
            stop_.store(true);
        }
        if (progress) {
            std::string text = "Logon figures from";
            for (std::size_t i = 0; i < answered.size(); ++i)
                text += (i ? ", " : " ") + answered[i];
            if (left > 0)
                text += "; waiting for " + std::to_string(left) + " more";
            progress(text);
        }
    }
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
    if ((cancel_ && cancel_->load()) || (stop_.load() && !overBudget))
        throw TServiceError(Kind::Cancelled, "The directory read was cancelled.");
    const std::string late = "did not answer within " +
                             std::to_string((budget.count() + 500) / 1000) + " s of the listing";
    for (std::size_t i = 0; i < results_.size(); ++i) {
        TResult& result = *results_[i];
        if (result.Late)
            figures.AddFailure(peers_.Peers[i].Host, late);
        else if (!result.Failure.empty())
            figures.AddFailure(peers_.Peers[i].Host, result.Failure);
        else {
            // What came before the listing was known is filtered now.
            std::erase_if(result.Figures,
                          [this](const auto& entry) { return !listed_.Has(entry.first); });
            figures.AddAnswer(peers_.Peers[i].Host, result.Figures);
        }
        result.Figures.clear();
    }
    for (const std::string& unusable : peers_.Unusable) {
        const std::size_t colon = unusable.rfind(": ");
        figures.AddFailure(unusable.substr(0, colon),
                           colon == std::string::npos ? "unusable" : unusable.substr(colon + 2));
    }
    figures.SetNotAsked(peers_.NotAsked);
    return figures;
}

} // namespace quendry
