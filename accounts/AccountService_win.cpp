// The accounts of this Windows computer, read through netapi32 (bound at run time) and
// LookupAccountNameW. Every answer comes straight from the system, so a refresh has
// nothing to read ahead.

#include "accounts/AccountService.h"

#include "accounts/AccountAudit.h"
#include "accounts/ServiceError.h"
#include "accounts/Sid.h"
#include "accounts/windows/NetCalls.h"
#include "support/AsciiCase.h"
#include "support/Tovrek_Routines.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

namespace quendry {

namespace {

// Status and resume handle pass through unchanged, failures included, so the caller can see
// ERROR_MORE_DATA and ask again with the handle. The answer is taken by value, which lets convert
// move the texts out of its entries instead of copying them.
template <typename Entry, typename From, typename Convert>
TPage<Entry> PageOf(win::TNetAnswer<From> answer, Convert convert) {
    TPage<Entry> page;
    page.Status = answer.Status;
    page.ResumeHandle = answer.ResumeHandle;
    page.Entries.reserve(answer.Entries.size());
    for (From& entry : answer.Entries)
        page.Entries.push_back(convert(entry));
    return page;
}

// The lambda returns by value, so each name is moved into the page and no reference into the dying
// answer remains.
TNamePage NamesOf(win::TNetAnswer<std::string> answer) {
    return PageOf<std::string>(std::move(answer),
                               [](std::string& name) { return std::move(name); });
}

TGroupPage GroupsOf(win::TNetAnswer<win::TNetGroup> answer) {
    return PageOf<TGroupEntry>(std::move(answer), [](win::TNetGroup& group) {
        return TGroupEntry{std::move(group.Name), std::move(group.Comment)};
    });
}

// The built-in aliases that give administrative rights, by SID (S-1-5-32-<rid>): their
// names differ with the system's language.
constexpr std::pair<std::uint32_t, TPrivilege> AdministrativeAliases[] = {
    {544, PrivilegeAdministrators},  {548, PrivilegeAccountOperators},
    {549, PrivilegeServerOperators}, {550, PrivilegePrintOperators},
    {551, PrivilegeBackupOperators},
};

// A refresh may run on a thread of its own (the window's): it says how many users it has
// read and ends at the next call once cancelled.
class TWindowsAccountService final : public IAccountService, public IRefreshControl {
  public:
    void BeginRefresh() override {
        aliasesNamed_ = false;
        usersRead_ = 0;
        EndIfCancelled();
    }

    IRefreshControl* RefreshControl() override { return this; }

    void SetProgress(std::function<void(const std::string& text)> progress) override {
        const std::lock_guard lock(progressMutex_);
        progress_ = std::move(progress);
    }

    // The flag stays until a refresh has ended on it, so a cancel that comes before the
    // refresh begins still ends it.
    void Cancel() override { cancelled_ = true; }

    TUserPage UserEnum(std::uint32_t resumeHandle) override {
        EndIfCancelled();
        const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
        TUserPage page = PageOf<TUserEntry>(win::UserEnum(resumeHandle), [&](win::TNetUser& user) {
            TUserEntry entry;
            if (user.AuditKnown) {
                entry.Facts.Audit =
                    NetUserAudit({user.Flags, user.PasswordExpired, user.PasswordAge,
                                  user.AccountExpires, user.Privilege},
                                 now);
                AddAliasPrivileges(user.Name, entry.Facts.Audit);
            }
            entry.Name = std::move(user.Name);
            TUserFacts& facts = entry.Facts;
            facts.Comment = std::move(user.Comment);
            facts.FullName = std::move(user.FullName);
            facts.LastLogon = user.LastLogon;
            facts.LastLogoff = user.LastLogoff;
            facts.NumLogons = user.NumLogons;
            facts.LastLogonKnown = user.FiguresKnown;
            facts.NumLogonsKnown = user.FiguresKnown;
            facts.HomeDirectory = std::move(user.HomeDirectory);
            if (user.FiguresKnown)
                facts.Known |= TUserFigures::KnownHomeDirectory;
            // Level 3 names the RID; the primary group's is a number, not its name.
            if (user.AuditKnown) {
                facts.Id = user.UserId;
                facts.Known |= TUserFigures::KnownId;
            }
            return entry;
        });
        usersRead_ += page.Entries.size();
        Report("Reading users: " + std::to_string(usersRead_));
        return page;
    }

    TGroupPage LocalGroupEnum(std::uint32_t resumeHandle) override {
        EndIfCancelled();
        return GroupsOf(win::LocalGroupEnum(resumeHandle));
    }

    TGroupPage GlobalGroupEnum(std::uint32_t resumeHandle) override {
        EndIfCancelled();
        return GroupsOf(win::GroupEnum(resumeHandle));
    }

    TNamePage UserGetLocalGroups(const std::string& machine, const std::string& user) override {
        EndIfCancelled();
        return NamesOf(win::UserGetLocalGroups(machine, user));
    }

    TNamePage UserGetGlobalGroups(const std::string& machine, const std::string& user) override {
        return NamesOf(win::UserGetGroups(machine, user));
    }

    TNamePage LocalGroupGetMembers(const std::string& machine, const std::string& group,
                                   std::uint32_t resumeHandle) override {
        EndIfCancelled();
        return NamesOf(win::LocalGroupGetMembers(machine, group, resumeHandle));
    }

    // netapi32 names a global group's members without their domain, which is the
    // machine's (or its domain's) own.
    TNamePage GlobalGroupGetUsers(const std::string& machine, const std::string& group,
                                  std::uint32_t resumeHandle) override {
        TNamePage page = NamesOf(win::GroupGetUsers(machine, group, resumeHandle));
        // The interface wants members as "DOMAIN\name". An empty machine stands for this computer,
        // so with MachineName "PC1" the member "ann" becomes "PC1\ann"; a machine given by the
        // caller is used as it stands.
        for (std::string& name : page.Entries)
            name = (machine.empty() ? MachineName : machine) + "\\" + name;
        return page;
    }

    // Windows keeps one name space for users and groups on a computer: the name alone
    // says which account is meant.
    TLookupResult LookupAccountName(const std::string& machine, const std::string& name,
                                    TAccountKind) override {
        const win::TNetLookup lookup = win::LookupName(machine, name);
        TLookupResult result;
        // Ok needs both a successful lookup and bytes that form a SID; after a failed lookup the
        // bytes are not looked at.
        result.Ok = lookup.Ok && TSid::FromBytes(lookup.Sid, result.Sid);
        // Error counts only when Ok is false. A lookup that succeeded but whose SID could not be
        // taken over therefore reports ERROR_NONE_MAPPED, as if the name had no account, while a
        // failed lookup keeps its own code.
        result.Error = lookup.Ok ? ERROR_NONE_MAPPED : lookup.Error;
        result.NameUse = lookup.NameUse;
        result.Domain = lookup.Domain;
        return result;
    }

  private:
    void EndIfCancelled() {
        if (cancelled_.exchange(false))
            throw TServiceError(TServiceErrorKind::Cancelled, "The refresh was cancelled.");
    }

    void Report(const std::string& text) {
        const std::lock_guard lock(progressMutex_);
        if (progress_)
            progress_(text);
    }

    // The administrative aliases a user is in, directly or through a global group. A
    // query that fails leaves the privileges unknown unless the level already said.
    void AddAliasPrivileges(const std::string& user, TAccountAudit& audit) {
        NameAliases();
        const win::TNetAnswer<std::string> groups = win::UserGetLocalGroups({}, user, true);
        if (groups.Status != 0)
            return;
        audit.Known |= TAccountAudit::KnownPrivileged;
        for (const std::string& group : groups.Entries)
            for (const auto& [name, privilege] : aliasNames_)
                if (EqualNoCase(group, name))
                    audit.Privileged |= privilege;
    }

    // The aliases' names on this computer, looked up once a refresh.
    void NameAliases() {
        if (aliasesNamed_)
            return;
        aliasesNamed_ = true;
        aliasNames_.clear();
        for (const auto& [rid, privilege] : AdministrativeAliases) {
            const TSid sid = TSid::Make(5, {32, rid});
            std::string name = win::LookupSidName(sid.Bytes());
            if (!name.empty())
                aliasNames_.emplace_back(std::move(name), privilege);
        }
    }

    std::atomic<bool> cancelled_{false};
    std::mutex progressMutex_;
    std::function<void(const std::string& text)> progress_;
    std::size_t usersRead_ = 0;
    bool aliasesNamed_ = false;
    std::vector<std::pair<std::string, TPrivilege>> aliasNames_;
};

} // namespace

std::unique_ptr<IAccountService> MakeSystemAccountService() {
    return std::make_unique<TWindowsAccountService>();
}

} // namespace quendry
