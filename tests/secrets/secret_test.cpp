// While a password is in memory the process is not dumpable, and only then.

#include "accounts/directory/Secret.h"

#include <gtest/gtest.h>

#include <optional>
#include <sys/prctl.h>
#include <utility>

using namespace quendry;

namespace {

int Dumpable() {
    return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace

TEST(NoCoreDump, OnlyWhileASecretHoldsText) {
    ASSERT_EQ(Dumpable(), 1);
    {
        const TSecret empty;
        EXPECT_EQ(Dumpable(), 1) << "an empty secret holds no password";
    }
    std::optional<TSecret> first(std::in_place, "marker-one");
    EXPECT_EQ(Dumpable(), 0);
    {
        TSecret second = TSecret::OfSize(8);
        EXPECT_EQ(Dumpable(), 0);
        // Moved, the text is held still; the moved-from secret holds nothing.
        TSecret moved(std::move(*first));
        first.reset();
        EXPECT_EQ(Dumpable(), 0);
        second = std::move(moved);
        EXPECT_EQ(Dumpable(), 0);
        second.Wipe();
        EXPECT_EQ(Dumpable(), 1);
        second = TSecret("marker-two");
        EXPECT_EQ(Dumpable(), 0);
    }
    EXPECT_EQ(Dumpable(), 1);
}

TEST(NoCoreDump, AProcessThatWasNotDumpableStaysSo) {
    ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0), 0);
    { const TNoCoreDump guard; }
    EXPECT_EQ(Dumpable(), 0);
    ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
    { const TNoCoreDump guard; }
    EXPECT_EQ(Dumpable(), 1);
}
