#pragma once
// The account table written without a window: the rows FillAccountTable builds, in the
// order a header click gives, as the window's semicolon text, as CSV, as JSON (an array,
// or one object a line) or as an HTML report; compared with an earlier export if asked.

#include "accounts/Tovrek_AccountsNT.h"
#include "accounts/table/AccountColumns.h"
#include "accounts/table/AccountTable.h"
#include "accounts/table/Compare.h"
#include "accounts/table/HeldExportRows.h"
#include "support/RegionalFormats.h"
#include "support/SaveFile.h"
#include "support/TableRows.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {

enum class TExportFormat { Semicolon, Csv, Json, Ndjson, Html };

struct TExportOptions {
    TExportFormat Format = TExportFormat::Semicolon;
    int SortColumn = -1; // -1: the order of enumeration, as before any header click
    bool Descending = false;
    // The columns the semicolon and CSV formats write, in order (see ParseAccountColumns);
    // empty: the default ones. JSON writes every column's key.
    std::vector<int> Columns = {};
    // Where the accounts were listed, as each JSON object says ("realm", else "host": the
    // machine's name), and when (seconds since 1970; none: the export's start).
    std::string Realm = {};
    std::optional<std::int64_t> CollectedAt = {};
    // Compared with an earlier export: the Change column comes first among the columns,
    // the JSON gets "changes", and the old accounts no row matched get rows of their own.
    TAccountComparison* Comparison = nullptr;
    // Only the rows with a change.
    bool ChangedOnly = false;
    // The earlier export as the report names it.
    std::string ComparedWith = {};
};

// The columns the export writes: the chosen (or default) ones, with the Change column
// first when comparing.
TColumnChoice ExportColumns(const TExportOptions& options);

// Receives the table's text piece by piece, in order; false stops the export (the reader
// has gone).
using TTextOutput = std::function<bool(std::string_view piece)>;

// Starts a refresh of accounts, fills the table from it and hands its text to output in
// pieces of about a megabyte. Rows are kept only when they are to be sorted; otherwise
// each goes into the text as it comes, so the whole text is never held. False when output
// stopped it.
bool ExportAccountTable(TAccounts& accounts, const std::string& machine,
                        const TExportOptions& options, const TRegionalFormats& formats,
                        int currentYear, const TTextOutput& output);

// The same, the whole text at once.
std::string ExportAccountTable(TAccounts& accounts, const std::string& machine,
                               const TExportOptions& options, const TRegionalFormats& formats,
                               int currentYear);

// What a window keeps of a row besides its shown texts, to write it later as the export
// does: the row's JSON object without its end, and its exact texts when they differ from
// the shown ones. A compared row passes the changes the comparing sink found for it, so
// that its JSON has them as the compared export's has; nullptr leaves the key out.
struct TExportRow {
    std::string Json;
    std::vector<std::string> ExactTexts;
};
TExportRow ExportRowOf(const TListItem& row, const TAccountRowSource& source,
                       const TChanges* changes = nullptr);

// What ends each JSON object: where ("realm" when one is given, else "host") and when the
// accounts were listed.
std::string ExportJsonTail(const std::string& machine, const std::string& realm,
                           std::int64_t collectedAt);

// Held rows in a format, the rows of order (row numbers) in that order, handed to write in
// pieces: the semicolon and CSV formats with the given columns, JSON with every key and
// jsonTail ending each object. extra holds each row's ExportRowOf by row number; the
// semicolon text needs none. Stops when write returns false.
void WriteExportRows(TExportFormat format, const std::vector<std::string>& captions,
                     const TTableRows& rows, const std::vector<std::uint32_t>& order,
                     const THeldExportRows& extra, const std::vector<int>& columns,
                     std::string_view jsonTail, const TWritePiece& write);

} // namespace quendry
