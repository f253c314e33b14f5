/*
 * Checks QueryComputerName against a replaced gethostname. The fixture installs FakeGethostname
 * before each of its tests and puts the previous call back afterwards; Answer sets the globals the
 * fake replies from, and the fake notes the buffer size it got. The last test, outside the
 * fixture, looks at the default call.
 */
#include "support/HostName.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

namespace quendry {
namespace {

// What the replaced gethostname answers, and the buffer size it was given.
std::string gName;
int gResult = 0;
bool gTerminate = true;
std::size_t gSizeGiven = 0;

int FakeGethostname(char* buffer, std::size_t size) {
    gSizeGiven = size;
    const std::size_t n = std::min(gName.size(), size);
    std::memcpy(buffer, gName.data(), n);
    if (gTerminate && n < size)
        buffer[n] = '\0';
    return gResult;
}

class HostNameTest : public ::testing::Test {
  protected:
    HostNameTest() : saved_(SetHostNameCall(FakeGethostname)) {}
    ~HostNameTest() override { SetHostNameCall(saved_); }
    // The globals keep their values from one test to the next, so a test calls this before each
    // query.
    void Answer(std::string name, int result = 0, bool terminate = true) {
        gName = std::move(name);
        gResult = result;
        gTerminate = terminate;
    }

  private:
    THostNameCall saved_;
};

TEST_F(HostNameTest, GivesTheNameAsTheSystemWritesIt) {
    const struct {
        std::string name;
        int result;
        std::string expected;
    } cases[] = {
        {"ws-07.example.com", 0, "ws-07.example.com"},
        {"m\xC3\xBCller", 0, "m\xC3\xBCller"},
        {"", 0, ""},
        {"half-written", -1, ""}, // a failing call gives no name
    };
    for (const auto& c : cases) {
        Answer(c.name, c.result);
        EXPECT_EQ(QueryComputerName(), c.expected) << c.name;
    }
}

TEST_F(HostNameTest, ANameThatFillsTheBufferWithoutATerminatorIsKeptWhole) {
    // The buffer asked for holds HOST_NAME_MAX + 1 bytes, so this name leaves no room for a
    // terminator.
    const std::string longest(HOST_NAME_MAX + 1, 'h');
    Answer(longest, 0, false);
    EXPECT_EQ(QueryComputerName(), longest);
    EXPECT_EQ(gSizeGiven, longest.size());
}

TEST(HostName, TheSystemCallIsTheDefault) {
    // Swapping the call out reveals the current one; the next line puts it back before anything
    // can use nullptr.
    const THostNameCall current = SetHostNameCall(nullptr);
    SetHostNameCall(current);
    EXPECT_EQ(current, &::gethostname);
}

} // namespace
} // namespace quendry
