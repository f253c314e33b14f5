#pragma once
// Whether a user's home directory exists, for the finding of a missing one.

#include <optional>
#include <string>

namespace quendry {

// True when path names a directory (links followed), false when nothing is there or it is
// no directory; none when the system would not say (a folder on the way that cannot be
// searched, or no such call on this system): unknown, not missing.
std::optional<bool> HomeDirectoryExists(const std::string& path);

} // namespace quendry
