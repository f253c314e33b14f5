/* A netapi32.dll of the tests' own, loaded in place of the system's: it answers from a
   fixed script, in pages with ERROR_MORE_DATA and resume handles, with a name longer than
   the services take, a group without members and calls that fail. */

#include <windows.h>

#include <lm.h>

#include <stdlib.h>
#include <string.h>

/* Puts the function in the DLL's export table, where a program looking for the system's function
   finds it by name. */
#define EXPORT __declspec(dllexport)

/* Every buffer is one allocation, released by NetApiBufferFree. */
static void* Allocate(size_t size) {
    /* Zeroed memory means that a structure member left unset reads as NULL or 0. */
    return HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
}

/* NULL is accepted because the calls below set the buffer to NULL when they fail or have no
   entries, and a caller may free it regardless. */
EXPORT NET_API_STATUS WINAPI NetApiBufferFree(LPVOID buffer) {
    if (buffer != NULL)
        HeapFree(GetProcessHeap(), 0, buffer);
    return NERR_Success;
}

EXPORT NET_API_STATUS WINAPI NetWkstaGetInfo(LMSTR server, DWORD level, LPBYTE* buffer) {
    (void)server;
    (void)level;
    *buffer = NULL;
    /* The caller gets no workstation data at all and has to manage without it. */
    return ERROR_ACCESS_DENIED;
}

static WCHAR LongName[301];
static WCHAR CountedName[64][16];

/* QUENDRY_SCRIPTED_USERS=N lists N users in all, the five of the script first; below 5 or
   unset, the five. */
static DWORD UserCount(void) {
    const char* text = getenv("QUENDRY_SCRIPTED_USERS");
    const long count = text ? strtol(text, NULL, 10) : 0;
    return count > 5 && count <= 1000000 ? (DWORD)count : 5;
}

/* QUENDRY_SCRIPTED_LEVEL2=1: a system that knows no level 3, as older ones. */
static BOOL Level3(void) {
    const char* text = getenv("QUENDRY_SCRIPTED_LEVEL2");
    return !(text && text[0] == '1');
}

static const WCHAR* UserName(DWORD i, DWORD slot) {
    static const WCHAR* const names[] = {L"ann", L"bob", NULL, L"zo\x00EB", L"eve"};
    if (i == 2) {
        for (int k = 0; k < 300; ++k)
            LongName[k] = L'x';
        LongName[300] = 0;
        return LongName;
    }
    if (i < 5)
        return names[i];
    /* One buffer per entry of a page: the page holds the pointers until it is freed. */
    wsprintfW(CountedName[slot % 64], L"user%06lu", (unsigned long)i);
    return CountedName[slot % 64];
}

/* Level 3's flags, times and privilege levels, one case a user. */
static void Level3Facts(DWORD n, USER_INFO_3* user) {
    user->usri3_acct_expires = TIMEQ_FOREVER;
    user->usri3_priv = USER_PRIV_USER;
    user->usri3_flags = UF_SCRIPT | UF_NORMAL_ACCOUNT;
    user->usri3_user_id = 1000 + n;
    user->usri3_primary_group_id = 513;
    switch (n) {
    case 0: /* enabled, password set three days before now */
        user->usri3_password_age = 3 * 86400;
        break;
    case 1: /* disabled; a guest */
        user->usri3_flags |= UF_ACCOUNTDISABLE;
        user->usri3_priv = USER_PRIV_GUEST;
        break;
    case 2: /* locked out */
        user->usri3_flags |= UF_LOCKOUT;
        break;
    case 3: /* expired 2024-01-01, must change a password it need not have, kept forever */
        user->usri3_flags |= UF_PASSWD_NOTREQD | UF_DONT_EXPIRE_PASSWD;
        user->usri3_password_expired = 1;
        user->usri3_acct_expires = 1704067200u;
        break;
    case 4: /* an administrator by privilege level */
        user->usri3_priv = USER_PRIV_ADMIN;
        break;
    default:
        break;
    }
}

/* The users, two a page: resume handles 0, 2, 4, ...; at level 3 or 2. */
EXPORT NET_API_STATUS WINAPI NetUserEnum(LPCWSTR server, DWORD level, DWORD filter, LPBYTE* buffer,
                                         DWORD preferred, LPDWORD read, LPDWORD total,
                                         PDWORD resume) {
    (void)server;
    (void)filter;
    (void)preferred;
    const DWORD users = UserCount();
    *buffer = NULL;
    *read = 0;
    *total = users;
    if (level != 2 && !(level == 3 && Level3()))
        return ERROR_INVALID_LEVEL;
    const DWORD first = resume ? *resume : 0;
    if (first >= users)
        return ERROR_INVALID_PARAMETER;
    /* The script's five two a page; the counted ones 64 a page. */
    const DWORD page = first < 5 ? 2 : 64;
    const DWORD count = first + page <= users ? page : users - first;
    const size_t size = level == 3 ? sizeof(USER_INFO_3) : sizeof(USER_INFO_2);
    BYTE* entries = Allocate(count * size);
    for (DWORD i = 0; i < count; ++i) {
        const DWORD n = first + i;
        /* USER_INFO_3 begins as USER_INFO_2 does. */
        USER_INFO_2* user = (USER_INFO_2*)(entries + i * size);
        user->usri2_name = (LPWSTR)UserName(n, i);
        user->usri2_comment = n == 0 ? L"first; with a semicolon" : L"";
        user->usri2_full_name = n == 0 ? L"Ann \x00C5ngstr\x00F6m" : L"";
        user->usri2_last_logon = n == 0 ? 1709985600u : 0u; /* 2024-03-09 12:00 UTC */
        user->usri2_num_logons = n == 0 ? 7u : 0u;
        user->usri2_home_dir = n == 0 ? L"\\\\files\\home\\ann" : NULL;
        if (level == 3)
            Level3Facts(n, (USER_INFO_3*)user);
    }
    *buffer = entries;
    *read = count;
    if (first + count < users) {
        *resume = first + count;
        return ERROR_MORE_DATA;
    }
    *resume = 0;
    return NERR_Success;
}

/* Staff, Empty, Broken, Administrators; one a page. */
EXPORT NET_API_STATUS WINAPI NetLocalGroupEnum(LPCWSTR server, DWORD level, LPBYTE* buffer,
                                               DWORD preferred, LPDWORD read, LPDWORD total,
                                               PDWORD_PTR resume) {
    static const WCHAR* const names[] = {L"Staff", L"Empty", L"Broken", L"Administrators"};
    (void)server;
    (void)preferred;
    *buffer = NULL;
    *read = 0;
    *total = 4;
    if (level != 1)
        return ERROR_INVALID_LEVEL;
    const DWORD_PTR at = *resume;
    if (at > 3)
        return ERROR_INVALID_PARAMETER;
    LOCALGROUP_INFO_1* group = Allocate(sizeof *group);
    group->lgrpi1_name = (LPWSTR)names[at];
    group->lgrpi1_comment = at == 0 ? L"The staff" : L"";
    *buffer = (LPBYTE)group;
    *read = 1;
    *resume = at == 3 ? 0 : at + 1;
    return at == 3 ? NERR_Success : ERROR_MORE_DATA;
}

/* The single group fits in one answer, so the resume handle is neither read nor changed. */
EXPORT NET_API_STATUS WINAPI NetGroupEnum(LPCWSTR server, DWORD level, LPBYTE* buffer,
                                          DWORD preferred, LPDWORD read, LPDWORD total,
                                          PDWORD_PTR resume) {
    (void)server;
    (void)preferred;
    (void)resume;
    *buffer = NULL;
    *read = 0;
    *total = 1;
    if (level != 1)
        return ERROR_INVALID_LEVEL;
    GROUP_INFO_1* group = Allocate(sizeof *group);
    group->grpi1_name = L"None";
    group->grpi1_comment = L"Ordinary users";
    *buffer = (LPBYTE)group;
    *read = 1;
    return NERR_Success;
}

/* Staff's members come two pages; Empty has none; Broken fails. */
EXPORT NET_API_STATUS WINAPI NetLocalGroupGetMembers(LPCWSTR server, LPCWSTR group, DWORD level,
                                                     LPBYTE* buffer, DWORD preferred, LPDWORD read,
                                                     LPDWORD total, PDWORD_PTR resume) {
    (void)server;
    (void)preferred;
    *buffer = NULL;
    *read = 0;
    *total = 0;
    if (level != 3)
        return ERROR_INVALID_LEVEL;
    if (wcscmp(group, L"Broken") == 0)
        return ERROR_ACCESS_DENIED;
    if (wcscmp(group, L"Empty") == 0)
        return NERR_Success;
    LOCALGROUP_MEMBERS_INFO_3* members = Allocate(2 * sizeof *members);
    if (wcscmp(group, L"Administrators") == 0) {
        members[0].lgrmi3_domainandname = L"SCRIPTED\\ann";
        *read = *total = 1;
        *buffer = (LPBYTE)members;
        return NERR_Success;
    }
    if (wcscmp(group, L"Staff") != 0) {
        NetApiBufferFree(members);
        return NERR_GroupNotFound;
    }
    *total = 3;
    if (*resume == 0) {
        members[0].lgrmi3_domainandname = L"SCRIPTED\\ann";
        members[1].lgrmi3_domainandname = L"SCRIPTED\\bob";
        *read = 2;
        *resume = 2;
        *buffer = (LPBYTE)members;
        return ERROR_MORE_DATA;
    }
    members[0].lgrmi3_domainandname = L"SCRIPTED\\zo\x00EB";
    *read = 1;
    *resume = 0;
    *buffer = (LPBYTE)members;
    return NERR_Success;
}

EXPORT NET_API_STATUS WINAPI NetGroupGetUsers(LPCWSTR server, LPCWSTR group, DWORD level,
                                              LPBYTE* buffer, DWORD preferred, LPDWORD read,
                                              LPDWORD total, PDWORD_PTR resume) {
    (void)server;
    (void)preferred;
    (void)resume;
    *buffer = NULL;
    *read = 0;
    *total = 0;
    /* A wrong level is reported like an unknown group here, unlike in the other calls. The member
       name set below has no domain prefix, whereas local group members carry one. */
    if (level != 0 || wcscmp(group, L"None") != 0)
        return NERR_GroupNotFound;
    GROUP_USERS_INFO_0* users = Allocate(sizeof *users);
    users->grui0_name = L"eve";
    *buffer = (LPBYTE)users;
    *read = *total = 1;
    return NERR_Success;
}

/* ann is in Staff and Administrators; bob in Backup Operators only through a global group
   (asked with LG_INCLUDE_INDIRECT); eve's query fails; a name over 255 units arrives empty
   and is refused. */
EXPORT NET_API_STATUS WINAPI NetUserGetLocalGroups(LPCWSTR server, LPCWSTR user, DWORD level,
                                                   DWORD flags, LPBYTE* buffer, DWORD preferred,
                                                   LPDWORD read, LPDWORD total) {
    (void)server;
    (void)preferred;
    *buffer = NULL;
    *read = *total = 0;
    if (level != 0)
        return ERROR_INVALID_LEVEL;
    if (wcslen(user) == 0 || wcslen(user) > 255)
        return ERROR_INVALID_PARAMETER;
    if (wcscmp(user, L"eve") == 0)
        return ERROR_ACCESS_DENIED;
    LOCALGROUP_USERS_INFO_0* groups = Allocate(2 * sizeof *groups);
    if (wcscmp(user, L"ann") == 0) {
        groups[0].lgrui0_name = L"Staff";
        groups[1].lgrui0_name = L"Administrators";
        *read = *total = 2;
    } else if (wcscmp(user, L"bob") == 0 && (flags & LG_INCLUDE_INDIRECT)) {
        groups[0].lgrui0_name = L"Backup Operators";
        *read = *total = 1;
    }
    *buffer = (LPBYTE)groups;
    return NERR_Success;
}

EXPORT NET_API_STATUS WINAPI NetUserGetGroups(LPCWSTR server, LPCWSTR user, DWORD level,
                                              LPBYTE* buffer, DWORD preferred, LPDWORD read,
                                              LPDWORD total) {
    (void)server;
    (void)preferred;
    *buffer = NULL;
    *read = *total = 0;
    if (level != 0 || wcslen(user) == 0)
        return ERROR_INVALID_PARAMETER;
    /* eve is refused by NetUserGetLocalGroups but answered here, so a failure of one query says
       nothing about the other. The answer agrees with NetGroupGetUsers, which lists eve in None. */
    if (wcscmp(user, L"eve") != 0)
        return NERR_Success;
    GROUP_USERS_INFO_0* groups = Allocate(sizeof *groups);
    groups->grui0_name = L"None";
    *buffer = (LPBYTE)groups;
    *read = *total = 1;
    return NERR_Success;
}
