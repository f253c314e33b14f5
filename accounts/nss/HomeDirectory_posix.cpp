#include "accounts/nss/HomeDirectory.h"

#include <cerrno>
#include <sys/stat.h>

namespace quendry {

// The last home asked and its answer: users who share a home often come in a row.
struct THomeDirectories::TState {
    std::string Path;
    std::optional<bool> Answer;
    bool Asked = false;
};

THomeDirectories::THomeDirectories() : state_(std::make_unique<TState>()) {}
THomeDirectories::~THomeDirectories() = default;

std::optional<bool> THomeDirectories::Exists(const std::string& path) {
    // An empty home makes login start in /: no home of the user's own.
    if (path.empty())
        return false;
    if (state_->Asked && state_->Path == path)
        return state_->Answer;
    std::optional<bool> answer;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        answer = S_ISDIR(st.st_mode);
    else if (errno == ENOENT || errno == ENOTDIR)
        answer = false;
    state_->Path = path;
    state_->Answer = answer;
    state_->Asked = true;
    return answer;
}

} // namespace quendry
