#include "accounts/AccountExport.h"

#include "accounts/AccountColumns.h"
#include "accounts/AccountTable.h"
#include "support/ExportFormats.h"
#include "support/TableExport.h"
#include "support/TableSort.h"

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

// The texts the CSV and JSON write: exactly as the account holds them, control characters
// and all, which both formats can carry.
const std::vector<std::string>& ExactTexts(const TListItem& row, const TAccountRowSource& source) {
    return source.ExactTexts ? *source.ExactTexts : row.SubItems;
}

// One row as a JSON object: its kind, then a member per exported column, named by the
// column table: texts from the row, a user's figures and the memberships from the records.
void AppendJsonRow(std::string& out, const TListItem& row, const TAccountRowSource& source) {
    const std::vector<std::string>& texts = ExactTexts(row, source);
    out += '{';
    AppendKey(out, "kind");
    AppendJsonString(out, KindName(source.Kind));
    for (int i = 1; i < AccountColumnCount; ++i) {
        const TAccountColumn& column = AccountColumns[static_cast<std::size_t>(i)];
        if (column.UserFigure) {
            // A figure the records could not give leaves its key out; groups have none.
            const std::optional<std::int64_t> figure =
                source.User ? column.UserFigure(source.User->Facts) : std::nullopt;
            if (!figure)
                continue;
            out += ',';
            AppendKey(out, column.JsonKey);
            if (column.Kind == TCellKind::Count)
                out += std::to_string(*figure);
            else if (*figure == 0) // never
                out += "null";
            else
                AppendJsonString(out, IsoUtcText(*figure));
            continue;
        }
        out += ',';
        AppendKey(out, column.JsonKey);
        if (i != MembershipColumn) {
            AppendJsonString(out, texts[static_cast<std::size_t>(i - 1)]);
            continue;
        }
        out += '[';
        if (source.Memberships) {
            bool first = true;
            for (const std::string& item : *source.Memberships) {
                if (!first)
                    out += ',';
                first = false;
                AppendJsonString(out, item);
            }
        }
        out += ']';
    }
    out += '}';
}

// Turns each row into its line of the text; keeps the rows and lines apart when they are to
// be sorted, else puts each line straight into the text.
class TExportSink : public IAccountTableSink {
  public:
    TExportSink(TExportFormat format, bool keepRows, std::string& text, const TTextOutput& output)
        : format_(format), keepRows_(keepRows), text_(text), output_(output) {}

    void BeginKind(TAccountKind) override {}
    void EndKind(TAccountKind, int) override {}

    void AddRow(TListItem row, const TAccountRowSource& source) override {
        if (!keepRows_) {
            AppendLine(text_, row, source);
            Pass();
            return;
        }
        std::string line;
        AppendLine(line, row, source);
        lines_.push_back(std::move(line));
        rows_.push_back(std::move(row));
    }

    // Writes the kept lines in the order of the column.
    void WriteSorted(int column, bool descending, const TRegionalFormats& formats,
                     int currentYear) {
        const std::vector<std::size_t> order =
            SortedRowOrder(rows_, column, descending, formats, currentYear);
        std::vector<TListItem>().swap(rows_);
        for (const std::size_t i : order) {
            Separate(text_);
            text_ += lines_[i];
            std::string().swap(lines_[i]);
            Pass();
        }
    }

    // Hands the text on once a piece is full; the buffer keeps its room for the next.
    void Pass(std::size_t piece = 1 << 20) {
        if (!output_ || text_.size() < piece)
            return;
        if (!output_(text_))
            throw TOutputStopped();
        text_.clear();
    }

    struct TOutputStopped {};

  private:
    // JSON objects are separated by a comma; the other formats' lines end themselves.
    void Separate(std::string& out) {
        if (format_ == TExportFormat::Json)
            out += written_++ == 0 ? "\n" : ",\n";
    }

    void AppendLine(std::string& out, const TListItem& row, const TAccountRowSource& source) {
        switch (format_) {
        case TExportFormat::Semicolon:
            AppendTableLine(out, row.SubItems);
            break;
        case TExportFormat::Csv:
            AppendCsvLine(out, ExactTexts(row, source));
            break;
        case TExportFormat::Json:
            if (!keepRows_)
                Separate(out);
            AppendJsonRow(out, row, source);
            break;
        }
    }

    TExportFormat format_;
    bool keepRows_;
    std::string& text_;
    const TTextOutput& output_;
    std::vector<TListItem> rows_;
    std::vector<std::string> lines_;
    std::size_t written_ = 0;
};

} // namespace

bool ExportAccountTable(TAccounts& accounts, const std::string& machine,
                        const TExportOptions& options, const TRegionalFormats& formats,
                        int currentYear, const TTextOutput& output) {
    std::string text;
    switch (options.Format) {
    case TExportFormat::Semicolon:
        AppendTableLine(text, ExportCaptions());
        break;
    case TExportFormat::Csv:
        AppendCsvLine(text, ExportCaptions());
        break;
    case TExportFormat::Json:
        text += '[';
        break;
    }

    const bool sorted = options.SortColumn >= 0;
    TExportSink sink(options.Format, sorted, text, output);
    try {
        accounts.BeginRefresh();
        FillAccountTable(accounts, machine, sink, formats);
        if (sorted)
            sink.WriteSorted(options.SortColumn, options.Descending, formats, currentYear);
        if (options.Format == TExportFormat::Json)
            text += "\n]\n";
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

} // namespace quendry
