#include "accounts/nss/Gecos.h"

#include <gtest/gtest.h>

namespace quendry {
namespace {

struct GecosCase {
    const char* gecos;
    const char* fullName;
    const char* comment;
};

void PrintTo(const GecosCase& c, std::ostream* os) {
    *os << '"' << c.gecos << '"';
}

class GecosTest : public ::testing::TestWithParam<GecosCase> {};

TEST_P(GecosTest, SplitsFullNameFromTheOtherFields) {
    const GecosCase& c = GetParam();
    const TGecos g = SplitGecos(c.gecos);
    EXPECT_EQ(g.FullName, c.fullName);
    EXPECT_EQ(g.Comment, c.comment);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GecosTest,
    ::testing::Values(GecosCase{"", "", ""}, GecosCase{"Alice", "Alice", ""},
                      GecosCase{"Alice Liddell,Room 12,,555-0101,likes rabbits", "Alice Liddell",
                                "Room 12, 555-0101, likes rabbits"},
                      GecosCase{",,,", "", ""}, GecosCase{",Room 7", "", "Room 7"},
                      GecosCase{"Alice,", "Alice", ""},
                      // More fields than the classic five are kept, in order.
                      GecosCase{"A,B,C,D,E,F", "A", "B, C, D, E, F"},
                      // Semicolons and quotes are ordinary bytes; the export deals with them.
                      GecosCase{"Bob \"the Builder\";x,B;2,\"q\"", "Bob \"the Builder\";x",
                                "B;2, \"q\""},
                      // Bytes that are not UTF-8 pass through untouched.
                      GecosCase{"Caf\xe9 \xff,\xfe\xfd", "Caf\xe9 \xff", "\xfe\xfd"},
                      // Blanks are content, not emptiness.
                      GecosCase{" , ", " ", " "}));

} // namespace
} // namespace quendry
