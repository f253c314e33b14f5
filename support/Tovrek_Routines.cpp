#include "support/Tovrek_Routines.h"

#include "support/HostName.h"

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

} // namespace quendry
