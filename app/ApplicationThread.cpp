#include "app/ApplicationThread.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace quendry {

std::optional<TCredentials>
AskOnApplicationThread(const std::function<std::optional<TCredentials>()>& ask,
                       const std::atomic<bool>* cancel) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() == application->thread())
        return ask();
    struct TAnswer {
        std::mutex Mutex;
        std::condition_variable Given;
        bool Done = false;
        bool Abandoned = false;
        std::optional<TCredentials> Value;
        std::exception_ptr Error;
    };
    auto answer = std::make_shared<TAnswer>();
    QMetaObject::invokeMethod(
        application,
        [answer, ask] {
            {
                const std::lock_guard lock(answer->Mutex);
                if (answer->Abandoned)
                    return;
            }
            std::optional<TCredentials> value;
            std::exception_ptr error;
            try {
                value = ask();
            } catch (...) {
                error = std::current_exception();
            }
            const std::lock_guard lock(answer->Mutex);
            answer->Value = std::move(value);
            answer->Error = std::move(error);
            answer->Done = true;
            answer->Given.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(answer->Mutex);
    // Short waits, so that closing the window ends the worker while the dialog is open.
    while (
        !answer->Given.wait_for(lock, std::chrono::milliseconds(50), [&] { return answer->Done; }))
        if (cancel && cancel->load()) {
            answer->Abandoned = true;
            return std::nullopt;
        }
    // Taken out under the lock, so that what was thrown is let go of on this thread only,
    // whichever thread lets go of the answer last.
    const std::exception_ptr error = std::exchange(answer->Error, nullptr);
    std::optional<TCredentials> value = std::move(answer->Value);
    lock.unlock();
    if (error)
        std::rethrow_exception(error);
    return value;
}

} // namespace quendry
