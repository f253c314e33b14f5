// Writes the manual page with what it says of the columns taken from the column table:
// the line that is only one of the markers below becomes the list of columns with their
// help texts, the captions and the index range --sort takes, or the rules of the findings
// from their table.
//
//   quendry_manual_columns IN OUT

#include "accounts/table/AccountColumns.h"
#include "accounts/table/Findings.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

const std::string Marker = ".\\\" The sort columns, written from the column table.";
const std::string ListMarker = ".\\\" The columns, written from the column table.";
const std::string FindingsMarker = ".\\\" The findings, written from the rule table.";

// A text as roff shows it: a backslash escaped, a line that would begin a request kept
// from being one.
std::string Roff(std::string_view text) {
    std::string out = text.starts_with('.') || text.starts_with('\'') ? "\\&" : "";
    for (const char c : text)
        out += c == '\\' ? std::string("\\e") : std::string(1, c);
    return out;
}

// Each column with its help text, the default ones first, then those hidden unless
// chosen.
std::string ColumnListText() {
    using quendry::AccountColumns;
    std::string out;
    for (const bool shown : {true, false}) {
        if (!shown)
            out += ".PP\nThese columns are hidden unless chosen with\n.BR \\-\\-columns :\n";
        for (std::size_t i = 1; i < AccountColumns.size(); ++i) {
            const quendry::TAccountColumn& column = AccountColumns[i];
            if (column.ShownByDefault != shown)
                continue;
            out += ".TP\n.B " + Roff(column.Caption) + "\n" + Roff(column.Help) + ".\n";
        }
    }
    return out;
}

// Each rule of the findings: its id, severity and where it applies, what it reads and why
// it matters.
std::string FindingsListText() {
    std::string out;
    for (const quendry::TFindingRule& rule : quendry::FindingRules) {
        std::string where;
        for (const auto& [bit, name] : {std::pair{quendry::FindingNss, "Linux"},
                                        std::pair{quendry::FindingDirectory, "Active Directory"},
                                        std::pair{quendry::FindingWindows, "Windows"}})
            if (rule.Sources & bit)
                where += (where.empty() ? "" : ", ") + std::string(name);
        if (rule.Accounts & quendry::FindingGroups)
            where += "; users and groups";
        out += ".TP\n.BR " + Roff(rule.JsonId) + " \" (" +
               std::string(SeverityWord(rule.Severity)) + "; " + where + ")\"\n" +
               Roff(rule.Caption) + ": reads " + Roff(rule.Reads) + ".\n" + Roff(rule.Reason) +
               "\n";
    }
    return out;
}

// "Name", "Domain", ..., and the last; or its index from 1 (Name) to the last.
std::string SortColumnsText() {
    using quendry::AccountColumnCount;
    using quendry::AccountColumns;
    std::string out;
    const int last = AccountColumnCount - 1;
    for (int i = 1; i <= last; ++i) {
        const std::string caption(AccountColumns[static_cast<std::size_t>(i)].Caption);
        // The last ends the list, the one before it is followed by "or".
        const std::string after = i == last ? ";" : (i == last - 1 ? "" : ",");
        if (caption.find(' ') != std::string::npos)
            out += ".RB \\(lq \"" + caption + "\" \\(rq" + after + "\n";
        else
            out += ".BR " + caption + (after.empty() ? "" : " " + after) + "\n";
        if (i == last - 1)
            out += "or\n";
    }
    out += "or its index from 1 (" + std::string(AccountColumns[1].Caption) + ") to " +
           std::to_string(last) + " (" +
           std::string(AccountColumns[static_cast<std::size_t>(last)].Caption) + ").\n";
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quendry_manual_columns IN OUT\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "quendry_manual_columns: cannot read %s\n", argv[1]);
        return 1;
    }
    std::ostringstream page;
    std::string line;
    bool found = false;
    bool listed = false;
    bool rules = false;
    while (std::getline(in, line)) {
        if (line == Marker) {
            page << SortColumnsText();
            found = true;
        } else if (line == ListMarker) {
            page << ColumnListText();
            listed = true;
        } else if (line == FindingsMarker) {
            page << FindingsListText();
            rules = true;
        } else {
            page << line << '\n';
        }
    }
    if (!found || !listed || !rules) {
        std::fprintf(stderr, "quendry_manual_columns: %s lacks the %s marker\n", argv[1],
                     !found    ? "sort-column"
                     : !listed ? "column-list"
                               : "findings");
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << page.str();
    out.close();
    if (!out) {
        std::fprintf(stderr, "quendry_manual_columns: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
