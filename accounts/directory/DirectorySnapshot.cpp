#include "accounts/directory/DirectorySnapshot.h"

#include "accounts/ServiceError.h"
#include "accounts/directory/LdapConnection.h"
#include "accounts/directory/LdapFilter.h"
#include "support/AsciiCase.h"
#include "support/CountText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>
#include <limits>

namespace quendry {

namespace {

template <typename Int> Int ParseInt(std::string_view text, Int fallback = 0) {
    Int value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

} // namespace

std::string TDirectoryProgress::Text() const {
    return "Reading " + Stage + ": " + WithThousands(Count);
}

// --- building ---

TDirectorySnapshotBuilder::TDirectorySnapshotBuilder(std::string netbiosName, TSid domainSid,
                                                     std::string domainDn)
    : domainName_(std::move(netbiosName)), domainSid_(std::move(domainSid)),
      domainDn_(std::move(domainDn)), now_(static_cast<std::int64_t>(std::time(nullptr))) {}

void TDirectorySnapshotBuilder::SetAuditTime(std::int64_t now,
                                             std::optional<std::int64_t> lockoutDuration) {
    now_ = now;
    lockoutDuration_ = lockoutDuration;
}

void TDirectorySnapshotBuilder::AddAccount(TAccount account, const std::string& dn) {
    const auto index = static_cast<std::uint32_t>(accounts_.size());
    accounts_.push_back(std::move(account));
    memberDns_.emplace_back();
    byDn_.emplace(AsciiLower(dn), index);
}

void TDirectorySnapshotBuilder::AddUser(const TLdapEntry& entry) {
    TDirectoryFields fields = ReadFields(kUserSearch, entry);
    TAccount account;
    account.Kind = UserKind(fields);
    account.Name = std::move(fields.Name);
    account.Domain = domainName_;
    account.FullName = std::move(fields.FullName);
    account.Comment = std::move(fields.Comment);
    account.Sid = std::move(fields.Sid);
    account.LastLogon = fields.LastLogon;
    account.NumLogons = fields.NumLogons;
    account.PrimaryGroupRid = fields.PrimaryGroupRid;
    account.Audit = DirectoryAudit(fields.Audit, now_, lockoutDuration_);
    account.Security = fields.Security;
    account.UnixId = fields.UnixId;
    account.Created = fields.Created;
    account.Shell = std::move(fields.Shell);
    // homeDirectory is a Windows folder: the column takes it only where the directory
    // holds no Unix one.
    account.Home = fields.UnixHome ? std::move(fields.UnixHome) : std::move(fields.WindowsHome);
    // Privileged comes from memberships alone (see Finish). adminCount stays 1 after an
    // account leaves the protected groups, so it says only that the account once was in
    // one; it is read but gives no privilege.
    account.Audit.Known |= TAccountAudit::KnownPrivileged;
    AddAccount(std::move(account), entry.Dn);
}

void TDirectorySnapshotBuilder::AddOther(const TLdapEntry& entry) {
    TDirectoryFields fields = ReadFields(kComputerSearch, entry);
    TAccount account;
    account.Kind = TDirectoryKind::Other;
    account.Name = std::move(fields.Name);
    account.Domain = domainName_;
    account.Comment = std::move(fields.Comment);
    account.Sid = std::move(fields.Sid);
    account.PrimaryGroupRid = fields.PrimaryGroupRid;
    AddAccount(std::move(account), entry.Dn);
}

void TDirectorySnapshotBuilder::AddGroup(const TLdapEntry& entry,
                                         std::vector<std::string> memberDns) {
    TDirectoryFields fields = ReadFields(kGroupSearch, entry);
    const TGroupClass group = ClassifyGroup(fields);
    TAccount account;
    account.Kind = group.Kind;
    account.Name = std::move(fields.Name);
    account.Comment = std::move(fields.Comment);
    account.Sid = std::move(fields.Sid);
    account.Domain = group.Builtin ? std::string(kBuiltinDomain) : domainName_;
    account.UnixId = fields.UnixId;
    account.Created = fields.Created;
    account.Security = fields.Security; // adminCount
    const auto index = static_cast<std::uint32_t>(accounts_.size());
    AddAccount(std::move(account), entry.Dn);
    memberDns_[index] = std::move(memberDns);
}

std::uint32_t TDirectorySnapshotBuilder::NextStamp() {
    if (++stamp_ == 0) { // wrapped: old marks could collide
        std::fill(mark_.begin(), mark_.end(), 0);
        stamp_ = 1;
    }
    return stamp_;
}

std::vector<std::uint32_t> TDirectorySnapshotBuilder::GroupsOf(std::uint32_t account) {
    std::vector<std::uint32_t> order;
    const std::uint32_t stamp = NextStamp();
    std::vector<std::uint32_t> pending(accounts_[account].MemberOf.rbegin(),
                                       accounts_[account].MemberOf.rend());
    // Depth-first with an explicit stack: each group is taken once, so a cycle ends.
    while (!pending.empty()) {
        const std::uint32_t group = pending.back();
        pending.pop_back();
        if (mark_[group] == stamp)
            continue;
        mark_[group] = stamp;
        order.push_back(group);
        const std::vector<std::uint32_t>& parents = accounts_[group].MemberOf;
        pending.insert(pending.end(), parents.rbegin(), parents.rend());
    }
    return order;
}

std::vector<std::uint32_t> TDirectorySnapshotBuilder::UsersIn(std::uint32_t group) {
    std::vector<std::uint32_t> users;
    const std::uint32_t stamp = NextStamp();
    std::vector<std::uint32_t> pending{group};
    mark_[group] = stamp;
    // A stack: the members of the group taken last come first, in reverse order.
    while (!pending.empty()) {
        const std::uint32_t current = pending.back();
        pending.pop_back();
        const std::vector<std::uint32_t>& members = accounts_[current].Members;
        for (auto it = members.rbegin(); it != members.rend(); ++it) {
            const std::uint32_t member = *it;
            if (mark_[member] == stamp)
                continue;
            mark_[member] = stamp;
            const TDirectoryKind kind = accounts_[member].Kind;
            if (kind == TDirectoryKind::LocalGroup || kind == TDirectoryKind::GlobalGroup)
                pending.push_back(member);
            else
                users.push_back(member);
        }
    }
    return users;
}

void TDirectorySnapshotBuilder::SetProtected(TGroupFacts& facts, std::uint32_t group,
                                             const std::vector<bool>& protectedOf) {
    // SDProp protects the members of a protected group, nested ones too.
    bool inProtected = protectedOf[group];
    if (!inProtected)
        for (const std::uint32_t parent : GroupsOf(group))
            inProtected = inProtected || protectedOf[parent];
    facts.Protected = inProtected;
    facts.Known |= TGroupFacts::KnownProtected;
}

TDirectorySnapshot TDirectorySnapshotBuilder::Finish() {
    std::vector<TAccount>& accounts = accounts_;
    // Primary groups: the domain group whose RID the account names.
    std::unordered_map<std::uint32_t, std::uint32_t> groupByRid;
    for (std::uint32_t i = 0; i < accounts.size(); ++i)
        if (accounts[i].Kind == TDirectoryKind::GlobalGroup ||
            accounts[i].Kind == TDirectoryKind::LocalGroup)
            if (const std::uint32_t rid = RidIn(accounts[i].Sid, domainSid_))
                groupByRid.emplace(rid, i);
    std::vector<std::uint32_t> primaryOf(accounts.size(), TRecordStore::kNone);
    for (std::uint32_t i = 0; i < accounts.size(); ++i) {
        if (accounts[i].PrimaryGroupRid == 0)
            continue;
        if (auto it = groupByRid.find(accounts[i].PrimaryGroupRid); it != groupByRid.end()) {
            primaryOf[i] = it->second;
            accounts[i].MemberOf.push_back(it->second);
            accounts[it->second].Members.push_back(i);
        }
    }
    for (std::uint32_t g = 0; g < accounts.size(); ++g) {
        for (const std::string& dn : memberDns_[g]) {
            auto it = byDn_.find(AsciiLower(dn));
            if (it == byDn_.end()) {
                accounts[g].ForeignMembers.push_back(ForeignMemberText(dn, domainName_));
                continue;
            }
            const std::uint32_t member = it->second;
            // A primary group is also stored as an ordinary membership now and then.
            if (std::find(accounts[member].MemberOf.begin(), accounts[member].MemberOf.end(), g) !=
                accounts[member].MemberOf.end())
                continue;
            accounts[member].MemberOf.push_back(g);
            accounts[g].Members.push_back(member);
        }
        memberDns_[g].clear();
        memberDns_[g].shrink_to_fit();
    }
    byDn_.clear();

    // The records, in the order read, with the memberships the rules above make.
    TRecordRules rules;
    rules.Names = TRecordRules::TNames::NoCaseWithDomain;
    rules.Memberships = TRecordRules::TMemberships::Given;
    TRecordStoreBuilder store(rules, accounts.size());
    // What membership of each group gives, by its SID, before the SIDs go to the store.
    std::vector<std::uint16_t> privilegeOf(accounts.size(), 0);
    // And which groups the directory protects by their SID.
    std::vector<bool> protectedOf(accounts.size(), false);
    for (std::uint32_t i = 0; i < accounts.size(); ++i)
        if (accounts[i].Kind == TDirectoryKind::LocalGroup ||
            accounts[i].Kind == TDirectoryKind::GlobalGroup) {
            privilegeOf[i] = GroupPrivilege(accounts[i].Sid, domainSid_);
            protectedOf[i] = ProtectedGroup(accounts[i].Sid, domainSid_);
        }
    for (TAccount& account : accounts) {
        TRecord record;
        record.Name = account.Name;
        record.Domain = account.Domain;
        record.Kind = account.Kind;
        TRecordFacts facts;
        // A user's comment is among its facts.
        (account.Kind == TDirectoryKind::User ? facts.Comment : record.Comment) = account.Comment;
        facts.FullName = account.FullName;
        facts.LastLogon = account.LastLogon;
        facts.NumLogons = account.NumLogons;
        facts.Audit = account.Audit;
        if (account.UnixId) {
            facts.Id = record.GroupFacts.Id = *account.UnixId;
            facts.Known |= TUserFigures::KnownId;
            record.GroupFacts.Known |= TGroupFacts::KnownId;
        }
        if (account.Created) {
            facts.Created = record.GroupFacts.Created = *account.Created;
            facts.Known |= TUserFigures::KnownCreated;
            record.GroupFacts.Known |= TGroupFacts::KnownCreated;
        }
        if (account.Shell) {
            facts.Shell = *account.Shell;
            facts.Known |= TUserFigures::KnownShell;
        }
        if (account.Home) {
            facts.HomeDirectory = *account.Home;
            facts.Known |= TUserFigures::KnownHomeDirectory;
        }
        facts.Security = account.Security;
        if (account.Kind != TDirectoryKind::User &&
            account.Security.Has(TSecurityFacts::KnownAdminCount)) {
            record.GroupFacts.AdminCount =
                static_cast<std::uint8_t>(std::clamp(account.Security.AdminCount, 0, 255));
            record.GroupFacts.Known |= TGroupFacts::KnownAdminCount;
        }
        if (account.Kind == TDirectoryKind::User) {
            if (const std::uint32_t rid = RidIn(account.Sid, domainSid_); rid != 0) {
                facts.Security.Rid = rid;
                facts.Security.Known |= TSecurityFacts::KnownRid;
            }
        }
        store.AddRecord(record, facts, std::move(account.Sid));
    }
    mark_.assign(accounts.size(), 0);
    std::string text;
    for (std::uint32_t i = 0; i < accounts.size(); ++i) {
        const TAccount& account = accounts[i];
        switch (account.Kind) {
        case TDirectoryKind::User: {
            // Direct, nested and primary groups alike give their rights.
            std::uint16_t privileged = 0;
            for (const std::uint32_t group : GroupsOf(i)) {
                store.AddUserGroup(i, group);
                privileged |= privilegeOf[group];
            }
            TRecordFacts& facts = store.FactsAt(i);
            facts.Audit.Privileged |= privileged;
            if (primaryOf[i] != TRecordStore::kNone) {
                facts.PrimaryGroup = store.RecordAt(primaryOf[i]).Name;
                facts.Known |= TUserFigures::KnownPrimaryGroup;
            }
            break;
        }
        case TDirectoryKind::LocalGroup:
            SetProtected(store.RecordAt(i).GroupFacts, i, protectedOf);
            for (const std::uint32_t member : account.Members) {
                text.assign(accounts[member].Domain).append(1, '\\').append(accounts[member].Name);
                store.AddMember(i, text);
            }
            for (const std::string& foreign : account.ForeignMembers)
                store.AddMember(i, foreign);
            break;
        case TDirectoryKind::GlobalGroup:
            SetProtected(store.RecordAt(i).GroupFacts, i, protectedOf);
            for (const std::uint32_t member : UsersIn(i))
                store.AddMember(i, accounts[member].Name);
            break;
        case TDirectoryKind::Other:
            break;
        }
    }
    accounts_.clear();
    return TDirectorySnapshot{std::move(domainName_), store.Build()};
}

// --- reading ---

namespace {

std::uint32_t MaxPageSize(TLdapConnection& connection, const std::string& configurationDn,
                          const std::atomic<bool>* cancel) {
    constexpr std::uint32_t fallback = 1000;
    try {
        const TLdapEntry policy = connection.ReadEntry(
            "CN=Default Query Policy,CN=Query-Policies,CN=Directory Service,CN=Windows NT,"
            "CN=Services," +
                configurationDn,
            {"lDAPAdminLimits"}, cancel);
        if (const std::vector<std::string>* limits = policy.Find("lDAPAdminLimits"))
            for (const std::string& limit : *limits)
                if (AsciiLower(limit).rfind("maxpagesize=", 0) == 0)
                    if (const auto size = ParseInt<std::uint32_t>(limit.substr(12)); size > 0)
                        return size;
    } catch (const TServiceError& error) {
        // Not every directory publishes its limits; only a lost connection matters.
        if (error.Kind() != TServiceErrorKind::Other)
            throw;
    }
    return fallback;
}

} // namespace

TDirectorySnapshot ReadDirectory(TLdapConnection& connection, const TDirectoryReadOptions& options,
                                 const TDirectoryProgressFn& progress,
                                 const std::atomic<bool>* cancel) {
    const TLdapEntry root =
        connection.ReadEntry("", {"defaultNamingContext", "configurationNamingContext"}, cancel);
    const std::string domainDn = root.First("defaultNamingContext");
    const std::string configurationDn = root.First("configurationNamingContext");
    if (domainDn.empty())
        throw TServiceError(TServiceErrorKind::Other,
                            "The server " + connection.Server().Host +
                                " names no default naming context; is it a domain controller?");
    const TLdapEntry domain =
        connection.ReadEntry(domainDn, {"objectSid", "name", "lockoutDuration"}, cancel);
    TSid domainSid = EntrySid(domain);

    std::string netbiosName;
    const std::uint32_t pageSize =
        options.PageSize ? options.PageSize : MaxPageSize(connection, configurationDn, cancel);
    if (!configurationDn.empty())
        connection.PagedSearch(
            "CN=Partitions," + configurationDn, TLdapScope::OneLevel,
            "(&(objectClass=crossRef)(nCName=" + LdapFilterEscape(domainDn) + "))", {"nETBIOSName"},
            pageSize,
            [&](TLdapEntry&& entry) {
                if (netbiosName.empty())
                    netbiosName = entry.First("nETBIOSName");
            },
            cancel);
    if (netbiosName.empty())
        netbiosName = domain.First("name");
    for (char& c : netbiosName)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    TDirectorySnapshotBuilder builder(netbiosName, std::move(domainSid), domainDn);
    {
        // Hostile text is no duration: the lockout then lasts, as the safer reading.
        const std::string text = domain.First("lockoutDuration");
        std::int64_t duration = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), duration);
        const bool read = !text.empty() && error == std::errc() && end == text.data() + text.size();
        builder.SetAuditTime(static_cast<std::int64_t>(std::time(nullptr)),
                             read ? std::optional<std::int64_t>(duration) : std::nullopt);
    }
    auto report = [&](const char* stage, std::uint64_t count) {
        if (progress)
            progress(TDirectoryProgress{stage, count});
    };
    // A report every page: often enough for a status line, rare enough to cost nothing.
    auto counting = [&](const char* stage, std::uint64_t& count) {
        return [&, stage](std::uint64_t n) {
            count = n;
            if (n % pageSize == 0)
                report(stage, n);
        };
    };

    std::uint64_t users = 0;
    auto userTick = counting("users", users);
    connection.PagedSearch(
        domainDn, TLdapScope::Subtree, kUserSearch.Filter, RequestedAttributes(kUserSearch),
        pageSize,
        [&](TLdapEntry&& entry) {
            builder.AddUser(entry);
            userTick(users + 1);
        },
        cancel);
    report("users", users);

    std::uint64_t computers = 0;
    auto computerTick = counting("computers", computers);
    connection.PagedSearch(
        domainDn, TLdapScope::Subtree, kComputerSearch.Filter, RequestedAttributes(kComputerSearch),
        pageSize,
        [&](TLdapEntry&& entry) {
            builder.AddOther(entry);
            computerTick(computers + 1);
        },
        cancel);

    const std::string memberAttribute =
        options.MemberRangeStep ? "member;range=0-" + std::to_string(options.MemberRangeStep - 1)
                                : std::string("member");
    struct TPendingRange {
        TLdapEntry Entry;
        std::vector<std::string> Members;
        std::uint32_t Next;
    };
    std::vector<std::string> groupAttributes = RequestedAttributes(kGroupSearch);
    groupAttributes.push_back(memberAttribute);
    std::vector<TPendingRange> pending;
    std::uint64_t groups = 0;
    auto groupTick = counting("groups", groups);
    connection.PagedSearch(
        domainDn, TLdapScope::Subtree, kGroupSearch.Filter, groupAttributes, pageSize,
        [&](TLdapEntry&& entry) {
            std::vector<std::string> members;
            bool complete = true;
            std::uint32_t next = 0;
            for (TLdapAttribute& attribute : entry.Attributes) {
                TLdapRange range;
                if (ParseLdapRange(attribute.Name, "member", range)) {
                    // The first range starts at 0; one that leaves no room after it ends
                    // the read.
                    next = connection.NextRangeStart(range, 0, "member", entry.Dn);
                    members = std::move(attribute.Values);
                    complete = range.Last;
                } else if (attribute.Name.size() == 6 && AsciiLower(attribute.Name) == "member") {
                    members = std::move(attribute.Values);
                }
            }
            groupTick(groups + 1);
            if (complete)
                builder.AddGroup(entry, std::move(members));
            else
                pending.push_back({std::move(entry), std::move(members), next});
        },
        cancel);
    report("groups", groups);

    // Groups whose members came in ranges: the rest, range after range, then the group.
    std::uint64_t rangedMembers = 0;
    for (TPendingRange& group : pending) {
        std::vector<std::string> rest = connection.ReadRangedValues(
            group.Entry.Dn, "member", group.Next, options.MemberRangeStep, cancel);
        rangedMembers += group.Members.size() + rest.size();
        group.Members.insert(group.Members.end(), std::make_move_iterator(rest.begin()),
                             std::make_move_iterator(rest.end()));
        builder.AddGroup(group.Entry, std::move(group.Members));
        report("group members", rangedMembers);
    }
    return builder.Finish();
}

} // namespace quendry
