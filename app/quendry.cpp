// Quendry: one window listing every account of this machine or of a domain, or the same
// table written without a window.

#include "accounts/windows/Tovrek_NetAPI32.h"
#include "app/CredentialsDialog.h"
#include "app/ErrorBox.h"
#include "app/Main.h"
#include "app/cli/CommandLine.h"
#include "support/BrokenPipe.h"
#include "support/PlainText.h"
#include "support/RegionalFormats.h"
#include "support/Tovrek_Routines.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// Qt ends the process with abort() when no platform plugin starts (a display that does
// not answer, say). Until the application object exists its messages are held back, so
// that such a start ends with one line and an exit status instead of a core dump.
std::vector<std::string>& HeldMessages() {
    static std::vector<std::string> held;
    return held;
}

void HoldStartupMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) {
        std::string reason;
        for (const std::string& line : HeldMessages())
            if (reason.empty() && line.find("could not connect") != std::string::npos)
                reason = line;
        if (reason.empty())
            reason = message.section(QLatin1Char('\n'), 0, 0).toStdString();
        std::fprintf(stderr, "quendry: cannot open the display: %s\n",
                     quendry::TerminalLine(reason).c_str());
        std::fflush(stderr);
        ::_exit(1);
    }
    HeldMessages().push_back(message.toStdString());
}

} // namespace

int main(int argc, char** argv) {
    quendry::IgnoreBrokenPipes();
    const quendry::TCommandLine commandLine =
        quendry::ParseCommandLine(quendry::CommandLineArguments(argc, argv));
    const bool window = commandLine.Mode == quendry::TRunMode::Window;
    // A domain is logged on to with the first refresh, on the thread that refreshes;
    // without a ticket the window asks in a dialog on its own thread, the export on the
    // terminal.
    const quendry::TAccountsFactory makeAccounts =
        [&commandLine, window]() -> std::unique_ptr<quendry::TAccounts> {
        if (!commandLine.Domain)
            return std::make_unique<quendry::TAccounts>();
        if (window)
            return quendry::OpenDomainAccounts(
                *commandLine.Domain, [](const std::string& realm, const std::atomic<bool>* cancel) {
                    return quendry::AskOnApplicationThread(
                        [realm] { return quendry::AskCredentialsInDialog(realm); }, cancel);
                });
        return quendry::OpenDomainAccounts(*commandLine.Domain,
                                           [](const std::string& realm, const std::atomic<bool>*) {
                                               return quendry::AskCredentialsOnTerminal(realm);
                                           });
    };
    if (!window)
        return quendry::RunWithoutWindow(commandLine, makeAccounts);

    if (!HasDisplay()) {
        std::fputs("quendry: no display to show the window on (DISPLAY and WAYLAND_DISPLAY "
                   "are not set)\n",
                   stderr);
        return 1;
    }

    quendry::InitMachineName();
    quendry::LoadRegionalFormats();

    const QtMessageHandler previousHandler = qInstallMessageHandler(HoldStartupMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(previousHandler);
    for (const std::string& line : HeldMessages())
        std::fprintf(stderr, "%s\n", line.c_str());
    HeldMessages().clear();

    QApplication::setApplicationName(QStringLiteral("Quendry"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quendry"));
    QApplication::setWindowIcon(quendry::ProgramIcon());
    // Wayland compositors match the window to its desktop entry by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quendry.quendry"));

    int status = 0;
    {
        quendry::Twnd_qd_Main wnd_qd_Main(makeAccounts, commandLine.Columns.empty()
                                                            ? quendry::DefaultWindowColumns()
                                                            : commandLine.Columns);
        if (commandLine.Export.SortColumn >= 0)
            wnd_qd_Main.SortBy(commandLine.Export.SortColumn, commandLine.Export.Descending);
        if (commandLine.Domain)
            wnd_qd_Main.Realm = commandLine.Domain->Options.Realm;
        if (commandLine.Domain)
            wnd_qd_Main.Label2->setText(
                QStringLiteral("Every user, local group and global group of the domain %1")
                    .arg(QString::fromStdString(commandLine.Domain->Options.Realm)));
        wnd_qd_Main.Label2->adjustSize();
        wnd_qd_Main.CentreOnScreen();
        wnd_qd_Main.show();
        status = QApplication::exec();
    }

    quendry::RunGuarded([] { quendry::UnloadNetAPI(); });
    return status;
}
