// The computer's name is not available on this system: the machine has no name.

#include "support/HostName.h"

namespace quendry {

std::string QueryComputerName() {
    return {};
}

// Nothing is asked here, so there is no call to replace.
THostNameCall SetHostNameCall(THostNameCall call) {
    return call;
}

} // namespace quendry
