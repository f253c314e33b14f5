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

/* 300 characters and a terminator. It is static because the returned entries point to it after the
   call has ended. */
static WCHAR LongName[301];

/* The index is not checked here; NetUserEnum keeps it between 0 and 4. The NULL in the table marks
   the place of the long name, which is built on request. */
static const WCHAR* UserName(DWORD i) {
    static const WCHAR* const names[] = {L"ann", L"bob", NULL, L"zo\x00EB", L"eve"};
    if (i == 2) {
        for (int k = 0; k < 300; ++k)
            LongName[k] = L'x';
        LongName[300] = 0;
        return LongName;
    }
    return names[i];
}

/* Five users, two a page: resume handles 0, 2, 4. */
EXPORT NET_API_STATUS WINAPI NetUserEnum(LPCWSTR server, DWORD level, DWORD filter, LPBYTE* buffer,
                                         DWORD preferred, LPDWORD read, LPDWORD total,
                                         PDWORD resume) {
    (void)server;
    (void)filter;
    (void)preferred;
    *buffer = NULL;
    *read = 0;
    *total = 5;
    /* The level selects the structure the caller expects, and only USER_INFO_2 is filled in here. */
    if (level != 2)
        return ERROR_INVALID_LEVEL;
    const DWORD first = resume ? *resume : 0;
    /* The handle is the index of the next user. Refusing larger values also keeps the unsigned 5 -
       first below from wrapping round. */
    if (first > 4)
        return ERROR_INVALID_PARAMETER;
    /* From 0 and 2 a full page fits; from 4, 4 + 2 = 6 exceeds 5, so the last page holds 5 - 4 = 1
       user. */
    const DWORD count = first + 2 <= 5 ? 2 : 5 - first;
    USER_INFO_2* users = Allocate(count * sizeof *users);
    for (DWORD i = 0; i < count; ++i) {
        const DWORD n = first + i;
        /* The cast only drops const, as the structure demands. The text is static and lies outside
           the buffer, so freeing the buffer releases just the array. */
        users[i].usri2_name = (LPWSTR)UserName(n);
        users[i].usri2_comment = n == 0 ? L"first; with a semicolon" : L"";
        users[i].usri2_full_name = n == 0 ? L"Ann \x00C5ngstr\x00F6m" : L"";
        users[i].usri2_last_logon = n == 0 ? 1709985600u : 0u; /* 2024-03-09 12:00 UTC */
        users[i].usri2_num_logons = n == 0 ? 7u : 0u;
    }
    *buffer = (LPBYTE)users;
    *read = count;
    if (first + count < 5) {
        *resume = first + count;
        /* This status still comes with a valid page: the caller must use and free it, then call
           again with the updated handle. */
        return ERROR_MORE_DATA;
    }
    *resume = 0;
    return NERR_Success;
}

/* Staff, Empty, Broken; one a page. */
EXPORT NET_API_STATUS WINAPI NetLocalGroupEnum(LPCWSTR server, DWORD level, LPBYTE* buffer,
                                               DWORD preferred, LPDWORD read, LPDWORD total,
                                               PDWORD_PTR resume) {
    static const WCHAR* const names[] = {L"Staff", L"Empty", L"Broken"};
    (void)server;
    (void)preferred;
    *buffer = NULL;
    *read = 0;
    *total = 3;
    if (level != 1)
        return ERROR_INVALID_LEVEL;
    /* The handle is the index of the group to return. It goes 0, 1, 2 and then back to 0 together
       with NERR_Success. */
    const DWORD_PTR at = *resume;
    if (at > 2)
        return ERROR_INVALID_PARAMETER;
    LOCALGROUP_INFO_1* group = Allocate(sizeof *group);
    group->lgrpi1_name = (LPWSTR)names[at];
    group->lgrpi1_comment = at == 0 ? L"The staff" : L"";
    *buffer = (LPBYTE)group;
    *read = 1;
    *resume = at == 2 ? 0 : at + 1;
    return at == 2 ? NERR_Success : ERROR_MORE_DATA;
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
    /* NetLocalGroupEnum lists this group without trouble, so the failure appears only when its
       members are asked for. */
    if (wcscmp(group, L"Broken") == 0)
        return ERROR_ACCESS_DENIED;
    /* Success with a NULL buffer and a count of 0: the caller must go by the count before it
       touches the buffer. */
    if (wcscmp(group, L"Empty") == 0)
        return NERR_Success;
    if (wcscmp(group, L"Staff") != 0)
        return NERR_GroupNotFound;
    /* Both pages allocate two slots, but the second fills only one; the count in *read tells the
       caller where to stop. */
    LOCALGROUP_MEMBERS_INFO_3* members = Allocate(2 * sizeof *members);
    *total = 3;
    /* The handle counts the members already delivered. Any value other than 0 gets the last page. */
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

/* ann is in Staff; eve's query fails; a name over 255 units arrives empty and is refused. */
EXPORT NET_API_STATUS WINAPI NetUserGetLocalGroups(LPCWSTR server, LPCWSTR user, DWORD level,
                                                   DWORD flags, LPBYTE* buffer, DWORD preferred,
                                                   LPDWORD read, LPDWORD total) {
    (void)server;
    (void)flags;
    (void)preferred;
    *buffer = NULL;
    *read = *total = 0;
    if (level != 0)
        return ERROR_INVALID_LEVEL;
    if (wcslen(user) == 0 || wcslen(user) > 255)
        return ERROR_INVALID_PARAMETER;
    if (wcscmp(user, L"eve") == 0)
        return ERROR_ACCESS_DENIED;
    /* Everyone else, unknown names included, gets success with no entries rather than an error. */
    if (wcscmp(user, L"ann") != 0)
        return NERR_Success;
    LOCALGROUP_USERS_INFO_0* groups = Allocate(sizeof *groups);
    groups->lgrui0_name = L"Staff";
    *buffer = (LPBYTE)groups;
    *read = *total = 1;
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
