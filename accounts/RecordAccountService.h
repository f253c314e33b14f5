#pragma once
// The one account service: enumeration pages, status codes, resume handles, membership
// pages and the order a lookup tries the kinds in are written here once, over a store of
// records (RecordStore.h). A source maps its data into a store with its own rules; it may
// add facts read per user listing, and say where a name the store lacks may be found.

#include "accounts/AccountService.h"
#include "accounts/RecordStore.h"
#include "accounts/table/Findings.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quendry {

class TRecordAccountService : public IAccountService {
  public:
    // Every page holds all remaining entries: status NERR_Success, resume handle 0.
    // A nonzero resume handle is the index to continue from.
    TUserPage UserEnum(std::uint32_t resumeHandle) override;
    // Every user through one entry reused from user to user.
    bool VisitUserEntries(const std::function<void(std::size_t)>& answered,
                          const std::function<void(TUserEntry&)>& visit) override;
    TGroupPage LocalGroupEnum(std::uint32_t resumeHandle) override;
    TGroupPage GlobalGroupEnum(std::uint32_t resumeHandle) override;

    // NERR_UserNotFound / NERR_GroupNotFound when the store has no such account of that
    // kind.
    TNamePage UserGetLocalGroups(const std::string& machine, const std::string& user) override;
    TNamePage UserGetGlobalGroups(const std::string& machine, const std::string& user) override;
    TNamePage LocalGroupGetMembers(const std::string& machine, const std::string& group,
                                   std::uint32_t resumeHandle) override;
    TNamePage GlobalGroupGetUsers(const std::string& machine, const std::string& group,
                                  std::uint32_t resumeHandle) override;

    // The asked kind first, then users, local groups, global groups and other accounts,
    // as a name-only lookup would; then LookupElsewhere. ERROR_NONE_MAPPED when none has
    // the name, or when the record found has no valid SID.
    TLookupResult LookupAccountName(const std::string& machine, const std::string& name,
                                    TAccountKind kind) override;

    // Every user listing answers the rules of the findings for each user, and every group
    // listing those that ask about groups for each group.
    void SetFindingOptions(const TFindingOptions& options) override { findingOptions_ = options; }
    std::string FindingsStatus() const override { return findingsStatus_; }
    std::string FindingsCounts() const override { return findingsCounts_; }

  protected:
    // The store every answer comes from.
    virtual TRecordStore& Store() = 0;
    // Facts the store does not hold, read once for each user listing (ReadUserFacts, with
    // the users' records in the order listed), then laid over each entry made from the
    // store (AddUserFacts, by its place in the listing), then let go (EndUserFacts);
    // nothing by default.
    virtual void ReadUserFacts(std::span<const std::uint32_t> users);
    virtual void AddUserFacts(std::size_t listed, TUserEntry& entry);
    virtual void EndUserFacts();
    // Whether AddUserFacts may run on several threads at once, each for other users, while
    // the listing's caller queries the service; no by default.
    virtual bool AddsUserFactsConcurrently() const;
    // Where a name the store does not hold may still be found; nothing by default.
    virtual std::optional<TLookupResult> LookupElsewhere(const std::string& name);
    // What the listing tells the rules of the findings beyond the time and the thresholds:
    // the source, and whether every logon source answered. Asked after ReadUserFacts and for
    // each group listing; the findings of this machine's NSS accounts with every source
    // answering by default.
    virtual void AdjustFindingContext(TFindingContext& context) const;

  private:
    // Lists the users from `from` on: `answered` with their number once their facts are
    // read, then `visit` for each, one entry reused.
    template <typename Answered, typename Visit>
    void ListUsers(std::size_t from, Answered answered, Visit visit);
    TNamePage UserGroupsPage(const std::string& user, TRecordKind kind);
    TNamePage MembersPage(const std::string& machine, const std::string& group, TRecordKind kind,
                          std::uint32_t resumeHandle);
    TGroupPage GroupPage(TRecordKind kind, std::uint32_t from);
    TFindingContext FindingContext() const;
    // The texts of the findings from the tallies of the last listing of each kind.
    void TellFindings();

    TFindingOptions findingOptions_;
    // Users, local groups, global groups.
    std::array<TFindingTally, 3> tallies_{};
    std::string findingsStatus_; // of the last listing
    std::string findingsCounts_;
};

} // namespace quendry
