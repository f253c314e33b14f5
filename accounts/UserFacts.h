#pragma once
// What the account table shows of a user besides its name and SID: the one payload that
// travels from the sources that know the facts to the row. A new fact is a member here,
// filled by the sources that know it and shown by its column (AccountColumns.cpp).

#include "accounts/Finding.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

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
    // The password is kept past the policy's age (UF_DONT_EXPIRE_PASSWD, or a directory's
    // DONT_EXPIRE_PASSWORD); known with the status.
    bool PasswordNeverExpires = false;
    enum : std::uint8_t {
        KnownStatus = 1 << 0,
        KnownPasswordLastSet = 1 << 1,
        KnownAccountExpires = 1 << 2,
        KnownPrivileged = 1 << 3,
    };
    bool Has(std::uint8_t part) const { return (Known & part) != 0; }
    bool operator==(const TAccountAudit&) const = default;
};

// What a shadow entry's password field says (AccountAudit.h).
enum class TShadowPassword : std::uint8_t;

// What the findings read besides the figures and the audit, a few bytes per user: each
// part unknown (its Known bit clear) until a source that knows it fills it in.
struct TSecurityFacts {
    enum : std::uint16_t {
        KnownUid = 1 << 0,
        KnownGid = 1 << 1,
        KnownShell = 1 << 2,  // LoginShell
        KnownHome = 1 << 3,   // HomeExists
        KnownShadow = 1 << 4, // ShadowPassword and ShadowMaxDays
        KnownCreated = 1 << 5,
        KnownControl = 1 << 6, // UserAccountControl and the counts of values below it
        KnownRid = 1 << 7,
        KnownPrimaryGroup = 1 << 8,
        KnownAdminCount = 1 << 9,
        KnownFailedLogons = 1 << 10, // FailedLogons and LastFailedLogon
    };
    std::uint16_t Known = 0;
    bool Has(std::uint16_t part) const { return (Known & part) != 0; }

    // Unix numbers (NSS); a directory's RID is Rid.
    std::uint32_t Uid = 0;
    std::uint32_t Gid = 0;
    bool LoginShell = false; // a shell that is not nologin or false (an empty one is sh)
    bool HomeExists = false;
    // The shadow entry's password field as classified and its maximum age in days (-1
    // when empty).
    TShadowPassword ShadowPassword{};
    std::int32_t ShadowMaxDays = -1;
    std::int64_t Created = 0; // seconds since 1970 (UTC)
    // The directory's: userAccountControl, the last part of the SID, primaryGroupID and
    // adminCount as read, and how many values the risky attributes hold.
    std::uint32_t UserAccountControl = 0;
    std::uint32_t Rid = 0;
    std::uint32_t PrimaryGroupId = 0;
    std::int32_t AdminCount = 0;
    std::uint32_t ServicePrincipalNames = 0;
    std::uint32_t AllowedToDelegateTo = 0;
    std::uint32_t SidHistory = 0;
    // Failed logons since the last successful one (btmp), or the highest badPwdCount over
    // the DCs that answered; the newest failure's time (0 = none known).
    std::uint32_t FailedLogons = 0;
    std::int64_t LastFailedLogon = 0;

    void SetUid(std::uint32_t uid) { Uid = uid, Known |= KnownUid; }
    void SetGid(std::uint32_t gid) { Gid = gid, Known |= KnownGid; }
    void SetShadow(TShadowPassword password, std::int32_t maxDays) {
        ShadowPassword = password, ShadowMaxDays = maxDays, Known |= KnownShadow;
    }
    void SetFailedLogons(std::uint32_t count, std::int64_t newest) {
        FailedLogons = count, LastFailedLogon = newest, Known |= KnownFailedLogons;
    }
    bool operator==(const TSecurityFacts&) const = default;
};

// A user's facts that are no text: figures, times and flags, copied whole.
struct TUserFigures {
    // Largest first, so that a store of many users wastes no room between them.
    // Seconds since 1970 (UTC) end to end: only a cell turns them into a local date.
    std::int64_t LastLogon = 0;  // 0 = never; may be out of range
    std::int64_t LastLogoff = 0; // of the newest counted session; 0 = none or still open
    std::int64_t Created = 0;
    std::uint32_t NumLogons = 0;
    // The number the system knows the account by (a uid or uidNumber).
    std::uint32_t Id = 0;
    // Which of the facts other than the logon figures and the audit the source could give
    // (Known* bits); a fact it could not leaves its cell empty and its JSON key out.
    std::uint16_t Known = KnownFullName | KnownComment;
    enum : std::uint16_t {
        KnownFullName = 1 << 0,
        KnownComment = 1 << 1,
        KnownId = 1 << 2,
        KnownPrimaryGroup = 1 << 3,
        KnownHomeDirectory = 1 << 4,
        KnownShell = 1 << 5,
        KnownCreated = 1 << 6,
    };
    // False when the records that would say could not be read: the cells stay empty.
    bool LastLogonKnown = true;
    bool NumLogonsKnown = true; // also says whether LastLogoff is known
    bool Has(std::uint16_t fact) const { return (Known & fact) != 0; }
    TAccountAudit Audit;
    TSecurityFacts Security;
    bool operator==(const TUserFigures&) const = default;
};

// A user's facts, described once for the record store, whose texts are views into its
// blocks (TRecordFacts), and for the row, which owns its texts (TUserFacts). A new figure
// is a field of TUserFigures; a new text is a field here and a name in Texts(), which
// copying between the two goes by.
template <typename Text> struct TUserFactsOf : TUserFigures {
    Text FullName;
    Text Comment;
    Text PrimaryGroup; // its name
    Text HomeDirectory;
    Text Shell;

    auto Texts() { return std::tie(FullName, Comment, PrimaryGroup, HomeDirectory, Shell); }
    auto Texts() const { return std::tie(FullName, Comment, PrimaryGroup, HomeDirectory, Shell); }

    // Every fact of other, texts assigned into this one's, which keep their room.
    template <typename OtherText> void Assign(const TUserFactsOf<OtherText>& other) {
        static_cast<TUserFigures&>(*this) = other;
        std::apply(
            [&](auto&... to) {
                std::apply([&](const auto&... from) { (AssignText(to, from), ...); },
                           other.Texts());
            },
            Texts());
    }

  private:
    template <typename From> static void AssignText(std::string& to, const From& from) {
        to.assign(from);
    }
    template <typename To, typename From> static void AssignText(To& to, const From& from) {
        to = from;
    }
};

// The row's facts, and what the rules of the findings found in them, most severe first
// (accounts/table/Findings.h); the store keeps no findings. FindingsChecked is false where
// the service asks no rules (none found is then not known).
struct TUserFacts : TUserFactsOf<std::string> {
    std::vector<TFinding> Findings;
    bool FindingsChecked = false;
};

// What a group's row shows of it besides its name, comment and members; unknown until
// its source sets it.
struct TGroupFacts {
    std::int64_t Created = 0; // seconds since 1970 (UTC)
    std::uint32_t Id = 0;     // a gid, gidNumber or RID
    std::uint8_t Known = 0;   // Known* bits
    enum : std::uint8_t {
        KnownId = 1 << 0,
        KnownCreated = 1 << 1,
        KnownAdminCount = 1 << 2,
        KnownProtected = 1 << 3,
    };
    bool Has(std::uint8_t fact) const { return (Known & fact) != 0; }
    // A directory group's adminCount as read, held to 0..255: the rules ask only whether
    // it is 1.
    std::uint8_t AdminCount = 0;
    // The directory protects the group's permissions: it is an administrative or
    // otherwise protected group by its SID, or a member of one, directly or nested.
    bool Protected = false;
    bool operator==(const TGroupFacts&) const = default;
};

// A group row's facts, and what the rules of the findings found in them (see TUserFacts);
// the store keeps no findings.
struct TGroupRowFacts : TGroupFacts {
    std::vector<TFinding> Findings;
    bool FindingsChecked = false;
};

} // namespace quendry
