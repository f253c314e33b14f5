#include "accounts/nss/NssAccountService.h"

#include "accounts/logons/LogonSources.h"
#include "accounts/nss/AccountFile.h"
#include "accounts/nss/HomeDirectory.h"
#include "accounts/nss/LoginDefs.h"
#include "accounts/nss/ShadowEntries.h"
#include "support/SystemErrorText.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <deque>
#include <exception>
#include <grp.h>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <string_view>
#include <thread>
#include <vector>

namespace quendry {

namespace {

// Holds an NSS enumeration open (setpwent / setgrent) and closes it however the pass
// ends, so the next pass starts from the first entry.
class TEnumerationScope {
  public:
    TEnumerationScope(void (*open)(), void (*close)()) : close_(close) { open(); }
    ~TEnumerationScope() { close_(); }
    TEnumerationScope(const TEnumerationScope&) = delete;
    TEnumerationScope& operator=(const TEnumerationScope&) = delete;

  private:
    void (*close_)();
};

// Runs one enumeration pass of getpwent_r / getgrent_r. Entries too large for the buffer
// make the pass start again with a doubled buffer, skipping what was already taken:
// some NSS modules consume the entry that failed with ERANGE, others do not, and a
// restart is right for both.
template <typename Record, typename Take>
void EnumerateNss(void (*open)(), void (*close)(),
                  int (*next)(Record*, char*, std::size_t, Record**), Take take,
                  const std::atomic<bool>* stop = nullptr) {
    constexpr std::size_t kInitialBuffer = 16 * 1024;
    constexpr std::size_t kMaxBuffer = 256 * 1024 * 1024;
    std::vector<char> buf(kInitialBuffer);
    std::size_t taken = 0;
    for (;;) {
        bool again = false;
        std::size_t seen = 0;
        const TEnumerationScope scope(open, close);
        for (;;) {
            Record record{};
            Record* result = nullptr;
            errno = 0;
            int rc = next(&record, buf.data(), buf.size(), &result);
            // Some implementations (nss_wrapper among them) return -1 and leave the
            // reason in errno.
            if (rc < 0)
                rc = errno != 0 ? errno : EIO;
            if (rc == ERANGE && buf.size() < kMaxBuffer) {
                buf.assign(buf.size() * 2, '\0');
                again = true;
                break;
            }
            // ENOENT is the end; any other failure ends the pass with what it has.
            if (rc != 0 || result == nullptr)
                break;
            if (stop && stop->load(std::memory_order_relaxed))
                return;
            if (seen++ < taken)
                continue;
            take(*result);
            ++taken;
        }
        if (!again)
            return;
    }
}

std::string_view Text(const char* s) {
    return s ? std::string_view(s) : std::string_view();
}

// The passwd and then the group entries, read on a thread of their own and handed over
// in batches, copied: the enumeration does not wait while the entries are mapped. The
// entries come as the enumeration gives them, in order; a few batches are held at most.
class TNssReader {
  public:
    // One entry: its numbers, then its texts' lengths, the texts in Text one after another.
    // A user: uid, gid and the lengths of name, GECOS, home and shell. A group: gid, the
    // name's length, the count of members and each member's length.
    struct TBatch {
        std::vector<std::uint32_t> Fields;
        std::string Text;
        bool Groups = false; // the users end where the groups begin
        bool Last = false;   // nothing comes after it
        void Clear() {
            Fields.clear();
            Text.clear();
            Groups = Last = false;
        }
    };

    TNssReader() : thread_([this] { Read(); }) {}
    ~TNssReader() {
        stop_.store(true);
        {
            const std::lock_guard hold(lock_);
            stopped_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    TNssReader(const TNssReader&) = delete;
    TNssReader& operator=(const TNssReader&) = delete;

    // The next batch, once read; the one taken before goes back for reuse. A batch marked
    // Last ends the reading. A slow source is waited for a little at a time, so that a
    // cancel is seen while it reads.
    TBatch& Next(const TReadWatch& watch) {
        std::unique_lock hold(lock_);
        if (taken_) {
            spare_.push_back(std::move(*taken_));
            taken_.reset();
            changed_.notify_all();
        }
        while (!changed_.wait_for(hold, std::chrono::milliseconds(100),
                                  [&] { return !full_.empty() || failure_; })) {
            hold.unlock();
            watch.CheckCancel();
            hold.lock();
        }
        if (full_.empty())
            std::rethrow_exception(failure_);
        taken_ = std::move(full_.front());
        full_.pop_front();
        return *taken_;
    }

  private:
    // A batch is handed over when it holds this many entries or bytes of text (a group's
    // members can be many), or has waited this long for a slow source.
    static constexpr std::size_t kEntries = 1024;
    static constexpr std::size_t kBytes = std::size_t{32} << 10;
    static constexpr std::chrono::milliseconds kPatience{50};
    static constexpr std::size_t kHeld = 4;
    using TClock = std::chrono::steady_clock;

    static void AddText(TBatch& batch, const char* text) {
        const std::string_view view = Text(text);
        batch.Fields.push_back(static_cast<std::uint32_t>(view.size()));
        batch.Text.append(view);
    }

    void Read() {
        try {
            std::size_t count = 0;
            TBatch batch = Spare();
            EnumerateNss<struct passwd>(
                ::setpwent, ::endpwent, ::getpwent_r,
                [&](const passwd& pw) {
                    batch.Fields.push_back(pw.pw_uid);
                    batch.Fields.push_back(pw.pw_gid);
                    for (const char* text : {pw.pw_name, pw.pw_gecos, pw.pw_dir, pw.pw_shell})
                        AddText(batch, text);
                    if (++count % kEntries == 0 || batch.Text.size() >= kBytes ||
                        TClock::now() - begun_ > kPatience)
                        Hand(batch);
                },
                &stop_);
            Hand(batch);
            batch.Groups = true;
            count = 0;
            EnumerateNss<struct group>(
                ::setgrent, ::endgrent, ::getgrent_r,
                [&](const group& gr) {
                    batch.Fields.push_back(gr.gr_gid);
                    AddText(batch, gr.gr_name);
                    const std::size_t at = batch.Fields.size();
                    batch.Fields.push_back(0);
                    for (char** m = gr.gr_mem; m && *m; ++m) {
                        AddText(batch, *m);
                        ++batch.Fields[at];
                    }
                    if (++count % kEntries == 0 || batch.Text.size() >= kBytes ||
                        TClock::now() - begun_ > kPatience)
                        Hand(batch);
                },
                &stop_);
            batch.Groups = true;
            batch.Last = true;
            Hand(batch);
        } catch (...) {
            const std::lock_guard hold(lock_);
            failure_ = std::current_exception();
            changed_.notify_all();
        }
    }

    TBatch Spare() {
        std::unique_lock hold(lock_);
        changed_.wait(hold, [&] { return stopped_ || full_.size() < kHeld; });
        if (stopped_)
            throw TStopped();
        TBatch batch;
        if (!spare_.empty()) {
            batch = std::move(spare_.back());
            spare_.pop_back();
        }
        batch.Clear();
        return batch;
    }

    // Hands the batch over and starts the next one, of the same kind.
    void Hand(TBatch& batch) {
        const bool groups = batch.Groups;
        TBatch next = Spare();
        {
            const std::lock_guard hold(lock_);
            full_.push_back(std::move(batch));
        }
        changed_.notify_all();
        batch = std::move(next);
        batch.Groups = groups;
        begun_ = TClock::now();
    }

    struct TStopped {};

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<TBatch> full_;
    std::vector<TBatch> spare_;
    std::optional<TBatch> taken_;
    std::exception_ptr failure_;
    bool stopped_ = false;
    std::atomic<bool> stop_{false};
    TClock::time_point begun_ = TClock::now(); // of the batch being read
    std::thread thread_;                       // last: started once the rest is made
};

// Logon figures from every logon record the machine keeps (see LogonSources.h): one
// reading of each per user listing, which a refresh asks for once.
class TLogonRecordSource final : public ILogonSource {
  public:
    explicit TLogonRecordSource(const TNssAccountOptions& options) {
        options_.Lastlog2Path = options.Lastlog2Path;
        options_.WtmpdbPaths = options.WtmpdbPaths;
        options_.LastlogPath = options.LastlogPath;
        options_.WtmpPath = options.WtmpPath;
        options_.BtmpPath = options.BtmpPath;
        options_.BusyTimeoutMs = options.LogonBusyTimeoutMs;
    }

    TLogonFactsTable Read(std::span<const TLogonUser> users) override {
        return Keep(ReadLogonFigures(users, options_));
    }
    TLogonFactsTable ReadIndexed(std::span<const TLogonUser> users,
                                 const TNameIndex& names) override {
        return Keep(ReadLogonFigures(users, options_, &names));
    }

    std::string Status() const override { return status_; }
    std::string Incomplete() const override { return incomplete_; }
    std::string Unread() const override { return unread_; }

  private:
    TLogonFactsTable Keep(TLogonFigures read) {
        status_ = std::move(read.Status);
        incomplete_ = read.Complete ? std::string() : "in the logon records that could be read";
        unread_ = std::move(read.Unread);
        return std::move(read.Users);
    }

    TLogonSourceOptions options_;
    std::string status_;
    std::string incomplete_;
    std::string unread_;
};

// A user with its shadow entry's facts; its home is asked after.
void AddUser(TNssMapping& builder, const TShadowEntries& shadow, THomeCheck& homes,
             std::int64_t now, std::string_view name, std::string_view gecos, std::uint32_t uid,
             std::uint32_t gid, std::string_view dir, std::string_view shell) {
    // A user without a shadow entry (or none readable) has an unknown status.
    TAccountAudit audit;
    TSecurityFacts security;
    const bool noLogonShell = IsNoLogonShell(shell);
    if (const auto it = shadow.ByName.find(name); it != shadow.ByName.end()) {
        audit = ShadowAudit(it->second, noLogonShell, now);
        const long maxDays = it->second.MaxDays;
        security.SetShadow(it->second.Password,
                           maxDays > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(maxDays));
    }
    security.LoginShell = !noLogonShell;
    security.Known |= TSecurityFacts::KnownShell;
    // Only a user who can log on needs a home: the others cost no look-up.
    if (noLogonShell)
        homes.Skip();
    else
        homes.Ask(dir);
    builder.AddUser(name, gecos, uid, gid, dir, shell, audit, security);
}

} // namespace

std::unique_ptr<TRecordStore> TNssAccountSource::Read(const TReadWatch& watch) {
    TNssMapping builder;
    // The shadow entries first, so each user's facts go in with it; they are dropped once
    // the users are in.
    std::optional<TShadowEntries> shadow = ReadShadowEntries();
    status_.clear();
    if (shadow->Error != 0)
        status_ = "Shadow entries: " + CLibraryErrorText(shadow->Error);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    std::size_t users = 0;
    std::size_t groups = 0;
    // The homes are checked beside the listing, the groups' too, and put in before Build.
    THomeCheck homes;
    std::vector<std::string_view> members; // one group's, its room kept
    TNssReader reader;
    for (;;) {
        const TNssReader::TBatch& batch = reader.Next(watch);
        if (batch.Groups && shadow)
            shadow.reset();
        const std::uint32_t* field = batch.Fields.data();
        const std::uint32_t* const end = field + batch.Fields.size();
        const char* text = batch.Text.data();
        const auto next = [&] {
            const std::string_view view(text, *field++);
            text += view.size();
            return view;
        };
        while (field != end) {
            if (!batch.Groups) {
                const std::uint32_t uid = *field++;
                const std::uint32_t gid = *field++;
                const std::string_view name = next(), gecos = next(), dir = next(), shell = next();
                watch.Entry("users", ++users);
                AddUser(builder, *shadow, homes, now, name, gecos, uid, gid, dir, shell);
                continue;
            }
            watch.Entry("groups", ++groups);
            const std::uint32_t gid = *field++;
            builder.AddGroup(next(), gid);
            members.clear();
            for (std::uint32_t m = *field++; m > 0; --m)
                members.push_back(next());
            builder.AddMembers(members);
        }
        if (batch.Last)
            break;
    }
    builder.SetHomes(homes.Answers());
    uidMin_ = ReadUidMin(options_.LoginDefsPath);
    ForEachAccountFileName(options_.LocalPasswdPath,
                           [&](std::string_view name) { builder.AddLocalUserName(name); });
    ForEachAccountFileName(options_.LocalGroupPath,
                           [&](std::string_view name) { builder.AddLocalGroupName(name); });
    return builder.Build();
}

TNssAccountService::TNssAccountService(TNssAccountOptions options)
    : TSnapshotAccountService(std::make_unique<TNssAccountSource>(options),
                              std::make_unique<TLogonRecordSource>(options)) {}

} // namespace quendry
