#include "accounts/directory/LdapConnection.h"

#include "accounts/ServiceError.h"
#include "accounts/directory/SocketWatchdog.h"
#include "support/BrokenPipe.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <ldap.h>
#include <memory>
#include <openldap.h>
#include <sasl/sasl.h>
#include <unordered_set>

namespace quendry {

namespace {

// At its first call libldap reads /etc/ldap/ldap.conf, ldaprc and .ldaprc in the working
// folder and the home folder, the files $LDAPCONF and $LDAPRC name and LDAP* variables,
// and lets them set certificate authorities, TLS versions and ciphers, SASL properties,
// size limits and more. Whoever can put a file in the folder the program is started from
// could so weaken how it checks a domain controller. LDAPNOINIT makes libldap read none
// of them; it is set here, before main and so before any thread or LDAP call, the one
// place the program sets it. The handle's TLS options are set in full all the same.
[[maybe_unused]] const bool kLdapConfigurationIgnored = setenv("LDAPNOINIT", "1", 1) == 0;

using Kind = TServiceErrorKind;

struct TMessageFree {
    void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};
using TMessagePtr = std::unique_ptr<LDAPMessage, TMessageFree>;

struct TControlFree {
    void operator()(LDAPControl* c) const { ldap_control_free(c); }
};
using TControlPtr = std::unique_ptr<LDAPControl, TControlFree>;

struct TControlsFree {
    void operator()(LDAPControl** c) const { ldap_controls_free(c); }
};
using TControlsPtr = std::unique_ptr<LDAPControl*, TControlsFree>;

struct TMemFree {
    void operator()(char* p) const { ldap_memfree(p); }
};
using TLdapText = std::unique_ptr<char, TMemFree>;

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [](unsigned char x, unsigned char y) {
                           return std::tolower(x) == std::tolower(y);
                       }) != text.end();
}

timeval ToTimeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

std::string Seconds(std::chrono::milliseconds ms) {
    const auto tenths = (ms.count() + 50) / 100;
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0)
        text += "." + std::to_string(tenths % 10);
    return text + " s";
}

// Waits in ldap_result never run longer than this, so a cancel is seen soon.
constexpr std::chrono::milliseconds kWaitSlice{250};
// How long a request may take after its deadline passed before the watchdog shuts the
// socket down: only for a call that blocks inside libldap (a TLS record sent in pieces).
constexpr std::chrono::milliseconds kDeadlineGrace{1000};

std::string Cancelled() {
    return "Reading the directory was cancelled.";
}

// The sub-code AD and Samba put into "AcceptSecurityContext error, data 52e, v..." when a
// simple bind is refused.
std::string BindSubCode(std::string_view diagnostic) {
    const std::size_t at = diagnostic.find("data ");
    if (at == std::string_view::npos)
        return {};
    std::string code;
    for (std::size_t i = at + 5;
         i < diagnostic.size() && std::isxdigit(static_cast<unsigned char>(diagnostic[i])); ++i)
        code += static_cast<char>(std::tolower(static_cast<unsigned char>(diagnostic[i])));
    return code;
}

// SASL asks for nothing GSSAPI needs: the ticket names the user.
int SaslInteract(LDAP*, unsigned, void*, void* prompts) {
    for (auto* p = static_cast<sasl_interact_t*>(prompts); p->id != SASL_CB_LIST_END; ++p) {
        p->result = p->defresult ? p->defresult : "";
        p->len = static_cast<unsigned>(
            std::char_traits<char>::length(static_cast<const char*>(p->result)));
    }
    return LDAP_SUCCESS;
}

} // namespace

std::string ServerText(std::string_view text, std::size_t limit) {
    std::string out;
    const bool cut = text.size() > limit;
    if (cut)
        text = text.substr(0, limit);
    out.reserve(text.size() + 3);
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        out += u < 0x20 || u == 0x7f ? ' ' : c;
    }
    if (cut)
        out += "...";
    return out;
}

const std::vector<std::string>* TLdapEntry::Find(std::string_view name) const {
    for (const TLdapAttribute& attribute : Attributes)
        if (EqualNoCase(attribute.Name, name))
            return &attribute.Values;
    return nullptr;
}

std::string TLdapEntry::First(std::string_view name) const {
    const std::vector<std::string>* values = Find(name);
    return values && !values->empty() ? values->front() : std::string();
}

bool ParseLdapRange(std::string_view name, std::string_view attribute, TLdapRange& range) {
    constexpr std::string_view tag = ";range=";
    if (name.size() <= attribute.size() + tag.size() ||
        !EqualNoCase(name.substr(0, attribute.size()), attribute) ||
        !EqualNoCase(name.substr(attribute.size(), tag.size()), tag))
        return false;
    std::string_view bounds = name.substr(attribute.size() + tag.size());
    const std::size_t dash = bounds.find('-');
    if (dash == std::string_view::npos)
        return false;
    const std::string_view low = bounds.substr(0, dash);
    const std::string_view high = bounds.substr(dash + 1);
    TLdapRange parsed;
    auto [lowEnd, lowError] = std::from_chars(low.data(), low.data() + low.size(), parsed.Low);
    if (lowError != std::errc() || lowEnd != low.data() + low.size() || low.empty())
        return false;
    if (high == "*") {
        parsed.Last = true;
    } else {
        auto [highEnd, highError] =
            std::from_chars(high.data(), high.data() + high.size(), parsed.High);
        if (highError != std::errc() || highEnd != high.data() + high.size() || high.empty() ||
            parsed.High < parsed.Low)
            return false;
    }
    range = parsed;
    return true;
}

std::string SimpleBindName(const std::string& user, const std::string& domain,
                           const std::string& realm) {
    if (domain.empty())
        return realm.empty() ? user : user + "@" + realm;
    if (domain.find('.') != std::string::npos)
        return user + "@" + domain;
    return domain + "\\" + user;
}

TLdapConnection::TLdapConnection(TLdapServer server, int connectedSocket)
    : server_(std::move(server)) {
    IgnoreBrokenPipes(); // libldap and TLS write with plain write()
    if (server_.Port == 0)
        server_.Port = server_.Transport == TLdapTransport::Ldaps ? 636 : 389;
    // ldaps too is opened as a plain connection to its port; StartTls then puts TLS on
    // it under a watchdog.
    const bool ipv6 = server_.Host.find(':') != std::string::npos;
    const std::string uri = "ldap://" + (ipv6 ? "[" + server_.Host + "]" : server_.Host) + ":" +
                            std::to_string(server_.Port);
    const int initialized = connectedSocket >= 0
                                ? ldap_init_fd(connectedSocket, LDAP_PROTO_TCP, uri.c_str(), &ld_)
                                : ldap_initialize(&ld_, uri.c_str());
    if (initialized != LDAP_SUCCESS || !ld_) {
        if (connectedSocket >= 0)
            CloseSocket(connectedSocket);
        throw TServiceError(Kind::Other, "Cannot use the server address " + Uri() + ".");
    }

    const int version = LDAP_VERSION3;
    const timeval connectTimeout = ToTimeval(server_.ConnectTimeout);
    const timeval operationTimeout = ToTimeval(server_.OperationTimeout);
    bool ok = ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version) == LDAP_OPT_SUCCESS &&
              ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) == LDAP_OPT_SUCCESS &&
              ldap_set_option(ld_, LDAP_OPT_NETWORK_TIMEOUT, &connectTimeout) == LDAP_OPT_SUCCESS &&
              ldap_set_option(ld_, LDAP_OPT_TIMEOUT, &operationTimeout) == LDAP_OPT_SUCCESS &&
              ldap_set_option(ld_, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON) == LDAP_OPT_SUCCESS;
    // Every TLS setting of the handle is the program's own. A new handle starts from
    // libldap's global settings, which configuration files may have changed (see
    // kLdapConfigurationIgnored): it keeps their certificate requirement, protocol
    // versions and key pin, so each is set or cleared here, and only then is the handle's
    // own TLS context built from them. Without that context the handshake would use the
    // global one, built from the global settings.
    const std::string& caFile =
        server_.CaFile.empty() ? std::string(kSystemCaBundle) : server_.CaFile;
    const int requireCert = LDAP_OPT_X_TLS_DEMAND; // no certificate, no connection
    const int requireSan = LDAP_OPT_X_TLS_ALLOW;   // libldap's own default
    const int protocolMin = LDAP_OPT_X_TLS_PROTOCOL_TLS1_2;
    const int protocolMax = LDAP_OPT_X_TLS_PROTOCOL_TLS1_3;
    const int newContext = 0; // a client's
    const struct {
        int option;
        const void* value;
    } tls[] = {
        {LDAP_OPT_X_TLS_CACERTFILE, caFile.c_str()},
        {LDAP_OPT_X_TLS_CACERTDIR, nullptr}, // no folder of authorities beyond the file
        {LDAP_OPT_X_TLS_CACERT, nullptr},
        {LDAP_OPT_X_TLS_CERTFILE, nullptr}, // no client certificate
        {LDAP_OPT_X_TLS_KEYFILE, nullptr},
        {LDAP_OPT_X_TLS_CERT, nullptr},
        {LDAP_OPT_X_TLS_KEY, nullptr},
        {LDAP_OPT_X_TLS_CIPHER_SUITE, nullptr}, // the TLS library's defaults
        {LDAP_OPT_X_TLS_CRLFILE, nullptr},
        {LDAP_OPT_X_TLS_PEERKEY_HASH, nullptr},
        {LDAP_OPT_X_TLS_REQUIRE_CERT, &requireCert},
        {LDAP_OPT_X_TLS_REQUIRE_SAN, &requireSan},
        {LDAP_OPT_X_TLS_PROTOCOL_MIN, &protocolMin},
        {LDAP_OPT_X_TLS_PROTOCOL_MAX, &protocolMax},
    };
    for (const auto& setting : tls)
        ok = ok && ldap_set_option(ld_, setting.option, setting.value) == LDAP_OPT_SUCCESS;
    if (ok && server_.Transport != TLdapTransport::Plain)
        ok = ldap_set_option(ld_, LDAP_OPT_X_TLS_NEWCTX, &newContext) == LDAP_OPT_SUCCESS;
    if (!ok) {
        ldap_unbind_ext_s(ld_, nullptr, nullptr);
        ld_ = nullptr;
        throw TServiceError(Kind::Certificate,
                            "The certificate authority file " + caFile + " cannot be used.");
    }
}

TLdapConnection::~TLdapConnection() {
    if (ld_)
        ldap_unbind_ext_s(ld_, nullptr, nullptr);
}

std::string TLdapConnection::Uri() const {
    // A bare IPv6 address needs brackets in a URI.
    const bool ipv6 = server_.Host.find(':') != std::string::npos;
    return std::string(server_.Transport == TLdapTransport::Ldaps ? "ldaps://" : "ldap://") +
           (ipv6 ? "[" + server_.Host + "]" : server_.Host) + ":" + std::to_string(server_.Port);
}

void TLdapConnection::Fail(int code, const std::string& during) const {
    std::string diagnostic;
    char* message = nullptr;
    if (ld_ && ldap_get_option(ld_, LDAP_OPT_DIAGNOSTIC_MESSAGE, &message) == LDAP_OPT_SUCCESS &&
        message) {
        // The server's own words: one line, no control characters, not too long.
        diagnostic = ServerText(message);
        ldap_memfree(message);
    }
    const std::string where = server_.Host + ":" + std::to_string(server_.Port);
    const std::string detail = diagnostic.empty() ? std::string() : " (" + diagnostic + ")";
    switch (code) {
    case LDAP_SERVER_DOWN:
        throw TServiceError(Kind::NoDcAnswering,
                            "No domain controller answered at " + where + " while " + during +
                                ": the connection was refused, could not be made within " +
                                Seconds(server_.ConnectTimeout) + " or was closed.");
    case LDAP_TIMEOUT:
        throw TServiceError(Kind::DcSilent, "The domain controller at " + where +
                                                " accepted the connection but gave no answer "
                                                "within " +
                                                Seconds(server_.OperationTimeout) + " while " +
                                                during + ".");
    case LDAP_CONNECT_ERROR:
        if (ContainsNoCase(diagnostic, "TLS") || ContainsNoCase(diagnostic, "cert"))
            throw TServiceError(
                Kind::Certificate,
                "The TLS certificate of " + server_.Host + " could not be verified" +
                    (server_.CaFile.empty()
                         ? " against the system's certificate store"
                         : " with the certificate authority file " + server_.CaFile) +
                    detail + ".");
        throw TServiceError(Kind::NoDcAnswering, "The connection to " + where + " failed while " +
                                                     during + detail + ".");
    case LDAP_INVALID_CREDENTIALS: {
        const std::string sub = BindSubCode(diagnostic);
        if (sub == "532" || sub == "773")
            throw TServiceError(Kind::AccountProblem,
                                "The password of this account has expired or must be changed.");
        if (sub == "533")
            throw TServiceError(Kind::AccountProblem, "This account is disabled.");
        if (sub == "701")
            throw TServiceError(Kind::AccountProblem, "This account has expired.");
        if (sub == "775")
            throw TServiceError(Kind::AccountProblem, "This account is locked out.");
        if (sub == "530" || sub == "531")
            throw TServiceError(Kind::AccountProblem,
                                "This account may not log on at this time or from here.");
        throw TServiceError(Kind::WrongPassword,
                            "The domain controller refused the user name or password.");
    }
    case LDAP_STRONG_AUTH_REQUIRED:
    case LDAP_CONFIDENTIALITY_REQUIRED:
        throw TServiceError(Kind::InsecureTransport,
                            "The domain controller at " + where +
                                " requires a protected connection (TLS or a sealed Kerberos "
                                "session)" +
                                detail + ".");
    case LDAP_LOCAL_ERROR:
    case LDAP_AUTH_UNKNOWN:
    case LDAP_OTHER:
    case LDAP_INAPPROPRIATE_AUTH:
        if (ContainsNoCase(diagnostic, "GSS") || ContainsNoCase(diagnostic, "SASL") ||
            ContainsNoCase(diagnostic, "Kerberos") || ContainsNoCase(diagnostic, "credential")) {
            if (ContainsNoCase(diagnostic, "expired"))
                throw TServiceError(Kind::TicketExpired,
                                    "Your Kerberos ticket has expired; get a new one with kinit.");
            if (ContainsNoCase(diagnostic, "No Kerberos credentials") ||
                ContainsNoCase(diagnostic, "No credentials cache") ||
                ContainsNoCase(diagnostic, "not found (filename") ||
                ContainsNoCase(diagnostic, "credentials cache file"))
                throw TServiceError(Kind::NoTicket,
                                    "You hold no Kerberos ticket; get one with kinit, or "
                                    "give a user name and password.");
            if (ContainsNoCase(diagnostic, "Server not found in Kerberos database"))
                throw TServiceError(Kind::KerberosFailure,
                                    "Kerberos does not know the service ldap/" + server_.Host +
                                        "; name the domain controller by its full host name.");
            throw TServiceError(Kind::KerberosFailure,
                                "The Kerberos logon to " + server_.Host + " failed" + detail + ".");
        }
        break;
    default:
        break;
    }
    throw TServiceError(Kind::Other, "The domain controller at " + where + " reported \"" +
                                         ldap_err2string(code) + "\" while " + during + detail +
                                         ".");
}

TLdapConnection::TDeadline TLdapConnection::After(std::chrono::milliseconds limit) {
    return {TClock::now() + limit, limit};
}

TLdapConnection::TDeadline TLdapConnection::Earlier(const TDeadline& a, const TDeadline& b) {
    return a.At <= b.At ? a : b;
}

int TLdapConnection::Socket() const {
    ber_socket_t fd = -1;
    ldap_get_option(ld_, LDAP_OPT_DESC, &fd);
    return fd;
}

void TLdapConnection::FailDeadline(const TDeadline& deadline, const std::string& during) const {
    throw TServiceError(Kind::DcSilent, "The domain controller at " + server_.Host + ":" +
                                            std::to_string(server_.Port) + " did not finish " +
                                            during + " within " + Seconds(deadline.Limit) + ".");
}

void TLdapConnection::StartTls(const std::atomic<bool>* cancel) {
    if (tls_ || server_.Transport == TLdapTransport::Plain)
        return;
    const TDeadline deadline = After(server_.RequestDeadline);
    if (server_.Transport == TLdapTransport::Ldaps) {
        const int rc = ldap_connect(ld_);
        if (rc != LDAP_SUCCESS)
            Fail(rc, "connecting");
    } else {
        int msgid = 0;
        int rc =
            ldap_extended_operation(ld_, LDAP_EXOP_START_TLS, nullptr, nullptr, nullptr, &msgid);
        if (rc != LDAP_SUCCESS)
            Fail(rc, "starting TLS");
        WaitForResults(
            msgid,
            [&](LDAPMessage* message) {
                if (ldap_msgtype(message) != LDAP_RES_EXTENDED)
                    return true;
                int code = LDAP_SUCCESS;
                if (ldap_parse_result(ld_, message, &code, nullptr, nullptr, nullptr, nullptr, 0) !=
                    LDAP_SUCCESS)
                    code = LDAP_DECODING_ERROR;
                if (code != LDAP_SUCCESS)
                    Fail(code, "starting TLS");
                return false;
            },
            cancel, deadline, "starting TLS");
    }
    // libldap bounds the TLS handshake by the connect timeout only while it waits between
    // its steps: a server that sends a record in pieces could hold it. A watchdog closes
    // the socket then, or soon after a cancel.
    TSocketWatchdog watchdog(Socket(), server_.OperationTimeout, cancel);
    const int rc = ldap_install_tls(ld_);
    const bool fired = watchdog.Stop();
    if (cancel && cancel->load(std::memory_order_relaxed))
        throw TServiceError(Kind::Cancelled, Cancelled());
    if (fired)
        Fail(LDAP_TIMEOUT, "negotiating TLS");
    // libldap reports a refused certificate as a connect error, often with no text.
    if (rc == LDAP_CONNECT_ERROR)
        throw TServiceError(Kind::Certificate,
                            "The TLS certificate of " + server_.Host + " could not be verified" +
                                (server_.CaFile.empty()
                                     ? " against the system's certificate store"
                                     : " with the certificate authority file " + server_.CaFile) +
                                "; the connection was not used.");
    if (rc != LDAP_SUCCESS)
        Fail(rc, "negotiating TLS");
    tls_ = true;
}

void TLdapConnection::BindGssapi(const std::atomic<bool>* cancel) {
    StartTls(cancel);
    // Sealed by Kerberos without TLS; under TLS AD refuses a second protection layer.
    const char* properties = tls_ ? "minssf=0,maxssf=0" : "minssf=56";
    if (ldap_set_option(ld_, LDAP_OPT_X_SASL_SECPROPS, properties) != LDAP_OPT_SUCCESS)
        throw TServiceError(Kind::KerberosFailure,
                            "The SASL security settings could not be applied.");
    // The exchange runs inside libldap, each wait bounded by OperationTimeout; the
    // watchdog bounds it in all and carries a cancel to it.
    const TDeadline deadline = After(server_.RequestDeadline);
    TSocketWatchdog watchdog(Socket(), deadline.Limit, cancel);
    const int rc = ldap_sasl_interactive_bind_s(ld_, nullptr, "GSSAPI", nullptr, nullptr,
                                                LDAP_SASL_QUIET, SaslInteract, nullptr);
    const bool fired = watchdog.Stop();
    if (cancel && cancel->load(std::memory_order_relaxed))
        throw TServiceError(Kind::Cancelled, Cancelled());
    if (fired)
        FailDeadline(deadline, "the Kerberos logon");
    if (rc != LDAP_SUCCESS)
        Fail(rc, "logging on with Kerberos");
}

void TLdapConnection::BindSimple(const std::string& bindName, TSecret& password,
                                 const std::atomic<bool>* cancel) {
    struct TWipe {
        TSecret& secret;
        ~TWipe() { secret.Wipe(); }
    } wipe{password};
    if (server_.Transport == TLdapTransport::Plain)
        throw TServiceError(Kind::InsecureTransport,
                            "A password is only sent over TLS (StartTLS or ldaps).");
    StartTls(cancel);
    berval credential{};
    credential.bv_val = password.Data();
    credential.bv_len = password.Size();
    const TDeadline deadline = After(server_.RequestDeadline);
    int msgid = 0;
    const int rc = ldap_sasl_bind(ld_, bindName.c_str(), LDAP_SASL_SIMPLE, &credential, nullptr,
                                  nullptr, &msgid);
    if (rc != LDAP_SUCCESS)
        Fail(rc, "logging on");
    WaitForResults(
        msgid,
        [&](LDAPMessage* message) {
            if (ldap_msgtype(message) != LDAP_RES_BIND)
                return true;
            int code = LDAP_SUCCESS;
            if (ldap_parse_result(ld_, message, &code, nullptr, nullptr, nullptr, nullptr, 0) !=
                LDAP_SUCCESS)
                code = LDAP_DECODING_ERROR;
            if (code != LDAP_SUCCESS)
                Fail(code, "logging on");
            return false;
        },
        cancel, deadline, "logging on");
}

void TLdapConnection::WaitForResults(int msgid, const std::function<bool(LDAPMessage*)>& onMessage,
                                     const std::atomic<bool>* cancel, const TDeadline& deadline,
                                     const std::string& during) {
    // Short waits, each no longer than what is left, so a cancel is seen soon and a server
    // that keeps sending cannot stretch the request past its deadline. Silence is
    // counted since the server last sent anything.
    struct TAbandon {
        LDAP* ld;
        int msgid;
        bool done = false;
        ~TAbandon() {
            if (!done)
                ldap_abandon_ext(ld, msgid, nullptr, nullptr);
        }
    } abandon{ld_, msgid};
    // A TLS record that arrives in pieces keeps ldap_result reading, beyond any wait.
    TSocketWatchdog watchdog(Socket(),
                             std::max(std::chrono::milliseconds(0),
                                      std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline.At - TClock::now())) +
                                 kDeadlineGrace,
                             cancel);
    auto lastHeard = TClock::now();
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            throw TServiceError(Kind::Cancelled, Cancelled());
        const auto now = TClock::now();
        if (now >= deadline.At)
            FailDeadline(deadline, during);
        if (now - lastHeard >= server_.OperationTimeout)
            Fail(LDAP_TIMEOUT, during);
        const auto left = std::min({deadline.At - now, lastHeard + server_.OperationTimeout - now,
                                    TClock::duration(kWaitSlice)});
        timeval wait = ToTimeval(std::max(std::chrono::milliseconds(1),
                                          std::chrono::ceil<std::chrono::milliseconds>(left)));
        LDAPMessage* raw = nullptr;
        const int type = ldap_result(ld_, msgid, LDAP_MSG_ONE, &wait, &raw);
        TMessagePtr message(raw);
        if (type == -1) {
            if (watchdog.Stop()) {
                if (cancel && cancel->load(std::memory_order_relaxed))
                    throw TServiceError(Kind::Cancelled, Cancelled());
                FailDeadline(deadline, during);
            }
            int code = LDAP_SERVER_DOWN;
            ldap_get_option(ld_, LDAP_OPT_RESULT_CODE, &code);
            Fail(code, during);
        }
        if (type == 0)
            continue;
        lastHeard = TClock::now();
        if (!onMessage(message.get())) {
            abandon.done = true;
            return;
        }
    }
}

namespace {

TLdapEntry ToEntry(LDAP* ld, LDAPMessage* message) {
    TLdapEntry entry;
    BerElement* ber = nullptr;
    berval dn{};
    if (ldap_get_dn_ber(ld, message, &ber, &dn) != LDAP_SUCCESS)
        return entry;
    entry.Dn.assign(dn.bv_val, dn.bv_len);
    berval name{};
    BerVarray values = nullptr;
    while (ldap_get_attribute_ber(ld, message, ber, &name, &values) == LDAP_SUCCESS &&
           name.bv_val) {
        TLdapAttribute& attribute = entry.Attributes.emplace_back();
        attribute.Name.assign(name.bv_val, name.bv_len);
        if (values) {
            std::size_t count = 0;
            while (values[count].bv_val)
                ++count;
            attribute.Values.reserve(count);
            for (std::size_t i = 0; i < count; ++i)
                attribute.Values.emplace_back(values[i].bv_val, values[i].bv_len);
            ber_memfree(values);
            values = nullptr;
        }
    }
    ber_free(ber, 0);
    return entry;
}

std::vector<char*> AttributeList(const std::vector<std::string>& attributes) {
    std::vector<char*> list;
    for (const std::string& a : attributes)
        list.push_back(const_cast<char*>(a.c_str()));
    list.push_back(nullptr);
    return list;
}

int ScopeCode(TLdapScope scope) {
    switch (scope) {
    case TLdapScope::Base:
        return LDAP_SCOPE_BASE;
    case TLdapScope::OneLevel:
        return LDAP_SCOPE_ONELEVEL;
    case TLdapScope::Subtree:
        break;
    }
    return LDAP_SCOPE_SUBTREE;
}

} // namespace

TLdapEntry TLdapConnection::ReadEntry(const std::string& dn,
                                      const std::vector<std::string>& attributes,
                                      const std::atomic<bool>* cancel) {
    return ReadEntryBy(dn, attributes, cancel, After(server_.RequestDeadline));
}

TLdapEntry TLdapConnection::ReadEntryBy(const std::string& dn,
                                        const std::vector<std::string>& attributes,
                                        const std::atomic<bool>* cancel,
                                        const TDeadline& deadline) {
    StartTls(cancel);
    const std::string during = "reading " + ServerText(dn);
    std::vector<char*> list = AttributeList(attributes);
    int msgid = 0;
    int rc = ldap_search_ext(ld_, dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", list.data(), 0,
                             nullptr, nullptr, nullptr, 0, &msgid);
    if (rc != LDAP_SUCCESS)
        Fail(rc, during);
    TLdapEntry entry;
    bool found = false;
    WaitForResults(
        msgid,
        [&](LDAPMessage* message) {
            const int type = ldap_msgtype(message);
            if (type == LDAP_RES_SEARCH_ENTRY) {
                // A base read has one entry; a server that sends more gets the first kept.
                if (!found)
                    entry = ToEntry(ld_, message);
                found = true;
                return true;
            }
            if (type != LDAP_RES_SEARCH_RESULT)
                return true;
            int code = LDAP_SUCCESS;
            ldap_parse_result(ld_, message, &code, nullptr, nullptr, nullptr, nullptr, 0);
            if (code != LDAP_SUCCESS)
                Fail(code, during);
            return false;
        },
        cancel, deadline, during);
    if (!found)
        throw TServiceError(Kind::Other, "The directory holds no entry " + ServerText(dn) + ".");
    return entry;
}

void TLdapConnection::PagedSearch(const std::string& base, TLdapScope scope,
                                  const std::string& filter,
                                  const std::vector<std::string>& attributes,
                                  std::uint32_t pageSize,
                                  const std::function<void(TLdapEntry&&)>& onEntry,
                                  const std::atomic<bool>* cancel) {
    StartTls(cancel);
    const std::string during = "searching " + ServerText(base);
    const std::string where = server_.Host + ":" + std::to_string(server_.Port);
    const TDeadline whole = After(server_.SearchDeadline);
    // Pages may come short, so twice the pages the most entries fill, and some to spare.
    const std::uint64_t maxPages =
        server_.MaxSearchEntries / std::max<std::uint32_t>(pageSize, 1) * 2 + 100;
    std::vector<char*> list = AttributeList(attributes);
    // Cookies seen so far, by hash: one that comes again would start the same pages again.
    std::unordered_set<std::size_t> cookies;
    std::uint64_t entries = 0;
    std::uint64_t pages = 0;
    std::string cookie;
    do {
        if (++pages > maxPages)
            throw TServiceError(Kind::Other, "The domain controller at " + where +
                                                 " sent more than " + std::to_string(maxPages) +
                                                 " pages while " + during +
                                                 "; the search was stopped.");
        berval cookieValue{};
        cookieValue.bv_val = cookie.data();
        cookieValue.bv_len = cookie.size();
        LDAPControl* rawControl = nullptr;
        int rc = ldap_create_page_control(ld_, static_cast<ber_int_t>(pageSize), &cookieValue, 1,
                                          &rawControl);
        TControlPtr control(rawControl);
        if (rc != LDAP_SUCCESS)
            Fail(rc, "asking for paged results");
        LDAPControl* controls[] = {control.get(), nullptr};
        int msgid = 0;
        rc = ldap_search_ext(ld_, base.c_str(), ScopeCode(scope), filter.c_str(), list.data(), 0,
                             controls, nullptr, nullptr, 0, &msgid);
        if (rc != LDAP_SUCCESS)
            Fail(rc, during);
        cookie.clear();
        WaitForResults(
            msgid,
            [&](LDAPMessage* message) {
                const int type = ldap_msgtype(message);
                if (type == LDAP_RES_SEARCH_ENTRY) {
                    if (++entries > server_.MaxSearchEntries)
                        throw TServiceError(
                            Kind::Other, "The domain controller at " + where + " sent more than " +
                                             std::to_string(server_.MaxSearchEntries) +
                                             " entries while " + during +
                                             "; the search was stopped.");
                    onEntry(ToEntry(ld_, message));
                    return true;
                }
                if (type != LDAP_RES_SEARCH_RESULT)
                    return true; // references to other partitions are not followed
                int code = LDAP_SUCCESS;
                LDAPControl** rawReplies = nullptr;
                if (ldap_parse_result(ld_, message, &code, nullptr, nullptr, nullptr, &rawReplies,
                                      0) != LDAP_SUCCESS)
                    Fail(LDAP_DECODING_ERROR, during);
                TControlsPtr replies(rawReplies);
                if (code != LDAP_SUCCESS)
                    Fail(code, during);
                if (LDAPControl* page =
                        ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, replies.get(), nullptr)) {
                    ber_int_t estimate = 0;
                    berval next{};
                    if (ldap_parse_pageresponse_control(ld_, page, &estimate, &next) ==
                            LDAP_SUCCESS &&
                        next.bv_val) {
                        cookie.assign(next.bv_val, next.bv_len);
                        ber_memfree(next.bv_val);
                    }
                }
                return false;
            },
            cancel, Earlier(whole, After(server_.RequestDeadline)), during);
        if (!cookie.empty() && !cookies.insert(std::hash<std::string>{}(cookie)).second)
            throw TServiceError(Kind::Other, "The domain controller at " + where +
                                                 " repeated a paging cookie while " + during +
                                                 ", which would never end; the search was "
                                                 "stopped.");
    } while (!cookie.empty());
}

std::uint32_t TLdapConnection::NextRangeStart(const TLdapRange& range, std::uint32_t from,
                                              std::string_view attribute,
                                              const std::string& dn) const {
    std::string problem;
    if (range.Low != from)
        problem = "starts elsewhere";
    else if (!range.Last && range.High == UINT32_MAX)
        problem = "leaves no room for more";
    if (problem.empty())
        return range.Last ? 0 : range.High + 1;
    const std::string sent = std::string(attribute) + ";range=" + std::to_string(range.Low) + "-" +
                             (range.Last ? std::string("*") : std::to_string(range.High));
    throw TServiceError(Kind::Other, "The domain controller at " + server_.Host + ":" +
                                         std::to_string(server_.Port) + " sent " + sent + " of " +
                                         ServerText(dn) + " when values from " +
                                         std::to_string(from) + " on were asked for; that " +
                                         problem + ", so the read was stopped.");
}

std::vector<std::string> TLdapConnection::ReadRangedValues(const std::string& dn,
                                                           const std::string& attribute,
                                                           std::uint32_t from, std::uint32_t step,
                                                           const std::atomic<bool>* cancel) {
    std::vector<std::string> values;
    const TDeadline whole = After(server_.SearchDeadline);
    // Each round moves `from` forward by the values it brought, so the bound on values is
    // a bound on rounds too.
    for (;;) {
        if (values.size() > server_.MaxSearchEntries)
            throw TServiceError(Kind::Other, "The domain controller at " + server_.Host + ":" +
                                                 std::to_string(server_.Port) + " sent more than " +
                                                 std::to_string(server_.MaxSearchEntries) +
                                                 " values of " + attribute + " of " +
                                                 ServerText(dn) + "; the read was stopped.");
        // Past the last index no range can be asked for.
        const std::uint64_t last = step > 0 ? std::uint64_t(from) + step - 1 : 0;
        const std::string upper =
            step > 0 ? std::to_string(std::min<std::uint64_t>(last, UINT32_MAX)) : "*";
        const std::string asked = attribute + ";range=" + std::to_string(from) + "-" + upper;
        const TLdapEntry entry =
            ReadEntryBy(dn, {asked}, cancel, Earlier(whole, After(server_.RequestDeadline)));
        const TLdapAttribute* got = nullptr;
        TLdapRange range;
        for (const TLdapAttribute& a : entry.Attributes)
            if (ParseLdapRange(a.Name, attribute, range)) {
                got = &a;
                break;
            }
        // No values at all past the end, or a server that ignores ranges and sent the
        // whole attribute (then everything from `from` on is what was asked for).
        if (!got) {
            if (const std::vector<std::string>* all = entry.Find(attribute);
                all && from < all->size())
                values.insert(values.end(), all->begin() + from, all->end());
            return values;
        }
        const std::uint32_t next = NextRangeStart(range, from, attribute, dn);
        values.insert(values.end(), got->Values.begin(), got->Values.end());
        if (range.Last || got->Values.empty())
            return values;
        from = next;
    }
}

} // namespace quendry
