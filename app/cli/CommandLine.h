#pragma once
// The program's command line: whether a run opens the window or works without one, and
// the export without a window. Needs no Qt and no display, so the program without a
// window (Windows) has the same options, texts and exit statuses as the one with it.

#include "accounts/Tovrek_AccountsNT.h"
#include "accounts/directory/DomainAccounts.h"
#include "accounts/table/AccountExport.h"
#include "accounts/table/AccountTable.h"
#include "accounts/table/ExportReader.h"
#include "app/cli/CommandLineArguments.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quendry {

enum class TRunMode { Window, Export, Help, Version, UsageError };

struct TCommandLine {
    TRunMode Mode = TRunMode::Window;
    std::string ExportFile; // "-": standard output
    // --strict: a listing that could not be read whole ends the export with status 3.
    bool Strict = false;
    // The export's format and columns; its sort (--sort, --descending) is the window's too.
    TExportOptions Export;
    // --columns for the window and the export (also in Export.Columns); empty: the
    // default ones.
    std::vector<int> Columns;
    // --domain and the options that go with it; nothing: this computer's accounts.
    std::optional<TDomainStart> Domain;
    // --compare: the earlier export to compare with (empty: none), and --compare-any.
    std::string CompareFile;
    bool CompareAny = false;
    // --inactive-days and --password-age-days.
    TFindingOptions Findings;
    // Help: the text to print; UsageError: one line naming the bad argument.
    std::string Message;
};

// One option as --help shows it: its names ("h", "help"), the name of its value (empty:
// the option takes none) and what it does.
struct TCommandLineOption {
    std::vector<std::string> Names;
    std::string ValueName;
    std::string Description;
};

// The options in the order --help lists them, and the text above them.
const std::vector<TCommandLineOption>& CommandLineOptions();
const std::string& CommandLineDescription();

// Reads the arguments (without the program's name).
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// "quendry" and the version the build gives.
std::string VersionText();

// One line on stderr, "quendry: " and the message with its line breaks made blanks.
void PrintError(const std::string& message);

// Writes the table as commandLine asks and returns the exit status: 0 when it is written
// (also when standard output's reader left early), 1 with one line on stderr when it
// cannot be, 2 when the --compare file cannot be compared with (nothing is written then).
// What the listing could not read is one line on stderr; with Strict the status is then 3.
// The machine name and regional formats must be loaded.
int RunExport(const TCommandLine& commandLine, const TAccountsFactory& makeAccounts);

// Every mode but the window: prints a usage error (status 2), the help or the version, or
// runs the export. Returns the exit status.
int RunWithoutWindow(const TCommandLine& commandLine, const TAccountsFactory& makeAccounts);

} // namespace quendry
