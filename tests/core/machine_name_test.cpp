/*
 * Checks MachineNameFrom, which upper-cases ASCII letters and leaves other bytes alone, and
 * InitMachineName, which sets the global MachineName from the host name call. For the latter,
 * FixedHostName answers with gHost until the saved call is put back after the loop.
 */
#include "support/HostName.h"
#include "support/Tovrek_Routines.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quendry {
namespace {

TEST(MachineNameFrom, UpperCasesAsciiLettersOnly) {
    const struct {
        const char* host;
        const char* expected;
    } cases[] = {
        {"ws-07", "WS-07"},
        {"Build_Box.9", "BUILD_BOX.9"},
        {"", ""},
        {"m\xC3\xBCller", "M\xC3\xBCLLER"},         // ü keeps its case
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9"}, // é too
        {"`az{", "`AZ{"},                           // the neighbours of a and z stay
    };
    for (const auto& c : cases)
        EXPECT_EQ(MachineNameFrom(c.host), c.expected) << c.host;
}

const char* gHost = nullptr; // nullptr: the call fails

int FixedHostName(char* buffer, std::size_t size) {
    if (gHost == nullptr)
        return -1;
    // strncpy fills the rest of the buffer with zeros, so names shorter than the buffer arrive
    // terminated.
    std::strncpy(buffer, gHost, size);
    return 0;
}

TEST(InitMachineName, TakesTheFirstLabelOfTheHostNameUpperCased) {
    const struct {
        const char* host;
        const char* expected;
    } cases[] = {
        {"ws-07.example.com", "WS-07"},
        {"Build_Box", "BUILD_BOX"},
        {"m\xC3\xBCller.lan", "M\xC3\xBCLLER"},
        {"trailing.", "TRAILING"},
        {".leading", ""},
        {"", ""},
        {nullptr, ""},
    };
    const THostNameCall saved = SetHostNameCall(FixedHostName);
    for (const auto& c : cases) {
        gHost = c.host;
        // Shows that an empty name or a failing call clears MachineName too, rather than leaving
        // the former value in place.
        MachineName = "STALE";
        InitMachineName();
        EXPECT_EQ(MachineName, c.expected) << (c.host ? c.host : "(failing call)");
    }
    SetHostNameCall(saved);
}

} // namespace
} // namespace quendry
