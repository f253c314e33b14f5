#pragma once
// A scripted account service that refreshes the way a directory does: on a worker thread,
// with a progress text, slowly. Each BeginRefresh reports its progress and then waits until
// the test releases it or the caller cancels it; a cancelled refresh throws, and a refresh
// told to fail throws the given text once released.

#include "accounts/table/RefreshControl.h"
#include "tests/fakes/ScriptedAccountService.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace quendry::testing {

class SlowScriptedService : public ScriptedAccountService, public IRefreshControl {
  public:
    static constexpr const char* ProgressText = "Reading users: 12,000";

    IRefreshControl* RefreshControl() override { return this; }
    void SetProgress(std::function<void(const std::string& text)> progress) override {
        progress_ = std::move(progress);
    }
    void Cancel() override {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }

    // Lets the refresh that waits (or the next one) go on.
    void Release() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // The next released refresh throws this text.
    void FailWith(std::string text) {
        const std::lock_guard lock(mutex_);
        failure_ = std::move(text);
    }
    // A refresh has begun waiting (bounded, so a broken window fails the test, never hangs it).
    bool WaitUntilWaiting() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return waiting_; });
    }
    bool EndedByCancel() {
        const std::lock_guard lock(mutex_);
        return endedByCancel_;
    }

    void BeginRefresh() override {
        if (progress_)
            progress_(ProgressText);
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.notify_all();
        const bool woken = changed_.wait_for(lock, std::chrono::seconds(30),
                                             [this] { return released_ || cancelled_; });
        waiting_ = false;
        if (cancelled_) {
            endedByCancel_ = true;
            throw std::runtime_error("The directory read was cancelled");
        }
        if (!woken)
            throw std::runtime_error("The test never released the refresh");
        released_ = false;
        if (failure_) {
            const std::string text = *std::exchange(failure_, std::nullopt);
            throw std::runtime_error(text);
        }
        lock.unlock();
        ScriptedAccountService::BeginRefresh();
    }

  private:
    std::function<void(const std::string& text)> progress_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool waiting_ = false;
    bool released_ = false;
    bool cancelled_ = false;
    bool endedByCancel_ = false;
    std::optional<std::string> failure_;
};

} // namespace quendry::testing
