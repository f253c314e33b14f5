/*
 * Queries DNS for a realm's domain controllers, orders the answer, and opens TCP connections to a
 * chosen host. Both jobs cut their waiting into short steps and call TWaitBounds::Check between
 * them, so a cancel or the deadline surfaces as an exception. ConnectToDc first gets the host's
 * addresses from Resolve, then tries them one by one with ConnectOne. Sockets, address lists and
 * resolver state sit in small owning structs, which release them when an exception leaves a
 * function.
 */
#include "accounts/directory/DcDiscovery.h"

#include "accounts/ServiceError.h"

#include <algorithm>
#include <arpa/nameser.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace quendry {

namespace {

[[noreturn]] void Unknown(const std::string& realm) {
    throw TServiceError(TServiceErrorKind::UnknownDomain,
                        "No domain controller of " + realm + " is listed in DNS (" +
                            DcSrvName(realm) + "). Check the domain name or name a server.");
}

// Network byte order, high byte first: 0x01 0x85 gives 389.
std::uint16_t Read16(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// The resolver state, closed however the query ends.
struct TResolver {
    struct __res_state state {};
    bool open = false;
    TResolver() { open = res_ninit(&state) == 0; }
    ~TResolver() {
        if (open)
            res_nclose(&state);
    }
};

} // namespace

std::vector<TDcAddress> ParseDcSrvAnswer(const std::vector<unsigned char>& message,
                                         const std::string& realm) {
    ns_msg handle{};
    if (ns_initparse(message.data(), static_cast<int>(message.size()), &handle) != 0)
        Unknown(realm);
    std::vector<TDcAddress> result;
    const int count = ns_msg_count(handle, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr rr{};
        // A record that cannot be read is skipped, so one bad entry does not cost the usable ones.
        if (ns_parserr(&handle, ns_s_an, i, &rr) != 0)
            continue;
        // Seven bytes are the least an SRV record can hold: three 16-bit numbers and a root name
        // of one byte. The length test keeps the fixed reads below inside the record; records of
        // other types, such as CNAME, are passed over.
        if (ns_rr_type(rr) != ns_t_srv || ns_rr_class(rr) != ns_c_in || ns_rr_rdlen(rr) < 7)
            continue;
        const unsigned char* rdata = ns_rr_rdata(rr);
        TDcAddress address;
        address.Priority = Read16(rdata);
        address.Weight = Read16(rdata + 2);
        address.Port = Read16(rdata + 4);
        char host[NS_MAXDNAME];
        // Names may be compressed into pointers to other places in the message, so dn_expand needs
        // the bounds of the whole message, not just of this record.
        if (dn_expand(ns_msg_base(handle), ns_msg_end(handle), rdata + 6, host, sizeof host) < 0)
            continue;
        address.Host = host;
        // "." is the record's way of saying there is no such service.
        if (address.Host.empty() || address.Host == ".")
            continue;
        result.push_back(std::move(address));
    }
    if (result.empty())
        Unknown(realm);
    // Priority/weight pairs 10/200, 0/50, 0/100 come out as 0/100, 0/50, 10/200; records equal in
    // both keep the order of the answer.
    std::stable_sort(result.begin(), result.end(), [](const TDcAddress& a, const TDcAddress& b) {
        return a.Priority != b.Priority ? a.Priority < b.Priority : a.Weight > b.Weight;
    });
    return result;
}

std::vector<TDcAddress> DiscoverDomainControllers(const std::string& realm,
                                                  const TWaitBounds& bounds) {
    TResolver resolver;
    if (!resolver.open)
        throw TServiceError(TServiceErrorKind::NoDcAnswering,
                            "The system's DNS resolver could not be set up.");
    // One try of a second per name server, repeated while time is left, so that a cancel
    // or the deadline is seen between tries.
    resolver.state.retrans = 1;
    resolver.state.retry = 1;
    std::vector<unsigned char> answer(64 * 1024);
    const std::string name = DcSrvName(realm);
    for (int attempt = 0;; ++attempt) {
        bounds.Check();
        const int length = res_nquery(&resolver.state, name.c_str(), ns_c_in, ns_t_srv,
                                      answer.data(), static_cast<int>(answer.size()));
        if (length >= 0) {
            // res_nquery can report the full length of an answer that did not fit, so the size is
            // limited to what the buffer holds.
            answer.resize(std::min<std::size_t>(static_cast<std::size_t>(length), answer.size()));
            return ParseDcSrvAnswer(answer, realm);
        }
        // TRY_AGAIN means no answer or a temporary server failure. Other codes, such as a name
        // that does not exist, are taken as final.
        if (resolver.state.res_h_errno != TRY_AGAIN)
            Unknown(realm);
        // attempt counts from 0, so there are at most 31 tries. Testing the deadline here as well
        // lets the error name DNS as the cause, where Check would give its general text.
        if (attempt >= 30 || bounds.Expired())
            throw TServiceError(TServiceErrorKind::NoDcAnswering,
                                "DNS did not answer the query for " + name + ".");
    }
}

namespace {

using Clock = std::chrono::steady_clock;
// The longest a lookup or connect waits before the bounds are looked at again, and so roughly how
// late a cancel is noticed.
constexpr std::chrono::milliseconds Slice{100};

struct TFd {
    int fd = -1;
    ~TFd() {
        if (fd >= 0)
            ::close(fd);
    }
    // Gives up ownership: the destructor then finds -1 and closes nothing.
    int Release() { return std::exchange(fd, -1); }
};

struct TAddresses {
    addrinfo* list = nullptr;
    ~TAddresses() {
        if (list)
            freeaddrinfo(list);
    }
};

// A name lookup on a thread of its own: the logon stops waiting for it when the bounds
// say so, and the lookup ends in its own time without anyone left to tell.
struct TLookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int status = EAI_AGAIN;
    TAddresses addresses;
};

// AF_UNSPEC admits both IPv4 and IPv6; SOCK_STREAM avoids a separate entry for each socket type of
// the same address.
addrinfo Hints(int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    return hints;
}

std::shared_ptr<TLookup> Resolve(const std::string& host, const std::string& service,
                                 const TWaitBounds& bounds) {
    // Owned jointly with the thread below. If bounds.Check throws while getaddrinfo is still
    // running, the thread's copy keeps the object alive, and the last owner frees the address
    // list.
    auto lookup = std::make_shared<TLookup>();
    // An address needs no lookup and no thread.
    const addrinfo numeric = Hints(AI_NUMERICHOST | AI_NUMERICSERV);
    if (getaddrinfo(host.c_str(), service.c_str(), &numeric, &lookup->addresses.list) == 0) {
        lookup->status = 0;
        return lookup;
    }
    // A failed getaddrinfo leaves the pointer unspecified, and the destructor would pass it to
    // freeaddrinfo.
    lookup->addresses.list = nullptr;
    std::thread([lookup, host, service] {
        const addrinfo hints = Hints(AI_NUMERICSERV | AI_ADDRCONFIG);
        addrinfo* list = nullptr;
        const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
        // Taken only after the slow call, so the waiting side can wake and check its bounds in the
        // meantime.
        const std::lock_guard lock(lookup->mutex);
        lookup->status = status;
        lookup->addresses.list = status == 0 ? list : nullptr;
        lookup->finished = true;
        lookup->done.notify_all();
    }).detach();
    std::unique_lock lock(lookup->mutex);
    while (!lookup->done.wait_for(lock, Slice, [&] { return lookup->finished; })) {
        // Check runs unlocked so that the thread can publish its result. One that arrives before
        // the lock is retaken is not missed, because wait_for tests finished before it sleeps.
        lock.unlock();
        bounds.Check();
        lock.lock();
    }
    // Once finished has been seen, the thread changes nothing more, so the caller reads status and
    // addresses without the lock.
    return lookup;
}

// True when connected; false when refused or out of time; throws on cancel.
bool ConnectOne(int fd, const addrinfo& address, Clock::time_point until, const TWaitBounds& bounds,
                int& error) {
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return true;
    // On a non-blocking socket EINPROGRESS means the connection is still being made; any other
    // error ends the attempt at this address.
    if (errno != EINPROGRESS) {
        error = errno;
        return false;
    }
    for (;;) {
        bounds.Check();
        const auto now = Clock::now();
        if (now >= until) {
            error = ETIMEDOUT;
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        pollfd p{fd, POLLOUT, 0};
        // The extra millisecond makes up for truncation: with 0.4 ms left, a timeout of 0 would
        // spin until the time is reached. With 250 ms left, the slice limits the wait to 101 ms.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min(left, Slice).count()) + 1);
        if (ready < 0 && errno != EINTR) {
            error = errno;
            return false;
        }
        // A ready socket only tells that the attempt has ended; SO_ERROR tells how, with 0 for
        // success. A poll that timed out or was interrupted goes round again.
        if (ready > 0) {
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                error = errno;
            return error == 0;
        }
    }
}

} // namespace

int ConnectToDc(const std::string& host, std::uint16_t port,
                std::chrono::milliseconds connectTimeout, const TWaitBounds& bounds) {
    const std::string where = host + ":" + std::to_string(port);
    const std::shared_ptr<TLookup> lookup = Resolve(host, std::to_string(port), bounds);
    if (lookup->status != 0)
        throw TServiceError(TServiceErrorKind::NoDcAnswering,
                            "The domain controller's name " + host + " could not be looked up (" +
                                gai_strerror(lookup->status) + ").");
    int error = 0;
    for (const addrinfo* a = lookup->addresses.list; a; a = a->ai_next) {
        TFd socket;
        socket.fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (socket.fd < 0) {
            error = errno;
            continue;
        }
        // Each address gets the full connectTimeout afresh, but none runs past the overall
        // deadline.
        const auto until = std::min(Clock::now() + connectTimeout, bounds.Deadline);
        // Moving on closes this socket through TFd, while error keeps the latest reason for the
        // final message.
        if (!ConnectOne(socket.fd, *a, until, bounds, error))
            continue;
        // libldap reads and writes the socket as a blocking one.
        const int flags = ::fcntl(socket.fd, F_GETFL);
        ::fcntl(socket.fd, F_SETFL, flags & ~O_NONBLOCK);
        return socket.Release();
    }
    // A cancel or a passed deadline is reported in preference to the last address's own error.
    bounds.Check();
    // The timeout is shown rounded to the nearest second: 2500 ms reads as 3 s, 2400 ms as 2 s.
    throw TServiceError(TServiceErrorKind::NoDcAnswering,
                        "No domain controller answered at " + where + ": " +
                            (error == ETIMEDOUT
                                 ? "no connection within " +
                                       std::to_string((connectTimeout.count() + 500) / 1000) + " s"
                                 : std::string(std::strerror(error))) +
                            ".");
}

} // namespace quendry
