#pragma once
// The operations the account directory needs from an account service. TAccounts talks
// only to this interface. NSS answers it from a snapshot of its records
// (SnapshotAccountService.h), an Active Directory domain from one reading of the directory
// (accounts/directory/LdapAccountService.h), Windows through netapi32
// (AccountService_win.cpp). A page's failure is its status code; a service that cannot
// answer at all throws TServiceError.

#include "accounts/ServiceError.h"
#include "accounts/Sid.h"
#include "accounts/UserFacts.h"
#include "accounts/table/RefreshControl.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quendry {

// One entry of a user enumeration page.
struct TUserEntry {
    std::string Name;
    TUserFacts Facts;
};

// One entry of a local- or global-group enumeration page.
struct TGroupEntry {
    std::string Name;
    std::string Comment;
    TGroupRowFacts Facts = {};
};

// One answer of a paged call: the status (NERR_Success, ERROR_MORE_DATA or a failure),
// the entries read and the handle to resume from.
template <typename Entry> struct TPage {
    std::uint32_t Status = 0;
    std::vector<Entry> Entries;
    std::uint32_t ResumeHandle = 0;
};

using TUserPage = TPage<TUserEntry>;
using TGroupPage = TPage<TGroupEntry>;
using TNamePage = TPage<std::string>;

// Which kind of account a lookup asks about. On Linux a user and its private group
// usually share a name, so a name alone does not say which one is meant.
enum class TAccountKind { User, LocalGroup, GlobalGroup };

// SID name-use codes.
enum : std::uint32_t {
    SidTypeUser = 1,
    SidTypeGroup = 2,
    SidTypeDomain = 3,
    SidTypeAlias = 4,
    SidTypeWellKnownGroup = 5,
    SidTypeDeletedAccount = 6,
    SidTypeInvalid = 7,
    SidTypeUnknown = 8,
    SidTypeComputer = 9,
};

struct TLookupResult {
    bool Ok = false;
    std::uint32_t Error = 0;   // the system error code when !Ok
    TSid Sid;                  // valid when Ok
    std::uint32_t NameUse = 0; // may be set even when !Ok
    std::string Domain;        // valid when Ok
};

// A source of accounts. Every implementation answers from one reading of its sources per
// refresh, so the rows of one table agree with each other.
class IAccountService {
  public:
    virtual ~IAccountService() = default;

    // Reads the sources afresh; every answer until the next call comes from that read.
    virtual void BeginRefresh() = 0;
    // The table is filled: a service may drop what the refresh read, and then answers a
    // later question as it answers one before the first BeginRefresh.
    virtual void EndRefresh() {}

    // Enumeration pages, local machine, starting with resume handle 0.
    virtual TUserPage UserEnum(std::uint32_t resumeHandle) = 0;
    // The user enumeration one entry at a time, where a service can list it so without
    // making every entry at once: `answered` once with the number of users, then `visit`
    // for each in the order UserEnum lists them. The entry may be reused for the next
    // user, so take what it holds. False: this service lists by pages only (UserEnum).
    virtual bool VisitUserEntries(const std::function<void(std::size_t)>& answered,
                                  const std::function<void(TUserEntry&)>& visit) {
        (void)answered;
        (void)visit;
        return false;
    }
    virtual TGroupPage LocalGroupEnum(std::uint32_t resumeHandle) = 0;
    virtual TGroupPage GlobalGroupEnum(std::uint32_t resumeHandle) = 0;

    // Membership queries. Names arrive already limited (see TAccounts).
    virtual TNamePage UserGetLocalGroups(const std::string& machine, const std::string& user) = 0;
    virtual TNamePage UserGetGlobalGroups(const std::string& machine, const std::string& user) = 0;
    // Members as "DOMAIN\name", formed by the service.
    virtual TNamePage LocalGroupGetMembers(const std::string& machine, const std::string& group,
                                           std::uint32_t resumeHandle) = 0;
    virtual TNamePage GlobalGroupGetUsers(const std::string& machine, const std::string& group,
                                          std::uint32_t resumeHandle) = 0;

    virtual TLookupResult LookupAccountName(const std::string& machine, const std::string& name,
                                            TAccountKind kind) = 0;

    // A service whose refresh is slow enough to run on a worker thread answers its
    // control; nullptr: refresh on the caller's thread.
    virtual IRefreshControl* RefreshControl() { return nullptr; }

    // Which logon records the last user listing read, and which it could not and why,
    // e.g. "Logon records: lastlog2, wtmpdb"; empty where the service keeps none.
    virtual std::string LogonStatus() const { return {}; }
    // The same account when some figures are missing or incomplete and whoever exports
    // should hear of it (a domain controller that did not answer); empty otherwise.
    virtual std::string LogonWarning() const { return {}; }

    // The thresholds of the findings for the next user listings.
    virtual void SetFindingOptions(const TFindingOptions&) {}
    // How many rules of the findings the last user listing could not check and why
    // ("Findings: 4 rules not checked for some accounts; shadow entries not read (...)");
    // empty when every rule was checked, or the service finds nothing.
    virtual std::string FindingsStatus() const { return {}; }
    // The findings of the last user listing counted by severity ("Findings: 2 high, 5
    // medium, 1 low"); empty where the service finds nothing.
    virtual std::string FindingsCounts() const { return {}; }
    // Everything the last refresh could not read, for whoever exports to say so: a domain
    // controller that did not answer, logon records or shadow entries unreadable. Empty when
    // the listing is whole.
    virtual std::string Unread() const { return LogonWarning(); }
};

// The account service of this OS, reading the system's default sources; nullptr where
// this system has none.
std::unique_ptr<IAccountService> MakeSystemAccountService();

} // namespace quendry
