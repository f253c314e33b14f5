#pragma once
// Which network-management library this OS binds by default. One implementation per OS.

#include <string>

namespace quendry {

// "netapi32.dll" on Windows; none elsewhere, where the account service reads the system's
// own sources.
const std::string& DefaultNetAPILibrary();

} // namespace quendry
