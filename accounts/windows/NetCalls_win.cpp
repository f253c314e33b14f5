// The calls of netapi32 through the entry points bound at run time (Tovrek_NetAPI32), and
// LookupAccountNameW. Every buffer netapi32 hands out is given back to it.

#include "accounts/windows/NetCalls.h"

#include "accounts/windows/Tovrek_NetAPI32.h"
#include "support/WideText.h"

#include <windows.h>

#include <lm.h>

#include <memory>
#include <optional>

namespace quendry::win {

namespace {

// Pages of about this size: small enough that paging is used, large enough to be quick.
constexpr DWORD PreferredLength = 64 * 1024;

using TNetUserEnum = NET_API_STATUS(WINAPI*)(LPCWSTR, DWORD, DWORD, LPBYTE*, DWORD, LPDWORD,
                                             LPDWORD, PDWORD);
using TNetGroupEnum = NET_API_STATUS(WINAPI*)(LPCWSTR, DWORD, LPBYTE*, DWORD, LPDWORD, LPDWORD,
                                              PDWORD_PTR);
using TNetLocalGroupEnum = NET_API_STATUS(WINAPI*)(LPCWSTR, DWORD, LPBYTE*, DWORD, LPDWORD, LPDWORD,
                                                   PDWORD_PTR);
using TNetUserGetLocalGroups = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, DWORD, LPBYTE*,
                                                       DWORD, LPDWORD, LPDWORD);
using TNetUserGetGroups = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE*, DWORD, LPDWORD,
                                                  LPDWORD);
using TNetGroupGetUsers = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE*, DWORD, LPDWORD,
                                                  LPDWORD, PDWORD_PTR);
using TNetLocalGroupGetMembers = NET_API_STATUS(WINAPI*)(LPCWSTR, LPCWSTR, DWORD, LPBYTE*, DWORD,
                                                         LPDWORD, LPDWORD, PDWORD_PTR);
using TNetApiBufferFree = NET_API_STATUS(WINAPI*)(LPVOID);

// The entry point of the bound library, binding the default library first when none is.
template <typename Call> Call Entry(const char* name) {
    if (!NetAPIBound())
        LoadNetAPI();
    return reinterpret_cast<Call>(NetAPIEntry(name));
}

// A buffer netapi32 allocated, given back with NetApiBufferFree.
struct TBufferFree {
    void operator()(BYTE* buffer) const {
        if (const auto release = Entry<TNetApiBufferFree>("NetApiBufferFree"))
            release(buffer);
    }
};
using TNetBuffer = std::unique_ptr<BYTE, TBufferFree>;

std::string Text(const wchar_t* text) {
    return WideToUtf8(text);
}

// NULL for an empty name: the call then asks this computer.
struct TWide {
    explicit TWide(const std::string& text) : Text(Utf8ToWide<wchar_t>(text)) {}
    const wchar_t* OrNull() const { return Text.empty() ? nullptr : Text.c_str(); }
    std::wstring Text;
};

bool Answered(DWORD status) {
    return status == NERR_Success || status == ERROR_MORE_DATA;
}

// A page that claims more to come but hands back the handle it was given would be asked
// for again and again: it is taken as the last page.
template <typename Entry> void EndIfStuck(TNetAnswer<Entry>& answer, std::uint32_t given) {
    if (answer.Status == ERROR_MORE_DATA && answer.ResumeHandle == given)
        answer.Status = NERR_Success;
}

template <typename Info, typename Convert>
void Collect(const TNetBuffer& buffer, DWORD read, std::vector<Convert>& out, auto convert) {
    const auto* const entries = reinterpret_cast<const Info*>(buffer.get());
    if (entries == nullptr)
        return;
    out.reserve(read);
    for (DWORD i = 0; i < read; ++i)
        out.push_back(convert(entries[i]));
}

// The shape every call shares: the entry point bound (or NoEntryPoint), asked, the buffer
// it hands out owned, its entries collected when it answered.
template <typename Call, typename Info, typename Out>
TNetAnswer<Out> Ask(const char* name, auto ask, auto convert) {
    TNetAnswer<Out> answer;
    const auto call = Entry<Call>(name);
    if (call == nullptr) {
        answer.Status = NoEntryPoint;
        return answer;
    }
    BYTE* raw = nullptr;
    DWORD read = 0;
    DWORD total = 0;
    answer.Status = ask(call, &raw, &read, &total);
    const TNetBuffer buffer(raw);
    if (Answered(answer.Status))
        Collect<Info>(buffer, read, answer.Entries, convert);
    return answer;
}

// A call that pages: asked from the resume handle it is given, it hands back the next one.
template <typename Call, typename Info, typename Out, typename Resume = DWORD_PTR>
TNetAnswer<Out> AskPage(const char* name, std::uint32_t resumeHandle, auto ask, auto convert) {
    std::optional<std::uint32_t> next;
    auto answer = Ask<Call, Info, Out>(
        name,
        [&](Call call, BYTE** raw, DWORD* read, DWORD* total) {
            Resume resume = resumeHandle;
            const DWORD status = ask(call, raw, read, total, &resume);
            next = static_cast<std::uint32_t>(resume);
            return status;
        },
        convert);
    if (next)
        answer.ResumeHandle = *next;
    EndIfStuck(answer, resumeHandle);
    return answer;
}

// A user enumeration at a level, from the resume handle.
template <typename Info>
TNetAnswer<TNetUser> UserPage(DWORD level, std::uint32_t resumeHandle, auto convert) {
    return AskPage<TNetUserEnum, Info, TNetUser, DWORD>(
        "NetUserEnum", resumeHandle,
        [level](TNetUserEnum call, BYTE** raw, DWORD* read, DWORD* total, DWORD* resume) {
            return call(nullptr, level, FILTER_NORMAL_ACCOUNT, raw, PreferredLength, read, total,
                        resume);
        },
        convert);
}

template <typename Call, typename Info>
TNetAnswer<TNetGroup> GroupPage(const char* name, std::uint32_t resumeHandle, auto convert) {
    return AskPage<Call, Info, TNetGroup>(
        name, resumeHandle,
        [](Call call, BYTE** raw, DWORD* read, DWORD* total, DWORD_PTR* resume) {
            return call(nullptr, 1, raw, PreferredLength, read, total, resume);
        },
        convert);
}

// The memberships of a user on a server, all in one answer.
template <typename Call, typename Info>
TNetAnswer<std::string> UserMemberships(const char* name, const std::string& server,
                                        const std::string& user, auto ask, auto convert) {
    const TWide wideServer(server);
    const TWide wideUser(user);
    return Ask<Call, Info, std::string>(
        name,
        [&](Call call, BYTE** raw, DWORD* read, DWORD* total) {
            return ask(call, wideServer.OrNull(), wideUser.Text.c_str(), raw, read, total);
        },
        convert);
}

// The members of a group on a server, from the resume handle, at a level.
template <typename Call, typename Info>
TNetAnswer<std::string> GroupMembers(const char* name, const std::string& server,
                                     const std::string& group, DWORD level,
                                     std::uint32_t resumeHandle, auto convert) {
    const TWide wideServer(server);
    const TWide wideGroup(group);
    return AskPage<Call, Info, std::string>(
        name, resumeHandle,
        [&](Call call, BYTE** raw, DWORD* read, DWORD* total, DWORD_PTR* resume) {
            return call(wideServer.OrNull(), wideGroup.Text.c_str(), level, raw, PreferredLength,
                        read, total, resume);
        },
        convert);
}

} // namespace

TNetAnswer<TNetUser> UserEnum(std::uint32_t resumeHandle) {
    // Level 3 adds the account's flags to level 2's logon figures; a system that answers
    // level 0 only (Wine) still gives the names. The level is found on a first page.
    static DWORD level = 3;
    if (level == 3) {
        auto answer = UserPage<USER_INFO_3>(3, resumeHandle, [](const USER_INFO_3& info) {
            TNetUser user{Text(info.usri3_name),
                          Text(info.usri3_comment),
                          Text(info.usri3_full_name),
                          info.usri3_last_logon,
                          info.usri3_last_logoff,
                          info.usri3_num_logons,
                          true};
            user.AuditKnown = true;
            user.Flags = info.usri3_flags;
            user.PasswordExpired = info.usri3_password_expired != 0;
            user.PasswordAge = info.usri3_password_age;
            user.AccountExpires = info.usri3_acct_expires;
            user.Privilege = info.usri3_priv;
            user.UserId = info.usri3_user_id;
            user.PrimaryGroupId = info.usri3_primary_group_id;
            user.HomeDirectory = Text(info.usri3_home_dir);
            return user;
        });
        if (answer.Status != ERROR_INVALID_LEVEL || resumeHandle != 0)
            return answer;
        level = 2;
    }
    if (level == 2) {
        auto answer = UserPage<USER_INFO_2>(2, resumeHandle, [](const USER_INFO_2& info) {
            TNetUser user{Text(info.usri2_name),
                          Text(info.usri2_comment),
                          Text(info.usri2_full_name),
                          info.usri2_last_logon,
                          info.usri2_last_logoff,
                          info.usri2_num_logons,
                          true};
            user.HomeDirectory = Text(info.usri2_home_dir);
            return user;
        });
        if (answer.Status != ERROR_INVALID_LEVEL || resumeHandle != 0)
            return answer;
        level = 0;
    }
    return UserPage<USER_INFO_0>(0, resumeHandle, [](const USER_INFO_0& info) {
        TNetUser user;
        user.Name = Text(info.usri0_name);
        return user;
    });
}

TNetAnswer<TNetGroup> LocalGroupEnum(std::uint32_t resumeHandle) {
    return GroupPage<TNetLocalGroupEnum, LOCALGROUP_INFO_1>(
        "NetLocalGroupEnum", resumeHandle, [](const LOCALGROUP_INFO_1& info) {
            return TNetGroup{Text(info.lgrpi1_name), Text(info.lgrpi1_comment)};
        });
}

TNetAnswer<TNetGroup> GroupEnum(std::uint32_t resumeHandle) {
    return GroupPage<TNetGroupEnum, GROUP_INFO_1>(
        "NetGroupEnum", resumeHandle, [](const GROUP_INFO_1& info) {
            return TNetGroup{Text(info.grpi1_name), Text(info.grpi1_comment)};
        });
}

TNetAnswer<std::string> UserGetLocalGroups(const std::string& server, const std::string& user,
                                           bool indirect) {
    const DWORD flags = indirect ? LG_INCLUDE_INDIRECT : 0;
    return UserMemberships<TNetUserGetLocalGroups, LOCALGROUP_USERS_INFO_0>(
        "NetUserGetLocalGroups", server, user,
        [flags](TNetUserGetLocalGroups call, LPCWSTR wideServer, LPCWSTR wideUser, BYTE** raw,
                DWORD* read, DWORD* total) {
            return call(wideServer, wideUser, 0, flags, raw, MAX_PREFERRED_LENGTH, read, total);
        },
        [](const LOCALGROUP_USERS_INFO_0& info) { return Text(info.lgrui0_name); });
}

TNetAnswer<std::string> UserGetGroups(const std::string& server, const std::string& user) {
    return UserMemberships<TNetUserGetGroups, GROUP_USERS_INFO_0>(
        "NetUserGetGroups", server, user,
        [](TNetUserGetGroups call, LPCWSTR wideServer, LPCWSTR wideUser, BYTE** raw, DWORD* read,
           DWORD* total) {
            return call(wideServer, wideUser, 0, raw, MAX_PREFERRED_LENGTH, read, total);
        },
        [](const GROUP_USERS_INFO_0& info) { return Text(info.grui0_name); });
}

TNetAnswer<std::string> LocalGroupGetMembers(const std::string& server, const std::string& group,
                                             std::uint32_t resumeHandle) {
    return GroupMembers<TNetLocalGroupGetMembers, LOCALGROUP_MEMBERS_INFO_3>(
        "NetLocalGroupGetMembers", server, group, 3, resumeHandle,
        [](const LOCALGROUP_MEMBERS_INFO_3& info) { return Text(info.lgrmi3_domainandname); });
}

TNetAnswer<std::string> GroupGetUsers(const std::string& server, const std::string& group,
                                      std::uint32_t resumeHandle) {
    return GroupMembers<TNetGroupGetUsers, GROUP_USERS_INFO_0>(
        "NetGroupGetUsers", server, group, 0, resumeHandle,
        [](const GROUP_USERS_INFO_0& info) { return Text(info.grui0_name); });
}

TNetLookup LookupName(const std::string& system, const std::string& name) {
    TNetLookup result;
    const TWide wideSystem(system);
    const TWide wideName(name);
    // Asked first for the sizes, then with buffers of those sizes; a name that another
    // thread renames meanwhile may need a second round, never more.
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    std::vector<BYTE> sid;
    std::wstring domain;
    SID_NAME_USE use = SidTypeUnknown;
    for (int round = 0; round < 3; ++round) {
        sid.resize(sidSize);
        domain.resize(domainSize);
        const DWORD sidBuffer = sidSize;
        const DWORD domainBuffer = domainSize;
        if (::LookupAccountNameW(wideSystem.OrNull(), wideName.Text.c_str(),
                                 sid.empty() ? nullptr : sid.data(), &sidSize,
                                 domain.empty() ? nullptr : domain.data(), &domainSize, &use)) {
            result.Ok = true;
            result.NameUse = static_cast<std::uint32_t>(use);
            result.Sid.assign(sid.begin(), sid.begin() + ::GetLengthSid(sid.data()));
            result.Domain = WideToUtf8(domain.c_str());
            return result;
        }
        result.Error = ::GetLastError();
        result.NameUse = static_cast<std::uint32_t>(use);
        if (result.Error != ERROR_INSUFFICIENT_BUFFER ||
            (sidSize <= sidBuffer && domainSize <= domainBuffer))
            return result;
    }
    return result;
}

std::string LookupSidName(const std::vector<std::uint8_t>& sid) {
    if (sid.empty())
        return {};
    std::vector<BYTE> copy(sid.begin(), sid.end());
    if (!::IsValidSid(copy.data()))
        return {};
    // Asked with room for any name an account can have; a longer answer is none.
    std::wstring name(256, L'\0');
    std::wstring domain(256, L'\0');
    DWORD nameSize = static_cast<DWORD>(name.size());
    DWORD domainSize = static_cast<DWORD>(domain.size());
    SID_NAME_USE use = SidTypeUnknown;
    if (!::LookupAccountSidW(nullptr, copy.data(), name.data(), &nameSize, domain.data(),
                             &domainSize, &use))
        return {};
    return WideToUtf8(name.c_str());
}

} // namespace quendry::win
