// No terminal to ask on: the credentials come from a file or a Kerberos ticket.

#include "accounts/ServiceError.h"
#include "accounts/directory/TerminalPrompt.h"

namespace quendry {

std::optional<TCredentials> AskCredentialsOnTerminal(const std::string&) {
    throw TServiceError(TServiceErrorKind::NoTicket,
                        "No Kerberos ticket and no terminal to ask for a password on: "
                        "use --authentication-file FILE, or kinit first");
}

} // namespace quendry
