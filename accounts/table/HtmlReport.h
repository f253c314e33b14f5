#pragma once
// The table as one HTML file for people who read rather than run tools: where and when it
// was listed, what was read, counts, charts drawn as SVG, the changes since an earlier
// export and then the whole table. Self-contained: no script, no style or picture from
// elsewhere. Every text from an account is escaped, so a name cannot add markup.

#include "accounts/table/AccountColumns.h"
#include "accounts/table/AccountTable.h"
#include "accounts/table/Compare.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {

// Text with &, <, >, " and ' written as entities, and each byte that is not part of a
// well-formed UTF-8 character as U+FFFD.
void AppendHtmlText(std::string& out, std::string_view text);

// The bins of the last-logon chart, in the order drawn.
enum class TLogonAge : std::uint8_t { Never, Unknown, Under30, Under90, Under365, Over365 };
inline constexpr int LogonAgeCount = 6;
std::string_view LogonAgeCaption(TLogonAge age);
// The bin of a user's last logon at now (seconds since 1970).
TLogonAge LogonAgeOf(const TUserFacts& facts, std::int64_t now);

// What the report's sections say, gathered row by row.
class THtmlSummary {
  public:
    explicit THtmlSummary(std::int64_t now) : now_(now) {}

    // One row of the table: its kind, its logon, its findings, its changes.
    void Add(const TAccountRowSource& source, const std::vector<TExportedFinding>* findings,
             const TChanges* changes);

    int Count(TAccountKind kind) const { return kinds_[static_cast<std::size_t>(kind)]; }
    int LogonAge(TLogonAge age) const { return ages_[static_cast<std::size_t>(age)]; }

    // The accounts named under one heading: the first MaxNamed, and how many in all.
    struct TNamed {
        std::vector<std::string> Names;
        int Count = 0;
    };
    static constexpr std::size_t MaxNamed = 100;

    const std::map<std::string, TNamed>& FindingsBySeverity() const { return bySeverity_; }
    const std::map<std::string, TNamed>& FindingsByRule() const { return byRule_; }
    const std::array<TNamed, ChangeIdCount>& Changes() const { return changes_; }
    bool FindingsKnown() const { return findingsKnown_; }

    std::int64_t Now() const { return now_; }

  private:
    static void Name(TNamed& named, std::string_view name);

    std::int64_t now_;
    std::array<int, 3> kinds_{};
    std::array<int, LogonAgeCount> ages_{};
    std::map<std::string, TNamed> bySeverity_;
    std::map<std::string, TNamed> byRule_;
    std::array<TNamed, ChangeIdCount> changes_{};
    bool findingsKnown_ = false;
};

// Where and when the listing was made, and what it read.
struct THtmlReportInfo {
    std::string Origin;      // "host qhost1" or "domain example.com"
    std::string CollectedAt; // ISO 8601 UTC
    std::string Sources;     // the logon records read and failed, as the status bar says
    std::string Warning;     // the logon figures' warning; usually empty
    bool Compared = false;
    std::string ComparedWith; // the old listing: its file and time
    bool ChangedOnly = false;
};

// Everything before the table's rows: the head, the sections and the table's header.
void AppendHtmlHead(std::string& out, const THtmlReportInfo& info, const THtmlSummary& summary,
                    const TColumnChoice& columns);
// One row of the table: the chosen cells of the row as the table shows them.
void AppendHtmlRow(std::string& out, const TListItem& row, const TColumnChoice& columns);
// Ends the table and the document.
void AppendHtmlTail(std::string& out);

} // namespace quendry
