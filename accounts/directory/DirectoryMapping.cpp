#include "accounts/directory/DirectoryMapping.h"

#include "accounts/AccountService.h"
#include "accounts/directory/LdapEntry.h"
#include "support/AsciiCase.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>

namespace quendry {

namespace {

// Takes the text only as a whole: "12x", an empty text or a number too large for Int gives the
// fallback.
template <typename Int> Int ParseInt(std::string_view text, Int fallback = 0) {
    Int value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

std::string_view First(const TLdapValues* values) {
    return values && !values->empty() ? std::string_view(values->front()) : std::string_view();
}

// An attribute's one decimal number; none when absent, empty, not a number or out of range.
std::optional<std::int64_t> Number(const TLdapValues* values) {
    const std::string_view text = First(values);
    std::int64_t value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

TSid SidFrom(std::string_view bytes) {
    // One buffer per thread: a reading makes a SID for every account.
    thread_local std::vector<std::uint8_t> buffer;
    buffer.assign(bytes.begin(), bytes.end());
    TSid sid;
    TSid::FromBytes(buffer, sid);
    return sid;
}

// Readers of the attribute tables.
void ReadName(const TLdapValues* v, TDirectoryFields& f) {
    f.Name = First(v);
}
void ReadFullName(const TLdapValues* v, TDirectoryFields& f) {
    f.FullName = First(v);
}
void ReadComment(const TLdapValues* v, TDirectoryFields& f) {
    f.Comment = First(v);
}
void ReadSid(const TLdapValues* v, TDirectoryFields& f) {
    f.Sid = SidFrom(First(v));
}
// lastLogon is kept by each DC on its own, lastLogonTimestamp replicated late: the later.
void ReadLogonTime(const TLdapValues* v, TDirectoryFields& f) {
    f.LastLogon = std::max(f.LastLogon, FileTimeTextToUnix(First(v)));
}
void ReadLogonCount(const TLdapValues* v, TDirectoryFields& f) {
    f.NumLogons = ParseInt<std::uint32_t>(First(v));
}
void ReadPrimaryGroup(const TLdapValues* v, TDirectoryFields& f) {
    f.PrimaryGroupRid = ParseInt<std::uint32_t>(First(v));
    if (const auto rid = Number(v); rid && *rid >= 0 && *rid <= UINT32_MAX) {
        f.Security.PrimaryGroupId = static_cast<std::uint32_t>(*rid);
        f.Security.Known |= TSecurityFacts::KnownPrimaryGroup;
    }
}
// Both are signed 32-bit values in the directory; their bits are what counts.
void ReadAccountControl(const TLdapValues* v, TDirectoryFields& f) {
    f.UserAccountControl = static_cast<std::uint32_t>(ParseInt<std::int64_t>(First(v)));
    f.Audit.UserAccountControl = Number(v);
    if (f.Audit.UserAccountControl) {
        f.Security.UserAccountControl = static_cast<std::uint32_t>(*f.Audit.UserAccountControl);
        f.Security.Known |= TSecurityFacts::KnownControl;
    }
}
// How many values an attribute holds: an absent one holds none.
std::uint32_t ValueCount(const TLdapValues* v) {
    return v ? static_cast<std::uint32_t>(std::min<std::size_t>(v->size(), UINT32_MAX)) : 0;
}
void ReadServicePrincipalNames(const TLdapValues* v, TDirectoryFields& f) {
    f.Security.ServicePrincipalNames = ValueCount(v);
}
void ReadAllowedToDelegateTo(const TLdapValues* v, TDirectoryFields& f) {
    f.Security.AllowedToDelegateTo = ValueCount(v);
}
void ReadSidHistory(const TLdapValues* v, TDirectoryFields& f) {
    f.Security.SidHistory = ValueCount(v);
}
// The Created column's and the findings' creation time.
void ReadWhenCreated(const TLdapValues* v, TDirectoryFields& f) {
    f.Created = GeneralizedTimeSeconds(First(v));
    if (const auto seconds = f.Created) {
        f.Security.Created = *seconds;
        f.Security.Known |= TSecurityFacts::KnownCreated;
    }
}
// badPwdCount and badPasswordTime are each DC's own, like lastLogon.
void ReadBadPasswordCount(const TLdapValues* v, TDirectoryFields& f) {
    if (const auto count = Number(v); count && *count >= 0) {
        f.Security.FailedLogons =
            static_cast<std::uint32_t>(std::min<std::int64_t>(*count, UINT32_MAX));
        f.Security.Known |= TSecurityFacts::KnownFailedLogons;
    }
}
void ReadBadPasswordTime(const TLdapValues* v, TDirectoryFields& f) {
    if (const auto time = Number(v))
        if (const auto seconds = FileTimeSeconds(*time); seconds && *time > 0)
            f.Security.LastFailedLogon = *seconds;
}
void ReadComputedControl(const TLdapValues* v, TDirectoryFields& f) {
    f.Audit.ComputedAccountControl = Number(v);
}
void ReadPwdLastSet(const TLdapValues* v, TDirectoryFields& f) {
    f.Audit.PwdLastSet = Number(v);
}
void ReadAccountExpires(const TLdapValues* v, TDirectoryFields& f) {
    f.Audit.AccountExpires = Number(v);
}
void ReadAdminCount(const TLdapValues* v, TDirectoryFields& f) {
    f.Audit.AdminCount = Number(v);
    // No adminCount is none; one that is no number says nothing.
    if (!v || f.Audit.AdminCount) {
        f.Security.AdminCount = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(f.Audit.AdminCount.value_or(0), INT32_MIN, INT32_MAX));
        f.Security.Known |= TSecurityFacts::KnownAdminCount;
    }
}
void ReadLockoutTime(const TLdapValues* v, TDirectoryFields& f) {
    f.Audit.LockoutTime = Number(v);
}
void ReadUnixId(const TLdapValues* v, TDirectoryFields& f) {
    const std::optional<std::int64_t> id = Number(v);
    if (id && *id >= 0 && *id <= std::numeric_limits<std::uint32_t>::max())
        f.UnixId = static_cast<std::uint32_t>(*id);
}
void ReadShell(const TLdapValues* v, TDirectoryFields& f) {
    if (v)
        f.Shell = First(v);
}
void ReadUnixHome(const TLdapValues* v, TDirectoryFields& f) {
    if (v)
        f.UnixHome = First(v);
}
void ReadWindowsHome(const TLdapValues* v, TDirectoryFields& f) {
    if (v)
        f.WindowsHome = First(v);
}
void ReadGroupType(const TLdapValues* v, TDirectoryFields& f) {
    f.GroupType = static_cast<std::uint32_t>(ParseInt<std::int64_t>(First(v)));
    f.HasGroupType = v != nullptr;
}
// The lookup takes the leading digits of a groupType, as it always has.
void ReadGroupTypeLeading(const TLdapValues* v, TDirectoryFields& f) {
    const std::string_view text = First(v);
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    f.GroupType = static_cast<std::uint32_t>(value);
    f.HasGroupType = v != nullptr;
}

constexpr TAttributeField kUserFields[] = {
    {"sAMAccountName", ReadName},
    {"displayName", ReadFullName},
    {"description", ReadComment},
    {"objectSid", ReadSid},
    {"lastLogon", ReadLogonTime},
    {"lastLogonTimestamp", ReadLogonTime},
    {"logonCount", ReadLogonCount},
    {"primaryGroupID", ReadPrimaryGroup},
    {"userAccountControl", ReadAccountControl},
    {"msDS-User-Account-Control-Computed", ReadComputedControl},
    {"pwdLastSet", ReadPwdLastSet},
    {"accountExpires", ReadAccountExpires},
    {"adminCount", ReadAdminCount},
    {"lockoutTime", ReadLockoutTime},
    {"servicePrincipalName", ReadServicePrincipalNames},
    {"msDS-AllowedToDelegateTo", ReadAllowedToDelegateTo},
    {"sIDHistory", ReadSidHistory},
    {"whenCreated", ReadWhenCreated},
    {"badPwdCount", ReadBadPasswordCount},
    {"badPasswordTime", ReadBadPasswordTime},
    {"uidNumber", ReadUnixId},
    {"loginShell", ReadShell},
    {"unixHomeDirectory", ReadUnixHome},
    {"homeDirectory", ReadWindowsHome},
};
constexpr TAttributeField kComputerFields[] = {
    {"sAMAccountName", ReadName},
    {"objectSid", ReadSid},
    {"primaryGroupID", ReadPrimaryGroup},
    {"description", ReadComment},
};
constexpr TAttributeField kGroupFields[] = {
    {"sAMAccountName", ReadName},   {"description", ReadComment}, {"objectSid", ReadSid},
    {"groupType", ReadGroupType},   {"gidNumber", ReadUnixId},    {"whenCreated", ReadWhenCreated},
    {"adminCount", ReadAdminCount},
};
// objectClass has no reader: it is requested, and ReadFields skips it.
constexpr TAttributeField kLookupFields[] = {
    {"objectSid", ReadSid},
    {"objectClass", nullptr},
    {"groupType", ReadGroupTypeLeading},
};

bool IsBuiltinSid(const TSid& sid) {
    // True for S-1-5-32 and whatever lies below it. The count is checked before the first
    // subauthority is read.
    return sid.IsValid() && GetSidIdentifierAuthority(sid).Value[5] == 5 &&
           GetSidSubAuthorityCount(sid) >= 1 && GetSidSubAuthority(sid, 0) == 32;
}

// Names of the well-known principals that appear as foreign security principals.
struct TWellKnown {
    const char* sid;
    const char* text;
};
// Matched against the whole SID text, so "S-1-5-1" does not match "S-1-5-11". Everyone has no
// domain, hence the bare backslash.
constexpr TWellKnown kWellKnown[] = {
    {"S-1-1-0", "\\Everyone"},
    {"S-1-5-2", "NT AUTHORITY\\NETWORK"},
    {"S-1-5-3", "NT AUTHORITY\\BATCH"},
    {"S-1-5-4", "NT AUTHORITY\\INTERACTIVE"},
    {"S-1-5-6", "NT AUTHORITY\\SERVICE"},
    {"S-1-5-7", "NT AUTHORITY\\ANONYMOUS LOGON"},
    {"S-1-5-9", "NT AUTHORITY\\ENTERPRISE DOMAIN CONTROLLERS"},
    {"S-1-5-11", "NT AUTHORITY\\Authenticated Users"},
    {"S-1-5-14", "NT AUTHORITY\\REMOTE INTERACTIVE LOGON"},
    {"S-1-5-15", "NT AUTHORITY\\This Organization"},
    {"S-1-5-18", "NT AUTHORITY\\SYSTEM"},
    {"S-1-5-19", "NT AUTHORITY\\LOCAL SERVICE"},
    {"S-1-5-20", "NT AUTHORITY\\NETWORK SERVICE"},
};

// The value of a DN's first RDN with its escapes undone: "CN=a\,b,OU=x" -> "a,b".
std::string FirstRdnValue(const std::string& dn) {
    // Text without "=" is no DN and is returned unchanged.
    const std::size_t eq = dn.find('=');
    if (eq == std::string::npos)
        return dn;
    std::string value;
    for (std::size_t i = eq + 1; i < dn.size(); ++i) {
        const char c = dn[i];
        // An unescaped comma ends the RDN, and a plus sign starts another attribute of the same
        // RDN; escaped ones are handled below and do not get here.
        if (c == ',' || c == '+')
            break;
        if (c == '\\' && i + 1 < dn.size()) {
            const char next = dn[i + 1];
            // Two hex digits after a backslash stand for one byte: "a\2Cb" gives "a,b", and a
            // UTF-8 letter written as "\C3\A9" comes back as its two bytes. Any other escaped
            // character stands for itself.
            if (std::isxdigit(static_cast<unsigned char>(next)) && i + 2 < dn.size() &&
                std::isxdigit(static_cast<unsigned char>(dn[i + 2]))) {
                value += static_cast<char>(std::stoi(dn.substr(i + 1, 2), nullptr, 16));
                // With the loop's own step this passes the backslash and both digits.
                i += 2;
            } else {
                value += next;
                ++i;
            }
            continue;
        }
        value += c;
    }
    return value;
}

} // namespace

// The table is chosen together with the filter, so pass the same search to RequestedAttributes and
// ReadFields; otherwise fields are read that were never asked for.
const TDirectorySearch kUserSearch{"(&(objectCategory=person)(objectClass=user))", kUserFields};
const TDirectorySearch kComputerSearch{"(objectCategory=computer)", kComputerFields};
const TDirectorySearch kGroupSearch{"(objectClass=group)", kGroupFields};
// Has no filter of its own, so a caller must supply one instead of using this null.
const TDirectorySearch kLookupSearch{nullptr, kLookupFields};

std::uint32_t FileTimeTextToUnix(std::string_view text) {
    const std::int64_t fileTime = ParseInt<std::int64_t>(text);
    constexpr std::int64_t ticksPerSecond = 10000000;
    constexpr std::int64_t epochDifference = 11644473600; // 1601-01-01 to 1970-01-01
    // 133485408000000000 ticks are 13348540800 seconds since 1601, less 11644473600 gives
    // 1704067200.
    const std::int64_t seconds = fileTime / ticksPerSecond - epochDifference;
    // 0 means no logon. Text that is no number, zero, and times up to the start of 1970 all end
    // here, so a negative difference never reaches the unsigned cast.
    if (fileTime <= 0 || seconds <= 0)
        return 0;
    // Later times stop at the largest 32-bit value instead of wrapping to an early one.
    return static_cast<std::uint32_t>(
        std::min<std::int64_t>(seconds, std::numeric_limits<std::uint32_t>::max()));
}

std::optional<std::int64_t> GeneralizedTimeSeconds(std::string_view text) {
    // YYYYMMDDHHMMSS, an optional fraction, then Z: the form Active Directory writes.
    if (text.size() < 15 || text.back() != 'Z')
        return std::nullopt;
    const std::string_view fraction = text.substr(14, text.size() - 15);
    if (!fraction.empty() && (fraction.size() < 2 || (fraction[0] != '.' && fraction[0] != ',') ||
                              !std::all_of(fraction.begin() + 1, fraction.end(),
                                           [](char c) { return c >= '0' && c <= '9'; })))
        return std::nullopt;
    const auto field = [&](std::size_t at, std::size_t size) -> int {
        int value = 0;
        for (std::size_t i = at; i < at + size; ++i) {
            if (text[i] < '0' || text[i] > '9')
                return -1;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    const int year = field(0, 4), month = field(4, 2), day = field(6, 2);
    const int hour = field(8, 2), minute = field(10, 2), second = field(12, 2);
    constexpr int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > days[month - 1] ||
        (month == 2 && day == 29 && !leap) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60)
        return std::nullopt;
    // Days from 1970-01-01 to the civil date (Howard Hinnant's days_from_civil).
    const int y = year - (month <= 2 ? 1 : 0);
    const int era = y / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t daysSince1970 = std::int64_t{era} * 146097 + doe - 719468;
    return daysSince1970 * 86400 + hour * 3600 + minute * 60 + second;
}

std::vector<std::string> RequestedAttributes(const TDirectorySearch& search) {
    std::vector<std::string> names;
    names.reserve(search.Fields.size() + 1); // room for the group search's member range
    for (const TAttributeField& field : search.Fields)
        names.emplace_back(field.Attribute);
    return names;
}

TDirectoryFields ReadFields(const TDirectorySearch& search, const TLdapEntryView& entry) {
    TDirectoryFields fields;
    // The entry's attributes are matched to the table in one pass, the first of a name
    // kept as Find keeps it; then each field reads in the table's order.
    std::array<const TLdapValues*, 32> found{};
    const std::span<const TAttributeField> table = search.Fields;
    if (table.size() > found.size()) {
        for (const TAttributeField& field : table)
            if (field.Read)
                field.Read(entry.Find(field.Attribute), fields);
        return fields;
    }
    for (const TLdapAttributeView& attribute : entry.Attributes)
        for (std::size_t i = 0; i < table.size(); ++i)
            if (!found[i] && attribute.Name.size() == table[i].Attribute.size() &&
                EqualNoCase(attribute.Name, table[i].Attribute))
                found[i] = &attribute.Values;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].Read)
            table[i].Read(found[i], fields);
    return fields;
}

TSid EntrySid(const TLdapEntryView& entry) {
    return SidFrom(entry.First("objectSid"));
}

TDirectoryKind UserKind(const TDirectoryFields& fields) {
    return (fields.UserAccountControl & kUfNormalAccount) ? TDirectoryKind::User
                                                          : TDirectoryKind::Other;
}

TGroupClass ClassifyGroup(const TDirectoryFields& fields) {
    const std::uint32_t type = fields.GroupType;
    // Either sign is enough: a SID under S-1-5-32 or the type bit.
    const bool builtin = IsBuiltinSid(fields.Sid) || (type & kGroupBuiltinLocal);
    // Tested before the global and universal bits, so a built-in group is local whatever other
    // bits it has. Universal groups are then counted as global ones.
    if (builtin || (type & kGroupDomainLocal))
        return {TDirectoryKind::LocalGroup, builtin};
    if (type & (kGroupGlobal | kGroupUniversal))
        return {TDirectoryKind::GlobalGroup, false};
    return {TDirectoryKind::Other, false};
}

std::uint32_t NameUseOf(TDirectoryKind kind) {
    switch (kind) {
    case TDirectoryKind::LocalGroup:
        return SidTypeAlias;
    case TDirectoryKind::GlobalGroup:
        return SidTypeGroup;
    case TDirectoryKind::User:
    case TDirectoryKind::Other:
        // No default label, so a compiler can warn when a new kind is added without a choice here.
        // Users and Other share the result below.
        break;
    }
    return SidTypeUser;
}

std::uint32_t LookupNameUse(const TDirectoryFields& fields) {
    // Only groups carry a groupType, so its absence, not a value of 0, marks an account.
    if (!fields.HasGroupType)
        return SidTypeUser;
    return (fields.GroupType & (kGroupDomainLocal | kGroupBuiltinLocal)) ? SidTypeAlias
                                                                         : SidTypeGroup;
}

// Gives the last part of a SID directly below the domain: S-1-5-21-1-2-3-1105 in S-1-5-21-1-2-3
// gives 1105. 0 means it is not in that domain or one SID is invalid.
std::uint32_t RidIn(const TSid& sid, const TSid& domain) {
    const std::vector<std::uint8_t>& a = sid.Bytes();
    const std::vector<std::uint8_t>& d = domain.Bytes();
    // Validity and length come first, so the comparison stays inside both byte lists. It starts at
    // byte 2 because byte 1 holds the subauthority count, which differs by one between the two.
    if (!sid.IsValid() || !domain.IsValid() ||
        GetSidSubAuthorityCount(sid) != GetSidSubAuthorityCount(domain) + 1 ||
        !std::equal(d.begin() + 2, d.end(), a.begin() + 2))
        return 0;
    return GetSidSubAuthority(sid, GetSidSubAuthorityCount(sid) - 1u);
}

// "CN=S-1-5-11,CN=x" gives "NT AUTHORITY\Authenticated Users", an unlisted SID stays as it is, and
// "CN=ops,OU=x" in domain EX gives "EX\ops". That name is the RDN's value, which may differ from
// the account name.
std::string ForeignMemberText(const std::string& dn, const std::string& domainName) {
    const std::string rdn = FirstRdnValue(dn);
    // Foreign security principals are named by their SID.
    if (rdn.rfind("S-1-", 0) == 0) {
        for (const TWellKnown& known : kWellKnown)
            if (rdn == known.sid)
                return known.text;
        return rdn;
    }
    return domainName + "\\" + rdn;
}

std::uint16_t GroupPrivilege(const TSid& group, const TSid& domain) {
    // BUILTIN: S-1-5-32-<rid>.
    if (IsBuiltinSid(group) && GetSidSubAuthorityCount(group) == 2) {
        switch (GetSidSubAuthority(group, 1)) {
        case 544:
            return PrivilegeAdministrators;
        case 548:
            return PrivilegeAccountOperators;
        case 549:
            return PrivilegeServerOperators;
        case 550:
            return PrivilegePrintOperators;
        case 551:
            return PrivilegeBackupOperators;
        default:
            return 0;
        }
    }
    // The domain's own; Schema and Enterprise Admins exist in the forest's root domain.
    switch (RidIn(group, domain)) {
    case 512:
        return PrivilegeDomainAdmins;
    case 518:
        return PrivilegeSchemaAdmins;
    case 519:
        return PrivilegeEnterpriseAdmins;
    default:
        return 0;
    }
}

bool ProtectedGroup(const TSid& group, const TSid& domain) {
    if (GroupPrivilege(group, domain) != 0)
        return true;
    // Replicator, then Domain Controllers, Read-only Domain Controllers, Key Admins and
    // Enterprise Key Admins.
    if (IsBuiltinSid(group) && GetSidSubAuthorityCount(group) == 2)
        return GetSidSubAuthority(group, 1) == 552;
    switch (RidIn(group, domain)) {
    case 516:
    case 521:
    case 526:
    case 527:
        return true;
    default:
        return false;
    }
}

} // namespace quendry
