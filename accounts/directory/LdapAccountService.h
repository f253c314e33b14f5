#pragma once
// The account service of an Active Directory domain, read over LDAP: users, local groups
// (built-in and domain-local) and global groups (global and universal) with their SIDs,
// logon figures and memberships, so the account table shows a domain the way it shows
// the local machine.
//
// BeginRefresh reads the directory afresh (a few paged searches, see ReadDirectory);
// every other call answers from that reading. Each enumeration page holds all entries.
// The refresh may run on a worker thread; Cancel may be called from any thread.

#include "accounts/AccountService.h"
#include "accounts/directory/CredentialsFile.h"
#include "accounts/directory/DirectorySnapshot.h"
#include "accounts/directory/LdapConnection.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace quendry {

struct TDomainOptions {
    // The domain's DNS name (realm), for example EXAMPLE.COM. Needed to find a domain
    // controller and to form the bind name of a password logon.
    std::string Realm;
    // A domain controller's host name; empty: the DNS SRV record of the realm.
    std::string Server;
    std::uint16_t Port = 0;
    // Kerberos logons default to a sealed plain connection, password logons to StartTLS.
    // Ldaps may be asked for either; a password never goes over Plain.
    TLdapTransport Transport = TLdapTransport::Plain;
    bool TransportGiven = false;
    std::string CaFile;
    std::chrono::milliseconds ConnectTimeout{5000};
    std::chrono::milliseconds OperationTimeout{10000};
    TDirectoryReadOptions Read;
};

class TLdapAccountService final : public IAccountService {
  public:
    // Finds a domain controller and logs on: with `credentials` a simple bind over TLS
    // (the password is wiped once the bind is done), without them SASL GSSAPI with the
    // caller's Kerberos ticket. Throws TDirectoryError.
    static std::unique_ptr<TLdapAccountService> Connect(const TDomainOptions& options,
                                                        TCredentials* credentials);

    ~TLdapAccountService() override;
    TLdapAccountService(const TLdapAccountService&) = delete;
    TLdapAccountService& operator=(const TLdapAccountService&) = delete;

    // Called on the refreshing thread for every page read ("Reading users: 12,000").
    void SetProgress(TDirectoryProgressFn progress) { progress_ = std::move(progress); }
    // Ends a running BeginRefresh soon (it throws TDirectoryError, Cancelled). Any thread.
    void Cancel() { cancel_.store(true); }

    // Reads the directory afresh. Throws TDirectoryError; the previous reading then stays.
    void BeginRefresh() override;

    TUserPage UserEnum(std::uint32_t resumeHandle) override;
    TGroupPage LocalGroupEnum(std::uint32_t resumeHandle) override;
    TGroupPage GlobalGroupEnum(std::uint32_t resumeHandle) override;

    // NERR_UserNotFound / NERR_GroupNotFound for a name the reading does not hold.
    TNamePage UserGetLocalGroups(const std::string& machine, const std::string& user) override;
    TNamePage UserGetGlobalGroups(const std::string& machine, const std::string& user) override;
    TNamePage LocalGroupGetMembers(const std::string& machine, const std::string& group,
                                   std::uint32_t resumeHandle) override;
    TNamePage GlobalGroupGetUsers(const std::string& machine, const std::string& group,
                                  std::uint32_t resumeHandle) override;

    // The asked kind first, then any account of the reading; a name it does not hold is
    // looked up in the directory by sAMAccountName. ERROR_NONE_MAPPED when none has it.
    TLookupResult LookupAccountName(const std::string& machine, const std::string& name,
                                    TAccountKind kind) override;

    const TDirectorySnapshot& Snapshot() const { return *snapshot_; }
    const TLdapServer& Server() const { return connection_->Server(); }

  private:
    TLdapAccountService(TDomainOptions options, std::unique_ptr<TLdapConnection> connection,
                        bool kerberos);

    TDomainOptions options_;
    std::unique_ptr<TLdapConnection> connection_;
    bool kerberos_;
    std::unique_ptr<TDirectorySnapshot> snapshot_;
    TDirectoryProgressFn progress_;
    std::atomic<bool> cancel_{false};
};

} // namespace quendry
