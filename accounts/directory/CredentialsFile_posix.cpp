/*
 * Opens a credentials file, checks it through the open descriptor and hands its text to
 * ParseCredentials. Type, permissions and size are those of the very file that is then read, even
 * if the path is replaced in between. A failed check throws before any content is read.
 */
#include "accounts/directory/CredentialsFile.h"

#include "accounts/ServiceError.h"
#include "support/PosixFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace quendry {

namespace {

[[noreturn]] void Refuse(const std::string& text) {
    throw TServiceError(TServiceErrorKind::CredentialsFile, text);
}

} // namespace

TCredentials ReadCredentialsFile(const std::string& path) {
    // Larger than any real credentials file; a bigger one is not one.
    constexpr std::size_t maxSize = 64 * 1024;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; the regular-file check then turns both away.
    const TOpenResult opened = TFile::Open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (opened.Error != 0)
        Refuse("Cannot open the credentials file " + path + ": " + std::strerror(opened.Error) +
               ".");
    const TFile& file = opened.File;
    struct stat st {};
    if (file.Stat(st) != 0 || !S_ISREG(st.st_mode))
        Refuse("The credentials file " + path + " is not a regular file.");
    if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0)
        Refuse("The credentials file " + path +
               " may be read by others; allow only its owner (chmod 600).");
    if (static_cast<std::size_t>(st.st_size) > maxSize)
        Refuse("The credentials file " + path + " is too large to be one.");

    // Sized up front and filled in place, so the bytes read pass through no ordinary string here.
    TSecret text(std::string(static_cast<std::size_t>(st.st_size), '\0'));
    std::size_t got = 0;
    while (got < text.Size()) {
        const ssize_t n = file.ReadSome(text.Data() + got, text.Size() - got);
        if (n < 0)
            Refuse("Cannot read the credentials file " + path + ": " + std::strerror(errno) + ".");
        // The file became shorter after Stat; only the got bytes are parsed. Anything appended
        // beyond the measured size is not read.
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return ParseCredentials(text.View().substr(0, got));
}

} // namespace quendry
