#pragma once
// What the account table shows of a user besides its name and SID: the one payload that
// travels from the sources that know the facts to the row. A new fact is a member here,
// filled by the sources that know it and shown by its column (AccountColumns.cpp).

#include <cstdint>
#include <string>

namespace quendry {

// Bits of TAccountAudit::Status, in the order the Status cell names them.
enum TAccountStatus : std::uint8_t {
    StatusDisabled = 1 << 0,
    StatusLockedOut = 1 << 1,
    StatusAccountExpired = 1 << 2,
    StatusPasswordExpired = 1 << 3,
    StatusPasswordNotRequired = 1 << 4,
    StatusNoPassword = 1 << 5,
    StatusNoLogonShell = 1 << 6,
};
inline constexpr int AccountStatusCount = 7;

// Bits of TAccountAudit::Privileged, in the order the Privileged cell names them
// (PrivilegeName): what gives an account administrative rights.
enum TPrivilege : std::uint16_t {
    PrivilegeUid0 = 1 << 0,
    PrivilegeSudo = 1 << 1,
    PrivilegeWheel = 1 << 2,
    PrivilegeAdmin = 1 << 3,
    PrivilegeRoot = 1 << 4,
    PrivilegeAdministrators = 1 << 5,
    PrivilegeDomainAdmins = 1 << 6,
    PrivilegeEnterpriseAdmins = 1 << 7,
    PrivilegeSchemaAdmins = 1 << 8,
    PrivilegeAccountOperators = 1 << 9,
    PrivilegeBackupOperators = 1 << 10,
    PrivilegeServerOperators = 1 << 11,
    PrivilegePrintOperators = 1 << 12,
    PrivilegeAdminCount = 1 << 13,
};
inline constexpr int PrivilegeCount = 14;

// Whether an account can log on and who holds rights: a few bytes per user. Each part is
// unknown until its source could read it (the cells stay empty, the JSON key is left out).
struct TAccountAudit {
    static constexpr std::int64_t Never = INT64_MAX;
    std::int64_t PasswordLastSet = 0;    // seconds since 1970 (UTC); 0 = never set
    std::int64_t AccountExpires = Never; // seconds since 1970 (UTC)
    std::uint16_t Privileged = 0;        // TPrivilege bits
    std::uint8_t Status = 0;             // TAccountStatus bits; none = enabled
    std::uint8_t Known = 0;              // Known* bits
    enum : std::uint8_t {
        KnownStatus = 1 << 0,
        KnownPasswordLastSet = 1 << 1,
        KnownAccountExpires = 1 << 2,
        KnownPrivileged = 1 << 3,
    };
    bool Has(std::uint8_t part) const { return (Known & part) != 0; }
};

struct TUserFacts {
    std::string FullName;
    std::string Comment;
    // Seconds since 1970 (UTC) end to end: only a cell turns them into a local date.
    std::int64_t LastLogon = 0;  // 0 = never; may be out of range
    std::int64_t LastLogoff = 0; // of the newest counted session; 0 = none or still open
    std::uint32_t NumLogons = 0;
    // False when the records that would say could not be read: the cells stay empty.
    bool LastLogonKnown = true;
    bool NumLogonsKnown = true; // also says whether LastLogoff is known
    TAccountAudit Audit;
};

} // namespace quendry
