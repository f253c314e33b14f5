/*
 * Checks that TNameIndex numbers distinct names from 0 in order of first addition, the empty name
 * included, and that Find gives the same number back, or kNone for a name not added.
 */
#include "accounts/NameIndex.h"

#include <gtest/gtest.h>

#include <string>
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

} // namespace
} // namespace quendry
