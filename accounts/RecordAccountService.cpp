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

std::uint32_t NameUse(TRecordKind kind) {
    switch (kind) {
    case TRecordKind::LocalGroup:
        return SidTypeAlias;
    case TRecordKind::GlobalGroup:
        return SidTypeGroup;
    case TRecordKind::User:
    case TRecordKind::Other:
        break;
    }
    return SidTypeUser;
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
    const TRecordStore& store = Store();
    const std::vector<std::uint32_t>& users = store.Users();
    if (resumeHandle >= users.size())
        return AllOf(std::vector<TUserEntry>());
    const std::span<const std::uint32_t> listed(users.data() + resumeHandle,
                                                users.size() - resumeHandle);
    std::vector<TUserEntry> entries(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const TRecord& record = store.Record(listed[i]);
        const TRecordFacts& facts = store.Facts(listed[i]);
        TUserEntry& entry = entries[i];
        entry.Name = record.Name;
        entry.Facts.FullName = facts.FullName;
        entry.Facts.Comment = record.Comment;
        entry.Facts.LastLogon = facts.LastLogon;
        entry.Facts.NumLogons = facts.NumLogons;
        entry.Facts.Audit = facts.Audit;
    }
    AddUserFacts(listed, entries);
    return AllOf(std::move(entries));
}

TGroupPage TRecordAccountService::GroupPage(TRecordKind kind, std::uint32_t from) {
    const TRecordStore& store = Store();
    const std::vector<std::uint32_t>& groups = store.Rows(kind);
    std::vector<TGroupEntry> entries;
    for (std::size_t i = from; i < groups.size(); ++i) {
        const TRecord& record = store.Record(groups[i]);
        entries.push_back(TGroupEntry{std::string(record.Name), std::string(record.Comment)});
    }
    return AllOf(std::move(entries));
}

TGroupPage TRecordAccountService::LocalGroupEnum(std::uint32_t resumeHandle) {
    return GroupPage(TRecordKind::LocalGroup, resumeHandle);
}

TGroupPage TRecordAccountService::GlobalGroupEnum(std::uint32_t resumeHandle) {
    return GroupPage(TRecordKind::GlobalGroup, resumeHandle);
}

TNamePage TRecordAccountService::UserGroupsPage(const std::string& user, TRecordKind kind) {
    TRecordStore& store = Store();
    const std::optional<std::uint32_t> record = store.Find(user, TRecordKind::User);
    if (!record)
        return NotFound(NERR_UserNotFound);
    return AllOf(store.UserGroups(*record, kind));
}

TNamePage TRecordAccountService::UserGetLocalGroups(const std::string&, const std::string& user) {
    return UserGroupsPage(user, TRecordKind::LocalGroup);
}

TNamePage TRecordAccountService::UserGetGlobalGroups(const std::string&, const std::string& user) {
    return UserGroupsPage(user, TRecordKind::GlobalGroup);
}

TNamePage TRecordAccountService::MembersPage(const std::string& machine, const std::string& group,
                                             TRecordKind kind, std::uint32_t resumeHandle) {
    TRecordStore& store = Store();
    const std::optional<std::uint32_t> record = store.Find(group, kind);
    if (!record)
        return NotFound(NERR_GroupNotFound);
    return AllOf(store.GroupMembers(*record, machine, resumeHandle));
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
    const TRecordStore& store = Store();
    const TRecordKind asked = RecordKind(kind);
    const TRecordKind order[] = {asked, TRecordKind::User, TRecordKind::LocalGroup,
                                 TRecordKind::GlobalGroup, TRecordKind::Other};
    for (std::size_t i = 0; i < std::size(order); ++i) {
        if (i > 0 && order[i] == asked)
            continue;
        const std::optional<std::uint32_t> found = store.Find(name, order[i]);
        if (!found)
            continue;
        const TRecord& record = store.Record(*found);
        TLookupResult result;
        result.Sid = store.Sid(*found);
        result.Ok = result.Sid.IsValid();
        result.Error = result.Ok ? 0 : ERROR_NONE_MAPPED;
        result.NameUse = NameUse(record.Kind);
        result.Domain = record.OnMachine ? machine : std::string(record.Domain);
        return result;
    }
    if (std::optional<TLookupResult> elsewhere = LookupElsewhere(name))
        return std::move(*elsewhere);
    TLookupResult none;
    none.Error = ERROR_NONE_MAPPED;
    return none;
}

void TRecordAccountService::AddUserFacts(std::span<const std::uint32_t>, std::vector<TUserEntry>&) {
}

std::optional<TLookupResult> TRecordAccountService::LookupElsewhere(const std::string&) {
    return std::nullopt;
}

} // namespace quendry
