#include "accounts/NameIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quendry {
namespace {

TEST(NameIndexTest, NumbersNamesInOrderOfFirstAddition) {
    TNameIndex index;
    EXPECT_EQ(index.Add("alice"), 0u);
    EXPECT_EQ(index.Add("bob"), 1u);
    EXPECT_EQ(index.Add("alice"), 0u);
    EXPECT_EQ(index.Add(""), 2u);
    EXPECT_EQ(index.Find("bob"), 1u);
    EXPECT_EQ(index.Find(""), 2u);
    EXPECT_EQ(index.Find("carol"), TNameIndex::kNone);
    EXPECT_EQ(index.Size(), 3u);
    EXPECT_EQ(index.Name(1), "bob");
}

TEST(NameIndexTest, GrowsFarBeyondWhatItExpected) {
    std::vector<std::string> names;
    for (int i = 0; i < 50'000; ++i)
        names.push_back("name" + std::to_string(i));
    // Told to expect 10 names and given 50,000: the second loop shows that earlier numbers survive
    // the growth.
    TNameIndex index(10);
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(index.Add(names[i]), i);
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_EQ(index.Find(names[i]), i);
    EXPECT_EQ(index.Find("name50000"), TNameIndex::kNone);
}

// Two names whose 32 kept bits of the hash are equal are told apart by their texts.
TEST(NameIndexTest, NamesWithEqualHashBitsStayApart) {
    const std::string_view a = "user53994";
    const std::string_view b = "user73194";
    // The pair collides under libstdc++'s hash; elsewhere the test still holds, only weaker.
    const auto bits = [](std::string_view name) {
        return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
    };
    if (bits(a) != bits(b))
        GTEST_LOG_(INFO) << "this library's hash does not make the pair collide";
    TNameIndex index;
    EXPECT_EQ(index.Find(b), TNameIndex::kNone);
    EXPECT_EQ(index.Add(a), 0u);
    EXPECT_EQ(index.Find(b), TNameIndex::kNone);
    EXPECT_EQ(index.Add(b), 1u);
    EXPECT_EQ(index.Find(a), 0u);
    EXPECT_EQ(index.Find(b), 1u);
    // Also after the slots are rebuilt.
    std::vector<std::string> fillers;
    for (int i = 0; i < 100; ++i)
        fillers.push_back("filler" + std::to_string(i));
    for (const std::string& filler : fillers)
        index.Add(filler);
    EXPECT_EQ(index.Find(a), 0u);
    EXPECT_EQ(index.Find(b), 1u);
}

} // namespace
} // namespace quendry
