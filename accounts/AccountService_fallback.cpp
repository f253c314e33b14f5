// No account service is available on this system: the directory lists nothing.

#include "accounts/AccountService.h"

namespace quendry {

std::unique_ptr<IAccountService> MakeSystemAccountService() {
    return nullptr;
}

} // namespace quendry
