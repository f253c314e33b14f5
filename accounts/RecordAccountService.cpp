#include "accounts/RecordAccountService.h"

#include "support/Tovrek_Routines.h"

#include <utility>

namespace quendry {

namespace {

TRecordKind RecordKind(TAccountKind kind) {
    switch (kind) {
    case TAccountKind::User:
        return TRecordKind::User;
    case TAccountKind::LocalGroup:
        return TRecordKind::LocalGroup;
    case TAccountKind::GlobalGroup:
        break;
    }
    return TRecordKind::GlobalGroup;
}

template <typename Entry> TPage<Entry> AllOf(std::vector<Entry> entries) {
    TPage<Entry> page;
    page.Status = NERR_Success;
    page.Entries = std::move(entries);
    return page;
}

TNamePage NotFound(std::uint32_t status) {
    TNamePage page;
    page.Status = status;
    return page;
}

} // namespace

TUserPage TRecordAccountService::UserEnum(std::uint32_t resumeHandle) {
    return AllOf(Reading().UserEntries(resumeHandle));
}

TGroupPage TRecordAccountService::LocalGroupEnum(std::uint32_t resumeHandle) {
    return AllOf(Reading().GroupEntries(TRecordKind::LocalGroup, resumeHandle));
}

TGroupPage TRecordAccountService::GlobalGroupEnum(std::uint32_t resumeHandle) {
    return AllOf(Reading().GroupEntries(TRecordKind::GlobalGroup, resumeHandle));
}

TNamePage TRecordAccountService::UserGroupsPage(const std::string& user, TRecordKind kind) {
    IRecordReading& reading = Reading();
    const std::optional<std::uint32_t> record = reading.Find(user, TRecordKind::User);
    if (!record)
        return NotFound(NERR_UserNotFound);
    return AllOf(reading.UserGroups(*record, kind));
}

TNamePage TRecordAccountService::UserGetLocalGroups(const std::string&, const std::string& user) {
    return UserGroupsPage(user, TRecordKind::LocalGroup);
}

TNamePage TRecordAccountService::UserGetGlobalGroups(const std::string&, const std::string& user) {
    return UserGroupsPage(user, TRecordKind::GlobalGroup);
}

TNamePage TRecordAccountService::MembersPage(const std::string& machine, const std::string& group,
                                             TRecordKind kind, std::uint32_t resumeHandle) {
    IRecordReading& reading = Reading();
    const std::optional<std::uint32_t> record = reading.Find(group, kind);
    if (!record)
        return NotFound(NERR_GroupNotFound);
    return AllOf(reading.GroupMembers(*record, kind, machine, resumeHandle));
}

TNamePage TRecordAccountService::LocalGroupGetMembers(const std::string& machine,
                                                      const std::string& group,
                                                      std::uint32_t resumeHandle) {
    return MembersPage(machine, group, TRecordKind::LocalGroup, resumeHandle);
}

TNamePage TRecordAccountService::GlobalGroupGetUsers(const std::string& machine,
                                                     const std::string& group,
                                                     std::uint32_t resumeHandle) {
    return MembersPage(machine, group, TRecordKind::GlobalGroup, resumeHandle);
}

TLookupResult TRecordAccountService::LookupAccountName(const std::string& machine,
                                                       const std::string& name, TAccountKind kind) {
    const IRecordReading& reading = Reading();
    const TRecordKind asked = RecordKind(kind);
    const TRecordKind order[] = {asked, TRecordKind::User, TRecordKind::LocalGroup,
                                 TRecordKind::GlobalGroup, TRecordKind::Other};
    for (std::size_t i = 0; i < std::size(order); ++i) {
        if (i > 0 && order[i] == asked)
            continue;
        if (const std::optional<std::uint32_t> record = reading.Find(name, order[i]))
            return reading.Describe(*record, order[i], machine, name);
    }
    if (std::optional<TLookupResult> elsewhere = LookupElsewhere(name))
        return std::move(*elsewhere);
    TLookupResult none;
    none.Error = ERROR_NONE_MAPPED;
    return none;
}

std::optional<TLookupResult> TRecordAccountService::LookupElsewhere(const std::string&) {
    return std::nullopt;
}

} // namespace quendry
