#include "accounts/table/Findings.h"

#include "accounts/AccountAudit.h"
#include "accounts/RecordStore.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace quendry {

namespace {

constexpr std::uint8_t Everywhere = FindingNss | FindingDirectory | FindingWindows;
constexpr std::uint8_t NssAndDirectory = FindingNss | FindingDirectory;
constexpr std::uint8_t UsersAndGroups = FindingUsers | FindingGroups;

} // namespace

// clang-format off
namespace {
constexpr std::array<TFindingRule, FindingRuleCount> RuleTable{{
    {TFindingRuleId::SecondUid0, "secondUid0", TFindingSeverity::High, "Second account with uid 0",
     FindingNss, "uid (NSS)",
     "Every account with uid 0 is root: one besides root is a second way to its rights."},
    {TFindingRuleId::EmptyPassword, "emptyPassword", TFindingSeverity::High, "Empty password",
     FindingNss, "password field of /etc/shadow",
     "An empty password field lets anyone log on as the account without a password."},
    {TFindingRuleId::Kerberoastable, "kerberoastable", TFindingSeverity::High, "Kerberoastable",
     FindingDirectory, "servicePrincipalName, userAccountControl",
     "Any domain user can ask for a service ticket to a user with a service name and guess its "
     "password offline."},
    {TFindingRuleId::AsRepRoastable, "asRepRoastable", TFindingSeverity::High, "AS-REP roastable",
     FindingDirectory, "userAccountControl (DONT_REQ_PREAUTH)",
     "Without Kerberos pre-authentication anyone can get data encrypted with the password and "
     "guess it offline."},
    {TFindingRuleId::UnconstrainedDelegation, "unconstrainedDelegation", TFindingSeverity::High,
     "Unconstrained delegation", FindingDirectory, "userAccountControl (TRUSTED_FOR_DELEGATION)",
     "Services running as the account receive the tickets of every user who connects and may act "
     "as them anywhere."},
    {TFindingRuleId::ReversiblePassword, "reversiblePassword", TFindingSeverity::High,
     "Reversible password", FindingDirectory, "userAccountControl (ENCRYPTED_TEXT_PWD_ALLOWED)",
     "The password is stored so that it can be decrypted: whoever reads the directory's secrets "
     "reads it."},
    {TFindingRuleId::PrivilegedInactive, "privilegedInactive", TFindingSeverity::High,
     "Privileged and inactive", Everywhere,
     "privileged membership, last logon (every logon record or DC), creation or password change",
     "An administrative account nobody uses is an administrator's rights nobody watches."},
    {TFindingRuleId::ProtocolTransition, "protocolTransition", TFindingSeverity::Medium,
     "Protocol transition", FindingDirectory,
     "userAccountControl (TRUSTED_TO_AUTH_FOR_DELEGATION), msDS-AllowedToDelegateTo",
     "The account may obtain tickets as any user, without their password, to the services it "
     "delegates to."},
    {TFindingRuleId::DesOnly, "desOnly", TFindingSeverity::Medium, "DES keys only",
     FindingDirectory, "userAccountControl (USE_DES_KEY_ONLY)",
     "DES keys are broken: tickets for the account can be decrypted."},
    {TFindingRuleId::PasswordNotRequired, "passwordNotRequired", TFindingSeverity::Medium,
     "Password not required", FindingDirectory, "userAccountControl (PASSWD_NOTREQD)",
     "The account may be given an empty password whatever the domain's password policy says."},
    {TFindingRuleId::SidHistory, "sidHistory", TFindingSeverity::Medium, "SID history",
     FindingDirectory, "sIDHistory",
     "Older SIDs carried in the account's tokens give it their rights without any membership "
     "showing."},
    {TFindingRuleId::KrbtgtPasswordAge, "krbtgtPasswordAge", TFindingSeverity::Medium,
     "Old krbtgt password", FindingDirectory, "pwdLastSet of krbtgt (RID 502)",
     "Tickets forged with a stolen krbtgt key stay valid until its password is changed (twice)."},
    {TFindingRuleId::GuestEnabled, "guestEnabled", TFindingSeverity::Medium, "Guest enabled",
     FindingDirectory | FindingWindows, "userAccountControl of Guest (RID 501)",
     "The Guest account lets anyone in without an account of their own."},
    {TFindingRuleId::PrivilegedDisabled, "privilegedDisabled", TFindingSeverity::Medium,
     "Disabled but privileged", Everywhere, "privileged membership, account status",
     "Enabling the account again, or a flaw that ignores the flag, brings back its rights."},
    {TFindingRuleId::DuplicateId, "duplicateId", TFindingSeverity::Medium, "Shared id", FindingNss,
     "a user's uid among the users, a group's gid among the groups (NSS)",
     "Accounts that share a uid or gid share every file and right: their actions cannot be told "
     "apart.", UsersAndGroups},
    {TFindingRuleId::DuplicateName, "duplicateName", TFindingSeverity::Medium, "Duplicate name",
     FindingNss, "a user's name among the users, a group's among the groups (NSS)",
     "Two accounts of one name (a local one and one from a directory) answer as whichever the "
     "system finds first.", UsersAndGroups},
    {TFindingRuleId::SystemAccountShell, "systemAccountShell", TFindingSeverity::Medium,
     "System account with a shell", FindingNss,
     "uid below UID_MIN of /etc/login.defs, shell, password field of /etc/shadow",
     "A system account needs no logon: with a shell and a password it is one more way in."},
    {TFindingRuleId::FailedLogons, "failedLogons", TFindingSeverity::Medium, "Failed logons",
     NssAndDirectory, "/var/log/btmp since the last logon; the highest badPwdCount over the DCs that answered",
     "Repeated failed logons are someone guessing the password, or a stale one somewhere."},
    {TFindingRuleId::Inactive, "inactive", TFindingSeverity::Low, "Inactive", Everywhere,
     "last logon (every logon record or DC), whenCreated or the last password change",
     "An enabled account nobody uses can be used by someone else without anyone noticing."},
    {TFindingRuleId::NeverLoggedOn, "neverLoggedOn", TFindingSeverity::Low, "Never logged on",
     Everywhere, "last logon (every logon record or DC), whenCreated or the last password change",
     "An account made and never used may be a leftover, or waiting for an intruder."},
    {TFindingRuleId::PasswordNeverExpires, "passwordNeverExpires", TFindingSeverity::Low,
     "Password never expires", NssAndDirectory,
     "userAccountControl (DONT_EXPIRE_PASSWORD); maximum age of /etc/shadow",
     "A password that never has to change stays good for whoever learnt it."},
    {TFindingRuleId::OldPassword, "oldPassword", TFindingSeverity::Low, "Old password",
     Everywhere, "pwdLastSet; last change of /etc/shadow",
     "The older a password, the more places it may have leaked from."},
    {TFindingRuleId::UnusualPrimaryGroup, "unusualPrimaryGroup", TFindingSeverity::Low,
     "Unusual primary group", FindingDirectory, "primaryGroupID",
     "A primary group is a membership most tools do not show."},
    {TFindingRuleId::AdminCountOrphan, "adminCountOrphan", TFindingSeverity::Low,
     "adminCount without privilege", FindingDirectory,
     "adminCount; a user's privileged membership (direct, nested or primary); a group's SID and "
     "the groups it is in",
     "The account left the protected groups but keeps their locked-down permissions, a sign of "
     "past rights worth a look. A group is protected, and keeps adminCount by right, when its SID "
     "is that of Administrators, Account, Server, Print or Backup Operators, Replicator, Domain, "
     "Schema or Enterprise Admins, Domain Controllers, Read-only Domain Controllers, Key Admins "
     "or Enterprise Key Admins, or when it is in one of them, directly or nested.",
     UsersAndGroups},
    {TFindingRuleId::MissingHome, "missingHome", TFindingSeverity::Low, "Missing home directory",
     FindingNss, "home directory (NSS), shell",
     "A user who can log on without a home directory starts in /, and whoever creates the folder "
     "owns the user's files."},
}};
} // namespace
// clang-format on

const std::array<TFindingRule, FindingRuleCount> FindingRules = RuleTable;

namespace {

constexpr bool InIdOrder() {
    for (std::size_t i = 0; i < FindingRuleCount; ++i)
        if (static_cast<std::size_t>(RuleTable[i].Id) != i)
            return false;
    return true;
}

constexpr bool SeverityOrdered() {
    for (std::size_t i = 1; i < FindingRuleCount; ++i)
        if (RuleTable[i].Severity < RuleTable[i - 1].Severity)
            return false;
    return true;
}

} // namespace

std::string_view SeverityWord(TFindingSeverity severity) {
    switch (severity) {
    case TFindingSeverity::High:
        return "high";
    case TFindingSeverity::Medium:
        return "medium";
    case TFindingSeverity::Low:
        return "low";
    }
    return {};
}

// ---- census -------------------------------------------------------------------------

TAccountCensus::TAccountCensus(const TRecordStore& store, std::uint8_t accounts) {
    std::vector<std::uint32_t> ids;
    if (accounts & FindingUsers) {
        ids.reserve(store.Users().size());
        for (const std::uint32_t user : store.Users()) {
            if (const std::uint32_t n = store.NameCount(user); n >= 2)
                sharedUserNames_.Add(store.Name(user), n);
            // A user's record is numbered by its uid: its facts need not be unpacked.
            const std::uint32_t uid = store.Id(user);
            ids.push_back(uid);
            if (uid == 0 && store.Name(user) == "root")
                rootUser_ = true;
        }
        sharedUids_ = Shared(std::move(ids));
        ids = {};
    }
    if (accounts & FindingGroups) {
        // Both kinds of group are counted together.
        for (const TRecordKind kind : {TRecordKind::LocalGroup, TRecordKind::GlobalGroup}) {
            const TRecordKind other = kind == TRecordKind::LocalGroup ? TRecordKind::GlobalGroup
                                                                      : TRecordKind::LocalGroup;
            const bool otherKind = !store.Rows(other).empty();
            for (const std::uint32_t group : store.Rows(kind)) {
                ids.push_back(store.Id(group));
                std::uint32_t n = store.NameCount(group);
                if (otherKind)
                    if (const auto found = store.Find(store.Name(group), other))
                        n += store.NameCount(*found);
                if (n >= 2)
                    sharedGroupNames_.Add(store.Name(group), n);
            }
        }
        sharedGids_ = Shared(std::move(ids));
    }
}

TAccountCensus::TSharedIds TAccountCensus::Shared(std::vector<std::uint32_t> ids) {
    TSharedIds shared;
    if (ids.size() < 2)
        return shared;
    // Ids are mostly handed out in a run: where their span is small, one bit a number
    // finds the repeated ones in one pass, and only those are sorted.
    const auto [low, high] = std::minmax_element(ids.begin(), ids.end());
    const std::uint32_t from = *low;
    const std::uint64_t span = std::uint64_t{*high} - from + 1;
    if (span <= std::uint64_t{8} * ids.size()) {
        std::vector<bool> seen(span, false);
        std::size_t again = 0; // the repeats, gathered at the front
        for (const std::uint32_t id : ids) {
            auto bit = seen[id - from];
            if (bit)
                ids[again++] = id;
            else
                bit = true;
        }
        ids.resize(again);
        // Each repeated number once more, for the first time it was given.
        for (std::size_t i = 0; i < again; ++i)
            if (seen[ids[i] - from]) {
                seen[ids[i] - from] = false;
                ids.push_back(ids[i]);
            }
    }
    std::sort(ids.begin(), ids.end());
    for (std::size_t from = 0; from < ids.size();) {
        std::size_t to = from + 1;
        while (to < ids.size() && ids[to] == ids[from])
            ++to;
        if (to - from >= 2)
            shared.emplace_back(ids[from], static_cast<std::uint32_t>(to - from));
        from = to;
    }
    return shared;
}

std::uint32_t TAccountCensus::Sharing(const TSharedIds& shared, std::uint32_t id) {
    if (shared.empty())
        return 0;
    const auto it =
        std::lower_bound(shared.begin(), shared.end(), id,
                         [](const auto& entry, std::uint32_t n) { return entry.first < n; });
    return it != shared.end() && it->first == id ? it->second : 0;
}

std::uint32_t TAccountCensus::UsersSharingUid(std::uint32_t uid) const {
    return Sharing(sharedUids_, uid);
}

std::uint32_t TAccountCensus::GroupsSharingGid(std::uint32_t gid) const {
    return Sharing(sharedGids_, gid);
}

void TAccountCensus::TSharedNames::Add(std::string_view name, std::uint32_t count) {
    const std::uint32_t n = Names.Add(name);
    if (n == TNameIndex::kNone)
        return;
    if (n >= Counts.size())
        Counts.resize(n + 1, 0);
    Counts[n] = count;
}

std::uint32_t TAccountCensus::TSharedNames::Of(std::string_view name) const {
    if (Names.Size() == 0)
        return 0;
    const std::uint32_t n = Names.Find(name);
    return n == TNameIndex::kNone ? 0 : Counts[n];
}

std::uint32_t TAccountCensus::UsersSharingName(std::string_view name) const {
    return sharedUserNames_.Of(name);
}

std::uint32_t TAccountCensus::GroupsSharingName(std::string_view name) const {
    return sharedGroupNames_.Of(name);
}

// ---- the rules ----------------------------------------------------------------------

namespace {

constexpr std::int64_t SecondsPerDay = 86400;
constexpr std::uint32_t RidGuest = 501;
constexpr std::uint32_t RidKrbtgt = 502;
constexpr std::uint32_t RidDomainUsers = 513;
constexpr std::uint32_t RidDomainGuests = 514;
// The Privileged bits that come from membership (not the adminCount flag).
constexpr std::uint16_t MembershipPrivileges = static_cast<std::uint16_t>(~PrivilegeAdminCount);

enum class TAnswer : std::uint8_t { No, Yes, Unsure, Unknown };

// What a rule answered: a few bytes, so that the many rules that find nothing cost next to
// nothing. Text is the detail (Yes and Unsure), a fixed one or one made in the input's
// scratch text, or what was missing (Unknown).
struct TVerdict {
    TAnswer Answer = TAnswer::No;
    std::string_view Text;
};

TVerdict No() {
    return {};
}
// A detail with figures, made only when the rule finds something.
template <typename Input> TVerdict Yes(const Input& in, std::string detail) {
    in.Scratch = std::move(detail);
    return {TAnswer::Yes, in.Scratch};
}
template <typename Input> TVerdict Unsure(const Input& in, std::string detail) {
    in.Scratch = std::move(detail);
    return {TAnswer::Unsure, in.Scratch};
}
// The same detail for every account: no text is made for it.
TVerdict YesFixed(std::string_view detail) {
    return {TAnswer::Yes, detail};
}
TVerdict Unknown(std::string_view why) {
    return {TAnswer::Unknown, why};
}

// The security facts as the rules read them: each unknown one empty, asked as read.
class TSecurityView {
  public:
    explicit TSecurityView(const TSecurityFacts& facts) : f_(facts) {}
    std::optional<std::uint32_t> Uid() const { return Known(TSecurityFacts::KnownUid, f_.Uid); }
    std::optional<bool> LoginShell() const {
        return Known(TSecurityFacts::KnownShell, f_.LoginShell);
    }
    std::optional<bool> HomeExists() const {
        return Known(TSecurityFacts::KnownHome, f_.HomeExists);
    }
    std::optional<TShadowPassword> ShadowPassword() const {
        return Known(TSecurityFacts::KnownShadow, f_.ShadowPassword);
    }
    std::int32_t ShadowMaxDays() const { return f_.ShadowMaxDays; }
    std::optional<std::int64_t> Created() const {
        return Known(TSecurityFacts::KnownCreated, f_.Created);
    }
    std::optional<std::uint32_t> UserAccountControl() const {
        return Known(TSecurityFacts::KnownControl, f_.UserAccountControl);
    }
    std::optional<std::uint32_t> Rid() const { return Known(TSecurityFacts::KnownRid, f_.Rid); }
    std::optional<std::uint32_t> PrimaryGroupId() const {
        return Known(TSecurityFacts::KnownPrimaryGroup, f_.PrimaryGroupId);
    }
    std::optional<std::int32_t> AdminCount() const {
        return Known(TSecurityFacts::KnownAdminCount, f_.AdminCount);
    }
    std::uint32_t ServicePrincipalNames() const { return f_.ServicePrincipalNames; }
    std::uint32_t AllowedToDelegateTo() const { return f_.AllowedToDelegateTo; }
    std::uint32_t SidHistory() const { return f_.SidHistory; }
    std::optional<std::uint32_t> FailedLogons() const {
        return Known(TSecurityFacts::KnownFailedLogons, f_.FailedLogons);
    }

  private:
    template <typename T> std::optional<T> Known(std::uint16_t part, T value) const {
        return f_.Has(part) ? std::optional<T>(value) : std::nullopt;
    }
    const TSecurityFacts& f_;
};

struct TInput {
    std::string_view Name;
    const TUserFacts& Facts;
    const TFindingContext& Context;
    const TAccountCensus* Census;
    std::string& Scratch; // the detail a check makes
    TSecurityView View;
    const TSecurityView& Security() const { return View; }
    const TAccountAudit& Audit() const { return Facts.Audit; }
    bool Directory() const { return Context.Source == FindingDirectory; }
};

std::string Number(std::int64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::int64_t DaysSince(const TFindingContext& context, std::int64_t seconds) {
    return (context.Now - seconds) / SecondsPerDay;
}

std::string_view StatusWhy(const TInput& in) {
    return in.Directory() ? "userAccountControl not read" : "no shadow entry read";
}

// Whether the account can log on at all, as its status says; none when unknown.
std::optional<bool> Enabled(const TInput& in) {
    if (!in.Audit().Has(TAccountAudit::KnownStatus))
        return std::nullopt;
    return (in.Audit().Status & (StatusDisabled | StatusAccountExpired | StatusNoLogonShell)) == 0;
}

// Since when the account exists as far as the rules can tell: its creation in a domain,
// else the last password change; none when unknown or never set.
std::optional<std::int64_t> Since(const TInput& in) {
    if (in.Directory())
        return in.Security().Created();
    if (in.Audit().Has(TAccountAudit::KnownPasswordLastSet) && in.Audit().PasswordLastSet > 0)
        return in.Audit().PasswordLastSet;
    return std::nullopt;
}

std::string_view SinceWhy(const TInput& in) {
    return in.Directory() ? "whenCreated not read" : "no password change date";
}

std::string_view LogonWhy(const TInput& in) {
    return in.Directory() ? "last logon unknown while a DC does not answer"
                          : "logon records not read";
}

std::string SinceText(const TInput& in, std::int64_t since) {
    return (in.Directory() ? "created " : "password set ") + Number(DaysSince(in.Context, since)) +
           " days ago";
}

TVerdict CheckInactive(const TInput& in) {
    const std::optional<bool> enabled = Enabled(in);
    if (enabled && !*enabled)
        return No();
    if (in.Facts.LastLogonKnown && in.Facts.LastLogon == 0)
        return No(); // never logged on: the other rule
    const std::int64_t threshold = in.Context.Now - in.Context.InactiveDays * SecondsPerDay;
    // A logon since the threshold settles it whatever the sources that did not answer say.
    if (in.Facts.LastLogonKnown && in.Facts.LastLogon > threshold)
        return No();
    // A new account, or one whose password was set again, is not stale yet.
    if (const auto since = Since(in); since && *since > threshold)
        return No();
    if (!enabled)
        return Unknown(StatusWhy(in));
    if (!in.Facts.LastLogonKnown)
        return Unknown(LogonWhy(in));
    const std::string days = Number(DaysSince(in.Context, in.Facts.LastLogon));
    if (in.Context.LogonsComplete)
        return Yes(in, "Inactive " + days + " days");
    return Unsure(in, "No logon for " + days + " days " + in.Context.LogonsAnswered);
}

TVerdict CheckNeverLoggedOn(const TInput& in) {
    const std::optional<bool> enabled = Enabled(in);
    if (enabled && !*enabled)
        return No();
    if (in.Facts.LastLogonKnown && in.Facts.LastLogon != 0)
        return No();
    const std::int64_t threshold = in.Context.Now - in.Context.InactiveDays * SecondsPerDay;
    const std::optional<std::int64_t> since = Since(in);
    if (since && *since > threshold)
        return No();
    if (!enabled)
        return Unknown(StatusWhy(in));
    if (!in.Facts.LastLogonKnown)
        return Unknown(LogonWhy(in));
    if (!since)
        return Unknown(SinceWhy(in));
    if (in.Context.LogonsComplete)
        return Yes(in, "Never logged on, " + SinceText(in, *since));
    return Unsure(in, "No logon " + in.Context.LogonsAnswered + ", " + SinceText(in, *since));
}

// A password a logon can use: a hash in the shadow entry, or a directory account.
std::optional<bool> UsablePassword(const TInput& in) {
    if (in.Context.Source == FindingNss) {
        if (!in.Security().ShadowPassword())
            return std::nullopt;
        return *in.Security().ShadowPassword() == TShadowPassword::Hash;
    }
    return true;
}

TVerdict CheckPasswordNeverExpires(const TInput& in) {
    if (in.Directory()) {
        const auto control = in.Security().UserAccountControl();
        if (!control)
            return Unknown(StatusWhy(in));
        if ((*control & UacAccountDisable) || !(*control & UacDontExpirePassword))
            return No();
        return YesFixed("Password never expires");
    }
    const std::optional<bool> usable = UsablePassword(in);
    if (!usable)
        return Unknown("no shadow entry read");
    const std::int32_t max = in.Security().ShadowMaxDays();
    if (!*usable || (max >= 0 && max < 99999))
        return No();
    return YesFixed("Password never expires");
}

TVerdict CheckOldPassword(const TInput& in) {
    const std::optional<bool> enabled = Enabled(in);
    const std::optional<bool> usable = UsablePassword(in);
    if ((enabled && !*enabled) || (usable && !*usable))
        return No();
    if (!enabled || !usable)
        return Unknown(StatusWhy(in));
    if (!in.Audit().Has(TAccountAudit::KnownPasswordLastSet))
        return Unknown(in.Directory() ? "pwdLastSet not read" : "no shadow entry read");
    const std::int64_t set = in.Audit().PasswordLastSet;
    if (set <= 0) // never set, or to be changed at the next logon
        return No();
    const std::int64_t days = DaysSince(in.Context, set);
    if (days < in.Context.PasswordAgeDays)
        return No();
    return Yes(in, "Password " + Number(days) + " days old");
}

std::optional<bool> Privileged(const TInput& in) {
    if (!in.Audit().Has(TAccountAudit::KnownPrivileged))
        return std::nullopt;
    return (in.Audit().Privileged & MembershipPrivileges) != 0;
}

TVerdict CheckPrivilegedInactive(const TInput& in) {
    const std::optional<bool> privileged = Privileged(in);
    if (privileged && !*privileged)
        return No();
    TVerdict verdict = CheckInactive(in);
    if (verdict.Answer == TAnswer::No)
        verdict = CheckNeverLoggedOn(in);
    if (verdict.Answer == TAnswer::No)
        return verdict;
    if (!privileged)
        return Unknown("privileged membership not read");
    if (verdict.Answer != TAnswer::Unknown) {
        // The detail is the scratch text the rule asked made.
        std::string detail = "Privileged, " + std::string(verdict.Text);
        detail[12] = static_cast<char>(detail[12] - 'A' + 'a');
        in.Scratch = std::move(detail);
        verdict.Text = in.Scratch;
    }
    return verdict;
}

TVerdict CheckPrivilegedDisabled(const TInput& in) {
    const std::optional<bool> privileged = Privileged(in);
    if (privileged && !*privileged)
        return No();
    if (!in.Audit().Has(TAccountAudit::KnownStatus))
        return Unknown(StatusWhy(in));
    // On Linux a locked password (passwd -l) is how an account is disabled.
    std::uint8_t off = StatusDisabled | StatusAccountExpired;
    if (!in.Directory())
        off |= StatusLockedOut;
    if ((in.Audit().Status & off) == 0)
        return No();
    if (!privileged)
        return Unknown("privileged membership not read");
    TAccountAudit membership = in.Audit();
    membership.Privileged &= MembershipPrivileges;
    return Yes(in, "Disabled, still privileged: " + PrivilegedText(membership));
}

// A rule over one userAccountControl bit.
template <std::uint32_t Bit> TVerdict CheckControlBit(const TInput& in, std::string_view detail) {
    const auto control = in.Security().UserAccountControl();
    if (!control)
        return Unknown("userAccountControl not read");
    return (*control & Bit) ? YesFixed(detail) : No();
}

TVerdict CheckKerberoastable(const TInput& in) {
    // krbtgt's own service name is the KDC's: its tickets are not requested that way.
    if (in.Security().ServicePrincipalNames() == 0 || in.Security().Rid() == RidKrbtgt)
        return No();
    const std::uint32_t names = in.Security().ServicePrincipalNames();
    return Yes(in, "Kerberoastable (" + Number(names) +
                       (names == 1 ? " service name)" : " service names)"));
}

TVerdict CheckProtocolTransition(const TInput& in) {
    TVerdict verdict = CheckControlBit<UacTrustedToAuthForDelegation>(in, "Protocol transition");
    if (verdict.Answer == TAnswer::Yes && in.Security().AllowedToDelegateTo() > 0) {
        verdict = Yes(
            in, std::string(verdict.Text) + " to " + Number(in.Security().AllowedToDelegateTo()) +
                    (in.Security().AllowedToDelegateTo() == 1 ? " service" : " services"));
    }
    return verdict;
}

TVerdict CheckSidHistory(const TInput& in) {
    const std::uint32_t n = in.Security().SidHistory();
    if (n == 0)
        return No();
    return Yes(in, "SID history (" + Number(n) + (n == 1 ? " SID)" : " SIDs)"));
}

TVerdict CheckKrbtgtPasswordAge(const TInput& in) {
    if (in.Security().Rid() != RidKrbtgt)
        return No();
    if (!in.Audit().Has(TAccountAudit::KnownPasswordLastSet))
        return Unknown("pwdLastSet not read");
    const std::int64_t set = in.Audit().PasswordLastSet;
    const std::int64_t days = set > 0 ? DaysSince(in.Context, set) : -1;
    if (set > 0 && days < in.Context.KrbtgtPasswordAgeDays)
        return No();
    return Yes(in, set > 0 ? "krbtgt password " + Number(days) + " days old"
                           : "krbtgt password never set");
}

TVerdict CheckGuestEnabled(const TInput& in) {
    if (in.Security().Rid() != RidGuest)
        return No();
    if (!in.Audit().Has(TAccountAudit::KnownStatus))
        return Unknown(StatusWhy(in));
    return (in.Audit().Status & StatusDisabled) ? No() : YesFixed("Guest enabled");
}

TVerdict CheckUnusualPrimaryGroup(const TInput& in) {
    const auto group = in.Security().PrimaryGroupId();
    if (!group)
        return Unknown("primaryGroupID not read");
    if (*group == RidDomainUsers || (in.Security().Rid() == RidGuest && *group == RidDomainGuests))
        return No();
    return Yes(in, "Primary group RID " + Number(*group));
}

TVerdict CheckAdminCountOrphan(const TInput& in) {
    const auto adminCount = in.Security().AdminCount();
    // krbtgt keeps adminCount without a privileged group by design.
    if ((adminCount && *adminCount != 1) || in.Security().Rid() == RidKrbtgt)
        return No();
    const std::optional<bool> privileged = Privileged(in);
    if (privileged && *privileged)
        return No();
    if (!adminCount)
        return Unknown("adminCount not read");
    if (!privileged)
        return Unknown("privileged membership not read");
    return YesFixed("adminCount 1 without a privileged membership");
}

TVerdict CheckSecondUid0(const TInput& in) {
    const auto uid = in.Security().Uid();
    if (uid && *uid != 0)
        return No();
    if (!uid)
        return Unknown("uid not read");
    if (!in.Census)
        return Unknown("other accounts not compared");
    // Root itself is not the second; without a root every uid 0 account is.
    const bool isRoot = in.Name == "root";
    if (in.Census->UsersSharingUid(0) < 2 || (isRoot && in.Census->HasRootUser()))
        return No();
    return YesFixed("Second account with uid 0");
}

TVerdict CheckDuplicateId(const TInput& in) {
    const auto uid = in.Security().Uid();
    if (!uid)
        return Unknown("uid not read");
    if (!in.Census)
        return Unknown("other accounts not compared");
    const std::uint32_t n = in.Census->UsersSharingUid(*uid);
    if (n < 2)
        return No();
    return Yes(in, "uid " + Number(*uid) + " shared by " + Number(n) + " accounts");
}

TVerdict CheckDuplicateName(const TInput& in) {
    if (!in.Census)
        return Unknown("other accounts not compared");
    const std::uint32_t n = in.Census->UsersSharingName(in.Name);
    return n < 2 ? No() : Yes(in, "Name listed " + Number(n) + " times");
}

TVerdict CheckSystemAccountShell(const TInput& in) {
    const TSecurityView& s = in.Security();
    if ((s.Uid() && (*s.Uid() == 0 || *s.Uid() >= in.Context.UidMin)) ||
        (s.LoginShell() && !*s.LoginShell()) ||
        (s.ShadowPassword() && *s.ShadowPassword() != TShadowPassword::Hash))
        return No();
    if (!s.Uid())
        return Unknown("uid not read");
    if (!s.LoginShell())
        return Unknown("shell not read");
    if (!s.ShadowPassword())
        return Unknown("no shadow entry read");
    return Yes(in,
               "System account (uid " + Number(*s.Uid()) + ") with a login shell and a password");
}

TVerdict CheckEmptyPassword(const TInput& in) {
    if (!in.Security().ShadowPassword())
        return Unknown("no shadow entry read");
    return *in.Security().ShadowPassword() == TShadowPassword::Empty ? YesFixed("Empty password")
                                                                     : No();
}

TVerdict CheckMissingHome(const TInput& in) {
    const TSecurityView& s = in.Security();
    // Only an account that can log on needs a home.
    if ((s.LoginShell() && !*s.LoginShell()) || (s.HomeExists() && *s.HomeExists()))
        return No();
    if (!s.LoginShell())
        return Unknown("shell not read");
    if (!s.HomeExists())
        return Unknown("home directory not readable");
    return YesFixed("Home directory missing");
}

TVerdict CheckFailedLogons(const TInput& in) {
    const auto failed = in.Security().FailedLogons();
    if (!failed)
        return Unknown(in.Directory() ? "no DC gave a badPwdCount" : "btmp not read");
    if (in.Directory()) {
        // Each DC counts the failures it saw: the highest of those that answered is at
        // least the count, and a DC not read may hold more.
        if (*failed < in.Context.FailedLogonsAtLeast)
            return in.Context.LogonsComplete || in.Context.OneSourceChosen
                       ? No()
                       : Unknown("badPwdCount unknown while a DC does not answer");
        const std::string text = Number(*failed) + " failed logons";
        if (in.Context.LogonsComplete)
            return Yes(in, text);
        return Unsure(in, text + " " + in.Context.LogonsAnswered);
    }
    if (*failed < in.Context.FailedLogonsAtLeast)
        return No();
    // btmp counts from the newest logon the records that answered know: with one of them
    // missing the last logon may be later, and fewer of the failures after it.
    const std::string text = Number(*failed) + " failed logons since the last logon";
    if (in.Context.LogonsComplete)
        return Yes(in, text);
    return Unsure(in, text + " " + in.Context.LogonsAnswered);
}

using TCheck = TVerdict (*)(const TInput&);

// In the order of TFindingRuleId.
// clang-format off
constexpr std::array<TCheck, FindingRuleCount> Checks{
    CheckSecondUid0,
    CheckEmptyPassword,
    CheckKerberoastable,
    [](const TInput& in) { return CheckControlBit<UacDontRequirePreauth>(in, "AS-REP roastable"); },
    [](const TInput& in) {
        return CheckControlBit<UacTrustedForDelegation>(in, "Unconstrained delegation"); },
    [](const TInput& in) {
        return CheckControlBit<UacEncryptedTextPasswordAllowed>(in, "Reversible password"); },
    CheckPrivilegedInactive,
    CheckProtocolTransition,
    [](const TInput& in) { return CheckControlBit<UacUseDesKeyOnly>(in, "DES keys only"); },
    [](const TInput& in) {
        return CheckControlBit<UacPasswordNotRequired>(in, "Password not required"); },
    CheckSidHistory,
    CheckKrbtgtPasswordAge,
    CheckGuestEnabled,
    CheckPrivilegedDisabled,
    CheckDuplicateId,
    CheckDuplicateName,
    CheckSystemAccountShell,
    CheckFailedLogons,
    CheckInactive,
    CheckNeverLoggedOn,
    CheckPasswordNeverExpires,
    CheckOldPassword,
    CheckUnusualPrimaryGroup,
    CheckAdminCountOrphan,
    CheckMissingHome,
};
// clang-format on

// ---- the rules a group is asked ------------------------------------------------------

struct TGroupInput {
    std::string_view Name;
    const TGroupFacts& Facts;
    const TAccountCensus* Census;
    std::string& Scratch;
};

using TGroupCheck = TVerdict (*)(const TGroupInput&);

TVerdict CheckGroupDuplicateId(const TGroupInput& in) {
    if (!in.Facts.Has(TGroupFacts::KnownId))
        return Unknown("gid not read");
    if (!in.Census)
        return Unknown("other accounts not compared");
    const std::uint32_t n = in.Census->GroupsSharingGid(in.Facts.Id);
    if (n < 2)
        return No();
    return Yes(in, "gid " + Number(in.Facts.Id) + " shared by " + Number(n) + " groups");
}

TVerdict CheckGroupDuplicateName(const TGroupInput& in) {
    if (!in.Census)
        return Unknown("other accounts not compared");
    const std::uint32_t n = in.Census->GroupsSharingName(in.Name);
    return n < 2 ? No() : Yes(in, "Name listed " + Number(n) + " times");
}

TVerdict CheckGroupAdminCountOrphan(const TGroupInput& in) {
    const TGroupFacts& f = in.Facts;
    if ((f.Has(TGroupFacts::KnownAdminCount) && f.AdminCount != 1) ||
        (f.Has(TGroupFacts::KnownProtected) && f.Protected))
        return No();
    if (!f.Has(TGroupFacts::KnownAdminCount))
        return Unknown("adminCount not read");
    if (!f.Has(TGroupFacts::KnownProtected))
        return Unknown("privileged membership not read");
    return YesFixed("adminCount 1 outside the protected groups");
}

// In the order of TFindingRuleId; nullptr where the rule asks nothing of a group.
constexpr std::array<TGroupCheck, FindingRuleCount> GroupChecks = [] {
    std::array<TGroupCheck, FindingRuleCount> checks{};
    checks[static_cast<std::size_t>(TFindingRuleId::DuplicateId)] = CheckGroupDuplicateId;
    checks[static_cast<std::size_t>(TFindingRuleId::DuplicateName)] = CheckGroupDuplicateName;
    checks[static_cast<std::size_t>(TFindingRuleId::AdminCountOrphan)] = CheckGroupAdminCountOrphan;
    return checks;
}();

constexpr bool GroupChecksMatchTable() {
    for (std::size_t i = 0; i < FindingRuleCount; ++i)
        if ((GroupChecks[i] != nullptr) != ((RuleTable[i].Accounts & FindingGroups) != 0))
            return false;
    return true;
}

void Count(TFindingTally* tally, const std::vector<TFinding>& findings) {
    if (!tally || findings.empty())
        return;
    ++tally->AccountsWithFindings;
    for (const TFinding& finding : findings)
        ++tally->BySeverity[static_cast<std::size_t>(Rule(finding.Rule).Severity)];
}

void NotChecked(TFindingTally* tally, std::size_t rule, std::string_view why) {
    if (!tally)
        return;
    if (tally->NotChecked[rule]++ == 0)
        tally->Why[rule] = why;
}

// Rule `rule`'s verdict: a finding written over found[n] (the entries of an earlier account
// keep their room), or a rule not checked.
void Take(const TVerdict& verdict, std::size_t rule, TFindingTally* tally,
          std::vector<TFinding>& found, std::size_t& n) {
    switch (verdict.Answer) {
    case TAnswer::No:
        break;
    case TAnswer::Unknown:
        NotChecked(tally, rule, verdict.Text);
        break;
    case TAnswer::Yes:
    case TAnswer::Unsure:
        if (n == found.size())
            found.emplace_back();
        found[n].Rule = FindingRules[rule].Id;
        found[n].Certain = verdict.Answer == TAnswer::Yes;
        found[n].Detail.assign(verdict.Text);
        ++n;
        break;
    }
}

// Rule I asked of a user of Source, if it applies there: each source's rules are called
// directly, in table order, so that the many that find nothing cost next to nothing.
template <std::uint8_t Source, std::size_t I>
void AskUser(const TInput& in, TFindingTally* tally, std::vector<TFinding>& found, std::size_t& n) {
    if constexpr ((RuleTable[I].Sources & Source) != 0) {
        constexpr TCheck check = Checks[I];
        if (const TVerdict verdict = check(in); verdict.Answer != TAnswer::No)
            Take(verdict, I, tally, found, n);
    }
}

template <std::uint8_t Source, std::size_t... I>
void AskUser(const TInput& in, TFindingTally* tally, std::vector<TFinding>& found, std::size_t& n,
             std::index_sequence<I...>) {
    (AskUser<Source, I>(in, tally, found, n), ...);
}

} // namespace

static_assert(InIdOrder(), "FindingRules must be in the order of TFindingRuleId");
static_assert(SeverityOrdered(), "FindingRules must go from high to low severity");
static_assert(GroupChecksMatchTable(), "a rule asked of groups needs a group check, and only it");

std::vector<TFinding> UserFindings(std::string_view name, const TUserFacts& facts,
                                   const TFindingContext& context, const TAccountCensus* census,
                                   TFindingTally* tally) {
    std::vector<TFinding> findings;
    UserFindings(name, facts, context, census, tally, findings);
    return findings;
}

void UserFindings(std::string_view name, const TUserFacts& facts, const TFindingContext& context,
                  const TAccountCensus* census, TFindingTally* tally,
                  std::vector<TFinding>& found) {
    std::string scratch;
    const TInput in{name, facts, context, census, scratch, TSecurityView(facts.Security)};
    std::size_t n = 0;
    constexpr auto all = std::make_index_sequence<FindingRuleCount>();
    switch (context.Source) {
    case FindingNss:
        AskUser<FindingNss>(in, tally, found, n, all);
        break;
    case FindingDirectory:
        AskUser<FindingDirectory>(in, tally, found, n, all);
        break;
    case FindingWindows:
        AskUser<FindingWindows>(in, tally, found, n, all);
        break;
    }
    found.resize(n);
    Count(tally, found);
}

bool GroupFindings(std::string_view name, const TGroupFacts& facts, const TFindingContext& context,
                   const TAccountCensus* census, TFindingTally* tally,
                   std::vector<TFinding>& found) {
    std::string scratch;
    const TGroupInput in{name, facts, census, scratch};
    bool asked = false;
    std::size_t n = 0;
    for (std::size_t i = 0; i < FindingRuleCount; ++i) {
        if (!GroupChecks[i] || (FindingRules[i].Sources & context.Source) == 0)
            continue;
        asked = true;
        Take(GroupChecks[i](in), i, tally, found, n);
    }
    found.resize(n);
    Count(tally, found);
    return asked;
}

std::string FindingsText(std::span<const TFinding> findings) {
    std::string text;
    for (const TFinding& finding : findings) {
        if (!text.empty())
            text += "; ";
        text += finding.Detail;
    }
    return text;
}

double FindingsSortValue(std::span<const TFinding> findings) {
    if (findings.empty())
        return 0;
    // Findings are in cell order: the first is the most severe.
    const int highest = 3 - static_cast<int>(Rule(findings.front().Rule).Severity);
    return highest * 1000.0 + static_cast<double>(std::min<std::size_t>(findings.size(), 999));
}

std::string NotCheckedText(const TFindingTally& tally) {
    // The reasons in the order first met in the table, each with its rules.
    std::vector<std::pair<std::string_view, std::string>> reasons;
    std::size_t rules = 0;
    for (std::size_t i = 0; i < FindingRuleCount; ++i) {
        if (tally.NotChecked[i] == 0)
            continue;
        ++rules;
        auto it = std::find_if(reasons.begin(), reasons.end(),
                               [&](const auto& r) { return r.first == tally.Why[i]; });
        if (it == reasons.end()) {
            reasons.emplace_back(tally.Why[i], std::string());
            it = reasons.end() - 1;
        }
        if (!it->second.empty())
            it->second += ", ";
        it->second += FindingRules[i].JsonId;
    }
    if (rules == 0)
        return {};
    std::string text = "Findings: " + Number(static_cast<std::int64_t>(rules)) +
                       (rules == 1 ? " rule" : " rules") + " not checked for some accounts";
    for (const auto& [why, ids] : reasons)
        text += "; " + std::string(why) + " (" + ids + ")";
    return text;
}

std::string SeverityCountsText(const TFindingTally& tally) {
    return "Findings: " + Number(tally.BySeverity[0]) + " high, " + Number(tally.BySeverity[1]) +
           " medium, " + Number(tally.BySeverity[2]) + " low";
}

} // namespace quendry
