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

// The snapshot as the record service asks it. A user's record is its principal, a
// group's the first group of its name and kind.
class TSnapshotReading final : public IRecordReading {
  public:
    TSnapshotReading(std::unique_ptr<TAccountSnapshot> snapshot, ILogonSource* logons)
        : snap_(std::move(snapshot)), logons_(logons) {}

    std::vector<TUserEntry> UserEntries(std::size_t from) override;
    std::vector<TGroupEntry> GroupEntries(TRecordKind kind, std::size_t from) const override;
    std::optional<std::uint32_t> Find(std::string_view name, TRecordKind kind) const override;
    std::vector<std::string> UserGroups(std::uint32_t principal, TRecordKind kind) override {
        return snap_->GroupNamesOf(principal, kind == TRecordKind::LocalGroup);
    }
    std::vector<std::string> GroupMembers(std::uint32_t group, TRecordKind kind,
                                          const std::string& machine, std::size_t from) override;
    TLookupResult Describe(std::uint32_t record, TRecordKind kind, const std::string& machine,
                           const std::string& name) const override;

  private:
    std::unique_ptr<TAccountSnapshot> snap_;
    ILogonSource* logons_;
};

std::vector<TUserEntry> TSnapshotReading::UserEntries(std::size_t from) {
    const auto& users = snap_->Users();
    if (from >= users.size())
        return {};
    const std::span<const TSnapshotUser> listed(users.data() + from, users.size() - from);
    std::vector<TUserFacts> facts =
        logons_ ? logons_->Read(listed) : std::vector<TUserFacts>(listed.size());

    std::vector<TUserEntry> entries;
    entries.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        TGecos gecos = SplitGecos(listed[i].Gecos);
        TUserEntry entry;
        entry.Name = listed[i].Name;
        entry.Facts = std::move(facts[i]);
        entry.Facts.FullName = std::move(gecos.FullName);
        entry.Facts.Comment = std::move(gecos.Comment);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<TGroupEntry> TSnapshotReading::GroupEntries(TRecordKind kind, std::size_t from) const {
    const std::vector<std::uint32_t>& groups =
        kind == TRecordKind::LocalGroup ? snap_->LocalGroups() : snap_->GlobalGroups();
    std::vector<TGroupEntry> entries;
    for (std::size_t i = from; i < groups.size(); ++i)
        entries.push_back(TGroupEntry{snap_->Groups()[groups[i]].Name, {}});
    return entries;
}

std::optional<std::uint32_t> TSnapshotReading::Find(std::string_view name, TRecordKind kind) const {
    switch (kind) {
    case TRecordKind::User: {
        const std::optional<std::uint32_t> principal = snap_->PrincipalOf(name);
        return principal && snap_->UserOf(*principal) ? principal : std::nullopt;
    }
    case TRecordKind::LocalGroup:
    case TRecordKind::GlobalGroup:
        return snap_->GroupNamed(name, kind == TRecordKind::LocalGroup);
    case TRecordKind::Other:
        break;
    }
    return std::nullopt; // NSS lists no other accounts
}

std::vector<std::string> TSnapshotReading::GroupMembers(std::uint32_t group, TRecordKind kind,
                                                        const std::string& machine,
                                                        std::size_t from) {
    const std::vector<std::string_view> members = snap_->MembersOf(group);
    std::vector<std::string> texts;
    texts.reserve(members.size() - std::min(from, members.size()));
    for (std::size_t i = from; i < members.size(); ++i) {
        if (kind != TRecordKind::LocalGroup) {
            texts.emplace_back(members[i]);
            continue;
        }
        // "DOMAIN\name": the member's own domain when its name is qualified, else this
        // machine's name, whether or not an account has the name.
        std::string_view domain, account;
        SplitQualifiedName(members[i], domain, account);
        if (domain.empty())
            domain = machine;
        std::string text;
        text.reserve(domain.size() + 1 + account.size());
        text.append(domain).append(1, '\\').append(account);
        texts.push_back(std::move(text));
    }
    return texts;
}

TLookupResult TSnapshotReading::Describe(std::uint32_t record, TRecordKind kind,
                                         const std::string& machine,
                                         const std::string& name) const {
    TLookupResult r;
    r.Ok = true;
    if (kind == TRecordKind::User) {
        r.Sid = UnixSid(kUnixUsers, snap_->Users()[*snap_->UserOf(record)].Uid);
        r.NameUse = SidTypeUser;
        r.Domain = snap_->IsLocalUser(record) ? machine : QualifiedNameDomain(name);
        return r;
    }
    const bool local = kind == TRecordKind::LocalGroup;
    r.Sid = UnixSid(kUnixGroups, snap_->Groups()[record].Gid);
    r.NameUse = local ? SidTypeAlias : SidTypeGroup;
    r.Domain = local ? machine : QualifiedNameDomain(name);
    return r;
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
    reading_.reset(); // never hold two snapshots at once
    reading_ = std::make_unique<TSnapshotReading>(accounts_->Read(), logons_.get());
}

IRecordReading& TSnapshotAccountService::Reading() {
    if (!reading_)
        BeginRefresh();
    return *reading_;
}

} // namespace quendry
