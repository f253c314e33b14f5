#pragma once
// One consistent reading of a machine's users and groups, with the indexes every table
// query answers from. Pure data: whoever reads the accounts (NSS, a directory server)
// feeds a TAccountSnapshotBuilder; nothing here talks to the system.

#include "accounts/NameIndex.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quendry {

namespace detail {
// Texts copied into large blocks: one allocation per megabyte, not one per text, and
// views into them stay valid while the store lives.
class TTextStore {
  public:
    std::string_view Keep(std::string_view text);

  private:
    static constexpr std::size_t kBlockSize = 1 << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* current_ = nullptr; // the block small texts go to
    std::size_t used_ = 0;
};
} // namespace detail

struct TSnapshotUser {
    std::string_view Name;
    std::string_view Gecos;
    std::uint32_t Uid = 0;
    std::uint32_t Gid = 0;
};

struct TSnapshotGroup {
    std::string Name;
    std::uint32_t Gid = 0;
    bool Local = false; // named in this machine's own group file
};

// Names are turned into small numbers once ("principals": every user name and every name
// a group lists, users first), and memberships are kept both ways in flat arrays, so the
// table's hundreds of thousands of queries cost no hashing beyond one lookup each.
class TAccountSnapshot {
  public:
    const std::vector<TSnapshotUser>& Users() const { return userList_; }
    const std::vector<TSnapshotGroup>& Groups() const { return groupList_; }
    // Indexes into Groups(), in the order the groups were read.
    const std::vector<std::uint32_t>& LocalGroups() const { return localGroups_; }
    const std::vector<std::uint32_t>& GlobalGroups() const { return globalGroups_; }

    // The principal of a name, if any user has it or any group lists it.
    std::optional<std::uint32_t> PrincipalOf(std::string_view name) const {
        const std::uint32_t p = principals_.Find(name);
        return p == TNameIndex::kNone ? std::nullopt : std::optional<std::uint32_t>(p);
    }
    // First user with the principal's name, if any user has it.
    std::optional<std::uint32_t> UserOf(std::uint32_t principal) const {
        return principal < firstUser_.size() ? std::optional<std::uint32_t>(firstUser_[principal])
                                             : std::nullopt;
    }
    // Whether this machine's own passwd file names the principal.
    bool IsLocalUser(std::uint32_t principal) const { return localUser_[principal] != 0; }
    // First group of one kind with the name, if there is one.
    std::optional<std::uint32_t> GroupNamed(std::string_view name, bool local) const {
        const auto& index = local ? localGroupNamed_ : globalGroupNamed_;
        const auto it = index.find(name);
        return it == index.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
    }

    // Names of the groups of one kind the principal belongs to, each once: primary groups
    // first, then the groups that list it, in the order read.
    std::vector<std::string> GroupNamesOf(std::uint32_t principal, bool local);
    // Members of every group of the first one's name and kind, each once: users whose
    // primary group it is, then the listed names.
    std::vector<std::string_view> MembersOf(std::uint32_t firstGroup);

  private:
    friend class TAccountSnapshotBuilder;
    // Ends the chains of the flat arrays below.
    static constexpr std::uint32_t kNone = UINT32_MAX;
    TAccountSnapshot() = default;
    std::uint32_t NextStamp();

    std::vector<TSnapshotUser> userList_;
    std::vector<TSnapshotGroup> groupList_;
    std::vector<std::uint32_t> localGroups_, globalGroups_;
    // User names, GECOS fields and the member names no user has.
    detail::TTextStore text_;
    TNameIndex principals_;
    std::vector<std::uint32_t> firstUser_; // principal -> user index (users' names only)
    std::vector<unsigned char> localUser_; // principal -> named in the local passwd file
    std::unordered_map<std::string_view, std::uint32_t> localGroupNamed_;
    std::unordered_map<std::string_view, std::uint32_t> globalGroupNamed_;
    std::vector<std::uint32_t> nextSameName_;  // group -> next group of its name and kind
    std::vector<std::uint32_t> firstSameName_; // group -> first group of its name and kind
    // group -> member principals (primary users, then listed names)
    std::vector<std::uint32_t> memberStart_, members_;
    // principal -> groups (primary groups, then the groups listing it)
    std::vector<std::uint32_t> groupStart_, groups_;
    // Marks for de-duplicating one answer; a new stamp per query clears them all.
    std::vector<std::uint32_t> principalMark_, groupMark_;
    std::uint32_t stamp_ = 0;
};

// Fills a snapshot in three steps, in this order: every user (AddUser); every group, each
// followed by the names it lists (AddGroup, AddMember); the names this machine's own
// account files define (AddLocalUserName, AddLocalGroupName). Then Build.
class TAccountSnapshotBuilder {
  public:
    TAccountSnapshotBuilder();
    ~TAccountSnapshotBuilder();
    TAccountSnapshotBuilder(const TAccountSnapshotBuilder&) = delete;
    TAccountSnapshotBuilder& operator=(const TAccountSnapshotBuilder&) = delete;

    void AddUser(std::string_view name, std::string_view gecos, std::uint32_t uid,
                 std::uint32_t gid);
    void AddGroup(std::string_view name, std::uint32_t gid);
    // A name the group added last lists.
    void AddMember(std::string_view name);
    void AddLocalUserName(std::string_view name);
    void AddLocalGroupName(std::string_view name);

    std::unique_ptr<TAccountSnapshot> Build();

  private:
    void IndexUsers();

    std::unique_ptr<TAccountSnapshot> snap_;
    bool usersIndexed_ = false;
    std::vector<std::uint32_t> principalOfUser_;
    // Names each group lists: group g's are listed_[listedStart_[g] .. listedStart_[g+1]).
    std::vector<std::uint32_t> listedStart_, listed_;
    std::unordered_set<std::string> localGroupNames_;
};

// The plain records a snapshot can be built from in one call (tests, small sources).
struct TUserRecord {
    std::string Name;
    std::string Gecos;
    std::uint32_t Uid = 0;
    std::uint32_t Gid = 0;
};

struct TGroupRecord {
    std::string Name;
    std::uint32_t Gid = 0;
    std::vector<std::string> Members;
};

std::unique_ptr<TAccountSnapshot>
BuildAccountSnapshot(const std::vector<TUserRecord>& users, const std::vector<TGroupRecord>& groups,
                     const std::vector<std::string>& localUserNames,
                     const std::vector<std::string>& localGroupNames);

} // namespace quendry
