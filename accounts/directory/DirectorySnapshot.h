#pragma once
// One reading of an Active Directory domain: its users, local groups (built-in and
// domain-local) and global groups (global and universal), and the memberships between
// them, answered from memory. ReadDirectory fills one with a few paged searches;
// TDirectorySnapshotBuilder turns the entries of those searches into the snapshot, so the
// membership rules can be tried on hand-made entries.

#include "accounts/Sid.h"
#include "accounts/UserFacts.h"
#include "accounts/directory/DirectoryMapping.h"
#include "accounts/directory/LdapEntry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quendry {

class TLdapConnection; // only ReadDirectory talks to the server

struct TDirectoryAccount {
    TDirectoryKind Kind = TDirectoryKind::Other;
    std::string Name;   // sAMAccountName
    std::string Domain; // the domain's NetBIOS name, or BUILTIN
    // displayName, description, the later of lastLogon and lastLogonTimestamp, logonCount;
    // a group or another account has only the comment.
    TUserFacts Facts;
    TSid Sid;
    std::uint32_t PrimaryGroupRid = 0;
    // Indices of the groups this account is in (primary group first) and, for a group,
    // of its members; members the snapshot does not hold are in ForeignMembers as
    // "DOMAIN\name" texts.
    std::vector<std::uint32_t> MemberOf;
    std::vector<std::uint32_t> Members;
    std::vector<std::string> ForeignMembers;
};

class TDirectorySnapshot {
  public:
    const std::string& DomainName() const { return domainName_; }
    const TSid& DomainSid() const { return domainSid_; }

    // Row accounts, in the order the directory sent them.
    const std::vector<std::uint32_t>& Users() const { return users_; }
    const std::vector<std::uint32_t>& LocalGroups() const { return localGroups_; }
    const std::vector<std::uint32_t>& GlobalGroups() const { return globalGroups_; }
    const TDirectoryAccount& At(std::uint32_t index) const { return accounts_[index]; }
    std::size_t AccountCount() const { return accounts_.size(); }

    // The account of that kind with that name (without regard to case), if any. A name
    // may carry its domain, "DOMAIN\name".
    std::optional<std::uint32_t> Find(std::string_view name, TDirectoryKind kind) const;
    // Any kind, rows first: users, then local and global groups, then other accounts.
    std::optional<std::uint32_t> FindAny(std::string_view name) const;

    // Local groups a user is in directly, through its global groups or through nested
    // groups; global groups likewise, the primary group included. Names only.
    std::vector<std::string> UserLocalGroups(std::uint32_t user) const;
    std::vector<std::string> UserGlobalGroups(std::uint32_t user) const;
    // A local group's direct members, each "DOMAIN\name".
    std::vector<std::string> LocalGroupMembers(std::uint32_t group) const;
    // The accounts in a global group, directly, through nested groups or by their
    // primary group. Names only.
    std::vector<std::string> GlobalGroupUsers(std::uint32_t group) const;

  private:
    friend class TDirectorySnapshotBuilder;
    // Every group reachable upwards from `account`, each once (nesting may have cycles).
    std::vector<std::uint32_t> GroupsOf(std::uint32_t account) const;

    std::string domainName_;
    TSid domainSid_;
    std::vector<TDirectoryAccount> accounts_;
    std::vector<std::uint32_t> users_;
    std::vector<std::uint32_t> localGroups_;
    std::vector<std::uint32_t> globalGroups_;
    // Lower-case name -> accounts of that name.
    std::unordered_multimap<std::string, std::uint32_t> byName_;
};

class TDirectorySnapshotBuilder {
  public:
    // netbiosName: the Domain column of domain accounts; domainDn: the naming context.
    TDirectorySnapshotBuilder(std::string netbiosName, TSid domainSid, std::string domainDn);

    // A user-search entry: a row when userAccountControl has NORMAL_ACCOUNT.
    void AddUser(const TLdapEntry& entry);
    // A computer or another account that may appear among group members.
    void AddOther(const TLdapEntry& entry);
    // A group-search entry with all its member DNs (ranges already joined).
    void AddGroup(const TLdapEntry& entry, std::vector<std::string> memberDns);

    TDirectorySnapshot Finish();

  private:
    std::uint32_t AddAccount(TDirectoryAccount account, const std::string& dn);

    TDirectorySnapshot snapshot_;
    std::string domainDn_;
    std::unordered_map<std::string, std::uint32_t> byDn_; // lower-case DN -> index
    std::vector<std::vector<std::string>> memberDns_;     // per account, groups only
};

struct TDirectoryReadOptions {
    // 0: the server's MaxPageSize (or 1000 when it states none).
    std::uint32_t PageSize = 0;
    // 0: ask for "member" and follow the ranges the server sends (AD: 1,500 values a
    // range). N: ask for ranges of N values.
    std::uint32_t MemberRangeStep = 0;
};

// Progress of a read, for a status line: what is being read and how many so far.
struct TDirectoryProgress {
    std::string Stage; // "users", "computers", "groups", "group members"
    std::uint64_t Count = 0;
    // "Reading users: 12,000"
    std::string Text() const;
};
using TDirectoryProgressFn = std::function<void(const TDirectoryProgress&)>;

// The searches of one refresh: the root DSE, the domain object and its NetBIOS name,
// the page size limit, then users, computers and groups, each one paged search, plus a
// ranged read for each group whose members did not fit in one range.
TDirectorySnapshot ReadDirectory(TLdapConnection& connection, const TDirectoryReadOptions& options,
                                 const TDirectoryProgressFn& progress,
                                 const std::atomic<bool>* cancel);

} // namespace quendry
