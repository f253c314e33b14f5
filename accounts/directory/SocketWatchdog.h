#pragma once
// Shuts a socket down when a blocking call on it has not ended in time, or soon after a
// cancel was asked for, so that call returns. Stop() ends the watch and says whether it
// had to step in.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quendry {

// Ends both directions of a connected socket; the descriptor stays open. Per OS.
void ShutdownSocket(int fd);
// Closes a socket. Per OS.
void CloseSocket(int fd);

class TSocketWatchdog {
  public:
    // How long a set cancel flag waits for the watched call to notice it by itself.
    static constexpr std::chrono::milliseconds kCancelGrace{500};

    TSocketWatchdog(int fd, std::chrono::milliseconds timeout,
                    const std::atomic<bool>* cancel = nullptr);
    ~TSocketWatchdog() { Stop(); }
    TSocketWatchdog(const TSocketWatchdog&) = delete;
    TSocketWatchdog& operator=(const TSocketWatchdog&) = delete;

    // True when the time ran out or a cancel went unnoticed, and the socket was shut down.
    bool Stop();

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    bool fired_ = false;
    std::thread thread_;
};

} // namespace quendry
