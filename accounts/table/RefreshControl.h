#pragma once
// What a slow account service offers its caller: a refresh that may run on a worker
// thread (TRefreshWorker), reports how far it has got, and can be asked to stop. A
// service without one is read on the window's own thread.

#include <functional>
#include <string>

namespace quendry {

class IRefreshControl {
  public:
    virtual ~IRefreshControl() = default;

    // Called on the refreshing thread with a status text ("Reading users: 12,000").
    // Set before the refresh starts.
    virtual void SetProgress(std::function<void(const std::string& text)> progress) = 0;

    // Asks a running refresh to end soon; it then throws. Safe from any thread, also
    // before the refresh has begun.
    virtual void Cancel() = 0;

    // What the status bar says until the first progress text comes.
    virtual std::string ReadingText() const { return "Reading the directory..."; }
};

} // namespace quendry
