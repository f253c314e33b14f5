// The computer's NetBIOS name, as Windows shows it to the network; asked through the same
// replaceable call as gethostname on POSIX systems, so tests can give fixed names.

#include "support/HostName.h"

#include "support/WideText.h"

#include <windows.h>

#include <cstring>

namespace quendry {

namespace {

// gethostname's contract: 0 and the name with its terminator, -1 when it does not fit.
int ComputerName(char* buffer, std::size_t size) {
    wchar_t wide[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(wide, &length))
        return -1;
    const std::string name = WideToUtf8(wide, length);
    if (name.size() + 1 > size)
        return -1;
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    return 0;
}

THostNameCall hostNameCall = ComputerName;

} // namespace

THostNameCall SetHostNameCall(THostNameCall call) {
    const THostNameCall previous = hostNameCall;
    hostNameCall = call;
    return previous;
}

std::string QueryComputerName() {
    char buffer[256] = {};
    if (hostNameCall(buffer, sizeof buffer - 1) != 0)
        return {};
    return std::string(buffer);
}

} // namespace quendry
