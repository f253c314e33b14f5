#include "accounts/nss/NssMapping.h"

#include "accounts/nss/Gecos.h"

#include <unordered_map>
#include <utility>

namespace quendry {

namespace {

// Samba's SIDs for Unix ids: S-1-22-1-<uid> for users, S-1-22-2-<gid> for groups.
TSid UnixSid(TRecordKind kind, std::uint32_t id) {
    constexpr std::uint64_t kUnixAuthority = 22;
    constexpr std::uint32_t kUnixUsers = 1;
    constexpr std::uint32_t kUnixGroups = 2;
    return TSid::Make(kUnixAuthority, {kind == TRecordKind::User ? kUnixUsers : kUnixGroups, id});
}

TRecordRules NssRules() {
    TRecordRules rules;
    rules.Names = TRecordRules::TNames::Exact;
    rules.Memberships = TRecordRules::TMemberships::Derived;
    rules.MergeSameNames = true;
    rules.QualifyLocalMembers = true;
    rules.SidOfId = UnixSid;
    return rules;
}

// The groups whose members may act as root by the usual sudo and su rules.
std::uint16_t AdministrativeGroup(std::string_view name) {
    if (name == "sudo")
        return PrivilegeSudo;
    if (name == "wheel")
        return PrivilegeWheel;
    if (name == "admin")
        return PrivilegeAdmin;
    if (name == "root")
        return PrivilegeRoot;
    return 0;
}

std::string_view DomainPart(std::string_view name) {
    std::string_view domain, account;
    SplitQualifiedName(name, domain, account);
    return domain;
}

} // namespace

std::string QualifiedNameDomain(const std::string& name) {
    return std::string(DomainPart(name));
}

std::string QualifiedNameAccount(const std::string& name) {
    std::string_view domain, account;
    SplitQualifiedName(name, domain, account);
    return std::string(account);
}

TNssMapping::TNssMapping() : store_(NssRules()) {}

void TNssMapping::AddUser(std::string_view name, std::string_view gecos, std::uint32_t uid,
                          std::uint32_t gid, std::string_view home, std::string_view shell,
                          const TAccountAudit& audit, const TSecurityFacts& security) {
    TGecos& texts = gecos_;
    SplitGecos(gecos, texts);
    TRecord record;
    record.Name = name;
    record.Domain = DomainPart(name); // a lookup of a directory user names its domain
    record.Id = uid;
    record.Kind = TRecordKind::User;
    TRecordFacts facts;
    facts.FullName = texts.FullName;
    facts.Comment = texts.Comment;
    facts.Id = uid;
    facts.HomeDirectory = home;
    // Most users share a few shells: each run of one is kept once.
    if (shell != lastShell_)
        lastShell_ = store_.Keep(shell);
    facts.Shell = lastShell_;
    // NSS has no creation time.
    facts.Known |=
        TUserFigures::KnownId | TUserFigures::KnownHomeDirectory | TUserFigures::KnownShell;
    facts.Audit = audit;
    facts.Security = security;
    facts.Security.SetUid(uid);
    facts.Security.SetGid(gid);
    store_.AddRecord(record, facts);
    userGids_.push_back(gid);
}

void TNssMapping::AddGroup(std::string_view name, std::uint32_t gid) {
    TRecord record;
    record.Name = name;
    record.Id = gid;
    record.GroupFacts.Id = gid;
    record.GroupFacts.Known = TGroupFacts::KnownId;
    record.Kind = TRecordKind::GlobalGroup; // until the local files say otherwise
    lastGroup_ = store_.AddRecord(record);
    lastGroupPrivilege_ = AdministrativeGroup(name);
}

void TNssMapping::AddMember(std::string_view name) {
    if (lastGroup_ != TRecordStore::kNone)
        store_.AddMember(lastGroup_, name);
    if (lastGroupPrivilege_ != 0)
        privilegedMembers_[std::string(name)] |= lastGroupPrivilege_;
}

void TNssMapping::AddMembers(std::span<const std::string_view> names) {
    if (lastGroup_ != TRecordStore::kNone)
        store_.AddMembers(lastGroup_, names);
    if (lastGroupPrivilege_ != 0)
        for (const std::string_view name : names)
            privilegedMembers_[std::string(name)] |= lastGroupPrivilege_;
}

void TNssMapping::AddLocalUserName(std::string_view name) {
    const std::uint32_t principal = store_.PrincipalOf(name);
    if (principal == TRecordStore::kNone)
        return;
    if (localPrincipal_.size() <= principal)
        localPrincipal_.resize(principal + 1, 0);
    localPrincipal_[principal] = 1;
}

void TNssMapping::AddLocalGroupName(std::string_view name) {
    localGroupNames_.emplace(name);
}

void TNssMapping::SetHomes(std::vector<THomeAnswer> homes) {
    homes_ = std::move(homes);
}

std::unique_ptr<TRecordStore> TNssMapping::Build() {
    const auto userCount = static_cast<std::uint32_t>(userGids_.size());
    const auto recordCount = static_cast<std::uint32_t>(store_.RecordCount());
    for (std::uint32_t u = 0; u < userCount; ++u) {
        const std::uint32_t principal = store_.PrincipalOfUser(u);
        if (principal < localPrincipal_.size() && localPrincipal_[principal] != 0)
            store_.RecordAt(u).OnMachine = true;
    }
    // A gid that several groups share belongs to the first of them, as a lookup by gid
    // would answer. A user whose primary group does not exist has none.
    std::unordered_map<std::uint32_t, std::uint32_t> firstGroupOfGid;
    for (std::uint32_t g = userCount; g < recordCount; ++g) {
        TRecord& group = store_.RecordAt(g);
        if (localGroupNames_.find(group.Name) != localGroupNames_.end()) {
            group.Kind = TRecordKind::LocalGroup;
            group.OnMachine = true;
        } else {
            group.Domain = DomainPart(group.Name);
        }
        firstGroupOfGid.try_emplace(group.Id, g);
    }
    // The primary group, and privileges: uid 0, and an administrative group as primary (by
    // the gid of the first group that has it) or listing the user.
    for (std::uint32_t u = 0; u < userCount; ++u) {
        TRecordFacts& facts = store_.FactsAt(u);
        if (u < homes_.size() && homes_[u] != THomeAnswer::Unknown) {
            facts.Security.HomeExists = homes_[u] == THomeAnswer::Exists;
            facts.Security.Known |= TSecurityFacts::KnownHome;
        }
        TAccountAudit& audit = facts.Audit;
        audit.Known |= TAccountAudit::KnownPrivileged;
        if (facts.Id == 0)
            audit.Privileged |= PrivilegeUid0;
        if (const auto it = firstGroupOfGid.find(userGids_[u]); it != firstGroupOfGid.end()) {
            store_.SetPrimaryGroup(u, it->second);
            facts.PrimaryGroup = store_.NameAt(it->second);
            facts.Known |= TUserFigures::KnownPrimaryGroup;
            audit.Privileged |= AdministrativeGroup(facts.PrimaryGroup);
        }
        if (!privilegedMembers_.empty())
            if (const auto it = privilegedMembers_.find(std::string(store_.NameAt(u)));
                it != privilegedMembers_.end())
                audit.Privileged |= it->second;
    }
    homes_ = {};
    return store_.Build();
}

std::unique_ptr<TRecordStore> BuildNssRecords(const std::vector<TUserRecord>& users,
                                              const std::vector<TGroupRecord>& groups,
                                              const std::vector<std::string>& localUserNames,
                                              const std::vector<std::string>& localGroupNames) {
    TNssMapping mapping;
    for (const TUserRecord& u : users)
        mapping.AddUser(u.Name, u.Gecos, u.Uid, u.Gid, u.Home, u.Shell);
    for (const TGroupRecord& g : groups) {
        mapping.AddGroup(g.Name, g.Gid);
        const std::vector<std::string_view> members(g.Members.begin(), g.Members.end());
        mapping.AddMembers(members);
    }
    for (const std::string& name : localUserNames)
        mapping.AddLocalUserName(name);
    for (const std::string& name : localGroupNames)
        mapping.AddLocalGroupName(name);
    return mapping.Build();
}

} // namespace quendry
