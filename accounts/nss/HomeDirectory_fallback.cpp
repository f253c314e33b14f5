#include "accounts/nss/HomeDirectory.h"

namespace quendry {

struct THomeDirectories::TState {};

THomeDirectories::THomeDirectories() = default;
THomeDirectories::~THomeDirectories() = default;

std::optional<bool> THomeDirectories::Exists(const std::string&) {
    return std::nullopt;
}

} // namespace quendry
