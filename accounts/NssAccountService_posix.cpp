#include "accounts/NssAccountService.h"

#include "accounts/AccountFile.h"
#include "accounts/Gecos.h"
#include "accounts/LoginRecords.h"
#include "accounts/NameIndex.h"
#include "support/Tovrek_Routines.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace quendry {

namespace {

// Samba's SIDs for Unix ids: S-1-22-1-<uid> for users, S-1-22-2-<gid> for groups.
constexpr std::uint64_t kUnixAuthority = 22;
constexpr std::uint32_t kUnixUsers = 1;
constexpr std::uint32_t kUnixGroups = 2;

// Texts copied out of NSS's buffers into large blocks: one allocation per megabyte, not
// one per text, and views into them stay valid while the store lives.
class TTextStore {
  public:
    std::string_view Keep(const char* text) {
        if (!text)
            return {};
        const std::size_t size = std::strlen(text);
        if (size > kBlockSize / 4) { // a large text gets a block of its own
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
            std::memcpy(blocks_.back().get(), text, size);
            return {blocks_.back().get(), size};
        }
        if (!current_ || kBlockSize - used_ < size) {
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
            current_ = blocks_.back().get();
            used_ = 0;
        }
        char* at = current_ + used_;
        std::memcpy(at, text, size);
        used_ += size;
        return {at, size};
    }

  private:
    static constexpr std::size_t kBlockSize = 1 << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* current_ = nullptr; // the block small texts go to
    std::size_t used_ = 0;
};

struct TNssUser {
    std::string_view Name;
    std::string_view Gecos;
    uid_t Uid = 0;
    gid_t Gid = 0;
};

struct TNssGroup {
    std::string Name;
    gid_t Gid = 0;
    bool Local = false;
};

// Runs one enumeration pass of getpwent_r / getgrent_r. Entries too large for the buffer
// make the pass start again with a doubled buffer, skipping what was already taken:
// some NSS modules consume the entry that failed with ERANGE, others do not, and a
// restart is right for both.
template <typename Record, typename Take>
void EnumerateNss(void (*open)(), void (*close)(),
                  int (*next)(Record*, char*, std::size_t, Record**), Take take) {
    constexpr std::size_t kInitialBuffer = 16 * 1024;
    constexpr std::size_t kMaxBuffer = 256 * 1024 * 1024;
    std::vector<char> buf(kInitialBuffer);
    std::size_t taken = 0;
    for (;;) {
        bool again = false;
        std::size_t seen = 0;
        open();
        for (;;) {
            Record record{};
            Record* result = nullptr;
            errno = 0;
            int rc = next(&record, buf.data(), buf.size(), &result);
            // Some implementations (nss_wrapper among them) return -1 and leave the
            // reason in errno.
            if (rc < 0)
                rc = errno != 0 ? errno : EIO;
            if (rc == ERANGE && buf.size() < kMaxBuffer) {
                buf.assign(buf.size() * 2, '\0');
                again = true;
                break;
            }
            // ENOENT is the end; any other failure ends the pass with what it has.
            if (rc != 0 || result == nullptr)
                break;
            if (seen++ < taken)
                continue;
            take(*result);
            ++taken;
        }
        close();
        if (!again)
            return;
    }
}

std::string Text(const char* s) {
    return s ? std::string(s) : std::string();
}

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

// One pass over NSS's users and groups with the indexes every query answers from.
//
// Names are turned into small numbers once ("principals": every user name and every name
// a group lists, users first), and memberships are kept both ways in flat arrays, so the
// table's hundreds of thousands of queries cost no hashing beyond one lookup each.
class TNssSnapshot {
  public:
    static constexpr std::uint32_t kNone = UINT32_MAX;

    explicit TNssSnapshot(const TNssAccountOptions& options);

    std::vector<TNssUser> Users;
    std::vector<TNssGroup> Groups;
    std::vector<std::uint32_t> LocalGroups;  // indexes into Groups, NSS order
    std::vector<std::uint32_t> GlobalGroups; // indexes into Groups, NSS order

    std::uint32_t PrincipalOf(std::string_view name) const { return principals_.Find(name); }
    std::string_view NameOf(const TNssUser& user) const { return user.Name; }
    std::string_view GecosOf(const TNssUser& user) const { return user.Gecos; }
    // First user with the principal's name, kNone when no account has it.
    std::uint32_t UserOf(std::uint32_t principal) const {
        return principal < firstUser_.size() ? firstUser_[principal] : kNone;
    }
    bool IsLocalUser(std::uint32_t principal) const { return localUser_[principal] != 0; }
    // First group of one kind with the name, kNone when there is none.
    std::uint32_t GroupNamed(std::string_view name, bool local) const {
        const auto& index = local ? localGroupNamed_ : globalGroupNamed_;
        const auto it = index.find(name);
        return it == index.end() ? kNone : it->second;
    }

    // Names of the groups of one kind the principal belongs to, each once: primary groups
    // first, then the groups that list it, in NSS order.
    std::vector<std::string> GroupNamesOf(std::uint32_t principal, bool local);
    // Members of every group of the first one's name and kind, each once: users whose
    // primary group it is, then the listed names.
    std::vector<std::string_view> MembersOf(std::uint32_t firstGroup);

  private:
    // User names, GECOS fields and the member names no user has.
    TTextStore text_;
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

    std::uint32_t NextStamp();
};

TNssSnapshot::TNssSnapshot(const TNssAccountOptions& options) {
    EnumerateNss<struct passwd>(::setpwent, ::endpwent, ::getpwent_r, [&](const passwd& pw) {
        Users.push_back(
            TNssUser{text_.Keep(pw.pw_name), text_.Keep(pw.pw_gecos), pw.pw_uid, pw.pw_gid});
    });

    // Principals: users' names first, so a principal below firstUser_.size() may be a user.
    principals_ = TNameIndex(Users.size());
    std::vector<std::uint32_t> principalOfUser(Users.size());
    for (std::uint32_t u = 0; u < Users.size(); ++u) {
        principalOfUser[u] = principals_.Add(Users[u].Name);
        if (principalOfUser[u] == firstUser_.size())
            firstUser_.push_back(u);
    }

    // Groups, their listed members numbered as they come: only names no user has are kept.
    std::vector<std::uint32_t> listedStart, listed;
    EnumerateNss<struct group>(::setgrent, ::endgrent, ::getgrent_r, [&](const group& gr) {
        listedStart.push_back(static_cast<std::uint32_t>(listed.size()));
        for (char** m = gr.gr_mem; m && *m; ++m) {
            std::uint32_t p = principals_.Find(*m);
            if (p == kNone)
                p = principals_.Add(text_.Keep(*m));
            if (p != kNone)
                listed.push_back(p);
        }
        Groups.push_back(TNssGroup{Text(gr.gr_name), gr.gr_gid, false});
    });
    const auto groupCount = static_cast<std::uint32_t>(Groups.size());
    listedStart.push_back(static_cast<std::uint32_t>(listed.size()));
    const auto principals = static_cast<std::uint32_t>(principals_.Size());

    localUser_.assign(principals, 0);
    ForEachAccountFileName(options.LocalPasswdPath, [&](std::string_view name) {
        const std::uint32_t p = PrincipalOf(name);
        if (p != kNone)
            localUser_[p] = 1;
    });

    // Kinds, and groups that share a name within a kind.
    const std::unordered_set<std::string> localGroupNames =
        ReadAccountFileNames(options.LocalGroupPath);
    nextSameName_.assign(groupCount, kNone);
    firstSameName_.resize(groupCount);
    std::vector<std::uint32_t> lastSameName(groupCount, kNone);
    std::unordered_map<gid_t, std::uint32_t> firstGroupOfGid;
    for (std::uint32_t g = 0; g < groupCount; ++g) {
        TNssGroup& group = Groups[g];
        group.Local = localGroupNames.count(group.Name) != 0;
        (group.Local ? LocalGroups : GlobalGroups).push_back(g);
        auto& named = group.Local ? localGroupNamed_ : globalGroupNamed_;
        const auto [it, added] = named.try_emplace(group.Name, g);
        const std::uint32_t first = it->second;
        firstSameName_[g] = first;
        if (!added)
            nextSameName_[lastSameName[first]] = g;
        lastSameName[first] = g;
        firstGroupOfGid.try_emplace(group.Gid, g);
    }

    // A gid that several groups share belongs to the first of them, as a lookup by gid
    // would answer. A user whose primary group does not exist has none.
    std::vector<std::uint32_t> primaryOfUser(Users.size(), kNone);
    std::vector<std::uint32_t> membersPerGroup(groupCount, 0), groupsPerPrincipal(principals, 0);
    for (std::uint32_t u = 0; u < Users.size(); ++u) {
        const auto it = firstGroupOfGid.find(Users[u].Gid);
        if (it == firstGroupOfGid.end())
            continue;
        primaryOfUser[u] = it->second;
        ++membersPerGroup[it->second];
        ++groupsPerPrincipal[principalOfUser[u]];
    }
    for (std::uint32_t g = 0; g < groupCount; ++g) {
        membersPerGroup[g] += listedStart[g + 1] - listedStart[g];
        for (std::uint32_t i = listedStart[g]; i < listedStart[g + 1]; ++i)
            ++groupsPerPrincipal[listed[i]];
    }
    auto starts = [](const std::vector<std::uint32_t>& counts, std::vector<std::uint32_t>& out) {
        out.resize(counts.size() + 1);
        out[0] = 0;
        for (std::size_t i = 0; i < counts.size(); ++i)
            out[i + 1] = out[i] + counts[i];
    };
    starts(membersPerGroup, memberStart_);
    starts(groupsPerPrincipal, groupStart_);
    members_.resize(memberStart_.back());
    groups_.resize(groupStart_.back());
    std::vector<std::uint32_t> memberFill(memberStart_.begin(), memberStart_.end() - 1);
    std::vector<std::uint32_t> groupFill(groupStart_.begin(), groupStart_.end() - 1);
    for (std::uint32_t u = 0; u < Users.size(); ++u) {
        const std::uint32_t g = primaryOfUser[u];
        if (g == kNone)
            continue;
        members_[memberFill[g]++] = principalOfUser[u];
        groups_[groupFill[principalOfUser[u]]++] = g;
    }
    for (std::uint32_t g = 0; g < groupCount; ++g) {
        for (std::uint32_t i = listedStart[g]; i < listedStart[g + 1]; ++i) {
            members_[memberFill[g]++] = listed[i];
            groups_[groupFill[listed[i]]++] = g;
        }
    }
    principalMark_.assign(principals, 0);
    groupMark_.assign(groupCount, 0);
}

std::uint32_t TNssSnapshot::NextStamp() {
    if (++stamp_ == 0) { // wrapped: old marks could collide
        std::fill(principalMark_.begin(), principalMark_.end(), 0);
        std::fill(groupMark_.begin(), groupMark_.end(), 0);
        stamp_ = 1;
    }
    return stamp_;
}

std::vector<std::string> TNssSnapshot::GroupNamesOf(std::uint32_t principal, bool local) {
    std::vector<std::string> names;
    const std::uint32_t stamp = NextStamp();
    for (std::uint32_t i = groupStart_[principal]; i < groupStart_[principal + 1]; ++i) {
        const std::uint32_t g = groups_[i];
        if (Groups[g].Local != local)
            continue;
        std::uint32_t& mark = groupMark_[firstSameName_[g]];
        if (mark == stamp)
            continue;
        mark = stamp;
        names.push_back(Groups[g].Name);
    }
    return names;
}

std::vector<std::string_view> TNssSnapshot::MembersOf(std::uint32_t firstGroup) {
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

TNssAccountService::TNssAccountService(TNssAccountOptions options) : options_(std::move(options)) {}

TNssAccountService::~TNssAccountService() = default;

TNssSnapshot& TNssAccountService::Fresh() {
    snapshot_.reset(); // never hold two snapshots at once
    snapshot_ = std::make_unique<TNssSnapshot>(options_);
    localGroupsServed_ = false;
    globalGroupsServed_ = false;
    return *snapshot_;
}

TNssSnapshot& TNssAccountService::Current() {
    return snapshot_ ? *snapshot_ : Fresh();
}

TUserPage TNssAccountService::UserEnum(std::uint32_t resumeHandle) {
    const TNssSnapshot& snap = resumeHandle == 0 ? Fresh() : Current();
    TUserPage page;
    page.Status = NERR_Success;
    if (resumeHandle >= snap.Users.size())
        return page;

    const auto first = snap.Users.begin() + resumeHandle;
    const auto count = static_cast<std::size_t>(snap.Users.end() - first);
    std::vector<std::string_view> names;
    names.reserve(count);
    for (auto it = first; it != snap.Users.end(); ++it)
        names.push_back(snap.NameOf(*it));
    const std::vector<TWtmpLogins> wtmp = ReadWtmpLogins(options_.WtmpPath, names);
    TLastlogReader lastlog(options_.LastlogPath);

    page.Entries.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const TNssUser& user = first[static_cast<std::ptrdiff_t>(i)];
        TGecos gecos = SplitGecos(snap.GecosOf(user));
        TUserEntry entry;
        entry.Name = snap.NameOf(user);
        entry.FullName = std::move(gecos.FullName);
        entry.Comment = std::move(gecos.Comment);
        entry.LastLogon = lastlog.Time(user.Uid);
        if (entry.LastLogon == 0)
            entry.LastLogon = wtmp[i].LastLogin;
        entry.LastLogoff = wtmp[i].LastLogoff;
        entry.NumLogons = wtmp[i].Count;
        page.Entries.push_back(std::move(entry));
    }
    return page;
}

namespace {
TGroupPage GroupPage(const TNssSnapshot& snap, const std::vector<std::uint32_t>& groups,
                     std::uint32_t resumeHandle) {
    TGroupPage page;
    page.Status = NERR_Success;
    for (std::size_t i = resumeHandle; i < groups.size(); ++i)
        page.Entries.push_back(TGroupEntry{snap.Groups[groups[i]].Name, {}});
    return page;
}
} // namespace

TGroupPage TNssAccountService::LocalGroupEnum(std::uint32_t resumeHandle) {
    if (resumeHandle == 0 && (!snapshot_ || localGroupsServed_))
        Fresh();
    const TNssSnapshot& snap = Current();
    localGroupsServed_ = true;
    return GroupPage(snap, snap.LocalGroups, resumeHandle);
}

TGroupPage TNssAccountService::GroupEnum(std::uint32_t resumeHandle) {
    if (resumeHandle == 0 && (!snapshot_ || globalGroupsServed_))
        Fresh();
    const TNssSnapshot& snap = Current();
    globalGroupsServed_ = true;
    return GroupPage(snap, snap.GlobalGroups, resumeHandle);
}

namespace {
TNamePage UserGroupsPage(TNssSnapshot& snap, const std::string& user, bool local) {
    TNamePage page;
    const std::uint32_t principal = snap.PrincipalOf(user);
    if (snap.UserOf(principal) == TNssSnapshot::kNone) {
        page.Status = NERR_UserNotFound;
        return page;
    }
    page.Entries = snap.GroupNamesOf(principal, local);
    return page;
}
} // namespace

TNamePage TNssAccountService::UserGetLocalGroups(const std::string&, const std::string& user) {
    return UserGroupsPage(Current(), user, true);
}

TNamePage TNssAccountService::UserGetGroups(const std::string&, const std::string& user) {
    return UserGroupsPage(Current(), user, false);
}

TNamePage TNssAccountService::LocalGroupGetMembers(const std::string& machine,
                                                   const std::string& group,
                                                   std::uint32_t resumeHandle) {
    TNssSnapshot& snap = Current();
    TNamePage page;
    const std::uint32_t first = snap.GroupNamed(group, true);
    if (first == TNssSnapshot::kNone) {
        page.Status = NERR_GroupNotFound;
        return page;
    }
    const std::vector<std::string_view> members = snap.MembersOf(first);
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

TNamePage TNssAccountService::GroupGetUsers(const std::string&, const std::string& group,
                                            std::uint32_t resumeHandle) {
    TNssSnapshot& snap = Current();
    TNamePage page;
    const std::uint32_t first = snap.GroupNamed(group, false);
    if (first == TNssSnapshot::kNone) {
        page.Status = NERR_GroupNotFound;
        return page;
    }
    const std::vector<std::string_view> members = snap.MembersOf(first);
    page.Entries.reserve(members.size() - std::min<std::size_t>(resumeHandle, members.size()));
    for (std::size_t i = resumeHandle; i < members.size(); ++i)
        page.Entries.emplace_back(members[i]);
    return page;
}

TLookupResult TNssAccountService::LookupAccountName(const std::string& machine,
                                                    const std::string& name, TAccountKind kind) {
    const TNssSnapshot& snap = Current();
    auto tryUser = [&](TLookupResult& r) {
        const std::uint32_t principal = snap.PrincipalOf(name);
        const std::uint32_t u = snap.UserOf(principal);
        if (u == TNssSnapshot::kNone)
            return false;
        r.Sid = UnixSid(kUnixUsers, snap.Users[u].Uid);
        r.NameUse = SidTypeUser;
        r.Domain = snap.IsLocalUser(principal) ? machine : QualifiedNameDomain(name);
        return true;
    };
    auto tryGroup = [&](TLookupResult& r, bool local) {
        const std::uint32_t g = snap.GroupNamed(name, local);
        if (g == TNssSnapshot::kNone)
            return false;
        r.Sid = UnixSid(kUnixGroups, snap.Groups[g].Gid);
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
