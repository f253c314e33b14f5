#pragma once
// The account table's rows from an account directory: users, then local groups, then
// global groups, each kind handed over as it is done. The window, the headless export and
// a refresh on another thread all fill their tables with this.

#include "accounts/Tovrek_AccountsNT.h"
#include "support/RegionalFormats.h"
#include "support/Tovrek_CtrlRtns.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quendry {

// Makes the account directory a table is filled from, when it is first needed.
using TAccountsFactory = std::function<std::unique_ptr<TAccounts>()>;

// What a row was made from, for sinks that write more than its texts. What it points to
// may change once AddRow returns.
struct TAccountRowSource {
    TAccountKind Kind = TAccountKind::User;
    const TUserInfo* User = nullptr;   // a user row
    const TGroupInfo* Group = nullptr; // a group row
    // A user's local then global groups, or a group's members, as the service listed them.
    const TStringList* Memberships = nullptr;
    // The row's exported texts as the account holds them, when a cell lost a control
    // character (see UserRow); nullptr when the row's cells are those texts.
    const std::vector<std::string>* ExactTexts = nullptr;
};

// The findings of a row's account where its service checked them; nullptr where it asks
// no rules (none found is then not known).
inline const std::vector<TFinding>* RowFindings(const TAccountRowSource& row) {
    if (row.User)
        return row.User->Facts.FindingsChecked ? &row.User->Facts.Findings : nullptr;
    if (row.Group)
        return row.Group->Facts.FindingsChecked ? &row.Group->Facts.Findings : nullptr;
    return nullptr;
}

// Bit c of a set of cells: column c (TAccountColumnId).
using TCellSet = std::uint64_t;
inline constexpr TCellSet AllCells = ~TCellSet{0};

// Receives the table kind by kind. A kind begins once its enumeration has answered; an
// error ends the filling between any two calls, so a kind begun may never end.
class IAccountTableSink {
  public:
    virtual ~IAccountTableSink() = default;
    // The cells the sink reads of each row, asked once before the first row: the others
    // are left empty, and a row's values and exact texts hold only the cells read. A sink
    // that writes from the row's source alone (the JSON) reads none.
    virtual TCellSet CellsRead() const { return AllCells; }
    // The users begin a new table: a sink that keeps rows drops the old ones here.
    virtual void BeginKind(TAccountKind kind) = 0;
    // Told after BeginKind how many rows the kind will have as far as the service knows
    // then (at least its first page), so a sink that keeps rows can make room once.
    virtual void ExpectRows(TAccountKind, std::size_t) {}
    // The row is the filler's own and is written over by the next one: a sink that keeps
    // rows copies what it keeps.
    virtual void AddRow(const TListItem& row, const TAccountRowSource& source) = 0;
    // Whether the users' AddRow calls may come from a thread of the filler's own (one at a
    // time, in order, between BeginKind and EndKind on the caller's), so that their rows are
    // made while the service is asked for the next users. No for a sink that touches a
    // window.
    virtual bool RowsOnAnyThread() const { return false; }
    // Every row of the kind has been added; count is how many.
    virtual void EndKind(TAccountKind kind, int count) = 0;
};

// Refreshes accounts from machine (the local machine's name) and hands its rows to sink:
// a user's membership lists its local groups, then its global groups.
void FillAccountTable(TAccounts& accounts, const std::string& machine, IAccountTableSink& sink);
// The same with the given formats for the dates, for a thread that must not read the
// program-wide ones (the window's thread rewrites them when the locale changes).
void FillAccountTable(TAccounts& accounts, const std::string& machine, IAccountTableSink& sink,
                      const TRegionalFormats& formats);

} // namespace quendry
