#include "accounts/AccountService.h"
#include "accounts/nss/NssAccountService.h"

namespace quendry {

std::unique_ptr<IAccountService> MakeSystemAccountService() {
    return std::make_unique<TNssAccountService>();
}

} // namespace quendry
