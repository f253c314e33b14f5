#include "accounts/table/AccountTable.h"

#include "accounts/table/AccountColumns.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <thread>
#include <utility>

namespace quendry {

namespace {

// A user as listed with its local then global groups, or a group with its members.
struct TRowSlot {
    TUserInfo User;
    const TGroupInfo* Group = nullptr;
    TStringList Memberships;
};

// The rows of one kind, handed to `write` in the order listed. Without a writer each is written
// as soon as it is filled, on this thread. With one, they go to it a batch at a time, two
// batches held at most; when the filling ends early the rows filled are still written, as
// they would have been one by one, and what the writer threw is thrown on.
class TRowWriter {
  public:
    using TWrite = std::function<void(TRowSlot&)>;
    TRowWriter(bool threaded, TWrite write) : threaded_(threaded), write_(std::move(write)) {
        filling_.Slots.resize(threaded ? kBatch : 1);
    }
    ~TRowWriter() {
        if (!writer_.joinable())
            return;
        // An error left the listing: the rows before it still go out.
        {
            const std::lock_guard hold(lock_);
            if (!failure_ && filling_.Used > 0)
                full_.push_back(std::move(filling_));
            done_ = true;
        }
        changed_.notify_all();
        writer_.join();
    }
    TRowWriter(const TRowWriter&) = delete;
    TRowWriter& operator=(const TRowWriter&) = delete;

    // The slot for the next user; Filled once it holds the user.
    TRowSlot& Slot() { return filling_.Slots[filling_.Used]; }
    void Filled() {
        if (!threaded_) {
            write_(filling_.Slots[0]);
            return;
        }
        if (++filling_.Used == filling_.Slots.size())
            Hand();
    }

    // Every user has been filled: waits for the writer to write the rest.
    void Finish() {
        if (!writer_.joinable()) {
            for (std::size_t i = 0; i < filling_.Used; ++i)
                write_(filling_.Slots[i]);
            filling_.Used = 0;
            return;
        }
        Hand();
        {
            const std::lock_guard hold(lock_);
            done_ = true;
        }
        changed_.notify_all();
        writer_.join();
        if (failure_)
            std::rethrow_exception(failure_);
    }

  private:
    static constexpr std::size_t kBatch = 128;
    struct TBatch {
        std::vector<TRowSlot> Slots;
        std::size_t Used = 0;
    };

    // Gives the batch to the writer and takes back an empty one, whose texts keep their
    // room; waits while the writer is a batch behind.
    void Hand() {
        if (!writer_.joinable())
            writer_ = std::thread([this] { Write(); });
        std::unique_lock hold(lock_);
        changed_.wait(hold, [&] { return failure_ || full_.size() < 2; });
        if (failure_)
            std::rethrow_exception(failure_);
        full_.push_back(std::move(filling_));
        if (spare_.empty()) {
            filling_ = TBatch();
            filling_.Slots.resize(kBatch);
        } else {
            filling_ = std::move(spare_.back());
            spare_.pop_back();
        }
        hold.unlock();
        changed_.notify_all();
        filling_.Used = 0;
    }

    void Write() {
        for (;;) {
            TBatch batch;
            {
                std::unique_lock hold(lock_);
                changed_.wait(hold, [&] { return done_ || !full_.empty(); });
                if (full_.empty())
                    return;
                batch = std::move(full_.front());
                full_.pop_front();
            }
            try {
                for (std::size_t i = 0; i < batch.Used; ++i)
                    write_(batch.Slots[i]);
            } catch (...) {
                const std::lock_guard hold(lock_);
                failure_ = std::current_exception();
                full_.clear();
                changed_.notify_all();
                return;
            }
            const std::lock_guard hold(lock_);
            spare_.push_back(std::move(batch));
            changed_.notify_all();
        }
    }

    const bool threaded_;
    TWrite write_;
    TBatch filling_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<TBatch> full_; // handed to the writer, oldest first
    std::vector<TBatch> spare_;
    std::exception_ptr failure_;
    bool done_ = false;
    std::thread writer_; // last: joined before the rest goes
};

} // namespace

void FillAccountTable(TAccounts& accounts, const std::string& machine, IAccountTableSink& sink) {
    FillAccountTable(accounts, machine, sink, RegionalFormats);
}

void FillAccountTable(TAccounts& accounts, const std::string& machine, IAccountTableSink& sink,
                      const TRegionalFormats& formats) {
    TStringList a;
    std::vector<std::string> exact;
    const auto exactTexts = [&exact] { return exact.empty() ? nullptr : &exact; };
    // The formats and the zone hold for the whole filling.
    TLastDateCell lastDate;
    // One row written over for every account: its texts keep their room, so a row costs
    // no allocation once the longest cells have been seen.
    TListItem row;
    const TCellSet cells = sink.CellsRead();
    accounts.Machine = machine;

    // The users go to the sink as the service lists them, a batch at a time: none is kept
    // after its row. Where the sink allows, a second thread makes the rows of one batch
    // while this one asks the service for the next batch's groups.
    int n = 0;
    TRowWriter users(sink.RowsOnAnyThread(), [&](TRowSlot& user) {
        UserRow(row, user.User, user.Memberships, formats, &exact, &lastDate, cells);
        sink.AddRow(row,
                    {TAccountKind::User, &user.User, nullptr, &user.Memberships, exactTexts()});
        ++n;
    });
    accounts.VisitUsers(
        machine,
        [&](std::size_t count) {
            sink.BeginKind(TAccountKind::User);
            sink.ExpectRows(TAccountKind::User, count);
        },
        [&](TUserInfo& user) {
            TRowSlot& slot = users.Slot();
            // The slot's earlier texts go back to the listing, keeping their room.
            std::swap(slot.User, user);
            accounts.GetUserLocalGroups(machine, slot.User.Name, slot.Memberships);
            accounts.GetUserGlobalGroups(machine, slot.User.Name, a);
            slot.Memberships.insert(slot.Memberships.end(), std::make_move_iterator(a.begin()),
                                    std::make_move_iterator(a.end()));
            users.Filled();
        });
    users.Finish();
    sink.EndKind(TAccountKind::User, n);

    // A group's row is made from its members alone, so the groups go the same way.
    const auto groups = [&](TAccountKind kind, int image) {
        const bool local = kind == TAccountKind::LocalGroup;
        n = local ? accounts.LocalGroupCount() : accounts.GlobalGroupCount();
        sink.BeginKind(kind);
        sink.ExpectRows(kind, static_cast<std::size_t>(n));
        TRowWriter rows(sink.RowsOnAnyThread(), [&](TRowSlot& group) {
            GroupRow(row, *group.Group, group.Memberships, image, &exact, &formats, cells);
            sink.AddRow(row, {kind, nullptr, group.Group, &group.Memberships, exactTexts()});
        });
        for (int i = 0; i < n; ++i) {
            TRowSlot& slot = rows.Slot();
            slot.Group = local ? accounts.LocalGroupAt(i) : accounts.GlobalGroupAt(i);
            if (local)
                accounts.GetLocalGroupMembers(machine, slot.Group->Name, slot.Memberships);
            else
                accounts.GetGlobalGroupMembers(machine, slot.Group->Name, slot.Memberships);
            rows.Filled();
        }
        rows.Finish();
        sink.EndKind(kind, n);
    };
    accounts.RefreshLocalGroups();
    groups(TAccountKind::LocalGroup, LocalGroupImage);
    accounts.RefreshGlobalGroups();
    groups(TAccountKind::GlobalGroup, GlobalGroupImage);
    // Every row is made: the service need not hold its reading until the next refresh.
    accounts.EndRefresh();
}

} // namespace quendry
