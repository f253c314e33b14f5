#pragma once
// One reading of an Active Directory domain: its users, local groups (built-in and
// domain-local) and global groups (global and universal), and the memberships between
// them, as records (RecordStore.h). ReadDirectory fills one with a few paged searches;
// TDirectorySnapshotBuilder maps the entries of those searches into records, so the
// membership rules can be tried on hand-made entries.

#include "accounts/RecordStore.h"
#include "accounts/Sid.h"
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

// One reading of a domain: its NetBIOS name and its accounts as records. Names match
// without regard to case and may carry the domain ("DOMAIN\name"); a user's groups are
// its direct, nested and primary ones, each once, in the order a depth-first walk meets
// them; a local group's members are its direct ones as "DOMAIN\name" texts, a global
// group's the accounts in it directly, through nested groups or by their primary group,
// as names; SIDs are the directory's.
struct TDirectorySnapshot {
    std::string DomainName;
    std::unique_ptr<TRecordStore> Records;
};

class TDirectorySnapshotBuilder {
  public:
    // netbiosName: the Domain column of domain accounts; domainDn: the naming context.
    TDirectorySnapshotBuilder(std::string netbiosName, TSid domainSid, std::string domainDn);

    // The time users' status is judged at (seconds since 1970; the builder's creation
    // until set) and the domain's lockoutDuration, for servers that do not compute the
    // lockout themselves.
    void SetAuditTime(std::int64_t now, std::optional<std::int64_t> lockoutDuration);
    // A user-search entry: a row when userAccountControl has NORMAL_ACCOUNT.
    void AddUser(const TLdapEntry& entry);
    // A computer or another account that may appear among group members.
    void AddOther(const TLdapEntry& entry);
    // A group-search entry with all its member DNs (ranges already joined).
    void AddGroup(const TLdapEntry& entry, std::vector<std::string> memberDns);

    TDirectorySnapshot Finish();

  private:
    struct TAccount {
        TRecordKind Kind = TRecordKind::Other;
        std::string Name;
        std::string Domain;
        std::string Comment;
        std::string FullName;
        std::int64_t LastLogon = 0;
        std::uint32_t NumLogons = 0;
        TAccountAudit Audit;     // users
        TSecurityFacts Security; // users; a group's adminCount
        // uidNumber or gidNumber, whenCreated, and a user's shell and home directory.
        std::optional<std::uint32_t> UnixId;
        std::optional<std::int64_t> Created;
        std::optional<std::string> Shell;
        std::optional<std::string> Home;
        TSid Sid;
        std::uint32_t PrimaryGroupRid = 0;
        // Groups this account is in (primary group first) and a group's members, as
        // indices; members the reading does not hold as "DOMAIN\name" texts.
        std::vector<std::uint32_t> MemberOf;
        std::vector<std::uint32_t> Members;
        std::vector<std::string> ForeignMembers;
    };
    void AddAccount(TAccount account, const std::string& dn);
    // Every group reachable upwards from `account`, each once (nesting may have cycles).
    std::vector<std::uint32_t> GroupsOf(std::uint32_t account);
    // The accounts in a global group, directly, through nested groups or by their primary
    // group, each once.
    std::vector<std::uint32_t> UsersIn(std::uint32_t group);
    // Whether a group is protected: by its own SID or as a member of a protected group.
    void SetProtected(TGroupFacts& facts, std::uint32_t group,
                      const std::vector<bool>& protectedOf);
    std::uint32_t NextStamp();

    std::string domainName_;
    TSid domainSid_;
    std::string domainDn_;
    std::vector<TAccount> accounts_;
    std::unordered_map<std::string, std::uint32_t> byDn_; // lower-case DN -> index
    std::vector<std::vector<std::string>> memberDns_;     // per account, groups only
    std::vector<std::uint32_t> mark_;                     // walks: seen when == stamp_
    std::uint32_t stamp_ = 0;
    std::int64_t now_;
    std::optional<std::int64_t> lockoutDuration_;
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
