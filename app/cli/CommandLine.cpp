#include "app/cli/CommandLine.h"

#include "accounts/table/AccountColumns.h"
#include "accounts/windows/Tovrek_NetAPI32.h"
#include "support/PlainText.h"
#include "support/RegionalFormats.h"
#include "support/TableExport.h"
#include "support/Tovrek_Routines.h"
#include "support/Tovrek_StrUtils.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <exception>

namespace quendry {

namespace {

// The help's lines are at most this long; the descriptions wrap at blanks to stay within.
constexpr std::size_t HelpLineWidth = 79;
constexpr std::size_t MaxNameColumn = 50;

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

TCommandLine UsageError(std::string message) {
    TCommandLine result;
    result.Mode = TRunMode::UsageError;
    result.Message = std::move(message);
    return result;
}

// "-h, --help", "--export <file>".
std::string OptionSyntax(const TCommandLineOption& option) {
    std::string text;
    for (const std::string& name : option.Names) {
        if (!text.empty())
            text += ", ";
        text += (name.size() == 1 ? "-" : "--") + name;
    }
    if (!option.ValueName.empty())
        text += " <" + option.ValueName + ">";
    return text;
}

// One option's lines: the syntax in a column of nameWidth, the description wrapped beside
// it at the last blank before the line would grow too long, or at a line break.
std::string OptionHelp(const std::string& syntax, std::size_t nameWidth,
                       const std::string& description) {
    const std::string indent = "  ";
    const std::size_t max = HelpLineWidth - (indent.size() + nameWidth + 1);
    std::size_t syntaxAt = 0;
    const auto nextSyntax = [&] {
        std::string section = syntax.substr(std::min(syntaxAt, syntax.size()), nameWidth);
        syntaxAt += section.size();
        return section;
    };
    std::string text;
    std::size_t lineStart = 0;
    std::size_t x = 0;
    bool breakable = false;
    std::size_t lastBreakable = 0;
    const std::size_t length = description.size();
    for (std::size_t i = 0; i < length; ++i) {
        ++x;
        const char c = description[i];
        if (c == ' ' || c == '\n' || c == '\t') {
            breakable = true;
            lastBreakable = i;
        }
        std::size_t breakAt = 0;
        std::size_t nextLineStart = 0;
        bool breakHere = true;
        if (x > max && breakable) {
            breakAt = lastBreakable;
            nextLineStart = lastBreakable + 1;
        } else if ((x > max - 1 && !breakable) || i == length - 1) {
            breakAt = i + 1;
            nextLineStart = breakAt;
        } else if (c == '\n') {
            breakAt = i;
            nextLineStart = i + 1;
        } else {
            breakHere = false;
        }
        if (!breakHere)
            continue;
        std::string names = nextSyntax();
        names.resize(std::max(names.size(), nameWidth), ' ');
        text += indent + names + ' ' + description.substr(lineStart, breakAt - lineStart) + '\n';
        x = 0;
        breakable = false;
        lineStart = nextLineStart;
        if (lineStart < length && description[lineStart] == ' ')
            ++lineStart; // no line starts with a blank
        // The next line's first character is taken without being counted, so lines after
        // the first may hold one character more: Qt's parser wrote its help that way.
        i = lineStart;
    }
    while (syntaxAt < syntax.size())
        text += indent + nextSyntax() + '\n';
    return text;
}

std::string HelpText() {
    const std::vector<TCommandLineOption>& options = CommandLineOptions();
    std::string text = "Usage: quendry [options]\n" + CommandLineDescription() + "\n\nOptions:\n";
    std::size_t longest = 0;
    for (const TCommandLineOption& option : options)
        longest = std::max(longest, OptionSyntax(option).size());
    const std::size_t nameWidth = std::min(MaxNameColumn, longest + 1);
    for (const TCommandLineOption& option : options)
        text += OptionHelp(OptionSyntax(option), nameWidth, option.Description);
    return text;
}

// The arguments read against the options: -- starts a long name (--name or --name=value),
// - one or more one-letter names (-h, -hvalue), a lone - or anything after -- stands for
// itself. Names are recorded as written, values by option, positional arguments apart.
class TParsedArguments {
  public:
    explicit TParsedArguments(const std::vector<std::string>& arguments) {
        bool positionalOnly = false;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const std::string& argument = arguments[i];
            if (positionalOnly) {
                positional_.push_back(argument);
            } else if (argument.rfind("--", 0) == 0) {
                if (argument.size() == 2) {
                    positionalOnly = true;
                    continue;
                }
                const std::string name = argument.substr(2, argument.find('=') - 2);
                if (Register(name) && !TakeValue(name, argument, arguments, i))
                    error_ = true;
            } else if (argument.size() > 1 && argument[0] == '-') {
                ReadShortOptions(argument, arguments, i);
            } else {
                positional_.push_back(argument);
            }
        }
    }

    bool Failed() const { return error_ || !unknown_.empty(); }

    std::string ErrorText() const {
        if (!errorText_.empty())
            return errorText_;
        if (unknown_.size() == 1)
            return "Unknown option '" + unknown_.front() + "'.";
        std::string names;
        for (const std::string& name : unknown_)
            names += (names.empty() ? "" : ", ") + name;
        return "Unknown options: " + names + ".";
    }

    const std::vector<std::string>& Positional() const { return positional_; }
    const std::vector<std::string>& NamesFound() const { return found_; }

    bool IsSet(const TCommandLineOption& option) const {
        return std::any_of(option.Names.begin(), option.Names.end(), [&](const std::string& name) {
            return std::find(found_.begin(), found_.end(), name) != found_.end();
        });
    }

    // The last value given to the option; empty when none.
    std::string Value(const TCommandLineOption& option) const {
        const std::size_t index = Index(option.Names.front());
        return values_[index].empty() ? std::string() : values_[index].back();
    }

  private:
    static std::size_t Index(const std::string& name) {
        const std::vector<TCommandLineOption>& options = CommandLineOptions();
        for (std::size_t i = 0; i < options.size(); ++i)
            if (std::find(options[i].Names.begin(), options[i].Names.end(), name) !=
                options[i].Names.end())
                return i;
        return options.size();
    }

    bool Register(const std::string& name) {
        if (Index(name) == CommandLineOptions().size()) {
            unknown_.push_back(name);
            return false;
        }
        found_.push_back(name);
        return true;
    }

    bool TakesValue(const std::string& name) const {
        return !CommandLineOptions()[Index(name)].ValueName.empty();
    }

    // The value of a known option: after "=" in the argument, else the next argument.
    bool TakeValue(const std::string& name, const std::string& argument,
                   const std::vector<std::string>& arguments, std::size_t& i) {
        const std::size_t assign = argument.find('=');
        if (!TakesValue(name)) {
            if (assign == std::string::npos)
                return true;
            errorText_ = "Unexpected value after '" + argument.substr(0, assign) + "'.";
            return false;
        }
        if (assign != std::string::npos) {
            values_[Index(name)].push_back(argument.substr(assign + 1));
            return true;
        }
        if (i + 1 >= arguments.size()) {
            errorText_ = "Missing value after '" + argument + "'.";
            return false;
        }
        values_[Index(name)].push_back(arguments[++i]);
        return true;
    }

    // "-hv": one-letter names run together; the first that takes a value takes the rest of
    // the argument (after an optional "="), else the next argument.
    void ReadShortOptions(const std::string& argument, const std::vector<std::string>& arguments,
                          std::size_t& i) {
        std::string name;
        bool valueFound = false;
        for (std::size_t at = 1; at < argument.size(); ++at) {
            name = argument.substr(at, 1);
            if (!Register(name))
                continue;
            if (TakesValue(name)) {
                if (at + 1 < argument.size()) {
                    if (argument[at + 1] == '=')
                        ++at;
                    values_[Index(name)].push_back(argument.substr(at + 1));
                    valueFound = true;
                }
                break;
            }
            if (at + 1 < argument.size() && argument[at + 1] == '=')
                break;
        }
        if (!valueFound && Index(name) < CommandLineOptions().size() &&
            !TakeValue(name, argument, arguments, i))
            error_ = true;
    }

    std::vector<std::string> positional_;
    std::vector<std::string> found_;
    std::vector<std::string> unknown_;
    std::vector<std::vector<std::string>> values_ =
        std::vector<std::vector<std::string>>(CommandLineOptions().size());
    std::string errorText_;
    bool error_ = false;
};

enum TOptionIndex : std::size_t {
    HelpOption,
    VersionOption,
    ExportOption,
    FormatOption,
    SortOption,
    DescendingOption,
    ColumnsOption,
    DomainOption,
    ServerOption,
    AuthenticationFileOption,
    CaFileOption,
    OneDcOption,
};

} // namespace

const std::string& CommandLineDescription() {
    static const std::string description = Description;
    return description;
}

namespace {

// The columns --sort takes, from the column table.
std::string SortDescription() {
    const auto caption = [](int column) {
        return std::string(AccountColumns[static_cast<std::size_t>(column)].Caption);
    };
    const int last = AccountColumnCount - 1;
    return "Sort by <column> as a header click would: a caption in any case, such as \"" +
           caption(LastLogonColumn) + "\", or an index from 1 (" + caption(NameColumn) + ") to " +
           std::to_string(last) + " (" + caption(last) + ").";
}

// The columns --columns takes, from the column table.
std::string ColumnsDescription() {
    std::string all;
    std::string shown;
    for (int i = 1; i < AccountColumnCount; ++i) {
        const TAccountColumn& column = AccountColumns[static_cast<std::size_t>(i)];
        std::string& list = column.ShownByDefault ? shown : all;
        if (!list.empty())
            list += ", ";
        list += std::to_string(i) + " " + std::string(column.Caption);
    }
    return "Show (in the window) and write (semicolon, CSV) these columns in this order: "
           "captions in any case or indexes, comma separated. Default: " +
           shown + "; also: " + all + ".";
}

} // namespace

const std::vector<TCommandLineOption>& CommandLineOptions() {
    static const std::vector<TCommandLineOption> options = {
        {{"h", "help"}, "", "Print this summary of the options and end."},
        {{"version"}, "", "Print the program's name and version and end."},
        {{"export"},
         "file",
         "Write the table to <file> (- for standard output) and end, without a window."},
        {{"format"}, "format", "semicolon (default: the window's file), csv (RFC 4180) or json."},
        {{"sort"}, "column", SortDescription()},
        {{"descending"}, "", "Reverse the order of --sort."},
        {{"columns"}, "list", ColumnsDescription()},
        {{"domain"},
         "realm",
         "List the accounts of the Active Directory domain <realm> (such as example.com) "
         "instead of this computer's."},
        {{"server"},
         "host",
         "The domain controller to ask; without it, the DNS SRV record "
         "_ldap._tcp.dc._msdcs.<realm> names one."},
        {{"authentication-file"},
         "file",
         "Log on with the username, password and domain lines of <file> (the smbclient "
         "format); refused when its group or others may read it."},
        {{"ca-file"},
         "file",
         "Verify the domain controller's TLS certificate against <file> instead of the "
         "system's certificate store."},
        {{"one-dc"},
         "",
         "Take Last Logon and Logon Count from the one domain controller asked, as it counts "
         "them. Without it they are merged over every domain controller the directory lists "
         "(each keeps the logons it served and does not replicate them): the newest time and "
         "the sum of the counts, the other DCs read in parallel."},
    };
    return options;
}

// One line on stderr, whatever the message holds: a server's text in it can neither start
// a line nor drive the terminal.
void PrintError(const std::string& message) {
    std::fprintf(stderr, "quendry: %s\n", TerminalLine(message).c_str());
}

TCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    const std::vector<TCommandLineOption>& options = CommandLineOptions();
    const TCommandLineOption& help = options[HelpOption];
    const TCommandLineOption& version = options[VersionOption];
    const TCommandLineOption& exportFile = options[ExportOption];
    const TCommandLineOption& format = options[FormatOption];
    const TCommandLineOption& sort = options[SortOption];
    const TCommandLineOption& descending = options[DescendingOption];
    const TCommandLineOption& columns = options[ColumnsOption];
    const TCommandLineOption& domain = options[DomainOption];
    const TCommandLineOption& server = options[ServerOption];
    const TCommandLineOption& authenticationFile = options[AuthenticationFileOption];
    const TCommandLineOption& caFile = options[CaFileOption];
    const TCommandLineOption& oneDc = options[OneDcOption];

    const TParsedArguments parser(arguments);
    if (parser.Failed())
        return UsageError(parser.ErrorText());
    if (!parser.Positional().empty())
        return UsageError("Unexpected argument '" + parser.Positional().front() + "'.");
    for (const std::string& name : parser.NamesFound())
        if (std::count(parser.NamesFound().begin(), parser.NamesFound().end(), name) > 1)
            return UsageError("Option '" + name + "' given more than once.");

    TCommandLine result;
    if (parser.IsSet(help)) {
        result.Mode = TRunMode::Help;
        result.Message = HelpText();
        return result;
    }
    if (parser.IsSet(version)) {
        result.Mode = TRunMode::Version;
        return result;
    }

    if (parser.IsSet(domain)) {
        TDomainStart start;
        start.Options.Realm = parser.Value(domain);
        start.Options.Server = parser.Value(server);
        start.Options.CaFile = parser.Value(caFile);
        start.AuthenticationFile = parser.Value(authenticationFile);
        start.Options.OneDc = parser.IsSet(oneDc);
        for (const TCommandLineOption* option : {&domain, &server, &authenticationFile, &caFile})
            if (parser.IsSet(*option) && parser.Value(*option).empty())
                return UsageError("Empty value after '--" + option->Names.front() + "'.");
        result.Domain = std::move(start);
    } else {
        for (const TCommandLineOption* option : {&server, &authenticationFile, &caFile, &oneDc})
            if (parser.IsSet(*option))
                return UsageError("Option '" + option->Names.front() + "' needs --domain.");
    }

    if (parser.IsSet(columns)) {
        std::string error;
        result.Columns = ParseAccountColumns(parser.Value(columns), error);
        if (result.Columns.empty())
            return UsageError("Option 'columns': " + error);
        result.Export.Columns = result.Columns;
    }

    if (!parser.IsSet(exportFile)) {
        for (const TCommandLineOption* option : {&format, &sort, &descending})
            if (parser.IsSet(*option))
                return UsageError("Option '" + option->Names.front() + "' needs --export.");
        return result;
    }
    result.Mode = TRunMode::Export;
    result.ExportFile = parser.Value(exportFile);
    if (result.ExportFile.empty())
        return UsageError("Empty file name after '--export'.");

    if (parser.IsSet(format)) {
        const std::string name = parser.Value(format);
        if (name == "semicolon")
            result.Export.Format = TExportFormat::Semicolon;
        else if (name == "csv")
            result.Export.Format = TExportFormat::Csv;
        else if (name == "json")
            result.Export.Format = TExportFormat::Json;
        else
            return UsageError("Unknown format '" + name + "' (semicolon, csv or json).");
    }
    if (parser.IsSet(sort)) {
        const std::string name = parser.Value(sort);
        result.Export.SortColumn = FindAccountColumn(name);
        if (result.Export.SortColumn < 0)
            return UsageError("Unknown column '" + name + "' for --sort.");
    } else if (parser.IsSet(descending)) {
        return UsageError("Option 'descending' needs --sort.");
    }
    result.Export.Descending = parser.IsSet(descending);
    return result;
}

std::string VersionText() {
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
        // Figures from fewer domain controllers than the domain has: said, yet no failure.
        if (const std::string warning = accounts->LogonWarning(); !warning.empty())
            PrintError(warning);
        return 0;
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
