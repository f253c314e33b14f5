#include "accounts/windows/Tovrek_NetAPI32.h"

namespace quendry {

const std::string& DefaultNetAPILibrary() {
    static const std::string library = "netapi32.dll";
    return library;
}

} // namespace quendry
