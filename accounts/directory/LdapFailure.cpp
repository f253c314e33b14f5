/*
 * Turns a failed directory operation into a TServiceError whose kind the program can act on and
 * whose text a user can read. LdapFailure gathers the circumstances into a TFailure and looks the
 * result code up in kResultTexts, whose functions choose the wording, some of them by searching
 * the server's diagnostic for known codes or phrases. A function may decline by returning nothing,
 * and then, as for a code not in the table, libldap's own description is used. Deadlines,
 * cancelling and a refused certificate have no result code to look up and build their errors
 * directly. Nothing here throws the error; it is returned to the caller.
 */
#include "accounts/directory/LdapFailure.h"

#include "support/AsciiCase.h"

#include <algorithm>
#include <cctype>
#include <ldap.h>
#include <optional>

namespace quendry {

namespace {

using Kind = TServiceErrorKind;

// Rounds to the nearest tenth and leaves out a zero tenth: 1500 ms gives 15 tenths and "1.5 s",
// 10000 ms gives "10 s", 250 ms gives "0.3 s".
std::string Seconds(std::chrono::milliseconds ms) {
    const auto tenths = (ms.count() + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0)
        text += "." + std::to_string(tenths % 10);
    return text + " s";
}

// The sub-code AD and Samba put into "AcceptSecurityContext error, data 52e, v..." when a
// simple bind is refused.
std::string BindSubCode(std::string_view diagnostic) {
    const std::size_t at = diagnostic.find("data ");
    if (at == std::string_view::npos)
        return {};
    std::string code;
    // The code ends at the first character that is not a hex digit, the comma in "data 52e, v...".
    // It is put in lower case because kBindRefusals is compared exactly. With no digits after
    // "data " the result is empty, which matches no refusal.
    for (std::size_t i = at + 5;
         i < diagnostic.size() && std::isxdigit(static_cast<unsigned char>(diagnostic[i])); ++i)
        code += static_cast<char>(std::tolower(static_cast<unsigned char>(diagnostic[i])));
    return code;
}

// Why a simple bind of an existing account with the right password was refused; any other
// sub-code (52e among them) is a wrong user name or password.
struct TBindRefusal {
    std::string_view SubCode;
    std::string_view Text;
};
constexpr TBindRefusal kBindRefusals[] = {
    {"532", "The password of this account has expired or must be changed."},
    {"773", "The password of this account has expired or must be changed."},
    {"533", "This account is disabled."},
    {"701", "This account has expired."},
    {"775", "This account is locked out."},
    {"530", "This account may not log on at this time or from here."},
    {"531", "This account may not log on at this time or from here."},
};

// Words in a failed bind's diagnostic that make it Kerberos' failure.
constexpr std::string_view kKerberosWords[] = {"GSS", "SASL", "Kerberos", "credential"};

// What Kerberos' own words say went wrong; the first that matches is taken.
struct TKerberosProblem {
    std::string_view Phrase;
    Kind ErrorKind;
    std::string_view Text;
};
constexpr std::string_view kNoTicket =
    "You hold no Kerberos ticket; get one with kinit, or give a user name and password.";
// The order matters: a diagnostic that speaks of an expired ticket and also names the credentials
// cache file must be reported as expired, not as a missing ticket, so "expired" stays first.
constexpr TKerberosProblem kKerberosProblems[] = {
    {"expired", Kind::TicketExpired, "Your Kerberos ticket has expired; get a new one with kinit."},
    {"No Kerberos credentials", Kind::NoTicket, kNoTicket},
    {"No credentials cache", Kind::NoTicket, kNoTicket},
    {"not found (filename", Kind::NoTicket, kNoTicket},
    {"credentials cache file", Kind::NoTicket, kNoTicket},
};

// Has no full stop at the end, since each caller goes on with its own ending. An empty CaFile
// stands for the system's certificate store.
std::string CertificateNotVerified(const TLdapServer& server) {
    return "The TLS certificate of " + server.Host + " could not be verified" +
           (server.CaFile.empty() ? " against the system's certificate store"
                                  : " with the certificate authority file " + server.CaFile);
}

// One failure as the texts below see it.
struct TFailure {
    // These three refer to LdapFailure's arguments, so a TFailure must not be kept beyond that
    // call.
    const TLdapServer& Server;
    const std::string& Diagnostic;
    const std::string& During;
    std::string Where;  // "host:port"
    std::string Detail; // " (diagnostic)", or empty
};

using TText = std::optional<TServiceError> (*)(const TFailure&);

// libldap gives this one code for several causes, so the text names them all rather than claiming
// one.
std::optional<TServiceError> ServerDown(const TFailure& f) {
    return TServiceError(Kind::NoDcAnswering,
                         "No domain controller answered at " + f.Where + " while " + f.During +
                             ": the connection was refused, could not be made within " +
                             Seconds(f.Server.ConnectTimeout) + " or was closed.");
}

std::optional<TServiceError> Silent(const TFailure& f) {
    return TServiceError(Kind::DcSilent, "The domain controller at " + f.Where +
                                             " accepted the connection but gave no answer "
                                             "within " +
                                             Seconds(f.Server.OperationTimeout) + " while " +
                                             f.During + ".");
}

std::optional<TServiceError> ConnectFailed(const TFailure& f) {
    // The result code is the same whether TLS or the connection itself failed, so the words of the
    // diagnostic decide. With an empty diagnostic it counts as no domain controller answering.
    if (ContainsNoCase(f.Diagnostic, "TLS") || ContainsNoCase(f.Diagnostic, "cert"))
        return TServiceError(Kind::Certificate, CertificateNotVerified(f.Server) + f.Detail + ".");
    return TServiceError(Kind::NoDcAnswering, "The connection to " + f.Where + " failed while " +
                                                  f.During + f.Detail + ".");
}

std::optional<TServiceError> BindRefused(const TFailure& f) {
    const std::string sub = BindSubCode(f.Diagnostic);
    for (const TBindRefusal& refusal : kBindRefusals)
        if (refusal.SubCode == sub)
            return TServiceError(Kind::AccountProblem, std::string(refusal.Text));
    // Reached for 52e, for sub-codes not in the table and for a diagnostic without one. "data
    // 533", by contrast, has already returned as a disabled account.
    return TServiceError(Kind::WrongPassword,
                         "The domain controller refused the user name or password.");
}

std::optional<TServiceError> ProtectionRequired(const TFailure& f) {
    return TServiceError(Kind::InsecureTransport,
                         "The domain controller at " + f.Where +
                             " requires a protected connection (TLS or a sealed Kerberos "
                             "session)" +
                             f.Detail + ".");
}

// Empty when the diagnostic does not speak of Kerberos: then the result code's own text.
std::optional<TServiceError> KerberosFailed(const TFailure& f) {
    // The codes that lead here are not peculiar to Kerberos, so without one of these words in the
    // diagnostic nothing is claimed about it.
    if (std::none_of(std::begin(kKerberosWords), std::end(kKerberosWords),
                     [&](std::string_view word) { return ContainsNoCase(f.Diagnostic, word); }))
        return std::nullopt;
    for (const TKerberosProblem& problem : kKerberosProblems)
        if (ContainsNoCase(f.Diagnostic, problem.Phrase))
            return TServiceError(problem.ErrorKind, std::string(problem.Text));
    // Stands outside kKerberosProblems because its text needs the host name, while the table holds
    // only fixed texts. It must come before the general text below, which would otherwise take it.
    if (ContainsNoCase(f.Diagnostic, "Server not found in Kerberos database"))
        return TServiceError(Kind::KerberosFailure,
                             "Kerberos does not know the service ldap/" + f.Server.Host +
                                 "; name the domain controller by its full host name.");
    return TServiceError(Kind::KerberosFailure,
                         "The Kerberos logon to " + f.Server.Host + " failed" + f.Detail + ".");
}

// The result codes the program words itself; any other is named by libldap's text.
struct TResultText {
    int Code;
    TText Text;
};
// Each code may appear once only: LdapFailure stops at the first match, even when that function
// declines. A new code needs a line here and a function that takes a TFailure.
constexpr TResultText kResultTexts[] = {
    {LDAP_SERVER_DOWN, ServerDown},
    {LDAP_TIMEOUT, Silent},
    {LDAP_CONNECT_ERROR, ConnectFailed},
    {LDAP_INVALID_CREDENTIALS, BindRefused},
    {LDAP_STRONG_AUTH_REQUIRED, ProtectionRequired},
    {LDAP_CONFIDENTIALITY_REQUIRED, ProtectionRequired},
    {LDAP_LOCAL_ERROR, KerberosFailed},
    {LDAP_AUTH_UNKNOWN, KerberosFailed},
    {LDAP_OTHER, KerberosFailed},
    {LDAP_INAPPROPRIATE_AUTH, KerberosFailed},
};

} // namespace

std::string ServerText(std::string_view text, std::size_t limit) {
    std::string out;
    // Remembered before the text is shortened, as afterwards its size no longer tells. The dots
    // come on top of the limit: 250 bytes with a limit of 200 give 203.
    const bool cut = text.size() > limit;
    if (cut)
        text = text.substr(0, limit);
    out.reserve(text.size() + 3);
    for (const char c : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and every
        // non-ASCII character would turn into spaces.
        const auto u = static_cast<unsigned char>(c);
        out += u < 0x20 || u == 0x7f ? ' ' : c;
    }
    if (cut)
        out += "...";
    return out;
}

TServiceError LdapFailure(const TLdapServer& server, int code, const std::string& diagnostic,
                          const std::string& during) {
    // Detail brings its own leading space and brackets, so the texts can append it without asking
    // whether there was a diagnostic.
    const TFailure failure{server, diagnostic, during,
                           server.Host + ":" + std::to_string(server.Port),
                           diagnostic.empty() ? std::string() : " (" + diagnostic + ")"};
    for (const TResultText& result : kResultTexts) {
        if (result.Code != code)
            continue;
        if (std::optional<TServiceError> error = result.Text(failure))
            return *error;
        break;
    }
    return TServiceError(Kind::Other, "The domain controller at " + failure.Where + " reported \"" +
                                          ldap_err2string(code) + "\" while " + during +
                                          failure.Detail + ".");
}

// Same kind as Silent, but the limit comes from the caller: here the request as a whole ran too
// long, whereas Silent quotes the server's OperationTimeout.
TServiceError LdapDeadlineFailure(const TLdapServer& server, std::chrono::milliseconds limit,
                                  const std::string& during) {
    return TServiceError(Kind::DcSilent, "The domain controller at " + server.Host + ":" +
                                             std::to_string(server.Port) + " did not finish " +
                                             during + " within " + Seconds(limit) + ".");
}

TServiceError LdapCancelled() {
    return TServiceError(Kind::Cancelled, "Reading the directory was cancelled.");
}

TServiceError LdapCertificateRefused(const TLdapServer& server) {
    return TServiceError(Kind::Certificate,
                         CertificateNotVerified(server) + "; the connection was not used.");
}

} // namespace quendry
