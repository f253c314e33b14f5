// Counts the holders of TNoCoreDump so that the switch is turned once, by the first, and
// turned back once, by the last; the system's switch itself is in SecretCoreDump_<os>.cpp.

#include "accounts/directory/SecretCoreDump.h"
#include "accounts/directory/Secret.h"

#include <mutex>

namespace quendry {

namespace {

std::mutex Mutex;
int Holders = 0;
TCoreDumpState Saved{};

} // namespace

TNoCoreDump::TNoCoreDump() {
    const std::lock_guard lock(Mutex);
    if (Holders++ == 0)
        Saved = DisableCoreDumps();
}

TNoCoreDump::~TNoCoreDump() {
    const std::lock_guard lock(Mutex);
    if (--Holders == 0)
        RestoreCoreDumps(Saved);
}

} // namespace quendry
