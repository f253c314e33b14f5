// UID_MIN as the shadow tools read /etc/login.defs.

#include "accounts/nss/LoginDefs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace quendry {
namespace {

TEST(LoginDefs, UidMinOfTheText) {
    const struct {
        const char* Text;
        std::uint32_t Expected;
    } cases[] = {
        {"", 1000},
        {"UID_MIN 500\n", 500},
        {"# UID_MIN 10\nMAIL_DIR /var/mail\nUID_MIN\t\t 2000 \r\n", 2000},
        {"UID_MIN 0x3E9\n", 1001},
        {"UID_MIN 0764\n", 500}, // octal, as strtol with base 0 reads it
        {"UID_MIN \"1500\"\n", 1500},
        {"UID_MIN 500\nUID_MIN 600", 600}, // the last one wins
        {"UID_MINIMUM 5\nSYS_UID_MIN 101\n", 1000},
        {"UID_MIN -1\n", 1000},
        {"UID_MIN 99999999999\n", 1000},
        {"UID_MIN 12abc\n", 1000},
        {"  UID_MIN 700\n", 700},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UidMinOf(c.Text), c.Expected) << c.Text;
}

TEST(LoginDefs, AFileOrTheDefault) {
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / "quendry-login-defs-test";
    {
        std::ofstream out(path);
        out << "PASS_MAX_DAYS 99999\nUID_MIN 1200\n";
    }
    EXPECT_EQ(ReadUidMin(path.string()), 1200u);
    std::filesystem::remove(path);
    EXPECT_EQ(ReadUidMin(path.string()), DefaultUidMin);
}

} // namespace
} // namespace quendry
