#pragma once
// Whether an account can log on and who holds rights over it (TAccountAudit): the words
// the Status and Privileged cells and the JSON show, and the rules that read a Unix shadow
// entry and a directory's account flags into it. Pure: the readers live elsewhere.

#include "accounts/UserFacts.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {

// "Disabled", "Locked out", ... for each status bit in cell order.
std::string_view StatusCaption(int bit);
// "disabled", "lockedOut", ... the same in the JSON's lower camel case.
std::string_view StatusJsonWord(int bit);
// "uid 0", "sudo", ..., "Domain Admins", ..., "adminCount".
std::string_view PrivilegeName(int bit);

// The Status cell: the captions that apply, comma separated, or "Enabled"; empty unknown.
std::string StatusText(const TAccountAudit& audit);
// The Privileged cell: the names that apply, comma separated; empty when none or unknown.
std::string PrivilegedText(const TAccountAudit& audit);

// What a shadow entry's password field says about password logon.
enum class TShadowPassword : std::uint8_t {
    Hash,   // a hash a password can match
    Locked, // "!" followed by a hash: passwd -l
    None,   // "*", "!", "!!", "!*" or any other field no password can match
    Empty,  // no password needed
};
TShadowPassword ClassifyShadowPassword(std::string_view field);

// One shadow entry as the rules need it; days since 1970, -1 where the field is empty.
struct TShadowFacts {
    TShadowPassword Password = TShadowPassword::None;
    long LastChange = -1; // sp_lstchg
    long MaxDays = -1;    // sp_max
    long Expire = -1;     // sp_expire
};

// The name of the shell is nologin or false.
bool IsNoLogonShell(std::string_view shell);

// Status, password last set and expiry from a shadow entry at now (seconds since 1970).
TAccountAudit ShadowAudit(const TShadowFacts& entry, bool noLogonShell, std::int64_t now);

// The directory's attributes of a user as read; none where absent or not a number.
struct TDirectoryAuditFields {
    std::optional<std::int64_t> UserAccountControl;
    std::optional<std::int64_t> ComputedAccountControl; // msDS-User-Account-Control-Computed
    std::optional<std::int64_t> PwdLastSet;             // FILETIME
    std::optional<std::int64_t> AccountExpires;         // FILETIME
    std::optional<std::int64_t> AdminCount;
    std::optional<std::int64_t> LockoutTime; // FILETIME
};

// Seconds since 1970 of a FILETIME (100 ns since 1601); none when outside what a date
// can show (before 1601 or past the year 9999).
std::optional<std::int64_t> FileTimeSeconds(std::int64_t fileTime);

// Status, password last set and expiry of a directory user at now (seconds since 1970).
// lockoutDuration is the domain's (a negative FILETIME interval; 0 = until an
// administrator unlocks), used only where the server did not compute the lockout.
TAccountAudit DirectoryAudit(const TDirectoryAuditFields& fields, std::int64_t now,
                             std::optional<std::int64_t> lockoutDuration);

// A Windows user's fields as netapi32 answers them at level 3 (USER_INFO_3).
struct TNetUserAuditFields {
    std::uint32_t Flags = 0;          // usri3_flags, UF_* bits
    bool PasswordExpired = false;     // usri3_password_expired
    std::uint32_t PasswordAge = 0;    // usri3_password_age, seconds
    std::uint32_t AccountExpires = 0; // usri3_acct_expires, seconds since 1970
    std::uint32_t Privilege = 0;      // usri3_priv, USER_PRIV_*
};

// Status, password last set and expiry of a Windows user at now (seconds since 1970),
// and Administrators when its privilege level is the administrator's.
TAccountAudit NetUserAudit(const TNetUserAuditFields& fields, std::int64_t now);

} // namespace quendry
