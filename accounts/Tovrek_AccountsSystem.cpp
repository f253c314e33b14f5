// The directory over the system's own account service. Kept apart so that programs that
// bring their own service (tests, tools) do not link the system one.
#include "accounts/Tovrek_AccountsNT.h"

namespace quendry {

TAccounts::TAccounts() : TAccounts(MakeSystemAccountService()) {}

} // namespace quendry
