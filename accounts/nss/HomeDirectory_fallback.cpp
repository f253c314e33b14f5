#include "accounts/nss/HomeDirectory.h"

namespace quendry {

std::optional<bool> HomeDirectoryExists(const std::string&) {
    return std::nullopt;
}

} // namespace quendry
