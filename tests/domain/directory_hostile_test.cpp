// The LDAP connection against servers that misbehave on purpose: ldap_responder.py on
// 127.0.0.1 plays each part (ranges and paging cookies that never move on, a search that
// never ends, a server that never answers, error texts full of control characters), and
// a TLS server of the same script shows that configuration files and variables libldap
// would read do not change which certificates are trusted.

#include "accounts/ServiceError.h"
#include "accounts/directory/DirectorySnapshot.h"
#include "accounts/directory/LdapConnection.h"
#include "accounts/directory/LdapFailure.h"
#include "tests/domain/LdapResponder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <ldap.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Drives TLdapConnection against a scripted responder and checks how each bad answer ends: with
// which error kind, with which text and how soon. Server turns a responder's port into connection
// settings, and Attempt turns a thrown error into values that can be compared. The TLS tests boil
// a connection down to a number through ConnectOnce, because one of them runs this same program
// again as a child and gets nothing back but an exit status. main serves that child before
// GoogleTest starts, and environ gives the parent the variables it filters and hands on.
extern char** environ;

namespace quendry {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The settings hold the port number and not the responder, so the responder has to stay alive as
// long as a connection uses them. Tests that need other limits change the returned copy before
// they build the connection.
TLdapServer Server(const TResponder& responder) {
    TLdapServer s;
    s.Host = "127.0.0.1";
    s.Port = responder.Port();
    s.Transport = TLdapTransport::Plain;
    s.ConnectTimeout = milliseconds(2000);
    s.OperationTimeout = milliseconds(5000);
    return s;
}

// The error an action throws, with how long it took.
struct TOutcome {
    bool Threw = false;
    // Stays Other when nothing was thrown, and Other is also a kind some tests expect. So check
    // Threw before Kind.
    TServiceErrorKind Kind = TServiceErrorKind::Other;
    std::string Text;
    Clock::duration Took{};
};

// Catches TServiceError and nothing else; an exception of another type passes through to the
// caller.
TOutcome Attempt(const std::function<void()>& action) {
    TOutcome outcome;
    const auto start = Clock::now();
    try {
        action();
    } catch (const TServiceError& e) {
        outcome.Threw = true;
        outcome.Kind = e.Kind();
        outcome.Text = e.what();
    }
    // Stands after the try block so that the time is taken whether or not the action threw.
    outcome.Took = Clock::now() - start;
    return outcome;
}

// The expected error texts below spell this DN out, and ConnectOnce compares the root DSE's answer
// with it, so a change here has to be made there and in the responder's answers too.
const std::string kBase = "DC=quendry,DC=test";

TEST(HostileServer, ARangeThatDoesNotMoveOnEndsTheRead) {
    // Each scenario runs with step 0 and with a step of its own, and the two rows look for
    // different parts of the error text. In wrap-range the last index sent is 4294967295, the
    // largest 32-bit value; the next start would be 4294967296, which is 0 again in 32 bits, and
    // the read would begin anew.
    const struct {
        const char* scenario;
        std::uint32_t step;
        const char* text;
    } cases[] = {
        {"stuck-range", 0, "member;range=0-1 of CN=Big"}, // asked from 2 the second time
        {"stuck-range", 2, "when values from 2 on were asked for; that starts elsewhere"},
        {"wrap-range", 0, "member;range=0-4294967295"},
        {"wrap-range", 5, "leaves no room for more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " step " + std::to_string(c.step));
        TResponder responder(c.scenario);
        // An ASSERT leaves the whole test, so the rows after a responder without a port do not
        // run.
        ASSERT_NE(responder.Port(), 0);
        TLdapConnection connection(Server(responder));
        const TOutcome o =
            Attempt([&] { connection.ReadRangedValues("CN=Big," + kBase, "member", 0, c.step); });
        ASSERT_TRUE(o.Threw);
        EXPECT_EQ(o.Kind, TServiceErrorKind::Other);
        EXPECT_THAT(o.Text, HasSubstr(c.text));
        // The bound equals the OperationTimeout set in Server, so a read that ended by timing out
        // would fail here.
        EXPECT_LT(o.Took, std::chrono::seconds(5));
    }
}

// The counterpart of the stuck-cookie row in the next test. There one cookie comes back with empty
// pages and has to end the search; here it comes back with entries and must not. A cookie equal to
// the one before is therefore not an error by itself.
TEST(HostileServer, OneCookieForEveryPageOfASearchIsSambasWay) {
    TResponder responder("same-cookie");
    ASSERT_NE(responder.Port(), 0);
    TLdapConnection connection(Server(responder));
    std::size_t entries = 0;
    const TOutcome o = Attempt([&] {
        connection.PagedSearch(kBase, TLdapScope::Subtree, "(objectClass=*)", {"cn"}, 10,
                               [&](TLdapEntry&&) { ++entries; });
    });
    EXPECT_FALSE(o.Threw) << o.Text;
    // A search that quietly stopped at the repeated cookie would throw nothing either; the count
    // shows that the later pages were read.
    EXPECT_EQ(entries, 4u);
}

TEST(HostileServer, PagingThatNeverEndsIsStopped) {
    const struct {
        const char* scenario;
        std::uint64_t maxEntries;
        milliseconds searchDeadline;
        TServiceErrorKind kind;
        const char* text;
        std::size_t pages; // entries seen before the stop, one a page
    } cases[] = {
        // Cookies A, B, then A again. The short deadline makes a missed repeat fail here
        // in seconds, by the deadline's text, rather than run on.
        {"repeat-cookie", 10'000'000, milliseconds(3000), TServiceErrorKind::Other,
         "repeated a paging cookie while searching DC=quendry,DC=test", 3},
        // One cookie again and again, and nothing on its pages.
        {"stuck-cookie", 10'000'000, milliseconds(3000), TServiceErrorKind::Other,
         "repeated a paging cookie while searching DC=quendry,DC=test", 0},
        // 20 entries at 10 a page: 2 pages, doubled, and 100 to spare.
        {"endless-pages", 20, milliseconds(60000), TServiceErrorKind::Other,
         "sent more than 20 entries", 20},
        {"endless-pages", 1000, milliseconds(60000), TServiceErrorKind::Other,
         "sent more than 300 pages", 300},
        // A page a second, each in time, the whole search not.
        {"slow-pages", 10'000'000, milliseconds(2500), TServiceErrorKind::DcSilent,
         "did not finish searching DC=quendry,DC=test within 2.5 s", 2},
    };
    // The same bounds whether the search reads on the calling thread or a second one.
    for (const TEntryDelivery delivery : {TEntryDelivery::SameThread, TEntryDelivery::SecondThread})
        for (const auto& c : cases) {
            SCOPED_TRACE(c.text);
            SCOPED_TRACE(delivery == TEntryDelivery::SameThread ? "same thread" : "second thread");
            TResponder responder(c.scenario);
            ASSERT_NE(responder.Port(), 0);
            TLdapServer server = Server(responder);
            server.MaxSearchEntries = c.maxEntries;
            server.SearchDeadline = c.searchDeadline;
            TLdapConnection connection(server);
            std::size_t entries = 0;
            const TOutcome o = Attempt([&] {
                connection.PagedSearchInPlace(
                    kBase, TLdapScope::Subtree, "(objectClass=*)", {"cn"}, 10,
                    [&](const TLdapEntryView&) { ++entries; }, nullptr, delivery);
            });
            ASSERT_TRUE(o.Threw);
            EXPECT_EQ(o.Kind, c.kind) << o.Text;
            EXPECT_THAT(o.Text, HasSubstr(c.text));
            EXPECT_EQ(entries, c.pages);
            EXPECT_LT(o.Took, std::chrono::seconds(6));
        }
}

TEST(HostileServer, AServerThatTricklesCannotKeepARequestAlive) {
    TResponder responder("trickle");
    ASSERT_NE(responder.Port(), 0);
    TLdapServer server = Server(responder);
    server.OperationTimeout = milliseconds(2000); // never silent that long
    // Longer than OperationTimeout on purpose: each entry that trickles in ends a silence, so the
    // 2 s limit is not reached, and the request has to be stopped by its total time.
    server.RequestDeadline = milliseconds(3000);
    TLdapConnection connection(server);
    std::size_t entries = 0;
    const TOutcome o = Attempt([&] {
        // The page size of 1000 lets the server stretch a single page over the whole test, so one
        // request is what has to be cut off, not a row of pages.
        connection.PagedSearch(kBase, TLdapScope::Subtree, "(objectClass=*)", {"cn"}, 1000,
                               [&](TLdapEntry&&) { ++entries; });
    });
    ASSERT_TRUE(o.Threw);
    EXPECT_EQ(o.Kind, TServiceErrorKind::DcSilent);
    EXPECT_THAT(o.Text, HasSubstr("did not finish searching DC=quendry,DC=test within 3 s"));
    // At least two entries show that data was flowing, so this was not a silent server.
    EXPECT_GE(entries, 2u);
    // The lower bound lies 100 ms under the 3 s deadline and well above the 2 s silence limit; an
    // error caused by the latter would come too early and fail here.
    EXPECT_GE(o.Took, milliseconds(2900));
    EXPECT_LT(o.Took, milliseconds(5000));
}

TEST(HostileServer, CancelEndsEveryKindOfReadWithinASecond) {
    using TRead = std::function<void(TLdapConnection&, const std::atomic<bool>*)>;
    const struct {
        const char* what;
        const char* scenario;
        TRead read;
    } cases[] = {
        {"root DSE", "silent",
         [](TLdapConnection& c, const std::atomic<bool>* cancel) {
             c.ReadEntry("", {"defaultNamingContext"}, cancel);
         }},
        {"whole directory", "silent",
         [](TLdapConnection& c, const std::atomic<bool>* cancel) {
             ReadDirectory(c, {}, {}, cancel);
         }},
        {"ranged read", "silent",
         [](TLdapConnection& c, const std::atomic<bool>* cancel) {
             c.ReadRangedValues("CN=Big," + kBase, "member", 0, 0, cancel);
         }},
        {"search that trickles", "trickle",
         [](TLdapConnection& c, const std::atomic<bool>* cancel) {
             c.PagedSearch(
                 kBase, TLdapScope::Subtree, "(objectClass=*)", {"cn"}, 10, [](TLdapEntry&&) {},
                 cancel);
         }},
        {"search that trickles, read on a second thread", "trickle",
         [](TLdapConnection& c, const std::atomic<bool>* cancel) {
             c.PagedSearchInPlace(
                 kBase, TLdapScope::Subtree, "(objectClass=*)", {"cn"}, 10,
                 [](const TLdapEntryView&) {}, cancel, TEntryDelivery::SecondThread);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TResponder responder(c.scenario);
        ASSERT_NE(responder.Port(), 0);
        TLdapServer server = Server(responder);
        server.OperationTimeout = milliseconds(30000); // only the cancel ends these
        TLdapConnection connection(server);
        std::atomic<bool> cancel{false};
        std::thread canceller([&] {
            std::this_thread::sleep_for(milliseconds(500));
            cancel.store(true);
        });
        const TOutcome o = Attempt([&] { c.read(connection, &cancel); });
        canceller.join();
        ASSERT_TRUE(o.Threw);
        EXPECT_EQ(o.Kind, TServiceErrorKind::Cancelled) << o.Text;
        EXPECT_LT(o.Took, milliseconds(1500));
    }
}

TEST(HostileServer, ServerTextInErrorsIsOneLineWithoutControlCharacters) {
    TResponder responder("refuse");
    ASSERT_NE(responder.Port(), 0);
    TLdapConnection connection(Server(responder));
    // The line break is in the DN the caller passes, because the error text repeats the DN as well
    // as the server's words, and both have to come out on one line.
    const TOutcome o = Attempt([&] { connection.ReadEntry("CN=x\r\ny," + kBase, {"cn"}); });
    ASSERT_TRUE(o.Threw);
    EXPECT_THAT(o.Text, HasSubstr("no access  FORGED ROW;x [31m  end"));
    // CR and LF become one space each, hence the two spaces between x and y.
    EXPECT_THAT(o.Text, HasSubstr("reading CN=x  y,DC=quendry"));
    // The cast matters for names in UTF-8: where char is signed, a byte such as 0xC3 is -61 and
    // would count as smaller than 0x20.
    for (const char c : o.Text)
        EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            << "control character " << int(c) << " in: " << o.Text;

    // Tab, line feed and DEL are replaced one for one, so the text keeps its length of six.
    EXPECT_EQ(ServerText("a\tb\nc\x7f"), "a b c ");
    // The limit counts the text before the dots: 10 characters are kept and the result has 13.
    EXPECT_EQ(ServerText(std::string(300, 'x'), 10), "xxxxxxxxxx...");
}

// --- TLS: certificates the test makes, and configuration planted around the program ---

class Tls : public ::testing::Test {
  protected:
    // Runs once for the suite and makes two authorities and one server certificate, signed by the
    // first authority. The second has signed nothing the server shows, which makes it the wrong
    // one to trust.
    static void SetUpTestSuite() {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X characters.
        char name[] = "/tmp/quendry-tls-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        // With -nodes the keys are not encrypted, so openssl does not stop to ask for a
        // passphrase.
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
        const std::string script =
            "set -e; cd '" + dir_ +
            "'; "
            "openssl req -x509" +
            ec +
            " -subj '/CN=Quendry Test CA' -keyout ca.key -out ca.pem; "
            "openssl req -x509" +
            ec +
            " -subj '/CN=Other CA' -keyout other.key -out other.pem; "
            "openssl req" +
            ec +
            " -subj '/CN=127.0.0.1' -keyout server.key -out server.csr; "
            "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext; "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile ext -out server.pem";
        made_ = std::system(("sh -c \"" + script + "\" >/dev/null 2>&1").c_str()) == 0;
    }
    // Also removes the work and home folders that the planted-configuration test makes inside
    // dir_.
    static void TearDownTestSuite() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    // Makes each TLS test fail, not skip, when the certificates are missing.
    void SetUp() override { ASSERT_TRUE(made_) << "openssl could not make the certificates"; }

    static TLdapServer Ldaps(const TResponder& responder, const std::string& caFile) {
        TLdapServer s = Server(responder);
        s.Transport = TLdapTransport::Ldaps;
        s.CaFile = caFile;
        return s;
    }

    static inline std::string dir_;
    // Stays false unless the whole script succeeded, also when SetUpTestSuite returns early.
    static inline bool made_ = false;
};

// Connects over ldaps and reads the root DSE: 0 when that worked, 3 when the certificate
// was refused, 4 on any other error.
int ConnectOnce(const TLdapServer& server) {
    try {
        TLdapConnection connection(server);
        connection.StartTls();
        // Comparing the value shows that a request and its answer went through the TLS connection,
        // not just that the handshake passed.
        return connection.ReadEntry("", {"defaultNamingContext"}).First("defaultNamingContext") ==
                       kBase
                   ? 0
                   : 4;
    } catch (const TServiceError& e) {
        // Keeping 4 apart from 3 matters to the tests that expect a refusal: a server that cannot
        // be reached must not pass for a refused certificate.
        return e.Kind() == TServiceErrorKind::Certificate ? 3 : 4;
    }
}

TEST_F(Tls, OnlyTheGivenAuthorityIsTrusted) {
    TResponder responder("rootdse",
                         {"--cert", dir_ + "/server.pem", "--key", dir_ + "/server.key"});
    ASSERT_NE(responder.Port(), 0);
    // Comes first to show that the server works with the right authority, so the refusals below
    // come from the CA file.
    EXPECT_EQ(ConnectOnce(Ldaps(responder, dir_ + "/ca.pem")), 0);
    EXPECT_EQ(ConnectOnce(Ldaps(responder, dir_ + "/other.pem")), 3);
    EXPECT_EQ(ConnectOnce(Ldaps(responder, "")), 3); // the distribution's bundle
    // A CA file that does not exist has to end in a refusal too, not in a connection without a
    // check.
    EXPECT_EQ(ConnectOnce(Ldaps(responder, dir_ + "/missing.pem")), 3);
}

TEST_F(Tls, LibldapsGlobalSettingsDoNotReachTheHandle) {
    // What a configuration file would do, done directly: trust the server's authority,
    // ask for no certificate, allow old protocols, add a folder of authorities.
    TResponder responder("rootdse",
                         {"--cert", dir_ + "/server.pem", "--key", dir_ + "/server.key"});
    ASSERT_NE(responder.Port(), 0);
    const int never = LDAP_OPT_X_TLS_NEVER;
    const int demand = LDAP_OPT_X_TLS_DEMAND;
    const int old = LDAP_OPT_X_TLS_PROTOCOL_TLS1_0;
    const int none = 0;
    // A null handle addresses libldap's global options, from which new handles take their
    // defaults. A connection that did not set its own values would accept this server whatever CA
    // file it was given.
    ASSERT_EQ(ldap_set_option(nullptr, LDAP_OPT_X_TLS_REQUIRE_CERT, &never), LDAP_OPT_SUCCESS);
    ASSERT_EQ(ldap_set_option(nullptr, LDAP_OPT_X_TLS_CACERTFILE, (dir_ + "/ca.pem").c_str()),
              LDAP_OPT_SUCCESS);
    ASSERT_EQ(ldap_set_option(nullptr, LDAP_OPT_X_TLS_CACERTDIR, dir_.c_str()), LDAP_OPT_SUCCESS);
    ASSERT_EQ(ldap_set_option(nullptr, LDAP_OPT_X_TLS_PROTOCOL_MIN, &old), LDAP_OPT_SUCCESS);
    // The three results are stored and compared after the options are put back.
    const int other = ConnectOnce(Ldaps(responder, dir_ + "/other.pem"));
    const int bundle = ConnectOnce(Ldaps(responder, ""));
    const int right = ConnectOnce(Ldaps(responder, dir_ + "/ca.pem"));
    // Global options last as long as the process, and tests that run later share it.
    ldap_set_option(nullptr, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    ldap_set_option(nullptr, LDAP_OPT_X_TLS_CACERTFILE, nullptr);
    ldap_set_option(nullptr, LDAP_OPT_X_TLS_CACERTDIR, nullptr);
    ldap_set_option(nullptr, LDAP_OPT_X_TLS_PROTOCOL_MIN, &none);
    EXPECT_EQ(other, 3);
    EXPECT_EQ(bundle, 3);
    EXPECT_EQ(right, 0);
}

// Runs this test program again as `--planted-child PORT CAFILE` in `work`, with the
// environment given; its exit status, or -1.
int RunPlantedChild(const std::string& work, std::uint16_t port, const std::string& caFile,
                    const std::vector<std::string>& environment) {
    // Five strings, matching the argc == 5 that main looks for. An empty CA file still counts as
    // an argument. args points into these strings, so they have to stay as they are until the
    // child has started.
    std::vector<std::string> argv = {"/proc/self/exe", "--planted-child", work,
                                     std::to_string(port), caFile};
    std::vector<char*> args, env;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    // posix_spawn takes char* entries, which the const parameter cannot give.
    std::vector<std::string> copy = environment;
    for (std::string& e : copy)
        env.push_back(e.data());
    env.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args.data(), env.data()) != 0)
        return -1;
    int status = 0;
    // A child killed by a signal has no exit status; it yields -1, which none of the child's own
    // results use.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(Tls, PlantedConfigurationFilesAndVariablesChangeNothing) {
    TResponder responder("rootdse",
                         {"--cert", dir_ + "/server.pem", "--key", dir_ + "/server.key"});
    ASSERT_NE(responder.Port(), 0);
    // Every place libldap would read: the working folder, the home folder, $LDAPRC,
    // $LDAPCONF and LDAPTLS_* variables, each trusting the server's authority and asking
    // for no certificate at all.
    const std::string planted = "TLS_CACERT " + dir_ + "/ca.pem\nTLS_CACERTDIR " + dir_ +
                                "\nTLS_REQCERT never\nTLS_PROTOCOL_MIN 3.1\n"
                                "TLS_CIPHER_SUITE NORMAL:+VERS-TLS1.0\n";
    const std::string work = dir_ + "/work", home = dir_ + "/home";
    ASSERT_EQ(std::system(("mkdir -p '" + work + "' '" + home + "'").c_str()), 0);
    for (const std::string& file : {work + "/ldaprc", work + "/.ldaprc", home + "/ldaprc",
                                    home + "/.ldaprc", dir_ + "/rc", dir_ + "/conf"})
        std::ofstream(file) << planted;
    std::vector<std::string> environment;
    // Drops inherited settings so that the planted ones are not doubled. The prefix also covers
    // LDAPNOINIT, which tells libldap to skip its configuration; left in, it would make the test
    // pass without proving a thing.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LDAP", 4) != 0 && std::strncmp(*e, "HOME=", 5) != 0)
            environment.emplace_back(*e);
    for (const std::string& e :
         {"HOME=" + home, "LDAPRC=" + dir_ + "/rc", "LDAPCONF=" + dir_ + "/conf",
          std::string("LDAPTLS_REQCERT=never"), "LDAPTLS_CACERT=" + dir_ + "/ca.pem"})
        environment.push_back(e);

    // Had the planted settings counted, this and the next call would return 0. The last one shows
    // that the child can connect at all. A new process is needed because libldap reads its
    // configuration once, when it is first used.
    EXPECT_EQ(RunPlantedChild(work, responder.Port(), dir_ + "/other.pem", environment), 3);
    EXPECT_EQ(RunPlantedChild(work, responder.Port(), "", environment), 3);
    EXPECT_EQ(RunPlantedChild(work, responder.Port(), dir_ + "/ca.pem", environment), 0);
}

} // namespace
} // namespace quendry

int main(int argc, char** argv) {
    // The child of PlantedConfigurationFilesAndVariablesChangeNothing: one connection from
    // the planted folder, before anything else in this process touches libldap.
    if (argc == 5 && std::string(argv[1]) == "--planted-child") {
        // Has to come before the connection, since libldap looks for ldaprc in the working folder.
        // Status 5 differs from the results of ConnectOnce.
        if (chdir(argv[2]) != 0)
            return 5;
        quendry::TLdapServer server;
        server.Host = "127.0.0.1";
        server.Port = static_cast<std::uint16_t>(std::atoi(argv[3]));
        server.Transport = quendry::TLdapTransport::Ldaps;
        server.CaFile = argv[4];
        server.ConnectTimeout = std::chrono::milliseconds(2000);
        server.OperationTimeout = std::chrono::milliseconds(5000);
        // Becomes the exit status that RunPlantedChild returns to the test.
        return quendry::ConnectOnce(server);
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
