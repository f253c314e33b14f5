// Logon figures from every DC against two real Samba DCs: QDC1 on 127.0.0.1 and QDC2,
// joined on 127.0.0.2 (tests/domain/dc.sh --second-dc). A user logs on at each DC's KDC a
// known number of times; the figures must be the sum and the newest of what each DC's own
// database holds. Every test skips without the second DC.

#include "DcFixture.h"

#include "accounts/ServiceError.h"
#include "accounts/directory/CredentialsFile.h"
#include "accounts/directory/DirectoryMapping.h"
#include "accounts/directory/LdapAccountService.h"
#include "accounts/table/Findings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace quendry {
namespace {

using namespace quendry::test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sets an environment variable for as long as this lives.
class TScopedEnv {
  public:
    TScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~TScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    TScopedEnv(const TScopedEnv&) = delete;
    TScopedEnv& operator=(const TScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// The authentication audit lines a DC has logged (auth_audit:4 in tests/domain/dc.sh: 3
// logs authentications, 4 also the authorizations of GSSAPI binds)
// since `since`, the sizes its log files had, that name `account`.
using TLogSizes = std::map<std::string, std::uintmax_t>;
TLogSizes LogSizes(const std::string& dir) {
    TLogSizes sizes;
    std::error_code error;
    for (const auto& file : std::filesystem::directory_iterator(dir + "/log", error))
        if (file.is_regular_file())
            sizes[file.path().string()] = file.file_size();
    return sizes;
}
std::vector<std::string> AuditLines(const std::string& dir, const TLogSizes& since,
                                    const std::string& account) {
    std::vector<std::string> lines;
    for (const auto& [path, size] : LogSizes(dir)) {
        std::ifstream in(path);
        const auto before = since.find(path);
        if (before != since.end())
            in.seekg(static_cast<std::streamoff>(before->second));
        // Bounded: the logs of a short test.
        for (std::string line; lines.size() < 100000 && std::getline(in, line);)
            if (line.find("uth") != std::string::npos && line.find(account) != std::string::npos)
                lines.push_back(line);
    }
    return lines;
}
std::size_t LinesWith(const std::vector<std::string>& lines, const std::string& text) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

// One user's figures on one DC as its database holds them.
struct TDbFigures {
    std::int64_t Newest = 0; // lastLogon and lastLogonTimestamp, the later
    std::uint32_t Count = 0;
    bool HasLastLogon = false;
};

std::map<std::string, TDbFigures> DbFigures(const TDc& dc) {
    std::map<std::string, TDbFigures> figures;
    for (const auto& [name, record] :
         LdbSearch(dc, "(&(objectCategory=person)(objectClass=user))",
                   "sAMAccountName logonCount lastLogon lastLogonTimestamp")) {
        TDbFigures& f = figures[name];
        f.HasLastLogon = !FirstOf(record, "lastlogon").empty();
        f.Newest = std::max(FileTimeTextToUnix(FirstOf(record, "lastlogon")),
                            FileTimeTextToUnix(FirstOf(record, "lastlogontimestamp")));
        f.Count = static_cast<std::uint32_t>(std::stoul("0" + FirstOf(record, "logoncount")));
    }
    return figures;
}

// One user's bad passwords on one DC as its database holds them; none where it has no
// badPwdCount.
struct TDbBadPasswords {
    std::uint32_t Count = 0;
    std::int64_t Newest = 0;
};

std::map<std::string, TDbBadPasswords> DbBadPasswords(const TDc& dc) {
    std::map<std::string, TDbBadPasswords> figures;
    for (const auto& [name, record] : LdbSearch(dc, "(&(objectCategory=person)(objectClass=user))",
                                                "sAMAccountName badPwdCount badPasswordTime")) {
        if (FirstOf(record, "badpwdcount").empty())
            continue;
        figures[name] = {static_cast<std::uint32_t>(std::stoul(FirstOf(record, "badpwdcount"))),
                         FileTimeTextToUnix(FirstOf(record, "badpasswordtime"))};
    }
    return figures;
}

class LiveDcEvery : public ::testing::Test {
  protected:
    void SetUp() override {
        QUENDRY_NEED_DC(dc_);
        if (!dc2_.Running())
            GTEST_SKIP() << "no second domain controller (tests/domain/dc.sh --second-dc)";
        ASSERT_TRUE(Kinit(dc_, "alice")) << "kinit alice failed";
    }

    // Kerberos AS logons of `account` at a DC's KDC, into a cache of their own so the
    // test's ticket stays alice's.
    void LogOn(const std::string& account, bool atSecond, int times) {
        TScopedEnv cache("KRB5CCNAME", "FILE:" + dc_.Dir + "/logons-ccache");
        std::optional<TScopedEnv> config;
        if (atSecond)
            config.emplace("KRB5_CONFIG", dc2_.Krb5Config);
        for (int i = 0; i < times; ++i)
            ASSERT_TRUE(Kinit(dc_, account)) << account << (atSecond ? " at QDC2" : " at QDC1");
    }

    // Kerberos AS logons of `account` with a wrong password at a DC's KDC, which counts
    // each as a bad password; the password comes from a file, never the command line.
    void WrongPasswords(const std::string& account, bool atSecond, int times) {
        const std::string wrong = dc_.Dir + "/wrong-password";
        {
            std::ofstream out(wrong);
            out << "Not-" << account << "-Password-1\n";
        }
        std::filesystem::permissions(wrong, std::filesystem::perms::owner_read |
                                                std::filesystem::perms::owner_write);
        TScopedEnv cache("KRB5CCNAME", "FILE:" + dc_.Dir + "/wrong-ccache");
        std::optional<TScopedEnv> config;
        if (atSecond)
            config.emplace("KRB5_CONFIG", dc2_.Krb5Config);
        for (int i = 0; i < times; ++i)
            ASSERT_NE(RunQuiet({"kinit", account + "@" + dc_.Realm}, wrong), 0) << account;
    }

    std::unique_ptr<TLdapAccountService> Refreshed(bool oneDc) {
        TDomainOptions o;
        o.Realm = dc_.Realm;
        o.Server = dc_.Host;
        o.CaFile = dc_.Ca;
        o.OneDc = oneDc;
        auto service = TLdapAccountService::Connect(o, nullptr);
        service->BeginRefresh();
        return service;
    }

    static std::map<std::string, TUserFacts> Users(TLdapAccountService& service) {
        std::map<std::string, TUserFacts> users;
        for (TUserEntry& user : service.UserEnum(0).Entries)
            users[Lower(user.Name)] = user.Facts;
        return users;
    }

    TDc dc_;
    TSecondDc dc2_;
};

TEST_F(LiveDcEvery, FiguresAreTheSumAndTheNewestOfEveryDcsOwnDatabase) {
    LogOn("bob", false, 2);
    LogOn("bob", true, 1);
    auto service = Refreshed(false);
    EXPECT_EQ(service->LogonStatus(), "Logon figures: 2 of 2 domain controllers");
    EXPECT_EQ(service->LogonWarning(), "");

    const auto first = DbFigures(dc_);
    const auto second = DbFigures(dc2_.AsDc(dc_));
    // Each DC counted the logons it served, and neither replicated them.
    ASSERT_TRUE(second.count("bob"));
    EXPECT_EQ(second.at("bob").Count, 1u);
    EXPECT_GE(first.at("bob").Count, 2u);

    const auto users = Users(*service);
    EXPECT_GT(users.size(), 1600u);
    for (const auto& [name, facts] : users) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(first.count(name));
        const TDbFigures one = first.at(name);
        const TDbFigures two = second.count(name) ? second.at(name) : TDbFigures{};
        EXPECT_TRUE(facts.LastLogonKnown);
        EXPECT_EQ(facts.NumLogons, one.Count + two.Count);
        EXPECT_EQ(facts.LastLogon, std::max(one.Newest, two.Newest));
    }

    // --one-dc: the first DC's view, as before.
    auto oneDc = Refreshed(true);
    EXPECT_EQ(oneDc->LogonStatus(), "");
    const auto alone = Users(*oneDc);
    EXPECT_EQ(alone.at("bob").NumLogons, DbFigures(dc_).at("bob").Count);
    EXPECT_EQ(users.at("bob").NumLogons, alone.at("bob").NumLogons + 1);
}

TEST_F(LiveDcEvery, AStoppedDcIsNamedAndFiguresItCouldChangeAreUnknown) {
    LogOn("bob", false, 1);
    ASSERT_TRUE(ControlSecondDc(dc2_, "stop"));
    struct TRestart {
        const TSecondDc& dc2;
        ~TRestart() { EXPECT_TRUE(ControlSecondDc(dc2, "start")) << "QDC2 did not start again"; }
    } restart{dc2_};

    auto service = Refreshed(false);
    EXPECT_EQ(service->LogonStatus(), "Logon figures: 1 of 2 domain controllers; " + dc2_.Host +
                                          ": connection refused; logon counts are lower bounds");
    EXPECT_EQ(service->LogonWarning(), service->LogonStatus());

    const auto first = DbFigures(dc_);
    const auto users = Users(*service);
    std::size_t unknown = 0;
    for (const auto& [name, facts] : users) {
        SCOPED_TRACE(name);
        const TDbFigures one = first.at(name);
        // What the first DC knows stays, a lower bound; a user it knows no logon of may
        // have one on the DC that is missing.
        const bool known = one.Newest != 0 || one.Count != 0;
        EXPECT_EQ(facts.LastLogonKnown, known);
        EXPECT_EQ(facts.NumLogonsKnown, known);
        if (known) {
            EXPECT_EQ(facts.LastLogon, one.Newest);
            EXPECT_EQ(facts.NumLogons, one.Count);
        }
        unknown += !known;
    }
    EXPECT_GT(unknown, 1000u);
    EXPECT_TRUE(users.at("bob").NumLogonsKnown);
}

// Each DC counts the bad passwords it saw and replicates neither figure: Failed Logons is
// the highest badPwdCount of every DC's own database and goes with the newest
// badPasswordTime; with --one-dc it is the first DC's alone.
TEST_F(LiveDcEvery, FailedLogonsAreTheHighestOfEveryDcsOwnBadPasswordCount) {
    WrongPasswords("guesser", false, 1);
    WrongPasswords("guesser", true, 6);
    auto service = Refreshed(false);
    ASSERT_EQ(service->LogonStatus(), "Logon figures: 2 of 2 domain controllers");
    const auto first = DbBadPasswords(dc_);
    const auto second = DbBadPasswords(dc2_.AsDc(dc_));
    ASSERT_TRUE(first.count("guesser"));
    ASSERT_TRUE(second.count("guesser"));
    // Each DC counted what it saw.
    EXPECT_GE(second.at("guesser").Count, 6u);
    EXPECT_LT(first.at("guesser").Count, second.at("guesser").Count);

    const auto users = Users(*service);
    for (const auto& [name, facts] : users) {
        SCOPED_TRACE(name);
        const auto one = first.find(name), two = second.find(name);
        const bool known = one != first.end() || two != second.end();
        ASSERT_EQ(facts.Security.Has(TSecurityFacts::KnownFailedLogons), known);
        if (!known)
            continue;
        const TDbBadPasswords a = one != first.end() ? one->second : TDbBadPasswords{};
        const TDbBadPasswords b = two != second.end() ? two->second : TDbBadPasswords{};
        EXPECT_EQ(facts.Security.FailedLogons, std::max(a.Count, b.Count));
        EXPECT_EQ(facts.Security.LastFailedLogon, std::max(a.Newest, b.Newest));
    }
    const TUserFacts& guesser = users.at("guesser");
    const auto finding =
        std::find_if(guesser.Findings.begin(), guesser.Findings.end(),
                     [](const TFinding& f) { return f.Rule == TFindingRuleId::FailedLogons; });
    ASSERT_NE(finding, guesser.Findings.end());
    EXPECT_TRUE(finding->Certain);
    EXPECT_EQ(finding->Detail, std::to_string(second.at("guesser").Count) + " failed logons");

    auto oneDc = Refreshed(true);
    EXPECT_EQ(Users(*oneDc).at("guesser").Security.FailedLogons, first.at("guesser").Count);
}

// A password logon without a ticket: the password goes to the KDC of the DC asked (QDC1,
// then QDC2) as pre-authentication, and both DCs are bound with GSSAPI from the ticket; no
// DC sees a simple bind. With --simple-bind the password goes to the DC asked alone, and
// the line says the others were not asked.
TEST_F(LiveDcEvery, APasswordBecomesAKerberosLogonAtEveryDc) {
    TScopedEnv noTicket("KRB5CCNAME", "FILE:" + dc_.Dir + "/no-such-ccache");
    const struct {
        const char* Name;
        bool Simple;
        bool AskSecond; // --server names QDC2
    } cases[] = {{"Kerberos", false, false},
                 {"Kerberos at QDC2", false, true},
                 {"simple bind", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TDomainOptions o;
        o.Realm = dc_.Realm;
        o.Server = c.AskSecond ? dc2_.Host : dc_.Host;
        o.CaFile = dc_.Ca;
        o.SimpleBind = c.Simple;
        const TLogSizes first = LogSizes(dc_.Dir);
        const TLogSizes second = LogSizes(dc2_.Dir);
        TCredentials credentials = ReadCredentialsFile(dc_.Credentials);
        auto service = TLdapAccountService::Connect(o, &credentials);
        EXPECT_TRUE(credentials.Password.Empty());
        service->BeginRefresh();
        EXPECT_GT(service->UserEnum(0).Entries.size(), 1600u);
        // The audit is written as the binds are served; give it a moment to land.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto at1 = AuditLines(dc_.Dir, first, "Administrator");
        const auto at2 = AuditLines(dc2_.Dir, second, "Administrator");
        std::ostringstream shown;
        for (const auto& line : at1)
            shown << "QDC1: " << line << "\n";
        for (const auto& line : at2)
            shown << "QDC2: " << line << "\n";
        SCOPED_TRACE(shown.str());
        const std::string preauth = "[Kerberos KDC,ENC-TS Pre-authentication]";
        if (!c.Simple) {
            EXPECT_EQ(service->LogonStatus(), "Logon figures: 2 of 2 domain controllers");
            // The ticket from the KDC of the DC asked, and a Kerberos (GSSAPI) bind at each.
            EXPECT_GE(LinesWith(c.AskSecond ? at2 : at1, preauth), 1u);
            EXPECT_EQ(LinesWith(c.AskSecond ? at1 : at2, preauth), 0u);
            EXPECT_GE(LinesWith(at1, "AuthZ: [LDAP,krb5]"), 1u);
            EXPECT_GE(LinesWith(at2, "AuthZ: [LDAP,krb5]"), 1u);
            EXPECT_EQ(LinesWith(at1, "simple bind") + LinesWith(at2, "simple bind"), 0u);
        } else {
            EXPECT_EQ(service->LogonStatus(),
                      "Logon figures: " + dc_.Host +
                          " only; the other domain controllers are not asked after a simple "
                          "bind; logon counts are lower bounds");
            EXPECT_EQ(service->LogonWarning(), service->LogonStatus());
            EXPECT_EQ(LinesWith(at1, "Auth: [LDAP,simple bind/TLS]"), 1u);
            EXPECT_EQ(LinesWith(at1, "Kerberos KDC"), 0u);
            EXPECT_EQ(at2.size(), 0u);
        }
    }
}

} // namespace
} // namespace quendry
