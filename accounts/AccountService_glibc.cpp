/*
 * Supplies the system's account service: a new TNssAccountService for each call, owned by the
 * caller.
 */
#include "accounts/AccountService.h"
#include "accounts/NssAccountService.h"

namespace quendry {

std::unique_ptr<IAccountService> MakeSystemAccountService() {
    return std::make_unique<TNssAccountService>();
}

} // namespace quendry
