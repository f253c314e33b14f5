#include "app/cli/CommandLine.h"

#include "accounts/table/AccountColumns.h"
#include "accounts/windows/Tovrek_NetAPI32.h"
#include "support/AsciiCase.h"
#include "support/PlainText.h"
#include "support/RegionalFormats.h"
#include "support/TableExport.h"
#include "support/Tovrek_Routines.h"
#include "support/Tovrek_StrUtils.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <tuple>

namespace quendry {

namespace {

// The help's lines are at most this long; descriptions wrap at blanks to stay within.
constexpr std::size_t HelpLineWidth = 79;
// Where the descriptions start; a longer option syntax puts its description a line lower.
constexpr std::size_t HelpNameWidth = 32;

// What the program does, above the options; wrapped when the help is written.
const char* const Description =
    "Lists every user and group account of this computer: in a window, or with --export "
    "as a table written to a file or to standard output, without a display.\n"
    "CSV and JSON output is UTF-8: each byte of the account data that is not part of a "
    "valid UTF-8 character is replaced by U+FFFD.\n"
    "With --domain, the accounts of an Active Directory domain are read over LDAP with the "
    "user's Kerberos ticket, or with a user name and password from --authentication-file or "
    "asked for (a dialog in the window, the terminal without echo with --export). Connecting "
    "to a domain controller times out after 5 s, each LDAP operation after 10 s. "
    "A logon, over every domain controller tried, ends after 30 s (the time spent typing "
    "a password not counted). Without --server, a password is sent only to a domain "
    "controller whose DNS name lies inside the realm.";

// Flags say whether they are given; every other option takes one value.
bool TakesValue(const CLI::Option& option) {
    return option.get_items_expected_max() > 0;
}

std::string Caption(int column) {
    return std::string(AccountColumns[static_cast<std::size_t>(column)].Caption);
}

// Text wrapped at the last blank before width, and at its own line breaks.
std::string Wrap(const std::string& text, std::size_t width) {
    std::string out;
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t end = text.find('\n', lineStart);
        if (end == std::string::npos)
            end = text.size();
        if (end - lineStart > width) {
            const std::size_t blank = text.rfind(' ', lineStart + width);
            if (blank != std::string::npos && blank > lineStart)
                end = blank;
        }
        out.append(text, lineStart, end - lineStart);
        lineStart = end + 1;
        if (lineStart < text.size())
            out += '\n';
    }
    return out;
}

// The column list under the options, from the column table: what --sort and --columns
// take, and what each column holds, its help wrapped under itself.
std::string ColumnsFooter() {
    std::string text = "Columns for --sort and --columns (* shown unless --columns chooses):\n";
    const std::string lines = AccountColumnsHelp("  ");
    std::size_t at = 0;
    for (std::size_t i = 1; i < AccountColumns.size() && at < lines.size(); ++i) {
        const std::size_t end = std::min(lines.find('\n', at), lines.size());
        const std::string line = lines.substr(at, end - at);
        at = end + 1;
        const std::size_t helpAt = line.size() - AccountColumns[i].Help.size();
        const std::string help =
            Wrap(line.substr(helpAt), HelpLineWidth - std::min(helpAt, HelpLineWidth / 2));
        text += line.substr(0, helpAt);
        for (const char c : help)
            text += c == '\n' ? "\n" + std::string(helpAt, ' ') : std::string(1, c);
        text += '\n';
    }
    text.pop_back(); // CLI11 ends the footer's last line
    return text;
}

// The help as CLI11 lays it out, with the value's name beside each option, the options it
// needs said in words and the descriptions wrapped to the terminal's usual width.
class THelpFormatter : public CLI::Formatter {
  public:
    THelpFormatter() { column_width(HelpNameWidth); }

    std::string make_option_opts(const CLI::Option* option) const override {
        return !TakesValue(*option) ? std::string() : " " + option->get_type_name();
    }

    std::string make_option_desc(const CLI::Option* option) const override {
        std::string text = option->get_description();
        const auto& needs = option->get_needs();
        if (!needs.empty()) {
            text += " Needs";
            for (const CLI::Option* need : needs)
                text += " " + need->get_name();
            text += ".";
        }
        return Wrap(text, HelpLineWidth - HelpNameWidth);
    }

    // The usage line first, then what the program does, the options and the columns.
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        return "Usage: " + name + " [options]\n\n" + Wrap(app->get_description(), HelpLineWidth) +
               "\n" + make_groups(app, mode) + "\n" + make_footer(app);
    }
};

// What the arguments said, before it is checked against the column table and the formats.
struct TOptionValues {
    std::string ExportFile, Format, Sort, Columns;
    std::string Domain, Server, AuthenticationFile, CaFile;
    std::string Compare;
    std::string InactiveDays, PasswordAgeDays;
    bool Descending = false;
    bool OneDc = false;
    bool SimpleBind = false;
    bool Strict = false;
};

// Every option, declared once with its help, the name of its value and the options it
// needs. Values are read after the parse, so that each option's count is known.
std::unique_ptr<CLI::App> MakeApp() {
    auto app = std::make_unique<CLI::App>(Description, "quendry");
    app->formatter(std::make_shared<THelpFormatter>());
    app->footer(ColumnsFooter());
    app->set_help_flag("-h,--help", "Print this summary of the options and end.");
    app->set_version_flag("--version", VersionText(),
                          "Print the program's name and version and end.");
    // Each option is read once: a second one is a usage error, not a silent override.
    app->option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

    const auto value = [&](const char* name, const char* valueName, const std::string& help) {
        return app->add_option(name, help)->type_name(valueName)->expected(1);
    };
    const auto flag = [&](const char* name, const std::string& help) {
        // --descending=yes says something the option cannot take.
        return app->add_flag(name, help)->disable_flag_override();
    };

    CLI::Option* exportFile =
        value("--export", "<file>",
              "Write the table to <file> (- for standard output) and end, without a window.");
    value("--format", "<format>",
          "semicolon (default: the window's file), csv (RFC 4180), json, ndjson (one JSON "
          "object a line) or html (a report to read), in any case.")
        ->needs(exportFile);
    CLI::Option* sort =
        value("--sort", "<column>",
              "Sort the window's table or the export by <column> as a header click would: a "
              "caption in any case, such as \"" +
                  Caption(LastLogonColumn) + "\", or its number from the list below.");
    flag("--descending", "Reverse the order of --sort.")->needs(sort);
    flag("--strict", "End with status 3, after writing the whole table, when anything could not "
                     "be read (a domain controller that did not answer, logon records or shadow "
                     "entries unreadable). Without it the export ends with 0 and says the same on "
                     "standard error.")
        ->needs(exportFile);
    value("--columns", "<list>",
          "Show (in the window) and write (semicolon, CSV) these columns in this order: "
          "captions in any case or numbers, comma separated. Default: those marked * below. "
          "JSON carries every column.");
    CLI::Option* domain = value("--domain", "<realm>",
                                "List the accounts of the Active Directory domain <realm> (such "
                                "as example.com) instead of this computer's.");
    value("--server", "<host>",
          "The domain controller to ask; without it, the DNS SRV record "
          "_ldap._tcp.dc._msdcs.<realm> names one.")
        ->needs(domain);
    value("--authentication-file", "<file>",
          "Log on with the username, password and domain lines of <file> (the smbclient "
          "format); refused when its group or others may read it.")
        ->needs(domain);
    value("--ca-file", "<file>",
          "Verify the domain controller's TLS certificate against <file> instead of the "
          "system's certificate store.")
        ->needs(domain);
    value("--inactive-days", "<days>",
          "The findings call an enabled account inactive after <days> without a logon "
          "(default 90), and never used when it is that old and has no logon at all.");
    value("--password-age-days", "<days>",
          "The findings call a password old after <days> (default 365).");
    flag("--one-dc",
         "Take Last Logon, Logon Count and Failed Logons from the one domain controller "
         "asked, as it counts them. Without it they are merged over every domain controller "
         "the directory lists (each keeps the logons it served and the bad passwords it saw, "
         "and does not replicate them): the newest time, the sum of the counts and the "
         "highest bad-password count, the other DCs read in parallel.")
        ->needs(domain);
    flag("--simple-bind",
         "Send the password by an LDAP simple bind over verified TLS to the one domain "
         "controller asked, for when no Kerberos KDC can be reached. Without it a password "
         "gets a Kerberos ticket and never crosses the network. The other domain controllers "
         "are then not asked, so logon figures are that DC's alone.")
        ->needs(domain);
    CLI::Option* compare =
        value("--compare", "<file>",
              "Compare the accounts with an earlier JSON or ndjson export of them in <file>: a "
              "Change column comes first and the JSON gets \"changes\"; accounts only in "
              "<file> get rows of their own.")
            ->needs(exportFile);
    flag("--compare-any",
         "Compare also with an export of another host or domain, or one that does not say "
         "where it was made.")
        ->needs(compare);
    flag("--changed-only", "Write only the accounts that changed since the --compare file.")
        ->needs(compare);
    return app;
}

const char* const JsonColumnsNote =
    "--columns chooses the columns of the semicolon and CSV formats; JSON carries every column.";

TCommandLine UsageError(std::string message) {
    TCommandLine result;
    result.Mode = TRunMode::UsageError;
    result.Message = std::move(message);
    return result;
}

// An option that takes a value swallows the next argument whatever it is, so
// "--export --format csv" would write a file named --format. A value that begins with --
// is taken only when joined to its option: --export=--format. "--export=" with nothing
// after it would take the next argument the same way.
std::optional<std::string> OptionNameAsValue(const CLI::App& app,
                                             const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--")
            break;
        if (argument.rfind("--", 0) != 0)
            continue;
        const std::size_t assign = argument.find('=');
        const std::string name = argument.substr(0, assign);
        const CLI::Option* option = app.get_option_no_throw(name);
        if (!option || !TakesValue(*option))
            continue;
        if (assign == argument.size() - 1)
            return "Empty value after '" + name + "'.";
        if (assign == std::string::npos && i + 1 < arguments.size() &&
            arguments[i + 1].rfind("--", 0) == 0)
            return "Option '" + name + "' needs a value, not the option name '" + arguments[i + 1] +
                   "' (a value that begins with -- is written " + name + "=" + arguments[i + 1] +
                   ").";
    }
    return std::nullopt;
}

// The one value of an option that takes one; empty when the option is not given.
std::string ValueOf(const CLI::App& app, const char* name) {
    const CLI::Option* option = app.get_option(name);
    return option->results().empty() ? std::string() : option->results().back();
}

bool IsGiven(const CLI::App& app, const char* name) {
    return app.get_option(name)->count() > 0;
}

} // namespace

const std::string& CommandLineDescription() {
    static const std::string description = Description;
    return description;
}

const std::vector<TCommandLineOption>& CommandLineOptions() {
    static const std::vector<TCommandLineOption> options = [] {
        std::vector<TCommandLineOption> list;
        const std::unique_ptr<CLI::App> app = MakeApp();
        for (const CLI::Option* option : app->get_options()) {
            TCommandLineOption entry;
            for (const std::string& name : option->get_snames())
                entry.Names.push_back(name);
            for (const std::string& name : option->get_lnames())
                entry.Names.push_back(name);
            if (TakesValue(*option))
                entry.ValueName = option->get_type_name();
            entry.Description = option->get_description();
            list.push_back(std::move(entry));
        }
        return list;
    }();
    return options;
}

// One line on stderr, whatever the message holds: a server's text in it can neither start
// a line nor drive the terminal.
void PrintError(const std::string& message) {
    std::fprintf(stderr, "quendry: %s\n", TerminalLine(message).c_str());
}

TCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    const std::unique_ptr<CLI::App> app = MakeApp();
    if (const std::optional<std::string> error = OptionNameAsValue(*app, arguments))
        return UsageError(*error);

    TCommandLine result;
    try {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        app->parse(reversed);
    } catch (const CLI::CallForHelp&) {
        result.Mode = TRunMode::Help;
        result.Message = app->help();
        return result;
    } catch (const CLI::CallForVersion&) {
        result.Mode = TRunMode::Version;
        return result;
    } catch (const CLI::ParseError& e) {
        return UsageError(e.what());
    }
    for (const CLI::Option* option : app->get_options())
        if (option->count() > 1)
            return UsageError("Option '" + option->get_name() + "' given more than once.");

    TOptionValues values;
    values.ExportFile = ValueOf(*app, "--export");
    values.Format = ValueOf(*app, "--format");
    values.Sort = ValueOf(*app, "--sort");
    values.Columns = ValueOf(*app, "--columns");
    values.Domain = ValueOf(*app, "--domain");
    values.Server = ValueOf(*app, "--server");
    values.AuthenticationFile = ValueOf(*app, "--authentication-file");
    values.CaFile = ValueOf(*app, "--ca-file");
    values.Descending = IsGiven(*app, "--descending");
    values.OneDc = IsGiven(*app, "--one-dc");
    values.SimpleBind = IsGiven(*app, "--simple-bind");
    values.Compare = ValueOf(*app, "--compare");
    values.InactiveDays = ValueOf(*app, "--inactive-days");
    values.PasswordAgeDays = ValueOf(*app, "--password-age-days");
    values.Strict = IsGiven(*app, "--strict");

    for (const char* name :
         {"--export", "--domain", "--server", "--authentication-file", "--ca-file", "--format",
          "--sort", "--columns", "--compare", "--inactive-days", "--password-age-days"})
        if (IsGiven(*app, name) && ValueOf(*app, name).empty())
            return UsageError("Empty value after '" + std::string(name) + "'.");

    if (IsGiven(*app, "--domain")) {
        TDomainStart start;
        start.Options.Realm = values.Domain;
        start.Options.Server = values.Server;
        start.Options.CaFile = values.CaFile;
        start.AuthenticationFile = values.AuthenticationFile;
        start.Options.OneDc = values.OneDc;
        start.Options.SimpleBind = values.SimpleBind;
        result.Domain = std::move(start);
    }

    // A number of days from 1 to 100 years.
    for (const auto& [name, text, days] :
         {std::tuple{"--inactive-days", &values.InactiveDays, &result.Findings.InactiveDays},
          std::tuple{"--password-age-days", &values.PasswordAgeDays,
                     &result.Findings.PasswordAgeDays}}) {
        if (!IsGiven(*app, name))
            continue;
        int number = 0;
        const char* end = text->data() + text->size();
        const auto read = std::from_chars(text->data(), end, number);
        if (read.ec != std::errc() || read.ptr != end || number < 1 || number > 36500)
            return UsageError("Option '" + std::string(name + 2) + "' takes a number of days " +
                              "from 1 to 36500, not '" + *text + "'.");
        *days = number;
    }

    if (IsGiven(*app, "--columns")) {
        std::string error;
        result.Columns = ParseAccountColumns(values.Columns, error);
        if (result.Columns.empty())
            return UsageError("Option 'columns': " + error);
        result.Export.Columns = result.Columns;
    }

    if (IsGiven(*app, "--format")) {
        const std::string name = AsciiLower(values.Format);
        if (name == "semicolon")
            result.Export.Format = TExportFormat::Semicolon;
        else if (name == "csv")
            result.Export.Format = TExportFormat::Csv;
        else if (name == "json")
            result.Export.Format = TExportFormat::Json;
        else if (name == "ndjson")
            result.Export.Format = TExportFormat::Ndjson;
        else if (name == "html")
            result.Export.Format = TExportFormat::Html;
        else
            return UsageError("Unknown format '" + values.Format +
                              "' (semicolon, csv, json, ndjson or html).");
    }
    if (IsGiven(*app, "--sort")) {
        result.Export.SortColumn = FindAccountColumn(values.Sort);
        if (result.Export.SortColumn < 0)
            return UsageError("Unknown column '" + values.Sort + "' for --sort.");
    }
    result.Export.Descending = values.Descending;
    result.CompareFile = values.Compare;
    result.CompareAny = IsGiven(*app, "--compare-any");
    result.Export.ChangedOnly = IsGiven(*app, "--changed-only");

    if (IsGiven(*app, "--export")) {
        result.Mode = TRunMode::Export;
        result.ExportFile = values.ExportFile;
        result.Strict = values.Strict;
    }
    return result;
}

std::string VersionText() {
    return "quendry " QUENDRY_VERSION;
}

int RunExport(const TCommandLine& commandLine, const TAccountsFactory& makeAccounts) {
    // JSON keeps one shape for scripts whatever the columns; a choice it ignores is said.
    if ((commandLine.Export.Format == TExportFormat::Json ||
         commandLine.Export.Format == TExportFormat::Ndjson) &&
        !commandLine.Export.Columns.empty())
        PrintError(JsonColumnsNote);
    TExportOptions options = commandLine.Export;
    if (commandLine.Domain)
        options.Realm = commandLine.Domain->Options.Realm;
    // The old file is read on a thread of its own while the accounts are read; one that
    // cannot be compared with ends the run at the first row, before anything is written.
    std::optional<TAccountComparison> comparison;
    if (!commandLine.CompareFile.empty()) {
        comparison.emplace(
            [path = commandLine.CompareFile, realm = options.Realm, any = commandLine.CompareAny] {
                return ReadAccountExportFile(path, MachineName, realm, any);
            });
        options.Comparison = &*comparison;
        options.ComparedWith = commandLine.CompareFile;
    }
    try {
        const std::unique_ptr<TAccounts> accounts = makeAccounts();
        accounts->SetFindingOptions(commandLine.Findings);
        if (commandLine.ExportFile == "-") {
            // Written as it is made; a reader that left early ends the export, which is no
            // failure.
            ExportAccountTable(*accounts, MachineName, options, RegionalFormats, CurrentLocalYear(),
                               WriteStandardOutput);
        } else {
            // Written through the safe save piece by piece as it is made, as the window's
            // save is: the whole text is never held.
            SaveTextFile(commandLine.ExportFile, [&](const TWritePiece& write) {
                ExportAccountTable(*accounts, MachineName, options, RegionalFormats,
                                   CurrentLocalYear(), write);
            });
        }
        // Rules whose facts could not be read: the findings are partial, and say so.
        if (const std::string unchecked = accounts->FindingsStatus(); !unchecked.empty())
            PrintError(unchecked);
        // A listing with parts that could not be read (figures from fewer domain
        // controllers than the domain has, unreadable logon records or shadow entries) is
        // always said; it fails only under --strict, once everything is written.
        const std::string unread = accounts->Unread();
        if (unread.empty())
            return 0;
        PrintError(unread);
        return commandLine.Strict ? 3 : 0;
    } catch (const TExportReadError& e) {
        PrintError(std::string(e.what()) +
                   (e.OtherListing ? "; --compare-any compares it anyway" : ""));
        return 2;
    } catch (const std::bad_alloc&) {
        if (!commandLine.CompareFile.empty()) {
            PrintError(commandLine.CompareFile + ": not enough memory to compare with it");
            return 2;
        }
        PrintError("Not enough memory");
    } catch (const std::exception& e) {
        PrintError(e.what());
    } catch (...) {
        PrintError("Unexpected error");
    }
    return 1;
}

int RunWithoutWindow(const TCommandLine& commandLine, const TAccountsFactory& makeAccounts) {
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
    const int status = RunExport(commandLine, makeAccounts);
    try {
        UnloadNetAPI();
    } catch (...) {
        // Nothing is left to do with the library at this point.
    }
    return status;
}

} // namespace quendry
