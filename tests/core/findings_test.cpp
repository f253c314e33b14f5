// The findings' rules over hand-made facts: each rule true, false, not checked when a fact
// it reads is unknown, and uncertain where a logon source did not answer; the cell, the
// sort value and the lines that say what could not be checked.

#include "accounts/AccountAudit.h"
#include "accounts/table/Findings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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
        {"badPwdCount 5 on a DC that answered", R::FailedLogons, Dir,
         [](TUserFacts& f, TFindingContext& c) {
             Put(f.Security, S::KnownFailedLogons, &S::FailedLogons, 5);
             Partial(c);
         },
         TExpect::Yes, "5 failed logons"},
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
        TAccountCensus census;
        TUserFacts facts = source == FindingNss ? CleanNssUser() : CleanDirectoryUser();
        census.AddUser("erin", facts.Security);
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
    TAccountCensus census;
    std::vector<TUserFacts> facts;
    for (const TUser& u : users) {
        facts.push_back(CleanNssUser());
        facts.back().Security.SetUid(u.Uid);
        census.AddUser(u.Name, facts.back().Security);
    }
    census.AddGroup("carol", 1001); // a user's own group bears its name: no duplicate
    census.AddGroup("staff", 50);
    census.AddGroup("staff2", 50);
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
    EXPECT_EQ(FindingsText(GroupFindings("staff", 50, {}, false, context, &census)),
              "gid 50 shared by 2 accounts");
    EXPECT_EQ(FindingsText(GroupFindings("carol", 1001, {}, false, context, &census)), "");

    // Two uid 0 accounts and no root: both are a second root.
    TAccountCensus noRoot;
    noRoot.AddUser("toor", facts[1].Security);
    noRoot.AddUser("admin", facts[1].Security);
    const auto second = UserFindings("toor", facts[1], context, &noRoot);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.front().Rule, R::SecondUid0);
    // Without the census the rules that compare are not checked, never a no.
    TFindingTally tally;
    UserFindings("toor", facts[1], context, nullptr, &tally);
    EXPECT_EQ(tally.NotChecked[static_cast<std::size_t>(R::SecondUid0)], 1u);
    EXPECT_EQ(tally.NotChecked[static_cast<std::size_t>(R::DuplicateName)], 1u);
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
    TAccountCensus census;
    census.AddUser("erin", facts.Security);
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
