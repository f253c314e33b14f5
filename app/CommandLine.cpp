#include "app/CommandLine.h"

#include "accounts/AccountColumns.h"
#include "accounts/Tovrek_NetAPI32.h"
#include "support/PlainText.h"
#include "support/RegionalFormats.h"
#include "support/TableExport.h"
#include "support/Tovrek_Routines.h"
#include "support/Tovrek_StrUtils.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace quendry {

namespace {

const char* const Description =
    "Lists every user and group account of this computer: in a window, or with --export\n"
    "as a table written to a file or to standard output, without a display.\n"
    "CSV and JSON output is UTF-8: each byte of the account data that is not part of a\n"
    "valid UTF-8 character is replaced by U+FFFD.\n"
    "With --domain, the accounts of an Active Directory domain are read over LDAP with the\n"
    "user's Kerberos ticket, or with a user name and password from --authentication-file or\n"
    "asked for (a dialog in the window, the terminal without echo with --export). Connecting\n"
    "to a domain controller times out after 5 s, each LDAP operation after 10 s.\n"
    "A logon, over every domain controller tried, ends after 30 s (the time spent typing\n"
    "a password not counted). Without --server, a password is sent only to a domain\n"
    "controller whose DNS name lies inside the realm.";

// One line on stderr, whatever the message holds: a server's text in it can neither start
// a line nor drive the terminal.
void PrintError(const std::string& message) {
    // The message is passed as an argument and not as the format, so a percent sign in it is
    // printed as it stands.
    std::fprintf(stderr, "quendry: %s\n", TerminalLine(message).c_str());
}

TCommandLine UsageError(const QString& message) {
    TCommandLine result;
    result.Mode = TRunMode::UsageError;
    result.Message = message.toStdString();
    return result;
}

} // namespace

QStringList CommandLineArguments(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

TCommandLine ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print this summary of the options and end."));
    const QCommandLineOption version(
        QStringLiteral("version"), QStringLiteral("Print the program's name and version and end."));
    const QCommandLineOption exportFile(
        QStringLiteral("export"),
        QStringLiteral("Write the table to <file> (- for standard output) and end, without a "
                       "window."),
        QStringLiteral("file"));
    const QCommandLineOption format(
        QStringLiteral("format"),
        QStringLiteral("semicolon (default: the window's file), csv (RFC 4180) or json."),
        QStringLiteral("format"));
    const QCommandLineOption sort(
        QStringLiteral("sort"),
        QStringLiteral("Sort by <column> as a header click would: a caption in any case, such "
                       "as \"Last Logon\", or an index from 1 (Name) to 9 (Comment)."),
        QStringLiteral("column"));
    const QCommandLineOption descending(QStringLiteral("descending"),
                                        QStringLiteral("Reverse the order of --sort."));
    const QCommandLineOption domain(
        QStringLiteral("domain"),
        QStringLiteral("List the accounts of the Active Directory domain <realm> (such as "
                       "example.com) instead of this computer's."),
        QStringLiteral("realm"));
    const QCommandLineOption server(
        QStringLiteral("server"),
        QStringLiteral("The domain controller to ask; without it, the DNS SRV record "
                       "_ldap._tcp.dc._msdcs.<realm> names one."),
        QStringLiteral("host"));
    const QCommandLineOption authenticationFile(
        QStringLiteral("authentication-file"),
        QStringLiteral("Log on with the username, password and domain lines of <file> (the "
                       "smbclient format); refused when its group or others may read it."),
        QStringLiteral("file"));
    const QCommandLineOption caFile(
        QStringLiteral("ca-file"),
        QStringLiteral("Verify the domain controller's TLS certificate against <file> instead "
                       "of the system's certificate store."),
        QStringLiteral("file"));
    parser.addOptions({help, version, exportFile, format, sort, descending, domain, server,
                       authenticationFile, caFile});

    if (!parser.parse(QStringList{QStringLiteral("quendry")} + arguments))
        return UsageError(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return UsageError(
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    for (const QString& name : parser.optionNames())
        if (parser.optionNames().count(name) > 1)
            return UsageError(QStringLiteral("Option '%1' given more than once.").arg(name));

    TCommandLine result;
    if (parser.isSet(help)) {
        result.Mode = TRunMode::Help;
        // Without an application object the parser cannot know the program's name.
        result.Message =
            parser.helpText()
                .replace(QStringLiteral("<executable_name>"), QStringLiteral("quendry"))
                .toStdString();
        return result;
    }
    if (parser.isSet(version)) {
        result.Mode = TRunMode::Version;
        return result;
    }

    if (parser.isSet(domain)) {
        TDomainStart start;
        start.Options.Realm = parser.value(domain).toStdString();
        start.Options.Server = parser.value(server).toStdString();
        start.Options.CaFile = parser.value(caFile).toLocal8Bit().toStdString();
        start.AuthenticationFile = parser.value(authenticationFile).toLocal8Bit().toStdString();
        for (const QCommandLineOption* option : {&domain, &server, &authenticationFile, &caFile})
            if (parser.isSet(*option) && parser.value(*option).isEmpty())
                return UsageError(
                    QStringLiteral("Empty value after '--%1'.").arg(option->names().first()));
        result.Domain = std::move(start);
    } else {
        for (const QCommandLineOption* option : {&server, &authenticationFile, &caFile})
            if (parser.isSet(*option))
                return UsageError(
                    QStringLiteral("Option '%1' needs --domain.").arg(option->names().first()));
    }

    if (!parser.isSet(exportFile)) {
        for (const QCommandLineOption* option : {&format, &sort, &descending})
            if (parser.isSet(*option))
                return UsageError(
                    QStringLiteral("Option '%1' needs --export.").arg(option->names().first()));
        return result;
    }
    result.Mode = TRunMode::Export;
    result.ExportFile = parser.value(exportFile).toLocal8Bit().toStdString();
    if (result.ExportFile.empty())
        return UsageError(QStringLiteral("Empty file name after '--export'."));

    if (parser.isSet(format)) {
        const QString name = parser.value(format);
        if (name == QLatin1String("semicolon"))
            result.Export.Format = TExportFormat::Semicolon;
        else if (name == QLatin1String("csv"))
            result.Export.Format = TExportFormat::Csv;
        else if (name == QLatin1String("json"))
            result.Export.Format = TExportFormat::Json;
        else
            return UsageError(
                QStringLiteral("Unknown format '%1' (semicolon, csv or json).").arg(name));
    }
    if (parser.isSet(sort)) {
        const QString name = parser.value(sort);
        result.Export.SortColumn = FindAccountColumn(name.toStdString());
        if (result.Export.SortColumn < 0)
            return UsageError(QStringLiteral("Unknown column '%1' for --sort.").arg(name));
    } else if (parser.isSet(descending)) {
        return UsageError(QStringLiteral("Option 'descending' needs --sort."));
    }
    result.Export.Descending = parser.isSet(descending);
    return result;
}

std::string VersionText() {
    // Joined at compile time, so QUENDRY_VERSION must be defined as a string literal.
    return "quendry " QUENDRY_VERSION;
}

int RunExport(const TCommandLine& commandLine, const TAccountsFactory& makeAccounts) {
    try {
        const std::unique_ptr<TAccounts> accounts = makeAccounts();
        if (commandLine.ExportFile == "-") {
            // Written as it is made; a reader that left early ends the export, which is no
            // failure.
            ExportAccountTable(*accounts, MachineName, commandLine.Export, RegionalFormats,
                               CurrentLocalYear(), WriteStandardOutput);
        } else {
            SaveTextFile(commandLine.ExportFile,
                         ExportAccountTable(*accounts, MachineName, commandLine.Export,
                                            RegionalFormats, CurrentLocalYear()));
        }
        return 0;
    } catch (const std::exception& e) {
        PrintError(e.what());
    } catch (...) {
        PrintError("Unexpected error");
    }
    return 1;
}

int RunWithoutWindow(int argc, char** argv, const TCommandLine& commandLine,
                     const TAccountsFactory& makeAccounts) {
    switch (commandLine.Mode) {
    case TRunMode::UsageError:
        PrintError(commandLine.Message);
        return 2;
    case TRunMode::Help:
        std::fputs(commandLine.Message.c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case TRunMode::Version:
        std::printf("%s\n", VersionText().c_str());
        return std::fflush(stdout) == 0 ? 0 : 1;
    case TRunMode::Window:
    case TRunMode::Export:
        break;
    }

    InitMachineName();
    LoadRegionalFormats();
    // The core application object only: no platform plugin, so no display is needed.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quendry"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUENDRY_VERSION));
    const int status = RunExport(commandLine, makeAccounts);
    try {
        UnloadNetAPI();
    } catch (...) {
        // Nothing is left to do with the library at this point.
    }
    return status;
}

} // namespace quendry
