// Linux: the process's dumpable flag. Cleared, the kernel writes no core file for it (unless
// the administrator set fs.suid_dumpable to 2, and then only one that root alone can read),
// and processes without CAP_SYS_PTRACE can neither attach to it nor read /proc/PID/mem.

#include "accounts/directory/SecretCoreDump.h"

#include <sys/prctl.h>

namespace quendry {

TCoreDumpState DisableCoreDumps() noexcept {
    TCoreDumpState state;
    state.Dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    return state;
}

void RestoreCoreDumps(const TCoreDumpState& state) noexcept {
    // Only 0 and 1 can be set; a process that was not dumpable before stays so.
    if (state.Dumpable == 1)
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

} // namespace quendry
