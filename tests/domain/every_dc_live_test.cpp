// Logon figures from every DC against two real Samba DCs: QDC1 on 127.0.0.1 and QDC2,
// joined on 127.0.0.2 (tests/domain/dc.sh --second-dc). A user logs on at each DC's KDC a
// known number of times; the figures must be the sum and the newest of what each DC's own
// database holds. Every test skips without the second DC.

#include "DcFixture.h"

#include "accounts/ServiceError.h"
#include "accounts/directory/DirectoryMapping.h"
#include "accounts/directory/LdapAccountService.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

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

} // namespace
} // namespace quendry
