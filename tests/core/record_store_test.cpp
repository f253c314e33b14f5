#include "accounts/AccountAudit.h"
#include "accounts/RecordStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace quendry {
namespace {

TRecordRules Rules() {
    TRecordRules rules;
    rules.Names = TRecordRules::TNames::Exact;
    return rules;
}

TRecord Named(std::string_view name, TRecordKind kind = TRecordKind::GlobalGroup) {
    TRecord record;
    record.Name = name;
    record.Kind = kind;
    return record;
}

// Texts read back byte for byte whatever their length or bytes: short ones with a
// one-byte length, long ones with five, huge ones in a block of their own, and enough
// of them to fill several blocks.
TEST(RecordStore, TextsReadBackAsGiven) {
    std::vector<std::string> texts = {
        "",
        "a",
        std::string(254, 'b'),
        std::string(255, 'c'),
        std::string(256, 'd'),
        std::string("nul\0in\xff"
                    "between",
                    15),
        std::string(300 * 1024, 'e'),
        std::string(2 * 1024 * 1024, 'f'),
    };
    for (int i = 0; i < 3000; ++i) // about 3 MB of small texts
        texts.push_back(std::to_string(i) + std::string(1000, 'g'));
    TRecordStoreBuilder builder(Rules());
    for (const std::string& text : texts) {
        const std::string name = "g" + std::to_string(builder.RecordCount());
        TRecord record = Named(name);
        record.Comment = text;
        builder.AddRecord(record);
    }
    const auto store = builder.Build();
    ASSERT_EQ(store->RecordCount(), texts.size());
    for (std::uint32_t r = 0; r < texts.size(); ++r) {
        ASSERT_EQ(store->Record(r).Comment, texts[r]) << "record " << r;
        EXPECT_EQ(store->Name(r), "g" + std::to_string(r));
    }
}

// The memberships' numbers read back as filled, kept narrow when all fit in three bytes
// and wide when one does not; an empty array too.
TEST(RecordStore, NumberArraysReadBackNarrowOrWide) {
    const std::vector<std::vector<std::uint32_t>> cases = {
        {}, {0}, {0, 1, 0xffffff, 7, 0x123456}, {1, 0x1000000, 2}, {UINT32_MAX, 0},
    };
    for (const std::vector<std::uint32_t>& numbers : cases) {
        detail::TNumberArray array;
        array.Resize(numbers.size());
        std::copy(numbers.begin(), numbers.end(), array.Wide());
        array.Narrow();
        ASSERT_EQ(array.size(), numbers.size());
        for (std::size_t i = 0; i < numbers.size(); ++i)
            EXPECT_EQ(array[i], numbers[i]) << "number " << i << " of " << numbers.size();
    }
}

// A user's facts read back exactly as added, those a machine's users have, a directory's,
// and every number at its extremes (a number left out where it has its default, or is
// kept against another, must still come back as given).
TEST(RecordStore, FactsReadBackAsGiven) {
    const auto machineUser = [] {
        TRecordFacts f;
        f.FullName = "Alice A";
        f.Comment = "Room 1";
        f.HomeDirectory = "/home/alice";
        f.Shell = "/bin/bash";
        f.Id = 1000;
        f.Known |= TUserFigures::KnownId | TUserFigures::KnownShell;
        f.Audit.PasswordLastSet = 19'000 * std::int64_t{86400};
        f.Audit.Known = TAccountAudit::KnownStatus | TAccountAudit::KnownPasswordLastSet;
        f.Audit.Status = StatusPasswordExpired;
        f.Audit.Privileged = PrivilegeSudo;
        f.Security.SetUid(1000);
        f.Security.SetGid(100);
        f.Security.SetShadow(TShadowPassword::Locked, 99'999);
        f.Security.LoginShell = true;
        return f;
    };
    struct TCase {
        const char* what;
        TRecordFacts facts;
    };
    std::vector<TCase> cases;
    cases.push_back({"nothing known", TRecordFacts()});
    cases.push_back({"a machine's user", machineUser()});
    TRecordFacts f = machineUser();
    f.Audit.AccountExpires = -3 * std::int64_t{86400}; // before 1970
    cases.push_back({"expired before 1970", f});
    f = machineUser();
    f.Audit.PasswordLastSet = 1'700'000'123; // no whole day
    cases.push_back({"a time of no whole day", f});
    f = machineUser();
    f.Audit.AccountExpires = std::int64_t{1} << 50; // more days than 32 bits hold
    cases.push_back({"a far time", f});
    f = machineUser();
    f.LastLogon = 1'700'000'000;
    f.NumLogons = 7;
    f.LastLogonKnown = false;
    f.Created = 1'600'000'000;
    f.Security.UserAccountControl = 0x200;
    f.Security.SetFailedLogons(3, 1'700'000'500);
    cases.push_back({"a directory's user", f});
    f = TRecordFacts();
    f.LastLogon = INT64_MIN;
    f.LastLogoff = INT64_MAX;
    f.Created = -1;
    f.NumLogons = UINT32_MAX;
    f.Id = UINT32_MAX;
    f.Known = 0xffff;
    f.Audit.PasswordLastSet = INT64_MAX;
    f.Audit.AccountExpires = INT64_MIN;
    f.Audit.Privileged = 0xffff;
    f.Audit.Status = 0xff;
    f.Audit.Known = 0xff;
    f.Audit.PasswordNeverExpires = true;
    f.Security.Known = 0xffff;
    f.Security.Uid = 0; // below the Id
    f.Security.Gid = UINT32_MAX;
    f.Security.HomeExists = true;
    f.Security.ShadowPassword = TShadowPassword::Empty;
    f.Security.ShadowMaxDays = INT32_MIN;
    f.Security.Created = 0; // not the user's Created
    f.Security.UserAccountControl = UINT32_MAX;
    f.Security.Rid = UINT32_MAX;
    f.Security.PrimaryGroupId = 513;
    f.Security.AdminCount = INT32_MIN;
    f.Security.ServicePrincipalNames = UINT32_MAX;
    f.Security.AllowedToDelegateTo = 1;
    f.Security.SidHistory = 2;
    f.Security.FailedLogons = UINT32_MAX;
    f.Security.LastFailedLogon = INT64_MIN;
    cases.push_back({"every number at an extreme", f});
    f = TRecordFacts();
    f.Id = 5;
    f.Security.SetUid(UINT32_MAX); // above the Id
    f.Created = 1'600'000'000;
    f.Security.Created = 1'600'000'000; // the same as Created
    f.Security.AdminCount = 1;
    cases.push_back({"numbers kept against others", f});
    f = TRecordFacts();
    f.Shell = std::string_view("/bin/sh\0x", 9);
    f.NumLogonsKnown = false;
    cases.push_back({"a text with a nul", f});

    TRecordStoreBuilder builder(Rules());
    for (const TCase& c : cases)
        builder.AddRecord(Named(c.what, TRecordKind::User), c.facts);
    const auto store = builder.Build();
    for (std::uint32_t u = 0; u < cases.size(); ++u) {
        SCOPED_TRACE(cases[u].what);
        const TRecordFacts got = store->Facts(u);
        EXPECT_TRUE(static_cast<const TUserFigures&>(got) == cases[u].facts);
        EXPECT_EQ(got.Texts(), cases[u].facts.Texts());
    }
}

// Many users of as many different known bits and privileges: those past the table of
// shared heads keep theirs whole, and a change through FactsAt that moves a user to
// another head, shared or not, is kept; every user reads back as set.
TEST(RecordStore, FactsOfManyDifferentHeadsReadBackAsGiven) {
    constexpr std::uint32_t kUsers = 6000;
    const auto factsOf = [](std::uint32_t i) {
        TRecordFacts f;
        f.Id = i;
        f.Audit.Privileged = static_cast<std::uint16_t>(i);
        f.Audit.Known = TAccountAudit::KnownPrivileged;
        return f;
    };
    TRecordStoreBuilder builder(Rules());
    for (std::uint32_t i = 0; i < kUsers; ++i)
        builder.AddRecord(Named("u" + std::to_string(i), TRecordKind::User), factsOf(i));
    // The first user moves to the last one's head (not in the table), the last to the
    // first's (its first number), one in the middle to a head none has.
    builder.FactsAt(0).Audit.Privileged = static_cast<std::uint16_t>(kUsers - 1);
    builder.FactsAt(kUsers - 1).Audit.Privileged = 0;
    builder.FactsAt(kUsers / 2).Audit.Status = StatusDisabled;
    const auto store = builder.Build();
    for (std::uint32_t i = 0; i < kUsers; ++i) {
        TRecordFacts want = factsOf(i);
        if (i == 0)
            want.Audit.Privileged = static_cast<std::uint16_t>(kUsers - 1);
        if (i == kUsers - 1)
            want.Audit.Privileged = 0;
        if (i == kUsers / 2)
            want.Audit.Status = StatusDisabled;
        ASSERT_TRUE(static_cast<const TUserFigures&>(store->Facts(i)) == want) << "user " << i;
    }
}

// What a source changes through RecordAt and FactsAt is kept, each record and user its
// own, whether the new text is one the store holds whole, part of one or a new one. A
// part whose byte before it reads as its length is still that part.
TEST(RecordStore, ChangesThroughRecordAtAndFactsAtAreKept) {
    TRecordStoreBuilder builder(Rules());
    const std::string tricky = std::string("x") + '\x03' + "abcdef";
    TRecordFacts facts;
    facts.Comment = tricky;
    const std::uint32_t alice =
        builder.AddRecord(Named("EXAMPLE\\alice", TRecordKind::User), facts);
    const std::uint32_t bob = builder.AddRecord(Named("bob", TRecordKind::User));
    TRecord group = Named("staff");
    group.Id = 50;
    group.GroupFacts.Id = 50;
    group.GroupFacts.Known = TGroupFacts::KnownId;
    const std::uint32_t staff = builder.AddRecord(group);
    group = Named("old");
    group.Id = 51;
    group.GroupFacts.Created = 1'600'000'000;
    group.GroupFacts.Id = 7; // not the record's
    group.GroupFacts.Known = TGroupFacts::KnownId | TGroupFacts::KnownCreated;
    const std::uint32_t old = builder.AddRecord(group);

    const std::string_view shell = builder.Keep("/bin/zsh");
    builder.FactsAt(alice).Shell = shell;
    TRecordFacts& aliceFacts = builder.FactsAt(alice);
    aliceFacts.FullName = aliceFacts.Comment.substr(2, 3); // "abc", after the byte 3
    aliceFacts.PrimaryGroup = builder.RecordAt(staff).Name;
    aliceFacts.Security.SetUid(1000);
    TRecordFacts& bobFacts = builder.FactsAt(bob);
    bobFacts.Shell = shell;
    bobFacts.HomeDirectory = "/home/bob";
    bobFacts.Audit.Privileged = PrivilegeSudo; // the same length: written where it stands
    TRecord& record = builder.RecordAt(alice);
    record.Domain = record.Name.substr(0, 7);
    record.OnMachine = true;
    builder.RecordAt(staff).Kind = TRecordKind::LocalGroup;
    const auto store = builder.Build();

    const TRecordFacts a = store->Facts(alice);
    EXPECT_EQ(a.Shell, "/bin/zsh");
    EXPECT_EQ(a.FullName, "abc");
    EXPECT_EQ(a.Comment, tricky);
    EXPECT_EQ(a.PrimaryGroup, "staff");
    EXPECT_TRUE(a.Security.Has(TSecurityFacts::KnownUid));
    EXPECT_EQ(a.Security.Uid, 1000u);
    const TRecordFacts b = store->Facts(bob);
    EXPECT_EQ(b.Shell, "/bin/zsh");
    EXPECT_EQ(b.HomeDirectory, "/home/bob");
    EXPECT_EQ(b.FullName, "");
    EXPECT_EQ(b.Audit.Privileged, PrivilegeSudo);
    EXPECT_EQ(a.Audit.Privileged, 0);
    EXPECT_EQ(store->Record(alice).Domain, "EXAMPLE");
    EXPECT_EQ(store->Record(alice).Name, "EXAMPLE\\alice");
    EXPECT_TRUE(store->Record(alice).OnMachine);
    EXPECT_FALSE(store->Record(bob).OnMachine);
    EXPECT_EQ(store->Kind(staff), TRecordKind::LocalGroup);
    EXPECT_EQ(store->LocalGroups(), std::vector<std::uint32_t>{staff});
    EXPECT_EQ(store->Record(staff).GroupFacts.Id, 50u);
    EXPECT_EQ(store->Record(staff).GroupFacts.Known, TGroupFacts::KnownId);
    EXPECT_TRUE(store->Record(old).GroupFacts == group.GroupFacts);
    EXPECT_EQ(store->Record(bob).GroupFacts.Known, 0);
}

// A lookup answers the first record of the name and kind, whichever was found before it.
TEST(RecordStore, LookupsFindTheFirstOfANameInAnyOrder) {
    TRecordStoreBuilder builder(Rules());
    for (const char* name : {"dup", "other", "dup", "next"})
        builder.AddRecord(Named(name));
    builder.AddRecord(Named("dup", TRecordKind::LocalGroup));
    const auto store = builder.Build();
    const struct {
        const char* name;
        TRecordKind kind;
        std::optional<std::uint32_t> record;
    } lookups[] = {
        {"other", TRecordKind::GlobalGroup, 1}, {"dup", TRecordKind::GlobalGroup, 0},
        {"other", TRecordKind::GlobalGroup, 1}, {"next", TRecordKind::GlobalGroup, 3},
        {"dup", TRecordKind::LocalGroup, 4},    {"next", TRecordKind::LocalGroup, std::nullopt},
        {"dup", TRecordKind::GlobalGroup, 0},   {"dup", TRecordKind::User, std::nullopt},
    };
    for (const auto& lookup : lookups)
        EXPECT_EQ(store->Find(lookup.name, lookup.kind), lookup.record) << lookup.name;
}

// Members listed one group after another, or back and forth between groups, keep the
// order each group listed them in, and each user's groups the order they listed it.
TEST(RecordStore, MembersListedBackAndForthKeepTheirOrder) {
    TRecordStoreBuilder builder(Rules());
    for (const char* name : {"u1", "u2", "u3"})
        builder.AddRecord(Named(name, TRecordKind::User));
    const std::uint32_t a = builder.AddRecord(Named("a"));
    const std::uint32_t b = builder.AddRecord(Named("b"));
    builder.AddMember(a, "u1");
    builder.AddMember(b, "u2");
    builder.AddMember(a, "u3");
    const std::vector<std::string_view> more = {"u1", "ghost", "u3"};
    builder.AddMembers(b, more);
    builder.AddMember(a, "u2");
    const auto store = builder.Build();
    using Names = std::vector<std::string>;
    EXPECT_EQ(store->GroupMembers(a, "HOST"), (Names{"u1", "u3", "u2"}));
    EXPECT_EQ(store->GroupMembers(b, "HOST"), (Names{"u2", "u1", "ghost", "u3"}));
    EXPECT_EQ(store->UserGroups(0, TRecordKind::GlobalGroup), (Names{"a", "b"}));
    EXPECT_EQ(store->UserGroups(1, TRecordKind::GlobalGroup), (Names{"b", "a"}));
    EXPECT_EQ(store->UserGroups(2, TRecordKind::GlobalGroup), (Names{"a", "b"}));
    EXPECT_EQ(store->UserGroups(2, TRecordKind::LocalGroup), Names{});
}

} // namespace
} // namespace quendry
