// The directory service against a real Samba AD domain controller on 127.0.0.1, started
// by tests/domain/dc.sh. Every test skips when no DC runs.

#include "DcFixture.h"

#include "accounts/ServiceError.h"
#include "accounts/directory/CredentialsFile.h"
#include "accounts/directory/LdapAccountService.h"
#include "accounts/directory/LdapFilter.h"
#include "support/Tovrek_Routines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace quendry {
namespace {

using namespace quendry::test;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Compares what TLdapAccountService reports with what LdbSearch reads from the DC's database, and
// checks which error kind a failed logon, connection or reading ends in. SetUp gets a ticket for
// alice, and the Kerberos reads run on it. Kerberos and FailureKind both connect and then call
// BeginRefresh: one hands back a service that holds a reading, the other returns the kind of the
// error thrown on the way. The ticket cache is chosen by KRB5CCNAME, which belongs to the whole
// process, so a test that changes it has to put it back before it reads as alice again.
class LiveDc : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes first because Kinit and Options work from dc_.
        QUENDRY_NEED_DC(dc_);
        ASSERT_TRUE(Kinit(dc_, "alice")) << "kinit alice failed";
    }

    // Gives a fresh copy for each call, so a test can change the server, the CA file or the
    // transport without touching the others.
    TDomainOptions Options() const {
        TDomainOptions o;
        o.Realm = dc_.Realm;
        o.Server = dc_.Host;
        o.CaFile = dc_.Ca;
        // These check the rows against the first DC's own database; LiveDcEvery checks
        // the figures merged over both DCs.
        o.OneDc = true;
        return o;
    }

    std::unique_ptr<TLdapAccountService> Kerberos(TDirectoryReadOptions read = {}) {
        TDomainOptions o = Options();
        o.Read = read;
        // No credentials are passed, so the logon uses the ticket in the current cache.
        auto service = TLdapAccountService::Connect(o, nullptr);
        // The enumerations answer from a reading, so it is made here, before a test gets the
        // service.
        service->BeginRefresh();
        return service;
    }

    // Connect and BeginRefresh share one try block, so it makes no difference to a test which of
    // them throws. When neither does, the test is marked as failed and text keeps its old value.
    TServiceErrorKind FailureKind(const TDomainOptions& o, TCredentials* c,
                                  std::string* text = nullptr) {
        try {
            auto service = TLdapAccountService::Connect(o, c);
            service->BeginRefresh();
        } catch (const TServiceError& e) {
            if (text)
                *text = e.what();
            return e.Kind();
        }
        ADD_FAILURE() << "no error";
        return TServiceErrorKind::Other;
    }

    TDc dc_;
};

// The directory gives these times as decimal text, counted in steps of 100 ns from the year 1601,
// while the service's entries hold 32-bit Unix seconds.
std::uint32_t ToUnix(const std::string& fileTime) {
    return FileTimeTextToUnix(fileTime);
}

TEST_F(LiveDc, EveryUserRowMatchesTheDatabase) {
    auto service = Kerberos();
    const auto db = LdbSearch(dc_, "(objectCategory=person)",
                              "sAMAccountName displayName description objectSid logonCount "
                              "lastLogon lastLogonTimestamp userAccountControl whenCreated "
                              "uidNumber loginShell unixHomeDirectory homeDirectory");
    std::size_t normal = 0;
    for (const auto& [name, record] : db)
        normal += (std::stoul(FirstOf(record, "useraccountcontrol")) & 0x200) != 0;

    const TUserPage page = service->UserEnum(0);
    ASSERT_EQ(page.Status, NERR_Success);
    EXPECT_EQ(page.Entries.size(), normal);
    EXPECT_GT(page.Entries.size(), 1600u);
    for (const TUserEntry& user : page.Entries) {
        SCOPED_TRACE(user.Name);
        auto it = db.find(Lower(user.Name));
        ASSERT_NE(it, db.end());
        const TLdifRecord& r = it->second;
        EXPECT_EQ(user.Facts.FullName, FirstOf(r, "displayname"));
        EXPECT_EQ(user.Facts.Comment, FirstOf(r, "description"));
        EXPECT_EQ(user.Facts.NumLogons,
                  static_cast<std::uint32_t>(std::stoul("0" + FirstOf(r, "logoncount"))));
        EXPECT_EQ(user.Facts.LastLogon, std::max(ToUnix(FirstOf(r, "lastlogon")),
                                                 ToUnix(FirstOf(r, "lastlogontimestamp"))));
        // Every account has a creation time; the Unix facts only where the entry holds them,
        // and the Windows home folder only without a Unix one.
        EXPECT_TRUE(user.Facts.Has(TUserFigures::KnownCreated));
        EXPECT_EQ(user.Facts.Created, GeneralizedTimeSeconds(FirstOf(r, "whencreated")));
        EXPECT_EQ(user.Facts.Has(TUserFigures::KnownId), r.count("uidnumber") == 1);
        if (r.count("uidnumber") == 1) {
            EXPECT_EQ(std::to_string(user.Facts.Id), FirstOf(r, "uidnumber"));
        }
        EXPECT_EQ(user.Facts.Has(TUserFigures::KnownShell), r.count("loginshell") == 1);
        EXPECT_EQ(user.Facts.Shell, FirstOf(r, "loginshell"));
        const bool unixHome = r.count("unixhomedirectory") == 1;
        EXPECT_EQ(user.Facts.Has(TUserFigures::KnownHomeDirectory),
                  unixHome || r.count("homedirectory") == 1);
        EXPECT_EQ(user.Facts.HomeDirectory,
                  FirstOf(r, unixHome ? "unixhomedirectory" : "homedirectory"));
        const TLookupResult lookup = service->LookupAccountName("", user.Name, TAccountKind::User);
        ASSERT_TRUE(lookup.Ok);
        EXPECT_EQ(SIDToText(lookup.Sid), FirstOf(r, "objectsid"));
        EXPECT_EQ(lookup.NameUse, SidTypeUser);
        EXPECT_EQ(lookup.Domain, dc_.Domain);
    }
    // The texts that need care made it through unchanged.
    const auto find = [&](const std::string& name) {
        for (const TUserEntry& u : page.Entries)
            if (u.Name == name)
                return u;
        return TUserEntry{};
    };
    EXPECT_EQ(find("alice").Facts.FullName, "Alice Ärger-Øster");
    EXPECT_EQ(find("bob").Facts.Comment, "ops; night shift");
    EXPECT_EQ(find("carol").Facts.FullName, "Carol Off"); // disabled, still listed
    EXPECT_EQ(find("q(ue)ry").Facts.FullName, "Query Parens");
    // What the suite gave them.
    const TUserFacts alice = find("alice").Facts, bob = find("bob").Facts,
                     dave = find("dave").Facts;
    EXPECT_EQ(alice.Id, 10001u);
    EXPECT_EQ(alice.Shell, "/bin/bash");
    EXPECT_EQ(alice.HomeDirectory, "/home/alice");
    EXPECT_EQ(alice.PrimaryGroup, "Domain Users");
    EXPECT_EQ(bob.HomeDirectory, "\\\\files\\bob");
    EXPECT_FALSE(bob.Has(TUserFigures::KnownShell));
    EXPECT_EQ(dave.HomeDirectory, "/home/dave");
    EXPECT_EQ(dave.PrimaryGroup, "Build Agents");
    // Created in this run's provisioning, not before the suite began.
    EXPECT_GT(alice.Created, std::time(nullptr) - 24 * 3600);
    EXPECT_LE(alice.Created, std::time(nullptr) + 60);
}

TEST_F(LiveDc, EveryGroupRowMatchesTheDatabase) {
    auto service = Kerberos();
    const auto db =
        LdbSearch(dc_, "(objectClass=group)",
                  "sAMAccountName description objectSid groupType whenCreated gidNumber");
    std::vector<std::string> local, global;
    for (const auto& [name, record] : db) {
        const auto type = static_cast<std::uint32_t>(std::stoll(FirstOf(record, "grouptype")));
        if (type & 0x5)
            local.push_back(FirstOf(record, "samaccountname"));
        else if (type & 0xA)
            global.push_back(FirstOf(record, "samaccountname"));
    }
    const struct {
        TGroupPage page;
        std::vector<std::string>& expected;
        TAccountKind kind;
        std::uint32_t nameUse;
    } kinds[] = {
        {service->LocalGroupEnum(0), local, TAccountKind::LocalGroup, SidTypeAlias},
        {service->GlobalGroupEnum(0), global, TAccountKind::GlobalGroup, SidTypeGroup},
    };
    for (const auto& k : kinds) {
        std::vector<std::string> names;
        for (const TGroupEntry& group : k.page.Entries) {
            SCOPED_TRACE(group.Name);
            names.push_back(group.Name);
            const TLdifRecord& r = db.at(Lower(group.Name));
            EXPECT_EQ(group.Comment, FirstOf(r, "description"));
            EXPECT_TRUE(group.Facts.Has(TGroupFacts::KnownCreated));
            EXPECT_EQ(group.Facts.Created, GeneralizedTimeSeconds(FirstOf(r, "whencreated")));
            EXPECT_EQ(group.Facts.Has(TGroupFacts::KnownId), r.count("gidnumber") == 1);
            if (group.Name == "Build Agents") {
                EXPECT_EQ(group.Facts.Id, 20001u);
            }
            const TLookupResult lookup = service->LookupAccountName("", group.Name, k.kind);
            ASSERT_TRUE(lookup.Ok);
            const std::string sid = FirstOf(r, "objectsid");
            EXPECT_EQ(SIDToText(lookup.Sid), sid);
            EXPECT_EQ(lookup.NameUse, k.nameUse);
            EXPECT_EQ(lookup.Domain, sid.rfind("S-1-5-32-", 0) == 0 ? "BUILTIN" : dc_.Domain);
        }
        EXPECT_THAT(names, ::testing::UnorderedElementsAreArray(k.expected));
    }
}

TEST_F(LiveDc, MembershipsAnswerTheFourQuestions) {
    auto service = Kerberos();
    // Checks the status on the way, so an empty list caused by an error is not taken for an
    // answer.
    auto names = [](const TNamePage& page) {
        EXPECT_EQ(page.Status, NERR_Success);
        return page.Entries;
    };
    // A global group inside a built-in group gives its users that local group.
    EXPECT_THAT(names(service->UserGetLocalGroups("", "bob")), Contains("Backup Operators"));
    // bob gets Backup Operators through Backup Crew, whose place in that group is checked further
    // down. The global list must not name the local group.
    EXPECT_THAT(names(service->UserGetGlobalGroups("", "bob")),
                UnorderedElementsAre("Domain Users", "Backup Crew", "All Staff"));
    // A domain-local group reached through a global group; the primary group comes first.
    EXPECT_THAT(names(service->UserGetLocalGroups("", "dave")), Contains("Lab Printers"));
    const auto daveGlobal = names(service->UserGetGlobalGroups("", "dave"));
    // front() on an empty vector is undefined, so the test has to stop here when nothing came
    // back.
    ASSERT_FALSE(daveGlobal.empty());
    EXPECT_EQ(daveGlobal.front(), "Build Agents");
    // Samba keeps a primary group out of "member": the group's users still hold dave.
    EXPECT_THAT(names(service->GlobalGroupGetUsers("", "Build Agents", 0)), Contains("dave"));
    // Members are the direct ones, with groups named as such: Build Agents appears itself, and
    // dave, who belongs to it, does not.
    EXPECT_THAT(names(service->LocalGroupGetMembers("", "Lab Printers", 0)),
                UnorderedElementsAre(dc_.Domain + "\\alice", dc_.Domain + "\\Build Agents"));
    EXPECT_THAT(names(service->LocalGroupGetMembers("", "Backup Operators", 0)),
                Contains(dc_.Domain + "\\Backup Crew"));
    // The nesting cycle Ring A -> Ring C -> Ring B -> Ring A ends.
    EXPECT_THAT(names(service->UserGetGlobalGroups("", "carol")),
                UnorderedElementsAre("Domain Users", "Ring A", "Ring B", "Ring C"));
    // carol has to come out of each ring exactly once, so the walk round the cycle must end and
    // must not list her twice.
    for (const char* ring : {"Ring A", "Ring B", "Ring C"})
        EXPECT_THAT(names(service->GlobalGroupGetUsers("", ring, 0)),
                    UnorderedElementsAre("carol"));
    EXPECT_EQ(service->UserGetLocalGroups("", "nobody").Status, NERR_UserNotFound);
    // Lab Printers exists, but as a local group; asked for as a global one it counts as not found.
    EXPECT_EQ(service->GlobalGroupGetUsers("", "Lab Printers", 0).Status, NERR_GroupNotFound);
}

TEST_F(LiveDc, BigGroupsComeInRanges) {
    // Samba sends all values unless asked for a range; asking for 500 at a time makes it
    // answer as AD does past 1,500.
    TDirectoryReadOptions ranged;
    // At 500 a time, 1,600 members need four ranges: 0-499, 500-999, 1000-1499 and 1500-1599.
    ranged.MemberRangeStep = 500;
    auto service = Kerberos(ranged);
    const auto users = service->GlobalGroupGetUsers("", "Big Group", 0).Entries;
    EXPECT_EQ(users.size(), 1600u);
    // The first and the last bulk user show that neither end of the ranges was lost.
    EXPECT_THAT(users, Contains("bulk0001"));
    EXPECT_THAT(users, Contains("bulk1600"));
    EXPECT_THAT(service->UserGetGlobalGroups("", "bulk1234").Entries, Contains("Big Group"));

    // Goes past the service to the connection itself, because the start index can be chosen there.
    TLdapServer server;
    server.Host = dc_.Host;
    TLdapConnection connection(server);
    connection.BindGssapi();
    const std::string dn = "CN=Big Group,OU=Quendry,DC=quendry,DC=test";
    EXPECT_EQ(connection.ReadRangedValues(dn, "member", 0, 500).size(), 1600u);
    // Starts within the list: values 700 to 1599 are 900.
    EXPECT_EQ(connection.ReadRangedValues(dn, "member", 700).size(), 900u);
    // The last index is 1599, so a start of 1600 lies just past the end. That gives an empty
    // result and not an error.
    EXPECT_EQ(connection.ReadRangedValues(dn, "member", 1600, 500).size(), 0u);
}

TEST_F(LiveDc, KerberosLogonsRaiseLogonCountAndLastLogon) {
    auto service = Kerberos();
    // Looks in the service's last reading, so what it returns changes only after another
    // BeginRefresh.
    auto bob = [&] {
        for (const TUserEntry& u : service->UserEnum(0).Entries)
            if (u.Name == "bob")
                return u;
        return TUserEntry{};
    };
    const std::uint32_t before = bob().Facts.NumLogons;
    const auto start = static_cast<std::uint32_t>(std::time(nullptr));
    {
        // bob's logons go into a cache of their own; alice's ticket stays for the reads.
        const std::string cache = "FILE:" + dc_.Dir + "/bob.ccache";
        // setenv acts on the whole process. The old cache has to be back before the refresh below,
        // which would otherwise read as bob.
        const std::string saved = Env("KRB5CCNAME");
        setenv("KRB5CCNAME", cache.c_str(), 1);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(Kinit(dc_, "bob"));
        setenv("KRB5CCNAME", saved.c_str(), 1);
    }
    // Without a second reading, bob() would return the count from before the logons.
    service->BeginRefresh();
    const TUserEntry after = bob();
    // Samba counts each kinit more than once; what matters is that the rise shows
    // and that the row says what the DC stored.
    EXPECT_GE(after.Facts.NumLogons, before + 3);
    // Allows two seconds before the start and, in the next line, two seconds after the present
    // moment.
    EXPECT_GE(after.Facts.LastLogon + 2, start);
    EXPECT_LE(after.Facts.LastLogon, static_cast<std::uint32_t>(std::time(nullptr)) + 2);
    const auto db = LdbSearch(dc_, "(sAMAccountName=bob)", "sAMAccountName logonCount lastLogon");
    EXPECT_EQ(std::to_string(after.Facts.NumLogons), FirstOf(db.at("bob"), "logoncount"));
    // The user rows take the later of two attributes; here lastLogon alone will do, since bob has
    // just logged on and lastLogonTimestamp cannot be ahead of it.
    EXPECT_EQ(after.Facts.LastLogon, ToUnix(FirstOf(db.at("bob"), "lastlogon")));
}

TEST_F(LiveDc, PasswordLogonOverStartTlsAndLdapsWithTheDcsCa) {
    // A simple bind over StartTLS and ldaps, and a ticket got with the password, then a
    // sealed GSSAPI bind (GSSAPI under TLS is left out: Samba refused it here).
    const struct {
        bool Simple;
        std::optional<TLdapTransport> Transport;
    } cases[] = {{true, TLdapTransport::StartTls}, {true, TLdapTransport::Ldaps}, {false, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Simple ? "simple bind" : "Kerberos");
        TDomainOptions o = Options();
        o.Transport = c.Transport.value_or(TLdapTransport::Plain);
        o.TransportGiven = c.Transport.has_value();
        o.SimpleBind = c.Simple;
        TCredentials credentials = ReadCredentialsFile(dc_.Credentials);
        auto service = TLdapAccountService::Connect(o, &credentials);
        EXPECT_TRUE(credentials.Password.Empty()); // wiped once bound or the ticket had
        service->BeginRefresh();
        EXPECT_GT(service->UserEnum(0).Entries.size(), 1600u);
    }
}

TEST_F(LiveDc, ACertificateFromAnotherAuthorityIsRefused) {
    for (const std::string& ca :
         {std::string("/etc/ssl/certs/ca-certificates.crt"), std::string()}) {
        TDomainOptions o = Options();
        o.SimpleBind = true; // a password over TLS
        o.CaFile = ca;       // another authority's file, then the system's store
        TCredentials credentials = ReadCredentialsFile(dc_.Credentials);
        std::string text;
        EXPECT_EQ(FailureKind(o, &credentials, &text), TServiceErrorKind::Certificate) << text;
        EXPECT_THAT(text, HasSubstr("could not be verified"));
    }
}

TEST_F(LiveDc, AWrongPasswordIsNamedAndNotShown) {
    // Refused by the KDC, or by the DC's simple bind.
    for (const bool simple : {false, true}) {
        SCOPED_TRACE(simple ? "simple bind" : "Kerberos");
        TDomainOptions o = Options();
        o.SimpleBind = simple;
        const std::string wrong = "Wrong-Pass-4711";
        TCredentials credentials = ParseCredentials(
            "username = Administrator\npassword = " + wrong + "\ndomain = " + dc_.Domain + "\n");
        std::string text;
        EXPECT_EQ(FailureKind(o, &credentials, &text), TServiceErrorKind::WrongPassword) << text;
        EXPECT_THAT(text, HasSubstr("refused the user name or password"));
        EXPECT_THAT(text, Not(HasSubstr(wrong)));
    }
}

TEST_F(LiveDc, MissingAndExpiredTicketsAreNamed) {
    const std::string saved = Env("KRB5CCNAME");
    const std::string expired = "FILE:" + dc_.Dir + "/expired.ccache";
    // Names a file that does not exist, which has to count as having no ticket and lead the user
    // to kinit.
    setenv("KRB5CCNAME", ("FILE:" + dc_.Dir + "/no-such.ccache").c_str(), 1);
    std::string text;
    EXPECT_EQ(FailureKind(Options(), nullptr, &text), TServiceErrorKind::NoTicket) << text;
    EXPECT_THAT(text, HasSubstr("kinit"));

    // Set before kinit runs, so the short-lived ticket goes into a file of its own and alice's
    // normal cache stays as it is.
    setenv("KRB5CCNAME", expired.c_str(), 1);
    const bool got =
        RunQuiet({"kinit", "-l", "2s", "alice@" + dc_.Realm}, dc_.PasswordFile("alice")) == 0;
    // The ticket lives for 2 s, so after 3 s it has run out.
    if (got)
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    const TServiceErrorKind kind = FailureKind(Options(), nullptr, &text);
    // Put back before the ASSERT, which would return from the test and leave the expired cache to
    // later ones.
    setenv("KRB5CCNAME", saved.c_str(), 1);
    ASSERT_TRUE(got);
    EXPECT_EQ(kind, TServiceErrorKind::TicketExpired) << text;
}

TEST_F(LiveDc, ANameFullOfFilterCharactersMatchesOnlyItself) {
    TLdapServer server;
    server.Host = dc_.Host;
    TLdapConnection connection(server);
    connection.BindGssapi();
    // Returns how many entries match the name and, on request, the account name of the last one.
    auto count = [&](const std::string& cn, std::string* name = nullptr) {
        int n = 0;
        connection.PagedSearch("DC=quendry,DC=test", TLdapScope::Subtree,
                               "(cn=" + LdapFilterEscape(cn) + ")", {"sAMAccountName"}, 100,
                               [&](TLdapEntry&& e) {
                                   ++n;
                                   if (name)
                                       *name = e.First("sAMAccountName");
                               });
        return n;
    };
    std::string name;
    // The C++ literal stands for Star*(Q)\Back. In a filter its special characters are written as
    // \2a, \28, \29 and \5c, so they are compared as plain characters.
    EXPECT_EQ(count("Star*(Q)\\Back", &name), 1);
    EXPECT_EQ(name, "q(ue)ry");
    EXPECT_EQ(count("*"), 0); // a wildcard would match everything
    // As a wildcard this would find the entry from the first check; taken literally, no entry has
    // that name.
    EXPECT_EQ(count("Star*"), 0);

    // Before any reading, a lookup asks the directory by the escaped name.
    auto service = TLdapAccountService::Connect(Options(), nullptr);
    const TLookupResult lookup = service->LookupAccountName("", "q(ue)ry", TAccountKind::User);
    EXPECT_TRUE(lookup.Ok);
    EXPECT_EQ(lookup.NameUse, SidTypeUser);
    EXPECT_FALSE(service->LookupAccountName("", "*", TAccountKind::User).Ok);
}

TEST_F(LiveDc, ProgressIsReportedAndCancelKeepsTheLastReading) {
    auto service = Kerberos();
    std::vector<std::string> texts;
    service->SetProgress([&](const std::string& text) { texts.push_back(text); });
    // Kerberos() has already made one reading without a progress callback, so a second is needed
    // to collect the texts.
    service->BeginRefresh();
    // Looks for a count from 1,000 to 1,999, written with a comma, so progress has to be reported
    // during the reading and not just at its start.
    EXPECT_THAT(texts, Contains(HasSubstr("Reading users: 1,")));
    EXPECT_THAT(texts, Contains(HasSubstr("Reading groups: ")));

    const std::size_t users = service->UserEnum(0).Entries.size();
    // Cancels from inside the callback, so the request arrives while the refresh is running and is
    // sure to interrupt it.
    service->SetProgress([&](const std::string&) { service->Cancel(); });
    try {
        service->BeginRefresh();
        FAIL() << "not cancelled";
    } catch (const TServiceError& e) {
        EXPECT_EQ(e.Kind(), TServiceErrorKind::Cancelled);
    }
    // The service still answers with the earlier reading; a cancelled refresh must not leave an
    // empty or half-filled list.
    EXPECT_EQ(service->UserEnum(0).Entries.size(), users);
}

TEST_F(LiveDc, AStoppedDcIsNamed) {
    // Nothing serves LDAP on this loopback address: a DC that is down.
    TDomainOptions o = Options();
    o.Server = "127.0.0.9";
    // Together with the 5 s bound below, this checks that the connect timeout given here is kept.
    // alice's ticket is valid, so the error is about the server and not the logon.
    o.ConnectTimeout = std::chrono::milliseconds(2000);
    std::string text;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(FailureKind(o, nullptr, &text), TServiceErrorKind::NoDcAnswering) << text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

} // namespace
} // namespace quendry
