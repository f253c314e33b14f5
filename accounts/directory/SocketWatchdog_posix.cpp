#include "accounts/directory/SocketWatchdog.h"

#include <csignal>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace quendry {

void ShutdownSocket(int fd) {
    ::shutdown(fd, SHUT_RDWR);
}

void CloseSocket(int fd) {
    ::close(fd);
}

void IgnoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

} // namespace quendry
