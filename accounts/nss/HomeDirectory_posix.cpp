#include "accounts/nss/HomeDirectory.h"

#include <cerrno>
#include <sys/stat.h>

namespace quendry {

std::optional<bool> HomeDirectoryExists(const std::string& path) {
    // An empty home makes login start in /: no home of the user's own.
    if (path.empty())
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    return std::nullopt;
}

} // namespace quendry
