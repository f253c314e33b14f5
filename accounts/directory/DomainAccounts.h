#pragma once
// The account directory of an Active Directory domain, as the window and the headless
// export open it: the logon (a credentials file, else the Kerberos ticket, else a user
// name and password asked for), and a service whose refresh may run on a worker thread.

#include "accounts/Tovrek_AccountsNT.h"
#include "accounts/directory/CredentialsFile.h"
#include "accounts/directory/LdapAccountService.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quendry {

// What the command line says about the domain.
struct TDomainStart {
    TDomainOptions Options;
    std::string AuthenticationFile; // empty: Kerberos ticket, else ask
};

// Asks the person at the screen for a user name and password for the realm; nothing when
// they decline. Throws when there is no one to ask.
using TCredentialsPrompt = std::function<std::optional<TCredentials>(const std::string& realm)>;

// The LDAP service behind the refresh control: a cancel that comes before the read has
// begun, or while it resets its own flag, still ends it at the next page.
class TDirectoryAccountService final : public IAccountService, public IRefreshControl {
  public:
    explicit TDirectoryAccountService(std::unique_ptr<TLdapAccountService> service);

    void BeginRefresh() override;
    TUserPage UserEnum(std::uint32_t resumeHandle) override;
    TGroupPage LocalGroupEnum(std::uint32_t resumeHandle) override;
    TGroupPage GlobalGroupEnum(std::uint32_t resumeHandle) override;
    TNamePage UserGetLocalGroups(const std::string& machine, const std::string& user) override;
    TNamePage UserGetGlobalGroups(const std::string& machine, const std::string& user) override;
    TNamePage LocalGroupGetMembers(const std::string& machine, const std::string& group,
                                   std::uint32_t resumeHandle) override;
    TNamePage GlobalGroupGetUsers(const std::string& machine, const std::string& group,
                                  std::uint32_t resumeHandle) override;
    TLookupResult LookupAccountName(const std::string& machine, const std::string& name,
                                    TAccountKind kind) override;
    IRefreshControl* RefreshControl() override { return this; }
    std::string LogonStatus() const override { return service_->LogonStatus(); }

    void SetProgress(std::function<void(const std::string& text)> progress) override;
    void Cancel() override;

  private:
    std::unique_ptr<TLdapAccountService> service_;
    std::function<void(const std::string& text)> progress_;
    std::atomic<bool> cancelled_{false};
};

// Logs on to the domain: with start.AuthenticationFile the credentials it holds; without,
// the caller's Kerberos ticket, and when there is none the credentials prompt gives.
// Passwords are wiped once the bind is done. Throws TDirectoryError.
std::unique_ptr<TAccounts> ConnectDomainAccounts(const TDomainStart& start,
                                                 const TCredentialsPrompt& prompt);

// Asks on the controlling terminal (/dev/tty), the password without echo. Throws
// TDirectoryError (NoTicket) when the process has no terminal.
std::optional<TCredentials> AskCredentialsOnTerminal(const std::string& realm);

} // namespace quendry
