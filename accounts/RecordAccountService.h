#pragma once
// The one account service that answers from a reading of records: enumeration pages,
// status codes, resume handles, membership pages and the order a lookup tries the kinds
// in are written here once. A source (NSS, a directory server) supplies the reading and
// the rules that are its own: how names match, how member texts are written, where a
// SID comes from, and where a name the reading lacks may still be found.

#include "accounts/AccountService.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {

enum class TRecordKind : std::uint8_t {
    User,
    LocalGroup,
    GlobalGroup,
    Other, // named in memberships and found by lookups, never a row
};

// One reading of a source, as the record service asks it. Record numbers are the
// reading's own; they hold until the next reading.
class IRecordReading {
  public:
    virtual ~IRecordReading() = default;

    // Rows from `from` on, in the order read.
    virtual std::vector<TUserEntry> UserEntries(std::size_t from) = 0;
    virtual std::vector<TGroupEntry> GroupEntries(TRecordKind kind, std::size_t from) const = 0;

    // The record of that kind with the name, by the source's rule for names.
    virtual std::optional<std::uint32_t> Find(std::string_view name, TRecordKind kind) const = 0;
    // Names of the groups of one kind (LocalGroup, GlobalGroup) a user is in.
    virtual std::vector<std::string> UserGroups(std::uint32_t user, TRecordKind kind) = 0;
    // A group's members from `from` on: a local group's as "DOMAIN\name", a global
    // group's as names.
    virtual std::vector<std::string> GroupMembers(std::uint32_t group, TRecordKind kind,
                                                  const std::string& machine, std::size_t from) = 0;
    // What a lookup that found this record answers: its SID, name use and domain (Ok is
    // false where the record has no SID).
    virtual TLookupResult Describe(std::uint32_t record, TRecordKind kind,
                                   const std::string& machine, const std::string& name) const = 0;
};

class TRecordAccountService : public IAccountService {
  public:
    // Every page holds all remaining entries: status NERR_Success, resume handle 0.
    // A nonzero resume handle is the index to continue from.
    TUserPage UserEnum(std::uint32_t resumeHandle) override;
    TGroupPage LocalGroupEnum(std::uint32_t resumeHandle) override;
    TGroupPage GlobalGroupEnum(std::uint32_t resumeHandle) override;

    // NERR_UserNotFound / NERR_GroupNotFound when the reading has no such account of
    // that kind.
    TNamePage UserGetLocalGroups(const std::string& machine, const std::string& user) override;
    TNamePage UserGetGlobalGroups(const std::string& machine, const std::string& user) override;
    TNamePage LocalGroupGetMembers(const std::string& machine, const std::string& group,
                                   std::uint32_t resumeHandle) override;
    TNamePage GlobalGroupGetUsers(const std::string& machine, const std::string& group,
                                  std::uint32_t resumeHandle) override;

    // The asked kind first, then users, local groups, global groups and other accounts,
    // as a name-only lookup would; then LookupElsewhere. ERROR_NONE_MAPPED when none has
    // the name.
    TLookupResult LookupAccountName(const std::string& machine, const std::string& name,
                                    TAccountKind kind) override;

  protected:
    // The reading every answer comes from.
    virtual IRecordReading& Reading() = 0;
    // Where a name the reading does not hold may still be found; nothing by default.
    virtual std::optional<TLookupResult> LookupElsewhere(const std::string& name);

  private:
    TNamePage UserGroupsPage(const std::string& user, TRecordKind kind);
    TNamePage MembersPage(const std::string& machine, const std::string& group, TRecordKind kind,
                          std::uint32_t resumeHandle);
};

} // namespace quendry
