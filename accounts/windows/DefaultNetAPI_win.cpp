#include "accounts/windows/DefaultNetAPI.h"

namespace quendry {

const std::string& DefaultNetAPILibrary() {
    static const std::string library = "netapi32.dll";
    return library;
}

} // namespace quendry
