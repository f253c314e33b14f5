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
#include <utility>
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
    ~TDirectorySnapshotBuilder();
    TDirectorySnapshotBuilder(const TDirectorySnapshotBuilder&) = delete;
    TDirectorySnapshotBuilder& operator=(const TDirectorySnapshotBuilder&) = delete;

    // The time users' status is judged at (seconds since 1970; the builder's creation
    // until set) and the domain's lockoutDuration, for servers that do not compute the
    // lockout themselves. Users added before it is set are judged at the earlier time.
    void SetAuditTime(std::int64_t now, std::optional<std::int64_t> lockoutDuration);

    // Each entry becomes a record as it comes; of the entry only its DN is kept, for the
    // memberships, so an entry seen in a message may go with the message.
    // A user-search entry: a row when userAccountControl has NORMAL_ACCOUNT.
    void AddUser(const TLdapEntryView& entry);
    // A computer or another account that may appear among group members.
    void AddOther(const TLdapEntryView& entry);

    // A group's member DNs, each resolved to an account when it is added; a text is kept
    // only for a DN no account added so far has (a group read later, a foreign principal).
    class TGroupMembers {
      public:
        std::size_t Size() const { return refs_.size(); }

      private:
        friend class TDirectorySnapshotBuilder;
        std::vector<std::uint32_t> refs_;
    };
    void AddMember(TGroupMembers& members, std::string_view dn);
    // A group-search entry with all its members (ranges already joined).
    void AddResolvedGroup(const TLdapEntryView& entry, TGroupMembers members);
    // The same with its member DNs as texts.
    void AddGroup(const TLdapEntryView& entry, const std::vector<std::string>& memberDns);

    TDirectorySnapshot Finish();

  private:
    // A member named by its text, not by a record (refs_ below).
    static constexpr std::uint32_t kPending = 0x80000000u;
    class TDnIndex;
    std::uint32_t AddRecord(std::string_view dn, const TRecord& record, const TRecordFacts& facts,
                            TSid sid, std::uint32_t primaryGroupRid);

    std::string domainName_;
    TSid domainSid_;
    std::string domainDn_;
    std::unique_ptr<TRecordStoreBuilder> store_;
    std::unique_ptr<TDnIndex> dns_;
    // Per record: the RID of its primary group (0: none), and what membership of it gives
    // (groups only).
    std::vector<std::uint32_t> primaryRid_;
    std::vector<std::uint16_t> privilegeOf_;
    std::vector<bool> protectedOf_; // groups the directory protects by their SID
    std::unordered_map<std::uint32_t, std::uint32_t> groupByRid_; // domain groups, the first
    // The groups in the order added, and where each one's members end in refs_: a record,
    // or kPending with the number of a DN kept as text.
    std::vector<std::uint32_t> groups_;
    std::vector<std::uint32_t> membersEnd_;
    std::vector<std::uint32_t> refs_;
    std::string pendingText_;
    std::vector<std::pair<std::size_t, std::size_t>> pendingDns_; // offset and size in it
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
