// The password asked for on the controlling terminal with its echo off, as passwd and
// kinit ask. Standard input and output are left alone: they may carry the export.

#include "accounts/directory/DirectoryError.h"
#include "accounts/directory/DomainAccounts.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string.h> // explicit_bzero
#include <termios.h>
#include <unistd.h>

namespace quendry {

namespace {

struct TTerminal {
    int fd = -1;
    ~TTerminal() {
        if (fd >= 0)
            ::close(fd);
    }
};

void Write(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// One line into buffer without its line end; false at end of input or on an error.
// What does not fit is read and dropped.
template <std::size_t N> bool ReadLine(int fd, std::array<char, N>& buffer, std::size_t& length) {
    length = 0;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\n' || c == '\r')
            return true;
        if (length < buffer.size())
            buffer[length++] = c;
    }
}

} // namespace

std::optional<TCredentials> AskCredentialsOnTerminal(const std::string& realm) {
    TTerminal tty;
    tty.fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty.fd < 0)
        throw TDirectoryError(TDirectoryErrorKind::NoTicket,
                              "No Kerberos ticket and no terminal to ask for a password on: "
                              "use --authentication-file FILE, or kinit first");

    Write(tty.fd, "User name for " + realm + ": ");
    std::array<char, 512> name{};
    std::size_t nameLength = 0;
    if (!ReadLine(tty.fd, name, nameLength) || nameLength == 0)
        return std::nullopt;

    termios saved{};
    const bool isTerminal = ::tcgetattr(tty.fd, &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
        ::tcsetattr(tty.fd, TCSAFLUSH, &quiet);
    }
    Write(tty.fd, "Password: ");
    std::array<char, 512> password{};
    std::size_t passwordLength = 0;
    const bool read = ReadLine(tty.fd, password, passwordLength);
    if (isTerminal)
        ::tcsetattr(tty.fd, TCSAFLUSH, &saved);
    Write(tty.fd, "\n");

    std::optional<TCredentials> credentials;
    if (read) {
        credentials.emplace();
        credentials->User.assign(name.data(), nameLength);
        credentials->Password = TSecret(std::string_view(password.data(), passwordLength));
    }
    explicit_bzero(password.data(), password.size());
    return credentials;
}

} // namespace quendry
