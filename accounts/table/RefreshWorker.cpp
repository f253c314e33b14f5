#include "accounts/table/RefreshWorker.h"

#include "support/FreeMemory.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string_view>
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

// Packs the rows' export JSON (THeldExportRows::Add) on a thread of its own, a batch of rows
// at a time, while the worker makes the next rows: packing takes about as long as making
// the JSON. A batch holds copies of each row's JSON and cells, so the rows it came from
// may go; a few batches at most are on their way.
class TExportPacking {
  public:
    explicit TExportPacking(THeldExportRows& held) : held_(held) {
        thread_ = std::thread([this] { Pack(); });
    }
    ~TExportPacking() { Finish(); }
    TExportPacking(const TExportPacking&) = delete;
    TExportPacking& operator=(const TExportPacking&) = delete;

    // The next row's JSON and exact texts (ExportRowOf) with the row itself.
    void Add(const TExportRow& kept, const TListItem& row) {
        const bool exact = !kept.ExactTexts.empty();
        TBatch& batch = filling_;
        batch.Bytes += kept.Json;
        batch.Rows.push_back({static_cast<std::uint32_t>(batch.Bytes.size()),
                              static_cast<std::uint32_t>(batch.CellEnds.size()), exact});
        for (const std::string& cell : exact ? kept.ExactTexts : row.SubItems) {
            batch.Bytes += cell;
            batch.CellEnds.push_back(static_cast<std::uint32_t>(batch.Bytes.size()));
        }
        if (batch.Rows.size() >= kBatchRows || batch.Bytes.size() >= kBatchBytes)
            Hand();
    }

    // Waits until every row added is packed; rethrows what ended the packing, if anything
    // did.
    void Flush() {
        Hand();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return (queue_.empty() && !packing_) || error_; });
        if (error_)
            std::rethrow_exception(error_);
    }

    // Packs what was added and ends the thread; a failure is kept for Flush, not thrown.
    void Finish() {
        if (!thread_.joinable())
            return;
        try {
            Hand();
        } catch (...) {
            // Already kept: the packing has stopped.
        }
        {
            const std::lock_guard lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // Whether every row added was packed.
    bool Failed() const { return error_ != nullptr; }

  private:
    struct TRowAt {
        std::uint32_t JsonEnd; // in Bytes; the JSON begins where the row before ends
        std::uint32_t FirstCell;
        bool Exact;
    };
    struct TBatch {
        std::string Bytes; // each row's JSON, then its cells, one after the other
        std::vector<TRowAt> Rows;
        std::vector<std::uint32_t> CellEnds;
    };
    static constexpr std::size_t kBatchRows = 512;
    static constexpr std::size_t kBatchBytes = 512 << 10;
    static constexpr std::size_t kBatchesOnTheirWay = 8;

    // Queues the batch being filled, once there is room for it.
    void Hand() {
        if (filling_.Rows.empty())
            return;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return queue_.size() < kBatchesOnTheirWay || error_; });
            if (error_)
                std::rethrow_exception(error_);
            queue_.push_back(std::move(filling_));
        }
        changed_.notify_all();
        filling_ = {};
    }

    void Pack() {
        std::vector<std::string_view> cells;
        std::vector<std::string> exact;
        for (;;) {
            TBatch batch;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !queue_.empty() || ending_; });
                if (queue_.empty())
                    return;
                batch = std::move(queue_.front());
                queue_.pop_front();
                packing_ = true;
            }
            changed_.notify_all();
            try {
                std::size_t begin = 0;
                for (std::size_t r = 0; r < batch.Rows.size(); ++r) {
                    const TRowAt& row = batch.Rows[r];
                    const std::size_t lastCell = r + 1 < batch.Rows.size()
                                                     ? batch.Rows[r + 1].FirstCell
                                                     : batch.CellEnds.size();
                    const std::string_view bytes(batch.Bytes);
                    const std::string_view json = bytes.substr(begin, row.JsonEnd - begin);
                    cells.clear();
                    std::size_t at = row.JsonEnd;
                    for (std::size_t c = row.FirstCell; c < lastCell; ++c) {
                        cells.push_back(bytes.substr(at, batch.CellEnds[c] - at));
                        at = batch.CellEnds[c];
                    }
                    if (row.Exact)
                        exact.assign(cells.begin(), cells.end());
                    held_.Add(json, row.Exact ? &exact : nullptr, cells);
                    begin = at;
                }
            } catch (...) {
                const std::lock_guard lock(mutex_);
                error_ = std::current_exception();
                queue_.clear();
            }
            {
                const std::lock_guard lock(mutex_);
                packing_ = false;
            }
            changed_.notify_all();
        }
    }

    THeldExportRows& held_;
    TBatch filling_; // the worker's own
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TBatch> queue_;
    bool packing_ = false;
    bool ending_ = false;
    std::exception_ptr error_;
    std::thread thread_; // last: it starts once the rest is made
};

// Keeps the rows on the thread as the window holds them, so that they cross to the
// window's thread in one piece at the end; the kinds' begins and ends go at once, so the
// counts show as each kind is done.
class TQueueTableSink : public IAccountTableSink {
  public:
    explicit TQueueTableSink(TRefreshWorker::TQueue& queue) : queue_(queue) {}
    TQueueTableSink(const TQueueTableSink&) = delete;
    TQueueTableSink& operator=(const TQueueTableSink&) = delete;

    void BeginKind(TAccountKind kind) override {
        if (kind == TAccountKind::User) {
            // The packing writes into the table it began with.
            packing_.reset();
            table_ = std::make_unique<TRefreshedTable>();
        }
        Tell({TRefreshStep::TWhat::Begin, kind, 0});
    }
    // Room is made at the kind's first row, whose cells and values the others are like.
    void ExpectRows(TAccountKind, std::size_t count) override { expected_ = count; }
    void AddRow(const TListItem& row, const TAccountRowSource& source) override {
        if (!table_)
            table_ = std::make_unique<TRefreshedTable>();
        if (expected_ > 0) {
            table_->Rows.Reserve(expected_, row.SubItems.size() + 1, row.Values.size());
            // The packing is idle here: each kind's end waited for it.
            if (queue_.KeepExport)
                table_->Export.Reserve(expected_);
            expected_ = 0;
        }
        table_->Rows.Add(row);
        if (!queue_.KeepExport)
            return;
        if (!packing_)
            packing_ = std::make_unique<TExportPacking>(table_->Export);
        packing_->Add(ExportRowOf(row, source, comparing_ ? &comparing_->Changes() : nullptr), row);
    }
    // The rows go to a table no one reads until it is handed over.
    bool RowsOnAnyThread() const override { return true; }
    void EndKind(TAccountKind kind, int count) override {
        // A kind is told done once its rows are whole, export and all.
        if (packing_)
            packing_->Flush();
        Tell({TRefreshStep::TWhat::End, kind, count});
    }

    // Compared, each row's JSON gets the changes the comparing sink before this one found.
    void ComparedBy(const TComparingSink* comparing) { comparing_ = comparing; }

    // The rows made so far, for the queue; none when no kind began. Rows whose export a
    // failure left unpacked keep none, so a save in CSV or JSON refuses rather than write
    // part of them.
    std::unique_ptr<TRefreshedTable> TakeTable() {
        if (packing_) {
            packing_->Finish();
            if (packing_->Failed() && table_)
                table_->Export.Clear();
            packing_.reset();
        }
        // The service's reading went at the filling's end; its pages go back before the
        // window makes its sort keys on other threads.
        ReturnFreeMemory();
        return std::move(table_);
    }

  private:
    void Tell(const TRefreshStep& step) {
        const std::lock_guard lock(queue_.Mutex);
        queue_.Steps.push_back(step);
    }

    TRefreshWorker::TQueue& queue_;
    std::unique_ptr<TRefreshedTable> table_;
    // Declared after the table it packs into: it ends first.
    std::unique_ptr<TExportPacking> packing_;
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
