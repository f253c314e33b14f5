#pragma once
// Logon figures from every domain controller. lastLogon and logonCount are kept by each
// DC for the logons it served and are never replicated (lastLogonTimestamp is, days
// late), so one DC's view is too old and too low for whoever logged on elsewhere. The
// listing still comes from the first DC; the other DCs are logged on to with the same
// logon, read in parallel for objectSid, lastLogon, logonCount, badPwdCount and
// badPasswordTime alone, and merged: Last Logon the newest any DC knows, Logon Count the
// sum, Failed Logons the highest count and the newest failure.

#include "accounts/UserFacts.h"
#include "accounts/directory/DcDiscovery.h"
#include "accounts/directory/DomainControllers.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quendry {

class TLdapConnection;

// What one DC knows of one user; a DC where the user never logged on has neither. Each
// DC also counts the bad passwords it saw (badPwdCount, badPasswordTime), unreplicated too.
struct TDcUserFigures {
    std::int64_t LastLogon = 0; // seconds since 1970; 0: none
    std::uint32_t LogonCount = 0;
    std::uint32_t BadPasswordCount = 0;
    std::uint32_t BadPasswordTime = 0; // seconds since 1970; 0: none
    bool BadPasswordKnown = false;     // the DC gave a badPwdCount that is a count
};
// Hashes a key and any view of one, so a lookup by a SID's bytes makes no string.
struct TSidKeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept {
        return std::hash<std::string_view>()(key);
    }
};
// By the user's binary SID.
using TDcFigureMap = std::unordered_map<std::string, TDcUserFigures, TSidKeyHash, std::equal_to<>>;

// The most DCs read at the same time.
inline constexpr std::size_t kParallelDcs = 4;
// How long the other DCs' reads may go on once the listing is read, by default.
inline constexpr std::chrono::milliseconds kPeerReadBudget{60000};

// The users a listing has, by a 64-bit hash of each binary SID: 8 bytes a user. Only
// these users' figures are looked up, so one kept by a hash that happens to match costs
// room, never a wrong figure.
class TListedSids {
  public:
    TListedSids() = default;
    void Add(std::string_view sid) { hashes_.push_back(Hash(sid)); }
    // Call once every SID is added.
    void Seal();
    bool Has(std::string_view sid) const;
    std::size_t Size() const { return hashes_.size(); }

  private:
    static std::uint64_t Hash(std::string_view sid);
    std::vector<std::uint64_t> hashes_;
};

// Every user's figures on one DC: one paged search of the domain for objectSid,
// lastLogon, logonCount, badPwdCount and badPasswordTime. Once *listed holds a set (it
// may be set while the read runs), only its users are kept, and never more of them than
// it has. Throws TServiceError.
TDcFigureMap ReadDcLogonFigures(TLdapConnection& connection, const std::string& domainDn,
                                const std::atomic<bool>* cancel,
                                const std::atomic<const TListedSids*>* listed = nullptr);

// One DC besides the first: its connection while logged on, else why it gives no figures.
struct TDcPeer {
    std::string Host;
    std::unique_ptr<TLdapConnection> Connection;
    std::string Failure;
};

// Logs on to one more DC with the first DC's logon; cancel ends it early. Throws
// TServiceError.
using TPeerLogonFn = std::function<std::unique_ptr<TLdapConnection>(
    const std::string& host, const std::atomic<bool>* cancel)>;

// The DCs of a session besides the one that lists.
struct TDcPeers {
    bool Asked = false; // false: one DC's figures only (--one-dc)
    std::string Self;   // the listing DC's host name
    std::string DomainDn;
    std::vector<TDcPeer> Peers;
    std::vector<std::string> Unusable; // "<what>: <why>", DCs that cannot be asked at all
    std::size_t NotAsked = 0;          // past kMaxDomainControllers
    // Logs on again to a DC whose connection was lost; only a Kerberos session keeps one,
    // a password is not kept for it.
    TPeerLogonFn Relogon;

    TDcPeers();
    ~TDcPeers();
    TDcPeers(TDcPeers&&) noexcept;
    TDcPeers& operator=(TDcPeers&&) noexcept;
};

// Finds the other DCs through the first one's connection and logs on to each, at most
// kParallelDcs at once; a DC whose logon fails keeps its reason. status names each DC as
// its logon ends. A failure to list them is kept in Unusable, never thrown, except a cancel.
TDcPeers LogOnToPeers(TLdapConnection& first, const std::string& firstHost,
                      const TPeerLogonFn& logon, const TWaitBounds& bounds,
                      const std::function<void(const std::string&)>& status);

// A DC's failure as a short reason for the status line: "connection refused".
std::string DcFailureReason(const std::string& errorText);

// The figures of one refresh, merged over the DCs that answered.
class TDcFigures {
  public:
    // One DC's view only: the listing's own figures, as they are.
    TDcFigures() = default;
    // listingHost: the DC the listing came from, whose figures the entries already hold.
    explicit TDcFigures(std::string listingHost);
    // The listing DC's figures alone where the others should have been asked: reason
    // says why they were not, and the figures are lower bounds.
    static TDcFigures ListingOnly(std::string listingHost, std::string reason);

    void AddAnswer(const std::string& host, const TDcFigureMap& figures);
    void AddFailure(const std::string& host, const std::string& reason);
    void SetNotAsked(std::size_t count) { notAsked_ = count; }

    // Lays the other DCs' figures over a user's figures from the listing DC: the newest
    // time and the sum of the counts; the highest bad-password count and the newest bad
    // password. While a DC is missing, a user no answering DC knows a logon of is unknown,
    // not "never".
    void Apply(std::string_view sid, TUserFacts& facts) const;

    // "Logon figures: 2 of 3 domain controllers; qdc3.example.com: connection refused;
    // logon counts are lower bounds"; empty for one DC's view.
    std::string Status() const;
    // The status line while a DC is missing, else empty.
    std::string Warning() const;
    bool Complete() const { return failures_.empty() && notAsked_ == 0 && onlyReason_.empty(); }
    // One DC's view as asked for (--one-dc), not for want of the others.
    bool OneDcChosen() const { return !every_; }
    // Where the figures come from when not from every DC, as a finding quotes it ("on 2
    // of 3 DCs", "on the one DC asked"); empty when every DC answered.
    std::string Incomplete() const;

  private:
    bool every_ = false;
    std::vector<std::string> answered_;
    std::vector<std::pair<std::string, std::string>> failures_;
    std::size_t notAsked_ = 0;
    std::string onlyReason_;
    TDcFigureMap merged_;
};

// The reads of the other DCs, running beside the listing's own read. The destructor
// ends any still running and waits for them, within about a second.
class TPeerReads {
  public:
    // cancel: the refresh's flag, looked at while Finish waits; the reads themselves watch
    // a flag of this object's, so that ending them early leaves the refresh's alone.
    TPeerReads(TDcPeers& peers, const std::atomic<bool>* cancel);
    ~TPeerReads();
    TPeerReads(const TPeerReads&) = delete;
    TPeerReads& operator=(const TPeerReads&) = delete;

    // Waits for the reads, telling progress the DCs as they answer, and merges the
    // figures of the listing's users alone. The reads get `budget` from now; a DC still
    // reading then is named as not answering within it.
    TDcFigures Finish(const std::function<void(const std::string&)>& progress, TListedSids listed,
                      std::chrono::milliseconds budget = kPeerReadBudget);

  private:
    struct TResult;
    void Work();

    TDcPeers& peers_;
    const std::atomic<bool>* cancel_;
    std::atomic<bool> stop_{false};
    // The listing's users once it is read; the reads filter by it from then on.
    TListedSids listed_;
    std::atomic<const TListedSids*> listedNow_{nullptr};
    std::vector<std::unique_ptr<TResult>> results_;
    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<std::thread> threads_;
};

} // namespace quendry
