#include "accounts/directory/LdapAccountService.h"

#include "accounts/directory/DcDiscovery.h"
#include "accounts/directory/DirectoryError.h"
#include "accounts/directory/LdapFilter.h"
#include "support/Tovrek_Routines.h"

#include <charconv>
#include <utility>

namespace quendry {

namespace {

using Kind = TDirectoryErrorKind;

TDirectoryKind ToDirectoryKind(TAccountKind kind) {
    switch (kind) {
    case TAccountKind::User:
        return TDirectoryKind::User;
    case TAccountKind::LocalGroup:
        return TDirectoryKind::LocalGroup;
    case TAccountKind::GlobalGroup:
        break;
    }
    return TDirectoryKind::GlobalGroup;
}

std::uint32_t NameUse(TDirectoryKind kind) {
    switch (kind) {
    case TDirectoryKind::LocalGroup:
        return SidTypeAlias;
    case TDirectoryKind::GlobalGroup:
        return SidTypeGroup;
    case TDirectoryKind::User:
    case TDirectoryKind::Other:
        break;
    }
    return SidTypeUser;
}

TNamePage NamePage(std::vector<std::string> names) {
    TNamePage page;
    page.Status = NERR_Success;
    page.Entries = std::move(names);
    return page;
}

TNamePage NotFound(std::uint32_t status) {
    TNamePage page;
    page.Status = status;
    return page;
}

// Failures worth trying the next domain controller for: this one is not there.
bool Unreachable(const TDirectoryError& error) {
    return error.Kind() == Kind::NoDcAnswering || error.Kind() == Kind::DcSilent;
}

} // namespace

std::unique_ptr<TLdapAccountService> TLdapAccountService::Connect(const TDomainOptions& options,
                                                                  TCredentials* credentials) {
    struct TWipe {
        TCredentials* c;
        ~TWipe() {
            if (c)
                c->Password.Wipe();
        }
    } wipe{credentials};

    const bool kerberos = credentials == nullptr;
    TLdapTransport transport = options.Transport;
    if (!options.TransportGiven)
        transport = kerberos ? TLdapTransport::Plain : TLdapTransport::StartTls;
    if (!kerberos && transport == TLdapTransport::Plain)
        throw TDirectoryError(Kind::InsecureTransport,
                              "A password is only sent over TLS (StartTLS or ldaps).");

    std::vector<TDcAddress> candidates;
    if (!options.Server.empty()) {
        candidates.push_back({options.Server, options.Port, 0, 0});
    } else {
        if (options.Realm.empty())
            throw TDirectoryError(Kind::UnknownDomain,
                                  "Name the domain, or a domain controller to ask.");
        candidates = DiscoverDomainControllers(options.Realm);
        // The SRV record gives the LDAP port; ldaps has its own.
        for (TDcAddress& address : candidates)
            if (options.Port != 0 || transport == TLdapTransport::Ldaps)
                address.Port = options.Port;
    }

    std::unique_ptr<TLdapConnection> connection;
    std::unique_ptr<TDirectoryError> lastError;
    for (const TDcAddress& address : candidates) {
        TLdapServer server;
        server.Host = address.Host;
        server.Port = address.Port;
        server.Transport = transport;
        server.CaFile = options.CaFile;
        server.ConnectTimeout = options.ConnectTimeout;
        server.OperationTimeout = options.OperationTimeout;
        try {
            auto candidate = std::make_unique<TLdapConnection>(std::move(server));
            candidate->StartTls();
            if (kerberos)
                candidate->BindGssapi();
            connection = std::move(candidate);
            break;
        } catch (const TDirectoryError& error) {
            if (!Unreachable(error))
                throw;
            lastError = std::make_unique<TDirectoryError>(error);
        }
    }
    if (!connection)
        throw *lastError;
    if (!kerberos)
        connection->BindSimple(
            SimpleBindName(credentials->User, credentials->Domain, options.Realm),
            credentials->Password);
    return std::unique_ptr<TLdapAccountService>(
        new TLdapAccountService(options, std::move(connection), kerberos));
}

TLdapAccountService::TLdapAccountService(TDomainOptions options,
                                         std::unique_ptr<TLdapConnection> connection, bool kerberos)
    : options_(std::move(options)), connection_(std::move(connection)), kerberos_(kerberos),
      snapshot_(std::make_unique<TDirectorySnapshot>()) {}

TLdapAccountService::~TLdapAccountService() = default;

void TLdapAccountService::BeginRefresh() {
    cancel_.store(false);
    try {
        snapshot_ = std::make_unique<TDirectorySnapshot>(
            ReadDirectory(*connection_, options_.Read, progress_, &cancel_));
    } catch (const TDirectoryError& error) {
        // A Kerberos session can be made again without asking anyone: once, when the
        // server dropped an idle connection. A password session cannot, by design.
        if (!kerberos_ || error.Kind() != Kind::NoDcAnswering)
            throw;
        auto fresh = std::make_unique<TLdapConnection>(connection_->Server());
        fresh->BindGssapi();
        connection_ = std::move(fresh);
        snapshot_ = std::make_unique<TDirectorySnapshot>(
            ReadDirectory(*connection_, options_.Read, progress_, &cancel_));
    }
}

TUserPage TLdapAccountService::UserEnum(std::uint32_t resumeHandle) {
    TUserPage page;
    page.Status = NERR_Success;
    const auto& users = snapshot_->Users();
    for (std::size_t i = resumeHandle; i < users.size(); ++i) {
        const TDirectoryAccount& account = snapshot_->At(users[i]);
        TUserEntry entry;
        entry.Name = account.Name;
        entry.Comment = account.Comment;
        entry.FullName = account.FullName;
        entry.LastLogon = account.LastLogon;
        entry.NumLogons = account.NumLogons;
        page.Entries.push_back(std::move(entry));
    }
    return page;
}

namespace {

TGroupPage GroupPage(const TDirectorySnapshot& snapshot, const std::vector<std::uint32_t>& groups,
                     std::uint32_t resumeHandle) {
    TGroupPage page;
    page.Status = NERR_Success;
    for (std::size_t i = resumeHandle; i < groups.size(); ++i) {
        const TDirectoryAccount& account = snapshot.At(groups[i]);
        page.Entries.push_back({account.Name, account.Comment});
    }
    return page;
}

} // namespace

TGroupPage TLdapAccountService::LocalGroupEnum(std::uint32_t resumeHandle) {
    return GroupPage(*snapshot_, snapshot_->LocalGroups(), resumeHandle);
}

TGroupPage TLdapAccountService::GlobalGroupEnum(std::uint32_t resumeHandle) {
    return GroupPage(*snapshot_, snapshot_->GlobalGroups(), resumeHandle);
}

TNamePage TLdapAccountService::UserGetLocalGroups(const std::string&, const std::string& user) {
    const std::int64_t index = snapshot_->Find(user, TDirectoryKind::User);
    if (index < 0)
        return NotFound(NERR_UserNotFound);
    return NamePage(snapshot_->UserLocalGroups(static_cast<std::uint32_t>(index)));
}

TNamePage TLdapAccountService::UserGetGlobalGroups(const std::string&, const std::string& user) {
    const std::int64_t index = snapshot_->Find(user, TDirectoryKind::User);
    if (index < 0)
        return NotFound(NERR_UserNotFound);
    return NamePage(snapshot_->UserGlobalGroups(static_cast<std::uint32_t>(index)));
}

TNamePage TLdapAccountService::LocalGroupGetMembers(const std::string&, const std::string& group,
                                                    std::uint32_t resumeHandle) {
    const std::int64_t index = snapshot_->Find(group, TDirectoryKind::LocalGroup);
    if (index < 0)
        return NotFound(NERR_GroupNotFound);
    std::vector<std::string> members =
        snapshot_->LocalGroupMembers(static_cast<std::uint32_t>(index));
    members.erase(members.begin(),
                  members.begin() + std::min<std::size_t>(resumeHandle, members.size()));
    return NamePage(std::move(members));
}

TNamePage TLdapAccountService::GlobalGroupGetUsers(const std::string&, const std::string& group,
                                                   std::uint32_t resumeHandle) {
    const std::int64_t index = snapshot_->Find(group, TDirectoryKind::GlobalGroup);
    if (index < 0)
        return NotFound(NERR_GroupNotFound);
    std::vector<std::string> users = snapshot_->GlobalGroupUsers(static_cast<std::uint32_t>(index));
    users.erase(users.begin(), users.begin() + std::min<std::size_t>(resumeHandle, users.size()));
    return NamePage(std::move(users));
}

TLookupResult TLdapAccountService::LookupAccountName(const std::string&, const std::string& name,
                                                     TAccountKind kind) {
    TLookupResult result;
    std::int64_t index = snapshot_->Find(name, ToDirectoryKind(kind));
    if (index < 0)
        index = snapshot_->FindAny(name);
    if (index >= 0) {
        const TDirectoryAccount& account = snapshot_->At(static_cast<std::uint32_t>(index));
        result.Ok = account.Sid.IsValid();
        result.Error = result.Ok ? 0 : ERROR_NONE_MAPPED;
        result.Sid = account.Sid;
        result.NameUse = NameUse(account.Kind);
        result.Domain = account.Domain;
        return result;
    }

    // An account the reading does not list (a computer, a distribution group, one made
    // since): ask the directory, by its exact name.
    std::string account = name;
    if (const std::size_t slash = account.find('\\'); slash != std::string::npos)
        account.erase(0, slash + 1);
    result.Error = ERROR_NONE_MAPPED;
    const TDirectorySnapshot& snapshot = *snapshot_;
    try {
        const TLdapEntry root = connection_->ReadEntry("", {"defaultNamingContext"}, &cancel_);
        connection_->PagedSearch(
            root.First("defaultNamingContext"), TLdapScope::Subtree,
            "(sAMAccountName=" + LdapFilterEscape(account) + ")",
            {"objectSid", "objectClass", "groupType"}, 10,
            [&](TLdapEntry&& entry) {
                if (result.Ok)
                    return;
                const std::string bytes = entry.First("objectSid");
                if (!TSid::FromBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
                                     result.Sid))
                    return;
                const std::string typeText = entry.First("groupType");
                std::int64_t typeValue = 0;
                std::from_chars(typeText.data(), typeText.data() + typeText.size(), typeValue);
                const auto type = static_cast<std::uint32_t>(typeValue);
                const bool group = entry.Find("groupType") != nullptr;
                result.Ok = true;
                result.Error = 0;
                result.NameUse = !group                                              ? SidTypeUser
                                 : (type & (kGroupDomainLocal | kGroupBuiltinLocal)) ? SidTypeAlias
                                                                                     : SidTypeGroup;
                result.Domain = snapshot.DomainName();
            },
            &cancel_);
    } catch (const TDirectoryError&) {
        // A lookup reports only whether the name maps; the refresh reports connections.
    }
    return result;
}

} // namespace quendry
