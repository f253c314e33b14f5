// Logon figures from every domain controller without a real one: the list of DCs read
// from hostile directory entries, the merge rule, the status line, and the parallel reads
// against scripted servers on 127.0.0.1 (ldap_responder.py) that answer, refuse the
// connection or stay silent.

#include "accounts/ServiceError.h"
#include "accounts/Sid.h"
#include "accounts/directory/DcLogonFigures.h"
#include "accounts/directory/DomainControllers.h"
#include "accounts/directory/LdapConnection.h"
#include "accounts/table/Findings.h"
#include "tests/domain/LdapResponder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>

namespace quendry {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Checks how logon figures of several domain controllers are put together, without a real one. The
// DomainControllers and LogonFigures tests pass hand-built entries and figures straight to
// DomainControllersFrom and TDcFigures. The EveryDc tests take the whole path over loopback
// sockets: a scripted first DC supplies the list, LogOnToPeers connects to the usable hosts in it,
// TPeerReads gathers their answers into a TDcFigures, and Apply merges those into one user's
// facts. The DN builders and SidOf serve both halves, so the scripted JSON and the expected values
// name the same objects.
const std::string kDomainDn = "DC=quendry,DC=test";
const std::string kSites = "CN=Servers,CN=Default-First-Site-Name,CN=Sites,"
                           "CN=Configuration,DC=quendry,DC=test";

std::string ServerDn(const std::string& name) {
    return "CN=" + name + "," + kSites;
}
// The settings object sits directly below its server object, so its DN without the first part is
// the server's DN. That is the only link between the two lists handed to DomainControllersFrom:
// the settings tell which domains a DC holds, the server entry tells its host name.
std::string SettingsDn(const std::string& name) {
    return "CN=NTDS Settings," + ServerDn(name);
}
// With the defaults this is a DC holding the test domain in full. An empty `attribute` gives an
// entry without any naming context, a case apart from one that names another domain.
TLdapEntry Settings(const std::string& name, const std::string& attribute = "msDS-hasDomainNCs",
                    const std::string& nc = kDomainDn) {
    TLdapEntry e{SettingsDn(name), {}};
    if (!attribute.empty())
        e.Attributes.push_back({attribute, {nc}});
    return e;
}
TLdapEntry Server(const std::string& name, const std::string& host) {
    return {ServerDn(name), {{"dNSHostName", {host}}}};
}

TEST(DomainControllers, ListsEachOtherDcOnceAndLeavesOutTheOneAsked) {
    // QDC1 is the DC asked and must not come back among the others. RODC holds the domain only by
    // its full replica attribute, and OLD says nothing of the domains it holds; both still count
    // as DCs of this domain.
    const std::vector<TLdapEntry> settings = {Settings("QDC1"), Settings("QDC2"), Settings("QDC2B"),
                                              Settings("RODC", "msDS-hasFullReplicaNCs"),
                                              Settings("OLD", "")};
    const std::vector<TLdapEntry> servers = {
        Server("QDC1", "QDC1.quendry.test"), Server("QDC2", "qdc2.quendry.test"),
        // The same host again, named in other case and with the root's dot.
        Server("QDC2B", "QDC2.Quendry.Test."), Server("RODC", "rodc.quendry.test."),
        Server("OLD", "old.quendry.test"),
        // A server object without NTDS Settings is no DC (demoted, or never one).
        Server("MEMBER", "member.quendry.test")};
    const TDomainControllers dcs =
        DomainControllersFrom(settings, servers, kDomainDn, SettingsDn("QDC1"));
    // Self keeps the spelling of the directory, while the names in Others come out in lower case
    // and without the final dot. That is how "QDC2.Quendry.Test." falls together with
    // "qdc2.quendry.test" and is listed once.
    EXPECT_EQ(dcs.Self, "QDC1.quendry.test");
    EXPECT_THAT(dcs.Others,
                ElementsAre("qdc2.quendry.test", "rodc.quendry.test", "old.quendry.test"));
    // Neither the repeated host nor MEMBER is a problem to report: both are dropped without a
    // trace in Unusable or NotAsked. If they were counted, the status line would speak of DCs that
    // do not exist.
    EXPECT_TRUE(dcs.Unusable.empty());
    EXPECT_EQ(dcs.NotAsked, 0u);
}

// A stale server object with the answering DC's host name, listed before its own entry,
// does not put that DC among the others.
TEST(DomainControllers, AStaleObjectWithTheAnsweringDcsNameDoesNotMakeItAnOther) {
    const std::vector<TLdapEntry> settings = {Settings("STALE"), Settings("QDC2"),
                                              Settings("QDC1")};
    const std::vector<TLdapEntry> servers = {Server("STALE", "qdc1.quendry.test"),
                                             Server("QDC2", "qdc2.quendry.test"),
                                             Server("QDC1", "QDC1.quendry.test")};
    const TDomainControllers dcs =
        DomainControllersFrom(settings, servers, kDomainDn, SettingsDn("QDC1"));
    EXPECT_EQ(dcs.Self, "QDC1.quendry.test");
    EXPECT_THAT(dcs.Others, ElementsAre("qdc2.quendry.test"));
    EXPECT_TRUE(dcs.Unusable.empty());
}

TEST(DomainControllers, OtherDomainsOfTheForestAreLeftOut) {
    // Each entry carries a different attribute or value, so the choice must rest on both: CHILD
    // has the right attribute with the wrong domain, GC the right domain in an attribute that does
    // not count.
    const std::vector<TLdapEntry> settings = {
        Settings("QDC1"), Settings("CHILD", "msDS-hasDomainNCs", "DC=child,DC=quendry,DC=test"),
        // A global catalog of another domain holds a partial copy only.
        Settings("GC", "hasPartialReplicaNCs", kDomainDn),
        // Distinguished names compare without case.
        Settings("QDC3", "hasMasterNCs", "dc=QUENDRY,dc=test")};
    const std::vector<TLdapEntry> servers = {
        Server("QDC1", "qdc1.quendry.test"), Server("CHILD", "c1.child.quendry.test"),
        Server("GC", "gc.other.test"), Server("QDC3", "qdc3.quendry.test")};
    const TDomainControllers dcs =
        DomainControllersFrom(settings, servers, kDomainDn, SettingsDn("QDC1"));
    // Only QDC3 is left: its older attribute hasMasterNCs counts as a full copy, and its DN
    // matches kDomainDn although the case differs.
    EXPECT_THAT(dcs.Others, ElementsAre("qdc3.quendry.test"));
}

TEST(DomainControllers, HostNamesNoConnectionCanBeMadeToAreRefused) {
    // Two entries depend on how they are written. The explicit length 14 keeps the zero byte and
    // what follows it, as a plain literal would end at "qdc2". The name with the non-ASCII letter
    // is split in two literals because the hex escape would otherwise swallow the "dc" after it as
    // further digits. The label of 64 letters is one longer than DNS allows.
    const std::string bad[] = {"",
                               "qdc 2.quendry.test",
                               "qdc2.quendry.test:389",
                               "ldap://qdc2.quendry.test",
                               "-qdc2.quendry.test",
                               "qdc2-.quendry.test",
                               "qdc2..quendry.test",
                               ".",
                               "qdc2.quendry.test\r\nFORGED",
                               std::string("qdc2\0evil.test", 14),
                               "q\xc3\xa7"
                               "dc.quendry.test",
                               "qdc2.quendry.test/x",
                               std::string(64, 'a') + ".test",
                               std::string(120, 'a') + "." + std::string(120, 'b') + "." +
                                   std::string(20, 'c')};
    for (const std::string& host : bad) {
        // A good QDC1 stands beside the bad entry in each round, so an empty Others means that the
        // bad name was refused and not that the list as a whole failed.
        const TDomainControllers dcs =
            DomainControllersFrom({Settings("QDC1"), Settings("BAD")},
                                  {Server("QDC1", "qdc1.quendry.test"), Server("BAD", host)},
                                  kDomainDn, SettingsDn("QDC1"));
        EXPECT_TRUE(dcs.Others.empty()) << host;
        // The report names the server object's DN and leaves the host text out. So the line break
        // in the "FORGED" entry, for one, cannot reach the status line, which is built from these
        // texts.
        EXPECT_THAT(dcs.Unusable, ElementsAre(ServerDn("BAD") + ": no valid host name")) << host;
    }
    // Settings whose server object is missing, or names no host.
    const TDomainControllers missing = DomainControllersFrom(
        {Settings("QDC1"), Settings("GONE"), Settings("BARE")},
        {Server("QDC1", "qdc1.quendry.test"), TLdapEntry{ServerDn("BARE"), {}}}, kDomainDn,
        SettingsDn("QDC1"));
    EXPECT_TRUE(missing.Others.empty());
    // GONE has settings but no server entry, BARE a server entry without dNSHostName. Both hold
    // the domain and so may hold logons; they must be reported, as dropping them would make the
    // figures look complete.
    EXPECT_EQ(missing.Unusable.size(), 2u);
}

TEST(DomainControllers, TheNumberAskedIsBounded) {
    std::vector<TLdapEntry> settings{Settings("QDC1")};
    std::vector<TLdapEntry> servers{Server("QDC1", "qdc1.quendry.test")};
    // With QDC1 this makes 151 DCs, each with a host name of its own so that none is dropped as a
    // duplicate.
    for (int i = 0; i < 150; ++i) {
        const std::string name = "DC" + std::to_string(i);
        settings.push_back(Settings(name));
        servers.push_back(Server(name, "dc" + std::to_string(i) + ".quendry.test"));
    }
    const TDomainControllers dcs =
        DomainControllersFrom(settings, servers, kDomainDn, SettingsDn("QDC1"));
    // The one asked and the others together.
    EXPECT_EQ(dcs.Others.size() + 1, kMaxDomainControllers);
    // Others and NotAsked must add up to the 150 DCs besides the first. With the bound of 100 that
    // the status text states, 99 others are asked and 150 + 1 - 100 = 51 are only counted.
    EXPECT_EQ(dcs.NotAsked, 150 + 1 - kMaxDomainControllers);
    // The list is cut at its end and keeps the order of the settings entries, so the first one
    // added is still in front.
    EXPECT_EQ(dcs.Others.front(), "dc0.quendry.test");

    // Names no connection can be made to are named up to the same bound, then counted.
    std::vector<TLdapEntry> badServers{Server("QDC1", "qdc1.quendry.test")};
    // The settings from above are used again; only the host names change, and "bad name" is
    // refused for its space.
    for (int i = 0; i < 150; ++i)
        badServers.push_back(Server("DC" + std::to_string(i), "bad name"));
    const TDomainControllers bad =
        DomainControllersFrom(settings, badServers, kDomainDn, SettingsDn("QDC1"));
    EXPECT_TRUE(bad.Others.empty());
    EXPECT_EQ(bad.Unusable.size(), kMaxDomainControllers);
    // Unlike above, the DC asked takes no place here, as it is not unusable. Unusable alone fills
    // the bound: with 100, that leaves 150 - 100 = 50 to be counted.
    EXPECT_EQ(bad.NotAsked, 150 - kMaxDomainControllers);
}

// Gives the binary form of S-1-5-21-1-2-3-rid, held in a string that may contain zero bytes.
// TDcFigures uses these bytes as the key of a user, and the scripted DCs send the same bytes as
// objectSid, so figures meet by SID and not by name.
std::string SidOf(std::uint32_t rid) {
    const TSid sid = TSid::Make(5, {21, 1, 2, 3, rid});
    return std::string(sid.Bytes().begin(), sid.Bytes().end());
}

TListedSids Listed(const std::vector<std::uint32_t>& rids) {
    TListedSids listed;
    for (const std::uint32_t rid : rids)
        listed.Add(SidOf(rid));
    return listed;
}

// Sets the two figures only. The Known flags keep the defaults of TUserFacts, and it is left to
// Apply to settle them.
TUserFacts Facts(std::int64_t lastLogon, std::uint32_t numLogons) {
    TUserFacts facts;
    facts.LastLogon = lastLogon;
    facts.NumLogons = numLogons;
    return facts;
}

TEST(LogonFigures, NewestTimeAndSumOfCountsOverTheDcsThatAnswered) {
    struct TDc {
        std::string Host;
        std::optional<TDcUserFigures> User; // what it knows of the user; nothing: none
        bool Answered = true;
    };
    const struct {
        const char* Name;
        TUserFacts Listing; // the first DC's figures, lastLogonTimestamp included
        std::vector<TDc> Others;
        std::int64_t LastLogon;
        std::uint32_t NumLogons;
        bool Known;
    } cases[] = {
        {"on both", Facts(100, 2), {{"dc2", TDcUserFigures{200, 1}}}, 200, 3, true},
        {"on the other only", {}, {{"dc2", TDcUserFigures{300, 4}}}, 300, 4, true},
        {"on the first only", Facts(300, 4), {{"dc2", std::nullopt}}, 300, 4, true},
        {"lastLogonTimestamp newer than every lastLogon",
         Facts(500, 1),
         {{"dc2", TDcUserFigures{200, 1}}, {"dc3", TDcUserFigures{400, 2}}},
         500,
         4,
         true},
        {"three DCs",
         Facts(10, 1),
         {{"dc2", TDcUserFigures{30, 5}}, {"dc3", TDcUserFigures{20, 7}}},
         30,
         13,
         true},
        {"never anywhere, every DC answered", {}, {{"dc2", std::nullopt}}, 0, 0, true},
        {"no logon on any DC that answered, one missing",
         {},
         {{"dc2", std::nullopt}, {"dc3", std::nullopt, false}},
         0,
         0,
         false},
        {"a logon known, one DC missing: a lower bound",
         Facts(100, 1),
         {{"dc3", std::nullopt, false}},
         100,
         1,
         true},
        // Either figure alone is a logon known.
        {"a time and no count, one DC missing",
         Facts(100, 0),
         {{"dc3", std::nullopt, false}},
         100,
         0,
         true},
        {"a count and no time, one DC missing",
         Facts(0, 2),
         {{"dc3", std::nullopt, false}},
         0,
         2,
         true},
        {"counts that would overflow stay at the top",
         Facts(1, UINT32_MAX - 1),
         {{"dc2", TDcUserFigures{1, 5}}},
         1,
         UINT32_MAX,
         true},
    };
    for (const auto& c : cases) {
        TDcFigures figures("dc1");
        for (const TDc& dc : c.Others) {
            if (!dc.Answered) {
                figures.AddFailure(dc.Host, "connection refused");
                continue;
            }
            TDcFigureMap map;
            if (dc.User)
                map[SidOf(1001)] = *dc.User;
            map[SidOf(1002)] = {999, 9}; // someone else's figures stay theirs
            figures.AddAnswer(dc.Host, map);
        }
        TUserFacts facts = c.Listing;
        figures.Apply(SidOf(1001), facts);
        EXPECT_EQ(facts.LastLogonKnown, c.Known) << c.Name;
        EXPECT_EQ(facts.NumLogonsKnown, c.Known) << c.Name;
        if (c.Known) {
            EXPECT_EQ(facts.LastLogon, c.LastLogon) << c.Name;
            EXPECT_EQ(facts.NumLogons, c.NumLogons) << c.Name;
        }
    }
}

// Failed Logons over the DCs: each counts the bad passwords it saw, so the count is the
// highest and the time the newest of those that answered.
TEST(LogonFigures, HighestBadPasswordCountAndNewestFailureOverTheDcsThatAnswered) {
    const auto bad = [](std::uint32_t count, std::uint32_t time) {
        TDcUserFigures f;
        f.BadPasswordCount = count;
        f.BadPasswordTime = time;
        f.BadPasswordKnown = true;
        return f;
    };
    const auto listing = [](std::optional<std::uint32_t> count, std::int64_t time) {
        TUserFacts facts;
        if (count)
            facts.Security.SetFailedLogons(*count, time);
        return facts;
    };
    TDcUserFigures timeOnly;
    timeOnly.BadPasswordTime = 900;
    const struct {
        const char* Name;
        TUserFacts Listing;
        std::vector<TDcUserFigures> Others;
        std::optional<std::uint32_t> Count; // none: unknown
        std::int64_t Time;
    } cases[] = {
        {"the listing's is highest", listing(4, 100), {bad(1, 200)}, 4, 200},
        {"another DC's is highest", listing(1, 300), {bad(6, 200), bad(2, 250)}, 6, 300},
        {"only another DC gives one", listing({}, 0), {bad(3, 50)}, 3, 50},
        {"none gives one", listing({}, 0), {TDcUserFigures{10, 1}}, std::nullopt, 0},
        // A time without a count says nothing of the count.
        {"a time without a count", listing(2, 100), {timeOnly}, 2, 900},
        {"counts never add up", listing(UINT32_MAX, 1), {bad(UINT32_MAX, 2)}, UINT32_MAX, 2},
    };
    for (const auto& c : cases) {
        TDcFigures figures("dc1");
        for (std::size_t i = 0; i < c.Others.size(); ++i)
            figures.AddAnswer("dc" + std::to_string(i + 2), {{SidOf(1001), c.Others[i]}});
        TUserFacts facts = c.Listing;
        figures.Apply(SidOf(1001), facts);
        ASSERT_EQ(facts.Security.Has(TSecurityFacts::KnownFailedLogons), c.Count.has_value())
            << c.Name;
        if (c.Count) {
            EXPECT_EQ(facts.Security.FailedLogons, *c.Count) << c.Name;
            EXPECT_EQ(facts.Security.LastFailedLogon, c.Time) << c.Name;
        }
    }
}

TEST(LogonFigures, OneDcsViewLeavesTheListingsFiguresAsTheyAre) {
    // Built without a host name, this stands for the view of a single DC. Apply does nothing and
    // both texts are empty, so a caller can use it like any other result.
    const TDcFigures one;
    TUserFacts facts;
    one.Apply(SidOf(1001), facts);
    EXPECT_TRUE(facts.LastLogonKnown);
    EXPECT_EQ(facts.LastLogon, 0);
    EXPECT_EQ(one.Status(), "");
    EXPECT_EQ(one.Warning(), "");
}

TEST(LogonFigures, StatusLineNamesTheDcsThatDidNotAnswer) {
    TDcFigures alone("qdc1.example.com");
    // The first DC counts as having answered from the start, since its figures come with the
    // listing. A total of one takes the singular.
    EXPECT_EQ(alone.Status(), "Logon figures: 1 of 1 domain controller");

    TDcFigures all("qdc1.example.com");
    // An empty map is still an answer: a DC that knows no logons is complete, not missing.
    all.AddAnswer("qdc2.example.com", {});
    EXPECT_EQ(all.Status(), "Logon figures: 2 of 2 domain controllers");
    EXPECT_EQ(all.Warning(), "");

    TDcFigures missing("qdc1.example.com");
    missing.AddAnswer("qdc2.example.com", {});
    missing.AddFailure("qdc3.example.com", "connection refused");
    // The total is the first DC, those that answered and those that failed: 1 + 1 + 1 = 3, of
    // which 2 answered. The note on lower bounds follows from the missing one.
    EXPECT_EQ(missing.Status(), "Logon figures: 2 of 3 domain controllers; qdc3.example.com: "
                                "connection refused; logon counts are lower bounds");
    // The warning is the same text as the status when a DC is missing, and empty when all
    // answered, so it can be shown whenever it is not empty.
    EXPECT_EQ(missing.Warning(), missing.Status());

    TDcFigures many("qdc1.example.com");
    many.SetNotAsked(7);
    // DCs beyond the bound count in the total, 1 + 7 = 8, and make the counts lower bounds just as
    // a failed DC does.
    EXPECT_EQ(many.Status(), "Logon figures: 1 of 8 domain controllers; 7 not asked (at most 100 "
                             "are); logon counts are lower bounds");
}

// What a finding that rests on the logon figures quotes when they are not every DC's, and
// what the rules then make of a user last seen 212 days ago: a finding, not certain.
TEST(LogonFigures, AFindingOnFiguresFromSomeDcsSaysSoAndIsNotCertain) {
    TDcFigures all("qdc1.example.com");
    all.AddAnswer("qdc2.example.com", {});
    EXPECT_EQ(all.Incomplete(), "");
    TDcFigures missing("qdc1.example.com");
    missing.AddAnswer("qdc2.example.com", {});
    missing.AddFailure("qdc3.example.com", "connection refused");
    EXPECT_EQ(missing.Incomplete(), "on 2 of 3 DCs");
    EXPECT_EQ(TDcFigures().Incomplete(), "on the one DC asked");

    constexpr std::int64_t now = 1'800'000'000;
    TUserFacts facts;
    facts.LastLogon = now - 212 * 86400;
    facts.Audit.Known = TAccountAudit::KnownStatus;
    facts.Security.Created = now - 400 * 86400;
    facts.Security.Known = TSecurityFacts::KnownCreated;
    TFindingContext context;
    context.Source = FindingDirectory;
    context.Now = now;
    for (const TDcFigures* figures : {&all, &missing}) {
        context.LogonsAnswered = figures->Incomplete();
        context.LogonsComplete = context.LogonsAnswered.empty();
        const std::vector<TFinding> found = UserFindings("erin", facts, context);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].Rule, TFindingRuleId::Inactive);
        EXPECT_EQ(found[0].Certain, figures == &all);
        EXPECT_EQ(found[0].Detail,
                  figures == &all ? "Inactive 212 days" : "No logon for 212 days on 2 of 3 DCs");
    }
}

TEST(LogonFigures, FailureTextsBecomeShortReasons) {
    // The reason is set into the middle of the status line, so the leading part with the host, the
    // capital and the final full stop go. The colon before 389 must not be taken for the one that
    // ends the leading part.
    EXPECT_EQ(DcFailureReason("No domain controller answered at qdc3.example.com:389: "
                              "Connection refused."),
              "connection refused");
    EXPECT_EQ(DcFailureReason("The server did not answer within 10 s."),
              "the server did not answer within 10 s");
    // A capital that belongs to an abbreviation stays: "kDC unreachable" would be wrong.
    EXPECT_EQ(DcFailureReason("KDC unreachable"), "KDC unreachable");
    // The status line puts the reason after "host: ", so an empty text needs a word of its own.
    EXPECT_EQ(DcFailureReason(""), "no answer");
}

// --- against scripted servers ---

std::string Hex(const std::string& bytes) {
    // A SID contains bytes that JSON text cannot carry as they are, so it travels as digits behind
    // a prefix: the bytes 01 05 become "hex:0105".
    static const char* digits = "0123456789abcdef";
    std::string out = "hex:";
    // The byte must be unsigned: with a signed char, a value of 0x80 or more would be negative and
    // index outside `digits`.
    for (const unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A FILETIME text for seconds since 1970.
std::string FileTime(std::int64_t unix) {
    // FILETIME counts steps of 100 ns from 1601, which is 11644473600 s before 1970. So 0 becomes
    // 116444736000000000.
    return std::to_string((unix + 11644473600LL) * 10000000LL);
}

// Builds one search with an entry for each (RID, Unix time, count). The "asks" value is the
// attribute that sets this search apart from the others a responder can be given.
std::string UsersJson(const std::vector<std::tuple<std::uint32_t, std::int64_t, int>>& users) {
    std::string json = R"({"asks": "logonCount", "entries": [)";
    for (std::size_t i = 0; i < users.size(); ++i) {
        const auto& [rid, time, count] = users[i];
        // The comma goes before each entry but the first, as JSON allows none after the last.
        json += std::string(i ? "," : "") + R"({"dn": "CN=u)" + std::to_string(rid) +
                R"(,CN=Users,DC=quendry,DC=test", "attributes": {"objectSid": [")" +
                Hex(SidOf(rid)) + R"("], "lastLogon": [")" + FileTime(time) +
                R"("], "logonCount": [")" + std::to_string(count) + R"("]}})";
    }
    return json + "]}";
}

// The first DC: lists itself and dc2, dc3 (and a hostile name); knows no figures itself here.
std::string FirstDcJson(const std::string& serviceName = SettingsDn("QDC1")) {
    return R"({"root": {"defaultNamingContext": ["DC=quendry,DC=test"],
                "configurationNamingContext": ["CN=Configuration,DC=quendry,DC=test"],
                "dsServiceName": [")" +
           serviceName + R"("]},
      "searches": [
        {"asks": "msDS-hasDomainNCs", "entries": [
          {"dn": ")" +
           SettingsDn("QDC1") + R"(", "attributes": {"msDS-hasDomainNCs": ["DC=quendry,DC=test"]}},
          {"dn": ")" +
           SettingsDn("QDC2") + R"(", "attributes": {"msDS-hasDomainNCs": ["DC=quendry,DC=test"]}},
          {"dn": ")" +
           SettingsDn("QDC3") + R"(", "attributes": {"msDS-hasDomainNCs": ["DC=quendry,DC=test"]}},
          {"dn": ")" +
           SettingsDn("EVIL") +
           R"(", "attributes": {"msDS-hasDomainNCs": ["DC=quendry,DC=test"]}}]},
        {"asks": "dNSHostName", "entries": [
          {"dn": ")" +
           ServerDn("QDC1") + R"(", "attributes": {"dNSHostName": ["QDC1.quendry.test"]}},
          {"dn": ")" +
           ServerDn("QDC2") + R"(", "attributes": {"dNSHostName": ["qdc2.quendry.test"]}},
          {"dn": ")" +
           ServerDn("QDC3") + R"(", "attributes": {"dNSHostName": ["qdc3.quendry.test"]}},
          {"dn": ")" +
           ServerDn("EVIL") + R"(", "attributes": {"dNSHostName": ["evil.test:1/x"]}}]}]})";
}

// The operation timeout is a parameter because it is what ends a read from a silent server, and
// one test needs it short.
TLdapServer Loopback(std::uint16_t port, milliseconds operation = milliseconds(5000)) {
    TLdapServer s;
    s.Host = "127.0.0.1";
    s.Port = port;
    s.Transport = TLdapTransport::Plain;
    s.ConnectTimeout = milliseconds(2000);
    s.OperationTimeout = operation;
    return s;
}

// A loopback port where nothing listens: bound, then closed.
std::uint16_t ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in `a` is still zero, which lets the system choose a free one. getsockname then
    // tells which it was, and it comes back in network byte order.
    socklen_t size = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    close(fd);
    return ntohs(a.sin_port);
}

// Connects as the service does, here without a bind: host names map to loopback ports.
TPeerLogonFn LoopbackLogon(std::map<std::string, TLdapServer> hosts) {
    // The function owns its map, so it can outlive the call that made it, and it only reads from
    // it. The cancel flag is not used here.
    return [hosts = std::move(hosts)](const std::string& host, const std::atomic<bool>*) {
        const auto it = hosts.find(host);
        // A host that no test mapped is an error of its own, so a name that should have been
        // refused would show up in the messages.
        if (it == hosts.end())
            throw TServiceError(TServiceErrorKind::Other, "unexpected host " + host);
        const TLdapServer& server = it->second;
        const int fd = ConnectToDc(server.Host, server.Port, server.ConnectTimeout, {});
        return std::make_unique<TLdapConnection>(server, fd);
    };
}

TEST(EveryDc, FiguresFromTheDcsThatAnswerAndTheReasonOfTheOneThatDoesNot) {
    TScriptedDc first(FirstDcJson());
    TScriptedDc second(R"({"root": {}, "searches": [)" +
                       UsersJson({{1001, 1700000000, 3}, {1002, 1600000000, 1}}) + "]}");
    TLdapConnection connection(Loopback(first.Port()));
    std::vector<std::string> said;
    std::atomic<bool> cancel{false};
    TDcPeers peers = LogOnToPeers(connection, "qdc1.quendry.test",
                                  LoopbackLogon({{"qdc2.quendry.test", Loopback(second.Port())},
                                                 {"qdc3.quendry.test", Loopback(ClosedPort())}}),
                                  TWaitBounds{&cancel, Clock::now() + std::chrono::seconds(30)},
                                  [&](const std::string& text) { said.push_back(text); });
    EXPECT_EQ(peers.Self, "QDC1.quendry.test");
    ASSERT_EQ(peers.Peers.size(), 2u);
    EXPECT_EQ(peers.DomainDn, kDomainDn);
    EXPECT_THAT(
        said, ::testing::UnorderedElementsAre("Logged on to qdc2.quendry.test",
                                              "No logon at qdc3.quendry.test: connection refused"));

    std::vector<std::string> progress;
    TDcFigures figures = TPeerReads(peers, &cancel)
                             .Finish([&](const std::string& t) { progress.push_back(t); },
                                     Listed({1001, 1002, 1003}));
    EXPECT_EQ(figures.Status(),
              "Logon figures: 2 of 4 domain controllers; qdc3.quendry.test: connection refused; " +
                  ServerDn("EVIL") + ": no valid host name; logon counts are lower bounds");
    ASSERT_FALSE(progress.empty());
    EXPECT_THAT(progress.back(), HasSubstr("QDC1.quendry.test, qdc2.quendry.test"));

    TUserFacts known = Facts(1650000000, 2);
    figures.Apply(SidOf(1001), known);
    EXPECT_EQ(known.LastLogon, 1700000000);
    EXPECT_EQ(known.NumLogons, 5u);
    TUserFacts unknown;
    figures.Apply(SidOf(1003), unknown);
    EXPECT_FALSE(unknown.LastLogonKnown);
}

TEST(EveryDc, ASilentDcEndsByTheOperationTimeoutAndACancelEndsEveryRead) {
    TResponder silent("silent");
    TScriptedDc first(FirstDcJson());
    for (const bool cancelled : {false, true}) {
        TLdapConnection connection(Loopback(first.Port()));
        std::atomic<bool> cancel{false};
        // Both others stay silent; the timeout is short unless the cancel is what ends them.
        const milliseconds operation = cancelled ? milliseconds(20000) : milliseconds(1500);
        TDcPeers peers =
            LogOnToPeers(connection, "qdc1.quendry.test",
                         LoopbackLogon({{"qdc2.quendry.test", Loopback(silent.Port(), operation)},
                                        {"qdc3.quendry.test", Loopback(silent.Port(), operation)}}),
                         TWaitBounds{&cancel, Clock::now() + std::chrono::seconds(30)}, {});
        ASSERT_EQ(peers.Peers.size(), 2u);
        const auto start = Clock::now();
        std::thread canceller;
        if (cancelled)
            canceller = std::thread([&] {
                std::this_thread::sleep_for(milliseconds(300));
                cancel.store(true);
            });
        std::optional<TServiceErrorKind> thrown;
        std::string status;
        try {
            status = TPeerReads(peers, &cancel).Finish({}, Listed({1001})).Status();
        } catch (const TServiceError& e) {
            thrown = e.Kind();
        }
        if (canceller.joinable())
            canceller.join();
        const auto took = Clock::now() - start;
        if (cancelled) {
            EXPECT_EQ(thrown, TServiceErrorKind::Cancelled);
            EXPECT_LT(took, std::chrono::seconds(3));
        } else {
            EXPECT_FALSE(thrown);
            EXPECT_THAT(status, HasSubstr("Logon figures: 1 of 4 domain controllers; "
                                          "qdc2.quendry.test: "));
            // Both read at once: not one timeout after the other.
            EXPECT_LT(took, std::chrono::milliseconds(2900));
        }
    }
}

// Without dsServiceName the listing DC is known by the name it was reached at, and is
// not asked again.
TEST(EveryDc, TheListingDcIsNeverAskedAgain) {
    TScriptedDc first(FirstDcJson(""));
    TScriptedDc second(R"({"root": {}, "searches": [)" + UsersJson({{1001, 1700000000, 3}}) + "]}");
    TLdapConnection connection(Loopback(first.Port()));
    std::atomic<bool> cancel{false};
    std::vector<std::string> asked;
    std::mutex mutex;
    const TPeerLogonFn logon = LoopbackLogon({{"qdc2.quendry.test", Loopback(second.Port())},
                                              {"qdc3.quendry.test", Loopback(ClosedPort())}});
    TDcPeers peers =
        LogOnToPeers(connection, "qdc1.quendry.test",
                     [&](const std::string& host, const std::atomic<bool>* c) {
                         {
                             const std::lock_guard lock(mutex);
                             asked.push_back(host);
                         }
                         return logon(host, c);
                     },
                     TWaitBounds{&cancel, Clock::now() + std::chrono::seconds(30)}, {});
    EXPECT_THAT(asked, ::testing::UnorderedElementsAre("qdc2.quendry.test", "qdc3.quendry.test"));
    TDcFigures figures = TPeerReads(peers, &cancel).Finish({}, Listed({1001}));
    EXPECT_THAT(figures.Status(), HasSubstr("Logon figures: 2 of 4 domain controllers"));
    TUserFacts facts = Facts(1600000000, 2);
    figures.Apply(SidOf(1001), facts);
    EXPECT_EQ(facts.NumLogons, 5u);
}

// Another DC's entries: either figure alone counts, users the listing does not have are
// not kept, and a DC still reading when the budget ends is named as not answering.
TEST(EveryDc, OnlyTheListingsUsersAreKeptAndASlowDcEndsByTheBudget) {
    const std::string entries =
        R"({"asks": "logonCount", "entries": [
          {"dn": "CN=t,DC=quendry,DC=test", "attributes": {"objectSid": [")" +
        Hex(SidOf(1001)) + R"("], "lastLogon": [")" + FileTime(1700000000) + R"("]}},
          {"dn": "CN=c,DC=quendry,DC=test", "attributes": {"objectSid": [")" +
        Hex(SidOf(1002)) + R"("], "logonCount": ["4"]}},
          {"dn": "CN=x,DC=quendry,DC=test", "attributes": {"objectSid": [")" +
        Hex(SidOf(5000)) + R"("], "lastLogon": [")" + FileTime(1800000000) +
        R"("], "logonCount": ["9"]}}]})";
    TScriptedDc first(FirstDcJson());
    TScriptedDc second(R"({"root": {}, "searches": [)" + entries + "]}");
    TResponder held("trickle");
    TLdapConnection connection(Loopback(first.Port()));
    std::atomic<bool> cancel{false};
    TDcPeers peers = LogOnToPeers(
        connection, "qdc1.quendry.test",
        LoopbackLogon({{"qdc2.quendry.test", Loopback(second.Port())},
                       // Never silent for long, never done: only the budget ends it.
                       {"qdc3.quendry.test", Loopback(held.Port(), milliseconds(20000))}}),
        TWaitBounds{&cancel, Clock::now() + std::chrono::seconds(30)}, {});
    ASSERT_EQ(peers.Peers.size(), 2u);
    const auto start = Clock::now();
    const TDcFigures figures =
        TPeerReads(peers, &cancel).Finish({}, Listed({1001, 1002}), milliseconds(1000));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(figures.Status(),
              "Logon figures: 2 of 4 domain controllers; qdc3.quendry.test: did not answer "
              "within 1 s of the listing; " +
                  ServerDn("EVIL") + ": no valid host name; logon counts are lower bounds");
    TUserFacts timeOnly;
    figures.Apply(SidOf(1001), timeOnly);
    EXPECT_EQ(timeOnly.LastLogon, 1700000000);
    EXPECT_TRUE(timeOnly.LastLogonKnown);
    TUserFacts countOnly;
    figures.Apply(SidOf(1002), countOnly);
    EXPECT_EQ(countOnly.NumLogons, 4u);
    EXPECT_TRUE(countOnly.NumLogonsKnown);
    TUserFacts notListed;
    figures.Apply(SidOf(5000), notListed);
    EXPECT_EQ(notListed.NumLogons, 0u);
    EXPECT_EQ(notListed.LastLogon, 0);
}

// Two DCs that count different bad passwords and one that does not answer: Failed Logons
// is the highest count over the two, a value that is no count is none, and the finding
// says it is a lower bound; below the threshold the rule cannot say no.
TEST(EveryDc, FailedLogonsAreTheHighestOfTheDcsThatAnsweredAndALowerBound) {
    const auto user = [](std::uint32_t rid, const std::string& badPwdCount, std::int64_t badTime) {
        return R"({"dn": "CN=u)" + std::to_string(rid) +
               R"(,DC=quendry,DC=test", "attributes": {"objectSid": [")" + Hex(SidOf(rid)) +
               R"("], "logonCount": ["0"], "badPwdCount": [")" + badPwdCount +
               R"("], "badPasswordTime": [")" + FileTime(badTime) + R"("]}})";
    };
    TScriptedDc first(FirstDcJson());
    TScriptedDc second(R"({"root": {}, "searches": [{"asks": "badPwdCount", "entries": [)" +
                       user(1001, "6", 1700000000) + "," + user(1002, "2", 1600000000) + "," +
                       user(1003, "-4", 1500000000) + "," + user(1004, "lots", 1500000000) +
                       "]}]}");
    TLdapConnection connection(Loopback(first.Port()));
    std::atomic<bool> cancel{false};
    TDcPeers peers =
        LogOnToPeers(connection, "qdc1.quendry.test",
                     LoopbackLogon({{"qdc2.quendry.test", Loopback(second.Port())},
                                    {"qdc3.quendry.test", Loopback(ClosedPort())}}),
                     TWaitBounds{&cancel, Clock::now() + std::chrono::seconds(30)}, {});
    const TDcFigures figures =
        TPeerReads(peers, &cancel).Finish({}, Listed({1001, 1002, 1003, 1004}));
    EXPECT_EQ(figures.Incomplete(), "on 2 of 4 DCs");

    // What the listing DC itself counted.
    const auto listed = [&](std::uint32_t rid, std::uint32_t count, std::int64_t time) {
        TUserFacts facts = Facts(1650000000, 1);
        facts.Audit.Known = TAccountAudit::KnownStatus;
        facts.Security.Created = 1600000000;
        facts.Security.Known = TSecurityFacts::KnownCreated;
        facts.Security.SetFailedLogons(count, time);
        figures.Apply(SidOf(rid), facts);
        return facts;
    };
    const TUserFacts more = listed(1001, 1, 1690000000);
    EXPECT_EQ(more.Security.FailedLogons, 6u);
    EXPECT_EQ(more.Security.LastFailedLogon, 1700000000);
    const TUserFacts fewer = listed(1002, 3, 1550000000);
    EXPECT_EQ(fewer.Security.FailedLogons, 3u);
    EXPECT_EQ(fewer.Security.LastFailedLogon, 1600000000);
    for (const std::uint32_t rid : {1003u, 1004u}) {
        const TUserFacts hostile = listed(rid, 2, 1400000000);
        EXPECT_EQ(hostile.Security.FailedLogons, 2u) << rid;
        EXPECT_EQ(hostile.Security.LastFailedLogon, 1500000000) << rid;
    }

    TFindingContext context;
    context.Source = FindingDirectory;
    context.Now = 1700000000 + 86400;
    context.LogonsAnswered = figures.Incomplete();
    context.LogonsComplete = false;
    TFindingTally tally;
    const std::vector<TFinding> found = UserFindings("erin", more, context, nullptr, &tally);
    const auto failed = std::find_if(found.begin(), found.end(), [](const TFinding& f) {
        return f.Rule == TFindingRuleId::FailedLogons;
    });
    ASSERT_NE(failed, found.end());
    EXPECT_FALSE(failed->Certain);
    EXPECT_EQ(failed->Detail, "6 failed logons on 2 of 4 DCs");
    const std::vector<TFinding> none = UserFindings("erin", fewer, context, nullptr, &tally);
    EXPECT_TRUE(std::none_of(none.begin(), none.end(), [](const TFinding& f) {
        return f.Rule == TFindingRuleId::FailedLogons;
    }));
    EXPECT_EQ(tally.NotChecked[static_cast<std::size_t>(TFindingRuleId::FailedLogons)], 1u);
    EXPECT_THAT(NotCheckedText(tally), HasSubstr("badPwdCount unknown while a DC does not answer"));
}

TEST(LogonFigures, TheListedSetKnowsItsUsersAndNoOthers) {
    TListedSids listed = Listed({1001, 1002, 1001});
    listed.Seal();
    EXPECT_EQ(listed.Size(), 2u);
    EXPECT_TRUE(listed.Has(SidOf(1001)));
    EXPECT_TRUE(listed.Has(SidOf(1002)));
    EXPECT_FALSE(listed.Has(SidOf(1003)));
    EXPECT_FALSE(listed.Has(""));
}

} // namespace
} // namespace quendry

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
