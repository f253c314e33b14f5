#pragma once
// The account table written without a window: the rows FillAccountTable builds, in the
// order a header click gives, as the window's semicolon text, as CSV or as JSON.

#include "accounts/Tovrek_AccountsNT.h"
#include "support/RegionalFormats.h"

#include <cstdint>
#include <optional>
#include <string>

namespace quendry {

enum class TExportFormat { Semicolon, Csv, Json };

struct TExportOptions {
    TExportFormat Format = TExportFormat::Semicolon;
    int SortColumn = -1; // -1: the order of enumeration, as before any header click
    bool Descending = false;
};

// A user's logon figures as the JSON writes them.
struct TLogonValues {
    bool Known = true;                     // false: the logon records could not be read
    std::optional<std::int64_t> LastLogon; // seconds since 1970, UTC; none: never logged on
    std::uint32_t Count = 0;
};

// The one place that reads the logon figures of a record for the export.
TLogonValues UserLogonValues(const TUserInfo& user);

// Starts a refresh of accounts, fills the table from it and returns the table's text.
// Rows are kept only when they are to be sorted; otherwise each goes into the text as it
// comes.
std::string ExportAccountTable(TAccounts& accounts, const std::string& machine,
                               const TExportOptions& options, const TRegionalFormats& formats,
                               int currentYear);

} // namespace quendry
