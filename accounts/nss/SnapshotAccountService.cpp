#include "accounts/nss/SnapshotAccountService.h"

#include "accounts/ServiceError.h"
#include "support/CountText.h"

#include <utility>

namespace quendry {

void TReadWatch::CheckCancel() const {
    if (cancel_ && cancel_->load(std::memory_order_relaxed))
        throw TServiceError(TServiceErrorKind::Cancelled, "The account read was cancelled.");
}

void TReadWatch::Entry(std::string_view what, std::size_t count) const {
    CheckCancel();
    // A text per thousand entries: often enough to see it move, rare enough to cost nothing.
    constexpr std::size_t kEvery = 1000;
    if (progress_ && count % kEvery == 0)
        progress_("Reading the accounts... " + WithThousands(count) + " " + std::string(what));
}

TSnapshotAccountService::TSnapshotAccountService(std::unique_ptr<IAccountSource> accounts,
                                                 std::unique_ptr<ILogonSource> logons)
    : accounts_(std::move(accounts)), logons_(std::move(logons)) {}

TSnapshotAccountService::~TSnapshotAccountService() = default;

void TSnapshotAccountService::BeginRefresh() {
    // The cancel is kept until a refresh has seen it: one asked for before this began
    // ends this refresh, and the next one starts afresh.
    struct TConsume {
        std::atomic<bool>& flag;
        ~TConsume() { flag.store(false); }
    } consume{cancel_};
    store_.reset(); // never hold two stores at once
    const TReadWatch watch(progress_, &cancel_);
    watch.CheckCancel();
    store_ = accounts_->Read(watch);
}

void TSnapshotAccountService::SetProgress(std::function<void(const std::string& text)> progress) {
    progress_ = std::move(progress);
}

void TSnapshotAccountService::Cancel() {
    cancel_.store(true);
}

void TSnapshotAccountService::EndRefresh() {
    store_.reset();
}

std::string TSnapshotAccountService::LogonStatus() const {
    std::string text = logons_ ? logons_->Status() : std::string();
    const std::string accounts = accounts_->Status();
    if (!accounts.empty())
        text += (text.empty() ? "" : "; ") + accounts;
    return text;
}

std::string TSnapshotAccountService::Unread() const {
    std::string text = accounts_->Status();
    const std::string logons = logons_ ? logons_->Unread() : std::string();
    if (!logons.empty())
        text += (text.empty() ? "" : "; ") + logons;
    return text;
}

TRecordStore& TSnapshotAccountService::Store() {
    if (!store_)
        store_ = accounts_->Read({});
    return *store_;
}

void TSnapshotAccountService::ReadUserFacts(std::span<const std::uint32_t> users) {
    logonFacts_.clear();
    if (!logons_)
        return;
    std::vector<TLogonUser> asked;
    asked.reserve(users.size());
    for (const std::uint32_t user : users)
        asked.push_back({store_->Name(user), store_->Id(user), store_->PrincipalOfUser(user)});
    logonFacts_ = logons_->ReadIndexed(asked, store_->Principals());
}

void TSnapshotAccountService::AddUserFacts(std::size_t listed, TUserEntry& entry) {
    if (listed < logonFacts_.size())
        logonFacts_[listed].CopyTo(entry.Facts);
}

void TSnapshotAccountService::EndUserFacts() {
    logonFacts_ = {};
}

void TSnapshotAccountService::AdjustFindingContext(TFindingContext& context) const {
    context.Source = FindingNss;
    context.UidMin = accounts_->UidMin();
    if (logons_) {
        context.LogonsAnswered = logons_->Incomplete();
        context.LogonsComplete = context.LogonsAnswered.empty();
    }
}

} // namespace quendry
