#include "accounts/nss/SnapshotAccountService.h"

#include <utility>

namespace quendry {

TSnapshotAccountService::TSnapshotAccountService(std::unique_ptr<IAccountSource> accounts,
                                                 std::unique_ptr<ILogonSource> logons)
    : accounts_(std::move(accounts)), logons_(std::move(logons)) {}

TSnapshotAccountService::~TSnapshotAccountService() = default;

void TSnapshotAccountService::BeginRefresh() {
    store_.reset(); // never hold two stores at once
    store_ = accounts_->Read();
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

TRecordStore& TSnapshotAccountService::Store() {
    if (!store_)
        BeginRefresh();
    return *store_;
}

void TSnapshotAccountService::ReadUserFacts(std::span<const std::uint32_t> users) {
    logonFacts_.clear();
    if (!logons_)
        return;
    std::vector<TLogonUser> asked;
    asked.reserve(users.size());
    for (const std::uint32_t user : users)
        asked.push_back(
            {store_->Record(user).Name, store_->Record(user).Id, store_->PrincipalOfUser(user)});
    logonFacts_ = logons_->ReadIndexed(asked, store_->Principals());
}

void TSnapshotAccountService::AddUserFacts(std::size_t listed, TUserEntry& entry) {
    if (listed < logonFacts_.size())
        logonFacts_[listed].CopyTo(entry.Facts);
}

void TSnapshotAccountService::EndUserFacts() {
    logonFacts_ = {};
}

} // namespace quendry
