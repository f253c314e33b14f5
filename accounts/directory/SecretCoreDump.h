#pragma once
// The system's switch behind TNoCoreDump: one file per system.

namespace quendry {

// What DisableCoreDumps found, for RestoreCoreDumps.
struct TCoreDumpState {
    int Dumpable = -1;
};

TCoreDumpState DisableCoreDumps() noexcept;
void RestoreCoreDumps(const TCoreDumpState& state) noexcept;

} // namespace quendry
