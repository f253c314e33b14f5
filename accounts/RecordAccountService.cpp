#include "accounts/RecordAccountService.h"

#include "support/OrderedChunks.h"
#include "support/Tovrek_Routines.h"

#include <algorithm>
#include <ctime>
#include <utility>

namespace quendry {

namespace {

// GlobalGroup is also the result for a value outside the enumerators.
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

// A record of kind Other is reported as a user.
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

// The page holds everything from the requested start onwards, so the caller has no further page to
// fetch.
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

// A user's entry as the store holds it. The entry may hold an earlier user's: its texts
// keep their room, everything else starts afresh.
void FillUserEntry(const TRecordStore& store, std::uint32_t user, TUserEntry& entry) {
    entry.Name.assign(store.Name(user));
    entry.Facts.Assign(store.Facts(user));
}

void AddTally(TFindingTally& to, const TFindingTally& from) {
    for (std::size_t i = 0; i < FindingRuleCount; ++i) {
        if (to.NotChecked[i] == 0)
            to.Why[i] = from.Why[i];
        to.NotChecked[i] += from.NotChecked[i];
    }
    for (std::size_t i = 0; i < to.BySeverity.size(); ++i)
        to.BySeverity[i] += from.BySeverity[i];
    to.AccountsWithFindings += from.AccountsWithFindings;
}

} // namespace

TFindingContext TRecordAccountService::FindingContext() const {
    TFindingContext context;
    context.Now = static_cast<std::int64_t>(std::time(nullptr));
    context.InactiveDays = findingOptions_.InactiveDays;
    context.PasswordAgeDays = findingOptions_.PasswordAgeDays;
    AdjustFindingContext(context);
    return context;
}

void TRecordAccountService::TellFindings() {
    TFindingTally all = tallies_[0];
    AddTally(all, tallies_[1]);
    AddTally(all, tallies_[2]);
    findingsStatus_ = NotCheckedText(all);
    findingsCounts_ = SeverityCountsText(all);
}

template <typename Answered, typename Visit>
void TRecordAccountService::ListUsers(std::size_t from, Answered answered, Visit visit) {
    const TRecordStore& store = Store();
    const std::vector<std::uint32_t>& users = store.Users();
    if (from >= users.size()) {
        answered(0);
        return;
    }
    const std::span<const std::uint32_t> listed(users.data() + from, users.size() - from);
    ReadUserFacts(listed);
    const TFindingContext context = FindingContext();
    // Only this machine's rules compare accounts with each other.
    const TAccountCensus census =
        context.Source == FindingNss ? TAccountCensus(store, FindingUsers) : TAccountCensus();
    TFindingTally tally;
    answered(listed.size());
    // The entries and their findings need only the store, so they are made on helper
    // threads where the source allows; the visits stay on this thread, in order.
    constexpr std::size_t kChunk = 256;
    const unsigned helpers = AddsUserFactsConcurrently() ? ChunkHelpers(listed.size(), kChunk) : 0;
    const std::size_t slots = std::size_t{helpers} + 2;
    std::vector<std::vector<TUserEntry>> made(slots);
    std::vector<TFindingTally> madeTally(slots);
    // Settled before the helpers share them: the census sorts its ids when first asked.
    census.UsersSharingUid(0);
    census.GroupsSharingGid(0);
    ForEachChunkInOrder(
        listed.size(), kChunk, helpers, slots,
        [&](std::size_t slot, std::size_t begin, std::size_t end) {
            std::vector<TUserEntry>& entries = made[slot];
            entries.resize(end - begin);
            madeTally[slot] = {};
            for (std::size_t i = begin; i < end; ++i) {
                TUserEntry& entry = entries[i - begin];
                FillUserEntry(store, listed[i], entry);
                AddUserFacts(i, entry);
                UserFindings(entry.Name, entry.Facts, context, &census, &madeTally[slot],
                             entry.Facts.Findings);
                entry.Facts.FindingsChecked = true;
            }
        },
        [&](std::size_t slot, std::size_t begin, std::size_t end) {
            AddTally(tally, madeTally[slot]);
            for (std::size_t i = begin; i < end; ++i)
                visit(made[slot][i - begin]);
        });
    EndUserFacts();
    // A user listing begins a refresh's findings: the groups' are told as they are listed.
    tallies_ = {};
    tallies_[0] = tally;
    TellFindings();
}

TUserPage TRecordAccountService::UserEnum(std::uint32_t resumeHandle) {
    const std::size_t count = Store().Users().size();
    // Without this check the unsigned subtraction in reserve would wrap: 10 users and a handle of
    // 12 would ask for an enormous vector.
    if (resumeHandle >= count)
        return AllOf(std::vector<TUserEntry>());
    std::vector<TUserEntry> entries;
    entries.reserve(count - resumeHandle);
    ListUsers(
        resumeHandle, [](std::size_t) {},
        [&](TUserEntry& entry) { entries.push_back(std::move(entry)); });
    return AllOf(std::move(entries));
}

// The visitor receives one entry that is refilled for each user, so it must copy or move out
// whatever it keeps.
bool TRecordAccountService::VisitUserEntries(const std::function<void(std::size_t)>& answered,
                                             const std::function<void(TUserEntry&)>& visit) {
    ListUsers(0, answered, visit);
    return true;
}

TGroupPage TRecordAccountService::GroupPage(TRecordKind kind, std::uint32_t from) {
    const TRecordStore& store = Store();
    const std::vector<std::uint32_t>& groups = store.Rows(kind);
    std::vector<TGroupEntry> entries;
    entries.reserve(groups.size() - std::min<std::size_t>(from, groups.size()));
    const TFindingContext context = FindingContext();
    const TAccountCensus census =
        context.Source == FindingNss ? TAccountCensus(store, FindingGroups) : TAccountCensus();
    TFindingTally tally;
    for (std::size_t i = from; i < groups.size(); ++i) {
        const TRecord record = store.Record(groups[i]);
        TGroupEntry& entry = entries.emplace_back();
        entry.Name = record.Name;
        entry.Comment = record.Comment;
        static_cast<TGroupFacts&>(entry.Facts) = record.GroupFacts;
        entry.Facts.FindingsChecked =
            GroupFindings(entry.Name, entry.Facts, context, &census, &tally, entry.Facts.Findings);
    }
    tallies_[kind == TRecordKind::LocalGroup ? 1 : 2] = tally;
    TellFindings();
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
    // An unknown user gets an error status, which sets it apart from a known user who has no
    // groups of this kind.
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
    // The resume handle goes to the store, which picks the members, rather than being applied here
    // as in GroupPage.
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
        const TRecord record = store.Record(*found);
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

// These default hooks do nothing, so user entries carry just what FillUserEntry took from the
// store.
void TRecordAccountService::ReadUserFacts(std::span<const std::uint32_t>) {}

void TRecordAccountService::AddUserFacts(std::size_t, TUserEntry&) {}

void TRecordAccountService::EndUserFacts() {}

void TRecordAccountService::AdjustFindingContext(TFindingContext&) const {}

bool TRecordAccountService::AddsUserFactsConcurrently() const {
    return false;
}

// An empty answer makes LookupAccountName finish with ERROR_NONE_MAPPED.
std::optional<TLookupResult> TRecordAccountService::LookupElsewhere(const std::string&) {
    return std::nullopt;
}

} // namespace quendry
