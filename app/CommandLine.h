#pragma once
// The program's command line: whether a run opens the window or works without one, and
// the export without a window. Needs QtCore only, never a display.

#include "accounts/AccountExport.h"
#include "accounts/AccountTable.h"
#include "accounts/Tovrek_AccountsNT.h"
#include "accounts/directory/DomainAccounts.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quendry {

enum class TRunMode { Window, Export, Help, Version, UsageError };

struct TCommandLine {
    TRunMode Mode = TRunMode::Window;
    std::string ExportFile; // "-": standard output
    TExportOptions Export;
    // --domain and the options that go with it; nothing: this computer's accounts.
    std::optional<TDomainStart> Domain;
    // Help: the text to print; UsageError: one line naming the bad argument.
    std::string Message;
};

// The arguments after the program's name, as the system's 8-bit encoding gives them.
QStringList CommandLineArguments(int argc, char** argv);

// Reads the arguments (without the program's name); needs no application object.
TCommandLine ParseCommandLine(const QStringList& arguments);

// "quendry" and the version the build gives.
std::string VersionText();

// Writes the table as commandLine asks and returns the exit status: 0 when it is written
// (also when standard output's reader left early), 1 with one line on stderr when it
// cannot be. The machine name and regional formats must be loaded.
int RunExport(const TCommandLine& commandLine, const TAccountsFactory& makeAccounts);

// Every mode but the window: prints a usage error (status 2), the help or the version, or
// runs the export under a QCoreApplication. Returns the exit status.
int RunWithoutWindow(int argc, char** argv, const TCommandLine& commandLine,
                     const TAccountsFactory& makeAccounts);

} // namespace quendry
