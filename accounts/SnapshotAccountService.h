#pragma once
// An account service that answers everything from one snapshot of the accounts, taken
// when a refresh begins, with logon figures read for each user list. Where the accounts
// and the figures come from is up to the sources it is given: NSS and the login files
// on Linux; a directory server or a logon database plug in the same way.

#include "accounts/AccountService.h"
#include "accounts/AccountSnapshot.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {

// Reads the accounts afresh, one consistent snapshot per call.
class IAccountSource {
  public:
    virtual ~IAccountSource() = default;
    virtual std::unique_ptr<TAccountSnapshot> Read() = 0;
};

// Logon figures of users from whatever records the machine keeps.
class ILogonSource {
  public:
    virtual ~ILogonSource() = default;
    // One entry per user, in the order given, with the logon facts filled (the names and
    // texts are the account source's); users without records get zeros.
    virtual std::vector<TUserFacts> Read(std::span<const TSnapshotUser> users) = 0;
    // What the last Read could read and what not; empty when it has nothing to say.
    virtual std::string Status() const { return {}; }
};

class TSnapshotAccountService : public IAccountService {
  public:
    TSnapshotAccountService(std::unique_ptr<IAccountSource> accounts,
                            std::unique_ptr<ILogonSource> logons);
    ~TSnapshotAccountService() override;
    TSnapshotAccountService(const TSnapshotAccountService&) = delete;
    TSnapshotAccountService& operator=(const TSnapshotAccountService&) = delete;

    // Drops the snapshot held and reads a new one. A call that comes before the first
    // BeginRefresh reads one as if it had been called.
    void BeginRefresh() override;

    // Every page holds all remaining entries: status NERR_Success, resume handle 0.
    // A nonzero resume handle is the index to continue from.
    TUserPage UserEnum(std::uint32_t resumeHandle) override;
    TGroupPage LocalGroupEnum(std::uint32_t resumeHandle) override;
    TGroupPage GlobalGroupEnum(std::uint32_t resumeHandle) override;

    // NERR_UserNotFound / NERR_GroupNotFound when the snapshot has no such account of
    // that kind.
    TNamePage UserGetLocalGroups(const std::string& machine, const std::string& user) override;
    TNamePage UserGetGlobalGroups(const std::string& machine, const std::string& user) override;
    TNamePage LocalGroupGetMembers(const std::string& machine, const std::string& group,
                                   std::uint32_t resumeHandle) override;
    TNamePage GlobalGroupGetUsers(const std::string& machine, const std::string& group,
                                  std::uint32_t resumeHandle) override;

    // Looks in the asked kind first, then in the other kinds, as a name-only lookup
    // would. ERROR_NONE_MAPPED when no account has the name.
    TLookupResult LookupAccountName(const std::string& machine, const std::string& name,
                                    TAccountKind kind) override;

    std::string LogonStatus() const override { return logons_ ? logons_->Status() : std::string(); }

  private:
    TAccountSnapshot& Current();

    std::unique_ptr<IAccountSource> accounts_;
    std::unique_ptr<ILogonSource> logons_;
    std::unique_ptr<TAccountSnapshot> snapshot_;
};

// Domain part of a qualified directory name: "name@domain" -> "domain",
// "DOMAIN\name" -> "DOMAIN"; empty for an unqualified name.
std::string QualifiedNameDomain(const std::string& name);
// The name without its domain part.
std::string QualifiedNameAccount(const std::string& name);

} // namespace quendry
