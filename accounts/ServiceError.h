#pragma once
// The one error an account service throws when it cannot answer: a kind that callers and
// tests can tell apart, and a text meant for the person at the screen. The text never
// holds a password or a ticket. Status codes in a page's answer are not errors; this is
// for what stops the service as a whole (no server, no logon, a cancelled reading).

#include <stdexcept>
#include <string>

namespace quendry {

enum class TServiceErrorKind {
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

class TServiceError : public std::runtime_error {
  public:
    TServiceError(TServiceErrorKind kind, const std::string& text)
        : std::runtime_error(text), kind_(kind) {}
    TServiceErrorKind Kind() const { return kind_; }

  private:
    TServiceErrorKind kind_;
};

} // namespace quendry
