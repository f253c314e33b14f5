#include "accounts/table/AccountExport.h"

#include "accounts/AccountAudit.h"
#include "accounts/table/AccountColumns.h"
#include "accounts/table/AccountTable.h"
#include "accounts/table/HtmlReport.h"
#include "support/ExportFormats.h"
#include "support/PlainText.h"
#include "support/TableExport.h"
#include "support/TableRows.h"
#include "support/TableSort.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <stdexcept>
#include <utility>
#include <vector>

namespace quendry {

namespace {

const char* KindName(TAccountKind kind) {
    switch (kind) {
    case TAccountKind::User:
        return "user";
    case TAccountKind::LocalGroup:
        return "localGroup";
    case TAccountKind::GlobalGroup:
        break;
    }
    return "globalGroup";
}

void AppendKey(std::string& out, std::string_view key) {
    out += '"';
    out += key;
    out += "\":";
}

// What each column's JSON member begins with, ",\"key\":", made once: one append a member.
const std::array<std::string, AccountColumnCount>& JsonMembers() {
    static const std::array<std::string, AccountColumnCount> members = [] {
        std::array<std::string, AccountColumnCount> made;
        for (std::size_t i = 0; i < made.size(); ++i) {
            made[i] = ",";
            AppendKey(made[i], AccountColumns[i].JsonKey);
        }
        return made;
    }();
    return members;
}

// The texts the CSV writes: exactly as the account holds them, control characters and
// all, which it can carry.
const std::vector<std::string>& ExactTexts(const TListItem& row, const TAccountRowSource& source) {
    return source.ExactTexts ? *source.ExactTexts : row.SubItems;
}

// What writing a JSON object reuses from row to row.
struct TJsonScratch {
    TColumnItems Items; // a list cell's items
    std::string Text;   // a text cell, exactly as the account holds it
};

// One row as a JSON object: its kind, then a member per column, named by the column
// table: texts, figures and lists from what the row was made of (its cells are not read:
// a sink that writes only JSON has them left empty). A fact its source could not give
// leaves its key out. The changes, when compared, follow the columns; the listing's origin
// and time end it.
void AppendJsonRow(std::string& out, const TListItem& row, const TAccountRowSource& source,
                   TJsonScratch& scratch, const TChanges* changes, std::string_view tail) {
    static const TStringList none;
    const TStringList& memberships = source.Memberships ? *source.Memberships : none;
    const std::array<std::string, AccountColumnCount>& members = JsonMembers();
    out += "{\"kind\":";
    AppendJsonString(out, KindName(source.Kind));
    for (int i = 1; i < AccountColumnCount; ++i) {
        const TAccountColumn& column = AccountColumns[static_cast<std::size_t>(i)];
        const std::string& member = members[static_cast<std::size_t>(i)];
        if (i == ChangeColumn) {
            if (!changes)
                continue;
            out += member;
            AppendChangesJson(out, *changes);
            continue;
        }
        if (column.JsonValue) {
            const std::size_t before = out.size();
            out += member;
            if (!column.JsonValue(source, out))
                out.resize(before);
            continue;
        }
        switch (column.Kind) {
        case TCellKind::DateTime:
        case TCellKind::Count: {
            const std::optional<std::int64_t> figure =
                source.User                          ? column.UserFigure(source.User->Facts)
                : source.Group && column.GroupFigure ? column.GroupFigure(source.Group->Facts)
                                                     : std::nullopt;
            if (!figure)
                continue;
            out += member;
            if (column.Kind == TCellKind::Count)
                AppendDecimal(out, *figure);
            else if (column.Never == *figure)
                out += "null";
            else
                AppendIsoUtcJson(out, *figure);
            continue;
        }
        case TCellKind::List: {
            scratch.Items.clear();
            if (!column.Items(source, scratch.Items))
                continue;
            out += member;
            out += '[';
            for (std::size_t item = 0; item < scratch.Items.size(); ++item) {
                if (item != 0)
                    out += ',';
                AppendJsonString(out, scratch.Items[item]);
            }
            out += ']';
            continue;
        }
        case TCellKind::Text:
            if (source.User) {
                if (column.UserKnown != 0 && !source.User->Facts.Has(column.UserKnown))
                    continue;
                column.UserText(*source.User, memberships, scratch.Text);
            } else if (source.Group) {
                if (!column.GroupText)
                    continue;
                column.GroupText(*source.Group, memberships, scratch.Text);
            } else {
                // Nothing to make the texts from: the row's own.
                if (!column.GroupText)
                    continue;
                scratch.Text = ExactTexts(row, source)[static_cast<std::size_t>(i - 1)];
            }
            out += member;
            AppendJsonString(out, scratch.Text);
            continue;
        }
    }
    out += tail;
    out += '}';
}

// Turns each row into its line of the text and puts it straight into the text; when the rows
// are to be sorted, or come after the report's sections, keeps instead only each line and
// the cell of the sort column, compactly. Compared, it writes each row's changes into it
// first, and can leave out the rows without any.
class TExportSink : public IAccountTableSink {
  public:
    TExportSink(const TExportOptions& options, const TColumnChoice& columns, std::string jsonTail,
                THtmlSummary* summary, std::string& text, const TTextOutput& output)
        : format_(options.Format),
          keepRows_(options.SortColumn >= 0 || options.Format == TExportFormat::Html),
          sortColumn_(options.SortColumn), columns_(columns), jsonTail_(std::move(jsonTail)),
          summary_(summary), text_(text), output_(output) {}

    void BeginKind(TAccountKind) override {}
    void EndKind(TAccountKind, int) override {}

    // The chosen columns and the sort column; the JSON reads no cell but the sort's.
    TCellSet CellsRead() const override {
        TCellSet cells = 0;
        if (sortColumn_ >= 0)
            cells |= TCellSet{1} << sortColumn_;
        if (format_ == TExportFormat::Json || format_ == TExportFormat::Ndjson)
            return cells;
        for (const int column : columns_)
            cells |= TCellSet{1} << column;
        return cells;
    }

    // The rows go only to the text and the report: any one thread may write them.
    bool RowsOnAnyThread() const override { return true; }

    // Each row with the changes the comparing sink before this one found for it.
    void AddRow(const TListItem& row, const TAccountRowSource& source) override {
        Write(row, source, comparing_ ? &comparing_->Changes() : nullptr);
    }

    void ComparedBy(const TComparingSink* comparing) { comparing_ = comparing; }

    // Writes the kept lines in the order of the sort column (or as they came).
    void WriteSorted(bool descending, const TRegionalFormats& formats, int currentYear) {
        std::vector<std::uint32_t> order = rows_.Order();
        if (sortColumn_ >= 0) {
            const TColumnSort sort(
                rows_.Count(),
                [this](std::size_t row) {
                    const auto r = static_cast<std::uint32_t>(row);
                    return TSortCell{rows_.Text(r, 0), rows_.Written(r, 0), false};
                },
                formats, currentYear);
            sort.Sort(order, descending);
        }
        for (const std::uint32_t row : order) {
            Separate(text_);
            text_ += rows_.Text(row, 1);
            Pass();
        }
    }

    // Hands the text on once a piece is full; the buffer keeps its room for the next.
    void Pass(std::size_t piece = kPiece) {
        if (!output_ || text_.size() < piece)
            return;
        if (!output_(text_))
            throw TOutputStopped();
        text_.clear();
    }

    struct TOutputStopped {};
    static constexpr std::size_t kPiece = std::size_t{1} << 20;
    static constexpr std::size_t kRowRoom = std::size_t{64} << 10;

  private:
    void Write(const TListItem& row, const TAccountRowSource& source, const TChanges* changes) {
        if (summary_) {
            // The report counts today's findings where the service checked them.
            const std::vector<TFinding>* checked = RowFindings(source);
            if (checked)
                ExportedFindings(*checked, findings_);
            summary_->Add(source, checked ? &findings_ : nullptr, changes);
        }
        if (!keepRows_) {
            // Room for a piece and the row that fills it, so that the buffer does not
            // double past a piece for one row's sake (a longer row still grows it). Taken
            // at the first row: the reading before it holds the most.
            if (output_ && text_.capacity() < kPiece)
                text_.reserve(kPiece + kRowRoom);
            AppendLine(text_, row, source, changes);
            Pass();
            return;
        }
        // The kept row: the sort cell as its caption (with the value it was written from),
        // the line as its one sub-item.
        const std::string* sortText = sortColumn_ >= 0 ? CellText(row, sortColumn_) : nullptr;
        kept_.Caption = sortText ? *sortText : std::string();
        kept_.SubItems.resize(1);
        kept_.SubItems[0].clear();
        AppendLine(kept_.SubItems[0], row, source, changes);
        kept_.Values.clear();
        if (const TCellValue* written =
                sortColumn_ >= 0 ? WrittenValue(row, sortColumn_) : nullptr) {
            kept_.Values.push_back(*written);
            kept_.Values.back().Column = 0;
        }
        rows_.Add(kept_);
    }

    // JSON objects are separated by a comma; the other formats' lines end themselves.
    void Separate(std::string& out) {
        if (format_ == TExportFormat::Json)
            out += written_++ == 0 ? "\n" : ",\n";
    }

    void AppendLine(std::string& out, const TListItem& row, const TAccountRowSource& source,
                    const TChanges* changes) {
        switch (format_) {
        case TExportFormat::Semicolon:
            AppendTableLine(out, row.SubItems, columns_);
            break;
        case TExportFormat::Csv:
            AppendCsvLine(out, ExactTexts(row, source), columns_);
            break;
        case TExportFormat::Json:
            if (!keepRows_)
                Separate(out);
            AppendJsonRow(out, row, source, json_, changes, jsonTail_);
            break;
        case TExportFormat::Ndjson:
            AppendJsonRow(out, row, source, json_, changes, jsonTail_);
            out += '\n';
            break;
        case TExportFormat::Html:
            AppendHtmlRow(out, row, columns_);
            break;
        }
    }

    TExportFormat format_;
    bool keepRows_;
    int sortColumn_;
    const TColumnChoice& columns_;
    const std::string jsonTail_;
    const TComparingSink* comparing_ = nullptr;
    THtmlSummary* summary_;
    std::vector<TExportedFinding> findings_; // of the row being written, for the report
    std::string& text_;
    const TTextOutput& output_;
    TTableRows rows_;
    TListItem kept_;    // reused: its texts keep their room from row to row
    TJsonScratch json_; // reused for every row
    std::size_t written_ = 0;
};

// ",\"host\":\"...\",\"collectedAt\":\"...\"": where and when, at the end of each object.
std::string JsonTail(const std::string& machine, const TExportOptions& options,
                     std::int64_t collectedAt) {
    std::string tail = ",";
    AppendKey(tail, options.Realm.empty() ? "host" : "realm");
    AppendJsonString(tail, options.Realm.empty() ? machine : options.Realm);
    tail += ',';
    AppendKey(tail, "collectedAt");
    AppendJsonString(tail, IsoUtcText(collectedAt));
    return tail;
}

} // namespace

TColumnChoice ExportColumns(const TExportOptions& options) {
    TColumnChoice columns = options.Columns.empty() ? DefaultAccountColumns() : options.Columns;
    if (options.Comparison &&
        std::find(columns.begin(), columns.end(), int{ChangeColumn}) == columns.end())
        columns.insert(columns.begin(), ChangeColumn);
    return columns;
}

bool ExportAccountTable(TAccounts& accounts, const std::string& machine,
                        const TExportOptions& options, const TRegionalFormats& formats,
                        int currentYear, const TTextOutput& output) {
    std::string text;
    const TColumnChoice columns = ExportColumns(options);
    const std::int64_t collectedAt =
        options.CollectedAt ? *options.CollectedAt : static_cast<std::int64_t>(std::time(nullptr));
    switch (options.Format) {
    case TExportFormat::Semicolon:
        AppendTableLine(text, ExportCaptions(columns));
        break;
    case TExportFormat::Csv:
        AppendCsvLine(text, ExportCaptions(columns));
        break;
    case TExportFormat::Json:
        text += '[';
        break;
    case TExportFormat::Ndjson:
    case TExportFormat::Html:
        break;
    }

    // The report's sections come before its rows, which are kept until every row is seen.
    std::optional<THtmlSummary> summary;
    if (options.Format == TExportFormat::Html)
        summary.emplace(collectedAt);
    TExportSink sink(options, columns, JsonTail(machine, options, collectedAt),
                     summary ? &*summary : nullptr, text, output);
    try {
        accounts.BeginRefresh();
        if (options.Comparison) {
            TComparingSink comparing(sink, *options.Comparison, options.ChangedOnly, formats);
            sink.ComparedBy(&comparing);
            FillAccountTable(accounts, machine, comparing, formats);
            sink.ComparedBy(nullptr);
        } else {
            FillAccountTable(accounts, machine, sink, formats);
        }
        if (summary) {
            THtmlReportInfo info;
            info.Origin = options.Realm.empty() ? "host " + machine : "domain " + options.Realm;
            info.CollectedAt = IsoUtcText(collectedAt);
            info.Sources = accounts.LogonStatus();
            info.Warning = accounts.LogonWarning();
            info.Compared = options.Comparison != nullptr;
            if (options.Comparison) {
                const std::string& at = options.Comparison->Old().CollectedAt;
                info.ComparedWith = options.ComparedWith + (at.empty() ? "" : ", listed " + at);
            }
            info.ChangedOnly = options.ChangedOnly;
            AppendHtmlHead(text, info, *summary, columns);
        }
        if (options.SortColumn >= 0 || summary)
            sink.WriteSorted(options.Descending, formats, currentYear);
        if (options.Format == TExportFormat::Json)
            text += "\n]\n";
        if (summary)
            AppendHtmlTail(text);
        sink.Pass(0);
    } catch (const TExportSink::TOutputStopped&) {
        return false;
    }
    return true;
}

std::string ExportAccountTable(TAccounts& accounts, const std::string& machine,
                               const TExportOptions& options, const TRegionalFormats& formats,
                               int currentYear) {
    std::string whole;
    ExportAccountTable(accounts, machine, options, formats, currentYear,
                       [&](std::string_view piece) {
                           whole += piece;
                           return true;
                       });
    return whole;
}

TExportRow ExportRowOf(const TListItem& row, const TAccountRowSource& source,
                       const TChanges* changes) {
    TExportRow kept;
    TJsonScratch scratch;
    // Kept open: where and when the listing was made is added as it is written.
    AppendJsonRow(kept.Json, row, source, scratch, changes, {});
    kept.Json.pop_back();
    if (source.ExactTexts)
        kept.ExactTexts = *source.ExactTexts;
    return kept;
}

std::string ExportJsonTail(const std::string& machine, const std::string& realm,
                           std::int64_t collectedAt) {
    TExportOptions options;
    options.Realm = realm;
    return JsonTail(machine, options, collectedAt);
}

void WriteExportRows(TExportFormat format, const std::vector<std::string>& captions,
                     const TTableRows& rows, const std::vector<std::uint32_t>& order,
                     const THeldExportRows& extra, const std::vector<int>& columns,
                     std::string_view jsonTail, const TWritePiece& write) {
    if (format == TExportFormat::Semicolon) {
        WriteHeldTableText(captions, rows, order, columns, write);
        return;
    }
    if (format != TExportFormat::Csv && format != TExportFormat::Json)
        throw std::logic_error("a held table is saved as semicolon text, CSV or JSON");
    if (extra.Count() < rows.Count())
        throw std::logic_error("the rows' export texts are missing");
    constexpr std::size_t piece = std::size_t{64} << 10;
    std::string text;
    if (format == TExportFormat::Csv)
        AppendCsvLine(text, captions);
    else
        text += '[';
    bool first = true;
    for (const std::uint32_t row : order) {
        if (format == TExportFormat::Csv) {
            const std::vector<std::string>* exact = extra.ExactTexts(row);
            AppendCsvLine(text, exact ? *exact : rows.Item(row).SubItems, columns);
        } else {
            text += first ? "\n" : ",\n";
            extra.AppendJson(row, rows, text);
            text += jsonTail;
            text += '}';
        }
        first = false;
        if (text.size() >= piece) {
            if (!write(text))
                return;
            text.clear();
        }
    }
    if (format == TExportFormat::Json)
        text += "\n]\n";
    write(text);
}

} // namespace quendry
