/*
 * Shutdown ends the connection's traffic; close gives up the descriptor itself.
 */
#include "accounts/directory/SocketWatchdog.h"

#include <sys/socket.h>
#include <unistd.h>

namespace quendry {

void ShutdownSocket(int fd) {
    ::shutdown(fd, SHUT_RDWR);
}

void CloseSocket(int fd) {
    ::close(fd);
}

} // namespace quendry
