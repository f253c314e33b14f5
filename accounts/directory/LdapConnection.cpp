#include "accounts/directory/LdapConnection.h"

#include "accounts/directory/LdapFailure.h"
#include "accounts/directory/SocketWatchdog.h"
#include "support/BrokenPipe.h"

#include <algorithm>
#include <cstdlib>
#include <ldap.h>
#include <memory>
#include <openldap.h>
#include <sasl/sasl.h>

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

timeval ToTimeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}

// Waits in ldap_result never run longer than this, so a cancel is seen soon.
constexpr std::chrono::milliseconds kWaitSlice{250};
// How long a request may take after its deadline passed before the watchdog shuts the
// socket down: only for a call that blocks inside libldap (a TLS record sent in pieces).
constexpr std::chrono::milliseconds kDeadlineGrace{1000};

// SASL asks for nothing GSSAPI needs: the ticket names the user.
int SaslInteract(LDAP*, unsigned, void*, void* prompts) {
    for (auto* p = static_cast<sasl_interact_t*>(prompts); p->id != SASL_CB_LIST_END; ++p) {
        p->result = p->defresult ? p->defresult : "";
        p->len = static_cast<unsigned>(
            std::char_traits<char>::length(static_cast<const char*>(p->result)));
    }
    return LDAP_SUCCESS;
}

// The handler for a request answered by one result of the type: other messages are
// passed over, and the result's code, when not success, is handed to fail.
auto OneResult(LDAP* ld, int type, auto fail) {
    return [ld, type, fail](auto& message) {
        if (ldap_msgtype(message.get()) != type)
            return true;
        int code = LDAP_SUCCESS;
        if (ldap_parse_result(ld, message.get(), &code, nullptr, nullptr, nullptr, nullptr, 0) !=
            LDAP_SUCCESS)
            code = LDAP_DECODING_ERROR;
        if (code != LDAP_SUCCESS)
            fail(code);
        return false;
    };
}

} // namespace

std::string SimpleBindName(const std::string& user, const std::string& domain,
                           const std::string& realm) {
    if (domain.empty())
        return realm.empty() ? user : user + "@" + realm;
    if (domain.find('.') != std::string::npos)
        return user + "@" + domain;
    return domain + "\\" + user;
}

void TLdapConnection::TMessageFree::operator()(LDAPMessage* message) const {
    ldap_msgfree(message);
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

    // A connection made by the caller is read through a buffer of its own: a page of a
    // thousand entries is then a few reads, not two reads and a poll for each entry. TLS
    // and SASL layers, added later, sit above it. (A handle that connects by itself adds
    // its socket's layer only then, so it reads as libldap does.)
    if (connectedSocket >= 0) {
        Sockbuf* socket = nullptr;
        int readahead = 64 * 1024;
        if (ldap_get_option(ld_, LDAP_OPT_SOCKBUF, &socket) == LDAP_OPT_SUCCESS && socket)
            ber_sockbuf_add_io(socket, &ber_sockbuf_io_readahead, LBER_SBIOD_LEVEL_PROVIDER,
                               &readahead);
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
    throw LdapFailure(server_, code, diagnostic, during);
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
    throw LdapDeadlineFailure(server_, deadline.Limit, during);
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
            OneResult(ld_, LDAP_RES_EXTENDED, [this](int code) { Fail(code, "starting TLS"); }),
            cancel, deadline, "starting TLS");
    }
    // libldap bounds the TLS handshake by the connect timeout only while it waits between
    // its steps: a server that sends a record in pieces could hold it. A watchdog closes
    // the socket then, or soon after a cancel.
    TSocketWatchdog watchdog(Socket(), server_.OperationTimeout, cancel);
    const int rc = ldap_install_tls(ld_);
    const bool fired = watchdog.Stop();
    if (cancel && cancel->load(std::memory_order_relaxed))
        throw LdapCancelled();
    if (fired)
        Fail(LDAP_TIMEOUT, "negotiating TLS");
    // libldap reports a refused certificate as a connect error, often with no text.
    if (rc == LDAP_CONNECT_ERROR)
        throw LdapCertificateRefused(server_);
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
        throw LdapCancelled();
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
    WaitForResults(msgid,
                   OneResult(ld_, LDAP_RES_BIND, [this](int code) { Fail(code, "logging on"); }),
                   cancel, deadline, "logging on");
}

void TLdapConnection::WaitForResults(int msgid,
                                     const std::function<bool(TMessage& message)>& onMessage,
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
            throw LdapCancelled();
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
        TMessage message(raw);
        if (type == -1) {
            if (watchdog.Stop()) {
                if (cancel && cancel->load(std::memory_order_relaxed))
                    throw LdapCancelled();
                FailDeadline(deadline, during);
            }
            int code = LDAP_SERVER_DOWN;
            ldap_get_option(ld_, LDAP_OPT_RESULT_CODE, &code);
            Fail(code, during);
        }
        if (type == 0)
            continue;
        lastHeard = TClock::now();
        if (!onMessage(message)) {
            abandon.done = true;
            return;
        }
    }
}

} // namespace quendry
