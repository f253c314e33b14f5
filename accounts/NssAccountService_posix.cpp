#include "accounts/NssAccountService.h"

#include "accounts/AccountFile.h"
#include "accounts/Gecos.h"
#include "accounts/LoginRecords.h"
#include "accounts/PosixFile.h"
#include "support/Tovrek_Routines.h"

#include <algorithm>
#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quendry {

namespace {

// Samba's SIDs for Unix ids: S-1-22-1-<uid> for users, S-1-22-2-<gid> for groups.
constexpr std::uint64_t kUnixAuthority = 22;
constexpr std::uint32_t kUnixUsers = 1;
constexpr std::uint32_t kUnixGroups = 2;

struct TNssUser {
    std::string Name;
    std::string Gecos;
    uid_t Uid = 0;
    gid_t Gid = 0;
};

struct TNssGroup {
    std::string Name;
    gid_t Gid = 0;
    std::vector<std::string> Members;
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

} // namespace

std::string QualifiedNameDomain(const std::string& name) {
    const std::size_t slash = name.find('\\');
    if (slash != std::string::npos)
        return name.substr(0, slash);
    const std::size_t at = name.rfind('@');
    if (at != std::string::npos)
        return name.substr(at + 1);
    return {};
}

std::string QualifiedNameAccount(const std::string& name) {
    const std::size_t slash = name.find('\\');
    if (slash != std::string::npos)
        return name.substr(slash + 1);
    const std::size_t at = name.rfind('@');
    if (at != std::string::npos)
        return name.substr(0, at);
    return name;
}

// One pass over NSS's users and groups with the indexes every query answers from.
class TNssSnapshot {
  public:
    explicit TNssSnapshot(const TNssAccountOptions& options);

    std::vector<TNssUser> Users;
    std::vector<TNssGroup> Groups;
    std::vector<std::uint32_t> LocalGroups;  // indexes into Groups, NSS order
    std::vector<std::uint32_t> GlobalGroups; // indexes into Groups, NSS order
    std::unordered_set<std::string> LocalUserNames;

    using TIndexes = std::vector<std::uint32_t>;
    std::unordered_map<std::string_view, TIndexes> UsersByName;
    std::unordered_map<std::string_view, TIndexes> LocalGroupsByName;
    std::unordered_map<std::string_view, TIndexes> GlobalGroupsByName;
    // User name -> groups it belongs to: primary groups first, then the groups listing it,
    // each once, in NSS order. Names with no account that groups list are here too.
    std::unordered_map<std::string_view, TIndexes> GroupsOfUser;
    // Group -> users whose primary group it is.
    std::vector<TIndexes> PrimaryMembers;

    // Member names of every group named `name` of one kind, each once: users whose
    // primary group it is, then the listed members.
    std::vector<std::string_view> MembersOf(const TIndexes& groups) const;
    // Names of the groups of one kind that `user` belongs to, each once.
    std::vector<std::string> GroupNamesOf(std::string_view user, bool local) const;

    std::string UserDomain(const std::string& machine, const std::string& name) const {
        if (LocalUserNames.count(name) != 0)
            return machine;
        return QualifiedNameDomain(name);
    }
};

TNssSnapshot::TNssSnapshot(const TNssAccountOptions& options) {
    EnumerateNss<struct passwd>(::setpwent, ::endpwent, ::getpwent_r, [&](const passwd& pw) {
        Users.push_back(TNssUser{Text(pw.pw_name), Text(pw.pw_gecos), pw.pw_uid, pw.pw_gid});
    });
    EnumerateNss<struct group>(::setgrent, ::endgrent, ::getgrent_r, [&](const group& gr) {
        TNssGroup g{Text(gr.gr_name), gr.gr_gid, {}, false};
        for (char** m = gr.gr_mem; m && *m; ++m)
            g.Members.emplace_back(*m);
        Groups.push_back(std::move(g));
    });

    LocalUserNames = ReadAccountFileNames(options.LocalPasswdPath);
    const std::unordered_set<std::string> localGroupNames =
        ReadAccountFileNames(options.LocalGroupPath);

    UsersByName.reserve(Users.size());
    for (std::uint32_t u = 0; u < Users.size(); ++u)
        UsersByName[Users[u].Name].push_back(u);

    std::unordered_map<gid_t, std::uint32_t> firstGroupOfGid;
    for (std::uint32_t g = 0; g < Groups.size(); ++g) {
        TNssGroup& group = Groups[g];
        group.Local = localGroupNames.count(group.Name) != 0;
        (group.Local ? LocalGroups : GlobalGroups).push_back(g);
        (group.Local ? LocalGroupsByName : GlobalGroupsByName)[group.Name].push_back(g);
        firstGroupOfGid.try_emplace(group.Gid, g);
    }

    // Primary groups first; a gid that several groups share belongs to the first of them,
    // as a lookup by gid would answer. A user whose primary group does not exist has none.
    PrimaryMembers.resize(Groups.size());
    std::unordered_map<std::string_view, std::size_t> primaryCount;
    GroupsOfUser.reserve(Users.size());
    for (std::uint32_t u = 0; u < Users.size(); ++u) {
        const auto it = firstGroupOfGid.find(Users[u].Gid);
        if (it == firstGroupOfGid.end())
            continue;
        PrimaryMembers[it->second].push_back(u);
        TIndexes& groups = GroupsOfUser[Users[u].Name];
        if (std::find(groups.begin(), groups.end(), it->second) == groups.end()) {
            groups.push_back(it->second);
            ++primaryCount[Users[u].Name];
        }
    }
    for (std::uint32_t g = 0; g < Groups.size(); ++g) {
        for (const std::string& member : Groups[g].Members) {
            TIndexes& groups = GroupsOfUser[member];
            if (!groups.empty() && groups.back() == g)
                continue;
            const auto primaries = primaryCount.find(member);
            const std::size_t n = primaries == primaryCount.end() ? 0 : primaries->second;
            if (std::find(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(n), g) !=
                groups.begin() + static_cast<std::ptrdiff_t>(n))
                continue;
            groups.push_back(g);
        }
    }
}

std::vector<std::string_view> TNssSnapshot::MembersOf(const TIndexes& groups) const {
    std::vector<std::string_view> members;
    std::unordered_set<std::string_view> seen;
    auto add = [&](std::string_view name) {
        if (seen.insert(name).second)
            members.push_back(name);
    };
    for (const std::uint32_t g : groups) {
        for (const std::uint32_t u : PrimaryMembers[g])
            add(Users[u].Name);
        for (const std::string& m : Groups[g].Members)
            add(m);
    }
    return members;
}

std::vector<std::string> TNssSnapshot::GroupNamesOf(std::string_view user, bool local) const {
    std::vector<std::string> names;
    const auto it = GroupsOfUser.find(user);
    if (it == GroupsOfUser.end())
        return names;
    std::unordered_set<std::string_view> seen;
    for (const std::uint32_t g : it->second) {
        const TNssGroup& group = Groups[g];
        if (group.Local == local && seen.insert(group.Name).second)
            names.push_back(group.Name);
    }
    return names;
}

TNssAccountService::TNssAccountService(TNssAccountOptions options) : options_(std::move(options)) {}

TNssAccountService::~TNssAccountService() = default;

const TNssSnapshot& TNssAccountService::Fresh() {
    snapshot_.reset(); // never hold two snapshots at once
    snapshot_ = std::make_unique<TNssSnapshot>(options_);
    localGroupsServed_ = false;
    globalGroupsServed_ = false;
    return *snapshot_;
}

const TNssSnapshot& TNssAccountService::Current() {
    return snapshot_ ? *snapshot_ : Fresh();
}

TUserPage TNssAccountService::UserEnum(std::uint32_t resumeHandle) {
    const TNssSnapshot& snap = resumeHandle == 0 ? Fresh() : Current();
    TUserPage page;
    page.Status = NERR_Success;
    if (resumeHandle >= snap.Users.size())
        return page;

    const auto first = snap.Users.begin() + resumeHandle;
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(snap.Users.end() - first));
    for (auto it = first; it != snap.Users.end(); ++it)
        names.push_back(it->Name);
    const std::vector<TWtmpLogins> wtmp = ReadWtmpLogins(options_.WtmpPath, names);
    const TReadOnlyFile lastlog(options_.LastlogPath);

    page.Entries.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const TNssUser& user = first[static_cast<std::ptrdiff_t>(i)];
        TGecos gecos = SplitGecos(user.Gecos);
        TUserEntry entry;
        entry.Name = std::move(names[i]);
        entry.FullName = std::move(gecos.FullName);
        entry.Comment = std::move(gecos.Comment);
        entry.LastLogon = LastlogTime(lastlog.Fd(), lastlog.Size(), user.Uid);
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

TNamePage TNssAccountService::UserGetLocalGroups(const std::string&, const std::string& user) {
    const TNssSnapshot& snap = Current();
    TNamePage page;
    if (snap.UsersByName.count(user) == 0) {
        page.Status = NERR_UserNotFound;
        return page;
    }
    page.Entries = snap.GroupNamesOf(user, true);
    return page;
}

TNamePage TNssAccountService::UserGetGroups(const std::string&, const std::string& user) {
    const TNssSnapshot& snap = Current();
    TNamePage page;
    if (snap.UsersByName.count(user) == 0) {
        page.Status = NERR_UserNotFound;
        return page;
    }
    page.Entries = snap.GroupNamesOf(user, false);
    return page;
}

TNamePage TNssAccountService::LocalGroupGetMembers(const std::string& machine,
                                                   const std::string& group,
                                                   std::uint32_t resumeHandle) {
    const TNssSnapshot& snap = Current();
    TNamePage page;
    const auto it = snap.LocalGroupsByName.find(group);
    if (it == snap.LocalGroupsByName.end()) {
        page.Status = NERR_GroupNotFound;
        return page;
    }
    const std::vector<std::string_view> members = snap.MembersOf(it->second);
    for (std::size_t i = resumeHandle; i < members.size(); ++i) {
        // "DOMAIN\name": the member's own domain when its name is qualified, else this
        // machine's name, whether or not an account has the name.
        const std::string name(members[i]);
        std::string domain = QualifiedNameDomain(name);
        if (domain.empty())
            domain = machine;
        page.Entries.push_back(domain + '\\' + QualifiedNameAccount(name));
    }
    return page;
}

TNamePage TNssAccountService::GroupGetUsers(const std::string&, const std::string& group,
                                            std::uint32_t resumeHandle) {
    const TNssSnapshot& snap = Current();
    TNamePage page;
    const auto it = snap.GlobalGroupsByName.find(group);
    if (it == snap.GlobalGroupsByName.end()) {
        page.Status = NERR_GroupNotFound;
        return page;
    }
    const std::vector<std::string_view> members = snap.MembersOf(it->second);
    for (std::size_t i = resumeHandle; i < members.size(); ++i)
        page.Entries.emplace_back(members[i]);
    return page;
}

TLookupResult TNssAccountService::LookupAccountName(const std::string& machine,
                                                    const std::string& name, TAccountKind kind) {
    const TNssSnapshot& snap = Current();
    auto tryUser = [&](TLookupResult& r) {
        const auto it = snap.UsersByName.find(name);
        if (it == snap.UsersByName.end())
            return false;
        const TNssUser& user = snap.Users[it->second.front()];
        r.Sid = UnixSid(kUnixUsers, user.Uid);
        r.NameUse = SidTypeUser;
        r.Domain = snap.UserDomain(machine, user.Name);
        return true;
    };
    auto tryGroup = [&](TLookupResult& r, bool local) {
        const auto& index = local ? snap.LocalGroupsByName : snap.GlobalGroupsByName;
        const auto it = index.find(name);
        if (it == index.end())
            return false;
        const TNssGroup& group = snap.Groups[it->second.front()];
        r.Sid = UnixSid(kUnixGroups, group.Gid);
        r.NameUse = local ? SidTypeAlias : SidTypeGroup;
        r.Domain = local ? machine : QualifiedNameDomain(group.Name);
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
