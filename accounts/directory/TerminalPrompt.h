#pragma once
// The domain logon asked for on the controlling terminal. One implementation per OS: a
// system without terminals says it has none.

#include "accounts/directory/CredentialsFile.h"

#include <optional>
#include <string>

namespace quendry {

// Asks on the controlling terminal (/dev/tty), the password without echo. Throws
// TServiceError (NoTicket) when the process has no terminal.
std::optional<TCredentials> AskCredentialsOnTerminal(const std::string& realm);

} // namespace quendry
