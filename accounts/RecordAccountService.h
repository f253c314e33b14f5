#pragma once
// The one account service: enumeration pages, status codes, resume handles, membership
// pages and the order a lookup tries the kinds in are written here once, over a store of
// records (RecordStore.h). A source maps its data into a store with its own rules; it may
// add facts read per user listing, and say where a name the store lacks may be found.

#include "accounts/AccountService.h"
#include "accounts/RecordStore.h"

#include <cstdint>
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

  protected:
    // The store every answer comes from.
    virtual TRecordStore& Store() = 0;
    // Facts the store does not hold, read for each user listing and laid over the
    // entries made from the store (the users' records, in the order of `entries`);
    // nothing by default.
    virtual void AddUserFacts(std::span<const std::uint32_t> users,
                              std::vector<TUserEntry>& entries);
    // Where a name the store does not hold may still be found; nothing by default.
    virtual std::optional<TLookupResult> LookupElsewhere(const std::string& name);

  private:
    TNamePage UserGroupsPage(const std::string& user, TRecordKind kind);
    TNamePage MembersPage(const std::string& machine, const std::string& group, TRecordKind kind,
                          std::uint32_t resumeHandle);
    TGroupPage GroupPage(TRecordKind kind, std::uint32_t from);
};

} // namespace quendry
