#pragma once
// The account table's columns, described once: the window's header, the export's header
// line and the row builders all read this table.

#include "accounts/Tovrek_AccountsNT.h"
#include "accounts/table/AccountTable.h"
#include "support/RegionalFormats.h"
#include "support/TableRows.h"
#include "support/Tovrek_CtrlRtns.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {

// Column positions; also the values SortColumn takes.
enum TAccountColumnId : int {
    ImageColumn,
    NameColumn,
    DomainColumn,
    SidColumn,
    SidTypeColumn,
    LastLogonColumn,
    LogonCountColumn,
    MembershipColumn,
    FullNameColumn,
    CommentColumn,
    // Hidden unless chosen: what an audit asks of a user.
    StatusColumn,
    PasswordLastSetColumn,
    AccountExpiresColumn,
    PrivilegedColumn,
    FailedLogonsColumn,
    FindingsColumn,
    // Filled only when the table is compared with an earlier export.
    ChangeColumn,
    // Hidden unless chosen: what Linux tools list of an account.
    IdColumn,
    PrimaryGroupColumn,
    HomeDirectoryColumn,
    ShellColumn,
    CreatedColumn,
    AccountColumnCount
};

// Row images: which picture of the table's image list a row shows.
inline constexpr int UserImage = 0;
inline constexpr int LocalGroupImage = 1;
inline constexpr int GlobalGroupImage = 2;
// A user with a finding of high severity: the user's image with a mark.
inline constexpr int FlaggedUserImage = 3;

enum class TColumnAlignment : unsigned char { Left, Right };

// What the cells of a column hold, for reading them by value, for sizing the column and
// for the JSON: a text; a date or a count written from a figure; a list of items, shown
// comma separated and written to the JSON as an array.
enum class TCellKind : unsigned char { Text, DateTime, Count, List };

// Items of a list cell for the JSON, as views into the row's source.
using TColumnItems = std::vector<std::string_view>;

struct TAccountRowSource;

// One column. Fields left out take the defaults below: a hidden text column that groups
// leave empty.
struct TAccountColumn {
    std::string_view Caption = {};
    // The member of a row's JSON object: a text, a figure, or for lists an array.
    std::string_view JsonKey = {};
    // One line that says what the cells hold, for --help and the manual page.
    std::string_view Help = {};
    int Width = 100; // pixels at 96 dpi
    TColumnAlignment Alignment = TColumnAlignment::Left;
    TCellKind Kind = TCellKind::Text;
    // Shown in the window and written by the export unless a choice of columns says
    // otherwise.
    bool ShownByDefault = false;
    // Text and list columns: writes the cell of a user row over text; groups are the
    // user's local then global groups. Cells are written over a text rather than
    // returned, so a filling that reuses one row reuses its texts' room too.
    void (*UserText)(const TUserInfo& user, const TStringList& groups, std::string& text) = nullptr;
    // Writes the cell of a group row over text, members as the service listed them;
    // nullptr: a user's fact only, which groups leave empty and out of the JSON.
    void (*GroupText)(const TGroupInfo& group, const TStringList& members,
                      std::string& text) = nullptr;
    // The user fact (TUserFigures::Known* bit) a text column shows: unknown leaves the
    // user's cell empty and its JSON key out. 0: always known.
    std::uint16_t UserKnown = 0;
    // Date and count columns: the figure a user's cell, sort value and JSON member come
    // from, seconds since 1970 (UTC) or a count; none when the source could not say (the
    // cell stays empty, the JSON key is left out).
    std::optional<std::int64_t> (*UserFigure)(const TUserFacts& facts) = nullptr;
    // The same of a group; nullptr: groups leave it empty.
    std::optional<std::int64_t> (*GroupFigure)(const TGroupFacts& facts) = nullptr;
    // Date columns: the figure that means never (JSON null), if any, and the cell's text
    // for it instead of that figure's date: "" leaves it empty, "Never" says so (and sorts
    // before every date).
    std::optional<std::int64_t> Never = std::nullopt;
    const char* NeverText = nullptr;
    // List columns: a row's items for the JSON array, in cell order; false when the
    // source could not say (the key is left out).
    bool (*Items)(const TAccountRowSource& row, TColumnItems& items) = nullptr;
    // Text columns whose cells sort by a value of their own rather than by what they read
    // as: a user's value, none to sort by the text.
    std::optional<double> (*UserRank)(const TUserFacts& facts) = nullptr;
    // The same of a group; nullptr: a group's cell sorts by its text.
    std::optional<double> (*GroupRank)(const TGroupRowFacts& facts) = nullptr;
    // Columns whose JSON member is more than a text, a figure or a list of texts: appends
    // the member's value to out; false leaves the key out.
    bool (*JsonValue)(const TAccountRowSource& row, std::string& out) = nullptr;
};

// Column 0 shows only the row's image and has no caption.
extern const std::array<TAccountColumn, AccountColumnCount> AccountColumns;

// The column a caption (in any case) or an index from 1 to the last column names; -1 for
// none.
int FindAccountColumn(std::string_view name);

// The columns for --help, one a line: index, caption and help text, each line beginning
// with indent; the default ones marked with an asterisk after their caption.
std::string AccountColumnsHelp(std::string_view indent = "  ");

// A choice of columns: column ids (1 to the last), in the order they are written.
using TColumnChoice = std::vector<int>;

// The columns shown and written when none are chosen: those ShownByDefault, in order.
const TColumnChoice& DefaultAccountColumns();

// Reads a --columns list: captions in any case or indexes from 1, comma separated, in the
// order given (blanks around a name are ignored). Empty with error set when a name is
// unknown, given twice or missing.
TColumnChoice ParseAccountColumns(std::string_view list, std::string& error);

// Captions of the chosen columns, in the order chosen.
std::vector<std::string> ExportCaptions(const TColumnChoice& columns = DefaultAccountColumns());

// The export of rows: the chosen captions, then each row's chosen cells (TableText). A
// row holds every column but the image column as its sub-items.
std::string ExportText(const std::vector<TListItem>& rows,
                       const TColumnChoice& columns = DefaultAccountColumns());

// Row cells hold no control character (C0 or DEL): each is shown as a space, so a text from
// the directory or NSS cannot start a row of its own in the semicolon file, and the sort
// reads what the cell shows. The CSV and JSON carry any text exactly; for them a row
// builder given exact puts there the row's exported texts as the account holds them when a
// cell lost a control character, and leaves it empty when the cells are those texts.

// A user row: last logon written with the program-wide regional formats, the groups'
// comma text as membership; image 0. The row keeps the values its date and count cells
// were written from, which the sort orders by.
TListItem UserRow(const TUserInfo& user, const TStringList& groups);
// The last date cell written in each date column, kept by whoever writes many rows with the
// same formats: users often share a last logon (never, or one import) or a password change
// day, and the local time of an instant is costly to work out. One per column, so columns
// do not push each other's instant out.
struct TLastDateCell {
    struct TCell {
        std::optional<std::int64_t> Seconds;
        double Value = 0;
        std::string Text;
    };
    std::array<TCell, AccountColumnCount> Columns;
};

// The same with the given formats, for a thread that must not read the program-wide ones.
// A given last is reused while the instant is the same: keep one only with one set of formats.
TListItem UserRow(const TUserInfo& user, const TStringList& groups, const TRegionalFormats& formats,
                  std::vector<std::string>* exact = nullptr, TLastDateCell* last = nullptr);
// The same written over row, whose texts' room is reused: one row for a whole filling
// allocates almost nothing per user. Only the cells of cells are written (the others are
// left empty), for a sink that reads no more (IAccountTableSink::CellsRead).
void UserRow(TListItem& row, const TUserInfo& user, const TStringList& groups,
             const TRegionalFormats& formats, std::vector<std::string>* exact = nullptr,
             TLastDateCell* last = nullptr, TCellSet cells = AllCells);

// A group row: logon, count and full name empty; the members' comma text loses every
// double quote, so a member with a blank in its name shows unquoted. Dates are written
// with the program-wide formats unless formats are given.
TListItem GroupRow(const TGroupInfo& group, const TStringList& members, int imageIndex,
                   std::vector<std::string>* exact = nullptr);
// The same written over row, only the cells of cells.
void GroupRow(TListItem& row, const TGroupInfo& group, const TStringList& members, int imageIndex,
              std::vector<std::string>* exact = nullptr, const TRegionalFormats* formats = nullptr,
              TCellSet cells = AllCells);

} // namespace quendry
