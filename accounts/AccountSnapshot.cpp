/*
 * Turns user and group records into a compact snapshot that answers who is in a group and which
 * groups a name belongs to. Users and member names share one numbering, the principals, and both
 * directions of membership lie in flat arrays cut up by start offsets. The builder needs its calls
 * in order: users, then each group followed by its members, then the local user names, and Build
 * last. The queries write to shared mark arrays, so two of them must not run on one snapshot at
 * the same time.
 */
#include "accounts/AccountSnapshot.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quendry {

namespace detail {
// The returned view stays good as long as the block lives: when blocks_ grows, only the pointers
// move, not the text.
std::string_view TTextStore::Keep(std::string_view text) {
    const std::size_t size = text.size();
    // The current block stays in use afterwards. Since texts above a quarter block never reach the
    // code below, less than a quarter of a block is left unused when a new one is begun.
    if (size > kBlockSize / 4) { // a large text gets a block of its own
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        std::memcpy(blocks_.back().get(), text.data(), size);
        return {blocks_.back().get(), size};
    }
    if (!current_ || kBlockSize - used_ < size) {
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
        current_ = blocks_.back().get();
        used_ = 0;
    }
    char* at = current_ + used_;
    // An empty view may hold a null pointer, which memcpy must not be given.
    if (size != 0)
        std::memcpy(at, text.data(), size);
    used_ += size;
    return {at, size};
}
} // namespace detail

// Each query takes a fresh stamp, and a mark equal to it means "already seen in this query", which
// saves clearing the arrays every time. Zero is the mark of an entry not yet seen, so it is never
// handed out.
std::uint32_t TAccountSnapshot::NextStamp() {
    if (++stamp_ == 0) { // wrapped: old marks could collide
        std::fill(principalMark_.begin(), principalMark_.end(), 0);
        std::fill(groupMark_.begin(), groupMark_.end(), 0);
        stamp_ = 1;
    }
    return stamp_;
}

std::vector<std::string> TAccountSnapshot::GroupNamesOf(std::uint32_t principal, bool local) {
    std::vector<std::string> names;
    const std::uint32_t stamp = NextStamp();
    for (std::uint32_t i = groupStart_[principal]; i < groupStart_[principal + 1]; ++i) {
        const std::uint32_t g = groups_[i];
        if (groupList_[g].Local != local)
            continue;
        // Groups of one kind and name share the mark of the first of them: if groups 3 and 7 are
        // both "dev", both use mark 3 and the name is listed once. The mark also drops a primary
        // group that lists the user as a member too.
        std::uint32_t& mark = groupMark_[firstSameName_[g]];
        if (mark == stamp)
            continue;
        mark = stamp;
        names.push_back(groupList_[g].Name);
    }
    return names;
}

// Joins the members of all groups in a same-name chain, each once. Start with the chain's first
// group, or the earlier ones are left out; kNone gives an empty list. The views must not outlive
// the snapshot.
std::vector<std::string_view> TAccountSnapshot::MembersOf(std::uint32_t firstGroup) {
    std::vector<std::string_view> names;
    const std::uint32_t stamp = NextStamp();
    for (std::uint32_t g = firstGroup; g != kNone; g = nextSameName_[g]) {
        for (std::uint32_t i = memberStart_[g]; i < memberStart_[g + 1]; ++i) {
            std::uint32_t& mark = principalMark_[members_[i]];
            if (mark == stamp)
                continue;
            mark = stamp;
            names.push_back(principals_.Name(members_[i]));
        }
    }
    return names;
}

TAccountSnapshotBuilder::TAccountSnapshotBuilder()
    : snap_(std::unique_ptr<TAccountSnapshot>(new TAccountSnapshot())) {}

TAccountSnapshotBuilder::~TAccountSnapshotBuilder() = default;

// Add every user before the first group or local user name: those calls index the list once, and a
// later user would have no entry in principalOfUser_, which Build reads for each user.
void TAccountSnapshotBuilder::AddUser(std::string_view name, std::string_view gecos,
                                      std::uint32_t uid, std::uint32_t gid) {
    TAccountSnapshot& s = *snap_;
    s.userList_.push_back(TSnapshotUser{s.text_.Keep(name), s.text_.Keep(gecos), uid, gid});
}

void TAccountSnapshotBuilder::IndexUsers() {
    if (usersIndexed_)
        return;
    usersIndexed_ = true;
    TAccountSnapshot& s = *snap_;
    // Principals: users' names first, so a principal below firstUser_.size() may be a user.
    s.principals_ = TNameIndex(s.userList_.size());
    principalOfUser_.resize(s.userList_.size());
    for (std::uint32_t u = 0; u < s.userList_.size(); ++u) {
        principalOfUser_[u] = s.principals_.Add(s.userList_[u].Name);
        // A principal equal to the size is a new name, so firstUser_ keeps the first user of each
        // name. Users ann, bob, ann get principals 0, 1, 0, and firstUser_ becomes {0, 1}.
        if (principalOfUser_[u] == s.firstUser_.size())
            s.firstUser_.push_back(u);
    }
}

void TAccountSnapshotBuilder::AddGroup(std::string_view name, std::uint32_t gid) {
    IndexUsers();
    // Marks where this group's members begin in listed_; the AddMember calls that follow belong to
    // it until the next AddGroup.
    listedStart_.push_back(static_cast<std::uint32_t>(listed_.size()));
    snap_->groupList_.push_back(TSnapshotGroup{std::string(name), gid, false});
}

void TAccountSnapshotBuilder::AddMember(std::string_view name) {
    TAccountSnapshot& s = *snap_;
    // Only the names no user has are copied.
    std::uint32_t p = s.principals_.Find(name);
    if (p == TNameIndex::kNone)
        p = s.principals_.Add(s.text_.Keep(name));
    if (p != TNameIndex::kNone) // past the index's size: dropped
        listed_.push_back(p);
}

void TAccountSnapshotBuilder::AddLocalUserName(std::string_view name) {
    IndexUsers();
    TAccountSnapshot& s = *snap_;
    // If principals were added since the last call, this clears the flags set so far. All members
    // must therefore be in before the first local user name.
    if (s.localUser_.size() != s.principals_.Size())
        s.localUser_.assign(s.principals_.Size(), 0);
    if (const std::optional<std::uint32_t> p = s.PrincipalOf(name))
        s.localUser_[*p] = 1;
}

void TAccountSnapshotBuilder::AddLocalGroupName(std::string_view name) {
    localGroupNames_.emplace(name);
}

// Can be called once: the snapshot is moved out and leaves the builder empty.
std::unique_ptr<TAccountSnapshot> TAccountSnapshotBuilder::Build() {
    IndexUsers();
    TAccountSnapshot& s = *snap_;
    const auto groupCount = static_cast<std::uint32_t>(s.groupList_.size());
    // A closing offset, so that the last group's range also ends at listedStart_[g + 1].
    listedStart_.push_back(static_cast<std::uint32_t>(listed_.size()));
    const auto principals = static_cast<std::uint32_t>(s.principals_.Size());
    if (s.localUser_.size() != principals)
        s.localUser_.assign(principals, 0);

    // Kinds, and groups that share a name within a kind.
    s.nextSameName_.assign(groupCount, TAccountSnapshot::kNone);
    s.firstSameName_.resize(groupCount);
    std::vector<std::uint32_t> lastSameName(groupCount, TAccountSnapshot::kNone);
    std::unordered_map<std::uint32_t, std::uint32_t> firstGroupOfGid;
    for (std::uint32_t g = 0; g < groupCount; ++g) {
        TSnapshotGroup& group = s.groupList_[g];
        group.Local = localGroupNames_.count(group.Name) != 0;
        (group.Local ? s.localGroups_ : s.globalGroups_).push_back(g);
        auto& named = group.Local ? s.localGroupNamed_ : s.globalGroupNamed_;
        const auto [it, added] = named.try_emplace(group.Name, g);
        const std::uint32_t first = it->second;
        s.firstSameName_[g] = first;
        // Appends to the chain in enumeration order: for groups 1, 4 and 6 of one name, 1 leads to
        // 4, 4 to 6, and 6 keeps kNone.
        if (!added)
            s.nextSameName_[lastSameName[first]] = g;
        lastSameName[first] = g;
        firstGroupOfGid.try_emplace(group.Gid, g);
    }
    localGroupNames_ = {};

    // A gid that several groups share belongs to the first of them, as a lookup by gid
    // would answer. A user whose primary group does not exist has none.
    const auto userCount = static_cast<std::uint32_t>(s.userList_.size());
    std::vector<std::uint32_t> primaryOfUser(userCount, TAccountSnapshot::kNone);
    // First count, then place: the counts give each range its exact size, so the filling loops
    // below must visit the same memberships as the counting ones, or a range would run into its
    // neighbour.
    std::vector<std::uint32_t> membersPerGroup(groupCount, 0), groupsPerPrincipal(principals, 0);
    for (std::uint32_t u = 0; u < userCount; ++u) {
        const auto it = firstGroupOfGid.find(s.userList_[u].Gid);
        if (it == firstGroupOfGid.end())
            continue;
        primaryOfUser[u] = it->second;
        ++membersPerGroup[it->second];
        ++groupsPerPrincipal[principalOfUser_[u]];
    }
    for (std::uint32_t g = 0; g < groupCount; ++g) {
        membersPerGroup[g] += listedStart_[g + 1] - listedStart_[g];
        for (std::uint32_t i = listedStart_[g]; i < listedStart_[g + 1]; ++i)
            ++groupsPerPrincipal[listed_[i]];
    }
    // Running sums: counts {2, 0, 3} give {0, 2, 2, 5}. Entry i owns the range from out[i] up to
    // out[i + 1], an empty one has equal ends, and the last value is the total.
    auto starts = [](const std::vector<std::uint32_t>& counts, std::vector<std::uint32_t>& out) {
        out.resize(counts.size() + 1);
        out[0] = 0;
        for (std::size_t i = 0; i < counts.size(); ++i)
            out[i + 1] = out[i] + counts[i];
    };
    starts(membersPerGroup, s.memberStart_);
    starts(groupsPerPrincipal, s.groupStart_);
    s.members_.resize(s.memberStart_.back());
    s.groups_.resize(s.groupStart_.back());
    // Write positions, one per range, starting at its beginning; the closing total is left out
    // because it starts no range.
    std::vector<std::uint32_t> memberFill(s.memberStart_.begin(), s.memberStart_.end() - 1);
    std::vector<std::uint32_t> groupFill(s.groupStart_.begin(), s.groupStart_.end() - 1);
    // Users whose primary group this is come before the listed members. Someone who is both is
    // stored twice, and the marks drop the repeat when a query runs.
    for (std::uint32_t u = 0; u < userCount; ++u) {
        const std::uint32_t g = primaryOfUser[u];
        if (g == TAccountSnapshot::kNone)
            continue;
        s.members_[memberFill[g]++] = principalOfUser_[u];
        s.groups_[groupFill[principalOfUser_[u]]++] = g;
    }
    for (std::uint32_t g = 0; g < groupCount; ++g) {
        for (std::uint32_t i = listedStart_[g]; i < listedStart_[g + 1]; ++i) {
            s.members_[memberFill[g]++] = listed_[i];
            s.groups_[groupFill[listed_[i]]++] = g;
        }
    }
    s.principalMark_.assign(principals, 0);
    s.groupMark_.assign(groupCount, 0);
    return std::move(snap_);
}

// Feeds the builder in the order it relies on; local user names come after all members, so their
// flags survive.
std::unique_ptr<TAccountSnapshot>
BuildAccountSnapshot(const std::vector<TUserRecord>& users, const std::vector<TGroupRecord>& groups,
                     const std::vector<std::string>& localUserNames,
                     const std::vector<std::string>& localGroupNames) {
    TAccountSnapshotBuilder builder;
    for (const TUserRecord& u : users)
        builder.AddUser(u.Name, u.Gecos, u.Uid, u.Gid);
    for (const TGroupRecord& g : groups) {
        builder.AddGroup(g.Name, g.Gid);
        for (const std::string& m : g.Members)
            builder.AddMember(m);
    }
    for (const std::string& name : localUserNames)
        builder.AddLocalUserName(name);
    for (const std::string& name : localGroupNames)
        builder.AddLocalGroupName(name);
    return builder.Build();
}

} // namespace quendry
