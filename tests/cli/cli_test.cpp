// The command line. In-process: the arguments parsed and the export run against accounts
// that nss_wrapper serves and logon records the test writes. As a child process: the built
// program without DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM, for its output, statuses,
// messages, pipes and permissions.

#include "accounts/nss/NssAccountService.h"
#include "accounts/table/AccountColumns.h"
#include "app/cli/CommandLine.h"
#include "support/CommaText.h"
#include "support/ExportFormats.h"
#include "support/RegionalFormats.h"
#include "support/Tovrek_Routines.h"
#include "tests/common/AccountsFixture.h"
#include "tests/common/LoginFixtures.h"
#include "tests/common/NssWrapperExec.h"
#include "tests/fakes/ScriptedAccountService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quendry {
namespace {

using Fields = std::vector<std::string>;

// The command line takes UTF-8 texts; the cases here are written as Qt's lists.
std::vector<std::string> Utf8Arguments(const QStringList& arguments) {
    std::vector<std::string> texts;
    for (const QString& argument : arguments)
        texts.push_back(argument.toStdString());
    return texts;
}

// A file that cannot be opened reads as an empty string. RunProgram relies on this when standard
// output went to a pipe or a device and its output file was never created.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The window's file split into rows of nine fields. Only the last field, the comment, may
// hold a semicolon in these fixtures, so the fields after the eighth belong to it.
std::vector<Fields> SemicolonRows(const std::string& text) {
    std::vector<Fields> rows;
    std::size_t at = 0;
    while (at < text.size()) {
        // A last line without CRLF leaves end at npos: substr then takes the rest and the loop
        // ends. A text that does end in CRLF gives no extra empty row.
        const std::size_t end = text.find("\r\n", at);
        const std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 2;
        Fields fields;
        std::size_t from = 0;
        // The result has nine fields even for a short line: once no semicolon is left, from stands
        // at the end of the line and the remaining fields come out empty.
        for (int i = 0; i < 8; ++i) {
            const std::size_t semicolon = line.find(';', from);
            fields.push_back(line.substr(from, semicolon - from));
            from = semicolon == std::string::npos ? line.size() : semicolon + 1;
        }
        fields.push_back(line.substr(from));
        rows.push_back(fields);
    }
    return rows;
}

// The names of the user rows, in the order written.
std::vector<std::string> UserNames(const std::string& semicolonText) {
    std::vector<std::string> names;
    const std::vector<Fields> rows = SemicolonRows(semicolonText);
    // Row 0 is the header. Groups are dropped by their SID type in field 3, so a user and a group
    // of the same name are told apart.
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (rows[i][3] == "SidTypeUser")
            names.push_back(rows[i][0]);
    return names;
}

// Brings raw bytes from the semicolon table into the form the JSON and CSV exports hold, so that
// fields with bytes that are not UTF-8 can be compared.
std::string Utf8(const std::string& bytes) {
    std::string out;
    AppendValidUtf8(out, bytes);
    return out;
}

// A help text read as words, one blank between each: where it wraps its lines is its
// layout's business.
std::string Words(const std::string& text) {
    std::string words;
    for (const char c : text)
        if (!(c == ' ' || c == '\n') || (!words.empty() && words.back() != ' '))
            words += c == '\n' ? ' ' : c;
    return words;
}

// ---- In-process: the command line's export over served accounts and logon records ------

constexpr std::uint32_t March9th2024Noon = 1709985600;
// Seconds since 1970 in UTC: this is 2010-01-01T00:00:00Z, and the next is 2002-12-31T23:59:58Z,
// two seconds before the year changes. The JSON test expects exactly these texts, so change them
// together.
constexpr std::uint32_t NewYear2010 = 1262304000;
constexpr std::uint32_t NewYearsEve2002 = 1041379198;

// The records are written once for the suite and only read by the tests. Each Export call parses
// its own command line and has the accounts built anew through MakeAccounts, so the tests do not
// depend on their order.
class CommandLineExport : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<testing::TScratchDir>();
        // ann: lastlog and two logins; ben: never; cy: lastlog and five; dee: one login,
        // whose time wtmp gives because lastlog has none.
        testing::PutLastlog(dir_->File("lastlog"), 4301, March9th2024Noon);
        testing::PutLastlog(dir_->File("lastlog"), 4303, NewYearsEve2002);
        const std::string wtmp = dir_->File("wtmp");
        // These logins lie 100 and 99 seconds before the lastlog time. The JSON test expects
        // 12:00:00Z for ann, which shows that the lastlog time is reported while wtmp supplies the
        // count.
        for (int i = 0; i < 2; ++i)
            testing::Login(wtmp, "ann", "pts/1", March9th2024Noon - 100 + i);
        // The same arrangement for cy: five logins, 100 to 96 seconds before his lastlog time,
        // give a count of 5 but not the time shown.
        for (int i = 0; i < 5; ++i)
            testing::Login(wtmp, "cy", "pts/2", NewYearsEve2002 - 100 + i);
        testing::Login(wtmp, "dee", "pts/3", NewYear2010);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    // Handed to RunExport as the factory for the accounts. It reads dir_ when called, so it works
    // only between SetUpTestSuite and TearDownTestSuite.
    static std::unique_ptr<TAccounts> MakeAccounts() {
        TNssAccountOptions options;
        options.LocalPasswdPath = CLI_FIXTURES "/local_passwd";
        options.LocalGroupPath = CLI_FIXTURES "/local_group";
        options.LastlogPath = dir_->File("lastlog");
        options.WtmpPath = dir_->File("wtmp");
        return std::make_unique<TAccounts>(std::make_unique<TNssAccountService>(options));
    }

    // Runs the arguments with --export to a file; the file's bytes.
    static std::string Export(QStringList arguments) {
        // The file name is the same for every call. The old file is removed first, so an export
        // that writes nothing yields an empty text rather than the rows of the call before.
        const std::string file = dir_->File("export");
        std::remove(file.c_str());
        arguments << QStringLiteral("--export") << QString::fromStdString(file);
        const TCommandLine commandLine = ParseCommandLine(Utf8Arguments(arguments));
        // EXPECT and not ASSERT, since GoogleTest's ASSERT macros return without a value and
        // cannot stand in a function that returns a string.
        EXPECT_EQ(commandLine.Mode, TRunMode::Export) << commandLine.Message;
        EXPECT_EQ(RunExport(commandLine, MakeAccounts), 0);
        return ReadFile(file);
    }

    static std::unique_ptr<testing::TScratchDir> dir_;
};

std::unique_ptr<testing::TScratchDir> CommandLineExport::dir_;

TEST_F(CommandLineExport, SortsByTextDateAndCountInBothDirections) {
    struct Case {
        QStringList Arguments;
        std::vector<std::string> Users;
    };
    const Case cases[] = {
        {{}, {"ann", "ben", "cy", "dee"}},
        {{"--sort", "name", "--descending"}, {"dee", "cy", "ben", "ann"}},
        {{"--sort", "Full name"}, {"cy", "ann", "ben", "dee"}},
        {{"--sort", "8", "--descending"}, {"dee", "ben", "ann", "cy"}},
        // ben never logged on: his cell is ordered by the value it was written from, the
        // oldest of all, as a header click in the window orders it.
        {{"--sort", "Last Logon"}, {"ben", "cy", "dee", "ann"}},
        {{"--sort", "5", "--descending"}, {"ann", "dee", "cy", "ben"}},
        {{"--sort", "logon count"}, {"ben", "dee", "ann", "cy"}},
        {{"--sort", "Logon Count", "--descending"}, {"cy", "ann", "dee", "ben"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Arguments.join(QLatin1Char(' ')).toStdString());
        const std::string text = Export(c.Arguments);
        EXPECT_EQ(UserNames(text), c.Users);
        EXPECT_EQ(SemicolonRows(text).size(), 1u + 4 + 2);
    }
    // The whole table by name: the user ann before the group ann, as they were listed.
    std::vector<std::string> names;
    for (const Fields& row : SemicolonRows(Export({"--sort", "1"})))
        names.push_back(row[0]);
    EXPECT_EQ(names, (Fields{"Name", "ann", "ann", "ben", "cy", "dee", "staff"}));

    // ben's cell says so in both files; a date is for a logon that happened.
    for (const Fields& row : SemicolonRows(Export({})))
        if (row[0] == "ben" && row[3] == "SidTypeUser") {
            EXPECT_EQ(row[4], "Never");
        }
    EXPECT_NE(Export({"--format", "csv"}).find(",SidTypeUser,Never,0,"), std::string::npos);
}

TEST_F(CommandLineExport, JsonTakesLogonsAndMembershipsFromTheRecords) {
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(Export({"--format", "json"})));
    ASSERT_TRUE(document.isArray());
    // Without --sort the rows keep the order in which the accounts are listed: the four users at 0
    // to 3, then the groups staff and ann.
    const QJsonArray rows = document.array();
    ASSERT_EQ(rows.size(), 6);
    struct Expected {
        const char* Name;
        // Held as a QJsonValue so that null can be expected. A missing key reads as Undefined,
        // which does not equal Null, so ben's lastLogon must be present and null.
        QJsonValue LastLogon;
        int Count;
    };
    const Expected users[] = {{"ann", QStringLiteral("2024-03-09T12:00:00Z"), 2},
                              {"ben", QJsonValue(QJsonValue::Null), 0},
                              {"cy", QStringLiteral("2002-12-31T23:59:58Z"), 5},
                              {"dee", QStringLiteral("2010-01-01T00:00:00Z"), 1}};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject user = rows[i].toObject();
        SCOPED_TRACE(users[i].Name);
        EXPECT_EQ(user.value(QStringLiteral("kind")).toString(), QStringLiteral("user"));
        EXPECT_EQ(user.value(QStringLiteral("name")).toString().toStdString(), users[i].Name);
        EXPECT_EQ(user.value(QStringLiteral("lastLogon")), users[i].LastLogon);
        EXPECT_EQ(user.value(QStringLiteral("logonCount")), QJsonValue(users[i].Count));
    }
    const QJsonObject staff = rows[4].toObject();
    EXPECT_EQ(staff.value(QStringLiteral("kind")).toString(), QStringLiteral("localGroup"));
    // For a group the logon keys must be absent altogether, unlike the null and 0 of a user who
    // never logged on.
    EXPECT_FALSE(staff.contains(QStringLiteral("lastLogon")));
    EXPECT_FALSE(staff.contains(QStringLiteral("logonCount")));
    const QJsonArray members = staff.value(QStringLiteral("memberships")).toArray();
    // The users whose primary group it is, then ann, listed in the group; DOMAIN\name each.
    ASSERT_EQ(members.size(), 4);
    EXPECT_TRUE(members[0].toString().endsWith(QStringLiteral("\\ben")));
    EXPECT_TRUE(members[3].toString().endsWith(QStringLiteral("\\ann")));
    EXPECT_EQ(rows[5].toObject().value(QStringLiteral("kind")).toString(),
              QStringLiteral("globalGroup"));
}

// The fixture machine's export compared with itself says nothing changed; compared with a
// copy edited as a week of administration would, it names each change.
TEST_F(CommandLineExport, ComparedWithItselfAndWithAChangedCopy) {
    const std::string before = dir_->File("before.json");
    testing::WriteFile(before, Export({"--format", "json"}));
    EXPECT_EQ(
        Export({"--format", "json", "--compare", QString::fromStdString(before), "--changed-only"}),
        "[\n]\n");
    const std::string unchanged =
        Export({"--format", "csv", "--compare", QString::fromStdString(before)});
    EXPECT_EQ(
        unchanged.substr(0, unchanged.find("\r\n")),
        "Change,Name,Domain,SID,SID Type,Last Logon,Logon Count,Membership,Full name,Comment");
    EXPECT_NE(unchanged.find("\r\n,ann,"), std::string::npos) << unchanged;

    // A week earlier: ben did not exist, cy was called cyril, ann was not in staff, and a
    // user since deleted had logged on.
    QJsonArray rows = QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(before))).array();
    QJsonArray old;
    for (QJsonValueRef row : rows) {
        QJsonObject object = row.toObject();
        const QString name = object.value("name").toString();
        const bool user = object.value("kind").toString() == "user";
        if (user && name == "ben")
            continue;
        if (user && name == "cy")
            object["name"] = "cyril";
        if (user && name == "ann")
            object["memberships"] = QJsonArray{"ann"};
        old.append(object);
    }
    QJsonObject gone = old.at(0).toObject();
    gone["name"] = "zed";
    gone["sid"] = "S-1-22-1-4399";
    old.append(gone);
    const std::string copy = dir_->File("copy.json");
    testing::WriteFile(copy, QJsonDocument(old).toJson().toStdString());
    const std::vector<Fields> changed =
        SemicolonRows(Export({"--compare", QString::fromStdString(copy), "--changed-only",
                              "--columns", "Name,SID Type"}));
    std::vector<Fields> got;
    for (const Fields& row : changed)
        got.push_back({row[0], row[1]});
    EXPECT_EQ(got, (std::vector<Fields>{{"Change", "Name"},
                                        {"Memberships added: staff", "ann"},
                                        {"Added", "ben"},
                                        {"Renamed: from cyril", "cy"},
                                        {"Removed", "zed"}}));
}

// A file that cannot be compared with ends the run before anything is read or written,
// with status 2 and one line.
TEST_F(CommandLineExport, AFileThatCannotBeComparedWithStopsTheRun) {
    const std::string good = Export({"--format", "ndjson"});
    std::string elsewhere = good;
    for (std::size_t at = 0; (at = elsewhere.find("\"host\":\"", at)) != std::string::npos; at += 9)
        elsewhere.replace(at, 8, "\"host\":\"X");
    const struct {
        const char* Name;
        std::string Bytes; // none: the file does not exist
        bool Any;
        const char* Says;
    } cases[] = {
        {"missing", "", false, "missing: No such file or directory"},
        {"damaged.json", good.substr(0, good.size() / 2), false, "is not valid JSON at line"},
        {"table.csv", "Name,SID\r\nann,S-1-22-1-4301\r\n", false, "not JSON"},
        {"elsewhere.ndjson", elsewhere, false, "was listed on X"},
        {"old-version.json", "[{\"kind\":\"user\",\"name\":\"ann\"}]", false,
         "does not say which host it was listed on"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir_->File(c.Name);
        if (!c.Bytes.empty())
            testing::WriteFile(path, c.Bytes);
        const std::string out = dir_->File("out");
        std::remove(out.c_str());
        const TCommandLine commandLine =
            ParseCommandLine({"--export", out, "--format", "json", "--compare", path});
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(RunExport(commandLine, MakeAccounts), 2);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_NE(err.find(c.Says), std::string::npos) << err;
        EXPECT_EQ(::access(out.c_str(), F_OK), -1) << "something was written";
    }
    // Another host's file, taken when asked to.
    const std::string path = dir_->File("elsewhere.ndjson");
    const TCommandLine any = ParseCommandLine(
        {"--export", dir_->File("out"), "--compare", path, "--compare-any", "--changed-only"});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunExport(any, MakeAccounts), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(SemicolonRows(ReadFile(dir_->File("out"))).size(), 1u);
}

// ---- The built program as a child process -------------------------------------------------

enum class TOutput { File, ClosedPipe, DevFull };

// Status keeps its -1 when the pipe, the fork or the wait fails, a value that no ended child can
// give.
struct TRun {
    int Status = -1; // the exit status, or 128 + the signal that ended it
    std::string Out, Err;
};

// systemNss: the program reads the machine's own NSS, not the fixtures nss_wrapper serves
// (which keep no shadow entries).
TRun RunProgram(const std::vector<std::string>& arguments, TOutput output = TOutput::File,
                bool asNobody = false, bool systemNss = false) {
    testing::TScratchDir dir;
    const std::string outPath = dir.File("out"), errPath = dir.File("err");
    int pipeFds[2] = {-1, -1};
    if (output == TOutput::ClosedPipe) {
        if (::pipe(pipeFds) != 0)
            return {};
        ::close(pipeFds[0]); // the reader is gone before the first byte
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = output == TOutput::File
                            ? ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                        : output == TOutput::DevFull ? ::open("/dev/full", O_WRONLY)
                                                     : pipeFds[1];
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(97);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            ::unsetenv(name);
        if (systemNss)
            ::unsetenv("LD_PRELOAD");
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                         ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(98);
        std::vector<char*> argv{const_cast<char*>(QUENDRY_PROGRAM)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(QUENDRY_PROGRAM, argv.data());
        ::_exit(99);
    }
    if (pipeFds[1] >= 0)
        ::close(pipeFds[1]);
    int status = 0;
    TRun run;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.Out = ReadFile(outPath);
    run.Err = ReadFile(errPath);
    return run;
}

// Runs a Python script on a file; its standard output.
std::string Python(const std::string& script, const std::string& file, int& status) {
    // status is set only when the command could be started, so callers begin with -1 to have a
    // failed start count as an error. The script lives in a scratch folder of its own for the
    // length of the call.
    testing::TScratchDir dir;
    testing::WriteFile(dir.File("script.py"), script);
    const std::string command = std::string(PYTHON3) + " " + dir.File("script.py") + " " + file;
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        // Reads until fread gives 0 at the end of the output. Everything is read before pclose
        // waits, so the script cannot hang on a full pipe.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        const int rc = ::pclose(pipe);
        status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return out;
}

// A CSV file as Python's csv module reads it, in JSON for the test to compare.
const char* const CsvToJson = "import csv, json, sys\n"
                              "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                              "    print(json.dumps(list(csv.reader(f, strict=True))))\n";

// Text that is not valid JSON parses to an empty document and gives no rows, so a script that
// failed shows up as a mismatch as well as in its status.
std::vector<Fields> RowsOf(const std::string& json) {
    std::vector<Fields> rows;
    for (const QJsonValue& row : QJsonDocument::fromJson(QByteArray::fromStdString(json)).array()) {
        Fields fields;
        for (const QJsonValue& field : row.toArray())
            fields.push_back(field.toString().toStdString());
        rows.push_back(fields);
    }
    return rows;
}

TEST(CommandLineDomain, DomainOptionsGoWithTheWindowAndTheExport) {
    // The same domain options once alone and once after the export options: the mode must depend
    // on --export, while the domain settings come out alike.
    const struct {
        QStringList arguments;
        TRunMode mode;
    } cases[] = {
        {{"--domain", "EXAMPLE.COM", "--server", "dc1.example.com", "--ca-file", "/etc/ca.pem",
          "--authentication-file", "/root/ad.cred"},
         TRunMode::Window},
        {{"--export", "-", "--format", "json", "--domain", "EXAMPLE.COM", "--server",
          "dc1.example.com", "--ca-file", "/etc/ca.pem", "--authentication-file", "/root/ad.cred"},
         TRunMode::Export},
    };
    for (const auto& c : cases) {
        const TCommandLine line = ParseCommandLine(Utf8Arguments(c.arguments));
        EXPECT_EQ(line.Mode, c.mode) << line.Message;
        // ASSERT, because the lines below dereference the optional, which must not happen when it
        // is empty.
        ASSERT_TRUE(line.Domain.has_value());
        EXPECT_EQ(line.Domain->Options.Realm, "EXAMPLE.COM");
        EXPECT_EQ(line.Domain->Options.Server, "dc1.example.com");
        EXPECT_EQ(line.Domain->Options.CaFile, "/etc/ca.pem");
        EXPECT_EQ(line.Domain->AuthenticationFile, "/root/ad.cred");
        // The timeouts --help states.
        EXPECT_EQ(line.Domain->Options.ConnectTimeout, std::chrono::seconds(5));
        EXPECT_EQ(line.Domain->Options.OperationTimeout, std::chrono::seconds(10));
        EXPECT_EQ(line.Domain->Options.LogonTimeout, std::chrono::seconds(30));
    }
    // Without --domain the optional stays empty, for the export as for the window; there are no
    // default domain settings.
    EXPECT_FALSE(ParseCommandLine({"--export", "-"}).Domain.has_value());
    EXPECT_FALSE(ParseCommandLine({}).Domain.has_value());
    // Every DC's figures unless --one-dc says otherwise.
    EXPECT_FALSE(ParseCommandLine({"--domain", "EXAMPLE.COM"}).Domain->Options.OneDc);
    EXPECT_TRUE(ParseCommandLine({"--domain", "EXAMPLE.COM", "--one-dc", "--export", "-"})
                    .Domain->Options.OneDc);
}

// How values are taken: joined with "=" or as the next argument, and never an option's
// name in place of a value unless joined to its option.
TEST(CommandLineText, ValuesAreTakenAsWrittenButNeverAnOptionName) {
    EXPECT_EQ(ParseCommandLine({"--export=out.txt"}).ExportFile, "out.txt");
    EXPECT_EQ(ParseCommandLine({"--export", "-", "--sort=2"}).Export.SortColumn,
              ParseCommandLine({"--export", "-", "--sort", "2"}).Export.SortColumn);
    EXPECT_EQ(ParseCommandLine({"--export=--format"}).ExportFile, "--format");
    EXPECT_EQ(ParseCommandLine({"--export", "-x"}).ExportFile, "-x");
    const struct {
        std::vector<std::string> Arguments;
        std::string Named;
    } refused[] = {
        {{"--export", "--format"}, "'--format'"},
        {{"--export", "--descending", "--format", "csv"}, "'--descending'"},
        {{"--export", "--", "--sort", "2"}, "'--'"},
        {{"--export", "-", "--sort", "--descending"}, "'--descending'"},
        {{"--domain", "--export", "-"}, "'--export'"},
        {{"--export=", "--format", "csv"}, "'--export'"},
    };
    for (const auto& c : refused) {
        const TCommandLine line = ParseCommandLine(c.Arguments);
        SCOPED_TRACE(c.Arguments.front() + " " + c.Arguments[1]);
        EXPECT_EQ(line.Mode, TRunMode::UsageError);
        EXPECT_NE(line.Message.find(c.Named), std::string::npos) << line.Message;
    }
    // The refusal says how to write such a value.
    EXPECT_NE(ParseCommandLine({"--export", "--format"}).Message.find("--export=--format"),
              std::string::npos);
    // Help and version are modes of their own, whatever comes with them.
    EXPECT_EQ(ParseCommandLine({"-h"}).Mode, TRunMode::Help);
    EXPECT_EQ(ParseCommandLine({"--help"}).Message, ParseCommandLine({"-h"}).Message);
    EXPECT_EQ(ParseCommandLine({"--version"}).Mode, TRunMode::Version);
}

// The help's column list is the column table's: every column by number and caption, the
// default ones marked; and no line is wider than a terminal's 80 columns.
TEST(CommandLineText, HelpListsTheColumnTable) {
    const std::string help = ParseCommandLine({"--help"}).Message;
    const std::string words = Words(help);
    for (int i = 1; i < AccountColumnCount; ++i) {
        const TAccountColumn& column = AccountColumns[static_cast<std::size_t>(i)];
        const std::string entry = " " + std::to_string(i) + " " + std::string(column.Caption) +
                                  (column.ShownByDefault ? "* " : " ") + std::string(column.Help) +
                                  " ";
        EXPECT_NE(words.find(entry), std::string::npos) << entry;
    }
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 79u) << line;
}

TEST(Program, JsonParsesBackAndAgreesWithTheSemicolonTable) {
    // Two separate runs over the same accounts; the semicolon table serves as the reference that
    // the JSON objects are checked against, row by row in the same order.
    const TRun table = RunProgram({"--export", "-"});
    const TRun json = RunProgram({"--export", "-", "--format", "json"});
    ASSERT_EQ(table.Status, 0) << table.Err;
    ASSERT_EQ(json.Status, 0) << json.Err;
    EXPECT_EQ(json.Err, "");

    testing::TScratchDir dir;
    testing::WriteFile(dir.File("export.json"), json.Out);
    int status = -1;
    // Python reads the file as strict UTF-8, so a stray byte fails here even where Qt's parser
    // might be more lenient. The script prints nothing; only its status counts.
    Python("import json, sys\njson.load(open(sys.argv[1], encoding='utf-8', errors='strict'))\n",
           dir.File("export.json"), status);
    EXPECT_EQ(status, 0) << "Python's json module refused the export";
    const std::string tool =
        std::string(PYTHON3) + " -m json.tool " + dir.File("export.json") + " >/dev/null";
    EXPECT_EQ(std::system(tool.c_str()), 0) << "python3 -m json.tool refused the export";

    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(json.Out), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonArray objects = document.array();
    const std::vector<Fields> rows = SemicolonRows(table.Out);
    // The table has a header row and the JSON has none, hence the 1 here and in the row index
    // below. ASSERT keeps that index within the table.
    ASSERT_EQ(static_cast<std::size_t>(objects.size()) + 1, rows.size());
    for (qsizetype i = 0; i < objects.size(); ++i) {
        const QJsonObject object = objects[i].toObject();
        const Fields& row = rows[static_cast<std::size_t>(i) + 1];
        SCOPED_TRACE(row[0]);
        // A key that is missing or holds no string reads as an empty text and so agrees with an
        // empty field.
        const auto text = [&](const char* key) {
            return object.value(QLatin1String(key)).toString().toStdString();
        };
        // The table carries the accounts' bytes as they are, while JSON has U+FFFD for invalid
        // ones, so the table's side is converted before comparing.
        EXPECT_EQ(text("name"), Utf8(row[0]));
        EXPECT_EQ(text("domain"), Utf8(row[1]));
        EXPECT_EQ(text("sid"), Utf8(row[2]));
        EXPECT_EQ(text("sidType"), Utf8(row[3]));
        EXPECT_EQ(text("fullName"), Utf8(row[7]));
        EXPECT_EQ(text("comment"), Utf8(row[8]));
        TStringList items;
        for (const QJsonValue& item : object.value(QStringLiteral("memberships")).toArray())
            items.push_back(item.toString().toStdString());
        const bool user = text("kind") == "user";
        EXPECT_EQ(user, row[3] == "SidTypeUser");
        // The table holds the memberships joined into one field, so the JSON array is joined the
        // same way. A group's field carries no quotes round its items, so the quotes that
        // CommaText adds are taken out for groups and kept for users.
        std::string membership = CommaText(items);
        if (!user)
            std::erase(membership, '"');
        EXPECT_EQ(membership, row[6]);
        if (user)
            EXPECT_EQ(std::to_string(object.value(QStringLiteral("logonCount")).toInteger()),
                      row[5]);
        else
            EXPECT_FALSE(object.contains(QStringLiteral("logonCount")));
    }
    // dee's full name holds a Latin-1 byte: the JSON has U+FFFD in its place.
    EXPECT_NE(json.Out.find("\"fullName\":\"Zo\xEF\xBF\xBD Latin\""), std::string::npos);
}

TEST(Program, CsvParsesBackWithPythonIntoTheTablesFields) {
    // Both runs sort by the comment, the field with the most awkward characters, so that the rows
    // line up. The header is part of the comparison, as the CSV has it too.
    const TRun table = RunProgram({"--export", "-", "--sort", "comment"});
    const TRun csv = RunProgram({"--export", "-", "--format", "csv", "--sort", "comment"});
    ASSERT_EQ(csv.Status, 0) << csv.Err;
    testing::TScratchDir dir;
    testing::WriteFile(dir.File("export.csv"), csv.Out);
    int status = -1;
    const std::vector<Fields> parsed = RowsOf(Python(CsvToJson, dir.File("export.csv"), status));
    ASSERT_EQ(status, 0);
    std::vector<Fields> expected = SemicolonRows(table.Out);
    // Only invalid UTF-8 is evened out. Any other difference, in quoting or splitting, must make
    // the comparison fail.
    for (Fields& row : expected)
        for (std::string& field : row)
            field = Utf8(field);
    EXPECT_EQ(parsed, expected);
    // ann's comment holds a semicolon, commas and quotes, and came back whole.
    EXPECT_NE(std::find_if(parsed.begin(), parsed.end(),
                           [](const Fields& row) {
                               return row.back() == "Room 1, likes; commas,  and \"quotes\"";
                           }),
              parsed.end());
}

// nss_wrapper refuses passwd lines with line breaks, so line breaks go through the writer.
TEST(Program, CsvWriterOutputWithLineBreaksParsesBackWithPython) {
    // Line breaks of both kinds inside a field, an empty field, a field of two quotes, letters
    // beyond ASCII and a break at the very end. The script opens the file with newline='', so
    // Python leaves the CRLF inside a field as it is.
    const std::vector<Fields> rows = {
        {"Name", "Comment"},
        {"line\nbreak", "a;b, \"c\"\r\nd"},
        {"", "\"\""},
        {"Ærø", "trailing\n"},
    };
    std::string text;
    for (const Fields& row : rows)
        AppendCsvLine(text, row);
    testing::TScratchDir dir;
    testing::WriteFile(dir.File("rows.csv"), text);
    int status = -1;
    // The call to Python sets status, so status is checked after it.
    EXPECT_EQ(RowsOf(Python(CsvToJson, dir.File("rows.csv"), status)), rows);
    EXPECT_EQ(status, 0);
}

TEST(Program, UsageErrorsEndWithStatusTwoAndOneLineNamingTheArgument) {
    struct Case {
        std::vector<std::string> Arguments;
        std::string Named;
    };
    const Case cases[] = {
        {{"--bogus"}, "bogus"},
        {{"-x"}, "-x"},
        {{"--export", "-", "--foo", "--bar"}, "--foo"},
        {{"--", "--bogus"}, "--bogus"},
        {{"---"}, "---"},
        {{"--export", "--format"}, "--export=--format"},
        {{"--export", "-", "--columns", ""}, "--columns"},
        {{"--export"}, "--export"},
        {{"--export", ""}, "--export"},
        {{"--export", "-", "--format", "xml"}, "xml"},
        {{"--export", "-", "--format"}, "--format"},
        {{"--export", "-", "--sort", "Nope"}, "Nope"},
        // One past the last column.
        {{"--export", "-", "--sort", std::to_string(AccountColumnCount)},
         std::to_string(AccountColumnCount)},
        {{"--compare", "old.json"}, "compare"},
        {{"--export", "-", "--compare", ""}, "--compare"},
        {{"--export", "-", "--compare-any"}, "compare-any"},
        {{"--export", "-", "--changed-only"}, "changed-only"},
        {{"--export", "-", "--columns", "Name,Bogus"}, "Bogus"},
        {{"--columns", "Name,name"}, "twice"},
        {{"--columns", "Name,,SID"}, "missing"},
        {{"--export", "-", "--descending"}, "descending"},
        {{"--descending"}, "sort"},
        {{"--format", "csv"}, "format"},
        {{"stray"}, "stray"},
        {{"--export", "a", "--export", "b"}, "export"},
        {{"--descending=yes", "--export", "-"}, "descending"},
        {{"--server", "dc1.example.com"}, "server"},
        {{"--authentication-file", "f", "--export", "-"}, "authentication-file"},
        {{"--ca-file", "ca.pem"}, "ca-file"},
        {{"--one-dc", "--export", "-"}, "one-dc"},
        {{"--domain"}, "--domain"},
        {{"--domain", "", "--export", "-"}, "domain"},
        {{"--inactive-days", "0", "--export", "-"}, "'0'"},
        {{"--inactive-days", "-5", "--export", "-"}, "'-5'"},
        {{"--inactive-days", "9x", "--export", "-"}, "'9x'"},
        {{"--password-age-days", "36501", "--export", "-"}, "'36501'"},
        {{"--password-age-days", "", "--export", "-"}, "password-age-days"},
    };
    for (const Case& c : cases) {
        const TRun run = RunProgram(c.Arguments);
        SCOPED_TRACE(c.Arguments.empty() ? "" : c.Arguments.front());
        EXPECT_EQ(run.Status, 2);
        EXPECT_EQ(run.Out, "");
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
        EXPECT_EQ(run.Err.rfind("quendry: ", 0), 0u) << run.Err;
        EXPECT_NE(run.Err.find(c.Named), std::string::npos) << run.Err;
    }
}

TEST(Program, HelpAndVersionWithoutADisplay) {
    const TRun help = RunProgram({"--help"});
    EXPECT_EQ(help.Status, 0);
    EXPECT_EQ(help.Err, "");
    const std::string words = Words(help.Out);
    for (const char* text :
         {"Usage: quendry", "--export <file>", "--format", "--sort <column>", "--descending",
          "--version", "U+FFFD", "--domain <realm>", "--server <host>",
          "--authentication-file <file>", "--ca-file <file>", "after 5 s", "after 10 s",
          "ends after 30 s", "inside the realm", "--one-dc", "every domain controller"})
        EXPECT_NE(words.find(text), std::string::npos) << text;
    const TRun version = RunProgram({"--version"});
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Out, "quendry " QUENDRY_VERSION "\n");
}

TEST(Program, FileGetsTheBytesStandardOutputGets) {
    testing::TScratchDir dir;
    const std::string file = dir.File("accounts.csv");
    const TRun toFile = RunProgram({"--export", file, "--format", "csv"});
    const TRun toStdout = RunProgram({"--export", "-", "--format", "csv"});
    EXPECT_EQ(toFile.Status, 0) << toFile.Err;
    EXPECT_EQ(toFile.Out, "");
    EXPECT_EQ(toFile.Err, "");
    // Compared byte for byte: the file gets no byte order mark and no other line ends than
    // standard output.
    EXPECT_EQ(ReadFile(file), toStdout.Out);
    EXPECT_EQ(toStdout.Out.rfind("Name,Domain,SID,SID Type,Last Logon,Logon Count,Membership,"
                                 "Full name,Comment\r\n",
                                 0),
              0u);
}

TEST(CommandLineText, FormatsInAnyCaseAndTheSortForTheWindowToo) {
    const struct {
        const char* Name;
        TExportFormat Format;
    } formats[] = {{"JSON", TExportFormat::Json},
                   {"Csv", TExportFormat::Csv},
                   {"semicolon", TExportFormat::Semicolon},
                   {"SemiColon", TExportFormat::Semicolon}};
    for (const auto& c : formats) {
        const TCommandLine line = ParseCommandLine({"--export", "-", "--format", c.Name});
        EXPECT_EQ(line.Mode, TRunMode::Export) << line.Message;
        EXPECT_EQ(line.Export.Format, c.Format) << c.Name;
    }
    // The message keeps the word as written.
    EXPECT_NE(ParseCommandLine({"--export", "-", "--format", "XML"}).Message.find("'XML'"),
              std::string::npos);
    const TCommandLine window = ParseCommandLine({"--sort", "logon count", "--descending"});
    EXPECT_EQ(window.Mode, TRunMode::Window) << window.Message;
    EXPECT_EQ(window.Export.SortColumn, LogonCountColumn);
    EXPECT_TRUE(window.Export.Descending);
    EXPECT_EQ(ParseCommandLine({}).Export.SortColumn, -1); // as listed
}

// Users enough for pieces to reach the file before the local groups are asked for, which
// then fail as a directory that stops answering would.
class TFailingAtGroups : public testing::ScriptedAccountService {
  public:
    // written: where the size of the save's file at the failure goes (the service is gone
    // once the export ends).
    TFailingAtGroups(std::string folder, std::uintmax_t& written)
        : folder_(std::move(folder)), written_(written) {
        TUserPage page;
        page.Status = NERR_Success;
        for (int i = 0; i < 3000; ++i)
            page.Entries.push_back(User("user" + std::to_string(i), "", std::string(500, 'c')));
        QueueUsers(std::move(page));
    }
    TGroupPage LocalGroupEnum(std::uint32_t) override {
        for (const auto& entry : std::filesystem::directory_iterator(folder_))
            if (entry.path().filename().string().rfind(".quendry-save-", 0) == 0)
                written_ = entry.file_size();
        throw TServiceError(TServiceErrorKind::DcSilent, "the directory went away");
    }

  private:
    std::string folder_;
    std::uintmax_t& written_;
};

// The export to a file goes through the safe save as it is made: pieces are on disk before
// the end, and a failure part way leaves the old file as it was and nothing beside it.
TEST(CommandLineExportFile, StreamsThroughTheSafeSave) {
    testing::TScratchDir dir;
    const std::string file = dir.File("accounts.txt");
    testing::WriteFile(file, "old contents\r\n");
    std::uintmax_t written = 0;
    const TCommandLine commandLine = ParseCommandLine({"--export", file});
    ASSERT_EQ(commandLine.Mode, TRunMode::Export) << commandLine.Message;
    ::testing::internal::CaptureStderr();
    const int status = RunExport(commandLine, [&] {
        return std::make_unique<TAccounts>(
            std::make_unique<TFailingAtGroups>(dir.File(""), written));
    });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "quendry: the directory went away\n");
    EXPECT_GE(written, std::uintmax_t{1} << 20);
    EXPECT_EQ(ReadFile(file), "old contents\r\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("")),
                            std::filesystem::directory_iterator()),
              1);
}

// A listing the service could not read whole: said on stderr after the whole table is
// written, and with --strict status 3; a whole listing says nothing and ends with 0.
class TPartlyRead : public testing::ScriptedAccountService {
  public:
    explicit TPartlyRead(std::string unread) : unread_(std::move(unread)) {
        testing::SmallMachine().QueueRefresh(*this);
    }
    std::string Unread() const override { return unread_; }

  private:
    std::string unread_;
};

TEST(CommandLineStrict, AnUnreadPartIsSaidAndFailsOnlyWithStrict) {
    const std::string dcs =
        "Logon figures: 1 of 2 domain controllers; dc2.example.com: connection refused";
    const struct {
        const char* what;
        std::string unread;
        bool strict;
        int status;
    } cases[] = {{"whole", "", false, 0},
                 {"whole, strict", "", true, 0},
                 {"a DC missing", dcs, false, 0},
                 {"a DC missing, strict", dcs, true, 3}};
    testing::TScratchDir dir;
    const std::string file = dir.File("accounts.csv");
    std::string whole;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments{"--export", file, "--format", "csv"};
        if (c.strict)
            arguments.push_back("--strict");
        const TCommandLine commandLine = ParseCommandLine(arguments);
        ASSERT_EQ(commandLine.Mode, TRunMode::Export) << commandLine.Message;
        EXPECT_EQ(commandLine.Strict, c.strict);
        ::testing::internal::CaptureStderr();
        const int status = RunExport(commandLine, [&] {
            return std::make_unique<TAccounts>(std::make_unique<TPartlyRead>(c.unread));
        });
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(err, c.unread.empty() ? "" : "quendry: " + c.unread + "\n");
        // The same whole table whatever the listing lacked.
        if (whole.empty())
            whole = ReadFile(file);
        EXPECT_EQ(ReadFile(file), whole);
    }
    EXPECT_NE(whole.find("Domain Users"), std::string::npos) << whole;
    EXPECT_EQ(ParseCommandLine({"--strict"}).Mode, TRunMode::UsageError);
}

// Logon records that exist but cannot be read are named on stderr, and fail --strict.
TEST_F(CommandLineExport, UnreadableLogonRecordsAreNamedAndFailStrict) {
    testing::TScratchDir records;
    const std::string wtmp = records.File("wtmp");
    ASSERT_EQ(::mkdir(wtmp.c_str(), 0755), 0); // there, but no file of records
    const auto accounts = [&] {
        TNssAccountOptions options;
        options.LocalPasswdPath = CLI_FIXTURES "/local_passwd";
        options.LocalGroupPath = CLI_FIXTURES "/local_group";
        options.LastlogPath = dir_->File("lastlog");
        options.WtmpPath = wtmp;
        return std::make_unique<TAccounts>(std::make_unique<TNssAccountService>(options));
    };
    for (const bool strict : {false, true}) {
        SCOPED_TRACE(strict);
        std::vector<std::string> arguments{"--export", dir_->File("export")};
        if (strict)
            arguments.push_back("--strict");
        ::testing::internal::CaptureStderr();
        const int status = RunExport(ParseCommandLine(arguments), accounts);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, strict ? 3 : 0);
        EXPECT_EQ(err.rfind("quendry: Logon records: " + wtmp + ": ", 0), 0u) << err;
        EXPECT_EQ(UserNames(ReadFile(dir_->File("export"))),
                  (std::vector<std::string>{"ann", "ben", "cy", "dee"}));
    }
}

// As uid 65534 the machine's shadow entries cannot be read: the export says so on stderr
// instead of leaving the audit columns empty without a word, and --strict fails after
// writing it all.
TEST(Program, AnUnprivilegedExportSaysWhatItCouldNotRead) {
    const std::vector<std::string> export_{
        "--export", "-", "--format", "csv", "--columns", "Name,Status,Password Last Set"};
    std::vector<std::string> strict = export_;
    strict.push_back("--strict");
    const TRun asRoot = RunProgram(export_, TOutput::File, false, true);
    const TRun asNobody = RunProgram(export_, TOutput::File, true, true);
    const TRun strictAsNobody = RunProgram(strict, TOutput::File, true, true);
    EXPECT_EQ(asRoot.Status, 0) << asRoot.Err;
    EXPECT_EQ(asRoot.Err.find("Shadow entries"), std::string::npos) << asRoot.Err;
    EXPECT_EQ(asNobody.Status, 0);
    EXPECT_NE(asNobody.Err.find("Shadow entries: Permission denied"), std::string::npos)
        << asNobody.Err;
    // What could not be read is one line of its own (the findings may add theirs).
    EXPECT_NE(("\n" + asNobody.Err).find("\nquendry: Shadow entries: Permission denied"),
              std::string::npos)
        << asNobody.Err;
    EXPECT_EQ(strictAsNobody.Status, 3);
    EXPECT_EQ(strictAsNobody.Err, asNobody.Err);
    EXPECT_EQ(strictAsNobody.Out, asNobody.Out);
    EXPECT_EQ(asNobody.Out.rfind("Name,Status,Password Last Set\r\n", 0), 0u);
    // Every row is there, only the cells nobody may read are empty.
    EXPECT_EQ(std::count(asNobody.Out.begin(), asNobody.Out.end(), '\n'),
              std::count(asRoot.Out.begin(), asRoot.Out.end(), '\n'));
}

TEST(CommandLineColumns, ChooseTheColumnsOfTheWindowAndTheExport) {
    for (const bool exporting : {false, true}) {
        // Mixes a name in lower case, a number and a name after a blank. The result must keep the
        // order written, not the order of the table.
        std::vector<std::string> arguments{"--columns", "status,1, Password Last Set"};
        if (exporting)
            arguments.insert(arguments.end(), {"--export", "-"});
        const TCommandLine line = ParseCommandLine(arguments);
        const std::vector<int> chosen{StatusColumn, NameColumn, PasswordLastSetColumn};
        EXPECT_EQ(line.Mode, exporting ? TRunMode::Export : TRunMode::Window) << line.Message;
        EXPECT_EQ(line.Columns, chosen);
        EXPECT_EQ(line.Export.Columns, chosen);
    }
    // An empty list stands for the defaults, so code that uses Columns has to treat empty as "not
    // chosen" and not as "no columns".
    EXPECT_TRUE(ParseCommandLine({"--export", "-"}).Columns.empty()); // the default nine
}

TEST(Program, ChosenColumnsAreTheHeaderOfTheExport) {
    const TRun run = RunProgram(
        {"--export", "-", "--format", "csv", "--columns", "Privileged,Name,Account Expires"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out.rfind("Privileged,Name,Account Expires\r\n", 0), 0u) << run.Out;
}

// What NSS holds of each account, through the program: uids and gids sorted as numbers,
// the primary group by name, pw_dir and pw_shell; NSS keeps no creation time.
TEST(Program, NssIdsPrimaryGroupsHomesAndShellsAsColumnsAndJson) {
    const TRun run = RunProgram({"--export", "-", "--columns",
                                 "Name,ID,Primary Group,Home Directory,Shell,Created", "--sort",
                                 "ID", "--descending"});
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Out, "Name;ID;Primary Group;Home Directory;Shell;Created\r\n"
                       "dee;4304;staff;/home/dee;/bin/sh;\r\n"
                       "cy;4303;staff;/home/cy;/bin/sh;\r\n"
                       "ben;4302;staff;/home/ben;/bin/sh;\r\n"
                       "ann;4301;ann;/home/ann;/bin/sh;\r\n"
                       "ann;4301;;;;\r\n"
                       "staff;4300;;;;\r\n");
    const TRun json = RunProgram({"--export", "-", "--format", "json"});
    EXPECT_NE(json.Out.find("\"id\":4302,\"primaryGroup\":\"staff\",\"homeDirectory\":\"/home/"
                            "ben\",\"shell\":\"/bin/sh\","),
              std::string::npos)
        << json.Out;
    EXPECT_NE(json.Out.find("\"name\":\"staff\","), std::string::npos) << json.Out;
    EXPECT_EQ(json.Out.find("\"created\""), std::string::npos) << json.Out;
}

// JSON keeps every key whatever --columns says, and says so on stderr; the others follow
// the choice silently.
TEST(Program, ColumnsWithJsonAreSaidToBeIgnored) {
    const TRun json =
        RunProgram({"--export", "-", "--format", "json", "--columns", "Name,Privileged"});
    EXPECT_EQ(json.Status, 0) << json.Err;
    EXPECT_EQ(json.Err, "quendry: --columns chooses the columns of the semicolon and CSV "
                        "formats; JSON carries every column.\n");
    EXPECT_EQ(json.Out.rfind("[\n{\"kind\":\"user\"", 0), 0u);
    EXPECT_NE(json.Out.find("\"sid\":"), std::string::npos);
    const TRun csv = RunProgram({"--export", "-", "--format", "csv", "--columns", "Name"});
    EXPECT_EQ(csv.Status, 0);
    EXPECT_EQ(csv.Err, "");
    EXPECT_EQ(RunProgram({"--export", "-", "--format", "json"}).Err, "");
}

TEST(Program, UnwritableFileFailsWithStatusOneAndTheErrorBoxText) {
    // The scratch folder belongs to root with mode 0700: nobody cannot create files in it.
    testing::TScratchDir dir;
    const std::string file = dir.File("accounts.json");
    const TRun run = RunProgram({"--export", file, "--format", "json"}, TOutput::File, true);
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "quendry: Cannot create file " + file + ": Permission denied\n");
    EXPECT_EQ(::access(file.c_str(), F_OK), -1);
}

// A message can carry text from outside (here a name; a server's message the same way): on
// stderr it stays one line that holds no control character, so it can neither forge a line
// nor move the cursor.
TEST(Program, ErrorLineHoldsNoControlCharacter) {
    testing::TScratchDir dir;
    const std::string file = dir.File("gone\r\nquendry: forged \x1b[2J\x1b]0;title\x07\xC2\x9B"
                                      "31m\x7f/accounts.csv");
    const TRun run = RunProgram({"--export", file, "--format", "csv"});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "quendry: Cannot create file " +
                           dir.File("gone  quendry: forged  [2J ]0;title  31m /accounts.csv") +
                           ": No such file or directory\n");
}

TEST(Program, ReaderThatLeftEarlyIsNoError) {
    for (const char* format : {"semicolon", "json"}) {
        // A death by SIGPIPE would give status 141 and an ordinary write error gives 1; a closed
        // pipe must give neither, in both formats.
        const TRun run = RunProgram({"--export", "-", "--format", format}, TOutput::ClosedPipe);
        EXPECT_EQ(run.Status, 0) << format;
        EXPECT_EQ(run.Err, "") << format;
    }
    // The shell's way: only the first line is read.
    testing::TScratchDir dir;
    // With pipefail the pipeline reports the program's failure; otherwise the 0 of head would hide
    // it. bash is named because the shell behind std::system need not know pipefail. The display
    // variables are removed here because this run does not go through RunProgram.
    const std::string command = std::string("set -o pipefail; env -u DISPLAY -u WAYLAND_DISPLAY "
                                            "-u QT_QPA_PLATFORM ") +
                                QUENDRY_PROGRAM + " --export - 2>" + dir.File("err") +
                                " | head -n 1 >" + dir.File("out");
    const int status = std::system(("bash -c '" + command + "'").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(dir.File("out")).rfind("Name;Domain;", 0), 0u);
    EXPECT_EQ(ReadFile(dir.File("err")), "");
}

// A platform plugin that does not exist and a display that does not answer would end any
// start of QtGui; the export never touches either.
TEST(Program, ExportLoadsNoPlatformPlugin) {
    testing::TScratchDir dir;
    // Started through the shell and not with RunProgram, which would remove the two variables that
    // this test needs set.
    const std::string command = std::string("env QT_QPA_PLATFORM=quendry-none DISPLAY=:4711 ") +
                                QUENDRY_PROGRAM + " --export - --format json >" + dir.File("out") +
                                " 2>" + dir.File("err");
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(dir.File("err")), "");
    // The start of the array is checked as well, so a run that succeeds without writing any rows
    // does not pass.
    EXPECT_EQ(ReadFile(dir.File("out")).rfind("[\n{\"kind\":\"user\"", 0), 0u);
}

// The installed bash completion, asked as bash asks it: the words so far, the one being
// completed last (an "=" is a word of its own, as bash splits it).
std::string Completions(const std::vector<std::string>& words) {
    testing::TScratchDir dir;
    std::string script = "source '" QUENDRY_BASH_COMPLETION "'\nCOMP_WORDS=(";
    for (const std::string& word : words) {
        script += " '";
        for (const char c : word)
            script += c == '\'' ? std::string("'\\''") : std::string(1, c);
        script += "'";
    }
    script += " )\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
              "\n_quendry\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    testing::WriteFile(dir.File("complete.sh"), script);
    std::string out;
    if (FILE* pipe = ::popen(("bash " + dir.File("complete.sh") + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

// Runs a command line with a bound on its time; its standard output, and its status.
std::string Command(const std::string& command, int& status) {
    std::string out;
    status = -1;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        const int rc = ::pclose(pipe);
        status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return out;
}

TEST(BashCompletion, CompletesOptionsFormatsCaptionsAndFiles) {
    testing::TScratchDir dir;
    testing::WriteFile(dir.File("accounts.csv"), "");
    // The captions that begin with S, in the table's order, blanks escaped.
    std::string captionsWithS;
    for (std::size_t i = 1; i < AccountColumns.size(); ++i)
        if (AccountColumns[i].Caption.starts_with('S')) {
            for (const char c : AccountColumns[i].Caption)
                captionsWithS += c == ' ' ? std::string("\\ ") : std::string(1, c);
            captionsWithS += '\n';
        }
    ASSERT_EQ(captionsWithS.rfind("SID\nSID\\ Type\nStatus\n", 0), 0u) << captionsWithS;
    const struct {
        std::vector<std::string> Words;
        std::string Offered;
    } cases[] = {
        {{"quendry", "--fo"}, "--format\n"},
        {{"quendry", "--export", "-", "--one"}, "--one-dc\n"},
        {{"quendry", "--format", "j"}, "json\n"},
        {{"quendry", "--format", "h"}, "html\n"},
        {{"quendry", "--format", "=", "c"}, "csv\n"},
        {{"quendry", "--sort", "Last"}, "Last\\ Logon\n"},
        {{"quendry", "--sort", "S"}, captionsWithS},
        {{"quendry", "--sort", "=", "Logon"}, "Logon\\ Count\n"},
        {{"quendry", "--sort", "Last\\ L"}, "Last\\ Logon\n"},
        {{"quendry", "--columns", "Name,Pass"}, "Name,Password\\ Last\\ Set\n"},
        {{"quendry", "--columns", "Name,Status,Acc"}, "Name,Status,Account\\ Expires\n"},
        {{"quendry", "--domain", ""}, "\n"},
        {{"quendry", "--export", dir.File("acc")}, dir.File("accounts.csv") + "\n"},
        {{"quendry", "--ca-file", dir.File("acc")}, dir.File("accounts.csv") + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Words[1] + " " + c.Words.back());
        EXPECT_EQ(Completions(c.Words), c.Offered);
    }
    // Every column of the table is offered, and every option --help lists.
    const std::string all = Completions({"quendry", "--sort", ""});
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), AccountColumnCount - 1) << all;
    const std::string options = Completions({"quendry", ""});
    for (const char* option : {"--export", "--columns", "--authentication-file", "--version"})
        EXPECT_NE(options.find(std::string(option) + "\n"), std::string::npos) << option;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size())
        ++count;
    return count;
}

// The report as a browser reads it: headless Chromium's DOM holds as many rows of each kind
// as the JSON has objects, the counts say the same, the charts have their bars; HTML Tidy
// finds no error. The screenshot stays in the build folder to be looked at.
TEST(Program, HtmlReportReadsInABrowserAsTheJsonSays) {
    int status = -1;
    Command("command -v chromium tidy >/dev/null 2>&1", status);
    if (status != 0)
        GTEST_SKIP() << "chromium or tidy missing";
    testing::TScratchDir dir;
    const TRun json = RunProgram({"--export", "-", "--format", "json"});
    ASSERT_EQ(json.Status, 0) << json.Err;
    // Compared with a copy that lacks the first account, so the changes section shows.
    const QJsonArray rows = QJsonDocument::fromJson(QByteArray::fromStdString(json.Out)).array();
    QJsonArray old = rows;
    old.removeFirst();
    testing::WriteFile(dir.File("old.json"), QJsonDocument(old).toJson().toStdString());
    const std::string html = dir.File("report.html");
    const TRun report =
        RunProgram({"--export", html, "--format", "html", "--compare", dir.File("old.json")});
    ASSERT_EQ(report.Status, 0) << report.Err;

    std::map<std::string, int> kinds;
    for (const QJsonValue& row : rows)
        ++kinds[row.toObject().value("kind").toString().toStdString()];
    // The browser without the test's NSS preload; bounded in time.
    const std::string browser = "env -u LD_PRELOAD timeout 120 chromium --headless --no-sandbox "
                                "--disable-gpu --no-first-run --user-data-dir=" +
                                dir.File("profile") + " ";
    const std::string dom = Command(browser + "--dump-dom file://" + html + " 2>/dev/null", status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(dom.find("</html>"), std::string::npos) << dom.substr(0, 200);
    for (const auto& [kind, count] : kinds) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(Occurrences(dom, "<tr class=\"" + kind + "\">"), static_cast<std::size_t>(count));
        EXPECT_NE(dom.find("data-kind=\"" + kind + "\">" + std::to_string(count) + "<"),
                  std::string::npos);
    }
    // Six bars of logon ages; the findings' chart has a bar per rule that found something.
    const std::size_t ages = dom.find("id=\"logon-age-chart\"");
    ASSERT_NE(ages, std::string::npos);
    EXPECT_EQ(Occurrences(dom.substr(ages, dom.find("</svg>", ages) - ages), "<rect class=\"bar\""),
              6u);
    const QJsonArray& listed = rows;
    std::set<std::string> rules;
    for (const QJsonValue& row : listed)
        for (const QJsonValue& finding : row.toObject().value("findings").toArray())
            rules.insert(finding.toObject().value("id").toString().toStdString());
    const std::size_t byRule = dom.find("id=\"findings-chart\"");
    if (rules.empty()) {
        EXPECT_EQ(byRule, std::string::npos);
    } else {
        ASSERT_NE(byRule, std::string::npos);
        EXPECT_EQ(Occurrences(dom.substr(byRule, dom.find("</svg>", byRule) - byRule),
                              "<rect class=\"bar\""),
                  rules.size());
    }
    EXPECT_NE(dom.find("data-change=\"added\""), std::string::npos);
    EXPECT_EQ(Occurrences(dom, "<script"), 0u);

    const std::string shot = std::string(CLI_SCREENSHOT_DIR) + "/report.png";
    std::remove(shot.c_str());
    Command(browser + "--window-size=1200,1400 --screenshot=" + shot + " file://" + html +
                " >/dev/null 2>&1",
            status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(::access(shot.c_str(), R_OK), 0);

    const std::string tidy = Command("tidy -q -e " + html + " 2>&1", status);
    EXPECT_EQ(status, 0) << tidy;
    EXPECT_EQ(tidy.find("Error"), std::string::npos) << tidy;
}

// The thresholds reach the rules: every fixture password was set on day 20000, long
// before today, so a limit of 365 days finds them all old and one of 36500 none.
TEST(Program, TheThresholdsOfTheFindingsAreTheOptions) {
    const auto oldPasswords = [](const std::vector<std::string>& more) {
        std::vector<std::string> arguments = {"--export", "-", "--format", "json"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        const TRun run = RunProgram(arguments);
        EXPECT_EQ(run.Status, 0) << run.Err;
        EXPECT_EQ(run.Err, "");
        std::size_t n = 0;
        for (std::size_t at = 0;
             (at = run.Out.find("\"id\":\"oldPassword\"", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    EXPECT_EQ(oldPasswords({}), 4u);
    EXPECT_EQ(oldPasswords({"--password-age-days", "36500"}), 0u);
    EXPECT_EQ(oldPasswords({"--password-age-days=365"}), 4u);
}

TEST(Program, FullStandardOutputIsAStreamWriteError) {
    // Writes to /dev/full fail as on a full disk. Unlike a reader that has left, this means lost
    // data and must be reported.
    const TRun run = RunProgram({"--export", "-"}, TOutput::DevFull);
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "quendry: Stream write error\n");
}

} // namespace
} // namespace quendry

int main(int argc, char** argv) {
    // With shadow entries for every user, so that every rule of the findings is checked.
    quendry::testing::RunAgainUnderNssWrapper("QUENDRY_CLI_TESTS_WRAPPED", CLI_FIXTURES, argc, argv,
                                              CLI_FIXTURES "/shadow");
    quendry::InitMachineName();
    quendry::LoadRegionalFormats();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
