#pragma once
// How Active Directory's objects become the account table's records: the bits of its
// attributes, the well-known principals, which group is which kind, and one table of
// attributes per search that names what to ask for and says how each value is read.
// Nothing here talks to a server.

#include "accounts/AccountAudit.h"
#include "accounts/RecordStore.h"
#include "accounts/Sid.h"
#include "accounts/directory/LdapEntry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {

class TLdapEntryView;

// User: a normal user account; LocalGroup: a built-in or domain-local group;
// GlobalGroup: a global or universal group; Other: computers, other accounts, named in
// memberships only.
using TDirectoryKind = TRecordKind;

// userAccountControl and groupType bits.
inline constexpr std::uint32_t kUfNormalAccount = 0x200;
inline constexpr std::uint32_t kGroupBuiltinLocal = 0x1;
inline constexpr std::uint32_t kGroupGlobal = 0x2;
inline constexpr std::uint32_t kGroupDomainLocal = 0x4;
inline constexpr std::uint32_t kGroupUniversal = 0x8;

// The Domain column of the built-in groups.
inline constexpr std::string_view kBuiltinDomain = "BUILTIN";

// A Windows file time (100 ns since 1601) as seconds since 1970; 0 for times before
// 1970 or unreadable texts, UINT32_MAX past 2106.
std::uint32_t FileTimeTextToUnix(std::string_view text);

// Seconds since 1970 of an LDAP GeneralizedTime in UTC ("20240309120000.0Z"); none for
// any other text.
std::optional<std::int64_t> GeneralizedTimeSeconds(std::string_view text);

// The values a search reads from one entry, before they become an account. The texts
// view the entry's and live as long as it does.
struct TDirectoryFields {
    std::string_view Name; // sAMAccountName
    std::string_view FullName;
    std::string_view Comment;
    TSid Sid; // invalid when the entry has none or a malformed one
    // The later of lastLogon and lastLogonTimestamp.
    std::uint32_t LastLogon = 0;
    std::uint32_t NumLogons = 0;
    std::uint32_t PrimaryGroupRid = 0;
    std::uint32_t UserAccountControl = 0;
    std::uint32_t GroupType = 0;
    bool HasGroupType = false; // the entry names a groupType at all
    // A user's status, password and expiry attributes (none where absent or no number),
    // and adminCount.
    TDirectoryAuditFields Audit;
    // What the findings read of a user (all but the RID, which needs the domain's SID).
    TSecurityFacts Security;
    // RFC 2307's uidNumber or gidNumber, loginShell and unixHomeDirectory, Windows's
    // homeDirectory and whenCreated; none where absent or unreadable.
    std::optional<std::uint32_t> UnixId;
    std::optional<std::string_view> Shell;
    std::optional<std::string_view> UnixHome;
    std::optional<std::string_view> WindowsHome;
    std::optional<std::int64_t> Created;
};

// One attribute of a search: asked for by name; its values (nullptr when the entry
// lacks it) go to Read, if any.
struct TAttributeField {
    std::string_view Attribute;
    void (*Read)(const TLdapValues* values, TDirectoryFields& fields);
};

struct TDirectorySearch {
    const char* Filter; // nullptr: made per call (the lookup by name)
    std::span<const TAttributeField> Fields;
};

// The searches of a reading: users, computers, groups (the member values come through
// the ranged read and are not in the table), and the lookup of one name.
extern const TDirectorySearch kUserSearch;
extern const TDirectorySearch kComputerSearch;
extern const TDirectorySearch kGroupSearch;
extern const TDirectorySearch kLookupSearch;

// The attribute names a search asks for, in the table's order.
std::vector<std::string> RequestedAttributes(const TDirectorySearch& search);
// Reads an entry through the search's table: each field gets the values of the entry's
// first attribute of its name, matched without regard to case.
TDirectoryFields ReadFields(const TDirectorySearch& search, const TLdapEntryView& entry);

// An entry's objectSid; invalid when it has none or a malformed one.
TSid EntrySid(const TLdapEntryView& entry);

// An entry of the user search is a row when it is a normal account.
TDirectoryKind UserKind(const TDirectoryFields& fields);

struct TGroupClass {
    TDirectoryKind Kind;
    bool Builtin; // its domain is BUILTIN
};
// Built-in and domain-local groups are local groups, global and universal ones global
// groups; a group of neither type (an application group) is no row.
TGroupClass ClassifyGroup(const TDirectoryFields& fields);

// The SID name use a lookup reports for an account of that kind.
std::uint32_t NameUseOf(TDirectoryKind kind);
// The SID name use of an entry the lookup search found: a group by its type, else a user.
std::uint32_t LookupNameUse(const TDirectoryFields& fields);

// The RID of a SID of the given domain, or 0.
std::uint32_t RidIn(const TSid& sid, const TSid& domain);

// The privilege a group's membership gives (TPrivilege), by its well-known SID or its RID
// in the domain, never by name: names are translated on localised servers. 0 for others.
std::uint16_t GroupPrivilege(const TSid& group, const TSid& domain);

// Whether the directory protects a group's permissions and gives it adminCount by right:
// the administrative groups of GroupPrivilege, Replicator, Domain Controllers, Read-only
// Domain Controllers, Key Admins and Enterprise Key Admins, by SID or RID.
bool ProtectedGroup(const TSid& group, const TSid& domain);

// How a group names a member the reading does not hold: a well-known principal by its
// name ("NT AUTHORITY\Authenticated Users"), another foreign principal by its SID, any
// other by the value of its DN's first RDN in the domain ("DOMAIN\Ghost, Jr").
std::string ForeignMemberText(const std::string& dn, const std::string& domainName);

} // namespace quendry
