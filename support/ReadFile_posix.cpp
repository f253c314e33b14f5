#include "support/ReadFile.h"

#include "support/PosixFile.h"
#include "support/SystemErrorText.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace quendry {

TReadFileResult ReadBoundedFile(const std::string& path, std::size_t maxBytes) {
    TReadFileResult result;
    // Non-blocking, so a FIFO in the file's place cannot stop the open.
    TOpenResult opened = TFile::Open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened.File.IsOpen()) {
        result.Error = CLibraryErrorText(opened.Error);
        return result;
    }
    struct stat st {};
    if (const int error = opened.File.Stat(st); error != 0) {
        result.Error = CLibraryErrorText(error);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.Error = "is not a regular file";
        return result;
    }
    const auto tooLarge = [&] {
        result.Error = "is larger than " + std::to_string(maxBytes) + " bytes";
        result.Bytes.clear();
        return result;
    };
    if (static_cast<unsigned long long>(st.st_size) > maxBytes)
        return tooLarge();
    result.Bytes.reserve(static_cast<std::size_t>(st.st_size));
    // The file may grow while it is read: the limit holds for what is read, not its size.
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = opened.File.ReadSome(buffer, sizeof buffer);
        if (n < 0) {
            result.Error = CLibraryErrorText(errno);
            result.Bytes.clear();
            return result;
        }
        if (n == 0)
            break;
        if (result.Bytes.size() + static_cast<std::size_t>(n) > maxBytes)
            return tooLarge();
        result.Bytes.append(buffer, static_cast<std::size_t>(n));
    }
    result.Ok = true;
    return result;
}

} // namespace quendry
