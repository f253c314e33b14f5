#include "accounts/table/RefreshWorker.h"

#include <exception>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace quendry {

struct TRefreshWorker::TQueue {
    std::mutex Mutex;
    std::vector<TRefreshStep> Steps;
    std::string Progress;
    bool ProgressChanged = false;
    bool Done = false;
    std::optional<std::string> Error;
};

namespace {

// Collects the rows on the thread and hands them over in batches, so the draining thread
// takes the lock a few times per refresh rather than once per row.
class TQueueTableSink : public IAccountTableSink {
  public:
    explicit TQueueTableSink(TRefreshWorker::TQueue& queue) : queue_(queue) {}
    ~TQueueTableSink() override { Flush(); }
    TQueueTableSink(const TQueueTableSink&) = delete;
    TQueueTableSink& operator=(const TQueueTableSink&) = delete;

    void BeginKind(TAccountKind kind) override {
        pending_.push_back({TRefreshStep::TWhat::Begin, kind, 0, {}, {}});
        Flush();
    }
    void AddRow(const TListItem& row, const TAccountRowSource& source) override {
        pending_.push_back(
            {TRefreshStep::TWhat::Row, TAccountKind::User, 0, row, ExportRowOf(row, source)});
        if (pending_.size() >= BatchRows)
            Flush();
    }
    void EndKind(TAccountKind kind, int count) override {
        pending_.push_back({TRefreshStep::TWhat::End, kind, count, {}, {}});
        Flush();
    }

  private:
    void Flush() {
        if (pending_.empty())
            return;
        const std::lock_guard lock(queue_.Mutex);
        if (queue_.Steps.empty())
            queue_.Steps.swap(pending_);
        else
            std::move(pending_.begin(), pending_.end(), std::back_inserter(queue_.Steps));
        pending_.clear();
    }

    static constexpr std::size_t BatchRows = 512;
    TRefreshWorker::TQueue& queue_;
    std::vector<TRefreshStep> pending_;
};

} // namespace

void TRefreshWorker::Start(TAccounts& accounts, std::string machine, TRegionalFormats formats,
                           TAccountComparison* comparison, bool changedOnly) {
    if (Running())
        return;
    IRefreshControl* control = accounts.RefreshControl();
    if (control == nullptr)
        throw std::logic_error("A background refresh needs a service with a refresh control");
    auto queue = std::make_shared<TQueue>();
    control->SetProgress([queue](const std::string& text) {
        const std::lock_guard lock(queue->Mutex);
        queue->Progress = text;
        queue->ProgressChanged = true;
    });
    queue_ = queue;
    control_ = control;
    thread_ = std::thread([queue, &accounts, machine = std::move(machine),
                           formats = std::move(formats), comparison, changedOnly] {
        std::optional<std::string> error;
        try {
            accounts.BeginRefresh();
            TQueueTableSink sink(*queue);
            if (comparison) {
                TComparingSink comparing(sink, *comparison, changedOnly, formats);
                FillAccountTable(accounts, machine, comparing, formats);
            } else {
                FillAccountTable(accounts, machine, sink, formats);
            }
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "Unexpected error";
        }
        const std::lock_guard lock(queue->Mutex);
        queue->Error = std::move(error);
        queue->Done = true;
    });
}

TRefreshDelivery TRefreshWorker::Drain() {
    TRefreshDelivery delivery;
    if (!Running())
        return delivery;
    {
        const std::lock_guard lock(queue_->Mutex);
        delivery.Steps.swap(queue_->Steps);
        if (queue_->ProgressChanged) {
            delivery.Progress = queue_->Progress;
            queue_->ProgressChanged = false;
        }
        delivery.Done = queue_->Done;
        delivery.Error = queue_->Error;
    }
    if (delivery.Done)
        Finish();
    return delivery;
}

void TRefreshWorker::Stop() {
    if (!Running())
        return;
    control_->Cancel();
    Finish();
}

void TRefreshWorker::Finish() {
    thread_.join();
    control_->SetProgress({});
    control_ = nullptr;
    queue_.reset();
}

} // namespace quendry
