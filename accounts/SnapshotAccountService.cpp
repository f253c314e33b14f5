#include "accounts/SnapshotAccountService.h"

#include <utility>

namespace quendry {

TSnapshotAccountService::TSnapshotAccountService(std::unique_ptr<IAccountSource> accounts,
                                                 std::unique_ptr<ILogonSource> logons)
    : accounts_(std::move(accounts)), logons_(std::move(logons)) {}

TSnapshotAccountService::~TSnapshotAccountService() = default;

void TSnapshotAccountService::BeginRefresh() {
    store_.reset(); // never hold two stores at once
    // If Read throws, no store is held and the next call to Store tries again.
    store_ = accounts_->Read();
}

std::string TSnapshotAccountService::LogonStatus() const {
    std::string text = logons_ ? logons_->Status() : std::string();
    const std::string accounts = accounts_->Status();
    if (!accounts.empty())
        text += (text.empty() ? "" : "; ") + accounts;
    return text;
}

TRecordStore& TSnapshotAccountService::Store() {
    // Also reads anew when a query comes after EndRefresh.
    if (!store_)
        BeginRefresh();
    return *store_;
}

void TSnapshotAccountService::AddUserFacts(std::span<const std::uint32_t> users,
                                           std::vector<TUserEntry>& entries) {
    if (!logons_)
        return;
    std::vector<TLogonUser> asked;
    asked.reserve(users.size());
    for (const std::uint32_t user : users)
        asked.push_back({store_->Record(user).Name, store_->Record(user).Id});
    std::vector<TUserFacts> facts = logons_->Read(asked);
    for (std::size_t i = 0; i < entries.size() && i < facts.size(); ++i) {
        facts[i].FullName = std::move(entries[i].Facts.FullName);
        facts[i].Comment = std::move(entries[i].Facts.Comment);
        facts[i].Audit = entries[i].Facts.Audit;
        entries[i].Facts = std::move(facts[i]);
    }
}

} // namespace quendry
