#include "accounts/AccountAudit.h"

#include <array>
#include <limits>

namespace quendry {

namespace {

// Entry i is the word for status bit i, here and in StatusWords, so both must follow the order of
// the bits. A table left short still compiles, with empty words at its end.
constexpr std::array<std::string_view, AccountStatusCount> StatusCaptions{
    "Disabled",    "Locked out",    "Account expired", "Password expired", "Password not required",
    "No password", "No logon shell"};
constexpr std::array<std::string_view, AccountStatusCount> StatusWords{
    "disabled",   "lockedOut",   "accountExpired", "passwordExpired", "passwordNotRequired",
    "noPassword", "noLogonShell"};
constexpr std::array<std::string_view, PrivilegeCount> PrivilegeNames{"uid 0",
                                                                      "sudo",
                                                                      "wheel",
                                                                      "admin",
                                                                      "root",
                                                                      "Administrators",
                                                                      "Domain Admins",
                                                                      "Enterprise Admins",
                                                                      "Schema Admins",
                                                                      "Account Operators",
                                                                      "Backup Operators",
                                                                      "Server Operators",
                                                                      "Print Operators",
                                                                      "adminCount"};

constexpr std::int64_t SecondsPerDay = 86400;
// 31 December 9999, the last day a date cell can show.
constexpr long LastShownDay = 2932896;

bool IsCryptCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '/';
}

// A field crypt(3) can produce: a "$id$..." hash, traditional DES (13 characters) or BSDI
// extended DES ("_" and 19 characters). Anything else matches no password.
bool IsHash(std::string_view field) {
    // Only the shape is checked: "$6$salt$..." passes because a second "$" follows the first.
    if (field.size() >= 3 && field[0] == '$')
        return field.find('$', 1) != std::string_view::npos;
    const auto allCrypt = [](std::string_view s) {
        for (const char c : s)
            if (!IsCryptCharacter(c))
                return false;
        return true;
    };
    if (field.size() == 13)
        return allCrypt(field);
    if (field.size() == 20 && field[0] == '_')
        return allCrypt(field.substr(1));
    return false;
}

template <std::size_t N>
std::string JoinBits(unsigned bits, const std::array<std::string_view, N>& names) {
    // Words come in table order: status bits 0 and 2 (value 5) give "Disabled, Account expired".
    // Bits from N up are ignored, and no bits give an empty text.
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        if ((bits & (1u << i)) == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += names[i];
    }
    return text;
}

} // namespace

// bit is a position, not a mask, and is not checked: it must lie from 0 to AccountStatusCount - 1.
std::string_view StatusCaption(int bit) {
    return StatusCaptions[static_cast<std::size_t>(bit)];
}

std::string_view StatusJsonWord(int bit) {
    return StatusWords[static_cast<std::size_t>(bit)];
}

std::string_view PrivilegeName(int bit) {
    return PrivilegeNames[static_cast<std::size_t>(bit)];
}

std::string StatusText(const TAccountAudit& audit) {
    if (!audit.Has(TAccountAudit::KnownStatus))
        return {};
    // JoinBits would give an empty text here, which is kept for an unknown status.
    if (audit.Status == 0)
        return "Enabled";
    return JoinBits(audit.Status, StatusCaptions);
}

std::string PrivilegedText(const TAccountAudit& audit) {
    if (!audit.Has(TAccountAudit::KnownPrivileged))
        return {};
    return JoinBits(audit.Privileged, PrivilegeNames);
}

TShadowPassword ClassifyShadowPassword(std::string_view field) {
    if (field.empty())
        return TShadowPassword::Empty;
    if (field[0] != '!')
        return IsHash(field) ? TShadowPassword::Hash : TShadowPassword::None;
    // passwd -l puts one "!" before the hash; a second lock adds another.
    const std::size_t hash = field.find_first_not_of('!');
    // Any number of "!" is skipped: "!!$6$salt$..." is Locked, while "!!" leaves nothing and "!*"
    // leaves "*", so both are None.
    if (hash != std::string_view::npos && IsHash(field.substr(hash)))
        return TShadowPassword::Locked;
    return TShadowPassword::None;
}

bool IsNoLogonShell(std::string_view shell) {
    const std::size_t slash = shell.rfind('/');
    // "/usr/sbin/nologin" gives "nologin"; without a slash the whole text is the name.
    const std::string_view name = slash == std::string_view::npos ? shell : shell.substr(slash + 1);
    return name == "nologin" || name == "false";
}

TAccountAudit ShadowAudit(const TShadowFacts& entry, bool noLogonShell, std::int64_t now) {
    TAccountAudit audit;
    // These three facts are marked known whatever the fields hold. Privileges are not decided
    // here, so their Known bit stays clear.
    audit.Known = TAccountAudit::KnownStatus | TAccountAudit::KnownPasswordLastSet |
                  TAccountAudit::KnownAccountExpires;
    switch (entry.Password) {
    case TShadowPassword::Hash:
        break;
    case TShadowPassword::Locked:
        audit.Status |= StatusLockedOut;
        break;
    case TShadowPassword::None:
        audit.Status |= StatusNoPassword;
        break;
    case TShadowPassword::Empty:
        audit.Status |= StatusPasswordNotRequired;
        break;
    }
    // A day past the last a date can show is as good as never.
    if (entry.Expire >= 0 && entry.Expire <= LastShownDay) {
        // The account counts as expired from the start of that day in UTC: day 19000 gives
        // 1641600000. The upper bound also keeps the product far from overflow.
        audit.AccountExpires = entry.Expire * SecondsPerDay;
        if (audit.AccountExpires <= now)
            audit.Status |= StatusAccountExpired;
    }
    // 0: the password must be changed at the next logon.
    if (entry.LastChange == 0)
        audit.Status |= StatusPasswordExpired;
    if (entry.LastChange > 0 && entry.LastChange <= LastShownDay) {
        // A change on day 19000 with a MaxDays of 90 expires on day 19090, at 1649376000. A
        // MaxDays of -1 sets no age limit.
        audit.PasswordLastSet = entry.LastChange * SecondsPerDay;
        if (entry.MaxDays >= 0 && entry.MaxDays <= LastShownDay &&
            (entry.LastChange + entry.MaxDays) * SecondsPerDay <= now)
            audit.Status |= StatusPasswordExpired;
    }
    if (noLogonShell)
        audit.Status |= StatusNoLogonShell;
    return audit;
}

std::optional<std::int64_t> FileTimeSeconds(std::int64_t fileTime) {
    constexpr std::int64_t TicksPerSecond = 10'000'000;
    constexpr std::int64_t SecondsFrom1601To1970 = 11'644'473'600;
    // 1 January 10000, 00:00 UTC, in seconds since 1970.
    constexpr std::int64_t FirstUnshown = 253'402'300'800;
    if (fileTime < 0)
        return std::nullopt;
    // 116444736000000000 ticks become 11644473600 seconds and, less the offset, 0, the start of
    // 1970. Fractions of a second are dropped.
    const std::int64_t seconds = fileTime / TicksPerSecond - SecondsFrom1601To1970;
    if (seconds >= FirstUnshown)
        return std::nullopt;
    return seconds;
}

TAccountAudit DirectoryAudit(const TDirectoryAuditFields& fields, std::int64_t now,
                             std::optional<std::int64_t> lockoutDuration) {
    constexpr std::int64_t AccountDisable = 0x2;
    constexpr std::int64_t PasswordNotRequired = 0x20;
    constexpr std::int64_t DontExpirePassword = 0x10000;
    constexpr std::int64_t ComputedLockout = 0x10;
    constexpr std::int64_t ComputedPasswordExpired = 0x800000;
    constexpr std::int64_t NeverExpires = std::numeric_limits<std::int64_t>::max();

    TAccountAudit audit;
    if (fields.PwdLastSet) {
        if (*fields.PwdLastSet == 0) {
            audit.Known |= TAccountAudit::KnownPasswordLastSet; // never set, or must change
        } else if (const auto seconds = FileTimeSeconds(*fields.PwdLastSet)) {
            audit.PasswordLastSet = *seconds;
            audit.Known |= TAccountAudit::KnownPasswordLastSet;
        }
    }
    if (fields.AccountExpires) {
        if (*fields.AccountExpires == 0 || *fields.AccountExpires == NeverExpires) {
            audit.Known |= TAccountAudit::KnownAccountExpires;
        } else if (const auto seconds = FileTimeSeconds(*fields.AccountExpires)) {
            audit.AccountExpires = *seconds;
            audit.Known |= TAccountAudit::KnownAccountExpires;
        }
    }
    // Without the account's flags nothing certain can be said of its status.
    if (!fields.UserAccountControl)
        return audit;
    const std::int64_t control = *fields.UserAccountControl;
    audit.Known |= TAccountAudit::KnownStatus;
    audit.PasswordNeverExpires = (control & DontExpirePassword) != 0;
    if (control & AccountDisable)
        audit.Status |= StatusDisabled;
    if (fields.ComputedAccountControl) {
        if (*fields.ComputedAccountControl & ComputedLockout)
            audit.Status |= StatusLockedOut;
    } else if (fields.LockoutTime && *fields.LockoutTime > 0) {
        // A lockout lasts the domain's duration (a negative interval); none, 0 or the
        // smallest value mean until an administrator unlocks the account.
        const std::int64_t duration = lockoutDuration.value_or(0);
        const auto since = FileTimeSeconds(*fields.LockoutTime);
        if (duration == 0 || duration == std::numeric_limits<std::int64_t>::min() || !since ||
            *since - duration / 10'000'000 > now)
            audit.Status |= StatusLockedOut;
    }
    if (audit.Has(TAccountAudit::KnownAccountExpires) &&
        audit.AccountExpires != TAccountAudit::Never && audit.AccountExpires <= now)
        audit.Status |= StatusAccountExpired;
    const bool mustChange =
        fields.PwdLastSet && *fields.PwdLastSet == 0 && (control & DontExpirePassword) == 0;
    if (mustChange || (fields.ComputedAccountControl &&
                       (*fields.ComputedAccountControl & ComputedPasswordExpired)))
        audit.Status |= StatusPasswordExpired;
    if (control & PasswordNotRequired)
        audit.Status |= StatusPasswordNotRequired;
    return audit;
}

TAccountAudit NetUserAudit(const TNetUserAuditFields& fields, std::int64_t now) {
    // The UF_* and USER_PRIV_* values of lmaccess.h; TIMEQ_FOREVER is "never expires".
    constexpr std::uint32_t AccountDisable = 0x2;
    constexpr std::uint32_t PasswordNotRequired = 0x20;
    constexpr std::uint32_t Lockout = 0x10;
    constexpr std::uint32_t DontExpirePassword = 0x10000;
    constexpr std::uint32_t PrivAdmin = 2;
    constexpr std::uint32_t Forever = 0xFFFFFFFF;

    TAccountAudit audit;
    audit.Known = TAccountAudit::KnownStatus | TAccountAudit::KnownAccountExpires;
    if (fields.Flags & AccountDisable)
        audit.Status |= StatusDisabled;
    if (fields.Flags & Lockout)
        audit.Status |= StatusLockedOut;
    if (fields.AccountExpires != Forever) {
        audit.AccountExpires = fields.AccountExpires;
        if (audit.AccountExpires <= now)
            audit.Status |= StatusAccountExpired;
    }
    if (fields.PasswordExpired)
        audit.Status |= StatusPasswordExpired;
    if (fields.Flags & PasswordNotRequired)
        audit.Status |= StatusPasswordNotRequired;
    audit.PasswordNeverExpires = (fields.Flags & DontExpirePassword) != 0;
    // The age counts back from now; one past now (a clock set back) says nothing.
    if (fields.PasswordAge <= now) {
        audit.PasswordLastSet = now - fields.PasswordAge;
        audit.Known |= TAccountAudit::KnownPasswordLastSet;
    }
    if (fields.Privilege == PrivAdmin) {
        audit.Privileged |= PrivilegeAdministrators;
        audit.Known |= TAccountAudit::KnownPrivileged;
    }
    return audit;
}

} // namespace quendry
