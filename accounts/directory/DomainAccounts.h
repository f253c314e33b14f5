#pragma once
// The account directory of an Active Directory domain, as the window and the headless
// export open it: the logon (a credentials file, else the Kerberos ticket, else a user
// name and password asked for), and a service whose refresh may run on a worker thread.

#include "accounts/Tovrek_AccountsNT.h"
#include "accounts/directory/CredentialsFile.h"
#include "accounts/directory/LdapAccountService.h"
#include "accounts/directory/TerminalPrompt.h"

#include <atomic>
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
// they decline or cancel is set while they are asked. Called on the thread that
// refreshes. Throws when there is no one to ask.
using TCredentialsPrompt = std::function<std::optional<TCredentials>(
    const std::string& realm, const std::atomic<bool>* cancel)>;

// The domain's accounts; nothing goes over the network yet. The first refresh logs on,
// on the thread that runs it: with start.AuthenticationFile the credentials it holds;
// without, the caller's Kerberos ticket, and when there is none what the prompt gives.
// Each logon ends within start.Options.LogonTimeout, the prompt's time not counted.
// Passwords are wiped once the ticket is had (or, with SimpleBind, the bind done).
// Refreshes throw TServiceError.
std::unique_ptr<TAccounts> OpenDomainAccounts(const TDomainStart& start, TCredentialsPrompt prompt);

} // namespace quendry
