#include "accounts/directory/SocketWatchdog.h"

#include <csignal>
#include <mutex>
#include <sys/socket.h>

namespace quendry {

void ShutdownSocket(int fd) {
    ::shutdown(fd, SHUT_RDWR);
}

void IgnoreBrokenPipes() {
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

} // namespace quendry
