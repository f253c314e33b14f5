// The directory service's pieces that need no domain controller: filter escaping, ranges,
// the credentials file, SRV answers, file times, the membership rules on hand-made
// entries, and the failures of servers that refuse or never answer.

#include "accounts/ServiceError.h"
#include "accounts/directory/CredentialsFile.h"
#include "accounts/directory/DcDiscovery.h"
#include "accounts/directory/DirectoryMapping.h"
#include "accounts/directory/DirectorySnapshot.h"
#include "accounts/directory/DomainAccounts.h"
#include "accounts/directory/KerberosLogon.h"
#include "accounts/directory/LdapAccountService.h"
#include "accounts/directory/LdapConnection.h"
#include "accounts/directory/LdapFilter.h"
#include "accounts/table/Findings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quendry {
namespace {

using S = TSecurityFacts;

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// A filter special becomes a backslash and its two hex digits, so '*' (0x2a) turns into \2a. The
// backslash is a special too, so the work must be done in one pass: escaping it after the others
// would escape the new backslashes again. Bytes outside ASCII, as in "Zürich", pass unchanged.
TEST(LdapFilterEscape, EscapesTheFiveSpecialCharacters) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain name", "plain name"},
        {"a*b", "a\\2ab"},
        {"(x)", "\\28x\\29"},
        {"back\\slash", "back\\5cslash"},
        {std::string("nul\0end", 7), "nul\\00end"},
        {"*()\\", "\\2a\\28\\29\\5c"},
        {"Zürich", "Zürich"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LdapFilterEscape(c.in), c.out) << c.in;
}

// A server that cuts a long attribute into pieces names each piece with its bounds, and '*' as the
// upper bound marks the final one. A reader asks for the next piece from High + 1, so 0-1499 is
// followed by 1500-*. Attribute name and the word "range" match in any case.
TEST(LdapRange, ReadsBoundsAndTheLastMark) {
    TLdapRange r;
    ASSERT_TRUE(ParseLdapRange("member;range=0-1499", "member", r));
    EXPECT_EQ(r.Low, 0u);
    EXPECT_EQ(r.High, 1499u);
    EXPECT_FALSE(r.Last);
    ASSERT_TRUE(ParseLdapRange("Member;Range=1500-*", "member", r));
    // High is not checked here: with '*' there is no upper number, and Last is what says the
    // reading is over.
    EXPECT_EQ(r.Low, 1500u);
    EXPECT_TRUE(r.Last);
    // Refused are a name with no range, empty or half bounds, bounds in the wrong order (9-3), a
    // bound that is no number, text after the bounds, and an attribute that merely starts with the
    // wanted name, as memberOf does with member.
    for (const char* bad : {"member", "member;range=", "member;range=5", "member;range=9-3",
                            "member;range=a-*", "memberOf;range=0-*", "member;range=0-1x"})
        EXPECT_FALSE(ParseLdapRange(bad, "member", r)) << bad;
}

TEST(Credentials, ParsesTheSmbclientFormat) {
    // Blanks around the '=' are dropped, while comment lines and unknown keys are skipped without
    // an error.
    const TCredentials c = ParseCredentials("# comment\nusername = alice\npassword = s3cr et \n"
                                            "domain = QUENDRY\nunknown = 1\n");
    EXPECT_EQ(c.User, "alice");
    EXPECT_EQ(c.Domain, "QUENDRY");
    // Blanks inside and at the end of a password are part of it.
    EXPECT_EQ(c.Password.View(), "s3cr et ");

    const TCredentials slash = ParseCredentials("user=QUENDRY\\bob\r\npass=x=y\r\n");
    EXPECT_EQ(slash.User, "bob");
    EXPECT_EQ(slash.Domain, "QUENDRY");
    EXPECT_EQ(slash.Password.View(), "x=y");

    // user@domain is split like the backslash form. A password line with nothing after the '=' is
    // present, so parsing succeeds with an empty password; it is the logon that refuses it.
    const TCredentials at = ParseCredentials("username=carol@quendry.test\npassword=\n");
    EXPECT_EQ(at.User, "carol");
    EXPECT_EQ(at.Domain, "quendry.test");
    EXPECT_TRUE(at.Password.Empty());
}

// The error must carry its kind but not quote the text it failed on, since that text may hold the
// password. The first case has a password and no user, so a message that echoed the input would
// show "hunter2".
TEST(Credentials, MissingUserOrPasswordIsAnErrorWithoutTheFileText) {
    for (const char* text : {"password = hunter2\n", "username = alice\n", ""}) {
        try {
            ParseCredentials(text);
            FAIL() << "accepted: " << text;
        } catch (const TServiceError& e) {
            EXPECT_EQ(e.Kind(), TServiceErrorKind::CredentialsFile);
            EXPECT_THAT(e.what(), Not(HasSubstr("hunter2")));
        }
    }
}

// Each test gets its own file with a known user and password, and sets the mode itself before
// reading. The file is made anew in SetUp, so the modes one test leaves behind do not reach the
// next.
class CredentialsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, not a pointer to a literal: mkstemp replaces the XXXXXX in place, and
        // the result is the real path copied to path_ below.
        char name[] = "/tmp/quendry-cred-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        path_ = name;
        const std::string text = "username = alice\npassword = hunter2\n";
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
    }
    void TearDown() override { unlink(path_.c_str()); }
    std::string path_;
};

// Mode 0600 is the one the refusal message asks for with "chmod 600", so following that advice
// must lead to a file that reads.
TEST_F(CredentialsFile, ReadWhenOnlyItsOwnerMayRead) {
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    const TCredentials c = ReadCredentialsFile(path_);
    EXPECT_EQ(c.User, "alice");
    EXPECT_EQ(c.Password.View(), "hunter2");
}

TEST_F(CredentialsFile, RefusedWhenGroupOrOthersMayRead) {
    // Each mode adds just a read bit: 0640 for the group, 0604 for others, 0644 for both. Either
    // bit alone has to be enough for the refusal, which names the remedy and keeps the password
    // out of its text.
    for (mode_t mode : {0640, 0604, 0644}) {
        ASSERT_EQ(chmod(path_.c_str(), mode), 0);
        try {
            ReadCredentialsFile(path_);
            FAIL() << "accepted mode " << std::oct << mode;
        } catch (const TServiceError& e) {
            EXPECT_EQ(e.Kind(), TServiceErrorKind::CredentialsFile);
            EXPECT_THAT(e.what(), HasSubstr("chmod 600"));
            EXPECT_THAT(e.what(), Not(HasSubstr("hunter2")));
        }
    }
}

// Moving has to empty the source. A plain copy, or a move that left the characters in place, would
// leave a second secret that a later Wipe of the new owner does not reach.
TEST(Secret, WipeEmptiesAndMoveLeavesNothingBehind) {
    TSecret a("hunter2");
    TSecret b(std::move(a));
    EXPECT_TRUE(a.Empty());
    EXPECT_EQ(b.View(), "hunter2");
    b.Wipe();
    EXPECT_TRUE(b.Empty());
}

// A DNS answer with SRV records, as a resolver returns it.
std::vector<unsigned char>
SrvAnswer(const std::vector<std::tuple<int, int, int, std::string>>& rrs) {
    // The twelve header bytes: an id, the flags, then four counts, of which the question count is
    // 1 and the answer count is the number of records. Only the low byte of that count is filled,
    // so a test can pass at most 255 records.
    std::vector<unsigned char> m = {
        0x12, 0x34, 0x81, 0x80, 0, 1, 0, static_cast<unsigned char>(rrs.size()), 0, 0, 0, 0};
    // Writes a name as length-prefixed labels ended by a zero byte: "dc1.quendry.test" becomes 3
    // dc1 7 quendry 4 test 0, 18 bytes. An empty string skips the loop and gives the lone zero,
    // which is the root name.
    auto name = [&](const std::string& dotted) {
        std::size_t start = 0;
        while (start < dotted.size()) {
            std::size_t dot = dotted.find('.', start);
            if (dot == std::string::npos)
                dot = dotted.size();
            m.push_back(static_cast<unsigned char>(dot - start));
            m.insert(m.end(), dotted.begin() + start, dotted.begin() + dot);
            start = dot + 1;
        }
        m.push_back(0);
    };
    // High byte first, the order of numbers in a DNS message.
    auto u16 = [&](int v) {
        m.push_back(static_cast<unsigned char>(v >> 8));
        m.push_back(static_cast<unsigned char>(v & 0xff));
    };
    // The question section: the name, then type 33 (SRV) and class 1 (internet). It follows the
    // header directly, so the name begins at offset 12, which the records below point back to.
    name("_ldap._tcp.dc._msdcs.quendry.test");
    u16(33);
    u16(1);
    for (const auto& [priority, weight, port, target] : rrs) {
        // Two set high bits make this a pointer to a name elsewhere in the message instead of a
        // label length. The parser therefore has to follow compressed names to get through the
        // records.
        m.push_back(0xc0);
        m.push_back(12); // the question's name
        u16(33);
        u16(1);
        // Time to live, four bytes: 0x0e10 is 3600 seconds.
        m.insert(m.end(), {0, 0, 0x0e, 0x10});
        // The data length is not known until the target is written, so two zero bytes hold its
        // place and are filled in afterwards. The place is kept as an index because growing the
        // vector may move its bytes. For "dc1.quendry.test" the length is 6 + 18 = 24.
        const std::size_t lengthAt = m.size();
        u16(0);
        const std::size_t start = m.size();
        u16(priority);
        u16(weight);
        u16(port);
        name(target);
        const std::size_t length = m.size() - start;
        m[lengthAt] = static_cast<unsigned char>(length >> 8);
        m[lengthAt + 1] = static_cast<unsigned char>(length & 0xff);
    }
    return m;
}

TEST(DcDiscovery, OrdersByPriorityThenWeight) {
    // The records are handed over out of order. The lower priority number comes first, and among
    // equals the greater weight: dc2 (0, 50), dc1 (0, 10), then dc3 (10, 0). The order is fixed,
    // not drawn at random by weight, so it can be tested exactly.
    const auto dcs = ParseDcSrvAnswer(SrvAnswer({{10, 0, 389, "dc3.quendry.test"},
                                                 {0, 10, 389, "dc1.quendry.test"},
                                                 {0, 50, 3268, "dc2.quendry.test"}}),
                                      "QUENDRY.TEST");
    ASSERT_EQ(dcs.size(), 3u);
    EXPECT_EQ(dcs[0].Host, "dc2.quendry.test");
    EXPECT_EQ(dcs[0].Port, 3268);
    EXPECT_EQ(dcs[1].Host, "dc1.quendry.test");
    EXPECT_EQ(dcs[2].Host, "dc3.quendry.test");
    // The realm goes into the query name as given, with no change of case.
    EXPECT_EQ(DcSrvName("QUENDRY.TEST"), "_ldap._tcp.dc._msdcs.QUENDRY.TEST");
}

TEST(DcDiscovery, NoRecordIsAnUnknownDomain) {
    // Three ways to have no usable DC: an answer without records, a record whose target is the
    // root name, and a message shorter than its own header. They end in the same error kind, which
    // names the domain asked for; the short message must not be read past its end.
    for (const auto& message :
         {SrvAnswer({}), SrvAnswer({{0, 0, 389, ""}}), std::vector<unsigned char>{1, 2, 3}}) {
        try {
            ParseDcSrvAnswer(message, "NOPE.TEST");
            FAIL();
        } catch (const TServiceError& e) {
            EXPECT_EQ(e.Kind(), TServiceErrorKind::UnknownDomain);
            EXPECT_THAT(e.what(), HasSubstr("NOPE.TEST"));
        }
    }
}

// The comparison goes by whole labels and ignores case. A host passes if it is the realm itself or
// has well-formed labels in front of a dot and the realm. Empty labels, underscores, blanks,
// backslashes and non-ASCII bytes make a name fail even where its end matches, and an empty host
// or realm matches nothing.
TEST(DcDiscovery, HostInRealmTakesTheRealmAndNamesBelowItOnly) {
    const struct {
        const char* host;
        const char* realm;
        bool inside;
    } cases[] = {
        {"quendry.test", "QUENDRY.TEST", true},
        {"DC1.Quendry.Test", "quendry.test", true},
        {"dc-1.site.quendry.test", "quendry.test", true},
        {"dc1.quendry.test.", "quendry.test", true}, // one trailing dot on either side
        {"dc1.quendry.test", "quendry.test.", true},
        {"dc.attacker.example", "quendry.test", false},
        {"dc1.quendry.test.attacker.example", "quendry.test", false},
        {"evilquendry.test", "quendry.test", false}, // no dot before the realm
        {"dc1..quendry.test", "quendry.test", false},
        {".quendry.test", "quendry.test", false},
        {"dc1.quendry.test..", "quendry.test", false},
        {"dc1.quendry.test", "quendry.test..", false},
        {"dc_1.quendry.test", "quendry.test", false},
        {"dc\\.x.quendry.test", "quendry.test", false}, // an escaped dot inside a label
        {"dc1 .quendry.test", "quendry.test", false},
        {"d\xc3\xa9.quendry.test", "quendry.test", false},
        {"dc1.quendry.test", "", false},
        {"", "quendry.test", false},
        {"test", "quendry.test", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HostInRealm(c.host, c.realm), c.inside) << c.host << " in " << c.realm;
}

TEST(DcDiscovery, APasswordGoesOnlyToDcsInsideTheRealm) {
    // The outside host has the best priority and weight, so it would be tried first if the filter
    // were missing. The third name contains the realm, but not at its end.
    const auto answer = ParseDcSrvAnswer(SrvAnswer({{0, 100, 389, "dc.attacker.example"},
                                                    {0, 10, 389, "DC1.quendry.test"},
                                                    {5, 0, 389, "quendry.test.attacker.example"},
                                                    {10, 0, 636, "dc2.quendry.test"}}),
                                         "quendry.test");
    // The filter keeps the order of the answer and the spelling of the hosts, and the realm's case
    // does not matter. Port 636 is no reason to drop a record.
    const auto inside = DcsInsideRealm(answer, "QUENDRY.TEST");
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_EQ(inside[0].Host, "DC1.quendry.test");
    EXPECT_EQ(inside[1].Host, "dc2.quendry.test");

    try {
        // When nothing is left, the filter throws instead of returning an empty list, so a caller
        // cannot mistake it for an ordinary answer. The message points to --server as the way to
        // name a DC by hand, and stays on one line.
        DcsInsideRealm(ParseDcSrvAnswer(SrvAnswer({{0, 0, 389, "dc.attacker.example"},
                                                   {0, 0, 389, "xquendry.test"}}),
                                        "quendry.test"),
                       "quendry.test");
        FAIL() << "a DC outside the realm was accepted";
    } catch (const TServiceError& e) {
        EXPECT_EQ(e.Kind(), TServiceErrorKind::UnknownDomain);
        EXPECT_THAT(e.what(), HasSubstr("--server"));
        EXPECT_THAT(std::string(e.what()), Not(HasSubstr("\n")));
    }
}

TEST(FileTime, ConvertsToSecondsSince1970) {
    // Zero, empty and unreadable texts all give 0, which thus means "no time known" as well as
    // 1970 itself.
    EXPECT_EQ(FileTimeTextToUnix("0"), 0u);
    EXPECT_EQ(FileTimeTextToUnix(""), 0u);
    EXPECT_EQ(FileTimeTextToUnix("junk"), 0u);
    EXPECT_EQ(FileTimeTextToUnix("116444736000000000"), 0u); // 1970-01-01 itself
    // File times count steps of 100 ns, so 10,000,000 more is one second more. In the next line,
    // (134418083655311060 - 116444736000000000) / 10,000,000 is 1797334765.53, and the fraction is
    // cut off.
    EXPECT_EQ(FileTimeTextToUnix("116444736010000000"), 1u);
    EXPECT_EQ(FileTimeTextToUnix("134418083655311060"), 1797334765u); // 2026-12-15
    // The greatest 64-bit value lies far beyond what 32 bits of seconds can hold. The result stops
    // at UINT32_MAX; wrapping round would give an arbitrary date.
    EXPECT_EQ(FileTimeTextToUnix("9223372036854775807"), UINT32_MAX);
}

// Two answers are drawn from the same fields and may differ. The kind looks at the SID first and
// then the type, while the name use follows the type alone: a built-in SID with type 0x80000002 is
// a LocalGroup and still SidTypeGroup.
TEST(Mapping, GroupTypesAndSidsSayTheKind) {
    const TSid domainSid = TSid::Make(5, {21, 1, 2, 3, 1200});
    const TSid builtinSid = TSid::Make(5, {32, 544});
    const struct {
        std::uint32_t type;
        const TSid* sid;
        TDirectoryKind kind;
        bool builtin;
        std::uint32_t lookupNameUse;
    } cases[] = {
        {0x80000002, &domainSid, TDirectoryKind::GlobalGroup, false, SidTypeGroup},
        {0x80000008, &domainSid, TDirectoryKind::GlobalGroup, false, SidTypeGroup}, // universal
        {0x80000004, &domainSid, TDirectoryKind::LocalGroup, false, SidTypeAlias},
        {0x80000005, &builtinSid, TDirectoryKind::LocalGroup, true, SidTypeAlias},
        // A built-in SID makes a built-in group whatever its type says.
        {0x80000002, &builtinSid, TDirectoryKind::LocalGroup, true, SidTypeGroup},
        {0x00000010, &domainSid, TDirectoryKind::Other, false, SidTypeGroup}, // an app group
    };
    for (const auto& c : cases) {
        TDirectoryFields fields;
        fields.GroupType = c.type;
        // Set together with GroupType: the flag tells a group from an entry without the attribute,
        // which the last check expects to be taken for a user.
        fields.HasGroupType = true;
        fields.Sid = *c.sid;
        const TGroupClass group = ClassifyGroup(fields);
        EXPECT_EQ(group.Kind, c.kind) << std::hex << c.type;
        EXPECT_EQ(group.Builtin, c.builtin) << std::hex << c.type;
        EXPECT_EQ(LookupNameUse(fields), c.lookupNameUse) << std::hex << c.type;
    }
    EXPECT_EQ(LookupNameUse(TDirectoryFields{}), SidTypeUser); // no groupType: not a group
}

// --- memberships on hand-made entries ---

constexpr std::uint32_t kDomainRid[] = {21, 1, 2, 3};

// objectSid arrives as raw bytes, not as S-1-... text, so the entries carry the binary form. The
// bytes may contain zeros; the iterator pair keeps them all.
std::string SidBytes(std::vector<std::uint32_t> subs) {
    const TSid sid = TSid::Make(5, subs);
    return std::string(sid.Bytes().begin(), sid.Bytes().end());
}

// Puts an account's RID behind the domain's own numbers: 513 gives S-1-5-21-1-2-3-513. The builder
// is given the same domain SID, and a primaryGroupID can only find its group if the two agree.
std::string DomainSidBytes(std::uint32_t rid) {
    return SidBytes({kDomainRid[0], kDomainRid[1], kDomainRid[2], kDomainRid[3], rid});
}

TLdapEntry Entry(const std::string& dn, std::vector<TLdapAttribute> attributes) {
    return TLdapEntry{dn, std::move(attributes)};
}

const std::string kBase = "DC=quendry,DC=test";
// The same function names an entry and refers to it in member lists, so links match by text. A
// group given its own DN, like Administrators, cannot be referred to this way.
std::string Dn(const std::string& cn) {
    return "CN=" + cn + ",OU=Q," + kBase;
}

// Numbers are written as decimal text, the way LDAP delivers them, so control 0x200 becomes "512".
// The two logon times differ by about 20 seconds, with lastLogon the newer, so a test can see
// which one was taken.
TLdapEntry User(const std::string& name, std::uint32_t rid, std::uint32_t primary,
                std::uint32_t control = 0x200) {
    return Entry(Dn(name), {{"sAMAccountName", {name}},
                            {"objectSid", {DomainSidBytes(rid)}},
                            {"primaryGroupID", {std::to_string(primary)}},
                            {"userAccountControl", {std::to_string(control)}},
                            {"displayName", {name + " Full"}},
                            {"lastLogon", {"134418083655311060"}},
                            {"lastLogonTimestamp", {"134418083454272990"}},
                            {"logonCount", {"4"}}});
}

// An empty dn means the usual place under OU=Q; built-in groups pass their own.
TLdapEntry Group(const std::string& name, const std::string& sidBytes, std::int64_t type,
                 const std::string& dn = "") {
    return Entry(dn.empty() ? Dn(name) : dn, {{"sAMAccountName", {name}},
                                              {"objectSid", {sidBytes}},
                                              {"groupType", {std::to_string(type)}}});
}

// groupType is a signed 32-bit number in LDAP, so the top bit makes it negative: -2147483646 is
// 0x80000002, -2147483644 is 0x80000004 and -2147483643 is 0x80000005, the types used in the
// mapping test above.
constexpr std::int64_t kGlobal = -2147483646, kLocal = -2147483644, kBuiltin = -2147483643;

// A small domain shared by the snapshot tests. Its entries cover direct, nested and primary-group
// membership, a cycle, and members that have no entry of their own. The groups are read back in
// the order they are added here, which the ElementsAre checks rely on.
TDirectorySnapshot Fixture() {
    TDirectorySnapshotBuilder b("QUENDRY", TSid::Make(5, {21, 1, 2, 3}), kBase);
    b.AddUser(User("u1", 1101, 513));
    b.AddUser(User("u2", 1102, 1200));
    b.AddUser(User("svc", 1103, 513, 0x1000)); // not a normal account
    // A computer is neither user nor group, yet it must be kept: its primaryGroupID is the only
    // thing that makes it a member of Domain Computers.
    b.AddOther(Entry("CN=PC1,OU=Q," + kBase, {{"sAMAccountName", {"PC1$"}},
                                              {"objectSid", {DomainSidBytes(1104)}},
                                              {"primaryGroupID", {"515"}}}));
    // No members are listed. Membership through primaryGroupID does not appear in a group's member
    // list, so u1 has to be found from the user's side, 513 against this group's RID.
    b.AddGroup(Group("Domain Users", DomainSidBytes(513), kGlobal), {});
    b.AddGroup(Group("Domain Computers", DomainSidBytes(515), kGlobal), {});
    b.AddGroup(Group("Agents", DomainSidBytes(1200), kGlobal), {});
    b.AddGroup(Group("Crew", DomainSidBytes(1201), kGlobal), {Dn("u1")});
    // Four sorts of member: a user, a global group, a well-known SID held as a foreign principal,
    // and a DN that matches no entry. The last has an escaped comma (\2C), which must neither end
    // the name nor show up undecoded.
    b.AddGroup(Group("Local", DomainSidBytes(1202), kLocal),
               {Dn("u1"), Dn("Agents"), "CN=S-1-5-11,CN=ForeignSecurityPrincipals," + kBase,
                "CN=Ghost\\2C Jr,OU=Gone," + kBase});
    b.AddGroup(Group("Administrators", SidBytes({32, 544}), kBuiltin,
                     "CN=Administrators,CN=Builtin," + kBase),
               {Dn("Crew")});
    // A nesting cycle: A holds B, B holds A and u2.
    b.AddGroup(Group("A", DomainSidBytes(1300), kGlobal), {Dn("B")});
    b.AddGroup(Group("B", DomainSidBytes(1301), kGlobal), {Dn("A"), Dn("u2")});
    return b.Finish();
}

std::vector<std::string> Names(const TRecordStore& s, const std::vector<std::uint32_t>& ix) {
    std::vector<std::string> names;
    for (std::uint32_t i : ix)
        names.emplace_back(s.Record(i).Name);
    return names;
}

// A failed lookup is reported with the name and then goes on with index 0, so later failures in
// the same test may be mere consequences of the first.
std::uint32_t Index(const TRecordStore& s, const std::string& name, TDirectoryKind kind) {
    const std::optional<std::uint32_t> i = s.Find(name, kind);
    EXPECT_TRUE(i.has_value()) << name;
    return i.value_or(0);
}

TEST(Snapshot, SortsAccountsIntoTheThreeKinds) {
    const TDirectorySnapshot snapshot = Fixture();
    const TRecordStore& s = *snapshot.Records;
    // svc was added with AddUser but is missing here, because its control value 0x1000 lacks the
    // normal-account bit; PC1 is missing too.
    EXPECT_THAT(Names(s, s.Users()), ElementsAre("u1", "u2"));
    EXPECT_THAT(Names(s, s.LocalGroups()), ElementsAre("Local", "Administrators"));
    EXPECT_THAT(Names(s, s.GlobalGroups()),
                ElementsAre("Domain Users", "Domain Computers", "Agents", "Crew", "A", "B"));
    // Lookup ignores case, and below it also takes a name with the domain in front. A foreign
    // domain prefix finds nothing, even though the bare name exists.
    const std::uint32_t admins = Index(s, "administrators", TDirectoryKind::LocalGroup);
    // The domain shown follows from the SID: S-1-5-32-544 belongs to BUILTIN, although the entry
    // lies under the same base as the others.
    EXPECT_EQ(s.Record(admins).Domain, "BUILTIN");
    EXPECT_EQ(SIDToText(s.Sid(admins)), "S-1-5-32-544");
    const std::uint32_t u1 = Index(s, "QUENDRY\\u1", TDirectoryKind::User);
    EXPECT_EQ(s.Record(u1).Domain, "QUENDRY");
    EXPECT_EQ(s.Facts(u1).FullName, "u1 Full");
    EXPECT_EQ(s.Facts(u1).NumLogons, 4u);
    EXPECT_EQ(s.Facts(u1).LastLogon, 1797334765u); // the newer of lastLogon and lastLogonTimestamp
    EXPECT_EQ(s.Find("OTHER\\u1", TDirectoryKind::User), std::nullopt);
}

// lastLogonTimestamp replicates, lastLogon does not: the user search asks for both and
// Last Logon is the later, whichever it is.
TEST(Mapping, LastLogonIsTheLaterOfLastLogonAndItsReplicatedTimestamp) {
    const std::vector<std::string> asked = RequestedAttributes(kUserSearch);
    EXPECT_THAT(asked, Contains("lastLogon"));
    EXPECT_THAT(asked, Contains("lastLogonTimestamp"));
    const std::string older = "133000000000000000"; // 18 June 2022, 1655526400
    const std::string newer = "134000000000000000"; // 1755526400
    const struct {
        const char* Name;
        std::vector<TLdapAttribute> Attributes;
        std::uint32_t LastLogon;
    } cases[] = {
        {"timestamp newer", {{"lastLogon", {older}}, {"lastLogonTimestamp", {newer}}}, 1755526400},
        {"lastLogon newer", {{"lastLogon", {newer}}, {"lastLogonTimestamp", {older}}}, 1755526400},
        {"timestamp only", {{"lastLogonTimestamp", {older}}}, 1655526400},
        {"lastLogon only", {{"lastLogon", {older}}}, 1655526400},
        {"neither", {}, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadFields(kUserSearch, Entry(Dn("u"), c.Attributes)).LastLogon, c.LastLogon)
            << c.Name;
}

TEST(Snapshot, UserGroupsIncludePrimaryAndIndirectOnes) {
    TDirectorySnapshot snapshot = Fixture();
    TRecordStore& s = *snapshot.Records;
    const std::uint32_t u1 = Index(s, "u1", TDirectoryKind::User);
    const std::uint32_t u2 = Index(s, "u2", TDirectoryKind::User);
    // Domain Users comes from primaryGroupID 513, Crew from its member list.
    EXPECT_THAT(s.UserGroups(u1, TDirectoryKind::GlobalGroup), ElementsAre("Domain Users", "Crew"));
    // Administrators through Crew, a global group inside a built-in one.
    EXPECT_THAT(s.UserGroups(u1, TDirectoryKind::LocalGroup),
                UnorderedElementsAre("Local", "Administrators"));
    // The primary group first; the cycle A <-> B ends.
    EXPECT_THAT(s.UserGroups(u2, TDirectoryKind::GlobalGroup), ElementsAre("Agents", "B", "A"));
    // u2 is not listed in Local. Local holds Agents, which is u2's group only through the primary
    // group id, so indirect membership has to start from that too.
    EXPECT_THAT(s.UserGroups(u2, TDirectoryKind::LocalGroup), ElementsAre("Local"));
}

TEST(Snapshot, GroupMembersResolveNestingAndPrimaryGroups) {
    TDirectorySnapshot snapshot = Fixture();
    TRecordStore& s = *snapshot.Records;
    // Global groups are resolved down to bare account names, while local groups list their direct
    // members with the domain in front and leave nested groups unopened. So A gives u2, reached
    // through B, but Administrators gives Crew and not u1.
    auto members = [&s](const std::string& name, TDirectoryKind kind) {
        return s.GroupMembers(Index(s, name, kind), "PC");
    };
    EXPECT_THAT(members("Agents", TDirectoryKind::GlobalGroup), ElementsAre("u2"));
    EXPECT_THAT(members("Domain Computers", TDirectoryKind::GlobalGroup), ElementsAre("PC1$"));
    EXPECT_THAT(members("A", TDirectoryKind::GlobalGroup), ElementsAre("u2"));
    // The well-known SID gets its usual name from the SID in its DN. The member without an entry
    // is shown by the name in its DN, with \2C turned back into a comma.
    EXPECT_THAT(members("Local", TDirectoryKind::LocalGroup),
                ElementsAre("QUENDRY\\u1", "QUENDRY\\Agents", "NT AUTHORITY\\Authenticated Users",
                            "QUENDRY\\Ghost, Jr"));
    EXPECT_THAT(members("Administrators", TDirectoryKind::LocalGroup),
                ElementsAre("QUENDRY\\Crew"));
}

TEST(GeneralizedTime, ReadsTheDirectorysUtcTimesAndNothingElse) {
    const struct {
        const char* Text;
        std::optional<std::int64_t> Seconds;
    } cases[] = {
        {"20240309120000.0Z", 1709985600},
        {"19700101000000Z", 0},
        {"20000229235959.123Z", 951868799},
        {"99991231235959.0Z", 253402300799},
        {"19691231235959.0Z", -1},
        {"20230229120000.0Z", std::nullopt}, // no leap day that year
        {"20240931120000.0Z", std::nullopt},
        {"20241301120000.0Z", std::nullopt},
        {"20240309240000.0Z", std::nullopt},
        {"20240309120000.0+0100", std::nullopt}, // an offset: not the directory's form
        {"20240309120000.Z", std::nullopt},
        {"2024030912000x.0Z", std::nullopt},
        {"202403091200Z", std::nullopt},
        {"", std::nullopt},
        {"-2024030912000.0Z", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GeneralizedTimeSeconds(c.Text), c.Seconds) << c.Text;
}

// uidNumber, gidNumber, loginShell and whenCreated where the directory holds them; the
// home directory is unixHomeDirectory, or the Windows homeDirectory only without one.
TEST(Snapshot, UnixAttributesCreationAndHomeDirectory) {
    TDirectorySnapshotBuilder b("QUENDRY", TSid::Make(5, {21, 1, 2, 3}), kBase);
    TLdapEntry unix = User("unix", 1101, 1200);
    unix.Attributes.push_back({"uidNumber", {"10001"}});
    unix.Attributes.push_back({"loginShell", {"/bin/zsh"}});
    unix.Attributes.push_back({"unixHomeDirectory", {"/home/unix"}});
    unix.Attributes.push_back({"homeDirectory", {"\\\\files\\unix"}});
    unix.Attributes.push_back({"whenCreated", {"20240309120000.0Z"}});
    b.AddUser(unix);
    TLdapEntry windows = User("windows", 1102, 513);
    windows.Attributes.push_back({"homeDirectory", {"\\\\files\\windows"}});
    windows.Attributes.push_back({"uidNumber", {"-1"}}); // no uid
    windows.Attributes.push_back({"whenCreated", {"yesterday"}});
    b.AddUser(windows);
    b.AddUser(User("bare", 1103, 9999)); // its primary group is not read
    b.AddGroup(Group("Domain Users", DomainSidBytes(513), kGlobal), {});
    TLdapEntry staff = Group("Staff", DomainSidBytes(1200), kGlobal);
    staff.Attributes.push_back({"gidNumber", {"5000"}});
    staff.Attributes.push_back({"whenCreated", {"20240101000000.0Z"}});
    b.AddGroup(staff, {});
    const TDirectorySnapshot snapshot = b.Finish();
    const TRecordStore& s = *snapshot.Records;
    const auto facts = [&](const char* name) {
        return s.Facts(Index(s, name, TDirectoryKind::User));
    };
    const TRecordFacts u = facts("unix");
    EXPECT_TRUE(u.Has(TUserFigures::KnownId));
    EXPECT_EQ(u.Id, 10001u);
    EXPECT_EQ(u.Shell, "/bin/zsh");
    EXPECT_EQ(u.HomeDirectory, "/home/unix");
    EXPECT_EQ(u.PrimaryGroup, "Staff");
    EXPECT_TRUE(u.Has(TUserFigures::KnownCreated));
    EXPECT_EQ(u.Created, 1709985600);
    EXPECT_EQ(u.Known & TUserFigures::KnownShell, TUserFigures::KnownShell);

    const TRecordFacts w = facts("windows");
    EXPECT_FALSE(w.Has(TUserFigures::KnownId));
    EXPECT_FALSE(w.Has(TUserFigures::KnownShell));
    EXPECT_FALSE(w.Has(TUserFigures::KnownCreated));
    EXPECT_TRUE(w.Has(TUserFigures::KnownHomeDirectory));
    EXPECT_EQ(w.HomeDirectory, "\\\\files\\windows");
    EXPECT_EQ(w.PrimaryGroup, "Domain Users");

    const TRecordFacts bare = facts("bare");
    for (const std::uint16_t fact :
         {TUserFigures::KnownId, TUserFigures::KnownPrimaryGroup, TUserFigures::KnownHomeDirectory,
          TUserFigures::KnownShell, TUserFigures::KnownCreated})
        EXPECT_FALSE(bare.Has(fact)) << fact;

    const TGroupFacts& group = s.Record(Index(s, "Staff", TDirectoryKind::GlobalGroup)).GroupFacts;
    // No adminCount is a known 0.
    EXPECT_EQ(group.Known, TGroupFacts::KnownId | TGroupFacts::KnownCreated |
                               TGroupFacts::KnownAdminCount | TGroupFacts::KnownProtected);
    EXPECT_EQ(group.Id, 5000u);
    EXPECT_EQ(group.Created, 1704067200);
    EXPECT_EQ(s.Record(Index(s, "Domain Users", TDirectoryKind::GlobalGroup)).GroupFacts.Known,
              TGroupFacts::KnownAdminCount | TGroupFacts::KnownProtected);
}

// A group's adminCount, and whether the directory protects it: by its SID or RID (never
// its name), or as a member of a protected group, directly or nested; then the group rule.
TEST(Snapshot, AGroupsAdminCountAndWhetherItIsProtected) {
    TDirectorySnapshotBuilder b("QUENDRY", TSid::Make(5, {21, 1, 2, 3}), kBase);
    const auto group = [&](const std::string& name, const std::string& sid, std::int64_t type,
                           const char* adminCount, std::vector<std::string> members = {}) {
        TLdapEntry entry = Group(name, sid, type);
        if (adminCount)
            entry.Attributes.push_back({"adminCount", {adminCount}});
        b.AddGroup(entry, std::move(members));
    };
    group("Domänen-Admins", DomainSidBytes(512), kGlobal, "1", {Dn("Helpdesk")});
    group("Replikations-Operator", SidBytes({32, 552}), kBuiltin, "1");
    group("Schlüsseladministratoren", DomainSidBytes(526), kGlobal, "1");
    group("Helpdesk", DomainSidBytes(1200), kGlobal, "1", {Dn("Deeper")});
    group("Deeper", DomainSidBytes(1201), kGlobal, "1");
    group("Old Admins", DomainSidBytes(1202), kGlobal, "1");
    group("Domain Admins", DomainSidBytes(1300), kGlobal, "1"); // by name only
    group("Loop A", DomainSidBytes(1301), kGlobal, "1", {Dn("Loop B")});
    group("Loop B", DomainSidBytes(1302), kGlobal, nullptr, {Dn("Loop A")});
    group("Odd", DomainSidBytes(1303), kGlobal, "yes");
    group("Huge", DomainSidBytes(1304), kLocal, "257");
    const TDirectorySnapshot snapshot = b.Finish();
    const TRecordStore& s = *snapshot.Records;
    const struct {
        const char* Name;
        TDirectoryKind Kind;
        bool AdminCountKnown;
        int AdminCount;
        bool Protected;
        const char* Cell;
    } cases[] = {
        {"Domänen-Admins", TDirectoryKind::GlobalGroup, true, 1, true, ""},
        {"Replikations-Operator", TDirectoryKind::LocalGroup, true, 1, true, ""},
        {"Schlüsseladministratoren", TDirectoryKind::GlobalGroup, true, 1, true, ""},
        {"Helpdesk", TDirectoryKind::GlobalGroup, true, 1, true, ""},
        {"Deeper", TDirectoryKind::GlobalGroup, true, 1, true, ""},
        {"Old Admins", TDirectoryKind::GlobalGroup, true, 1, false,
         "adminCount 1 outside the protected groups"},
        {"Domain Admins", TDirectoryKind::GlobalGroup, true, 1, false,
         "adminCount 1 outside the protected groups"},
        {"Loop A", TDirectoryKind::GlobalGroup, true, 1, false,
         "adminCount 1 outside the protected groups"},
        {"Loop B", TDirectoryKind::GlobalGroup, true, 0, false, ""},
        {"Odd", TDirectoryKind::GlobalGroup, false, 0, false, ""},
        {"Huge", TDirectoryKind::LocalGroup, true, 255, false, ""},
    };
    TFindingContext context;
    context.Source = FindingDirectory;
    for (const auto& c : cases) {
        const TGroupFacts& f = s.Record(Index(s, c.Name, c.Kind)).GroupFacts;
        EXPECT_EQ(f.Has(TGroupFacts::KnownAdminCount), c.AdminCountKnown) << c.Name;
        EXPECT_EQ(f.AdminCount, c.AdminCount) << c.Name;
        EXPECT_TRUE(f.Has(TGroupFacts::KnownProtected)) << c.Name;
        EXPECT_EQ(f.Protected, c.Protected) << c.Name;
        TFindingTally tally;
        std::vector<TFinding> found;
        EXPECT_TRUE(GroupFindings(c.Name, f, context, nullptr, &tally, found)) << c.Name;
        EXPECT_EQ(FindingsText(found), c.Cell) << c.Name;
        EXPECT_EQ(tally.NotChecked[static_cast<std::size_t>(TFindingRuleId::AdminCountOrphan)],
                  c.AdminCountKnown ? 0u : 1u)
            << c.Name;
    }
}

// Rights come from groups by their SIDs, never their names, directly, nested or as the
// primary group; the status attributes are read as hostile texts.
TEST(Snapshot, PrivilegesBySidThroughNestingAndStatusFromHostileTexts) {
    TDirectorySnapshotBuilder b("QUENDRY", TSid::Make(5, {21, 1, 2, 3}), kBase);
    b.SetAuditTime(1'700'000'000, std::nullopt);
    b.AddUser(User("nested", 1101, 513));
    b.AddUser(User("primary", 1102, 512));
    b.AddUser(User("impostor", 1103, 513));
    TLdapEntry odd = User("odd", 1104, 513, 0x202);
    odd.Attributes.push_back({"adminCount", {"1"}});
    odd.Attributes.push_back({"pwdLastSet", {"13x"}});
    odd.Attributes.push_back({"accountExpires", {"99999999999999999999"}});
    odd.Attributes.push_back({"msDS-User-Account-Control-Computed", {"lots"}});
    odd.Attributes.push_back({"lockoutTime", {"133000000000000000"}}); // 2022, no duration
    b.AddUser(odd);
    TLdapEntry plain = User("plain", 1105, 513);
    plain.Attributes.push_back({"pwdLastSet", {"133000000000000000"}});
    plain.Attributes.push_back({"accountExpires", {"9223372036854775807"}});
    plain.Attributes.push_back({"msDS-User-Account-Control-Computed", {"0"}});
    b.AddUser(plain);
    b.AddGroup(Group("Domain Users", DomainSidBytes(513), kGlobal), {});
    // Localised names: the RID and the well-known SID are what count.
    b.AddGroup(Group("Domänen-Admins", DomainSidBytes(512), kGlobal), {});
    b.AddGroup(Group("Inner", DomainSidBytes(1200), kGlobal), {Dn("nested")});
    b.AddGroup(Group("Outer", DomainSidBytes(1201), kGlobal), {Dn("Inner")});
    b.AddGroup(Group("Sicherungs-Operatoren", SidBytes({32, 551}), kBuiltin,
                     "CN=Backup,CN=Builtin," + kBase),
               {Dn("Outer")});
    b.AddGroup(Group("Domain Admins", DomainSidBytes(1300), kGlobal), {Dn("impostor")});
    const TDirectorySnapshot snapshot = b.Finish();
    const TRecordStore& s = *snapshot.Records;
    const auto audit = [&](const std::string& name) {
        return s.Facts(Index(s, name, TDirectoryKind::User)).Audit;
    };
    EXPECT_EQ(PrivilegedText(audit("nested")), "Backup Operators");
    EXPECT_EQ(PrivilegedText(audit("primary")), "Domain Admins");
    EXPECT_EQ(PrivilegedText(audit("impostor")), "");
    EXPECT_TRUE(audit("impostor").Has(TAccountAudit::KnownPrivileged));
    // adminCount 1 outlives the membership that set it: no privilege by itself.
    EXPECT_EQ(PrivilegedText(audit("odd")), "");
    EXPECT_TRUE(audit("odd").Has(TAccountAudit::KnownPrivileged));
    // No number is no fact; without the computed flags, a lockout with no duration lasts.
    EXPECT_EQ(StatusText(audit("odd")), "Disabled, Locked out");
    EXPECT_FALSE(audit("odd").Has(TAccountAudit::KnownPasswordLastSet));
    EXPECT_FALSE(audit("odd").Has(TAccountAudit::KnownAccountExpires));
    EXPECT_EQ(StatusText(audit("plain")), "Enabled");
    EXPECT_EQ(audit("plain").PasswordLastSet, 1'655'526'400); // 18 June 2022
    EXPECT_EQ(audit("plain").AccountExpires, TAccountAudit::Never);
}

// What the findings read of a user, from the attributes as a server sends them: counts of
// values, the RID, primaryGroupID, whenCreated and the bad-password figures; a value that
// is no number or no time leaves its fact unknown.
TEST(Snapshot, TheFindingsFactsOfAUser) {
    TDirectorySnapshotBuilder b("QUENDRY", TSid::Make(5, {21, 1, 2, 3}), kBase);
    b.SetAuditTime(1'700'000'000, std::nullopt);
    TLdapEntry svc = User("svc", 1106, 512, 0x410200);
    svc.Attributes.push_back({"servicePrincipalName", {"HTTP/a", "HTTP/b"}});
    svc.Attributes.push_back({"msDS-AllowedToDelegateTo", {"cifs/fs"}});
    svc.Attributes.push_back({"sIDHistory", {SidBytes({21, 9, 9, 9, 500})}});
    svc.Attributes.push_back({"whenCreated", {"20240131235959.0Z"}});
    svc.Attributes.push_back({"badPwdCount", {"7"}});
    svc.Attributes.push_back({"badPasswordTime", {"133000000000000000"}});
    svc.Attributes.push_back({"adminCount", {"1"}});
    b.AddUser(svc);
    TLdapEntry odd = User("odd", 1107, 513);
    odd.Attributes.push_back({"whenCreated", {"2024013123595Z"}});
    odd.Attributes.push_back({"badPwdCount", {"-3"}});
    odd.Attributes.push_back({"adminCount", {"yes"}});
    odd.Attributes[2] = {"primaryGroupID", {"99999999999"}};
    b.AddUser(odd);
    const TDirectorySnapshot snapshot = b.Finish();
    const TRecordStore& store = *snapshot.Records;
    const TSecurityFacts& s = store.Facts(Index(store, "svc", TDirectoryKind::User)).Security;
    EXPECT_EQ(s.ServicePrincipalNames, 2u);
    EXPECT_EQ(s.AllowedToDelegateTo, 1u);
    EXPECT_EQ(s.SidHistory, 1u);
    EXPECT_EQ(s.UserAccountControl, 0x410200u);
    EXPECT_EQ(s.Rid, 1106u);
    EXPECT_EQ(s.PrimaryGroupId, 512u);
    EXPECT_EQ(s.Created, 1'706'745'599);
    EXPECT_EQ(s.FailedLogons, 7u);
    EXPECT_EQ(s.LastFailedLogon, 1'655'526'400);
    EXPECT_EQ(s.AdminCount, 1);
    EXPECT_EQ(s.Known, S::KnownControl | S::KnownRid | S::KnownPrimaryGroup | S::KnownCreated |
                           S::KnownFailedLogons | S::KnownAdminCount);
    const TSecurityFacts& o = store.Facts(Index(store, "odd", TDirectoryKind::User)).Security;
    EXPECT_EQ(o.ServicePrincipalNames, 0u);
    EXPECT_EQ(o.Known, S::KnownControl | S::KnownRid);
}

TEST(Mapping, GeneralizedTimes) {
    const struct {
        const char* Text;
        std::optional<std::int64_t> Seconds;
    } cases[] = {
        {"19700101000000.0Z", 0},
        {"20240229120000Z", 1'709'208'000},
        {"20240131235959.0Z", 1'706'745'599},
        {"16010101000000.0Z", -11'644'473'600},
        {"20241301000000.0Z", std::nullopt},
        {"20240131235959.0", std::nullopt},
        {"2024013123595a.0Z", std::nullopt},
        {"20240131235959.Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GeneralizedTimeSeconds(c.Text), c.Seconds) << c.Text;
}

TEST(Progress, CountsWithThousandsSeparators) {
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma between the two fields would split the macro's arguments.
    EXPECT_EQ((TDirectoryProgress{"users", 12000}.Text()), "Reading users: 12,000");
    EXPECT_EQ((TDirectoryProgress{"groups", 999}.Text()), "Reading groups: 999");
    EXPECT_EQ((TDirectoryProgress{"users", 1234567}.Text()), "Reading users: 1,234,567");
}

// --- servers that refuse or say nothing ---

struct TListener {
    int fd = -1;
    std::uint16_t port = 0;
    // Binds to port 0 on the loopback address, so the kernel picks a free port, and getsockname
    // reads back which. The socket stays bound until the destructor, so in both modes the port
    // remains taken for the whole test and no other program can answer on it.
    explicit TListener(bool listening) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // The kernel completes connections to a listening socket that never accepts.
        if (listening)
            listen(fd, 8);
    }
    ~TListener() { close(fd); }
};

// Both limits are one second: the "within 1 s" in the expected messages comes from here, and
// changing one means changing the other.
TLdapServer Loopback(std::uint16_t port, TLdapTransport transport) {
    TLdapServer s;
    s.Host = "127.0.0.1";
    s.Port = port;
    s.Transport = transport;
    s.ConnectTimeout = std::chrono::milliseconds(1000);
    s.OperationTimeout = std::chrono::milliseconds(1000);
    return s;
}

// Two different failures must stay apart. A server that takes the connection and says nothing is
// DcSilent; one that refuses it is NoDcAnswering. Both must name host and port, whichever
// transport was asked for.
TEST(Connection, SilentServerAndClosedPortEachGiveOneClearErrorInTime) {
    TListener silent(true);
    TListener closed(false); // bound, not listening: connections are refused
    const struct {
        const char* what;
        std::uint16_t port;
        TLdapTransport transport;
        TServiceErrorKind kind;
        const char* text;
    } cases[] = {
        {"StartTLS, silent", silent.port, TLdapTransport::StartTls, TServiceErrorKind::DcSilent,
         "gave no answer within 1 s"},
        {"plain read, silent", silent.port, TLdapTransport::Plain, TServiceErrorKind::DcSilent,
         "gave no answer within 1 s"},
        {"StartTLS, refused", closed.port, TLdapTransport::StartTls,
         TServiceErrorKind::NoDcAnswering, "No domain controller answered"},
        {"plain read, refused", closed.port, TLdapTransport::Plain,
         TServiceErrorKind::NoDcAnswering, "No domain controller answered"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        try {
            // The error may come from the constructor or from either call after it; the test only
            // wants it to come. ADD_FAILURE, unlike FAIL, does not return, so the time check and
            // the remaining cases still run.
            TLdapConnection connection(Loopback(c.port, c.transport));
            connection.StartTls();
            connection.ReadEntry("", {"defaultNamingContext"});
            ADD_FAILURE() << c.what << ": no error";
        } catch (const TServiceError& e) {
            EXPECT_EQ(e.Kind(), c.kind) << c.what << ": " << e.what();
            EXPECT_THAT(e.what(), HasSubstr(c.text)) << c.what;
            EXPECT_THAT(e.what(), HasSubstr("127.0.0.1:" + std::to_string(c.port)));
        }
        // Four seconds leave room above the one-second limits for a slow machine, but not for a
        // wait without a limit.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << c.what;
    }
}

TEST(Connection, LdapsToASilentServerEndsInTime) {
    TListener silent(true);
    const auto start = std::chrono::steady_clock::now();
    try {
        TLdapConnection connection(Loopback(silent.port, TLdapTransport::Ldaps));
        connection.ReadEntry("", {"defaultNamingContext"});
        ADD_FAILURE() << "no error";
    } catch (const TServiceError& e) {
        // With LDAPS the TLS handshake belongs to connecting, so silence may be reported as no
        // answer or as no DC; either is accepted. What matters is that the handshake is bounded in
        // time as well.
        EXPECT_TRUE(e.Kind() == TServiceErrorKind::DcSilent ||
                    e.Kind() == TServiceErrorKind::NoDcAnswering)
            << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST(Connection, APasswordNeverGoesWithoutTls) {
    TListener silent(true);
    TLdapConnection connection(Loopback(silent.port, TLdapTransport::Plain));
    TSecret password("hunter2");
    try {
        connection.BindSimple("alice@QUENDRY.TEST", password);
        FAIL();
    } catch (const TServiceError& e) {
        EXPECT_EQ(e.Kind(), TServiceErrorKind::InsecureTransport);
    }
    EXPECT_TRUE(password.Empty());

    TDomainOptions options;
    options.Server = "127.0.0.1";
    options.Port = silent.port;
    options.Transport = TLdapTransport::Plain;
    options.TransportGiven = true;
    options.SimpleBind = true; // without it the password goes to a KDC alone
    TCredentials credentials = ParseCredentials("username=alice\npassword=hunter2\n");
    try {
        TLdapAccountService::Connect(options, &credentials);
        FAIL();
    } catch (const TServiceError& e) {
        EXPECT_EQ(e.Kind(), TServiceErrorKind::InsecureTransport);
    }
    EXPECT_TRUE(credentials.Password.Empty());
}

TEST(Connection, BindNames) {
    EXPECT_EQ(SimpleBindName("alice", "", "QUENDRY.TEST"), "alice@QUENDRY.TEST");
    EXPECT_EQ(SimpleBindName("alice", "QUENDRY", "QUENDRY.TEST"), "QUENDRY\\alice");
    EXPECT_EQ(SimpleBindName("alice", "quendry.test", ""), "alice@quendry.test");
}

// --- the logon: its deadline, its cancel, and what it refuses before going out ---

TDomainOptions SilentDomain(std::uint16_t port) {
    TDomainOptions options;
    options.Realm = "QUENDRY.TEST";
    options.Server = "127.0.0.1";
    options.Port = port;
    options.KdcPort = port; // a password's ticket is asked of the same server
    options.ConnectTimeout = std::chrono::milliseconds(5000);
    options.OperationTimeout = std::chrono::milliseconds(10000);
    return options;
}

TEST(Logon, AnEmptyPasswordIsRefusedBeforeAnythingGoesOut) {
    TListener closed(false); // anything sent would end as "no DC answered"
    const TDomainOptions options = SilentDomain(closed.port);
    // Both line ends are tried, so a leftover carriage return cannot pass for a password of one
    // character.
    for (const char* file : {"username = alice\npassword =\n", "username = alice\npassword=\r\n"}) {
        TCredentials credentials = ParseCredentials(file);
        try {
            LogOnToDomain(options, &credentials, LogonBounds(options, nullptr));
            FAIL() << "an empty password was sent";
        } catch (const TServiceError& e) {
            EXPECT_EQ(e.Kind(), TServiceErrorKind::WrongPassword) << e.what();
            EXPECT_THAT(e.what(), HasSubstr("empty password"));
            // A simple bind with a name and no password counts in LDAP as an unauthenticated one,
            // and a server may answer it with success. That would look like a logon, so the
            // message explains it.
            EXPECT_THAT(e.what(), HasSubstr("anonymous"));
        }
    }
}

// Whether the password goes by a simple bind or to the KDC for a ticket, a silent server
// ends the logon at its deadline, or at once by a cancel, and the password is wiped.
TEST(Logon, EndsAtItsDeadlineWithOneLineNamingTheLastDc) {
    for (const bool simple : {true, false}) {
        SCOPED_TRACE(simple ? "simple bind" : "Kerberos");
        TListener silent(true); // accepts, never answers
        TDomainOptions options = SilentDomain(silent.port);
        options.SimpleBind = simple;
        options.LogonTimeout = std::chrono::milliseconds(1000);
        TCredentials credentials = ParseCredentials("username = alice\npassword = hunter2\n");
        std::vector<std::string> status;
        const auto start = std::chrono::steady_clock::now();
        const std::string where = "127.0.0.1:" + std::to_string(silent.port);
        try {
            LogOnToDomain(options, &credentials, LogonBounds(options, nullptr),
                          [&](const std::string& text) { status.push_back(text); });
            FAIL() << "logged on to a silent server";
        } catch (const TServiceError& e) {
            EXPECT_EQ(e.Kind(), TServiceErrorKind::NoDcAnswering) << e.what();
            EXPECT_THAT(e.what(), HasSubstr(simple ? "did not succeed within 1 s"
                                                   : "did not answer before the logon's end"));
            EXPECT_THAT(e.what(), HasSubstr(where));
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
            EXPECT_THAT(e.what(), Not(HasSubstr("hunter2")));
        }
        const auto took = std::chrono::steady_clock::now() - start;
        // The deadline, not the 10 s of the operation, ended it.
        EXPECT_GE(took, std::chrono::milliseconds(1000));
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_THAT(status, ElementsAre(simple ? "Logging on to " + where + "..."
                                               : "Getting a Kerberos ticket for "
                                                 "alice@QUENDRY.TEST..."));
        EXPECT_TRUE(credentials.Password.Empty());
    }
}

TEST(Logon, ACancelEndsAWaitingLogonAtOnce) {
    for (const bool simple : {true, false}) {
        SCOPED_TRACE(simple ? "simple bind" : "Kerberos");
        TListener silent(true);
        TDomainOptions options = SilentDomain(silent.port); // 30 s to log on
        options.SimpleBind = simple;
        TCredentials credentials = ParseCredentials("username = alice\npassword = hunter2\n");
        std::atomic<bool> cancel{false};
        std::thread canceller([&cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            cancel.store(true);
        });
        const auto start = std::chrono::steady_clock::now();
        try {
            LogOnToDomain(options, &credentials, LogonBounds(options, &cancel));
            ADD_FAILURE() << "logged on to a silent server";
        } catch (const TServiceError& e) {
            EXPECT_EQ(e.Kind(), TServiceErrorKind::Cancelled) << e.what();
        }
        canceller.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
        EXPECT_TRUE(credentials.Password.Empty());
    }
}

// A scripted KDC: accepts one connection, reads what comes for a moment, answers `reply`
// and closes.
class TScriptedKdc {
  public:
    explicit TScriptedKdc(std::string reply) : listener_(true), reply_(std::move(reply)) {
        thread_ = std::thread([this] {
            pollfd p{listener_.fd, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                return;
            const int fd = accept(listener_.fd, nullptr, nullptr);
            if (fd < 0)
                return;
            char buffer[4096];
            pollfd in{fd, POLLIN, 0};
            if (poll(&in, 1, 2000) == 1)
                (void)!read(fd, buffer, sizeof buffer);
            (void)!write(fd, reply_.data(), reply_.size());
            close(fd);
        });
    }
    ~TScriptedKdc() { thread_.join(); }
    std::uint16_t Port() const { return listener_.port; }

  private:
    TListener listener_;
    std::string reply_;
    std::thread thread_;
};

// What a KDC sends is checked before the Kerberos library sees any of it.
TEST(Logon, AHostileKdcGivesOneClearErrorAndNoTicket) {
    const struct {
        const char* Name;
        std::string Reply;
        TServiceErrorKind Kind;
        const char* Text;
    } cases[] = {
        {"too long", std::string("\x7f\xff\xff\xff", 4), TServiceErrorKind::Other,
         "sent an answer of 2147483647 bytes; at most 1048576 are read"},
        {"cut short",
         std::string("\x00\x00\x01\x00"
                     "abc",
                     7),
         TServiceErrorKind::NoDcAnswering, "closed the connection"},
        // A length and bytes that are no Kerberos message.
        {"no Kerberos",
         std::string("\x00\x00\x00\x03"
                     "abc",
                     7),
         TServiceErrorKind::KerberosFailure, "No Kerberos ticket was had for alice@QUENDRY.TEST"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TScriptedKdc kdc(c.Reply);
        TKdcs kdcs;
        kdcs.Hosts = {"127.0.0.1"};
        kdcs.Port = kdc.Port();
        kdcs.Silence = std::chrono::milliseconds(2000);
        kdcs.Bounds.Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        TSecret password("hunter2");
        try {
            TKerberosCache cache("alice", "quendry.test", password, kdcs);
            ADD_FAILURE() << "a ticket from " << c.Name;
        } catch (const TServiceError& e) {
            EXPECT_EQ(e.Kind(), c.Kind) << e.what();
            EXPECT_THAT(e.what(), HasSubstr(c.Text));
            EXPECT_THAT(e.what(), Not(HasSubstr("hunter2")));
        }
        EXPECT_TRUE(password.Empty());
    }
    EXPECT_EQ(KerberosPrincipal("alice", "quendry.test"), "alice@QUENDRY.TEST");
    EXPECT_EQ(KerberosPrincipal("alice@OTHER.TEST", "quendry.test"), "alice@OTHER.TEST");
}

TEST(Logon, ACancelBeforeTheRefreshBeginsEndsItAndOnlyIt) {
    int logons = 0;
    // The logon is passed in as a function, so the service can be tested without a network: the
    // counter shows whether a refresh got as far as logging on.
    TLdapAccountService service(
        TDomainOptions{}, [&logons](const std::atomic<bool>*, const TStatusFn&) {
            ++logons;
            throw TServiceError(TServiceErrorKind::NoDcAnswering, "no DC in this test");
            // Not reached, but it gives the lambda its return type; with the throw alone that
            // would be void.
            return TDomainSession{};
        });
    EXPECT_EQ(service.RefreshControl(), &service);
    // No refresh is running yet. The cancel has to be remembered until the next BeginRefresh, or a
    // user's cancel that comes a moment early would be lost.
    service.Cancel();
    try {
        service.BeginRefresh();
        FAIL() << "the cancel was lost";
    } catch (const TServiceError& e) {
        EXPECT_EQ(e.Kind(), TServiceErrorKind::Cancelled);
    }
    EXPECT_EQ(logons, 0);
    // The cancel served its refresh: the next one logs on.
    try {
        service.BeginRefresh();
        FAIL();
    } catch (const TServiceError& e) {
        EXPECT_EQ(e.Kind(), TServiceErrorKind::NoDcAnswering);
    }
    // Still one in total: the cancelled refresh stopped before the logon, and the second reached
    // it once.
    EXPECT_EQ(logons, 1);
}

TEST(Logon, TheDomainAccountsLogOnAtTheFirstRefreshWithTheRefreshsCancel) {
    TListener silent(true);
    TDomainStart start;
    start.Options = SilentDomain(silent.port);
    char name[] = "/tmp/quendry-cred-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string text = "username = alice\npassword = hunter2\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    start.AuthenticationFile = name;
    bool asked = false;
    const auto opening = std::chrono::steady_clock::now();
    const std::unique_ptr<TAccounts> accounts =
        OpenDomainAccounts(start, [&asked](const std::string&, const std::atomic<bool>*) {
            asked = true;
            return std::optional<TCredentials>();
        });
    // Nothing went out yet: opening does not wait for the silent server.
    EXPECT_LT(std::chrono::steady_clock::now() - opening, std::chrono::seconds(1));
    IRefreshControl* control = accounts->RefreshControl();
    ASSERT_NE(control, nullptr);
    std::vector<std::string> status;
    std::mutex statusMutex;
    control->SetProgress([&](const std::string& t) {
        const std::lock_guard lock(statusMutex);
        status.push_back(t);
    });
    std::thread canceller([control] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        control->Cancel();
    });
    try {
        accounts->BeginRefresh();
        ADD_FAILURE() << "logged on to a silent server";
    } catch (const TServiceError& e) {
        EXPECT_EQ(e.Kind(), TServiceErrorKind::Cancelled) << e.what();
    }
    canceller.join();
    unlink(name);
    EXPECT_FALSE(asked);
    const std::lock_guard lock(statusMutex);
    // The password asks the silent server's KDC for a ticket, and the cancel ends that.
    EXPECT_THAT(status, Contains(HasSubstr("Getting a Kerberos ticket for alice@QUENDRY.TEST")));
}

} // namespace
} // namespace quendry
