// Quendry without its window, where there is no Qt to draw one (the Windows build made
// with MinGW): the table written to a file or to standard output, with the window's
// program's options, texts and exit statuses.

#include "app/cli/CommandLine.h"
#include "support/BrokenPipe.h"

#include <memory>

int main(int argc, char** argv) {
    quendry::IgnoreBrokenPipes();
    const quendry::TCommandLine commandLine =
        quendry::ParseCommandLine(quendry::CommandLineArguments(argc, argv));
    if (commandLine.Mode == quendry::TRunMode::Window) {
        quendry::PrintError("This build has no window: write the table with --export <file> "
                            "(see --help).");
        return 2;
    }
    if (commandLine.Domain) {
        quendry::PrintError("This build cannot read a domain (--domain).");
        return 2;
    }
    return quendry::RunWithoutWindow(commandLine,
                                     [] { return std::make_unique<quendry::TAccounts>(); });
}
