/*
 * Runs one thread that sleeps until a deadline, which a cancel can bring forward, and shuts the
 * socket down unless Stop comes first. The mutex guards stopped_ and fired_, and Stop joins the
 * thread before it reads fired_, so its answer is final.
 */
#include "accounts/directory/SocketWatchdog.h"

#include <algorithm>

namespace quendry {

TSocketWatchdog::TSocketWatchdog(int fd, std::chrono::milliseconds timeout,
                                 const std::atomic<bool>* cancel) {
    // Without a descriptor no thread starts, and Stop returns false.
    if (fd < 0)
        return;
    thread_ = std::thread([this, fd, timeout, cancel] {
        using Clock = std::chrono::steady_clock;
        // A cancel flag has no way to wake this thread, so it is looked at this often.
        constexpr std::chrono::milliseconds poll{100};
        const auto end = Clock::now() + timeout;
        auto giveUp = end;
        std::unique_lock lock(mutex_);
        while (!stopped_) {
            const auto now = Clock::now();
            // Once a cancel has shortened giveUp, later polls leave it alone, so the grace is not
            // extended.
            if (cancel && giveUp == end && cancel->load(std::memory_order_relaxed))
                giveUp = std::min(end, now + kCancelGrace);
            if (now >= giveUp) {
                fired_ = true;
                ShutdownSocket(fd);
                return;
            }
            const auto next = cancel ? std::min(giveUp, now + poll) : giveUp;
            wake_.wait_until(lock, next, [this] { return stopped_; });
        }
    });
}

bool TSocketWatchdog::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    return fired_;
}

} // namespace quendry
