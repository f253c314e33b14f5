#include "accounts/logons/LogonRecordFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

namespace quendry {

TLogonRecordFile::TLogonRecordFile(const std::string& path) {
    result_.Path = path;
    // O_NONBLOCK: a FIFO in place of a log must not hold the open.
    TOpenResult opened = TFile::Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened.File.IsOpen()) {
        // A file that is not there holds no data; any other failure is named.
        if (opened.Error != ENOENT) {
            result_.Outcome = TLogonFileOutcome::Failed;
            result_.Reason = std::generic_category().message(opened.Error);
        }
        return;
    }
    struct stat st {};
    if (const int error = opened.File.Stat(st); error != 0 || !S_ISREG(st.st_mode)) {
        result_.Outcome = TLogonFileOutcome::Failed;
        result_.Reason = error != 0 ? std::generic_category().message(error) : "Not a regular file";
        return;
    }
    file_ = std::move(opened.File);
    size_ = st.st_size;
    result_.Outcome = TLogonFileOutcome::Answered;
}

} // namespace quendry
