// Systems without a per-process switch for core files: nothing to turn.

#include "accounts/directory/SecretCoreDump.h"

namespace quendry {

TCoreDumpState DisableCoreDumps() noexcept {
    return {};
}

void RestoreCoreDumps(const TCoreDumpState&) noexcept {}

} // namespace quendry
