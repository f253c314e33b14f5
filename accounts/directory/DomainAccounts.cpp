/*
 * Opens a domain's accounts with a logon put off until the service needs it. OpenDomainAccounts
 * wraps LogOn in a callback for the LDAP service; LogOn uses the credentials file if one is named,
 * else the Kerberos ticket, else the prompt.
 */
#include "accounts/directory/DomainAccounts.h"

#include "accounts/ServiceError.h"

#include <utility>

namespace quendry {

namespace {

TDomainSession LogOn(const TDomainStart& start, const TCredentialsPrompt& prompt,
                     const std::atomic<bool>* cancel, const TStatusFn& status) {
    // A named file is final: if its logon fails, neither ticket nor prompt is tried.
    if (!start.AuthenticationFile.empty()) {
        TCredentials credentials = ReadCredentialsFile(start.AuthenticationFile);
        return LogOnToDomain(start.Options, &credentials, LogonBounds(start.Options, cancel),
                             status);
    }
    try {
        return LogOnToDomain(start.Options, nullptr, LogonBounds(start.Options, cancel), status);
    } catch (const TServiceError& error) {
        // Without a ticket there is nothing to log on with but a password.
        if (error.Kind() != TServiceErrorKind::NoTicket &&
            error.Kind() != TServiceErrorKind::TicketExpired)
            throw;
        std::optional<TCredentials> credentials;
        if (prompt)
            credentials = prompt(start.Options.Realm, cancel);
        // Checked before the missing credentials, so a cancelled prompt is reported as Cancelled
        // and not as a missing ticket.
        if (cancel && cancel->load())
            throw TServiceError(TServiceErrorKind::Cancelled, "The logon was cancelled.");
        // Declined, or no prompt was given: the original ticket error goes on to the caller.
        if (!credentials)
            throw;
        // The time spent typing is not the network's: the logon's time starts again.
        return LogOnToDomain(start.Options, &*credentials, LogonBounds(start.Options, cancel),
                             status);
    }
}

} // namespace

std::unique_ptr<TAccounts> OpenDomainAccounts(const TDomainStart& start,
                                              TCredentialsPrompt prompt) {
    return std::make_unique<TAccounts>(std::make_unique<TLdapAccountService>(
        start.Options, [start, prompt = std::move(prompt)](const std::atomic<bool>* cancel,
                                                           const TStatusFn& status) {
            return LogOn(start, prompt, cancel, status);
        }));
}

} // namespace quendry
