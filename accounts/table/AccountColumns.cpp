#include "accounts/table/AccountColumns.h"

#include "accounts/AccountAudit.h"
#include "support/CommaText.h"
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

void NoGroupText(const TGroupInfo&, const TStringList&, std::string& text) {
    text.clear();
}

// A group's members lose every double quote, so a member with a blank shows unquoted.
void MemberText(const TGroupInfo&, const TStringList& members, std::string& text) {
    text.clear();
    AppendCommaText(text, members);
    std::erase(text, '"');
}

// A cell shows no control character: a CR LF in a comment would start a row of its own in
// the semicolon file. When one is blanked and exact is given, exact gets the texts as the
// account holds them; it is left empty otherwise.
template <typename Text> void SetCells(TListItem& row, Text text, std::vector<std::string>* exact) {
    row.SubItems.resize(AccountColumnCount - 1);
    for (std::size_t i = 1; i < AccountColumnCount; ++i)
        text(AccountColumns[i], row.SubItems[i - 1]);
    if (exact)
        exact->clear();
    for (std::size_t i = 0; i < row.SubItems.size(); ++i) {
        if (!BlankControlCharacters(row.SubItems[i]))
            continue;
        // Rare: the texts are written again rather than copied for every row.
        if (exact && exact->empty()) {
            exact->resize(AccountColumnCount - 1);
            for (std::size_t c = 1; c < AccountColumnCount; ++c)
                text(AccountColumns[c], (*exact)[c - 1]);
        }
    }
}

// The user text of a column written from a figure.
using TextOf = void (*)(const TUserInfo&, const TStringList&, std::string&);

} // namespace

constexpr std::array<TAccountColumn, AccountColumnCount> AccountColumns{{
    {"", "", 25, L::Left, false, K::Text,
     [](const TUserInfo&, const TStringList&, std::string& t) { t.clear(); }, NoGroupText, nullptr},
    {"Name", "name", 100, L::Left, true, K::Text,
     [](const TUserInfo& u, const TStringList&, std::string& t) { t = u.Name; },
     [](const TGroupInfo& g, const TStringList&, std::string& t) { t = g.Name; }, nullptr},
    {"Domain", "domain", 60, L::Left, true, K::Text,
     [](const TUserInfo& u, const TStringList&, std::string& t) { t = u.Domain; },
     [](const TGroupInfo& g, const TStringList&, std::string& t) { t = g.Domain; }, nullptr},
    {"SID", "sid", 300, L::Left, true, K::Text,
     [](const TUserInfo& u, const TStringList&, std::string& t) { t = u.SID; },
     [](const TGroupInfo& g, const TStringList&, std::string& t) { t = g.SID; }, nullptr},
    {"SID Type", "sidType", 100, L::Left, true, K::Text,
     [](const TUserInfo& u, const TStringList&, std::string& t) { t = SIDTypeName(u.SIDType); },
     [](const TGroupInfo& g, const TStringList&, std::string& t) { t = SIDTypeName(g.SIDType); },
     nullptr},
    // Empty, not "never", when the records could not say.
    {"Last Logon", "lastLogon", 125, L::Left, true, K::DateTime, TextOf{nullptr}, NoGroupText,
     [](const TUserFacts& f) {
         return f.LastLogonKnown ? std::optional<std::int64_t>(f.LastLogon) : std::nullopt;
     }},
    {"Logon Count", "logonCount", 75, L::Right, true, K::Count, TextOf{nullptr}, NoGroupText,
     [](const TUserFacts& f) {
         return f.NumLogonsKnown ? std::optional<std::int64_t>(f.NumLogons) : std::nullopt;
     }},
    {"Membership", "memberships", 200, L::Left, true, K::Text,
     [](const TUserInfo&, const TStringList& groups, std::string& t) {
         t.clear();
         AppendCommaText(t, groups);
     },
     MemberText, nullptr},
    {"Full name", "fullName", 150, L::Left, true, K::Text,
     [](const TUserInfo& u, const TStringList&, std::string& t) { t = u.Facts.FullName; },
     NoGroupText, nullptr},
    {"Comment", "comment", 1000, L::Left, true, K::Text,
     [](const TUserInfo& u, const TStringList&, std::string& t) { t = u.Facts.Comment; },
     [](const TGroupInfo& g, const TStringList&, std::string& t) { t = g.Comment; }, nullptr},
    // Groups leave these empty; a user's are empty where its source could not say.
    {"Status", "status", 150, L::Left, true, K::Text,
     [](const TUserInfo& u, const TStringList&, std::string& t) { t = StatusText(u.Facts.Audit); },
     NoGroupText, nullptr, false},
    {"Password Last Set", "passwordLastSet", 125, L::Left, true, K::DateTime, TextOf{nullptr},
     NoGroupText,
     [](const TUserFacts& f) {
         return f.Audit.Has(TAccountAudit::KnownPasswordLastSet)
                    ? std::optional<std::int64_t>(f.Audit.PasswordLastSet)
                    : std::nullopt;
     },
     false, 0, true},
    {"Account Expires", "accountExpires", 125, L::Left, true, K::DateTime, TextOf{nullptr},
     NoGroupText,
     [](const TUserFacts& f) {
         return f.Audit.Has(TAccountAudit::KnownAccountExpires)
                    ? std::optional<std::int64_t>(f.Audit.AccountExpires)
                    : std::nullopt;
     },
     false, TAccountAudit::Never, true},
    {"Privileged", "privileged", 150, L::Left, true, K::Text,
     [](const TUserInfo& u, const TStringList&, std::string& t) {
         t = PrivilegedText(u.Facts.Audit);
     },
     NoGroupText, nullptr, false},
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

// Columns written from a figure say which kind, so the sort knows how to read it; the
// others have a text.
static_assert(std::all_of(AccountColumns.begin(), AccountColumns.end(),
                          [](const TAccountColumn& column) {
                              return (column.Kind == TCellKind::Text) ==
                                         (column.UserFigure == nullptr) &&
                                     (column.UserFigure == nullptr) == (column.UserText != nullptr);
                          }));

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

// The export writes each row's sub-items as they stand, which is fast and right only while
// the image column is the one column left out.
static_assert(!AccountColumns[ImageColumn].Exported);
static_assert(std::all_of(AccountColumns.begin() + 1, AccountColumns.end(),
                          [](const TAccountColumn& column) { return column.Exported; }));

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

void UserRow(TListItem& row, const TUserInfo& user, const TStringList& groups,
             const TRegionalFormats& formats, std::vector<std::string>* exact,
             TLastDateCell* last) {
    AccountColumns[ImageColumn].UserText(user, groups, row.Caption);
    // A date or count cell is written from its figure's value, which the row keeps for
    // the sort: a date as the local date-time the cell shows.
    std::array<std::optional<double>, AccountColumnCount> values;
    SetCells(
        row,
        [&](const TAccountColumn& column, std::string& text) {
            if (column.UserText) {
                column.UserText(user, groups, text);
                return;
            }
            text.clear();
            const std::optional<std::int64_t> figure = column.UserFigure(user.Facts);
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
            if (column.NeverEmpty && *figure == column.Never)
                return;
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
        },
        exact);
    row.Values.clear();
    for (int i = 1; i < AccountColumnCount; ++i) {
        const auto& value = values[static_cast<std::size_t>(i)];
        // An empty cell has nothing to read by value.
        if (!value || CellText(row, i)->empty())
            continue;
        const auto kind = AccountColumns[static_cast<std::size_t>(i)].Kind == TCellKind::DateTime
                              ? TCellValue::TKind::DateTime
                              : TCellValue::TKind::Number;
        row.Values.push_back(TCellValue{i, kind, *value});
    }
    row.ImageIndex = UserImage;
}

TListItem GroupRow(const TGroupInfo& group, const TStringList& members, int imageIndex,
                   std::vector<std::string>* exact) {
    TListItem row;
    GroupRow(row, group, members, imageIndex, exact);
    return row;
}

void GroupRow(TListItem& row, const TGroupInfo& group, const TStringList& members, int imageIndex,
              std::vector<std::string>* exact) {
    AccountColumns[ImageColumn].GroupText(group, members, row.Caption);
    SetCells(
        row,
        [&](const TAccountColumn& column, std::string& text) {
            column.GroupText(group, members, text);
        },
        exact);
    row.Values.clear();
    row.ImageIndex = imageIndex;
}

} // namespace quendry
