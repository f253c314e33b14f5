// The accounts of this Windows computer, read through netapi32 (bound at run time) and
// LookupAccountNameW. Every answer comes straight from the system, so a refresh has
// nothing to read ahead.

#include "accounts/AccountService.h"

#include "accounts/windows/NetCalls.h"
#include "support/Tovrek_Routines.h"

namespace quendry {

namespace {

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

TNamePage NamesOf(win::TNetAnswer<std::string> answer) {
    return PageOf<std::string>(std::move(answer),
                               [](std::string& name) { return std::move(name); });
}

TGroupPage GroupsOf(win::TNetAnswer<win::TNetGroup> answer) {
    return PageOf<TGroupEntry>(std::move(answer), [](win::TNetGroup& group) {
        return TGroupEntry{std::move(group.Name), std::move(group.Comment)};
    });
}

class TWindowsAccountService final : public IAccountService {
  public:
    void BeginRefresh() override {}

    TUserPage UserEnum(std::uint32_t resumeHandle) override {
        return PageOf<TUserEntry>(win::UserEnum(resumeHandle), [](win::TNetUser& user) {
            TUserEntry entry;
            entry.Name = std::move(user.Name);
            TUserFacts& facts = entry.Facts;
            facts.Comment = std::move(user.Comment);
            facts.FullName = std::move(user.FullName);
            facts.LastLogon = user.LastLogon;
            facts.LastLogoff = user.LastLogoff;
            facts.NumLogons = user.NumLogons;
            facts.LastLogonKnown = user.FiguresKnown;
            facts.NumLogonsKnown = user.FiguresKnown;
            return entry;
        });
    }

    TGroupPage LocalGroupEnum(std::uint32_t resumeHandle) override {
        return GroupsOf(win::LocalGroupEnum(resumeHandle));
    }

    TGroupPage GlobalGroupEnum(std::uint32_t resumeHandle) override {
        return GroupsOf(win::GroupEnum(resumeHandle));
    }

    TNamePage UserGetLocalGroups(const std::string& machine, const std::string& user) override {
        return NamesOf(win::UserGetLocalGroups(machine, user));
    }

    TNamePage UserGetGlobalGroups(const std::string& machine, const std::string& user) override {
        return NamesOf(win::UserGetGroups(machine, user));
    }

    TNamePage LocalGroupGetMembers(const std::string& machine, const std::string& group,
                                   std::uint32_t resumeHandle) override {
        return NamesOf(win::LocalGroupGetMembers(machine, group, resumeHandle));
    }

    // netapi32 names a global group's members without their domain, which is the
    // machine's (or its domain's) own.
    TNamePage GlobalGroupGetUsers(const std::string& machine, const std::string& group,
                                  std::uint32_t resumeHandle) override {
        TNamePage page = NamesOf(win::GroupGetUsers(machine, group, resumeHandle));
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
        result.Ok = lookup.Ok && TSid::FromBytes(lookup.Sid, result.Sid);
        result.Error = lookup.Ok ? ERROR_NONE_MAPPED : lookup.Error;
        result.NameUse = lookup.NameUse;
        result.Domain = lookup.Domain;
        return result;
    }
};

} // namespace

std::unique_ptr<IAccountService> MakeSystemAccountService() {
    return std::make_unique<TWindowsAccountService>();
}

} // namespace quendry
