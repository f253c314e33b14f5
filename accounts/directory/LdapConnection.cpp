#include "accounts/directory/LdapConnection.h"

#include "accounts/directory/DirectoryError.h"
#include "accounts/directory/SocketWatchdog.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ldap.h>
#include <memory>
#include <openldap.h>
#include <sasl/sasl.h>

namespace quendry {

namespace {

using Kind = TDirectoryErrorKind;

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
    IgnoreBrokenPipes();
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
        throw TDirectoryError(Kind::Other, "Cannot use the server address " + Uri() + ".");
    }

    const int version = LDAP_VERSION3;
    const timeval connectTimeout = ToTimeval(server_.ConnectTimeout);
    const timeval operationTimeout = ToTimeval(server_.OperationTimeout);
    const int requireCert = LDAP_OPT_X_TLS_DEMAND;
    const int newContext = 0;
    bool ok = ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version) == LDAP_OPT_SUCCESS &&
              ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) == LDAP_OPT_SUCCESS &&
              ldap_set_option(ld_, LDAP_OPT_NETWORK_TIMEOUT, &connectTimeout) == LDAP_OPT_SUCCESS &&
              ldap_set_option(ld_, LDAP_OPT_TIMEOUT, &operationTimeout) == LDAP_OPT_SUCCESS &&
              ldap_set_option(ld_, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON) == LDAP_OPT_SUCCESS &&
              ldap_set_option(ld_, LDAP_OPT_X_TLS_REQUIRE_CERT, &requireCert) == LDAP_OPT_SUCCESS;
    if (ok && !server_.CaFile.empty())
        ok = ldap_set_option(ld_, LDAP_OPT_X_TLS_CACERTFILE, server_.CaFile.c_str()) ==
             LDAP_OPT_SUCCESS;
    // The TLS settings above take effect in a context of this handle's own.
    if (ok && server_.Transport != TLdapTransport::Plain)
        ok = ldap_set_option(ld_, LDAP_OPT_X_TLS_NEWCTX, &newContext) == LDAP_OPT_SUCCESS;
    if (!ok) {
        ldap_unbind_ext_s(ld_, nullptr, nullptr);
        ld_ = nullptr;
        throw TDirectoryError(Kind::Certificate,
                              server_.CaFile.empty()
                                  ? "The TLS settings of the LDAP library could not be applied."
                                  : "The certificate authority file " + server_.CaFile +
                                        " cannot be used.");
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
        diagnostic = message;
        ldap_memfree(message);
    }
    const std::string where = server_.Host + ":" + std::to_string(server_.Port);
    const std::string detail = diagnostic.empty() ? std::string() : " (" + diagnostic + ")";
    switch (code) {
    case LDAP_SERVER_DOWN:
        throw TDirectoryError(Kind::NoDcAnswering,
                              "No domain controller answered at " + where + " while " + during +
                                  ": the connection was refused, could not be made within " +
                                  Seconds(server_.ConnectTimeout) + " or was closed.");
    case LDAP_TIMEOUT:
        throw TDirectoryError(Kind::DcSilent, "The domain controller at " + where +
                                                  " accepted the connection but gave no answer "
                                                  "within " +
                                                  Seconds(server_.OperationTimeout) + " while " +
                                                  during + ".");
    case LDAP_CONNECT_ERROR:
        if (ContainsNoCase(diagnostic, "TLS") || ContainsNoCase(diagnostic, "cert"))
            throw TDirectoryError(
                Kind::Certificate,
                "The TLS certificate of " + server_.Host + " could not be verified" +
                    (server_.CaFile.empty()
                         ? " against the system's certificate store"
                         : " with the certificate authority file " + server_.CaFile) +
                    detail + ".");
        throw TDirectoryError(Kind::NoDcAnswering, "The connection to " + where + " failed while " +
                                                       during + detail + ".");
    case LDAP_INVALID_CREDENTIALS: {
        const std::string sub = BindSubCode(diagnostic);
        if (sub == "532" || sub == "773")
            throw TDirectoryError(Kind::AccountProblem,
                                  "The password of this account has expired or must be changed.");
        if (sub == "533")
            throw TDirectoryError(Kind::AccountProblem, "This account is disabled.");
        if (sub == "701")
            throw TDirectoryError(Kind::AccountProblem, "This account has expired.");
        if (sub == "775")
            throw TDirectoryError(Kind::AccountProblem, "This account is locked out.");
        if (sub == "530" || sub == "531")
            throw TDirectoryError(Kind::AccountProblem,
                                  "This account may not log on at this time or from here.");
        throw TDirectoryError(Kind::WrongPassword,
                              "The domain controller refused the user name or password.");
    }
    case LDAP_STRONG_AUTH_REQUIRED:
    case LDAP_CONFIDENTIALITY_REQUIRED:
        throw TDirectoryError(Kind::InsecureTransport,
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
                throw TDirectoryError(
                    Kind::TicketExpired,
                    "Your Kerberos ticket has expired; get a new one with kinit.");
            if (ContainsNoCase(diagnostic, "No Kerberos credentials") ||
                ContainsNoCase(diagnostic, "No credentials cache") ||
                ContainsNoCase(diagnostic, "not found (filename") ||
                ContainsNoCase(diagnostic, "credentials cache file"))
                throw TDirectoryError(Kind::NoTicket,
                                      "You hold no Kerberos ticket; get one with kinit, or "
                                      "give a user name and password.");
            if (ContainsNoCase(diagnostic, "Server not found in Kerberos database"))
                throw TDirectoryError(Kind::KerberosFailure,
                                      "Kerberos does not know the service ldap/" + server_.Host +
                                          "; name the domain controller by its full host name.");
            throw TDirectoryError(Kind::KerberosFailure, "The Kerberos logon to " + server_.Host +
                                                             " failed" + detail + ".");
        }
        break;
    default:
        break;
    }
    throw TDirectoryError(Kind::Other, "The domain controller at " + where + " reported \"" +
                                           ldap_err2string(code) + "\" while " + during + detail +
                                           ".");
}

void TLdapConnection::StartTls() {
    if (tls_ || server_.Transport == TLdapTransport::Plain)
        return;
    if (server_.Transport == TLdapTransport::Ldaps) {
        const int rc = ldap_connect(ld_);
        if (rc != LDAP_SUCCESS)
            Fail(rc, "connecting");
    } else {
        char* oid = nullptr;
        berval* data = nullptr;
        const int rc = ldap_extended_operation_s(ld_, LDAP_EXOP_START_TLS, nullptr, nullptr,
                                                 nullptr, &oid, &data);
        ldap_memfree(oid);
        ber_bvfree(data);
        if (rc != LDAP_SUCCESS)
            Fail(rc, "starting TLS");
    }
    // libldap bounds the TLS handshake by no timeout of its own: a server that accepts
    // and then says nothing would hold it forever. A watchdog closes the socket then.
    ber_socket_t fd = -1;
    ldap_get_option(ld_, LDAP_OPT_DESC, &fd);
    TSocketWatchdog watchdog(fd, server_.OperationTimeout);
    const int rc = ldap_install_tls(ld_);
    if (watchdog.Stop())
        Fail(LDAP_TIMEOUT, "negotiating TLS");
    // libldap reports a refused certificate as a connect error, often with no text.
    if (rc == LDAP_CONNECT_ERROR)
        throw TDirectoryError(Kind::Certificate,
                              "The TLS certificate of " + server_.Host + " could not be verified" +
                                  (server_.CaFile.empty()
                                       ? " against the system's certificate store"
                                       : " with the certificate authority file " + server_.CaFile) +
                                  "; the connection was not used.");
    if (rc != LDAP_SUCCESS)
        Fail(rc, "negotiating TLS");
    tls_ = true;
}

void TLdapConnection::BindGssapi() {
    StartTls();
    // Sealed by Kerberos without TLS; under TLS AD refuses a second protection layer.
    const char* properties = tls_ ? "minssf=0,maxssf=0" : "minssf=56";
    if (ldap_set_option(ld_, LDAP_OPT_X_SASL_SECPROPS, properties) != LDAP_OPT_SUCCESS)
        throw TDirectoryError(Kind::KerberosFailure,
                              "The SASL security settings could not be applied.");
    const int rc = ldap_sasl_interactive_bind_s(ld_, nullptr, "GSSAPI", nullptr, nullptr,
                                                LDAP_SASL_QUIET, SaslInteract, nullptr);
    if (rc != LDAP_SUCCESS)
        Fail(rc, "logging on with Kerberos");
}

void TLdapConnection::BindSimple(const std::string& bindName, TSecret& password) {
    struct TWipe {
        TSecret& secret;
        ~TWipe() { secret.Wipe(); }
    } wipe{password};
    if (server_.Transport == TLdapTransport::Plain)
        throw TDirectoryError(Kind::InsecureTransport,
                              "A password is only sent over TLS (StartTLS or ldaps).");
    StartTls();
    berval credential{};
    credential.bv_val = password.Data();
    credential.bv_len = password.Size();
    const int rc = ldap_sasl_bind_s(ld_, bindName.c_str(), LDAP_SASL_SIMPLE, &credential, nullptr,
                                    nullptr, nullptr);
    if (rc != LDAP_SUCCESS)
        Fail(rc, "logging on");
}

void TLdapConnection::WaitForResults(int msgid, const std::function<bool(LDAPMessage*)>& onMessage,
                                     const std::atomic<bool>* cancel) {
    // Short waits, so a cancel request is seen soon; the operation timeout counts the
    // time since the server last sent anything.
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds slice{200};
    auto lastHeard = Clock::now();
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            ldap_abandon_ext(ld_, msgid, nullptr, nullptr);
            throw TDirectoryError(Kind::Cancelled, "Reading the directory was cancelled.");
        }
        timeval wait = ToTimeval(slice);
        LDAPMessage* raw = nullptr;
        const int type = ldap_result(ld_, msgid, LDAP_MSG_ONE, &wait, &raw);
        TMessagePtr message(raw);
        if (type == -1) {
            int code = LDAP_SERVER_DOWN;
            ldap_get_option(ld_, LDAP_OPT_RESULT_CODE, &code);
            Fail(code, "reading the directory");
        }
        if (type == 0) {
            if (Clock::now() - lastHeard >= server_.OperationTimeout) {
                ldap_abandon_ext(ld_, msgid, nullptr, nullptr);
                Fail(LDAP_TIMEOUT, "reading the directory");
            }
            continue;
        }
        lastHeard = Clock::now();
        if (!onMessage(message.get()))
            return;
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
                                      const std::string& filter) {
    StartTls();
    std::vector<char*> list = AttributeList(attributes);
    int msgid = 0;
    int rc = ldap_search_ext(ld_, dn.c_str(), LDAP_SCOPE_BASE, filter.c_str(), list.data(), 0,
                             nullptr, nullptr, nullptr, 0, &msgid);
    if (rc != LDAP_SUCCESS)
        Fail(rc, "reading " + dn);
    TLdapEntry entry;
    bool found = false;
    WaitForResults(
        msgid,
        [&](LDAPMessage* message) {
            const int type = ldap_msgtype(message);
            if (type == LDAP_RES_SEARCH_ENTRY) {
                entry = ToEntry(ld_, message);
                found = true;
                return true;
            }
            if (type != LDAP_RES_SEARCH_RESULT)
                return true;
            int code = LDAP_SUCCESS;
            ldap_parse_result(ld_, message, &code, nullptr, nullptr, nullptr, nullptr, 0);
            if (code != LDAP_SUCCESS)
                Fail(code, "reading " + dn);
            return false;
        },
        nullptr);
    if (!found)
        throw TDirectoryError(Kind::Other, "The directory holds no entry " + dn + ".");
    return entry;
}

void TLdapConnection::PagedSearch(const std::string& base, TLdapScope scope,
                                  const std::string& filter,
                                  const std::vector<std::string>& attributes,
                                  std::uint32_t pageSize,
                                  const std::function<void(TLdapEntry&&)>& onEntry,
                                  const std::atomic<bool>* cancel) {
    StartTls();
    std::vector<char*> list = AttributeList(attributes);
    std::string cookie;
    do {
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
            Fail(rc, "searching " + base);
        cookie.clear();
        WaitForResults(
            msgid,
            [&](LDAPMessage* message) {
                const int type = ldap_msgtype(message);
                if (type == LDAP_RES_SEARCH_ENTRY) {
                    onEntry(ToEntry(ld_, message));
                    return true;
                }
                if (type != LDAP_RES_SEARCH_RESULT)
                    return true; // references to other partitions are not followed
                int code = LDAP_SUCCESS;
                LDAPControl** rawReplies = nullptr;
                if (ldap_parse_result(ld_, message, &code, nullptr, nullptr, nullptr, &rawReplies,
                                      0) != LDAP_SUCCESS)
                    Fail(LDAP_DECODING_ERROR, "searching " + base);
                TControlsPtr replies(rawReplies);
                if (code != LDAP_SUCCESS)
                    Fail(code, "searching " + base);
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
            cancel);
    } while (!cookie.empty());
}

std::vector<std::string> TLdapConnection::ReadRangedValues(const std::string& dn,
                                                           const std::string& attribute,
                                                           std::uint32_t from, std::uint32_t step,
                                                           const std::atomic<bool>* cancel) {
    std::vector<std::string> values;
    // A bound on the rounds: each one must move forward, and no attribute has more values
    // than this many rounds of one value each could fetch.
    for (int round = 0; round < 1000000; ++round) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            throw TDirectoryError(Kind::Cancelled, "Reading the directory was cancelled.");
        const std::string upper = step > 0 ? std::to_string(from + step - 1) : "*";
        const std::string asked = attribute + ";range=" + std::to_string(from) + "-" + upper;
        const TLdapEntry entry = ReadEntry(dn, {asked});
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
            if (const std::vector<std::string>* whole = entry.Find(attribute);
                whole && from < whole->size())
                values.insert(values.end(), whole->begin() + from, whole->end());
            return values;
        }
        values.insert(values.end(), got->Values.begin(), got->Values.end());
        if (range.Last || got->Values.empty())
            return values;
        from = range.High + 1;
    }
    return values;
}

} // namespace quendry
