// Quendry on Windows: the window when run without --export, the export without a window
// otherwise, with the same options, texts and exit statuses as elsewhere.

#include "app/cli/CommandLine.h"
#include "support/BrokenPipe.h"
#include "support/RegionalFormats.h"
#include "support/Tovrek_Routines.h"

#include <memory>

// After the core's headers, whose names the system's define as macros.
#include "app/windows/Dialogs.h"
#include "app/windows/MainWindow.h"

int wmain(int, wchar_t**) {
    quendry::IgnoreBrokenPipes();
    // The arguments are read from the UTF-16 command line itself.
    const quendry::TCommandLine commandLine =
        quendry::ParseCommandLine(quendry::CommandLineArguments(0, nullptr));
    const quendry::TAccountsFactory makeAccounts = [] {
        return std::make_unique<quendry::TAccounts>();
    };
    if (commandLine.Mode != quendry::TRunMode::Window) {
        if (commandLine.Domain) {
            quendry::PrintError("This build cannot read a domain (--domain).");
            return 2;
        }
        return quendry::RunWithoutWindow(commandLine, makeAccounts);
    }
    // A console made for this program alone (a start from Explorer) is not wanted beside
    // the window; one it shares with a command prompt stays.
    DWORD processes[2];
    if (::GetConsoleProcessList(processes, 2) == 1)
        ::FreeConsole();
    if (commandLine.Domain) {
        quendry::winui::ShowErrorBox(nullptr, "This build cannot read a domain (--domain)");
        return 2;
    }
    quendry::InitMachineName();
    quendry::LoadRegionalFormats();
    return quendry::winui::RunWindow(makeAccounts, commandLine.Columns.empty()
                                                       ? quendry::DefaultAccountColumns()
                                                       : commandLine.Columns);
}
