#include "support/HostName.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(HostName, MatchesTheKernelsName) {
    char expected[256] = {};
    ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);
    EXPECT_EQ(quendry::QueryComputerName(), expected);
}

} // namespace
