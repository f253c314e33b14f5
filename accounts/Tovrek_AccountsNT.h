#pragma once
// The accounts of one machine: records, their texts, enumeration and membership queries.

#include "accounts/AccountService.h"
#include "accounts/Sid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quendry {

struct TUserInfo {
    std::string Name;
    std::string SID;
    std::int32_t SubAuthorityCount = 0;
    std::int32_t SIDLength = 0;
    std::string Domain;
    std::uint32_t SIDType = 0;
    // As the service read them, except that a logon time no date can show is unknown:
    // the cell stays empty rather than claim "never".
    TUserFacts Facts;
};

struct TGroupInfo {
    std::string Name;
    std::string Comment;
    std::string SID;
    std::int32_t SubAuthorityCount = 0;
    std::int32_t SIDLength = 0;
    std::string Domain;
    std::uint32_t SIDType = 0;
    TGroupRowFacts Facts;
};

// "SidTypeUser" ... "SidTypeComputer" for 1..9, else empty.
std::string SIDTypeName(std::uint32_t nameUse);

// An ordered list of texts; an entry may own an object.
template <typename Object> class TOwningStringList {
  public:
    struct Entry {
        std::string Key;
        std::unique_ptr<Object> Obj;
    };
    std::size_t Count() const { return entries_.size(); }
    void Reserve(std::size_t count) { entries_.reserve(entries_.size() + count); }
    void Add(std::string key, std::unique_ptr<Object> obj) {
        entries_.push_back(Entry{std::move(key), std::move(obj)});
    }
    // Disposes entries from the last to the first.
    void Clear() {
        while (!entries_.empty())
            entries_.pop_back();
    }
    const Entry& operator[](std::size_t i) const { return entries_[i]; }

  private:
    std::vector<Entry> entries_;
};

using TStringList = std::vector<std::string>;

// What one lookup yields.
struct TAccountLookup {
    std::string SID;
    std::uint32_t SIDType = 0;
    std::int32_t SubAuthorityCount = 0;
    std::int32_t SIDLength = 0;
    std::string Domain;
};

class TAccounts {
  public:
    // Uses the system's account service and binds the management library.
    TAccounts();
    // Uses the given service (tests, or another source of accounts).
    explicit TAccounts(std::unique_ptr<IAccountService> service);
    ~TAccounts();
    TAccounts(const TAccounts&) = delete;
    TAccounts& operator=(const TAccounts&) = delete;

    std::string Machine;

    // Starts a refresh of the table: the service reads its sources afresh, and every list
    // and query until the next call answers from that reading.
    void BeginRefresh();
    // The table is filled; the service may drop what it read (IAccountService::EndRefresh).
    void EndRefresh();

    // The service's control of a background refresh; nullptr when it has none.
    IRefreshControl* RefreshControl() const {
        return service_ ? service_->RefreshControl() : nullptr;
    }

    void RefreshUsers();
    void RefreshLocalGroups();
    void RefreshGlobalGroups();

    void EnumerateUsers(const std::string& machine);
    // Lists the users as EnumerateUsers does, handing each to visit instead of keeping it
    // (the kept list is emptied): a table filled from them needs no second copy. answered
    // is told once, when the enumeration has answered, how many users its first page holds.
    void VisitUsers(const std::string& machine, const std::function<void(std::size_t)>& answered,
                    const std::function<void(TUserInfo&)>& visit);
    void EnumerateLocalGroups(const std::string& machine);
    void EnumerateGlobalGroups(const std::string& machine);

    int UserCount() const;
    int LocalGroupCount() const;
    int GlobalGroupCount() const;

    // nullptr when i (compared as unsigned) is not below the count.
    const TUserInfo* UserAt(int i) const;
    const TGroupInfo* LocalGroupAt(int i) const;
    const TGroupInfo* GlobalGroupAt(int i) const;

    void GetUserLocalGroups(const std::string& machine, const std::string& user, TStringList& list);
    void GetUserGlobalGroups(const std::string& machine, const std::string& user,
                             TStringList& list);
    void GetLocalGroupMembers(const std::string& machine, const std::string& group,
                              TStringList& list);
    void GetGlobalGroupMembers(const std::string& machine, const std::string& group,
                               TStringList& list);

    // Failure: SID = the system's message text, SIDType as the service wrote it.
    TAccountLookup LookupAccount(const std::string& machine, const std::string& name,
                                 TAccountKind kind);

    // The service's account of the logon records behind the last user listing, for the
    // status bar; empty when it has none.
    std::string LogonStatus() const;
    // The service's warning about the logon figures, for the export's stderr; usually empty.
    std::string LogonWarning() const;
    // The thresholds of the findings, and what the last user listing could not check
    // (IAccountService::FindingsStatus).
    void SetFindingOptions(const TFindingOptions& options);
    std::string FindingsStatus() const;
    std::string FindingsCounts() const;
    // What the service could not read in the last refresh; empty when it read everything.
    std::string Unread() const;

    const TOwningStringList<TUserInfo>& Users() const { return users_; }
    const TOwningStringList<TGroupInfo>& LocalGroups() const { return localGroups_; }
    const TOwningStringList<TGroupInfo>& GlobalGroups() const { return globalGroups_; }

  private:
    std::unique_ptr<IAccountService> service_;
    TOwningStringList<TUserInfo> users_;
    TOwningStringList<TGroupInfo> localGroups_;
    TOwningStringList<TGroupInfo> globalGroups_;
};

// A name as the service receives it: the empty text when it would need more than 255
// UTF-16 units. The name itself is handed back, not a copy: this runs for every account
// of a refresh.
const std::string& ServiceName(const std::string& name);

} // namespace quendry
