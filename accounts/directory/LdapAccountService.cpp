#include "accounts/directory/LdapAccountService.h"

#include "accounts/ServiceError.h"
#include "accounts/directory/DcDiscovery.h"
#include "accounts/directory/LdapFilter.h"
#include "accounts/directory/SocketWatchdog.h"
#include "support/Tovrek_Routines.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace quendry {

namespace {

using Kind = TServiceErrorKind;

// Failures worth trying the next domain controller for: this one is not there.
bool Unreachable(const TServiceError& error) {
    return error.Kind() == Kind::NoDcAnswering || error.Kind() == Kind::DcSilent;
}

[[noreturn]] void Cancelled() {
    throw TServiceError(Kind::Cancelled, "The directory read was cancelled.");
}

std::string Seconds(std::chrono::milliseconds time) {
    return std::to_string((time.count() + 500) / 1000) + " s";
}

// How long the watchdog over a logon's blocking calls may wait: until the logon's deadline.
std::chrono::milliseconds TimeLeft(const TWaitBounds& bounds) {
    const auto now = std::chrono::steady_clock::now();
    if (bounds.Deadline <= now)
        return std::chrono::milliseconds(0);
    // An unbounded logon still gets a finite watch, so the watchdog's own sums cannot wrap.
    constexpr std::chrono::milliseconds kLongest = std::chrono::hours(24);
    const auto left = bounds.Deadline - now;
    return left >= kLongest ? kLongest
                            : std::chrono::duration_cast<std::chrono::milliseconds>(left);
}

// Connects to one DC and logs on there. A connect, TLS handshake or bind that libldap waits
// for in one piece returns once the watchdog shuts the socket; the cut connection is then
// reported as the cancel or the end of time that caused it.
std::unique_ptr<TLdapConnection> LogOnAt(TLdapServer server, TCredentials* credentials,
                                         const std::string& realm, const TWaitBounds& bounds) {
    const int fd = ConnectToDc(server.Host, server.Port, server.ConnectTimeout, bounds);
    auto connection = std::make_unique<TLdapConnection>(std::move(server), fd);
    TSocketWatchdog guard(fd, TimeLeft(bounds), bounds.Cancel);
    try {
        connection->StartTls();
        if (credentials)
            connection->BindSimple(SimpleBindName(credentials->User, credentials->Domain, realm),
                                   credentials->Password);
        else
            connection->BindGssapi();
    } catch (const TServiceError&) {
        if (guard.Stop())
            bounds.Check();
        throw;
    }
    if (guard.Stop())
        bounds.Check();
    return connection;
}

// The logon of the first DC at another one, on the same port and transport. A password
// goes to it only when its name lies inside the realm, each time as a copy of its own,
// wiped by the bind. Without bounds (a later Kerberos logon) each logon gets the
// options' LogonTimeout and the cancel it is given.
TPeerLogonFn PeerLogon(const TDomainOptions& options, const TLdapServer& first,
                       TCredentials* credentials, std::optional<TWaitBounds> bounds) {
    return [realm = options.Realm, timeout = options.LogonTimeout, first, credentials,
            bounds](const std::string& host, const std::atomic<bool>* cancel) {
        TLdapServer server = first;
        server.Host = host;
        TWaitBounds wait = bounds ? *bounds : TWaitBounds{};
        if (!bounds) {
            wait.Cancel = cancel;
            wait.Deadline = std::chrono::steady_clock::now() + timeout;
        }
        if (!credentials)
            return LogOnAt(std::move(server), nullptr, realm, wait);
        if (!HostInRealm(host, realm))
            throw TServiceError(Kind::InsecureTransport,
                                "not inside " + realm + ", so no password was sent");
        TCredentials copy{credentials->User, credentials->Domain,
                          TSecret(credentials->Password.View())};
        return LogOnAt(std::move(server), &copy, realm, wait);
    };
}

} // namespace

TWaitBounds LogonBounds(const TDomainOptions& options, const std::atomic<bool>* cancel) {
    TWaitBounds bounds;
    bounds.Cancel = cancel;
    bounds.Deadline = std::chrono::steady_clock::now() + options.LogonTimeout;
    return bounds;
}

TDomainSession LogOnToDomain(const TDomainOptions& options, TCredentials* credentials,
                             const TWaitBounds& bounds, const TStatusFn& status) {
    struct TWipe {
        TCredentials* c;
        ~TWipe() {
            if (c)
                c->Password.Wipe();
        }
    } wipe{credentials};

    const bool kerberos = credentials == nullptr;
    // A simple bind without a password is an anonymous bind (RFC 4513 5.1.2): it would
    // succeed and every read after it fail for want of rights.
    if (!kerberos && credentials->Password.Empty())
        throw TServiceError(Kind::WrongPassword,
                            "An empty password is refused: the domain controller would take "
                            "it for an anonymous logon.");
    TLdapTransport transport = options.Transport;
    if (!options.TransportGiven)
        transport = kerberos ? TLdapTransport::Plain : TLdapTransport::StartTls;
    if (!kerberos && transport == TLdapTransport::Plain)
        throw TServiceError(Kind::InsecureTransport,
                            "A password is only sent over TLS (StartTLS or ldaps).");
    const auto say = [&status](const std::string& text) {
        if (status)
            status(text);
    };

    std::vector<TDcAddress> candidates;
    if (!options.Server.empty()) {
        candidates.push_back({options.Server, options.Port, 0, 0});
    } else {
        if (options.Realm.empty())
            throw TServiceError(Kind::UnknownDomain,
                                "Name the domain, or a domain controller to ask.");
        say("Looking up the domain controllers of " + options.Realm + "...");
        candidates = DiscoverDomainControllers(options.Realm, bounds);
        // Whoever answers DNS on the network chooses these names, and a certificate
        // publicly issued for a name of theirs would pass: a password goes only to a
        // name inside the realm. Kerberos needs no such rule, having no key for theirs.
        if (!kerberos)
            candidates = DcsInsideRealm(std::move(candidates), options.Realm);
        // The SRV record gives the LDAP port; ldaps has its own.
        for (TDcAddress& address : candidates)
            if (options.Port != 0 || transport == TLdapTransport::Ldaps)
                address.Port = options.Port;
    }

    // The bind wipes the password it was given: the other DCs get a copy of their own,
    // itself wiped when this returns.
    std::optional<TCredentials> forPeers;
    if (!kerberos && !options.OneDc)
        forPeers.emplace(TCredentials{credentials->User, credentials->Domain,
                                      TSecret(credentials->Password.View())});

    std::unique_ptr<TServiceError> lastError;
    std::string lastTried;
    for (const TDcAddress& address : candidates) {
        if (bounds.Cancelled())
            Cancelled();
        if (bounds.Expired())
            break;
        TLdapServer server;
        server.Host = address.Host;
        server.Port =
            address.Port != 0 ? address.Port : (transport == TLdapTransport::Ldaps ? 636 : 389);
        server.Transport = transport;
        server.CaFile = options.CaFile;
        server.ConnectTimeout = options.ConnectTimeout;
        server.OperationTimeout = options.OperationTimeout;
        lastTried = server.Host + ":" + std::to_string(server.Port);
        say("Logging on to " + lastTried + "...");
        try {
            TDomainSession session{
                LogOnAt(server, credentials, options.Realm, bounds), kerberos, {}};
            if (!options.OneDc)
                session.Peers = LogOnToPeers(
                    *session.Connection, server.Host,
                    PeerLogon(options, server, forPeers ? &*forPeers : nullptr, bounds), bounds,
                    say);
            if (kerberos)
                session.Peers.Relogon = PeerLogon(options, server, nullptr, {});
            return session;
        } catch (const TServiceError& error) {
            if (error.Kind() == Kind::Cancelled)
                Cancelled();
            if (!Unreachable(error))
                throw;
            if (!bounds.Expired())
                lastError = std::make_unique<TServiceError>(error);
        }
    }
    if (bounds.Cancelled())
        Cancelled();
    if (bounds.Expired() || !lastError)
        throw TServiceError(
            Kind::NoDcAnswering,
            "The logon to " + (options.Realm.empty() ? options.Server : options.Realm) +
                " did not succeed within " + Seconds(options.LogonTimeout) +
                (lastTried.empty() ? std::string(".")
                                   : "; the last domain controller tried was " + lastTried + "."));
    throw *lastError;
}

std::unique_ptr<TLdapAccountService> TLdapAccountService::Connect(const TDomainOptions& options,
                                                                  TCredentials* credentials) {
    auto service = std::make_unique<TLdapAccountService>(options, nullptr);
    service->session_ = LogOnToDomain(options, credentials, LogonBounds(options, nullptr));
    return service;
}

TLdapAccountService::TLdapAccountService(TDomainOptions options, TLogonFn logon)
    : options_(std::move(options)), logon_(std::move(logon)),
      snapshot_(TDirectorySnapshotBuilder({}, {}, {}).Finish()) {}

TLdapAccountService::~TLdapAccountService() = default;

void TLdapAccountService::BeginRefresh() {
    // The cancel is kept until a refresh has seen it: one asked for before this began
    // ends this refresh, and the next one starts afresh.
    struct TConsume {
        std::atomic<bool>& flag;
        ~TConsume() { flag.store(false); }
    } consume{cancel_};
    if (cancel_.load())
        Cancelled();
    if (!session_.Connection) {
        if (!logon_)
            throw TServiceError(Kind::Other, "There is no session with the domain.");
        session_ = logon_(&cancel_, progress_);
    }
    try {
        Read();
    } catch (const TServiceError& error) {
        // A Kerberos session can be made again without asking anyone: once, when the
        // server dropped an idle connection. A password session cannot, by design.
        if (!session_.Kerberos || error.Kind() != Kind::NoDcAnswering)
            throw;
        session_ = LogOnToDomain(options_, nullptr, LogonBounds(options_, &cancel_), progress_);
        Read();
    }
}

void TLdapAccountService::Read() {
    if (cancel_.load())
        Cancelled();
    TDirectoryProgressFn progress;
    if (progress_)
        progress = [this](const TDirectoryProgress& p) { progress_(p.Text()); };
    // The other DCs are read while the first one lists.
    std::optional<TPeerReads> peers;
    if (session_.Peers.Asked)
        peers.emplace(session_.Peers, &cancel_);
    TDirectorySnapshot snapshot =
        ReadDirectory(*session_.Connection, options_.Read, progress, &cancel_);
    figures_ = peers ? peers->Finish(progress_) : TDcFigures();
    snapshot_ = std::move(snapshot);
}

void TLdapAccountService::ReadUserFacts(std::span<const std::uint32_t> users) {
    listed_ = users;
}

void TLdapAccountService::AddUserFacts(std::size_t listed, TUserEntry& entry) {
    if (listed >= listed_.size())
        return;
    const TSid sid = Store().Sid(listed_[listed]);
    const std::vector<std::uint8_t>& bytes = sid.Bytes();
    figures_.Apply(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                   entry.Facts);
}

void TLdapAccountService::EndUserFacts() {
    listed_ = {};
}

TRecordStore& TLdapAccountService::Store() {
    return *snapshot_.Records;
}

std::optional<TLookupResult> TLdapAccountService::LookupElsewhere(const std::string& name) {
    TLookupResult result;
    // An account the reading does not list (a computer, a distribution group, one made
    // since): ask the directory, by its exact name.
    std::string account = name;
    if (const std::size_t slash = account.find('\\'); slash != std::string::npos)
        account.erase(0, slash + 1);
    result.Error = ERROR_NONE_MAPPED;
    if (!session_.Connection)
        return result;
    TLdapConnection& connection = *session_.Connection;
    try {
        const TLdapEntry root = connection.ReadEntry("", {"defaultNamingContext"}, &cancel_);
        connection.PagedSearch(
            root.First("defaultNamingContext"), TLdapScope::Subtree,
            "(sAMAccountName=" + LdapFilterEscape(account) + ")",
            RequestedAttributes(kLookupSearch), 10,
            [&](TLdapEntry&& entry) {
                if (result.Ok)
                    return;
                TDirectoryFields fields = ReadFields(kLookupSearch, entry);
                if (!fields.Sid.IsValid())
                    return;
                result.Ok = true;
                result.Error = 0;
                result.Sid = std::move(fields.Sid);
                result.NameUse = LookupNameUse(fields);
                result.Domain = snapshot_.DomainName;
            },
            &cancel_);
    } catch (const TServiceError&) {
        // A lookup reports only whether the name maps; the refresh reports connections.
    }
    return result;
}

} // namespace quendry
