#pragma once
// One finding of the rules in accounts/table/Findings.h about an account, as it travels
// with the account's facts from the service to the row.

#include <cstdint>
#include <string>

namespace quendry {

// Rule positions in FindingRules, in the order a cell lists findings of equal severity.
enum class TFindingRuleId : std::uint8_t {
    SecondUid0,
    EmptyPassword,
    Kerberoastable,
    AsRepRoastable,
    UnconstrainedDelegation,
    ReversiblePassword,
    PrivilegedInactive,
    ProtocolTransition,
    DesOnly,
    PasswordNotRequired,
    SidHistory,
    KrbtgtPasswordAge,
    GuestEnabled,
    PrivilegedDisabled,
    DuplicateId,
    DuplicateName,
    SystemAccountShell,
    FailedLogons,
    Inactive,
    NeverLoggedOn,
    PasswordNeverExpires,
    OldPassword,
    UnusualPrimaryGroup,
    AdminCountOrphan,
    MissingHome,
    Count
};

struct TFinding {
    TFindingRuleId Rule = TFindingRuleId::Count;
    // False when a logon source that did not answer could make it untrue.
    bool Certain = true;
    std::string Detail; // "Inactive 212 days", "No logon for 212 days on 2 of 3 DCs"
};

// The thresholds a user may set (--inactive-days, --password-age-days).
struct TFindingOptions {
    int InactiveDays = 90;
    int PasswordAgeDays = 365;
};

} // namespace quendry
