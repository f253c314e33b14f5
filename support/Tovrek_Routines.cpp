#include "support/Tovrek_Routines.h"

#include "support/HostName.h"

#include <climits>

namespace quendry {

std::string MachineName;

std::string MachineNameFrom(const std::string& hostName) {
    // Only a to z change: bytes of other scripts and of multi-byte characters stay as
    // they are, whatever the current locale says about them.
    std::string name = hostName;
    for (char& c : name) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

void InitMachineName() {
    // The system may give a fully qualified name; the machine is named by its first label.
    std::string host = QueryComputerName();
    if (const auto dot = host.find('.'); dot != std::string::npos)
        host.erase(dot);
    MachineName = MachineNameFrom(host);
}

namespace {

// Room the callers were promised: the text fits a 1024-byte buffer with its terminator.
constexpr std::size_t MaxMessageBytes = 1023;

struct TMessage {
    std::uint32_t Code;
    const char* Text;
};

// The account service speaks in the Windows codes; their English texts are ours to give.
// None of these codes is a valid errno value, so the two tables never overlap.
constexpr TMessage AccountServiceMessages[] = {
    {NERR_Success, "The operation completed successfully."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NONE_MAPPED, "No mapping between account names and security IDs was done."},
    {NERR_GroupNotFound, "The group name could not be found."},
    {NERR_UserNotFound, "The user name could not be found."},
};

std::string Limited(std::string text) {
    if (text.size() > MaxMessageBytes)
        text.resize(MaxMessageBytes);
    return text;
}

} // namespace

std::string SystemErrorText(std::uint32_t code) {
    for (const auto& message : AccountServiceMessages) {
        if (message.Code == code)
            return Limited(message.Text);
    }
    if (code > static_cast<std::uint32_t>(INT_MAX))
        return {};
    return Limited(CLibraryErrorText(static_cast<int>(code)));
}

} // namespace quendry
