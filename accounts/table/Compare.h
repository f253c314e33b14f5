#pragma once
// What changed since an earlier export: today's accounts matched with the old file's by SID
// (by kind and name where there is none), and each difference that means something to an
// audit said in a word (added, privilegeGained, ...) with its detail.

#include "accounts/table/AccountTable.h"
#include "accounts/table/ExportReader.h"

#include <cstdint>
#include <functional>
#include <future>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {

enum class TChangeId : std::uint8_t {
    Added,
    Removed,
    NameReused,
    Renamed,
    PrivilegeGained,
    PrivilegeLost,
    Enabled,
    Disabled,
    PasswordSet,
    MembershipsAdded,
    MembershipsRemoved,
    MembersAdded,
    MembersRemoved,
    LoggedOnSince,
    FindingNew,
    FindingGone,
};
inline constexpr int ChangeIdCount = 16;

// "added", "nameReused", ...: the JSON's id.
std::string_view ChangeWord(TChangeId id);
// "Added", "Name reused", ...: the Change cell's words.
std::string_view ChangeCaption(TChangeId id);

struct TChange {
    TChangeId Id;
    std::string Detail; // the groups, the old name, a time (ISO 8601 UTC); may be empty
};
using TChanges = std::vector<TChange>;

// The Change cell: "Caption: detail" for each change, separated by "; ".
void AppendChangeText(std::string& out, const TChanges& changes);
// The JSON's changes array of {"id", "detail"}.
void AppendChangesJson(std::string& out, const TChanges& changes);

// One account as the comparison reads it, from a row of today's table or an old file: views
// of what the account holds.
struct TComparedAccount {
    TAccountKind Kind = TAccountKind::User;
    std::string_view Name;
    std::string_view SID;
    const TAccountAudit* Audit = nullptr; // users; nullptr for a group
    std::int64_t LastLogon = 0;
    bool LastLogonKnown = false;
    bool MembershipsKnown = false;
    bool FindingsKnown = false;
    std::span<const std::string_view> Memberships;
    std::span<const TExportedFindingView> Findings;
};

// Where a view of today's row keeps the views of its lists; reused from row to row.
struct TComparedRoom {
    std::vector<std::string_view> Memberships;
    std::vector<TExportedFindingView> Findings;
};

TComparedAccount ViewOf(const TExportedAccount& account);
// A row being added to a table, its lists viewed through room. A user's findings are known
// where its service checked them.
TComparedAccount ViewOf(const TAccountRowSource& source, TComparedRoom& room);

// The differences of one account matched over time (old and now are the same account).
void CompareAccount(const TComparedAccount& old, const TComparedAccount& now, TChanges& changes);

// The comparison of one listing with an old file: each of today's accounts in turn, then
// the old accounts none of them matched.
class TAccountComparison {
  public:
    explicit TAccountComparison(TAccountExportFile old);
    // Reads the old file on a thread of its own with read, while today's accounts are being
    // read; the first use waits for it and raises what read raised.
    explicit TAccountComparison(std::function<TAccountExportFile()> read);
    ~TAccountComparison();
    TAccountComparison(const TAccountComparison&) = delete;
    TAccountComparison& operator=(const TAccountComparison&) = delete;

    // Starts a new pass over today's accounts (a refresh): every old account is unmatched.
    void Begin();
    // The changes of one of today's accounts, its old account marked as matched.
    void Compare(const TComparedAccount& now, TChanges& changes);
    // The old accounts not matched since Begin, in the old file's order.
    std::vector<const TExportedAccount*> Unmatched() const;

    const TAccountExportFile& Old() const {
        Wait();
        return old_;
    }

  private:
    void BuildIndex();
    void Wait() const;

    // The old account today's one is, if any is left unmatched.
    const TExportedAccount* FindBySid(const TComparedAccount& now);
    const TExportedAccount* FindByName(const TComparedAccount& now);
    std::uint32_t Index(const TExportedAccount* account) const {
        return static_cast<std::uint32_t>(account - old_.Accounts.data());
    }

    TAccountExportFile old_;
    // SID to the first old account that has it, then each to the next with the same SID
    // (Linux lets two names share a uid).
    TTextIndex bySid_;
    // The same by name, whatever the kind.
    TTextIndex byName_;
    std::vector<std::uint32_t> nextSameSid_;
    std::vector<std::uint32_t> nextSameName_;
    std::vector<bool> matched_;
    mutable std::future<void> pending_;
};

// Passes a table's rows on with their Change cells written, the old accounts no row matched
// added after the global groups as rows of their own; changedOnly leaves out the rows
// without a change. For a table kept whole, such as the window's.
class TComparingSink : public IAccountTableSink {
  public:
    TComparingSink(IAccountTableSink& next, TAccountComparison& comparison, bool changedOnly,
                   const TRegionalFormats& formats);

    // The next sink's cells: the Change cell is written here, and the comparison reads
    // the row's source alone.
    TCellSet CellsRead() const override { return next_.CellsRead(); }
    void BeginKind(TAccountKind kind) override;
    void ExpectRows(TAccountKind kind, std::size_t count) override {
        next_.ExpectRows(kind, count);
    }
    void AddRow(const TListItem& row, const TAccountRowSource& source) override;
    // A row is compared where it is passed on: the matching marks are touched by AddRow
    // alone, and read again only by EndKind once every row has been added.
    bool RowsOnAnyThread() const override { return next_.RowsOnAnyThread(); }
    void EndKind(TAccountKind kind, int count) override;

    // The changes of the row being passed on, for a next sink that writes them.
    const TChanges& Changes() const { return changes_; }

  private:
    void PassChanged(const TListItem& row, const TAccountRowSource& source);

    IAccountTableSink& next_;
    TAccountComparison& comparison_;
    const bool changedOnly_;
    // Whether the next sink reads the Change cell: one that writes the changes from
    // Changes() takes each row as it is.
    const bool readsChange_;
    const TRegionalFormats& formats_;
    TChanges changes_;
    TComparedRoom room_; // of the row being compared
    TListItem changed_;
    std::vector<std::string> exact_;
};

// A SID the comparison matches by: an account's SID, not a failed lookup's text.
bool IsMatchingSid(std::string_view sid);

// An old account that is gone, with the facts of the row it gets, as a row of today's
// table holds them.
struct TRemovedAccount {
    TAccountKind Kind = TAccountKind::User;
    TUserInfo User;
    TGroupInfo Group;
    TStringList Memberships;
};
void RemovedAccount(const TExportedAccount& account, TRemovedAccount& out);

// The row of an old account that is gone, written from the old file's facts.
void RemovedRow(TListItem& row, const TRemovedAccount& account, const TRegionalFormats& formats,
                std::vector<std::string>* exact);
TAccountRowSource RemovedRowSource(const TRemovedAccount& account);

} // namespace quendry
