#pragma once
// The account service of a Linux machine: accounts as NSS sees them (files, SSSD, LDAP,
// winbind ...), login figures from lastlog and wtmp.
//
// A refresh: UserEnum(0) always takes a fresh NSS snapshot (one getpwent and one getgrent
// pass). LocalGroupEnum(0) and GroupEnum(0) reuse the current snapshot when no
// enumeration of their own kind has used it yet, which is the case right after the
// UserEnum(0) of the same table refresh; otherwise they take a fresh one. Lookups and
// membership queries answer from the current snapshot, so the table's rows agree with
// each other, and every refresh re-reads NSS.

#include "accounts/AccountService.h"

#include <cstdint>
#include <memory>
#include <string>

namespace quendry {

struct TNssAccountOptions {
    // This machine's own account files: only their names are read, to tell the
    // machine's accounts (local groups, domain = machine) from directory ones.
    std::string LocalPasswdPath = "/etc/passwd";
    std::string LocalGroupPath = "/etc/group";
    std::string LastlogPath = "/var/log/lastlog";
    std::string WtmpPath = "/var/log/wtmp";
};

class TNssSnapshot;

class TNssAccountService final : public IAccountService {
  public:
    explicit TNssAccountService(TNssAccountOptions options = {});
    ~TNssAccountService() override;
    TNssAccountService(const TNssAccountService&) = delete;
    TNssAccountService& operator=(const TNssAccountService&) = delete;

    // Every page holds all remaining entries: status NERR_Success, resume handle 0.
    // A nonzero resume handle is the index to continue from in the current snapshot.
    TUserPage UserEnum(std::uint32_t resumeHandle) override;
    TGroupPage LocalGroupEnum(std::uint32_t resumeHandle) override;
    TGroupPage GroupEnum(std::uint32_t resumeHandle) override;

    // NERR_UserNotFound / NERR_GroupNotFound when the current snapshot has no such
    // account of that kind.
    TNamePage UserGetLocalGroups(const std::string& machine, const std::string& user) override;
    TNamePage UserGetGroups(const std::string& machine, const std::string& user) override;
    TNamePage LocalGroupGetMembers(const std::string& machine, const std::string& group,
                                   std::uint32_t resumeHandle) override;
    TNamePage GroupGetUsers(const std::string& machine, const std::string& group,
                            std::uint32_t resumeHandle) override;

    // Looks in the asked kind first, then in the other kinds, as a name-only lookup
    // would. ERROR_NONE_MAPPED when no account has the name.
    TLookupResult LookupAccountName(const std::string& machine, const std::string& name,
                                    TAccountKind kind) override;

  private:
    TNssSnapshot& Current();
    TNssSnapshot& Fresh();

    TNssAccountOptions options_;
    std::unique_ptr<TNssSnapshot> snapshot_;
    bool localGroupsServed_ = false;
    bool globalGroupsServed_ = false;
};

// Domain part of a qualified directory name: "name@domain" -> "domain",
// "DOMAIN\name" -> "DOMAIN"; empty for an unqualified name.
std::string QualifiedNameDomain(const std::string& name);
// The name without its domain part.
std::string QualifiedNameAccount(const std::string& name);

} // namespace quendry
