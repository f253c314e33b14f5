#include "accounts/table/AccountTable.h"

#include "accounts/table/AccountColumns.h"

namespace quendry {

void FillAccountTable(TAccounts& accounts, const std::string& machine, IAccountTableSink& sink) {
    FillAccountTable(accounts, machine, sink, RegionalFormats);
}

void FillAccountTable(TAccounts& accounts, const std::string& machine, IAccountTableSink& sink,
                      const TRegionalFormats& formats) {
    TStringList a;
    TStringList b;
    std::vector<std::string> exact;
    const auto exactTexts = [&exact] { return exact.empty() ? nullptr : &exact; };
    // The formats and the zone hold for the whole filling.
    TLastDateCell lastDate;
    // One row written over for every account: its texts keep their room, so a row costs
    // no allocation once the longest cells have been seen.
    TListItem row;
    const TCellSet cells = sink.CellsRead();
    accounts.Machine = machine;

    // The users go to the sink as the service lists them: none is kept after its row.
    int n = 0;
    accounts.VisitUsers(
        machine,
        [&](std::size_t count) {
            sink.BeginKind(TAccountKind::User);
            sink.ExpectRows(TAccountKind::User, count);
        },
        [&](const TUserInfo& user) {
            b.clear();
            accounts.GetUserLocalGroups(machine, user.Name, a);
            b.insert(b.end(), a.begin(), a.end());
            accounts.GetUserGlobalGroups(machine, user.Name, a);
            b.insert(b.end(), a.begin(), a.end());
            UserRow(row, user, b, formats, &exact, &lastDate, cells);
            sink.AddRow(row, {TAccountKind::User, &user, nullptr, &b, exactTexts()});
            ++n;
        });
    sink.EndKind(TAccountKind::User, n);

    accounts.RefreshLocalGroups();
    n = accounts.LocalGroupCount();
    sink.BeginKind(TAccountKind::LocalGroup);
    sink.ExpectRows(TAccountKind::LocalGroup, static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const TGroupInfo* group = accounts.LocalGroupAt(i);
        accounts.GetLocalGroupMembers(machine, group->Name, b);
        GroupRow(row, *group, b, LocalGroupImage, &exact, &formats, cells);
        sink.AddRow(row, {TAccountKind::LocalGroup, nullptr, group, &b, exactTexts()});
    }
    sink.EndKind(TAccountKind::LocalGroup, n);

    accounts.RefreshGlobalGroups();
    n = accounts.GlobalGroupCount();
    sink.BeginKind(TAccountKind::GlobalGroup);
    sink.ExpectRows(TAccountKind::GlobalGroup, static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const TGroupInfo* group = accounts.GlobalGroupAt(i);
        accounts.GetGlobalGroupMembers(machine, group->Name, b);
        GroupRow(row, *group, b, GlobalGroupImage, &exact, &formats, cells);
        sink.AddRow(row, {TAccountKind::GlobalGroup, nullptr, group, &b, exactTexts()});
    }
    sink.EndKind(TAccountKind::GlobalGroup, n);
    // Every row is made: the service need not hold its reading until the next refresh.
    accounts.EndRefresh();
}

} // namespace quendry
