#include "accounts/windows/DefaultNetAPI.h"

namespace quendry {

// There is no network-management library here: the account service reads the system's
// own sources, so nothing is bound by default.
const std::string& DefaultNetAPILibrary() {
    static const std::string none;
    return none;
}

} // namespace quendry
