#include "accounts/SnapshotAccountService.h"

#include "accounts/Gecos.h"
#include "support/Tovrek_Routines.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace quendry {

namespace {

// Samba's SIDs for Unix ids: S-1-22-1-<uid> for users, S-1-22-2-<gid> for groups.
constexpr std::uint64_t kUnixAuthority = 22;
constexpr std::uint32_t kUnixUsers = 1;
constexpr std::uint32_t kUnixGroups = 2;

TSid UnixSid(std::uint32_t kind, std::uint32_t id) {
    return TSid::Make(kUnixAuthority, {kind, id});
}

// Splits "DOMAIN\name" or "name@domain"; an unqualified name has an empty domain.
void SplitQualifiedName(std::string_view name, std::string_view& domain,
                        std::string_view& account) {
    const std::size_t slash = name.find('\\');
    if (slash != std::string_view::npos) {
        domain = name.substr(0, slash);
        account = name.substr(slash + 1);
        return;
    }
    const std::size_t at = name.rfind('@');
    if (at != std::string_view::npos) {
        domain = name.substr(at + 1);
        account = name.substr(0, at);
        return;
    }
    domain = {};
    account = name;
}

TGroupPage GroupPage(const TAccountSnapshot& snap, const std::vector<std::uint32_t>& groups,
                     std::uint32_t resumeHandle) {
    TGroupPage page;
    page.Status = NERR_Success;
    for (std::size_t i = resumeHandle; i < groups.size(); ++i)
        page.Entries.push_back(TGroupEntry{snap.Groups()[groups[i]].Name, {}});
    return page;
}

TNamePage UserGroupsPage(TAccountSnapshot& snap, const std::string& user, bool local) {
    TNamePage page;
    const std::optional<std::uint32_t> principal = snap.PrincipalOf(user);
    if (!principal || !snap.UserOf(*principal)) {
        page.Status = NERR_UserNotFound;
        return page;
    }
    page.Entries = snap.GroupNamesOf(*principal, local);
    return page;
}

} // namespace

std::string QualifiedNameDomain(const std::string& name) {
    std::string_view domain, account;
    SplitQualifiedName(name, domain, account);
    return std::string(domain);
}

std::string QualifiedNameAccount(const std::string& name) {
    std::string_view domain, account;
    SplitQualifiedName(name, domain, account);
    return std::string(account);
}

TSnapshotAccountService::TSnapshotAccountService(std::unique_ptr<IAccountSource> accounts,
                                                 std::unique_ptr<ILogonSource> logons)
    : accounts_(std::move(accounts)), logons_(std::move(logons)) {}

TSnapshotAccountService::~TSnapshotAccountService() = default;

void TSnapshotAccountService::BeginRefresh() {
    snapshot_.reset(); // never hold two snapshots at once
    snapshot_ = accounts_->Read();
}

TAccountSnapshot& TSnapshotAccountService::Current() {
    if (!snapshot_)
        BeginRefresh();
    return *snapshot_;
}

TUserPage TSnapshotAccountService::UserEnum(std::uint32_t resumeHandle) {
    const TAccountSnapshot& snap = Current();
    TUserPage page;
    page.Status = NERR_Success;
    const auto& users = snap.Users();
    if (resumeHandle >= users.size())
        return page;

    const std::span<const TSnapshotUser> listed(users.data() + resumeHandle,
                                                users.size() - resumeHandle);
    std::vector<TUserFacts> facts =
        logons_ ? logons_->Read(listed) : std::vector<TUserFacts>(listed.size());

    page.Entries.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        TGecos gecos = SplitGecos(listed[i].Gecos);
        TUserEntry entry;
        entry.Name = listed[i].Name;
        entry.Facts = std::move(facts[i]);
        entry.Facts.FullName = std::move(gecos.FullName);
        entry.Facts.Comment = std::move(gecos.Comment);
        page.Entries.push_back(std::move(entry));
    }
    return page;
}

TGroupPage TSnapshotAccountService::LocalGroupEnum(std::uint32_t resumeHandle) {
    const TAccountSnapshot& snap = Current();
    return GroupPage(snap, snap.LocalGroups(), resumeHandle);
}

TGroupPage TSnapshotAccountService::GlobalGroupEnum(std::uint32_t resumeHandle) {
    const TAccountSnapshot& snap = Current();
    return GroupPage(snap, snap.GlobalGroups(), resumeHandle);
}

TNamePage TSnapshotAccountService::UserGetLocalGroups(const std::string&, const std::string& user) {
    return UserGroupsPage(Current(), user, true);
}

TNamePage TSnapshotAccountService::UserGetGlobalGroups(const std::string&,
                                                       const std::string& user) {
    return UserGroupsPage(Current(), user, false);
}

TNamePage TSnapshotAccountService::LocalGroupGetMembers(const std::string& machine,
                                                        const std::string& group,
                                                        std::uint32_t resumeHandle) {
    TAccountSnapshot& snap = Current();
    TNamePage page;
    const std::optional<std::uint32_t> first = snap.GroupNamed(group, true);
    if (!first) {
        page.Status = NERR_GroupNotFound;
        return page;
    }
    const std::vector<std::string_view> members = snap.MembersOf(*first);
    page.Entries.reserve(members.size() - std::min<std::size_t>(resumeHandle, members.size()));
    for (std::size_t i = resumeHandle; i < members.size(); ++i) {
        // "DOMAIN\name": the member's own domain when its name is qualified, else this
        // machine's name, whether or not an account has the name.
        std::string_view domain, account;
        SplitQualifiedName(members[i], domain, account);
        if (domain.empty())
            domain = machine;
        std::string text;
        text.reserve(domain.size() + 1 + account.size());
        text.append(domain).append(1, '\\').append(account);
        page.Entries.push_back(std::move(text));
    }
    return page;
}

TNamePage TSnapshotAccountService::GlobalGroupGetUsers(const std::string&, const std::string& group,
                                                       std::uint32_t resumeHandle) {
    TAccountSnapshot& snap = Current();
    TNamePage page;
    const std::optional<std::uint32_t> first = snap.GroupNamed(group, false);
    if (!first) {
        page.Status = NERR_GroupNotFound;
        return page;
    }
    const std::vector<std::string_view> members = snap.MembersOf(*first);
    page.Entries.reserve(members.size() - std::min<std::size_t>(resumeHandle, members.size()));
    for (std::size_t i = resumeHandle; i < members.size(); ++i)
        page.Entries.emplace_back(members[i]);
    return page;
}

TLookupResult TSnapshotAccountService::LookupAccountName(const std::string& machine,
                                                         const std::string& name,
                                                         TAccountKind kind) {
    const TAccountSnapshot& snap = Current();
    auto tryUser = [&](TLookupResult& r) {
        const std::optional<std::uint32_t> principal = snap.PrincipalOf(name);
        const std::optional<std::uint32_t> u = principal ? snap.UserOf(*principal) : std::nullopt;
        if (!u)
            return false;
        r.Sid = UnixSid(kUnixUsers, snap.Users()[*u].Uid);
        r.NameUse = SidTypeUser;
        r.Domain = snap.IsLocalUser(*principal) ? machine : QualifiedNameDomain(name);
        return true;
    };
    auto tryGroup = [&](TLookupResult& r, bool local) {
        const std::optional<std::uint32_t> g = snap.GroupNamed(name, local);
        if (!g)
            return false;
        r.Sid = UnixSid(kUnixGroups, snap.Groups()[*g].Gid);
        r.NameUse = local ? SidTypeAlias : SidTypeGroup;
        r.Domain = local ? machine : QualifiedNameDomain(name);
        return true;
    };

    TLookupResult result;
    bool found = false;
    switch (kind) {
    case TAccountKind::User:
        found = tryUser(result) || tryGroup(result, true) || tryGroup(result, false);
        break;
    case TAccountKind::LocalGroup:
        found = tryGroup(result, true) || tryUser(result) || tryGroup(result, false);
        break;
    case TAccountKind::GlobalGroup:
        found = tryGroup(result, false) || tryUser(result) || tryGroup(result, true);
        break;
    }
    result.Ok = found;
    if (!found)
        result.Error = ERROR_NONE_MAPPED;
    return result;
}

} // namespace quendry
