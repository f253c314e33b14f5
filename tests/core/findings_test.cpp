// The findings' rules over hand-made facts: each rule true, false, not checked when a fact
// it reads is unknown, and uncertain where a logon source did not answer; the cell, the
// sort value and the lines that say what could not be checked.

#include "accounts/AccountAudit.h"
#include "accounts/nss/NssMapping.h"
#include "accounts/table/Findings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quendry {
namespace {

constexpr std::int64_t Day = 86400;

using S = TSecurityFacts;

template <typename T, typename V>
void Put(TSecurityFacts& facts, std::uint16_t part, T TSecurityFacts::*field, V value) {
    facts.*field = static_cast<T>(value);
    facts.Known |= part;
}

void Forget(TSecurityFacts& facts, std::uint16_t part) {
    facts.Known &= static_cast<std::uint16_t>(~part);
}
constexpr std::int64_t Now = 20'000 * Day + 3600;

// A listing of this machine's users and groups, by name and id, for the census.
std::unique_ptr<TRecordStore> Listing(const std::vector<TUserRecord>& users,
                                      const std::vector<TGroupRecord>& groups = {},
                                      const std::vector<std::string>& localGroups = {}) {
    return BuildNssRecords(users, groups, {}, localGroups);
}

// A Linux user with nothing to find: logged on yesterday, a hash that expires, a home.
TUserFacts CleanNssUser() {
    TUserFacts f;
    f.LastLogon = Now - Day;
    f.NumLogons = 3;
    f.Audit.Known = TAccountAudit::KnownStatus | TAccountAudit::KnownPasswordLastSet |
                    TAccountAudit::KnownAccountExpires | TAccountAudit::KnownPrivileged;
    f.Audit.PasswordLastSet = Now - 10 * Day;
    Put(f.Security, S::KnownUid, &S::Uid, 1000);
    Put(f.Security, S::KnownGid, &S::Gid, 1000);
    Put(f.Security, S::KnownShell, &S::LoginShell, true);
    Put(f.Security, S::KnownHome, &S::HomeExists, true);
    Put(f.Security, S::KnownShadow, &S::ShadowPassword, TShadowPassword::Hash);
    f.Security.ShadowMaxDays = 90;
    Put(f.Security, S::KnownFailedLogons, &S::FailedLogons, 0);
    return f;
}

// A directory user with nothing to find.
TUserFacts CleanDirectoryUser() {
    TUserFacts f;
    f.LastLogon = Now - Day;
    f.Audit.Known = TAccountAudit::KnownStatus | TAccountAudit::KnownPasswordLastSet |
                    TAccountAudit::KnownAccountExpires | TAccountAudit::KnownPrivileged;
    f.Audit.PasswordLastSet = Now - 10 * Day;
    Put(f.Security, S::KnownControl, &S::UserAccountControl, 0x200); // a normal account
    Put(f.Security, S::KnownRid, &S::Rid, 1105);
    Put(f.Security, S::KnownPrimaryGroup, &S::PrimaryGroupId, 513);
    Put(f.Security, S::KnownAdminCount, &S::AdminCount, 0);
    Put(f.Security, S::KnownCreated, &S::Created, Now - 400 * Day);
    Put(f.Security, S::KnownFailedLogons, &S::FailedLogons, 0);
    return f;
}

enum class TExpect { No, Yes, Unsure, NotChecked };

struct TCase {
    const char* What;
    TFindingRuleId Rule;
    TFindingSource Source;
    std::function<void(TUserFacts&, TFindingContext&)> Change;
    TExpect Expect;
    std::string Detail = {}; // for Yes and Unsure
};

constexpr auto Nss = FindingNss;
constexpr auto Dir = FindingDirectory;
using R = TFindingRuleId;

void NeverLogged(TUserFacts& f) {
    f.LastLogon = 0;
    f.NumLogons = 0;
}
void Partial(TFindingContext& c) {
    c.LogonsComplete = false;
    c.LogonsAnswered = "on 2 of 3 DCs";
}
void NoShadow(TUserFacts& f) {
    f.Audit.Known = TAccountAudit::KnownPrivileged;
    f.Audit.PasswordLastSet = 0;
    Forget(f.Security, S::KnownShadow);
    f.Security.ShadowMaxDays = -1;
}

const std::vector<TCase>& Cases() {
    static const std::vector<TCase> cases = {
        // inactive
        {"logged on yesterday", R::Inactive, Nss, [](auto&, auto&) {}, TExpect::No},
        {"212 days ago", R::Inactive, Dir,
         [](TUserFacts& f, auto&) { f.LastLogon = Now - 212 * Day; }, TExpect::Yes,
         "Inactive 212 days"},
        {"212 days ago, a DC missing", R::Inactive, Dir,
         [](TUserFacts& f, TFindingContext& c) {
             f.LastLogon = Now - 212 * Day;
             Partial(c);
         },
         TExpect::Unsure, "No logon for 212 days on 2 of 3 DCs"},
        {"yesterday, a DC missing: still settled", R::Inactive, Dir,
         [](auto&, TFindingContext& c) { Partial(c); }, TExpect::No},
        {"89 days is under the threshold", R::Inactive, Nss,
         [](TUserFacts& f, auto&) { f.LastLogon = Now - 89 * Day; }, TExpect::No},
        {"threshold of 30 days", R::Inactive, Nss,
         [](TUserFacts& f, TFindingContext& c) {
             f.LastLogon = Now - 45 * Day;
             f.Audit.PasswordLastSet = Now - 100 * Day;
             c.InactiveDays = 30;
         },
         TExpect::Yes, "Inactive 45 days"},
        {"disabled", R::Inactive, Dir,
         [](TUserFacts& f, auto&) {
             f.LastLogon = Now - 212 * Day;
             f.Audit.Status = StatusDisabled;
         },
         TExpect::No},
        {"password set again last week", R::Inactive, Nss,
         [](TUserFacts& f, auto&) {
             f.LastLogon = Now - 212 * Day;
             f.Audit.PasswordLastSet = Now - 7 * Day;
         },
         TExpect::No},
        {"logon records unreadable", R::Inactive, Nss,
         [](TUserFacts& f, auto&) {
             f.LastLogonKnown = false;
             f.Audit.PasswordLastSet = Now - 200 * Day;
         },
         TExpect::NotChecked},
        // A password set since the threshold settles it without the logon records.
        {"logon records unreadable, password set last week", R::Inactive, Nss,
         [](TUserFacts& f, auto&) {
             f.LastLogonKnown = false;
             f.Audit.PasswordLastSet = Now - 7 * Day;
         },
         TExpect::No},
        {"shadow unreadable", R::Inactive, Nss,
         [](TUserFacts& f, auto&) {
             f.LastLogon = Now - 212 * Day;
             NoShadow(f);
         },
         TExpect::NotChecked},
        // neverLoggedOn
        {"never, created 120 days ago", R::NeverLoggedOn, Dir,
         [](TUserFacts& f, auto&) {
             NeverLogged(f);
             Put(f.Security, S::KnownCreated, &S::Created, Now - 120 * Day);
         },
         TExpect::Yes, "Never logged on, created 120 days ago"},
        {"never, created yesterday", R::NeverLoggedOn, Nss,
         [](TUserFacts& f, auto&) {
             NeverLogged(f);
             f.Audit.PasswordLastSet = Now - Day;
         },
         TExpect::No},
        {"never, a DC missing", R::NeverLoggedOn, Dir,
         [](TUserFacts& f, TFindingContext& c) {
             NeverLogged(f);
             Partial(c);
         },
         TExpect::Unsure, "No logon on 2 of 3 DCs, created 400 days ago"},
        {"never, no password change date", R::NeverLoggedOn, Nss,
         [](TUserFacts& f, auto&) {
             NeverLogged(f);
             f.Audit.PasswordLastSet = 0;
         },
         TExpect::NotChecked},
        {"never, whenCreated unknown", R::NeverLoggedOn, Dir,
         [](TUserFacts& f, auto&) {
             NeverLogged(f);
             Forget(f.Security, S::KnownCreated);
         },
         TExpect::NotChecked},
        {"never, no logon shell", R::NeverLoggedOn, Nss,
         [](TUserFacts& f, auto&) {
             NeverLogged(f);
             f.Audit.PasswordLastSet = Now - 200 * Day;
             f.Audit.Status = StatusNoLogonShell;
         },
         TExpect::No},
        // passwordNeverExpires
        {"DONT_EXPIRE_PASSWORD", R::PasswordNeverExpires, Dir,
         [](TUserFacts& f, auto&) { Put(f.Security, S::KnownControl, &S::UserAccountControl, 0x10200); }, TExpect::Yes,
         "Password never expires"},
        {"flag on a disabled account", R::PasswordNeverExpires, Dir,
         [](TUserFacts& f, auto&) { Put(f.Security, S::KnownControl, &S::UserAccountControl, 0x10202); }, TExpect::No},
        {"shadow maximum 99999", R::PasswordNeverExpires, Nss,
         [](TUserFacts& f, auto&) { f.Security.ShadowMaxDays = 99999; }, TExpect::Yes,
         "Password never expires"},
        {"shadow maximum empty", R::PasswordNeverExpires, Nss,
         [](TUserFacts& f, auto&) { f.Security.ShadowMaxDays = -1; }, TExpect::Yes,
         "Password never expires"},
        {"shadow maximum 90", R::PasswordNeverExpires, Nss, [](auto&, auto&) {}, TExpect::No},
        {"no usable password", R::PasswordNeverExpires, Nss,
         [](TUserFacts& f, auto&) {
             f.Security.ShadowMaxDays = 99999;
             Put(f.Security, S::KnownShadow, &S::ShadowPassword, TShadowPassword::None);
         },
         TExpect::No},
        {"shadow unreadable", R::PasswordNeverExpires, Nss,
         [](TUserFacts& f, auto&) { NoShadow(f); }, TExpect::NotChecked},
        // oldPassword
        {"400 days", R::OldPassword, Dir,
         [](TUserFacts& f, auto&) { f.Audit.PasswordLastSet = Now - 400 * Day; }, TExpect::Yes,
         "Password 400 days old"},
        {"400 days under a 500-day rule", R::OldPassword, Dir,
         [](TUserFacts& f, TFindingContext& c) {
             f.Audit.PasswordLastSet = Now - 400 * Day;
             c.PasswordAgeDays = 500;
         },
         TExpect::No},
        {"must change at next logon", R::OldPassword, Dir,
         [](TUserFacts& f, auto&) { f.Audit.PasswordLastSet = 0; }, TExpect::No},
        {"shadow unreadable", R::OldPassword, Nss, [](TUserFacts& f, auto&) { NoShadow(f); },
         TExpect::NotChecked},
        // privilegedInactive and privilegedDisabled
        {"Domain Admins, 212 days", R::PrivilegedInactive, Dir,
         [](TUserFacts& f, auto&) {
             f.Audit.Privileged = PrivilegeDomainAdmins;
             f.LastLogon = Now - 212 * Day;
         },
         TExpect::Yes, "Privileged, inactive 212 days"},
        {"sudo, never", R::PrivilegedInactive, Nss,
         [](TUserFacts& f, auto&) {
             f.Audit.Privileged = PrivilegeSudo;
             NeverLogged(f);
             f.Audit.PasswordLastSet = Now - 200 * Day;
         },
         TExpect::Yes, "Privileged, never logged on, password set 200 days ago"},
        {"only adminCount is no privilege", R::PrivilegedInactive, Dir,
         [](TUserFacts& f, auto&) {
             f.Audit.Privileged = PrivilegeAdminCount;
             f.LastLogon = Now - 212 * Day;
         },
         TExpect::No},
        {"privileged, a DC missing", R::PrivilegedInactive, Dir,
         [](TUserFacts& f, TFindingContext& c) {
             f.Audit.Privileged = PrivilegeDomainAdmins;
             f.LastLogon = Now - 212 * Day;
             Partial(c);
         },
         TExpect::Unsure, "Privileged, no logon for 212 days on 2 of 3 DCs"},
        {"disabled Domain Admin", R::PrivilegedDisabled, Dir,
         [](TUserFacts& f, auto&) {
             f.Audit.Privileged = PrivilegeDomainAdmins | PrivilegeAdminCount;
             f.Audit.Status = StatusDisabled;
         },
         TExpect::Yes, "Disabled, still privileged: Domain Admins"},
        {"locked sudoer", R::PrivilegedDisabled, Nss,
         [](TUserFacts& f, auto&) {
             f.Audit.Privileged = PrivilegeSudo;
             f.Audit.Status = StatusLockedOut;
         },
         TExpect::Yes, "Disabled, still privileged: sudo"},
        {"enabled Domain Admin", R::PrivilegedDisabled, Dir,
         [](TUserFacts& f, auto&) { f.Audit.Privileged = PrivilegeDomainAdmins; }, TExpect::No},
        {"sudoer, shadow unreadable", R::PrivilegedDisabled, Nss,
         [](TUserFacts& f, auto&) {
             f.Audit.Privileged = PrivilegeSudo;
             NoShadow(f);
         },
         TExpect::NotChecked},
        // the directory's flags and attributes
        {"SPN", R::Kerberoastable, Dir,
         [](TUserFacts& f, auto&) { f.Security.ServicePrincipalNames = 2; }, TExpect::Yes,
         "Kerberoastable (2 service names)"},
        {"krbtgt's SPN", R::Kerberoastable, Dir,
         [](TUserFacts& f, auto&) {
             f.Security.ServicePrincipalNames = 1;
             Put(f.Security, S::KnownRid, &S::Rid, 502);
         },
         TExpect::No},
        {"DONT_REQ_PREAUTH", R::AsRepRoastable, Dir,
         [](TUserFacts& f, auto&) { Put(f.Security, S::KnownControl, &S::UserAccountControl, 0x400200); }, TExpect::Yes,
         "AS-REP roastable"},
        {"flags unknown", R::AsRepRoastable, Dir,
         [](TUserFacts& f, auto&) { Forget(f.Security, S::KnownControl); },
         TExpect::NotChecked},
        {"TRUSTED_FOR_DELEGATION", R::UnconstrainedDelegation, Dir,
         [](TUserFacts& f, auto&) { Put(f.Security, S::KnownControl, &S::UserAccountControl, 0x80200); }, TExpect::Yes,
         "Unconstrained delegation"},
        {"TRUSTED_TO_AUTH_FOR_DELEGATION", R::ProtocolTransition, Dir,
         [](TUserFacts& f, auto&) {
             Put(f.Security, S::KnownControl, &S::UserAccountControl, 0x1000200);
             f.Security.AllowedToDelegateTo = 2;
         },
         TExpect::Yes, "Protocol transition to 2 services"},
        {"ENCRYPTED_TEXT_PWD_ALLOWED", R::ReversiblePassword, Dir,
         [](TUserFacts& f, auto&) { Put(f.Security, S::KnownControl, &S::UserAccountControl, 0x280); }, TExpect::Yes,
         "Reversible password"},
        {"USE_DES_KEY_ONLY", R::DesOnly, Dir,
         [](TUserFacts& f, auto&) { Put(f.Security, S::KnownControl, &S::UserAccountControl, 0x200200); }, TExpect::Yes,
         "DES keys only"},
        {"PASSWD_NOTREQD", R::PasswordNotRequired, Dir,
         [](TUserFacts& f, auto&) { Put(f.Security, S::KnownControl, &S::UserAccountControl, 0x220); }, TExpect::Yes,
         "Password not required"},
        {"normal flags", R::PasswordNotRequired, Dir, [](auto&, auto&) {}, TExpect::No},
        {"one old SID", R::SidHistory, Dir,
         [](TUserFacts& f, auto&) { f.Security.SidHistory = 1; }, TExpect::Yes,
         "SID history (1 SID)"},
        {"Domain Admins as primary group", R::UnusualPrimaryGroup, Dir,
         [](TUserFacts& f, auto&) { Put(f.Security, S::KnownPrimaryGroup, &S::PrimaryGroupId, 512); }, TExpect::Yes,
         "Primary group RID 512"},
        {"Guest in Domain Guests", R::UnusualPrimaryGroup, Dir,
         [](TUserFacts& f, auto&) {
             Put(f.Security, S::KnownRid, &S::Rid, 501);
             Put(f.Security, S::KnownPrimaryGroup, &S::PrimaryGroupId, 514);
         },
         TExpect::No},
        {"primaryGroupID unknown", R::UnusualPrimaryGroup, Dir,
         [](TUserFacts& f, auto&) { Forget(f.Security, S::KnownPrimaryGroup); }, TExpect::NotChecked},
        {"adminCount without a group", R::AdminCountOrphan, Dir,
         [](TUserFacts& f, auto&) {
             Put(f.Security, S::KnownAdminCount, &S::AdminCount, 1);
             f.Audit.Privileged = PrivilegeAdminCount;
         },
         TExpect::Yes, "adminCount 1 without a privileged membership"},
        {"adminCount in Domain Admins", R::AdminCountOrphan, Dir,
         [](TUserFacts& f, auto&) {
             Put(f.Security, S::KnownAdminCount, &S::AdminCount, 1);
             f.Audit.Privileged = PrivilegeDomainAdmins;
         },
         TExpect::No},
        {"adminCount of krbtgt", R::AdminCountOrphan, Dir,
         [](TUserFacts& f, auto&) {
             Put(f.Security, S::KnownAdminCount, &S::AdminCount, 1);
             Put(f.Security, S::KnownRid, &S::Rid, 502);
         },
         TExpect::No},
        {"adminCount, membership unknown", R::AdminCountOrphan, Dir,
         [](TUserFacts& f, auto&) {
             Put(f.Security, S::KnownAdminCount, &S::AdminCount, 1);
             f.Audit.Known &= static_cast<std::uint8_t>(~TAccountAudit::KnownPrivileged);
         },
         TExpect::NotChecked},
        {"krbtgt 400 days", R::KrbtgtPasswordAge, Dir,
         [](TUserFacts& f, auto&) {
             Put(f.Security, S::KnownRid, &S::Rid, 502);
             f.Audit.PasswordLastSet = Now - 400 * Day;
         },
         TExpect::Yes, "krbtgt password 400 days old"},
        {"krbtgt 100 days", R::KrbtgtPasswordAge, Dir,
         [](TUserFacts& f, auto&) {
             Put(f.Security, S::KnownRid, &S::Rid, 502);
             f.Audit.PasswordLastSet = Now - 100 * Day;
         },
         TExpect::No},
        {"not krbtgt", R::KrbtgtPasswordAge, Dir,
         [](TUserFacts& f, auto&) { f.Audit.PasswordLastSet = Now - 400 * Day; }, TExpect::No},
        {"Guest enabled", R::GuestEnabled, Dir, [](TUserFacts& f, auto&) { Put(f.Security, S::KnownRid, &S::Rid, 501); },
         TExpect::Yes, "Guest enabled"},
        {"Guest disabled", R::GuestEnabled, Dir,
         [](TUserFacts& f, auto&) {
             Put(f.Security, S::KnownRid, &S::Rid, 501);
             f.Audit.Status = StatusDisabled;
         },
         TExpect::No},
        // Linux
        {"system account with a shell and a hash", R::SystemAccountShell, Nss,
         [](TUserFacts& f, auto&) { Put(f.Security, S::KnownUid, &S::Uid, 5); }, TExpect::Yes,
         "System account (uid 5) with a login shell and a password"},
        {"system account, nologin", R::SystemAccountShell, Nss,
         [](TUserFacts& f, auto&) {
             Put(f.Security, S::KnownUid, &S::Uid, 5);
             Put(f.Security, S::KnownShell, &S::LoginShell, false);
         },
         TExpect::No},
        {"system account, locked", R::SystemAccountShell, Nss,
         [](TUserFacts& f, auto&) {
             Put(f.Security, S::KnownUid, &S::Uid, 5);
             Put(f.Security, S::KnownShadow, &S::ShadowPassword, TShadowPassword::None);
         },
         TExpect::No},
        {"UID_MIN 500", R::SystemAccountShell, Nss,
         [](TUserFacts& f, TFindingContext& c) {
             Put(f.Security, S::KnownUid, &S::Uid, 600);
             c.UidMin = 500;
         },
         TExpect::No},
        {"system account, shadow unreadable", R::SystemAccountShell, Nss,
         [](TUserFacts& f, auto&) {
             Put(f.Security, S::KnownUid, &S::Uid, 5);
             NoShadow(f);
         },
         TExpect::NotChecked},
        {"empty password field", R::EmptyPassword, Nss,
         [](TUserFacts& f, auto&) { Put(f.Security, S::KnownShadow, &S::ShadowPassword, TShadowPassword::Empty); },
         TExpect::Yes, "Empty password"},
        {"hash", R::EmptyPassword, Nss, [](auto&, auto&) {}, TExpect::No},
        {"shadow unreadable", R::EmptyPassword, Nss, [](TUserFacts& f, auto&) { NoShadow(f); },
         TExpect::NotChecked},
        {"home missing", R::MissingHome, Nss,
         [](TUserFacts& f, auto&) { Put(f.Security, S::KnownHome, &S::HomeExists, false); }, TExpect::Yes,
         "Home directory missing"},
        {"home missing, nologin", R::MissingHome, Nss,
         [](TUserFacts& f, auto&) {
             Put(f.Security, S::KnownHome, &S::HomeExists, false);
             Put(f.Security, S::KnownShell, &S::LoginShell, false);
         },
         TExpect::No},
        {"home not searchable", R::MissingHome, Nss,
         [](TUserFacts& f, auto&) { Forget(f.Security, S::KnownHome); }, TExpect::NotChecked},
        // failed logons
        {"7 in btmp", R::FailedLogons, Nss,
         [](TUserFacts& f, auto&) { Put(f.Security, S::KnownFailedLogons, &S::FailedLogons, 7); }, TExpect::Yes,
         "7 failed logons since the last logon"},
        {"4 in btmp", R::FailedLogons, Nss,
         [](TUserFacts& f, auto&) { Put(f.Security, S::KnownFailedLogons, &S::FailedLogons, 4); }, TExpect::No},
        {"7 in btmp, wtmp unreadable", R::FailedLogons, Nss,
         [](TUserFacts& f, TFindingContext& c) {
             Put(f.Security, S::KnownFailedLogons, &S::FailedLogons, 7);
             c.LogonsComplete = false;
             c.LogonsAnswered = "in the records read";
         },
         TExpect::Unsure, "7 failed logons since the last logon in the records read"},
        {"badPwdCount 5, the highest of every DC", R::FailedLogons, Dir,
         [](TUserFacts& f, auto&) { Put(f.Security, S::KnownFailedLogons, &S::FailedLogons, 5); },
         TExpect::Yes, "5 failed logons"},
        {"badPwdCount 5 on the DCs that answered", R::FailedLogons, Dir,
         [](TUserFacts& f, TFindingContext& c) {
             Put(f.Security, S::KnownFailedLogons, &S::FailedLogons, 5);
             Partial(c);
         },
         TExpect::Unsure, "5 failed logons on 2 of 3 DCs"},
        {"badPwdCount 4 on every DC", R::FailedLogons, Dir,
         [](TUserFacts& f, auto&) { Put(f.Security, S::KnownFailedLogons, &S::FailedLogons, 4); },
         TExpect::No},
        // The DC that did not answer may have counted more.
        {"badPwdCount 4 on the DCs that answered", R::FailedLogons, Dir,
         [](TUserFacts& f, TFindingContext& c) {
             Put(f.Security, S::KnownFailedLogons, &S::FailedLogons, 4);
             Partial(c);
         },
         TExpect::NotChecked},
        {"badPwdCount 4 on the one DC asked for", R::FailedLogons, Dir,
         [](TUserFacts& f, TFindingContext& c) {
             Put(f.Security, S::KnownFailedLogons, &S::FailedLogons, 4);
             c.LogonsComplete = false;
             c.LogonsAnswered = "on the one DC asked";
             c.OneSourceChosen = true;
         },
         TExpect::No},
        {"btmp unreadable", R::FailedLogons, Nss,
         [](TUserFacts& f, auto&) { Forget(f.Security, S::KnownFailedLogons); }, TExpect::NotChecked},
    };
    return cases;
}

TEST(FindingRules, EachRuleOverHandMadeFacts) {
    std::set<TFindingRuleId> covered;
    for (const TCase& c : Cases()) {
        TUserFacts facts = c.Source == FindingNss ? CleanNssUser() : CleanDirectoryUser();
        TFindingContext context;
        context.Source = c.Source;
        context.Now = Now;
        c.Change(facts, context);
        TFindingTally tally;
        const std::vector<TFinding> findings =
            UserFindings("erin", facts, context, nullptr, &tally);
        const auto it = std::find_if(findings.begin(), findings.end(),
                                     [&](const TFinding& f) { return f.Rule == c.Rule; });
        const std::string what = std::string(Rule(c.Rule).JsonId) + ": " + c.What;
        const bool notChecked = tally.NotChecked[static_cast<std::size_t>(c.Rule)] != 0;
        switch (c.Expect) {
        case TExpect::No:
            EXPECT_EQ(it, findings.end()) << what << ": " << it->Detail;
            EXPECT_FALSE(notChecked) << what;
            break;
        case TExpect::NotChecked:
            EXPECT_EQ(it, findings.end()) << what;
            EXPECT_TRUE(notChecked) << what;
            EXPECT_FALSE(tally.Why[static_cast<std::size_t>(c.Rule)].empty()) << what;
            break;
        case TExpect::Yes:
        case TExpect::Unsure:
            ASSERT_NE(it, findings.end()) << what;
            EXPECT_EQ(it->Certain, c.Expect == TExpect::Yes) << what;
            EXPECT_EQ(it->Detail, c.Detail) << what;
            EXPECT_FALSE(notChecked) << what;
            covered.insert(c.Rule);
            break;
        }
    }
    // Every rule is shown to fire at least once, here or in the census test.
    for (const TFindingRule& rule : FindingRules) {
        if (rule.Id != R::SecondUid0 && rule.Id != R::DuplicateId && rule.Id != R::DuplicateName) {
            EXPECT_TRUE(covered.count(rule.Id)) << rule.JsonId;
        }
    }
}

TEST(FindingRules, CleanAccountsHaveNoneAndRulesOfOtherSourcesAreNotAsked) {
    for (const TFindingSource source : {FindingNss, FindingDirectory}) {
        TFindingContext context;
        context.Source = source;
        context.Now = Now;
        const auto listing = Listing({{"erin", "", 1000, 1000}});
        const TAccountCensus census(*listing, FindingUsers);
        TUserFacts facts = source == FindingNss ? CleanNssUser() : CleanDirectoryUser();
        TFindingTally tally;
        EXPECT_TRUE(UserFindings("erin", facts, context, &census, &tally).empty());
        for (std::size_t i = 0; i < FindingRuleCount; ++i)
            EXPECT_EQ(tally.NotChecked[i], 0u) << FindingRules[i].JsonId;
        EXPECT_EQ(NotCheckedText(tally), "");
    }
    // A Linux user with every directory flag set: the directory's rules do not apply.
    TUserFacts facts = CleanNssUser();
    Put(facts.Security, S::KnownControl, &S::UserAccountControl, 0xFFFFFFFFu);
    facts.Security.ServicePrincipalNames = 3;
    TFindingContext context;
    context.Now = Now;
    EXPECT_TRUE(UserFindings("erin", facts, context).empty());
}

TEST(FindingRules, AccountsComparedWithEachOther) {
    struct TUser {
        const char* Name;
        std::uint32_t Uid;
    };
    const TUser users[] = {{"root", 0},   {"toor", 0},     {"alice", 1000},
                           {"bob", 1000}, {"carol", 1001}, {"carol", 1002}};
    std::vector<TUserRecord> listed;
    std::vector<TUserFacts> facts;
    for (const TUser& u : users) {
        facts.push_back(CleanNssUser());
        facts.back().Security.SetUid(u.Uid);
        listed.push_back({u.Name, "", u.Uid, 1001});
    }
    // A user's own group bears its name: no duplicate.
    const auto listing = Listing(listed, {{"carol", 1001, {}}});
    const TAccountCensus census(*listing, FindingUsers | FindingGroups);
    TFindingContext context;
    context.Now = Now;
    std::vector<std::string> cells;
    for (std::size_t i = 0; i < facts.size(); ++i)
        cells.push_back(FindingsText(UserFindings(users[i].Name, facts[i], context, &census)));
    EXPECT_EQ(cells[0], "uid 0 shared by 2 accounts");
    EXPECT_EQ(cells[1], "Second account with uid 0; uid 0 shared by 2 accounts");
    EXPECT_EQ(cells[2], "uid 1000 shared by 2 accounts");
    EXPECT_EQ(cells[3], "uid 1000 shared by 2 accounts");
    EXPECT_EQ(cells[4], "Name listed 2 times");
    EXPECT_EQ(cells[5], "Name listed 2 times");

    // Two uid 0 accounts and no root: both are a second root.
    const auto rootless = Listing({{"toor", "", 0, 0}, {"admin", "", 0, 0}});
    const TAccountCensus noRoot(*rootless, FindingUsers);
    const auto second = UserFindings("toor", facts[1], context, &noRoot);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front().Rule, R::SecondUid0);
    // Without the census the rules that compare are not checked, never a no.
    TFindingTally tally;
    UserFindings("toor", facts[1], context, nullptr, &tally);
    EXPECT_EQ(tally.NotChecked[static_cast<std::size_t>(R::SecondUid0)], 1u);
    EXPECT_EQ(tally.NotChecked[static_cast<std::size_t>(R::DuplicateName)], 1u);
}

// Shared numbers are found whether the uids run close together (most machines) or lie
// far apart (ids mapped from a directory), and a gid is counted among the groups alone.
TEST(FindingRules, CensusFindsSharedIdsCloseOrFarApart) {
    struct TCase {
        const char* What;
        std::vector<std::uint32_t> Uids;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> Sharing; // uid, users sharing it
    };
    std::vector<std::uint32_t> run;
    for (std::uint32_t uid = 1000; uid < 1100; ++uid)
        run.push_back(uid);
    std::vector<std::uint32_t> runWithRepeats = run;
    runWithRepeats.insert(runWithRepeats.end(), {1000, 1099, 1099, 1042});
    const TCase cases[] = {
        {"a run, nothing shared", run, {{1000, 0}, {1099, 0}, {999, 0}, {1100, 0}}},
        {"a run with repeats at both ends",
         runWithRepeats,
         {{1000, 2}, {1099, 3}, {1042, 2}, {1041, 0}}},
        {"far apart",
         {5, 4'000'000'000u, 5, 70'000, 4'000'000'000u, 5},
         {{5, 3}, {4'000'000'000u, 2}, {70'000, 0}, {6, 0}}},
        {"one user", {0}, {{0, 0}}},
    };
    for (const TCase& c : cases) {
        std::vector<TUserRecord> users;
        for (const std::uint32_t uid : c.Uids)
            users.push_back({"u" + std::to_string(users.size()), "", uid, 1});
        // The groups share what no user does, and none of the users' uids.
        const auto listing = Listing(users, {{"g1", 1042, {}}, {"g2", 1042, {}}});
        const TAccountCensus census(*listing, FindingUsers | FindingGroups);
        for (const auto& [uid, sharing] : c.Sharing)
            EXPECT_EQ(census.UsersSharingUid(uid), sharing) << c.What << ", uid " << uid;
        EXPECT_EQ(census.GroupsSharingGid(1042), 2u) << c.What;
        EXPECT_EQ(census.GroupsSharingGid(5), 0u) << c.What;
    }
}

// The rules asked of groups, over hand-made group facts: a group is compared with the
// other groups alone, never with the users.
TEST(FindingRules, GroupRules) {
    // This machine's groups: staff and staff2 share a gid, two groups are named wheel (a
    // local one and one from a directory), and carol's group has carol's uid and name.
    struct TListed {
        const char* Name;
        std::uint32_t Gid;
    };
    const TListed groups[] = {{"staff", 50}, {"staff2", 50},  {"wheel", 10},
                              {"wheel", 11}, {"carol", 1001}, {"users", 100}};
    // A user of a group's name and a shared uid; the wheels are in this machine's group file.
    std::vector<TGroupRecord> listed;
    for (const TListed& g : groups)
        listed.push_back({g.Name, g.Gid, {}});
    const auto listing =
        Listing({{"carol", "", 1001, 1001}, {"users", "", 1001, 100}}, listed, {"wheel"});
    const TAccountCensus census(*listing, FindingUsers | FindingGroups);
    const auto nss = [](std::uint32_t gid) {
        TGroupFacts f;
        f.Id = gid;
        f.Known = TGroupFacts::KnownId;
        return f;
    };
    const auto directory = [](std::optional<int> adminCount, std::optional<bool> isProtected) {
        TGroupFacts f;
        f.Known = TGroupFacts::KnownCreated;
        if (adminCount) {
            f.AdminCount = static_cast<std::uint8_t>(*adminCount);
            f.Known |= TGroupFacts::KnownAdminCount;
        }
        if (isProtected) {
            f.Protected = *isProtected;
            f.Known |= TGroupFacts::KnownProtected;
        }
        return f;
    };
    struct TGroupCase {
        const char* What;
        TFindingSource Source;
        const char* Name;
        TGroupFacts Facts;
        bool Census;
        std::string Cell;               // the findings as the cell shows them
        std::vector<R> NotChecked = {}; // the rules that could not say
    };
    const TGroupCase cases[] = {
        {"a gid two groups share", Nss, "staff", nss(50), true, "gid 50 shared by 2 groups"},
        {"a name two groups share", Nss, "wheel", nss(10), true, "Name listed 2 times"},
        {"a user's uid and name are no group's", Nss, "carol", nss(1001), true, ""},
        {"the name and the uid of another user", Nss, "users", nss(100), true, ""},
        {"no gid read", Nss, "staff", TGroupFacts{}, true, "", {R::DuplicateId}},
        {"not compared", Nss, "staff", nss(50), false, "", {R::DuplicateId, R::DuplicateName}},
        // Only this machine's groups are compared.
        {"a shared gid in a domain", Dir, "staff", nss(50), true, "", {R::AdminCountOrphan}},
        {"adminCount 1, protected by none", Dir, "Old Admins", directory(1, false), false,
         "adminCount 1 outside the protected groups"},
        {"adminCount 1, protected", Dir, "Domain Admins", directory(1, true), false, ""},
        {"adminCount 0", Dir, "Staff", directory(0, false), false, ""},
        {"no adminCount read",
         Dir,
         "Staff",
         directory({}, false),
         false,
         "",
         {R::AdminCountOrphan}},
        {"adminCount 1, protection not known",
         Dir,
         "Staff",
         directory(1, {}),
         false,
         "",
         {R::AdminCountOrphan}},
        {"protected, adminCount not known", Dir, "Staff", directory({}, true), false, ""},
    };
    for (const TGroupCase& c : cases) {
        TFindingContext context;
        context.Source = c.Source;
        context.Now = Now;
        TFindingTally tally;
        std::vector<TFinding> found;
        EXPECT_TRUE(
            GroupFindings(c.Name, c.Facts, context, c.Census ? &census : nullptr, &tally, found))
            << c.What;
        EXPECT_EQ(FindingsText(found), c.Cell) << c.What;
        for (const TFinding& finding : found)
            EXPECT_TRUE(finding.Certain) << c.What;
        std::vector<R> notChecked;
        for (std::size_t i = 0; i < FindingRuleCount; ++i)
            if (tally.NotChecked[i] != 0)
                notChecked.push_back(FindingRules[i].Id);
        EXPECT_EQ(notChecked, c.NotChecked) << c.What;
        EXPECT_EQ(tally.AccountsWithFindings, found.empty() ? 0u : 1u) << c.What;
    }

    // Windows asks no rule of a group: no findings, and not "none found".
    TFindingContext windows;
    windows.Source = FindingWindows;
    std::vector<TFinding> found{TFinding{R::DuplicateId, true, "left over"}};
    EXPECT_FALSE(GroupFindings("Users", nss(50), windows, &census, nullptr, found));
    EXPECT_TRUE(found.empty());
}

TEST(FindingRules, CellSortValueAndCounts) {
    TUserFacts facts = CleanDirectoryUser();
    facts.LastLogon = Now - 212 * Day;
    facts.Security.ServicePrincipalNames = 1;
    facts.Security.UserAccountControl = 0x10200; // and the password never expires
    TFindingContext context;
    context.Source = FindingDirectory;
    context.Now = Now;
    TFindingTally tally;
    const std::vector<TFinding> findings = UserFindings("svc", facts, context, nullptr, &tally);
    // By severity, high first.
    EXPECT_EQ(FindingsText(findings),
              "Kerberoastable (1 service name); Inactive 212 days; Password never expires");
    EXPECT_EQ(SeverityCountsText(tally), "Findings: 1 high, 0 medium, 2 low");
    EXPECT_EQ(tally.AccountsWithFindings, 1u);

    // Sorted by the highest severity first, then by how many.
    TUserFacts lows = CleanDirectoryUser();
    lows.LastLogon = Now - 212 * Day;
    lows.Security.UserAccountControl = 0x10200;
    lows.Security.PrimaryGroupId = 512;
    TUserFacts oneHigh = CleanDirectoryUser();
    oneHigh.Security.UserAccountControl = 0x400200;
    const double none = FindingsSortValue({});
    const double threeLow = FindingsSortValue(UserFindings("a", lows, context));
    const double oneHighValue = FindingsSortValue(UserFindings("b", oneHigh, context));
    const double highAndTwoLow = FindingsSortValue(findings);
    EXPECT_LT(none, threeLow);
    EXPECT_LT(threeLow, oneHighValue);
    EXPECT_LT(oneHighValue, highAndTwoLow);
}

TEST(FindingRules, WhatCouldNotBeCheckedIsSaid) {
    TUserFacts facts = CleanNssUser();
    NoShadow(facts);
    Forget(facts.Security, S::KnownFailedLogons);
    TFindingContext context;
    context.Now = Now;
    const auto listing = Listing({{"erin", "", 1000, 1000}});
    const TAccountCensus census(*listing, FindingUsers);
    TFindingTally tally;
    UserFindings("erin", facts, context, &census, &tally);
    UserFindings("erin", facts, context, &census, &tally);
    EXPECT_EQ(tally.NotChecked[static_cast<std::size_t>(R::EmptyPassword)], 2u);
    EXPECT_EQ(NotCheckedText(tally),
              "Findings: 4 rules not checked for some accounts; no shadow entry read "
              "(emptyPassword, passwordNeverExpires, oldPassword); btmp not read "
              "(failedLogons)");
}

TEST(FindingRules, TheTableIsWhole) {
    std::set<std::string_view> ids;
    for (const TFindingRule& rule : FindingRules) {
        EXPECT_TRUE(ids.insert(rule.JsonId).second) << rule.JsonId;
        EXPECT_TRUE(rule.JsonId[0] >= 'a' && rule.JsonId[0] <= 'z') << rule.JsonId;
        EXPECT_EQ(rule.JsonId.find_first_of(" -_"), std::string_view::npos) << rule.JsonId;
        EXPECT_FALSE(rule.Caption.empty()) << rule.JsonId;
        EXPECT_FALSE(rule.Reads.empty()) << rule.JsonId;
        EXPECT_FALSE(rule.Reason.empty()) << rule.JsonId;
        EXPECT_NE(rule.Sources, 0) << rule.JsonId;
    }
}

} // namespace
} // namespace quendry
