#pragma once
// The account table written without a window: the rows FillAccountTable builds, in the
// order a header click gives, as the window's semicolon text, as CSV or as JSON.

#include "accounts/Tovrek_AccountsNT.h"
#include "support/RegionalFormats.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {

enum class TExportFormat { Semicolon, Csv, Json };

struct TExportOptions {
    TExportFormat Format = TExportFormat::Semicolon;
    int SortColumn = -1; // -1: the order of enumeration, as before any header click
    bool Descending = false;
    // The columns the semicolon and CSV formats write, in order (see ParseAccountColumns);
    // empty: the default ones. JSON writes every column's key.
    std::vector<int> Columns = {};
};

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

} // namespace quendry
