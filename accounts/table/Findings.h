#pragma once
// The findings: the questions an audit asks of each account, answered from the facts the
// sources already hold, each answer with how sure it is. One table of rules (FindingRules)
// is what the evaluation, the Findings cell, the JSON and the manual read.
//
// A rule answers yes, no, "yes as far as the sources that answered tell" (an uncertain
// finding: a DC or a logon record that did not answer may know a newer logon), or cannot
// say because a fact it reads is unknown: then there is no finding and the rule counts as
// not checked for that account, never as a no.

#include "accounts/Finding.h"
#include "accounts/NameIndex.h"
#include "accounts/UserFacts.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {

class TRecordStore;

enum class TFindingSeverity : std::uint8_t { High, Medium, Low };

// "high", "medium", "low".
std::string_view SeverityWord(TFindingSeverity severity);

// The sources a rule applies to.
enum TFindingSource : std::uint8_t {
    FindingNss = 1 << 0,       // this machine's accounts on Linux
    FindingDirectory = 1 << 1, // an Active Directory domain
    FindingWindows = 1 << 2,   // this computer's accounts on Windows
};

// The accounts a rule is asked of.
enum TFindingAccounts : std::uint8_t {
    FindingUsers = 1 << 0,
    FindingGroups = 1 << 1,
};

inline constexpr std::size_t FindingRuleCount = static_cast<std::size_t>(TFindingRuleId::Count);

struct TFindingRule {
    TFindingRuleId Id;
    std::string_view JsonId; // lower camel: the JSON's "id"
    TFindingSeverity Severity;
    std::string_view Caption;             // the cell's words for a finding without figures
    std::uint8_t Sources;                 // TFindingSource bits
    std::string_view Reads;               // the attributes or files the rule reads, for the manual
    std::string_view Reason;              // why it matters, one line for the manual
    std::uint8_t Accounts = FindingUsers; // TFindingAccounts bits
};

extern const std::array<TFindingRule, FindingRuleCount> FindingRules;

inline const TFindingRule& Rule(TFindingRuleId id) {
    return FindingRules[static_cast<std::size_t>(id)];
}

// What a listing as a whole tells the rules.
struct TFindingContext {
    TFindingSource Source = FindingNss;
    std::int64_t Now = 0; // seconds since 1970 (UTC)
    int InactiveDays = TFindingOptions().InactiveDays;
    int PasswordAgeDays = TFindingOptions().PasswordAgeDays;
    int KrbtgtPasswordAgeDays = 180;
    std::uint32_t UidMin = 1000; // below it a uid is a system account's (login.defs)
    std::uint32_t FailedLogonsAtLeast = 5;
    // Whether every logon source answered; when not, how many did, in words ("2 of 3
    // DCs", "3 of 4 logon records"), which an uncertain finding quotes.
    bool LogonsComplete = true;
    std::string LogonsAnswered;
    // The one DC's figures were asked for (--one-dc): its counts are taken as they are,
    // still quoted as a lower bound where they find something.
    bool OneSourceChosen = false;
};

// Uids, gids and names a listing holds more than once, for the rules that compare
// accounts, over the store the listing reads, which must outlive the census. The store
// knows which names it holds more than once; of the names and numbers only the few that
// are shared are kept, so that asking of one nobody shares (nearly every one) costs next
// to nothing.
class TAccountCensus {
  public:
    // Shares nothing: for a listing whose rules compare no accounts.
    TAccountCensus() = default;
    // The users' uids and names (FindingUsers), the gids and names of the groups of both
    // kinds (FindingGroups), or both: a store of this machine's accounts, whose records'
    // ids are the uids and gids.
    TAccountCensus(const TRecordStore& store, std::uint8_t accounts);
    // How many users have the uid, or groups the gid, when two or more do; 0 otherwise.
    std::uint32_t UsersSharingUid(std::uint32_t uid) const;
    std::uint32_t GroupsSharingGid(std::uint32_t gid) const;
    // How many users, or groups, bear the name when two or more do; 0 otherwise. Users and
    // groups are counted apart: a user's own group bears its name.
    std::uint32_t UsersSharingName(std::string_view name) const;
    std::uint32_t GroupsSharingName(std::string_view name) const;
    bool HasRootUser() const { return rootUser_; }

  private:
    // The numbers given more than once, and how many times each, sorted by number.
    using TSharedIds = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    static TSharedIds Shared(std::vector<std::uint32_t> ids);
    static std::uint32_t Sharing(const TSharedIds& shared, std::uint32_t id);
    // The names given more than once, and how many times each; the texts are the store's.
    struct TSharedNames {
        TNameIndex Names;
        std::vector<std::uint32_t> Counts;
        void Add(std::string_view name, std::uint32_t count);
        std::uint32_t Of(std::string_view name) const;
    };

    TSharedIds sharedUids_, sharedGids_;
    TSharedNames sharedUserNames_, sharedGroupNames_;
    bool rootUser_ = false; // a user named root with uid 0
};

// How many accounts each rule could not be checked for, and why (the first reason met).
struct TFindingTally {
    std::array<std::uint32_t, FindingRuleCount> NotChecked{};
    std::array<std::string_view, FindingRuleCount> Why{};
    std::array<std::uint32_t, 3> BySeverity{}; // findings counted by severity
    std::uint32_t AccountsWithFindings = 0;
};

// A user's findings in cell order (severity, then the table's order). census may be null
// when the rules that compare accounts are not wanted; tally, when given, is added to.
std::vector<TFinding> UserFindings(std::string_view name, const TUserFacts& facts,
                                   const TFindingContext& context,
                                   const TAccountCensus* census = nullptr,
                                   TFindingTally* tally = nullptr);
// The same written over found, whose room (and its details') is reused.
void UserFindings(std::string_view name, const TUserFacts& facts, const TFindingContext& context,
                  const TAccountCensus* census, TFindingTally* tally, std::vector<TFinding>& found);
// A group's findings in cell order: a gid or a name another group shares, a stale
// adminCount. False, with found empty, where no rule asks about the source's groups.
bool GroupFindings(std::string_view name, const TGroupFacts& facts, const TFindingContext& context,
                   const TAccountCensus* census, TFindingTally* tally,
                   std::vector<TFinding>& found);

// The Findings cell: the details, "; " between them.
std::string FindingsText(std::span<const TFinding> findings);
// A value that sorts accounts by their highest severity, then by how many findings they
// have; 0 for none.
double FindingsSortValue(std::span<const TFinding> findings);

// "Findings: 4 rules not checked for some accounts: shadow entries not read (emptyPassword,
// oldPassword, ...)"; empty when every rule that applies was checked for every account.
std::string NotCheckedText(const TFindingTally& tally);
// "Findings: 2 high, 5 medium, 1 low".
std::string SeverityCountsText(const TFindingTally& tally);

// The directory's userAccountControl bits the rules read.
enum TUserAccountControl : std::uint32_t {
    UacAccountDisable = 0x2,
    UacPasswordNotRequired = 0x20,
    UacEncryptedTextPasswordAllowed = 0x80,
    UacDontExpirePassword = 0x10000,
    UacTrustedForDelegation = 0x80000,
    UacUseDesKeyOnly = 0x200000,
    UacDontRequirePreauth = 0x400000,
    UacTrustedToAuthForDelegation = 0x1000000,
};

} // namespace quendry
