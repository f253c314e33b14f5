#include "accounts/table/AccountColumns.h"

#include "accounts/AccountAudit.h"
#include "accounts/table/AccountTable.h"
#include "accounts/table/Findings.h"
#include "support/CommaText.h"
#include "support/ExportFormats.h"
#include "support/PlainText.h"
#include "support/RegionalFormats.h"
#include "support/TableExport.h"
#include "support/Tovrek_Datetime.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace quendry {

namespace {

using L = TColumnAlignment;
using K = TCellKind;

// A group's members lose every double quote, so a member with a blank shows unquoted.
void MemberText(const TGroupInfo&, const TStringList& members, std::string& text) {
    text.clear();
    AppendCommaText(text, members);
    std::erase(text, '"');
}

// A cell shows no control character: a CR LF in a comment would start a row of its own in
// the semicolon file. When one is blanked and exact is given, exact gets the texts as the
// account holds them; it is left empty otherwise.
// Only the cells of cells are written; the others are left empty.
template <typename Text>
void SetCells(TListItem& row, Text text, std::vector<std::string>* exact, TCellSet cells) {
    const auto read = [cells](std::size_t column) { return ((cells >> column) & 1) != 0; };
    row.SubItems.resize(AccountColumnCount - 1);
    for (std::size_t i = 1; i < AccountColumnCount; ++i) {
        if (read(i))
            text(AccountColumns[i], row.SubItems[i - 1]);
        else
            row.SubItems[i - 1].clear();
    }
    if (exact)
        exact->clear();
    for (std::size_t i = 0; i < row.SubItems.size(); ++i) {
        if (!read(i + 1) || !BlankControlCharacters(row.SubItems[i]))
            continue;
        // Rare: the texts are written again rather than copied for every row.
        if (exact && exact->empty()) {
            exact->resize(AccountColumnCount - 1);
            for (std::size_t c = 1; c < AccountColumnCount; ++c)
                if (read(c))
                    text(AccountColumns[c], (*exact)[c - 1]);
        }
    }
}

// A figure where its source knew it.
template <typename Facts, typename Bit, typename Value>
std::optional<std::int64_t> Figure(const Facts& facts, Bit known, Value value) {
    return facts.Has(known) ? std::optional<std::int64_t>(value) : std::nullopt;
}

// The words a set of bits names, for a list cell's JSON array; nothing when unknown.
template <typename Bits>
bool BitItems(bool known, Bits bits, int count, std::string_view (*word)(int),
              TColumnItems& items) {
    if (!known)
        return false;
    for (int bit = 0; bit < count; ++bit)
        if ((bits & (1u << bit)) != 0)
            items.push_back(word(bit));
    return true;
}

} // namespace

constexpr std::array<TAccountColumn, AccountColumnCount> AccountColumns{{
    // Only the row's image.
    {.Caption = "",
     .JsonKey = "",
     .Width = 25,
     .UserText = [](const TUserInfo&, const TStringList&, std::string& t) { t.clear(); }},
    {.Caption = "Name",
     .JsonKey = "name",
     .Help = "the account's name",
     .ShownByDefault = true,
     .UserText = [](const TUserInfo& u, const TStringList&, std::string& t) { t = u.Name; },
     .GroupText = [](const TGroupInfo& g, const TStringList&, std::string& t) { t = g.Name; }},
    {.Caption = "Domain",
     .JsonKey = "domain",
     .Help = "the computer's name for local accounts, or the domain the account belongs to",
     .Width = 60,
     .ShownByDefault = true,
     .UserText = [](const TUserInfo& u, const TStringList&, std::string& t) { t = u.Domain; },
     .GroupText = [](const TGroupInfo& g, const TStringList&, std::string& t) { t = g.Domain; }},
    {.Caption = "SID",
     .JsonKey = "sid",
     .Help = "the account's security identifier",
     .Width = 300,
     .ShownByDefault = true,
     .UserText = [](const TUserInfo& u, const TStringList&, std::string& t) { t = u.SID; },
     .GroupText = [](const TGroupInfo& g, const TStringList&, std::string& t) { t = g.SID; }},
    {.Caption = "SID Type",
     .JsonKey = "sidType",
     .Help = "the kind of account: SidTypeUser, SidTypeAlias (a local group) or SidTypeGroup "
             "(a global group)",
     .ShownByDefault = true,
     .UserText = [](const TUserInfo& u, const TStringList&,
                    std::string& t) { t = SIDTypeName(u.SIDType); },
     .GroupText = [](const TGroupInfo& g, const TStringList&,
                     std::string& t) { t = SIDTypeName(g.SIDType); }},
    // Empty, not "Never", when the records could not say.
    {.Caption = "Last Logon",
     .JsonKey = "lastLogon",
     .Help = "for users, the date and time of the latest logon, in the current locale's "
             "formats, or Never",
     .Width = 125,
     .Kind = K::DateTime,
     .ShownByDefault = true,
     .UserFigure =
         [](const TUserFacts& f) {
             return f.LastLogonKnown ? std::optional<std::int64_t>(f.LastLogon) : std::nullopt;
         },
     .Never = 0,
     .NeverText = "Never"},
    {.Caption = "Logon Count",
     .JsonKey = "logonCount",
     .Help = "for users, the number of logons recorded",
     .Width = 75,
     .Alignment = L::Right,
     .Kind = K::Count,
     .ShownByDefault = true,
     .UserFigure =
         [](const TUserFacts& f) {
             return f.NumLogonsKnown ? std::optional<std::int64_t>(f.NumLogons) : std::nullopt;
         }},
    {.Caption = "Membership",
     .JsonKey = "memberships",
     .Help = "for a user, the groups it belongs to; for a group, its members as DOMAIN\\name",
     .Width = 200,
     .Kind = K::List,
     .ShownByDefault = true,
     .UserText =
         [](const TUserInfo&, const TStringList& groups, std::string& t) {
             t.clear();
             AppendCommaText(t, groups);
         },
     .GroupText = MemberText,
     // Users and groups alike, also when empty.
     .Items =
         [](const TAccountRowSource& row, TColumnItems& items) {
             if (row.Memberships)
                 for (const std::string& item : *row.Memberships)
                     items.push_back(item);
             return true;
         }},
    {.Caption = "Full name",
     .JsonKey = "fullName",
     .Help = "for users, the full name (on Linux the first field of GECOS)",
     .Width = 150,
     .ShownByDefault = true,
     .UserText = [](const TUserInfo& u, const TStringList&,
                    std::string& t) { t = u.Facts.FullName; },
     // Groups have none but keep the key, empty.
     .GroupText = [](const TGroupInfo&, const TStringList&, std::string& t) { t.clear(); },
     .UserKnown = TUserFigures::KnownFullName},
    {.Caption = "Comment",
     .JsonKey = "comment",
     .Help = "the account's comment",
     .Width = 1000,
     .ShownByDefault = true,
     .UserText = [](const TUserInfo& u, const TStringList&,
                    std::string& t) { t = u.Facts.Comment; },
     .GroupText = [](const TGroupInfo& g, const TStringList&, std::string& t) { t = g.Comment; },
     .UserKnown = TUserFigures::KnownComment},
    // Hidden unless chosen: what an audit asks of a user. Groups leave these empty; a
    // user's are empty where its source could not say.
    {.Caption = "Status",
     .JsonKey = "status",
     .Help = "for users, what keeps the account from logging on (Disabled, Locked out, Account "
             "expired, Password expired, Password not required, No password, No logon shell), "
             "or Enabled",
     .Width = 150,
     .Kind = K::List,
     .UserText = [](const TUserInfo& u, const TStringList&,
                    std::string& t) { t = StatusText(u.Facts.Audit); },
     .Items =
         [](const TAccountRowSource& row, TColumnItems& items) {
             return row.User && BitItems(row.User->Facts.Audit.Has(TAccountAudit::KnownStatus),
                                         row.User->Facts.Audit.Status, AccountStatusCount,
                                         StatusJsonWord, items);
         }},
    {.Caption = "Password Last Set",
     .JsonKey = "passwordLastSet",
     .Help = "for users, when the password was last set; empty when it never was",
     .Width = 125,
     .Kind = K::DateTime,
     .UserFigure =
         [](const TUserFacts& f) {
             return f.Audit.Has(TAccountAudit::KnownPasswordLastSet)
                        ? std::optional<std::int64_t>(f.Audit.PasswordLastSet)
                        : std::nullopt;
         },
     .Never = 0,
     .NeverText = ""},
    {.Caption = "Account Expires",
     .JsonKey = "accountExpires",
     .Help = "for users, when the account expires; empty when it never does",
     .Width = 125,
     .Kind = K::DateTime,
     .UserFigure =
         [](const TUserFacts& f) {
             return f.Audit.Has(TAccountAudit::KnownAccountExpires)
                        ? std::optional<std::int64_t>(f.Audit.AccountExpires)
                        : std::nullopt;
         },
     .Never = TAccountAudit::Never,
     .NeverText = ""},
    {.Caption = "Privileged",
     .JsonKey = "privileged",
     .Help = "for users, what gives the account administrative rights: uid 0 and the sudo, "
             "wheel, admin and root groups on Linux; membership of the administrative groups "
             "(direct, nested or primary) in a domain",
     .Width = 150,
     .Kind = K::List,
     .UserText = [](const TUserInfo& u, const TStringList&,
                    std::string& t) { t = PrivilegedText(u.Facts.Audit); },
     .Items =
         [](const TAccountRowSource& row, TColumnItems& items) {
             return row.User && BitItems(row.User->Facts.Audit.Has(TAccountAudit::KnownPrivileged),
                                         row.User->Facts.Audit.Privileged, PrivilegeCount,
                                         PrivilegeName, items);
         }},
    {.Caption = "Failed Logons",
     .JsonKey = "failedLogons",
     .Help = "for users, failed logons since the last logon (btmp on Linux), or in a domain "
             "the highest badPwdCount over the domain controllers that answered (each DC counts "
             "the failures it saw; a lower bound while one does not answer)",
     .Width = 75,
     .Alignment = L::Right,
     .Kind = K::Count,
     .UserFigure =
         [](const TUserFacts& f) {
             return f.Security.Has(TSecurityFacts::KnownFailedLogons)
                        ? std::optional<std::int64_t>(f.Security.FailedLogons)
                        : std::nullopt;
         }},
    {.Caption = "Findings",
     .JsonKey = "findings",
     .Help = "what the audit rules found of an account, gravest first (see FINDINGS); sorts "
             "by the gravest, then by how many",
     .Width = 250,
     .UserText = [](const TUserInfo& u, const TStringList&,
                    std::string& t) { t = FindingsText(u.Facts.Findings); },
     .GroupText = [](const TGroupInfo& g, const TStringList&,
                     std::string& t) { t = FindingsText(g.Facts.Findings); },
     .UserRank =
         [](const TUserFacts& f) {
             return f.Findings.empty() ? std::nullopt
                                       : std::optional<double>(FindingsSortValue(f.Findings));
         },
     .GroupRank =
         [](const TGroupRowFacts& f) {
             return f.Findings.empty() ? std::nullopt
                                       : std::optional<double>(FindingsSortValue(f.Findings));
         },
     // {"id","severity","certain","detail"} in the cell's order. An account of a service
     // that asks no rules of its kind has no key rather than an empty list.
     .JsonValue =
         [](const TAccountRowSource& row, std::string& out) {
             const std::vector<TFinding>* findings = RowFindings(row);
             if (!findings)
                 return false;
             // What each rule's objects begin with, made once.
             static const std::array<std::string, FindingRuleCount> heads = [] {
                 std::array<std::string, FindingRuleCount> made;
                 for (std::size_t i = 0; i < FindingRuleCount; ++i) {
                     made[i] = "{\"id\":";
                     AppendJsonString(made[i], FindingRules[i].JsonId);
                     made[i] += ",\"severity\":";
                     AppendJsonString(made[i], SeverityWord(FindingRules[i].Severity));
                 }
                 return made;
             }();
             out += '[';
             bool first = true;
             for (const TFinding& finding : *findings) {
                 if (!first)
                     out += ',';
                 first = false;
                 out += heads[static_cast<std::size_t>(finding.Rule)];
                 out += finding.Certain ? ",\"certain\":true" : ",\"certain\":false";
                 out += ",\"detail\":";
                 AppendJsonString(out, finding.Detail);
                 out += '}';
             }
             out += ']';
             return true;
         }},
    // Written by the comparison over the row the filling made; the JSON's changes array.
    {.Caption = "Change",
     .JsonKey = "changes",
     .Help = "with --compare, what changed since the earlier export: Added, Removed, Renamed, "
             "Privilege gained, Memberships added, ...",
     .Width = 250,
     .UserText = [](const TUserInfo&, const TStringList&, std::string& t) { t.clear(); }},
    // Hidden unless chosen: what Linux tools list of an account. Empty where the source
    // does not hold it.
    {.Caption = "ID",
     .JsonKey = "id",
     .Help = "the number the system knows the account by: a uid or gid, in a domain "
             "uidNumber or gidNumber, on Windows a user's RID",
     .Width = 75,
     .Alignment = L::Right,
     .Kind = K::Count,
     .UserFigure = [](const TUserFacts& f) { return Figure(f, TUserFigures::KnownId, f.Id); },
     .GroupFigure = [](const TGroupFacts& f) { return Figure(f, TGroupFacts::KnownId, f.Id); }},
    {.Caption = "Primary Group",
     .JsonKey = "primaryGroup",
     .Help = "for users, the name of the primary group",
     .UserText = [](const TUserInfo& u, const TStringList&,
                    std::string& t) { t = u.Facts.PrimaryGroup; },
     .UserKnown = TUserFigures::KnownPrimaryGroup},
    {.Caption = "Home Directory",
     .JsonKey = "homeDirectory",
     .Help = "for users, the home directory: in a domain unixHomeDirectory, or homeDirectory "
             "(a Windows folder) where that is absent",
     .Width = 150,
     .UserText = [](const TUserInfo& u, const TStringList&,
                    std::string& t) { t = u.Facts.HomeDirectory; },
     .UserKnown = TUserFigures::KnownHomeDirectory},
    {.Caption = "Shell",
     .JsonKey = "shell",
     .Help = "for users, the logon shell",
     .UserText = [](const TUserInfo& u, const TStringList&, std::string& t) { t = u.Facts.Shell; },
     .UserKnown = TUserFigures::KnownShell},
    {.Caption = "Created",
     .JsonKey = "created",
     .Help = "when the account was created (in a domain)",
     .Width = 125,
     .Kind = K::DateTime,
     .UserFigure =
         [](const TUserFacts& f) { return Figure(f, TUserFigures::KnownCreated, f.Created); },
     .GroupFigure =
         [](const TGroupFacts& f) { return Figure(f, TGroupFacts::KnownCreated, f.Created); }},
}};

int FindAccountColumn(std::string_view name) {
    // An index: decimal digits without a leading zero, up to the last column.
    if (!name.empty() && name.size() <= 3 && name[0] != '0' &&
        std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        int index = 0;
        for (const char c : name)
            index = index * 10 + (c - '0');
        return index < AccountColumnCount ? index : -1;
    }
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (int i = 1; i < AccountColumnCount; ++i) {
        const std::string_view caption = AccountColumns[static_cast<std::size_t>(i)].Caption;
        if (std::equal(caption.begin(), caption.end(), name.begin(), name.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }))
            return i;
    }
    return -1;
}

// A column's cells come from a figure exactly when its kind is a date or a count, from a
// text otherwise; only lists have items.
static_assert(std::all_of(AccountColumns.begin(), AccountColumns.end(),
                          [](const TAccountColumn& column) {
                              const bool figure = column.Kind == TCellKind::DateTime ||
                                                  column.Kind == TCellKind::Count;
                              return figure == (column.UserFigure != nullptr) &&
                                     figure == (column.UserText == nullptr) &&
                                     (figure || column.GroupFigure == nullptr) &&
                                     (column.Kind == TCellKind::List) == (column.Items != nullptr);
                          }));

std::string AccountColumnsHelp(std::string_view indent) {
    std::size_t width = 0;
    for (std::size_t i = 1; i < AccountColumns.size(); ++i)
        width = std::max(width, AccountColumns[i].Caption.size() + 1);
    std::string out;
    for (std::size_t i = 1; i < AccountColumns.size(); ++i) {
        const TAccountColumn& column = AccountColumns[i];
        const std::string index = std::to_string(i);
        out.append(indent).append(3 - std::min<std::size_t>(index.size(), 2), ' ').append(index);
        out += ' ';
        out.append(column.Caption).append(column.ShownByDefault ? "*" : " ");
        out.append(width - column.Caption.size(), ' ').append(column.Help) += '\n';
    }
    return out;
}

const TColumnChoice& DefaultAccountColumns() {
    static const TColumnChoice columns = [] {
        TColumnChoice shown;
        for (int i = 1; i < AccountColumnCount; ++i)
            if (AccountColumns[static_cast<std::size_t>(i)].ShownByDefault)
                shown.push_back(i);
        return shown;
    }();
    return columns;
}

TColumnChoice ParseAccountColumns(std::string_view list, std::string& error) {
    TColumnChoice columns;
    error.clear();
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        std::string_view name = list.substr(
            from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
        while (!name.empty() && name.front() == ' ')
            name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ')
            name.remove_suffix(1);
        const int column = FindAccountColumn(name);
        if (name.empty())
            error = "A column name is missing in '" + std::string(list) + "'.";
        else if (column < 0)
            error = "Unknown column '" + std::string(name) + "' (a caption or an index from 1 to " +
                    std::to_string(AccountColumnCount - 1) + ").";
        else if (std::find(columns.begin(), columns.end(), column) != columns.end())
            error = "Column '" +
                    std::string(AccountColumns[static_cast<std::size_t>(column)].Caption) +
                    "' is given twice.";
        if (!error.empty())
            return {};
        columns.push_back(column);
        if (comma == std::string_view::npos)
            return columns;
        from = comma + 1;
    }
}

std::vector<std::string> ExportCaptions(const TColumnChoice& columns) {
    std::vector<std::string> captions;
    for (const int column : columns)
        captions.emplace_back(AccountColumns[static_cast<std::size_t>(column)].Caption);
    return captions;
}

std::string ExportText(const std::vector<TListItem>& rows, const TColumnChoice& columns) {
    return TableText(ExportCaptions(columns), rows, columns);
}

TListItem UserRow(const TUserInfo& user, const TStringList& groups) {
    return UserRow(user, groups, RegionalFormats);
}

TListItem UserRow(const TUserInfo& user, const TStringList& groups, const TRegionalFormats& formats,
                  std::vector<std::string>* exact, TLastDateCell* last) {
    TListItem row;
    UserRow(row, user, groups, formats, exact, last);
    return row;
}

namespace {

// The values the date and count cells of a row were written from, which the row keeps for
// the sort: a date as the local date-time the cell shows.
using TFigureValues = std::array<std::optional<double>, AccountColumnCount>;
// The date cells that say "Never", which read as a date before every other.
using TNeverCells = std::array<bool, AccountColumnCount>;

// Writes the cell of a date or count column from its figure (none: empty).
void FigureCell(const TAccountColumn& column, std::optional<std::int64_t> figure,
                const TRegionalFormats& formats, TLastDateCell* last, TFigureValues& values,
                TNeverCells& never, std::string& text) {
    text.clear();
    if (!figure)
        return;
    const auto i = static_cast<std::size_t>(&column - AccountColumns.data());
    if (column.Kind == TCellKind::Count) {
        values[i] = static_cast<double>(*figure);
        char digits[24];
        const auto written = std::to_chars(std::begin(digits), std::end(digits), *figure);
        text.assign(digits, written.ptr);
        return;
    }
    if (column.NeverText != nullptr && column.Never == *figure) {
        text = column.NeverText;
        values[i] = 0;
        never[i] = true;
        return;
    }
    TLastDateCell::TCell* kept = last ? &last->Columns[i] : nullptr;
    if (kept && kept->Seconds == *figure) {
        values[i] = kept->Value;
        text = kept->Text;
        return;
    }
    values[i] = UnixTimeToDateTime(*figure);
    text = DateTimeText(*values[i], formats);
    if (kept) {
        kept->Seconds = *figure;
        kept->Value = *values[i];
        kept->Text = text;
    }
}

void KeepValues(TListItem& row, const TFigureValues& values, const TNeverCells& never) {
    row.Values.clear();
    for (int i = 1; i < AccountColumnCount; ++i) {
        const auto& value = values[static_cast<std::size_t>(i)];
        // An empty cell has nothing to read by value.
        if (!value || CellText(row, i)->empty())
            continue;
        const TAccountColumn& column = AccountColumns[static_cast<std::size_t>(i)];
        const auto kind = never[static_cast<std::size_t>(i)]    ? TCellValue::TKind::Never
                          : column.UserRank || column.GroupRank ? TCellValue::TKind::Rank
                          : column.Kind == TCellKind::DateTime  ? TCellValue::TKind::DateTime
                                                                : TCellValue::TKind::Number;
        row.Values.push_back(TCellValue{i, kind, *value});
    }
}

} // namespace

void UserRow(TListItem& row, const TUserInfo& user, const TStringList& groups,
             const TRegionalFormats& formats, std::vector<std::string>* exact, TLastDateCell* last,
             TCellSet cells) {
    row.Caption.clear();
    TFigureValues values;
    TNeverCells never{};
    SetCells(
        row,
        [&](const TAccountColumn& column, std::string& text) {
            if (!column.UserText) {
                FigureCell(column, column.UserFigure(user.Facts), formats, last, values, never,
                           text);
                return;
            }
            column.UserText(user, groups, text);
            if (column.UserKnown != 0 && !user.Facts.Has(column.UserKnown))
                text.clear();
            if (column.UserRank)
                values[static_cast<std::size_t>(&column - AccountColumns.data())] =
                    column.UserRank(user.Facts);
        },
        exact, cells);
    KeepValues(row, values, never);
    const bool high = !user.Facts.Findings.empty() &&
                      Rule(user.Facts.Findings.front().Rule).Severity == TFindingSeverity::High;
    row.ImageIndex = high ? FlaggedUserImage : UserImage;
}

TListItem GroupRow(const TGroupInfo& group, const TStringList& members, int imageIndex,
                   std::vector<std::string>* exact) {
    TListItem row;
    GroupRow(row, group, members, imageIndex, exact);
    return row;
}

void GroupRow(TListItem& row, const TGroupInfo& group, const TStringList& members, int imageIndex,
              std::vector<std::string>* exact, const TRegionalFormats* formats, TCellSet cells) {
    row.Caption.clear();
    TFigureValues values;
    TNeverCells never{};
    SetCells(
        row,
        [&](const TAccountColumn& column, std::string& text) {
            if (column.GroupFigure)
                FigureCell(column, column.GroupFigure(group.Facts),
                           formats ? *formats : RegionalFormats, nullptr, values, never, text);
            else if (column.GroupText) {
                column.GroupText(group, members, text);
                if (column.GroupRank)
                    values[static_cast<std::size_t>(&column - AccountColumns.data())] =
                        column.GroupRank(group.Facts);
            } else
                text.clear();
        },
        exact, cells);
    KeepValues(row, values, never);
    row.ImageIndex = imageIndex;
}

} // namespace quendry
