#include "accounts/directory/DomainAccounts.h"

#include "accounts/directory/DirectoryError.h"

#include <utility>

namespace quendry {

TDirectoryAccountService::TDirectoryAccountService(std::unique_ptr<TLdapAccountService> service)
    : service_(std::move(service)) {
    service_->SetProgress([this](const TDirectoryProgress& progress) {
        // The service clears its flag when a read begins; a cancel that came before is
        // passed on again here.
        if (cancelled_.load())
            service_->Cancel();
        if (progress_)
            progress_(progress.Text());
    });
}

void TDirectoryAccountService::BeginRefresh() {
    if (cancelled_.load())
        throw TDirectoryError(TDirectoryErrorKind::Cancelled, "The directory read was cancelled.");
    service_->BeginRefresh();
}

void TDirectoryAccountService::SetProgress(std::function<void(const std::string& text)> progress) {
    progress_ = std::move(progress);
}

void TDirectoryAccountService::Cancel() {
    cancelled_.store(true);
    service_->Cancel();
}

TUserPage TDirectoryAccountService::UserEnum(std::uint32_t resumeHandle) {
    return service_->UserEnum(resumeHandle);
}

TGroupPage TDirectoryAccountService::LocalGroupEnum(std::uint32_t resumeHandle) {
    return service_->LocalGroupEnum(resumeHandle);
}

TGroupPage TDirectoryAccountService::GlobalGroupEnum(std::uint32_t resumeHandle) {
    return service_->GlobalGroupEnum(resumeHandle);
}

TNamePage TDirectoryAccountService::UserGetLocalGroups(const std::string& machine,
                                                       const std::string& user) {
    return service_->UserGetLocalGroups(machine, user);
}

TNamePage TDirectoryAccountService::UserGetGlobalGroups(const std::string& machine,
                                                        const std::string& user) {
    return service_->UserGetGlobalGroups(machine, user);
}

TNamePage TDirectoryAccountService::LocalGroupGetMembers(const std::string& machine,
                                                         const std::string& group,
                                                         std::uint32_t resumeHandle) {
    return service_->LocalGroupGetMembers(machine, group, resumeHandle);
}

TNamePage TDirectoryAccountService::GlobalGroupGetUsers(const std::string& machine,
                                                        const std::string& group,
                                                        std::uint32_t resumeHandle) {
    return service_->GlobalGroupGetUsers(machine, group, resumeHandle);
}

TLookupResult TDirectoryAccountService::LookupAccountName(const std::string& machine,
                                                          const std::string& name,
                                                          TAccountKind kind) {
    return service_->LookupAccountName(machine, name, kind);
}

std::unique_ptr<TAccounts> ConnectDomainAccounts(const TDomainStart& start,
                                                 const TCredentialsPrompt& prompt) {
    std::unique_ptr<TLdapAccountService> service;
    if (!start.AuthenticationFile.empty()) {
        TCredentials credentials = ReadCredentialsFile(start.AuthenticationFile);
        service = TLdapAccountService::Connect(start.Options, &credentials);
    } else {
        try {
            service = TLdapAccountService::Connect(start.Options, nullptr);
        } catch (const TDirectoryError& error) {
            // Without a ticket there is nothing to log on with but a password.
            if (error.Kind() != TDirectoryErrorKind::NoTicket &&
                error.Kind() != TDirectoryErrorKind::TicketExpired)
                throw;
            std::optional<TCredentials> credentials;
            if (prompt)
                credentials = prompt(start.Options.Realm);
            if (!credentials)
                throw;
            service = TLdapAccountService::Connect(start.Options, &*credentials);
        }
    }
    return std::make_unique<TAccounts>(
        std::make_unique<TDirectoryAccountService>(std::move(service)));
}

} // namespace quendry
