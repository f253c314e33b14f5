// A whole reading of a domain against a scripted directory on 127.0.0.1 (ldap_responder.py's
// "directory" scenario): entries mapped as they come, member DNs matched to the accounts
// whatever their case and escapes, a group named before it is read, members that come in
// ranges, foreign members; and the reading dropped once the table holds its rows.

#include "accounts/ServiceError.h"
#include "accounts/directory/DcDiscovery.h"
#include "accounts/directory/LdapAccountService.h"
#include "accounts/directory/LdapConnection.h"
#include "tests/domain/LdapResponder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace quendry {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kBase = "DC=quendry,DC=test";

std::string SidHex(std::vector<std::uint32_t> subAuthorities) {
    const TSid sid = TSid::Make(5, subAuthorities);
    std::string hex = "hex:";
    for (const std::uint8_t byte : sid.Bytes()) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

std::string DomainSid(std::uint32_t rid) {
    return SidHex({21, 1, 2, 3, rid});
}

json User(const std::string& dn, const std::string& name, std::uint32_t rid,
          std::uint32_t primary) {
    return {{"dn", dn},
            {"attributes",
             {{"sAMAccountName", {name}},
              {"objectSid", {DomainSid(rid)}},
              {"primaryGroupID", {std::to_string(primary)}},
              {"userAccountControl", {"512"}}}}};
}

json Group(const std::string& cn, std::uint32_t rid, const std::string& type, json members,
           const std::string& memberAttribute = "member") {
    json attributes = {
        {"sAMAccountName", {cn}}, {"objectSid", {DomainSid(rid)}}, {"groupType", {type}}};
    if (!members.empty())
        attributes[memberAttribute] = std::move(members);
    return {{"dn", "CN=" + cn + ",OU=Q," + kBase}, {"attributes", attributes}};
}

// Users ann, "Smith, John" (jsmith) and bob; the computer PC1$; the groups Domain Users
// (everyone's primary but bob's), Outer (holds Inner, read after it), Inner (Smith in
// upper case, ann twice), Big (members in two ranges, the second bringing bob and Inner),
// Staff (bob's primary) and the domain-local Local (Big, a well-known principal and an
// account the directory does not hold).
std::string Directory() {
    const std::string ann = "CN=Ann,OU=Q," + kBase;
    const std::string smith = "CN=Smith\\, John,OU=Q," + kBase;
    const std::string bob = "CN=Bob,OU=Q," + kBase;
    const std::string pc = "CN=PC1,OU=Q," + kBase;
    const std::string global = "-2147483646", local = "-2147483644";
    json groups = json::array({
        Group("Domain Users", 513, global, json::array()),
        Group("Outer", 1201, global, {"cn=inner,ou=q,dc=quendry,dc=test"}),
        Group("Inner", 1202, global, {"CN=SMITH\\, JOHN,OU=Q,DC=QUENDRY,DC=TEST", ann, ann}),
        Group("Big", 1203, global, {ann, pc}, "member;range=0-1"),
        Group("Staff", 1200, global, json::array()),
        Group("Local", 1204, local,
              {"CN=Big,OU=Q," + kBase, "CN=S-1-5-11,CN=ForeignSecurityPrincipals," + kBase,
               "CN=Ghost\\2C Jr,OU=Gone," + kBase}),
    });
    const json data = {
        {"root", {{"defaultNamingContext", {kBase}}}},
        {"searches",
         json::array({
             {{"asks", "lockoutDuration"},
              {"entries",
               {{{"dn", kBase},
                 {"attributes",
                  {{"objectSid", {SidHex({21, 1, 2, 3})}}, {"name", {"quendry"}}}}}}}},
             {{"asks", "logonCount"},
              {"entries",
               {User(ann, "ann", 1101, 513), User(smith, "jsmith", 1102, 513),
                User(bob, "bob", 1103, 1200)}}},
             {{"asks", "groupType"}, {"entries", groups}},
             {{"asks", "member;range=2-*"},
              {"entries",
               {{{"dn", "CN=Big,OU=Q," + kBase},
                 {"attributes", {{"member;range=2-*", {bob, "CN=Inner,OU=Q," + kBase}}}}}}}},
             {{"asks", "primaryGroupID"},
              {"entries",
               {{{"dn", pc},
                 {"attributes",
                  {{"sAMAccountName", {"PC1$"}},
                   {"objectSid", {DomainSid(1104)}},
                   {"primaryGroupID", {"515"}}}}}}}},
         })}};
    return data.dump();
}

// The scripted DC on the loopback, plain LDAP.
TLdapServer Loopback(std::uint16_t port) {
    TLdapServer server;
    server.Host = "127.0.0.1";
    server.Port = port;
    server.Transport = TLdapTransport::Plain;
    server.ConnectTimeout = std::chrono::milliseconds(2000);
    server.OperationTimeout = std::chrono::milliseconds(5000);
    return server;
}

// The service over the scripted DC, with no bind (the script takes any connection).
TLdapAccountService Service(std::uint16_t port) {
    const TLdapServer server = Loopback(port);
    TDomainOptions options;
    options.OneDc = true;
    return TLdapAccountService(options, [server](const std::atomic<bool>*, const TStatusFn&) {
        TDomainSession session;
        session.Connection = std::make_unique<TLdapConnection>(
            server, ConnectToDc(server.Host, server.Port, server.ConnectTimeout, {}));
        return session;
    });
}

std::vector<std::string> Names(const TGroupPage& page) {
    std::vector<std::string> names;
    for (const TGroupEntry& entry : page.Entries)
        names.push_back(entry.Name);
    return names;
}

std::vector<std::string> Names(const TUserPage& page) {
    std::vector<std::string> names;
    for (const TUserEntry& entry : page.Entries)
        names.push_back(entry.Name);
    return names;
}

TEST(DirectoryRead, MembersResolveWhateverTheirCaseEscapesOrderAndRanges) {
    TScriptedDc dc(Directory());
    ASSERT_NE(dc.Port(), 0);
    TLdapAccountService service = Service(dc.Port());
    service.BeginRefresh();
    EXPECT_THAT(Names(service.UserEnum(0)), ElementsAre("ann", "jsmith", "bob"));
    // A group whose members come in ranges is added once they are all in.
    EXPECT_THAT(Names(service.GlobalGroupEnum(0)),
                ElementsAre("Domain Users", "Outer", "Inner", "Staff", "Big"));
    EXPECT_THAT(Names(service.LocalGroupEnum(0)), ElementsAre("Local"));

    const struct {
        const char* Group;
        std::vector<std::string> Users;
    } global[] = {
        {"Domain Users", {"jsmith", "ann"}},       // by their primary group
        {"Outer", {"ann", "jsmith"}},              // through Inner, read after Outer
        {"Inner", {"ann", "jsmith"}},              // Smith's DN in capitals, ann once
        {"Big", {"bob", "PC1$", "ann", "jsmith"}}, // both ranges, and Inner's members
        {"Staff", {"bob"}},
    };
    for (const auto& c : global)
        EXPECT_EQ(service.GlobalGroupGetUsers("", c.Group, 0).Entries, c.Users) << c.Group;
    EXPECT_THAT(
        service.LocalGroupGetMembers("", "Local", 0).Entries,
        ElementsAre("QUENDRY\\Big", "NT AUTHORITY\\Authenticated Users", "QUENDRY\\Ghost, Jr"));
    EXPECT_THAT(service.UserGetGlobalGroups("", "ann").Entries,
                ElementsAre("Domain Users", "Inner", "Outer", "Big"));
    EXPECT_THAT(service.UserGetLocalGroups("", "ann").Entries, ElementsAre("Local"));
    EXPECT_THAT(service.UserGetGlobalGroups("", "bob").Entries, ElementsAre("Staff", "Big"));
}

TEST(DirectoryRead, TheReadingIsDroppedOnceTheTableHoldsItsRowsAndReadAgainNextTime) {
    TScriptedDc dc(Directory());
    ASSERT_NE(dc.Port(), 0);
    TLdapAccountService service = Service(dc.Port());
    service.BeginRefresh();
    EXPECT_EQ(service.UserEnum(0).Entries.size(), 3u);
    service.EndRefresh();
    EXPECT_THAT(service.UserEnum(0).Entries, IsEmpty());
    EXPECT_THAT(service.GlobalGroupGetUsers("", "Big", 0).Entries, IsEmpty());
    service.BeginRefresh();
    EXPECT_THAT(Names(service.UserEnum(0)), ElementsAre("ann", "jsmith", "bob"));
    EXPECT_EQ(service.GlobalGroupGetUsers("", "Big", 0).Entries.size(), 4u);
}

// A search of many entries (more than a batch handed from thread to thread) in one page.
std::string ManyEntries(int count) {
    json entries = json::array();
    for (int i = 0; i < count; ++i)
        entries.push_back({{"dn", "CN=e" + std::to_string(i) + "," + kBase},
                           {"attributes", {{"sAMAccountName", {"e" + std::to_string(i)}}}}});
    return json{{"root", json::object()},
                {"searches", json::array({{{"asks", "sAMAccountName"}, {"entries", entries}}})}}
        .dump();
}

TEST(DirectoryRead, EitherDeliveryHandsOverEveryEntryInOrderAndStopsAtTheFirstFailure) {
    TScriptedDc dc(ManyEntries(1000));
    ASSERT_NE(dc.Port(), 0);
    for (const TEntryDelivery delivery :
         {TEntryDelivery::SameThread, TEntryDelivery::SecondThread}) {
        const TLdapServer server = Loopback(dc.Port());
        TLdapConnection connection(
            server, ConnectToDc(server.Host, server.Port, server.ConnectTimeout, {}));
        std::vector<std::string> names;
        connection.PagedSearchInPlace(
            kBase, TLdapScope::Subtree, "(objectClass=*)", {"sAMAccountName"}, 1000,
            [&](const TLdapEntryView& entry) { names.emplace_back(entry.First("sAMAccountName")); },
            nullptr, delivery);
        ASSERT_EQ(names.size(), 1000u);
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ(names[static_cast<std::size_t>(i)], "e" + std::to_string(i));

        // What the entries' side throws ends the search with that error, on this side.
        std::size_t seen = 0;
        try {
            connection.PagedSearchInPlace(
                kBase, TLdapScope::Subtree, "(objectClass=*)", {"sAMAccountName"}, 1000,
                [&](const TLdapEntryView&) {
                    if (++seen == 300)
                        throw TServiceError(TServiceErrorKind::Other, "entry 300 refused");
                },
                nullptr, delivery);
            ADD_FAILURE() << "the failure was lost";
        } catch (const TServiceError& e) {
            EXPECT_STREQ(e.what(), "entry 300 refused");
        }
        EXPECT_EQ(seen, 300u); // none handed over after it
        // The connection still serves the next search.
        names.clear();
        connection.PagedSearchInPlace(
            kBase, TLdapScope::Subtree, "(objectClass=*)", {"sAMAccountName"}, 1000,
            [&](const TLdapEntryView& entry) { names.emplace_back(entry.First("sAMAccountName")); },
            nullptr, delivery);
        EXPECT_EQ(names.size(), 1000u);
    }
}

TEST(DirectoryRead, ACancelEndsASearchReadOnASecondThreadThatIsAheadOfItsEntries) {
    // Entries taken slowly, so the reading side is always a full set of batches ahead.
    TScriptedDc dc(ManyEntries(2000));
    ASSERT_NE(dc.Port(), 0);
    const TLdapServer server = Loopback(dc.Port());
    TLdapConnection connection(server,
                               ConnectToDc(server.Host, server.Port, server.ConnectTimeout, {}));
    std::atomic<bool> cancel{false};
    std::size_t seen = 0;
    try {
        connection.PagedSearchInPlace(
            kBase, TLdapScope::Subtree, "(objectClass=*)", {"sAMAccountName"}, 2000,
            [&](const TLdapEntryView&) {
                if (++seen == 100)
                    cancel.store(true);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            },
            &cancel, TEntryDelivery::SecondThread);
        ADD_FAILURE() << "the cancel was lost";
    } catch (const TServiceError& e) {
        EXPECT_EQ(e.Kind(), TServiceErrorKind::Cancelled) << e.what();
    }
    EXPECT_LT(seen, 2000u);
}

} // namespace
} // namespace quendry
