#pragma once
// The system's name for this computer. One implementation per OS.

#include <string>

namespace quendry {

// The computer's name as the system gives it; empty when the system gives none.
std::string QueryComputerName();

} // namespace quendry
