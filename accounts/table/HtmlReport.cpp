#include "accounts/table/HtmlReport.h"

#include "support/ExportFormats.h"

#include <algorithm>

namespace quendry {

namespace {

constexpr std::int64_t Day = 86400;

// Kept small and in the file itself: the report must read the same opened from a mail.
constexpr std::string_view Style =
    "body{font-family:sans-serif;font-size:14px;margin:1.5em;color:#222}"
    "h1{font-size:1.5em;color:#fff;background:#6286e1;padding:.4em .6em;margin:0 0 .6em}"
    "h2{font-size:1.15em;margin:1.2em 0 .4em}"
    "table{border-collapse:collapse}"
    "th,td{border:1px solid #ccd;padding:2px 6px;text-align:left;vertical-align:top}"
    "th{background:#e8ecf8}"
    "td.n{text-align:right}"
    "#accounts td{white-space:pre-wrap}"
    "tr.localGroup td{background:#f6f8fd}tr.globalGroup td{background:#f1f7f1}"
    ".note{color:#555}";

const char* KindClass(int image) {
    switch (image) {
    case LocalGroupImage:
        return "localGroup";
    case GlobalGroupImage:
        return "globalGroup";
    default:
        return "user";
    }
}

void AppendNumber(std::string& out, long long value) {
    out += std::to_string(value);
}

// A horizontal bar chart: one bar a label, the count at its end.
void AppendBarChart(std::string& out, std::string_view id, std::string_view title,
                    const std::vector<std::pair<std::string, int>>& bars) {
    constexpr int LabelWidth = 200;
    constexpr int BarWidth = 360;
    constexpr int RowHeight = 24;
    int most = 1;
    for (const auto& bar : bars)
        most = std::max(most, bar.second);
    const int height = static_cast<int>(bars.size()) * RowHeight + 8;
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"";
    out += id;
    out += "\" width=\"";
    AppendNumber(out, LabelWidth + BarWidth + 80);
    out += "\" height=\"";
    AppendNumber(out, height);
    out += "\" role=\"img\" aria-label=\"";
    AppendHtmlText(out, title);
    out += "\">";
    int y = 4;
    for (const auto& [label, count] : bars) {
        const int width =
            count == 0 ? 0 : std::max(1, static_cast<int>(1LL * count * BarWidth / most));
        out += "<text x=\"0\" y=\"";
        AppendNumber(out, y + 16);
        out += "\" font-size=\"13\">";
        AppendHtmlText(out, label);
        out += "</text><rect class=\"bar\" x=\"";
        AppendNumber(out, LabelWidth);
        out += "\" y=\"";
        AppendNumber(out, y + 3);
        out += "\" width=\"";
        AppendNumber(out, width);
        out += "\" height=\"16\" fill=\"#6286e1\"><title>";
        AppendHtmlText(out, label);
        out += ": ";
        AppendNumber(out, count);
        out += "</title></rect><text x=\"";
        AppendNumber(out, LabelWidth + width + 6);
        out += "\" y=\"";
        AppendNumber(out, y + 16);
        out += "\" font-size=\"13\">";
        AppendNumber(out, count);
        out += "</text>";
        y += RowHeight;
    }
    out += "</svg>\n";
}

// The accounts named under a heading, and how many more the table holds.
void AppendNamed(std::string& out, const THtmlSummary::TNamed& named) {
    bool first = true;
    for (const std::string& name : named.Names) {
        if (!first)
            out += ", ";
        first = false;
        AppendHtmlText(out, name);
    }
    const int more = named.Count - static_cast<int>(named.Names.size());
    if (more > 0) {
        out += " <span class=\"note\">and ";
        AppendNumber(out, more);
        out += " more in the table</span>";
    }
}

void AppendSection(std::string& out, std::string_view id, std::string_view heading) {
    out += "<section id=\"";
    out += id;
    out += "\"><h2>";
    out += heading;
    out += "</h2>\n";
}

} // namespace

void AppendHtmlText(std::string& out, std::string_view text) {
    std::string valid;
    AppendValidUtf8(valid, text);
    for (const char c : valid) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // No control character is allowed in an HTML text but the line breaks and tabs.
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7F)
                out += ' ';
            else
                out += c;
        }
    }
}

std::string_view LogonAgeCaption(TLogonAge age) {
    switch (age) {
    case TLogonAge::Never:
        return "never";
    case TLogonAge::Unknown:
        return "unknown";
    case TLogonAge::Under30:
        return "< 30 days";
    case TLogonAge::Under90:
        return "30-90 days";
    case TLogonAge::Under365:
        return "90-365 days";
    case TLogonAge::Over365:
        break;
    }
    return "> 365 days";
}

TLogonAge LogonAgeOf(const TUserFacts& facts, std::int64_t now) {
    if (!facts.LastLogonKnown)
        return TLogonAge::Unknown;
    if (facts.LastLogon == 0)
        return TLogonAge::Never;
    // A logon after now (a clock set wrong) counts as recent.
    const std::int64_t age = now - facts.LastLogon;
    if (age < 30 * Day)
        return TLogonAge::Under30;
    if (age < 90 * Day)
        return TLogonAge::Under90;
    if (age < 365 * Day)
        return TLogonAge::Under365;
    return TLogonAge::Over365;
}

void THtmlSummary::Name(TNamed& named, std::string_view name) {
    if (named.Names.size() < MaxNamed)
        named.Names.emplace_back(name);
    ++named.Count;
}

void THtmlSummary::Add(const TAccountRowSource& source,
                       const std::vector<TExportedFinding>* findings, const TChanges* changes) {
    // A group is named as one: a user and a group often share a name on Linux.
    std::string name = source.User ? source.User->Name : source.Group ? source.Group->Name : "";
    if (source.Kind == TAccountKind::LocalGroup)
        name += " (local group)";
    else if (source.Kind == TAccountKind::GlobalGroup)
        name += " (global group)";
    if (changes)
        for (const TChange& change : *changes)
            Name(changes_[static_cast<std::size_t>(change.Id)], name);
    // A removed account is not part of today's counts.
    if (changes && !changes->empty() && changes->front().Id == TChangeId::Removed)
        return;
    ++kinds_[static_cast<std::size_t>(source.Kind)];
    if (source.User)
        ++ages_[static_cast<std::size_t>(LogonAgeOf(source.User->Facts, now_))];
    if (findings) {
        findingsKnown_ = true;
        for (const TExportedFinding& finding : *findings) {
            Name(bySeverity_[finding.Severity], name);
            Name(byRule_[finding.Id], name);
        }
    }
}

void AppendHtmlHead(std::string& out, const THtmlReportInfo& info, const THtmlSummary& summary,
                    const TColumnChoice& columns) {
    out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>"
           "Accounts of ";
    AppendHtmlText(out, info.Origin);
    out += "</title>\n<style>";
    out += Style;
    out += "</style>\n</head>\n<body>\n<h1>Accounts of ";
    AppendHtmlText(out, info.Origin);
    out += "</h1>\n";

    AppendSection(out, "listing", "Listing");
    out += "<table>\n<tr><th>Listed</th><td id=\"origin\">";
    AppendHtmlText(out, info.Origin);
    out += "</td></tr>\n<tr><th>At</th><td id=\"collected-at\">";
    AppendHtmlText(out, info.CollectedAt);
    out += "</td></tr>\n<tr><th>Sources</th><td id=\"sources\">";
    AppendHtmlText(out, info.Sources.empty() ? std::string_view("accounts") : info.Sources);
    out += "</td></tr>\n";
    if (!info.Warning.empty()) {
        out += "<tr><th>Failed</th><td id=\"failed\">";
        AppendHtmlText(out, info.Warning);
        out += "</td></tr>\n";
    }
    if (info.Compared) {
        out += "<tr><th>Compared with</th><td id=\"compared-with\">";
        AppendHtmlText(out, info.ComparedWith);
        out += "</td></tr>\n";
    }
    out += "</table>\n</section>\n";

    AppendSection(out, "counts", "Accounts by kind");
    out += "<table>\n";
    const std::pair<TAccountKind, const char*> kinds[] = {
        {TAccountKind::User, "Users"},
        {TAccountKind::LocalGroup, "Local groups"},
        {TAccountKind::GlobalGroup, "Global groups"}};
    for (const auto& [kind, caption] : kinds) {
        out += "<tr><th>";
        out += caption;
        out += "</th><td class=\"n\" data-kind=\"";
        out += KindClass(kind == TAccountKind::User         ? UserImage
                         : kind == TAccountKind::LocalGroup ? LocalGroupImage
                                                            : GlobalGroupImage);
        out += "\">";
        AppendNumber(out, summary.Count(kind));
        out += "</td></tr>\n";
    }
    out += "</table>\n</section>\n";

    AppendSection(out, "findings", "Findings by severity");
    if (!summary.FindingsKnown()) {
        out += "<p class=\"note\">This listing carries no findings.</p>\n";
    } else if (summary.FindingsBySeverity().empty()) {
        out += "<p>None.</p>\n";
    } else {
        out += "<table>\n";
        for (const auto& [severity, named] : summary.FindingsBySeverity()) {
            out += "<tr class=\"severity\"><th>";
            AppendHtmlText(out, severity);
            out += "</th><td class=\"n\">";
            AppendNumber(out, named.Count);
            out += "</td><td>";
            AppendNamed(out, named);
            out += "</td></tr>\n";
        }
        out += "</table>\n";
    }
    out += "</section>\n";

    if (info.Compared) {
        AppendSection(out, "changes", "Changes");
        bool any = false;
        out += "<table>\n";
        for (int id = 0; id < ChangeIdCount; ++id) {
            const THtmlSummary::TNamed& named = summary.Changes()[static_cast<std::size_t>(id)];
            if (named.Count == 0)
                continue;
            any = true;
            out += "<tr class=\"change\" data-change=\"";
            out += ChangeWord(static_cast<TChangeId>(id));
            out += "\"><th>";
            out += ChangeCaption(static_cast<TChangeId>(id));
            out += "</th><td class=\"n\">";
            AppendNumber(out, named.Count);
            out += "</td><td>";
            AppendNamed(out, named);
            out += "</td></tr>\n";
        }
        out += "</table>\n";
        if (!any)
            out += "<p>No change.</p>\n";
        out += "</section>\n";
    }

    AppendSection(out, "logon-age", "Last logon of users");
    std::vector<std::pair<std::string, int>> bars;
    for (int age = 0; age < LogonAgeCount; ++age)
        bars.emplace_back(LogonAgeCaption(static_cast<TLogonAge>(age)),
                          summary.LogonAge(static_cast<TLogonAge>(age)));
    AppendBarChart(out, "logon-age-chart", "Users by age of their last logon", bars);
    out += "</section>\n";

    if (summary.FindingsKnown()) {
        AppendSection(out, "findings-by-rule", "Findings by rule");
        bars.clear();
        for (const auto& [rule, named] : summary.FindingsByRule())
            bars.emplace_back(rule, named.Count);
        if (bars.empty())
            out += "<p>None.</p>\n";
        else
            AppendBarChart(out, "findings-chart", "Findings by rule", bars);
        out += "</section>\n";
    }

    AppendSection(out, "table", "Accounts");
    if (info.ChangedOnly)
        out += "<p class=\"note\">Only the accounts that changed.</p>\n";
    out += "<table id=\"accounts\">\n<thead><tr>";
    for (const int column : columns) {
        out += "<th>";
        AppendHtmlText(out, AccountColumns[static_cast<std::size_t>(column)].Caption);
        out += "</th>";
    }
    out += "</tr></thead>\n<tbody>\n";
}

void AppendHtmlRow(std::string& out, const TListItem& row, const TColumnChoice& columns) {
    out += "<tr class=\"";
    out += KindClass(row.ImageIndex);
    out += "\">";
    for (const int column : columns) {
        const std::string* text = CellText(row, column);
        const bool right =
            AccountColumns[static_cast<std::size_t>(column)].Alignment == TColumnAlignment::Right;
        out += right ? "<td class=\"n\">" : "<td>";
        if (text)
            AppendHtmlText(out, *text);
        out += "</td>";
    }
    out += "</tr>\n";
}

void AppendHtmlTail(std::string& out) {
    out += "</tbody>\n</table>\n</section>\n</body>\n</html>\n";
}

} // namespace quendry
