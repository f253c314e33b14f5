/*
 * Checks the fixed English texts SystemErrorText gives for Windows codes and errno values alike,
 * and the empty text it gives for codes it does not know.
 */
#include "support/Tovrek_Routines.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace quendry {
namespace {

TEST(SystemErrorText, KnownCodes) {
    const struct {
        std::uint32_t code;
        const char* text;
    } cases[] = {
        {NERR_Success, "The operation completed successfully."},
        {ERROR_NONE_MAPPED, "No mapping between account names and security IDs was done."},
        {NERR_GroupNotFound, "The group name could not be found."},
        {NERR_UserNotFound, "The user name could not be found."},
        {ERROR_MORE_DATA, "More data is available."},
        {ENOENT, "No such file or directory"},
        {EACCES, "Permission denied"},
        {ENOMEM, "Cannot allocate memory"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemErrorText(c.code), c.text) << c.code;
}

TEST(SystemErrorText, UnknownCodesHaveNoText) {
    // The last three values lie on both sides of the 32-bit sign bit, so a code that became
    // negative on the way would still have to end as unknown.
    for (const std::uint32_t code : {999u, 1331u, 2222u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu})
        EXPECT_EQ(SystemErrorText(code), "") << code;
}

} // namespace
} // namespace quendry
