#include "support/HostName.h"
#include "support/Tovrek_Routines.h"

#include <gtest/gtest.h>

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

TEST(InitMachineName, TakesTheFirstLabelOfTheHostName) {
    std::string expected = QueryComputerName();
    expected = MachineNameFrom(expected.substr(0, expected.find('.')));
    MachineName.clear();
    InitMachineName();
    EXPECT_EQ(MachineName, expected);
    EXPECT_EQ(MachineName.find('.'), std::string::npos);
    for (const char c : MachineName)
        EXPECT_FALSE(c >= 'a' && c <= 'z') << MachineName;
}

} // namespace
} // namespace quendry
