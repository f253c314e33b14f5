#include "accounts/table/RefreshWorker.h"

#include <exception>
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
    std::unique_ptr<TRefreshedTable> Table;
    // Set before the thread starts.
    bool KeepExport = true;
};

namespace {

// Keeps the rows on the thread as the window holds them, so that they cross to the
// window's thread in one piece at the end; the kinds' begins and ends go at once, so the
// counts show as each kind is done.
class TQueueTableSink : public IAccountTableSink {
  public:
    explicit TQueueTableSink(TRefreshWorker::TQueue& queue) : queue_(queue) {}
    TQueueTableSink(const TQueueTableSink&) = delete;
    TQueueTableSink& operator=(const TQueueTableSink&) = delete;

    void BeginKind(TAccountKind kind) override {
        if (kind == TAccountKind::User)
            table_ = std::make_unique<TRefreshedTable>();
        Tell({TRefreshStep::TWhat::Begin, kind, 0});
    }
    // Room is made at the kind's first row, whose cells and values the others are like.
    void ExpectRows(TAccountKind, std::size_t count) override { expected_ = count; }
    void AddRow(const TListItem& row, const TAccountRowSource& source) override {
        if (!table_)
            table_ = std::make_unique<TRefreshedTable>();
        if (expected_ > 0) {
            table_->Rows.Reserve(expected_, row.SubItems.size() + 1, row.Values.size());
            if (queue_.KeepExport)
                table_->Export.Reserve(expected_);
            expected_ = 0;
        }
        table_->Rows.Add(row);
        if (!queue_.KeepExport)
            return;
        const TExportRow kept =
            ExportRowOf(row, source, comparing_ ? &comparing_->Changes() : nullptr);
        table_->Export.Add(kept.Json, kept.ExactTexts.empty() ? nullptr : &kept.ExactTexts, row);
    }
    // The rows go to a table no one reads until it is handed over.
    bool RowsOnAnyThread() const override { return true; }
    void EndKind(TAccountKind kind, int count) override {
        Tell({TRefreshStep::TWhat::End, kind, count});
    }

    // Compared, each row's JSON gets the changes the comparing sink before this one found.
    void ComparedBy(const TComparingSink* comparing) { comparing_ = comparing; }

    // The rows made so far, for the queue; none when no kind began.
    std::unique_ptr<TRefreshedTable> TakeTable() { return std::move(table_); }

  private:
    void Tell(const TRefreshStep& step) {
        const std::lock_guard lock(queue_.Mutex);
        queue_.Steps.push_back(step);
    }

    TRefreshWorker::TQueue& queue_;
    std::unique_ptr<TRefreshedTable> table_;
    std::size_t expected_ = 0;
    const TComparingSink* comparing_ = nullptr;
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
    queue->KeepExport = keepExport_;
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
        TQueueTableSink sink(*queue);
        try {
            accounts.BeginRefresh();
            if (comparison) {
                TComparingSink comparing(sink, *comparison, changedOnly, formats);
                sink.ComparedBy(&comparing);
                FillAccountTable(accounts, machine, comparing, formats);
                sink.ComparedBy(nullptr);
            } else {
                FillAccountTable(accounts, machine, sink, formats);
            }
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "Unexpected error";
        }
        // An error half way still hands over the rows made before it, as a filling on
        // the window's thread leaves them.
        std::unique_ptr<TRefreshedTable> table = sink.TakeTable();
        const std::lock_guard lock(queue->Mutex);
        queue->Table = std::move(table);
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
        delivery.Table = std::move(queue_->Table);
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
