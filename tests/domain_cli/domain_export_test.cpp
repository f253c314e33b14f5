// `quendry --domain ... --export` as a script runs it, against the Samba DC on 127.0.0.1
// that tests/domain/dc.sh starts: the table it writes, and the logon failures it reports.
// Every test skips when no DC runs.

#include "DcFixture.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using namespace quendry::test;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Starts the built program as a child process and compares what it prints with what the DC's
// database holds. A test composes its arguments with ExportJson, RunQuendry returns the exit
// status and both output streams in a TRun, and the JSON is then set against LdbSearch records, or
// the error text against expected words. Status stays -1 if the program did not start or did not
// exit by itself. Tests that rely on a ticket call Kinit before the run, as the child inherits the
// environment and with it the ticket cache.
struct TRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Runs the program in a session of its own (so it has no terminal to ask on), with no
// display, and with the environment changes given ("NAME=value"). Bounded: killed after
// 60 s.
TRun RunQuendry(const std::vector<std::string>& arguments, const fs::path& dir,
                const std::vector<std::string>& environment = {}) {
    // Output goes to files and not to pipes: the loop below only waits for the child and reads
    // nothing meanwhile, so a large export could fill a pipe and block for good. Standard input is
    // /dev/null, where a read ends at once.
    const fs::path out = dir / "stdout";
    const fs::path err = dir / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // An entry without "=" counts as a name as a whole, since find then returns npos.
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM")
            continue;
        bool replaced = false;
        // Names are compared in full, up to the "=". An inherited entry that is to be changed is
        // dropped, so the child never sees the same name twice with two values.
        for (const std::string& change : environment)
            replaced |= change.substr(0, change.find('=')) == name;
        if (!replaced)
            env.push_back(entry);
    }
    // Added after the filter, so a display variable given here on purpose would get through.
    env.insert(env.end(), environment.begin(), environment.end());
    // These are pointers into the strings of `env`, which must not change or go away until
    // posix_spawn has returned. The same holds for `args` and `argv`.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    // Both arrays must end with a null pointer; that is how posix_spawn finds their length.
    envp.push_back(nullptr);

    std::vector<std::string> argv{QUENDRY_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);

    TRun run;
    pid_t pid = 0;
    // posix_spawn takes the path as it stands, without a search in PATH, and returns its error as
    // the result instead of setting errno.
    const int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // WNOHANG makes waitpid return 0 while the child still runs, which allows for a deadline. Past
    // it the child is killed, and the second, blocking waitpid collects it so that no zombie is
    // left.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "quendry did not end within 60 s";
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child ended by a signal has no exit status, so Status stays -1 and a crash cannot pass for
    // an expected failure with 1.
    if (WIFEXITED(status))
        run.Status = WEXITSTATUS(status);
    run.Out = ReadAll(out);
    run.Err = ReadAll(err);
    return run;
}

class DomainExport : public ::testing::Test {
  protected:
    void SetUp() override {
        QUENDRY_NEED_DC(dc_);
        // Process id and test name together keep tests apart that run at the same time in several
        // processes.
        dir_ = fs::temp_directory_path() /
               ("quendry-domain-cli-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that was cut short may have left a directory behind under the same process id.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // TearDown also runs after a skipped SetUp, and dir_ is then still empty.
        if (!dir_.empty())
            fs::remove_all(dir_);
    }

    std::vector<std::string> Domain() const {
        return {"--domain", dc_.Realm, "--server", dc_.Host, "--ca-file", dc_.Ca};
    }
    // Adds the export options after `extra`. The "-" sends the table to standard output, where
    // RunQuendry picks it up.
    std::vector<std::string> ExportJson(std::vector<std::string> extra = {}) const {
        std::vector<std::string> arguments = Domain();
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        for (const char* a : {"--export", "-", "--format", "json"})
            arguments.emplace_back(a);
        return arguments;
    }
    // A credentials file for the Administrator with the given password and mode.
    fs::path CredentialsFile(const std::string& password, mode_t mode) const {
        const fs::path file = dir_ / "admin.cred";
        {
            // The inner block closes the stream, so the content is complete on disk before the
            // mode is set. The mode is set by chmod because the one a new file gets depends on the
            // umask.
            std::ofstream out(file);
            out << "username = Administrator\npassword = " << password
                << "\ndomain = " << dc_.Domain << "\n";
        }
        ::chmod(file.c_str(), mode);
        return file;
    }

    // The names of each kind the database holds, as the table lists them.
    std::map<std::string, std::multiset<std::string>> DatabaseNames() const {
        // A multiset makes the comparison independent of order, yet still notices a name that is
        // listed twice or once too few.
        std::map<std::string, std::multiset<std::string>> names;
        for (const auto& [key, record] :
             LdbSearch(dc_, "(&(objectCategory=person)(objectClass=user))",
                       "sAMAccountName userAccountControl"))
            if (std::stoul(FirstOf(record, "useraccountcontrol")) & 0x200)
                names["user"].insert(FirstOf(record, "samaccountname"));
        for (const auto& [key, record] :
             LdbSearch(dc_, "(objectClass=group)", "sAMAccountName groupType")) {
            // The database writes groupType as a signed number, so it is read as such and then
            // taken as 32 bits: -2147483646 becomes 0x80000002, which misses the mask 0x5, meets
            // 0xA and so lists a globalGroup. A group that meets neither mask is left out.
            const auto type = static_cast<std::uint32_t>(std::stoll(FirstOf(record, "grouptype")));
            if (type & 0x5)
                names["localGroup"].insert(FirstOf(record, "samaccountname"));
            else if (type & 0xA)
                names["globalGroup"].insert(FirstOf(record, "samaccountname"));
        }
        return names;
    }

    static std::map<std::string, std::multiset<std::string>> ExportedNames(const TRun& run) {
        std::map<std::string, std::multiset<std::string>> names;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(
            QByteArray(run.Out.data(), static_cast<qsizetype>(run.Out.size())), &error);
        // Text that is not JSON fails here and gives an empty map, so the caller's comparison
        // fails as well.
        EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        for (const QJsonValue& row : document.array()) {
            const QJsonObject object = row.toObject();
            names[object.value("kind").toString().toStdString()].insert(
                object.value("name").toString().toStdString());
        }
        return names;
    }

    // Counts line ends, so a message without its final newline gives 0 and not 1.
    static int Lines(const std::string& text) {
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    TDc dc_;
    fs::path dir_;
};

TEST_F(DomainExport, PasswordLogonListsEveryAccountTheDatabaseHolds) {
    // The DC's own Administrator credentials file, readable by its owner only.
    // A Kerberos logon with the password reads every DC; after --simple-bind the other DCs
    // are not asked, and standard error says so.
    const fs::path credentials = dc_.Credentials;
    for (const bool simple : {false, true}) {
        SCOPED_TRACE(simple ? "simple bind" : "Kerberos");
        std::vector<std::string> extra = {"--authentication-file", credentials.string()};
        if (simple)
            extra.push_back("--simple-bind");
        const TRun run = RunQuendry(ExportJson(extra), dir_);
        ASSERT_EQ(run.Status, 0) << run.Err;
        if (simple)
            EXPECT_THAT(run.Err, ::testing::HasSubstr(
                                     " only; the other domain controllers are not asked after a "
                                     "simple bind; logon counts are lower bounds"));
        else
            EXPECT_EQ(run.Err, "");
        const auto exported = ExportedNames(run);
        const auto expected = DatabaseNames();
        EXPECT_EQ(exported, expected);
        EXPECT_GT(exported.at("user").size(), 1600u);
    }
}

// A FILETIME text as the export writes it: ISO 8601 UTC, or null for never.
QJsonValue IsoOfFileTime(const std::string& text, bool zeroIsNever) {
    // An attribute that is absent counts as 0. The largest value also means never, whatever
    // `zeroIsNever` says.
    const long long fileTime = text.empty() ? 0 : std::stoll(text);
    if ((zeroIsNever && fileTime == 0) || fileTime == 0x7FFFFFFFFFFFFFFFLL)
        return QJsonValue::Null;
    // Turns steps of 100 ns since 1601 into seconds since 1970 and drops the fraction:
    // 132223104000000000 gives 1577836800, which is 2020-01-01T00:00:00Z.
    const std::time_t seconds = static_cast<std::time_t>(fileTime / 10'000'000 - 11'644'473'600);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return QString::fromLatin1(buffer);
}

// A value that is missing or null gives an empty list, as toArray returns an empty array for
// anything that is not one.
std::vector<std::string> Words(const QJsonValue& array) {
    std::vector<std::string> words;
    for (const QJsonValue& word : array.toArray())
        words.push_back(word.toString().toStdString());
    return words;
}

TEST_F(DomainExport, StatusPasswordAgeAndPrivilegesMatchTheDatabase) {
    // Wrong passwords past the threshold of the policy that applies to lockme alone.
    const fs::path wrong = dir_ / "wrong.pw";
    std::ofstream(wrong) << "Not-The-Password-1\n";
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_NE(RunQuiet({"kinit", "lockme@" + dc_.Realm}, wrong.string()), 0);
    ASSERT_TRUE(Kinit(dc_, "alice"));
    const TRun run = RunQuendry(ExportJson(), dir_);
    ASSERT_EQ(run.Status, 0) << run.Err;
    const auto db = LdbSearch(dc_, "(&(objectCategory=person)(objectClass=user))",
                              "sAMAccountName userAccountControl pwdLastSet accountExpires "
                              "adminCount");
    std::map<std::string, QJsonObject> users;
    for (const QJsonValue& row :
         QJsonDocument::fromJson(QByteArray::fromStdString(run.Out)).array())
        if (row.toObject().value("kind").toString() == "user")
            users[Lower(row.toObject().value("name").toString().toStdString())] = row.toObject();
    ASSERT_GT(users.size(), 1600u);
    for (const auto& [name, user] : users) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(db.count(name));
        const TLdifRecord& r = db.at(name);
        EXPECT_EQ(user.value("passwordLastSet"), IsoOfFileTime(FirstOf(r, "pwdlastset"), true));
        EXPECT_EQ(user.value("accountExpires"), IsoOfFileTime(FirstOf(r, "accountexpires"), true));
        const std::vector<std::string> status = Words(user.value("status"));
        const unsigned long control = std::stoul(FirstOf(r, "useraccountcontrol"));
        EXPECT_EQ(std::count(status.begin(), status.end(), "disabled"), (control & 0x2) ? 1 : 0);
        EXPECT_EQ(std::count(status.begin(), status.end(), "passwordNotRequired"),
                  (control & 0x20) ? 1 : 0);
        const std::vector<std::string> privileged = Words(user.value("privileged"));
        // adminCount, whatever it holds, gives no privilege by itself.
        EXPECT_EQ(std::count(privileged.begin(), privileged.end(), "adminCount"), 0);
    }
    using V = std::vector<std::string>;
    EXPECT_EQ(Words(users["alice"].value("status")), V{});
    EXPECT_EQ(Words(users["alice"].value("privileged")), V{});
    // carol never had a password: pwdLastSet 0 also says it must change.
    EXPECT_EQ(Words(users["carol"].value("status")),
              (V{"disabled", "passwordExpired", "passwordNotRequired"}));
    EXPECT_EQ(Words(users["lockme"].value("status")), V{"lockedOut"});
    EXPECT_EQ(Words(users["expired"].value("status")), V{"accountExpired"});
    EXPECT_EQ(users["expired"].value("accountExpires").toString(), "2020-01-01T00:00:00Z");
    EXPECT_EQ(Words(users["mustchange"].value("status")), V{"passwordExpired"});
    EXPECT_TRUE(users["mustchange"].value("passwordLastSet").isNull());
    // Domain Admins through Tier Zero, and Administrators, which holds Domain Admins.
    EXPECT_EQ(Words(users["nestadmin"].value("privileged")),
              (V{"Administrators", "Domain Admins"}));
    EXPECT_THAT(Words(users["administrator"].value("privileged")),
                ::testing::IsSupersetOf({"Administrators", "Domain Admins"}));
}

// A user put into Domain Admins between two exports: the second, compared with the first,
// says the user gained the privilege and the membership, and the group gained a member;
// nothing else changed. The user is taken out again, whatever the outcome.
TEST_F(DomainExport, AUserAddedToDomainAdminsBetweenTwoExportsIsNamed) {
    ASSERT_TRUE(Kinit(dc_, "alice"));
    const TRun before = RunQuendry(ExportJson(), dir_);
    ASSERT_EQ(before.Status, 0) << before.Err;
    const fs::path old = dir_ / "before.json";
    std::ofstream(old, std::ios::binary) << before.Out;

    const auto users = LdbSearch(dc_, "(sAMAccountName=bulk0777)", "sAMAccountName");
    ASSERT_EQ(users.count("bulk0777"), 1u);
    const std::string userDn = FirstOf(users.at("bulk0777"), "dn");
    const auto groups = LdbSearch(dc_, "(sAMAccountName=Domain Admins)", "sAMAccountName");
    ASSERT_EQ(groups.count("domain admins"), 1u);
    const std::string groupDn = FirstOf(groups.at("domain admins"), "dn");
    const auto membership = [&](const char* change) {
        const fs::path ldif = dir_ / "member.ldif";
        std::ofstream(ldif) << "dn: " << groupDn << "\nchangetype: modify\n"
                            << change << ": member\nmember: " << userDn << "\n";
        return RunQuiet({"ldbmodify", "-H", dc_.Sam, ldif.string()});
    };
    ASSERT_EQ(membership("add"), 0);
    struct TTakeOut {
        std::function<int(const char*)> Change;
        ~TTakeOut() { Change("delete"); }
    } takeOut{membership};

    const TRun after = RunQuendry(ExportJson({"--compare", old.string(), "--changed-only"}), dir_);
    ASSERT_EQ(after.Status, 0) << after.Err;
    std::map<std::string, std::vector<std::string>> changes;
    for (const QJsonValue& row :
         QJsonDocument::fromJson(QByteArray::fromStdString(after.Out)).array()) {
        const QJsonObject object = row.toObject();
        std::vector<std::string>& words = changes[object.value("name").toString().toStdString()];
        for (const QJsonValue& change : object.value("changes").toArray())
            words.push_back(change.toObject().value("id").toString().toStdString() + " " +
                            change.toObject().value("detail").toString().toStdString());
    }
    ASSERT_EQ(changes.count("bulk0777"), 1u) << after.Out.substr(0, 2000);
    EXPECT_THAT(changes["bulk0777"],
                ::testing::Contains(::testing::AllOf(::testing::StartsWith("privilegeGained "),
                                                     HasSubstr("Domain Admins"))));
    EXPECT_THAT(changes["bulk0777"], ::testing::Contains(HasSubstr("membershipsAdded")));
    EXPECT_THAT(changes["Domain Admins"], ::testing::ElementsAre(::testing::AllOf(
                                              HasSubstr("membersAdded"), HasSubstr("bulk0777"))));
    // Logons of others between the two (alice's ticket) may show; no account was added or
    // removed.
    for (const auto& [name, words] : changes)
        for (const std::string& word : words) {
            EXPECT_EQ(word.rfind("added", 0), std::string::npos) << name;
            EXPECT_EQ(word.rfind("removed", 0), std::string::npos) << name;
        }
}

// The ids of a user's findings in the JSON.
std::set<std::string> FindingIds(const QJsonObject& user) {
    std::set<std::string> ids;
    for (const QJsonValue& finding : user.value("findings").toArray())
        ids.insert(finding.toObject().value("id").toString().toStdString());
    return ids;
}

// Each finding the directory's attributes give, for every user, against ldbsearch of the
// same attributes; and the accounts the suite made for them.
TEST_F(DomainExport, FindingsMatchTheDatabase) {
    ASSERT_TRUE(Kinit(dc_, "alice"));
    const TRun run = RunQuendry(ExportJson(), dir_);
    ASSERT_EQ(run.Status, 0) << run.Err;
    const auto db = LdbSearch(dc_, "(&(objectCategory=person)(objectClass=user))",
                              "sAMAccountName userAccountControl servicePrincipalName "
                              "adminCount primaryGroupID objectSid sIDHistory");
    std::map<std::string, QJsonObject> users;
    for (const QJsonValue& row :
         QJsonDocument::fromJson(QByteArray::fromStdString(run.Out)).array())
        if (row.toObject().value("kind").toString() == "user")
            users[Lower(row.toObject().value("name").toString().toStdString())] = row.toObject();
    ASSERT_GT(users.size(), 1600u);
    for (const auto& [name, user] : users) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(db.count(name));
        ASSERT_TRUE(user.value("findings").isArray());
        const TLdifRecord& r = db.at(name);
        const std::set<std::string> ids = FindingIds(user);
        const unsigned long control = std::stoul(FirstOf(r, "useraccountcontrol"));
        const auto has = [&](const char* id) { return ids.count(id) ? 1 : 0; };
        EXPECT_EQ(has("asRepRoastable"), (control & 0x400000) ? 1 : 0);
        EXPECT_EQ(has("unconstrainedDelegation"), (control & 0x80000) ? 1 : 0);
        EXPECT_EQ(has("reversiblePassword"), (control & 0x80) ? 1 : 0);
        EXPECT_EQ(has("passwordNotRequired"), (control & 0x20) ? 1 : 0);
        EXPECT_EQ(has("sidHistory"), r.count("sidhistory") ? 1 : 0);
        // krbtgt's service name is the KDC's own.
        EXPECT_EQ(has("kerberoastable"), r.count("serviceprincipalname") && name != "krbtgt");
        const std::string primary = FirstOf(r, "primarygroupid");
        EXPECT_EQ(has("unusualPrimaryGroup"),
                  primary != "513" && !(name == "guest" && primary == "514"));
    }
    using S = std::set<std::string>;
    EXPECT_THAT(FindingIds(users["svcweb"]), ::testing::Contains("kerberoastable"));
    EXPECT_THAT(FindingIds(users["dave"]), ::testing::Contains("unusualPrimaryGroup"));
    EXPECT_EQ(FindingIds(users["orphan"]).count("adminCountOrphan"), 1u);
    EXPECT_EQ(FindingIds(users["exadmin"]).count("privilegedDisabled"), 1u);
    EXPECT_EQ(FindingIds(users["nestadmin"]).count("adminCountOrphan"), 0u);
    EXPECT_EQ(FindingIds(users["alice"]), S{});
    // Samba leaves Guest disabled.
    EXPECT_EQ(FindingIds(users["guest"]).count("guestEnabled"), 0u);

    // Groups: adminCount 1 is a finding unless the group is protected, by its SID or as a
    // member of a protected group, directly or nested.
    const auto groupsDb =
        LdbSearch(dc_, "(objectClass=group)", "sAMAccountName objectSid adminCount memberOf");
    std::map<std::string, std::string> nameOfDn;
    for (const auto& [name, r] : groupsDb)
        nameOfDn[Lower(FirstOf(r, "dn"))] = name;
    const auto protectedSid = [](const std::string& sid) {
        const std::string rid = sid.substr(sid.rfind('-') + 1);
        if (sid.rfind("S-1-5-32-", 0) == 0)
            return std::set<std::string>{"544", "548", "549", "550", "551", "552"}.count(rid) > 0;
        return std::set<std::string>{"512", "516", "518", "519", "521", "526", "527"}.count(rid) >
               0;
    };
    std::function<bool(const std::string&, std::set<std::string>&)> isProtected =
        [&](const std::string& name, std::set<std::string>& seen) {
            if (!seen.insert(name).second || !groupsDb.count(name))
                return false;
            const TLdifRecord& r = groupsDb.at(name);
            if (protectedSid(FirstOf(r, "objectsid")))
                return true;
            if (const auto parents = r.find("memberof"); parents != r.end())
                for (const std::string& dn : parents->second)
                    if (const auto it = nameOfDn.find(Lower(dn));
                        it != nameOfDn.end() && isProtected(it->second, seen))
                        return true;
            return false;
        };
    std::map<std::string, QJsonObject> groups;
    for (const QJsonValue& row :
         QJsonDocument::fromJson(QByteArray::fromStdString(run.Out)).array())
        if (row.toObject().value("kind").toString() != "user")
            groups[Lower(row.toObject().value("name").toString().toStdString())] = row.toObject();
    ASSERT_GT(groups.size(), 20u);
    std::size_t orphans = 0;
    for (const auto& [name, group] : groups) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(groupsDb.count(name));
        ASSERT_TRUE(group.value("findings").isArray());
        std::set<std::string> seen;
        const bool orphan =
            FirstOf(groupsDb.at(name), "admincount") == "1" && !isProtected(name, seen);
        EXPECT_EQ(FindingIds(group).count("adminCountOrphan"), orphan ? 1u : 0u);
        orphans += orphan;
    }
    EXPECT_EQ(FindingIds(groups["former admins"]), S{"adminCountOrphan"});
    EXPECT_EQ(FindingIds(groups["tier zero"]), S{});
    EXPECT_EQ(FindingIds(groups["domain admins"]), S{});
    EXPECT_GE(orphans, 1u);
}

TEST_F(DomainExport, KerberosTicketNeedsNoPassword) {
    // The ticket is the only way in for this run: no credentials file is named, and there is no
    // terminal to type a password on.
    ASSERT_TRUE(Kinit(dc_, "alice"));
    const TRun run = RunQuendry(ExportJson(), dir_);
    ASSERT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(ExportedNames(run), DatabaseNames());
}

TEST_F(DomainExport, LogonFailuresEndWithOneLineAndNeverShowThePassword) {
    // A text unlikely to occur in any message by chance, so finding it in the output means that
    // the password was shown.
    const std::string password = "Wr0ng-Secret-4711";
    // Only the first file has a mode the program accepts, so only there is the password tried. The
    // other two must be turned down for their mode, and the message must name the command that
    // mends it.
    const struct {
        const char* name;
        mode_t mode;
        const char* says;
    } cases[] = {
        {"wrong password", 0600, "user name or password"},
        {"credentials file others may read", 0644, "chmod 600"},
        {"credentials file the group may read", 0640, "chmod 600"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path credentials = CredentialsFile(password, c.mode);
        const TRun run =
            RunQuendry(ExportJson({"--authentication-file", credentials.string()}), dir_);
        EXPECT_EQ(run.Status, 1);
        EXPECT_EQ(Lines(run.Err), 1) << run.Err;
        EXPECT_THAT(run.Err, HasSubstr(c.says));
        // A script that reads the table must get nothing at all on failure, not the start of one.
        EXPECT_EQ(run.Out, "");
        EXPECT_THAT(run.Err, Not(HasSubstr(password)));
    }
}

TEST_F(DomainExport, NoTicketAndNoTerminalSaysHowToLogOn) {
    // Points the ticket cache at a file that does not exist, so that a ticket left by another test
    // cannot make the logon succeed.
    const TRun run =
        RunQuendry(ExportJson(), dir_, {"KRB5CCNAME=FILE:" + (dir_ / "no-such-cache").string()});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(Lines(run.Err), 1) << run.Err;
    // The one line has to name both ways to log on, as a script cannot be asked for a password.
    EXPECT_THAT(run.Err, HasSubstr("--authentication-file"));
    EXPECT_THAT(run.Err, HasSubstr("kinit"));
}

TEST_F(DomainExport, ADcThatDoesNotAnswerIsNamedOnStandardErrorAndTheExportSucceeds) {
    const TSecondDc dc2;
    if (!dc2.Running())
        GTEST_SKIP() << "no second domain controller (tests/domain/dc.sh --second-dc)";
    ASSERT_TRUE(Kinit(dc_, "alice"));
    ASSERT_TRUE(ControlSecondDc(dc2, "stop"));
    const TRun run = RunQuendry(ExportJson(), dir_);
    EXPECT_TRUE(ControlSecondDc(dc2, "start")) << "QDC2 did not start again";
    ASSERT_EQ(run.Status, 0) << run.Err;
    // The missing DC may have counted more bad passwords than the first one did.
    EXPECT_EQ(run.Err, "quendry: Findings: 1 rule not checked for some accounts; badPwdCount "
                       "unknown while a DC does not answer (failedLogons)\n"
                       "quendry: Logon figures: 1 of 2 domain controllers; " +
                           dc2.Host + ": connection refused; logon counts are lower bounds\n");
    // Who logged on nowhere the first DC knows of is unknown, not "never": no lastLogon.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(run.Out.data(), static_cast<qsizetype>(run.Out.size())));
    std::size_t unknown = 0;
    for (const QJsonValue& row : document.array()) {
        const QJsonObject object = row.toObject();
        if (object.value("kind").toString() != "user")
            continue;
        if (object.value("name").toString() == "alice") {
            EXPECT_TRUE(object.value("lastLogon").isString());
            EXPECT_GT(object.value("logonCount").toInt(), 0);
        }
        unknown += !object.contains("lastLogon");
    }
    EXPECT_GT(unknown, 1000u);

    // With every DC answering again, nothing is said.
    const TRun again = RunQuendry(ExportJson(), dir_);
    EXPECT_EQ(again.Status, 0);
    EXPECT_EQ(again.Err, "");
    const TRun oneDc = RunQuendry(ExportJson({"--one-dc"}), dir_);
    EXPECT_EQ(oneDc.Status, 0);
    EXPECT_EQ(oneDc.Err, "");
}

} // namespace
