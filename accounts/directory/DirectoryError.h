#pragma once
// The one error a directory connection or read reports: a kind that callers and tests can
// tell apart, and a text meant for the person at the screen. The text never holds a
// password or a ticket.

#include <stdexcept>
#include <string>

namespace quendry {

enum class TDirectoryErrorKind {
    UnknownDomain,     // DNS lists no domain controller for the domain
    NoDcAnswering,     // nothing accepted the connection
    DcSilent,          // a connection was accepted but no answer came in time
    Certificate,       // TLS: the server's certificate could not be verified
    WrongPassword,     // the user name or password was refused
    AccountProblem,    // the account is disabled, locked, expired or must change its password
    NoTicket,          // GSSAPI: the user holds no Kerberos ticket
    TicketExpired,     // GSSAPI: the ticket has expired
    KerberosFailure,   // GSSAPI failed for another reason
    CredentialsFile,   // the credentials file is unreadable, unsafe or incomplete
    InsecureTransport, // a password would travel without TLS
    Cancelled,         // the caller asked the read to stop
    Other,
};

class TDirectoryError : public std::runtime_error {
  public:
    TDirectoryError(TDirectoryErrorKind kind, const std::string& text)
        : std::runtime_error(text), kind_(kind) {}
    TDirectoryErrorKind Kind() const { return kind_; }

  private:
    TDirectoryErrorKind kind_;
};

} // namespace quendry
