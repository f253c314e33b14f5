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

// Connects to one DC and logs on there: a simple bind with credentials, else GSSAPI from
// the named cache (empty: the caller's). A connect, TLS handshake or bind that libldap
// waits for in one piece returns once the watchdog shuts the socket; the cut connection
// is then reported as the cancel or the end of time that caused it.
std::unique_ptr<TLdapConnection> LogOnAt(TLdapServer server, TCredentials* credentials,
                                         const std::string& realm, const TWaitBounds& bounds,
                                         const std::string& cacheName) {
    const int fd = ConnectToDc(server.Host, server.Port, server.ConnectTimeout, bounds);
    auto connection = std::make_unique<TLdapConnection>(std::move(server), fd);
    TSocketWatchdog guard(fd, TimeLeft(bounds), bounds.Cancel);
    try {
        connection->StartTls();
        if (credentials) {
            connection->BindSimple(SimpleBindName(credentials->User, credentials->Domain, realm),
                                   credentials->Password);
        } else {
            const TKerberosCacheInUse cache(cacheName);
            connection->BindGssapi();
        }
    } catch (const TServiceError&) {
        if (guard.Stop())
            bounds.Check();
        throw;
    }
    if (guard.Stop())
        bounds.Check();
    return connection;
}

// The Kerberos logon of the first DC at another one, on the same port and transport, from
// the same ticket. No password ever goes to another DC. Without bounds (a later logon)
// each logon gets the options' LogonTimeout and the cancel it is given.
TPeerLogonFn PeerLogon(const TDomainOptions& options, const TLdapServer& first,
                       std::shared_ptr<TKerberosCache> ticket, std::optional<TWaitBounds> bounds) {
    return
        [realm = options.Realm, timeout = options.LogonTimeout, first, ticket = std::move(ticket),
         bounds](const std::string& host, const std::atomic<bool>* cancel) {
            TLdapServer server = first;
            server.Host = host;
            TWaitBounds wait = bounds ? *bounds : TWaitBounds{};
            if (!bounds) {
                wait.Cancel = cancel;
                wait.Deadline = std::chrono::steady_clock::now() + timeout;
            }
            return LogOnAt(std::move(server), nullptr, realm, wait, ticket ? ticket->Name() : "");
        };
}

// The realm a password's ticket is asked of: the domain's, else a DNS name the user gave.
std::string TicketRealm(const TDomainOptions& options, const TCredentials& credentials) {
    if (!options.Realm.empty())
        return options.Realm;
    if (credentials.Domain.find('.') != std::string::npos)
        return credentials.Domain;
    return {};
}

} // namespace

TWaitBounds LogonBounds(const TDomainOptions& options, const std::atomic<bool>* cancel) {
    TWaitBounds bounds;
    bounds.Cancel = cancel;
    bounds.Deadline = std::chrono::steady_clock::now() + options.LogonTimeout;
    return bounds;
}

TDomainSession LogOnToDomain(const TDomainOptions& options, TCredentials* credentials,
                             const TWaitBounds& bounds, const TStatusFn& status,
                             std::shared_ptr<TKerberosCache> ticket) {
    struct TWipe {
        TCredentials* c;
        ~TWipe() {
            if (c)
                c->Password.Wipe();
        }
    } wipe{credentials};
    const auto say = [&status](const std::string& text) {
        if (status)
            status(text);
    };

    // A simple bind without a password is an anonymous bind (RFC 4513 5.1.2): it would
    // succeed and every read after it fail for want of rights.
    if (credentials && credentials->Password.Empty())
        throw TServiceError(Kind::WrongPassword,
                            "An empty password is refused: the domain controller would take "
                            "it for an anonymous logon.");
    const bool password = credentials != nullptr;
    const bool kerberos = !password || !options.SimpleBind;
    TLdapTransport transport = options.Transport;
    if (!options.TransportGiven)
        transport = kerberos ? TLdapTransport::Plain : TLdapTransport::StartTls;
    if (!kerberos && transport == TLdapTransport::Plain)
        throw TServiceError(Kind::InsecureTransport,
                            "A password is only sent over TLS (StartTLS or ldaps).");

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
        // name inside the realm, also as the KDC's pre-authentication, which a false KDC
        // could try to guess it from. A ticket needs no such rule, having no key for theirs.
        if (password)
            candidates = DcsInsideRealm(std::move(candidates), options.Realm);
        // The SRV record gives the LDAP port; ldaps has its own.
        for (TDcAddress& address : candidates)
            if (options.Port != 0 || transport == TLdapTransport::Ldaps)
                address.Port = options.Port;
    }

    if (password && kerberos) {
        // The password goes to the KDC alone, as Kerberos pre-authentication: the KDC of
        // the DC asked, else those of the DCs just found. Every DC is then bound from the
        // ticket. The password is wiped once the ticket is had.
        const std::string realm = TicketRealm(options, *credentials);
        if (realm.empty())
            throw TServiceError(Kind::UnknownDomain,
                                "Name the domain (--domain) to get a Kerberos ticket with the "
                                "password.");
        TKdcs kdcs;
        for (const TDcAddress& address : candidates)
            kdcs.Hosts.push_back(address.Host);
        kdcs.Port = options.KdcPort;
        kdcs.ConnectTimeout = options.ConnectTimeout;
        kdcs.Silence = options.OperationTimeout;
        kdcs.Bounds = bounds;
        if (bounds.Cancelled())
            Cancelled();
        say("Getting a Kerberos ticket for " + KerberosPrincipal(credentials->User, realm) + "...");
        ticket =
            std::make_shared<TKerberosCache>(credentials->User, realm, credentials->Password, kdcs);
        credentials = nullptr;
    }
    const std::string cacheName = ticket ? ticket->Name() : std::string();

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
            TDomainSession session;
            session.Connection = LogOnAt(server, credentials, options.Realm, bounds, cacheName);
            session.Kerberos = kerberos;
            session.Ticket = ticket;
            // A password sent by a simple bind goes to this DC alone.
            session.SimpleBind = !kerberos;
            if (!options.OneDc && kerberos)
                session.Peers =
                    LogOnToPeers(*session.Connection, server.Host,
                                 PeerLogon(options, server, ticket, bounds), bounds, say);
            if (kerberos)
                session.Peers.Relogon = PeerLogon(options, server, ticket, {});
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
        session_ = LogOnToDomain(options_, nullptr, LogonBounds(options_, &cancel_), progress_,
                                 session_.Ticket);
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
    if (peers) {
        // Only the listing's users' figures are kept from the other DCs.
        TListedSids listed;
        const TRecordStore& store = *snapshot.Records;
        for (const std::uint32_t user : store.Users()) {
            const TSid sid = store.Sid(user);
            const std::vector<std::uint8_t>& bytes = sid.Bytes();
            listed.Add(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        }
        figures_ = peers->Finish(progress_, std::move(listed), options_.PeerReadBudget);
    } else if (session_.SimpleBind && !options_.OneDc) {
        figures_ = TDcFigures::ListingOnly(session_.Connection->Server().Host,
                                           "the other domain controllers are not asked after "
                                           "a simple bind");
    } else {
        figures_ = TDcFigures();
    }
    snapshot_ = std::move(snapshot);
}

void TLdapAccountService::EndRefresh() {
    snapshot_.Records = TDirectorySnapshotBuilder({}, {}, {}).Finish().Records;
}

void TLdapAccountService::AdjustFindingContext(TFindingContext& context) const {
    context.Source = FindingDirectory;
    context.LogonsAnswered = figures_.Incomplete();
    context.LogonsComplete = context.LogonsAnswered.empty();
    context.OneSourceChosen = figures_.OneDcChosen();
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
