#include "accounts/LogonRecordFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quendry {

TLogonRecordFile::TLogonRecordFile(const std::string& path) {
    result_.Path = path;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error != ENOENT) {
            result_.Outcome = TLogonFileOutcome::Failed;
            result_.Reason = std::generic_category().message(error);
        }
        return;
    }
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    const int error = errno;
    if (!statted || !S_ISREG(st.st_mode)) {
        ::close(fd);
        result_.Outcome = TLogonFileOutcome::Failed;
        result_.Reason = statted ? "Not a regular file" : std::generic_category().message(error);
        return;
    }
    fd_ = fd;
    size_ = st.st_size;
    result_.Outcome = TLogonFileOutcome::Answered;
}

TLogonRecordFile::~TLogonRecordFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace quendry
