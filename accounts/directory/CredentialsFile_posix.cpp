#include "accounts/directory/CredentialsFile.h"

#include "accounts/directory/DirectoryError.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quendry {

namespace {

struct TFd {
    int fd = -1;
    ~TFd() {
        if (fd >= 0)
            ::close(fd);
    }
};

[[noreturn]] void Refuse(const std::string& text) {
    throw TDirectoryError(TDirectoryErrorKind::CredentialsFile, text);
}

} // namespace

TCredentials ReadCredentialsFile(const std::string& path) {
    // Larger than any real credentials file; a bigger one is not one.
    constexpr std::size_t maxSize = 64 * 1024;
    TFd file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file.fd < 0)
        Refuse("Cannot open the credentials file " + path + ": " + std::strerror(errno) + ".");
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        Refuse("The credentials file " + path + " is not a regular file.");
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0)
        Refuse("The credentials file " + path +
               " may be read by others; allow only its owner (chmod 600).");
    if (static_cast<std::size_t>(st.st_size) > maxSize)
        Refuse("The credentials file " + path + " is too large to be one.");

    TSecret text(std::string(static_cast<std::size_t>(st.st_size), '\0'));
    std::size_t got = 0;
    while (got < text.Size()) {
        const ssize_t n = ::read(file.fd, text.Data() + got, text.Size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Refuse("Cannot read the credentials file " + path + ": " + std::strerror(errno) + ".");
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return ParseCredentials(text.View().substr(0, got));
}

} // namespace quendry
