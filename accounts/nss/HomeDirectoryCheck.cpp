#include "accounts/nss/HomeDirectory.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace quendry {

namespace {

// Homes a batch holds: enough that handing one over costs little per home, few enough
// that the thread starts early in a listing.
constexpr std::size_t BatchHomes = 1024;
// Batches handed over and not yet answered: past them the listing waits for the thread.
// Reading a folder of 100k homes takes the thread as long as listing some 10k users, who
// wait here meanwhile (about 2 MB of paths at most).
constexpr std::size_t MostSent = 32;

THomeAnswer AnswerOf(const std::optional<bool>& exists) {
    if (!exists)
        return THomeAnswer::Unknown;
    return *exists ? THomeAnswer::Exists : THomeAnswer::Missing;
}

} // namespace

struct THomeCheck::TBatch {
    std::string Paths;                // one after another
    std::vector<std::uint32_t> Ends;  // where each path ends in Paths
    std::vector<std::uint32_t> Users; // whose each path is, by the order asked
    std::vector<THomeAnswer> Answers; // one a path, once answered
    void Clear() {
        Paths.clear();
        Ends.clear();
        Users.clear();
        Answers.clear();
    }
};

struct THomeCheck::TShared {
    TLookUp LookUp;
    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<std::unique_ptr<TBatch>> Sent, Answered;
    bool Ending = false; // no more batches come
    bool Done = false;   // the thread has ended
    std::atomic<bool> Stop{false};

    // Each home of the batch, in order, until told to stop.
    void Answer(TBatch& batch, THomeDirectories& homes, std::string& path) {
        std::size_t from = 0;
        for (const std::uint32_t end : batch.Ends) {
            if (Stop.load(std::memory_order_relaxed))
                break;
            path.assign(batch.Paths, from, end - from);
            from = end;
            batch.Answers.push_back(AnswerOf(LookUp ? LookUp(path) : homes.Exists(path)));
        }
    }

    // The thread: answers the batches in the order sent until told to end or stop.
    static void Work(const std::shared_ptr<TShared>& shared) {
        TShared& s = *shared;
        THomeDirectories homes;
        std::string path;
        try {
            for (;;) {
                std::unique_ptr<TBatch> batch;
                {
                    std::unique_lock lock(s.Mutex);
                    s.Changed.wait(lock, [&] { return s.Stop || s.Ending || !s.Sent.empty(); });
                    if (s.Stop || s.Sent.empty())
                        break;
                    batch = std::move(s.Sent.front());
                    s.Sent.pop_front();
                }
                s.Answer(*batch, homes, path);
                {
                    const std::lock_guard lock(s.Mutex);
                    s.Answered.push_back(std::move(batch));
                }
                s.Changed.notify_all();
            }
        } catch (...) {
            // Out of memory: the homes not answered stay unknown.
        }
        {
            const std::lock_guard lock(s.Mutex);
            s.Done = true;
        }
        s.Changed.notify_all();
    }
};

THomeCheck::THomeCheck(TLookUp lookUp, std::chrono::milliseconds stall)
    : shared_(std::make_shared<TShared>()), batch_(std::make_unique<TBatch>()), stall_(stall) {
    shared_->LookUp = std::move(lookUp);
}

THomeCheck::~THomeCheck() {
    if (!thread_.joinable())
        return;
    {
        const std::lock_guard lock(shared_->Mutex);
        shared_->Stop = true;
    }
    shared_->Changed.notify_all();
    std::unique_lock lock(shared_->Mutex);
    const bool done = shared_->Changed.wait_for(lock, stall_, [&] { return shared_->Done; });
    lock.unlock();
    // A thread held in a look-up that does not return keeps the shared state alive.
    if (done)
        thread_.join();
    else
        thread_.detach();
}

void THomeCheck::Ask(std::string_view path) {
    const auto user = static_cast<std::uint32_t>(answers_.size());
    answers_.push_back(THomeAnswer::Unknown);
    if (givenUp_ || answers_.size() > UINT32_MAX || batch_->Paths.size() + path.size() > UINT32_MAX)
        return;
    batch_->Paths += path;
    batch_->Ends.push_back(static_cast<std::uint32_t>(batch_->Paths.size()));
    batch_->Users.push_back(user);
    if (batch_->Users.size() >= BatchHomes)
        Send();
}

void THomeCheck::Skip() {
    answers_.push_back(THomeAnswer::Unknown);
}

void THomeCheck::Send() {
    if (!thread_.joinable() && !alone_) {
        try {
            thread_ = std::thread(&TShared::Work, shared_);
        } catch (const std::system_error&) {
            // No thread to be had: the homes are answered here, as they are asked.
            alone_ = std::make_unique<THomeDirectories>();
        }
    }
    if (alone_) {
        std::string path;
        shared_->Answer(*batch_, *alone_, path);
        Take(*batch_);
        return;
    }
    std::unique_ptr<TBatch> next;
    {
        std::unique_lock lock(shared_->Mutex);
        // The thread makes no progress for stall_: the rest stays unknown.
        if (!shared_->Changed.wait_for(
                lock, stall_, [&] { return shared_->Done || shared_->Sent.size() < MostSent; })) {
            givenUp_ = true;
            shared_->Stop = true;
        } else if (!shared_->Done) {
            shared_->Sent.push_back(std::move(batch_));
        }
        // A batch answered is filled again.
        while (!shared_->Answered.empty()) {
            std::unique_ptr<TBatch> answered = std::move(shared_->Answered.front());
            shared_->Answered.pop_front();
            Take(*answered);
            if (!next)
                next = std::move(answered);
        }
    }
    shared_->Changed.notify_all();
    if (batch_)
        batch_->Clear();
    else
        batch_ = next ? std::move(next) : std::make_unique<TBatch>();
}

void THomeCheck::Take(TBatch& batch) {
    for (std::size_t i = 0; i < batch.Answers.size(); ++i)
        answers_[batch.Users[i]] = batch.Answers[i];
    batch.Clear();
}

std::vector<THomeAnswer> THomeCheck::Answers() {
    if (!givenUp_ && !batch_->Users.empty())
        Send();
    if (thread_.joinable()) {
        std::unique_lock lock(shared_->Mutex);
        shared_->Ending = true;
        shared_->Changed.notify_all();
        // Waits while the thread answers a batch at least every stall_, unless it was
        // found stuck already.
        while (!givenUp_ && !shared_->Done) {
            const std::size_t answered = shared_->Answered.size();
            if (!shared_->Changed.wait_for(lock, stall_, [&] {
                    return shared_->Done || shared_->Answered.size() != answered;
                }))
                break;
            while (!shared_->Answered.empty()) {
                Take(*shared_->Answered.front());
                shared_->Answered.pop_front();
            }
        }
        while (!shared_->Answered.empty()) {
            Take(*shared_->Answered.front());
            shared_->Answered.pop_front();
        }
        const bool done = shared_->Done;
        if (!done)
            shared_->Stop = true;
        lock.unlock();
        shared_->Changed.notify_all();
        if (done)
            thread_.join();
        else
            thread_.detach();
    }
    givenUp_ = true;
    return std::move(answers_);
}

} // namespace quendry
