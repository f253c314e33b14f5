#include "support/HostName.h"

#include <climits>
#include <unistd.h>

namespace quendry {

namespace {
THostNameCall hostNameCall = ::gethostname;
} // namespace

THostNameCall SetHostNameCall(THostNameCall call) {
    const THostNameCall previous = hostNameCall;
    hostNameCall = call;
    return previous;
}

std::string QueryComputerName() {
    // HOST_NAME_MAX excludes the terminator, and gethostname may not write one when
    // the name fills the buffer exactly.
    char buffer[HOST_NAME_MAX + 2] = {};
    if (hostNameCall(buffer, sizeof buffer - 1) != 0)
        return {};
    return std::string(buffer);
}

} // namespace quendry
