// The scripted service is shared by the directory and window tests; these pin down the
// order in which it answers.
#include "tests/fakes/ScriptedAccountService.h"

#include <gtest/gtest.h>

namespace quendry::testing {
namespace {

using Names = std::vector<std::string>;

// Takes the names by value and moves them on, so the vector built from a braced list at the call
// is not copied again.
TNamePage Page(std::uint32_t status, Names names) {
    return TNamePage{status, std::move(names), 0};
}

// Three sources answer in turn: a queued page once, then a standing page for as many calls as
// come, then the exhausted status.
TEST(ScriptedAccountService, QueuedThenStandingThenExhausted) {
    ScriptedAccountService s;
    s.QueueUsers(ScriptedAccountService::AllIn<TUserEntry>({ScriptedAccountService::User("q")}));
    s.StandUsers(ScriptedAccountService::AllIn<TUserEntry>({ScriptedAccountService::User("s")}));
    EXPECT_EQ(s.UserEnum(0).Entries.at(0).Name, "q");
    EXPECT_EQ(s.UserEnum(0).Entries.at(0).Name, "s");
    EXPECT_EQ(s.UserEnum(0).Entries.at(0).Name, "s");

    // GlobalGroupEnum has neither a queued nor a standing page, so it falls through to this status
    // with no entries.
    s.SetExhausted(ERROR_MORE_DATA);
    const TGroupPage none = s.GlobalGroupEnum(5);
    EXPECT_EQ(none.Status, ERROR_MORE_DATA);
    EXPECT_TRUE(none.Entries.empty());
    // The first call used up the one queued page. The standing page still answers but is not
    // counted, so the count is 0.
    EXPECT_EQ(s.PagesLeft(ScriptedCall::UserEnum), 0u);
}

TEST(ScriptedAccountService, NamedPagesComeBeforePagesForAnyName) {
    ScriptedAccountService s;
    s.QueueLocalGroupMembers(Page(NERR_Success, {"any"}));
    s.QueueLocalGroupMembersFor("adm", Page(NERR_Success, {"PC\\alice"}));
    // Set before the first call, yet it answers third: both queued pages, the named one and then
    // the one for any name, go ahead of a standing page.
    s.StandLocalGroupMembersFor("adm", Page(NERR_Success, {"PC\\standing"}));
    EXPECT_EQ(s.LocalGroupGetMembers("PC", "adm", 0).Entries, Names{"PC\\alice"});
    EXPECT_EQ(s.LocalGroupGetMembers("PC", "adm", 0).Entries, Names{"any"});
    EXPECT_EQ(s.LocalGroupGetMembers("PC", "adm", 0).Entries, Names{"PC\\standing"});
    // The page for any name is spent by now and the standing page belongs to "adm", so another
    // group gets an empty page.
    EXPECT_EQ(s.LocalGroupGetMembers("PC", "other", 0).Entries, Names{});
    // Pages of one call never answer another.
    s.QueueUserGlobalGroups(Page(NERR_Success, {"staff"}));
    // The empty answer here must not use up the page queued for the global groups, which the next
    // call still finds.
    EXPECT_EQ(s.UserGetLocalGroups("PC", "alice").Entries, Names{});
    EXPECT_EQ(s.UserGetGlobalGroups("PC", "alice").Entries, Names{"staff"});
}

TEST(ScriptedAccountService, LookupsAreKeyedByNameAndKind) {
    ScriptedAccountService s;
    s.SetAccount("alice", TAccountKind::User, TSid::Make(22, {1, 1000}), SidTypeUser, "PC");
    s.SetLookupFailure("alice", TAccountKind::GlobalGroup, NERR_GroupNotFound, SidTypeUnknown);

    const TLookupResult user = s.LookupAccountName("PC", "alice", TAccountKind::User);
    EXPECT_TRUE(user.Ok);
    EXPECT_EQ(user.NameUse, SidTypeUser);
    const TLookupResult global = s.LookupAccountName("PC", "alice", TAccountKind::GlobalGroup);
    EXPECT_FALSE(global.Ok);
    EXPECT_EQ(global.Error, NERR_GroupNotFound);
    EXPECT_EQ(global.NameUse, SidTypeUnknown);
    // Two kinds are scripted for "alice" but this one is not, so the name alone finds nothing and
    // the default error comes back.
    const TLookupResult unknown = s.LookupAccountName("PC", "alice", TAccountKind::LocalGroup);
    EXPECT_FALSE(unknown.Ok);
    EXPECT_EQ(unknown.Error, ERROR_NONE_MAPPED);

    // Calls are recorded in the order made, whether they succeed or fail, so index 2 is the lookup
    // that had no script.
    const auto calls = s.CallsOf(ScriptedCall::LookupAccountName);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].Kind, TAccountKind::GlobalGroup);
    EXPECT_EQ(calls[2].Machine, "PC");
}

} // namespace
} // namespace quendry::testing
