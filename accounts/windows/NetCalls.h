#pragma once
// The network-management and account-lookup calls of Windows, taking and giving UTF-8.
// Holds none of the core's names that the Windows headers define as macros, so that its
// Windows file can include those headers; the account service sits on top of it.

#include <cstdint>
#include <string>
#include <vector>

namespace quendry::win {

// ERROR_PROC_NOT_FOUND: the bound library lacks the entry point (or none is bound).
inline constexpr std::uint32_t NoEntryPoint = 127;

template <typename Entry> struct TNetAnswer {
    std::uint32_t Status = 0;
    std::vector<Entry> Entries;
    std::uint32_t ResumeHandle = 0;
};

struct TNetUser {
    std::string Name;
    std::string Comment;
    std::string FullName;
    std::uint32_t LastLogon = 0;  // seconds since 1970, 0: never
    std::uint32_t LastLogoff = 0; // seconds since 1970, 0: unknown
    std::uint32_t NumLogons = 0;
    bool FiguresKnown = false; // false: the system answered names only
    // Level 3 only: the account's flags, times and privilege level.
    bool AuditKnown = false;
    std::uint32_t Flags = 0; // UF_* bits
    bool PasswordExpired = false;
    std::uint32_t PasswordAge = 0;    // seconds
    std::uint32_t AccountExpires = 0; // seconds since 1970, TIMEQ_FOREVER: never
    std::uint32_t Privilege = 0;      // USER_PRIV_*
    std::uint32_t UserId = 0;         // the RID
    std::uint32_t PrimaryGroupId = 0; // the primary group's RID
    std::string HomeDirectory = {};   // known with the figures
};

struct TNetGroup {
    std::string Name;
    std::string Comment;
};

struct TNetLookup {
    bool Ok = false;
    std::uint32_t Error = 0;
    std::vector<std::uint8_t> Sid;
    std::uint32_t NameUse = 0;
    std::string Domain;
};

// The enumerations of this computer, from a resume handle (0: the first page).
TNetAnswer<TNetUser> UserEnum(std::uint32_t resumeHandle);
TNetAnswer<TNetGroup> LocalGroupEnum(std::uint32_t resumeHandle);
TNetAnswer<TNetGroup> GroupEnum(std::uint32_t resumeHandle);

// Memberships on the server (empty: this computer), all in one answer; the local groups
// with indirect also those held through a global group (LG_INCLUDE_INDIRECT).
TNetAnswer<std::string> UserGetLocalGroups(const std::string& server, const std::string& user,
                                           bool indirect = false);
TNetAnswer<std::string> UserGetGroups(const std::string& server, const std::string& user);

// Members from a resume handle: local groups' as "DOMAIN\name", global groups' as names.
TNetAnswer<std::string> LocalGroupGetMembers(const std::string& server, const std::string& group,
                                             std::uint32_t resumeHandle);
TNetAnswer<std::string> GroupGetUsers(const std::string& server, const std::string& group,
                                      std::uint32_t resumeHandle);

// LookupAccountNameW on the system (empty: this computer).
TNetLookup LookupName(const std::string& system, const std::string& name);
// LookupAccountSidW on this computer: the account's name (without its domain), or empty
// when the SID maps to none.
std::string LookupSidName(const std::vector<std::uint8_t>& sid);

} // namespace quendry::win
