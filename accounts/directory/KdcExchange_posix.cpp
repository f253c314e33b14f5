#include "accounts/directory/KdcExchange.h"

#include "accounts/ServiceError.h"
#include "accounts/directory/SocketWatchdog.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace quendry {

namespace {

using Kind = TServiceErrorKind;
using Clock = std::chrono::steady_clock;

struct TSocket {
    int fd;
    ~TSocket() { CloseSocket(fd); }
};

// Waits until the socket is ready for `events`; every slice looks at the cancel.
void Await(int fd, short events, const std::string& kdc, std::chrono::milliseconds silence,
           const TWaitBounds& bounds) {
    const auto quietUntil = Clock::now() + silence;
    for (;;) {
        if (bounds.Cancelled())
            throw TServiceError(Kind::Cancelled, "The logon was cancelled.");
        const auto now = Clock::now();
        if (now >= bounds.Deadline)
            throw TServiceError(Kind::NoDcAnswering,
                                "The KDC at " + kdc + " did not answer before the logon's end.");
        if (now >= quietUntil)
            throw TServiceError(Kind::DcSilent, "The KDC at " + kdc + " did not answer within " +
                                                    std::to_string(silence.count() / 1000) + " s.");
        const auto left = std::min({bounds.Deadline - now, quietUntil - now,
                                    Clock::duration(std::chrono::milliseconds(250))});
        pollfd p{fd, events, 0};
        const int ready = poll(&p, 1,
                               static_cast<int>(std::max<long long>(
                                   1, std::chrono::ceil<std::chrono::milliseconds>(left).count())));
        if (ready > 0)
            return;
        if (ready < 0 && errno != EINTR)
            throw TServiceError(Kind::NoDcAnswering, "The KDC at " + kdc + " could not be read: " +
                                                         std::strerror(errno) + ".");
    }
}

void SendAll(int fd, std::string_view bytes, const std::string& kdc,
             std::chrono::milliseconds silence, const TWaitBounds& bounds) {
    while (!bytes.empty()) {
        Await(fd, POLLOUT, kdc, silence, bounds);
        const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (sent <= 0)
            throw TServiceError(Kind::NoDcAnswering,
                                "The KDC at " + kdc + " closed the connection.");
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void ReceiveAll(int fd, char* into, std::size_t size, const std::string& kdc,
                std::chrono::milliseconds silence, const TWaitBounds& bounds) {
    while (size > 0) {
        Await(fd, POLLIN, kdc, silence, bounds);
        const ssize_t got = recv(fd, into, size, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (got <= 0)
            throw TServiceError(Kind::NoDcAnswering,
                                "The KDC at " + kdc + " closed the connection.");
        into += got;
        size -= static_cast<std::size_t>(got);
    }
}

} // namespace

std::string ExchangeWithKdc(const std::string& host, std::uint16_t port, std::string_view request,
                            std::chrono::milliseconds connectTimeout,
                            std::chrono::milliseconds silence, const TWaitBounds& bounds) {
    const std::string kdc = host + ":" + std::to_string(port);
    const TSocket socket{ConnectToDc(host, port, connectTimeout, bounds)};
    const auto length = static_cast<std::uint32_t>(request.size());
    const char prefix[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                            static_cast<char>(length >> 8), static_cast<char>(length)};
    SendAll(socket.fd, std::string_view(prefix, 4), kdc, silence, bounds);
    SendAll(socket.fd, request, kdc, silence, bounds);
    unsigned char header[4];
    ReceiveAll(socket.fd, reinterpret_cast<char*>(header), 4, kdc, silence, bounds);
    const std::uint32_t size = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                               (std::uint32_t(header[2]) << 8) | std::uint32_t(header[3]);
    // The top bit is reserved, and no answer is this long.
    if (size > kMaxKdcReply)
        throw TServiceError(Kind::Other, "The KDC at " + kdc + " sent an answer of " +
                                             std::to_string(size) + " bytes; at most " +
                                             std::to_string(kMaxKdcReply) + " are read.");
    std::string reply(size, '\0');
    ReceiveAll(socket.fd, reply.data(), size, kdc, silence, bounds);
    return reply;
}

} // namespace quendry
