#include "app/ApplicationThread.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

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
            answer->Error = error;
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
    if (answer->Error)
        std::rethrow_exception(answer->Error);
    return std::move(answer->Value);
}

} // namespace quendry
