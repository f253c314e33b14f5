#include "accounts/directory/SocketWatchdog.h"

namespace quendry {

TSocketWatchdog::TSocketWatchdog(int fd, std::chrono::milliseconds timeout) {
    if (fd < 0)
        return;
    thread_ = std::thread([this, fd, timeout] {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, timeout, [this] { return stopped_; })) {
            fired_ = true;
            ShutdownSocket(fd);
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
