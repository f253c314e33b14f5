/*
 * Checks how a SID is built from an authority and sub-authorities, how it is laid out in bytes,
 * and how it is written as text. TSid::Make and TSid::FromBytes are the two ways in: Make cuts an
 * overlong list down, while FromBytes refuses input whose length does not match its count byte.
 * The accessor functions and SIDToText then read the result. A last test covers the table of names
 * for SID types.
 */
#include "accounts/Sid.h"
#include "accounts/Tovrek_AccountsNT.h"

#include <gtest/gtest.h>

namespace quendry {
namespace {

struct SidTextCase {
    std::uint64_t authority;
    std::vector<std::uint32_t> subAuthorities;
    const char* text;
};

TEST(SIDToText, WritesAuthorityAndSubAuthorities) {
    // Sub-authorities of 2147483648 and above catch a writer that treats them as signed. In hex
    // the authority is padded to twelve digits, two for each of its six bytes: 0x10000000000
    // becomes 010000000000.
    const SidTextCase cases[] = {
        {0, {0}, "S-1-0-0"},
        {1, {0}, "S-1-1-0"},
        {5, {32, 544}, "S-1-5-32-544"},
        {5, {}, "S-1-5"},
        {5, {4294967295u}, "S-1-5-4294967295"},
        {5, {2147483648u}, "S-1-5-2147483648"},
        {22, {1, 1000}, "S-1-22-1-1000"},
        {5, {21, 1, 2, 3, 500}, "S-1-5-21-1-2-3-500"},
        // Bytes 0,0,0,0,1,0.
        {0x100, {}, "S-1-256"},
        // Largest authority that still fits the low four bytes.
        {0xFFFFFFFF, {7}, "S-1-4294967295-7"},
        // The top two bytes in use: the whole value in hex.
        {0x10000000000, {1}, "S-1-0x010000000000-1"},
        {0xFFFFFFFFFFFF, {}, "S-1-0xffffffffffff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SIDToText(TSid::Make(c.authority, c.subAuthorities)), c.text) << c.text;
}

TEST(SIDToText, DoesNotReadTheRevision) {
    TSid sid;
    // The first byte, the revision, is 7 here, yet the text still begins with S-1.
    ASSERT_TRUE(TSid::FromBytes({7, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, sid));
    EXPECT_EQ(SIDToText(sid), "S-1-5-18");
}

TEST(TSid, MakeUsesTheWindowsByteLayout) {
    const TSid sid = TSid::Make(5, {32, 0x01020304});
    // Revision, count, six authority bytes with the highest first, then each sub-authority with
    // its lowest byte first, so 0x01020304 ends as 4, 3, 2, 1. The length is 8 + 4 * 2 = 16.
    const std::vector<std::uint8_t> expected = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 4, 3, 2, 1};
    EXPECT_EQ(sid.Bytes(), expected);
    EXPECT_EQ(GetLengthSid(sid), 16u);
    EXPECT_EQ(GetSidSubAuthorityCount(sid), 2);
    EXPECT_EQ(GetSidSubAuthority(sid, 1), 0x01020304u);
    const SID_IDENTIFIER_AUTHORITY& authority = GetSidIdentifierAuthority(sid);
    const std::array<std::uint8_t, 6> five = {0, 0, 0, 0, 0, 5};
    EXPECT_EQ(authority.Value, five);
}

TEST(TSid, MakeKeepsAtMost255SubAuthorities) {
    // The count is stored in one byte, so 300 entries cannot be told apart from 44. Make keeps the
    // first 255 places, 1028 bytes in all.
    const TSid sid = TSid::Make(5, std::vector<std::uint32_t>(300, 9));
    EXPECT_EQ(GetSidSubAuthorityCount(sid), 255);
    EXPECT_EQ(GetLengthSid(sid), 8u + 4 * 255);
}

TEST(TSid, SubAuthorityPastTheCountIsZero) {
    const TSid sid = TSid::Make(5, {18});
    // Index 1 is one past the only entry. The accessor answers 0 instead of reading beyond the
    // bytes, and does the same for an empty TSid.
    EXPECT_EQ(GetSidSubAuthority(sid, 1), 0u);
    EXPECT_EQ(GetSidSubAuthority(TSid(), 0), 0u);
}

TEST(TSid, FromBytesTakesOnlyWholeSids) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool whole;
    };
    const Case cases[] = {
        {{}, false},
        {{1, 0, 0, 0, 0, 0, 0}, false},                 // short header
        {{1, 0, 0, 0, 0, 0, 0, 5}, true},               // no sub-authorities
        {{1, 1, 0, 0, 0, 0, 0, 5}, false},              // count says one, none follows
        {{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0}, false},    // a partial sub-authority
        {{1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, true},  // S-1-5-18
        {{1, 0, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, false}, // bytes past the count
    };
    for (const auto& c : cases) {
        // Starts out as a valid SID, so a refused input must be seen to clear it; an untouched sid
        // would fail the IsValid check below.
        TSid sid = TSid::Make(1, {1});
        EXPECT_EQ(TSid::FromBytes(c.bytes, sid), c.whole) << c.bytes.size();
        if (c.whole) {
            EXPECT_EQ(sid.Bytes(), c.bytes);
            EXPECT_TRUE(sid.IsValid());
        } else {
            EXPECT_FALSE(sid.IsValid());
        }
    }
}

TEST(TSid, FromBytesReadsTheAuthorityBack) {
    TSid sid;
    // The value fills five of the six authority bytes, so the top one is 0.
    ASSERT_TRUE(TSid::FromBytes(TSid::Make(0x0102030405, {1}).Bytes(), sid));
    const std::array<std::uint8_t, 6> expected = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(GetSidIdentifierAuthority(sid).Value, expected);
}

TEST(SIDTypeName, NamesCodesOneToNine) {
    // Indexed by the code itself, so the empty texts at 0 and 10 guard both ends of the named
    // range.
    const char* const expected[] = {
        "", // 0
        "SidTypeUser",
        "SidTypeGroup",
        "SidTypeDomain",
        "SidTypeAlias",
        "SidTypeWellKnownGroup",
        "SidTypeDeletedAccount",
        "SidTypeInvalid",
        "SidTypeUnknown",
        "SidTypeComputer",
        "", // 10
    };
    for (std::uint32_t code = 0; code <= 10; ++code)
        EXPECT_EQ(SIDTypeName(code), expected[code]) << code;
    EXPECT_EQ(SIDTypeName(0xFFFFFFFFu), "");
}

} // namespace
} // namespace quendry
